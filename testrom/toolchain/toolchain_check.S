/* Known words at known offsets, for the guest tool chain test. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    addiu $t0, $zero, 0x0B88    /* +0 */
    jr $ra                      /* +4 */
    nop                         /* +8 */
    beq $t0, $zero, 1f          /* +12: three words forward from the delay slot */
    nop                         /* +16 */
    nop                         /* +20 */
    nop                         /* +24 */
1:  jr $zero                    /* +28 */
    nop
