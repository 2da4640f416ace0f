/* Sets s0 and stops at a BREAK with code 0x1234: the fatal path's report
 * must show both. */
    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    li    $s0, 0x12345678
    .word (0x1234 << 6) | 0x0D          /* break 0x1234 (20-bit code field) */
    jr    $zero
    nop
