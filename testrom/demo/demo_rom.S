/* Demo ROM: counts to ten in a RAM mailbox and ends the run. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    lui $t0, 0x8000
    ori $t0, $t0, 0x1000        /* mailbox at RAM 0x1000 */
    addiu $t1, $zero, 0
    addiu $t2, $zero, 10
1:  addiu $t1, $t1, 1
    bne $t1, $t2, 1b
    sw $t1, 0($t0)
    jr $zero
    nop
