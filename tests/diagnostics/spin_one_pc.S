/* Turns interrupts off and branches to itself for ever: guest time and
 * frames advance, but no store, no call and no other pc does. */
    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    mtc0  $zero, $12                    /* SR = 0: no interrupt is taken */
    nop
spin:
    b     spin
    nop
