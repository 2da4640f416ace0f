/* I/O from code the overlay tier runs natively: timer 0's counter read
 * between computations (its value shows the exact cycle of each read),
 * interrupt and GPU registers read and written, a multiply's result waited
 * for, an I/O store in a delay slot, and a partial store to an I/O register
 * (which the interpreter makes). Interrupts stay off; the run ends with
 * jr $zero. */
    .set noreorder
    .section .text.start, "ax"
    .globl _start
_start:
    jr    $zero
    nop

    .text
    .globl io_main
io_main:
    lui   $s0, 0x1F80
    lhu   $t2, 0x1100($s0)          /* timer 0 */
    lw    $t0, 0x1070($s0)          /* I_STAT */
    lw    $t1, 0x1074($s0)          /* I_MASK */
    addiu $t3, $zero, 5
    move  $t5, $zero
1:  lhu   $t4, 0x1100($s0)          /* the counter each turn */
    addiu $t3, $t3, -1
    bnez  $t3, 1b
    addu  $t5, $t5, $t4
    li    $t6, 0x12345
    multu $t6, $t6
    lw    $t7, 0x1814($s0)          /* GPUSTAT while the multiply runs */
    mflo  $t8
    lhu   $t9, 0x1100($s0)
    jal   io_leaf
    sh    $t8, 0x1074($s0)          /* I_MASK, in the delay slot */
    lw    $s1, 0x1074($s0)
    li    $a0, 0x7FF
    swl   $a0, 0x1075($s0)          /* a partial store to I_MASK */
    lw    $s2, 0x1074($s0)
    lhu   $s3, 0x1100($s0)
    sh    $zero, 0x1104($s0)        /* timer 0 mode: the counter restarts */
    nop
    nop
    lhu   $s4, 0x1100($s0)
    lui   $a1, 0x8002
    sw    $t5, 0($a1)
    sw    $s3, 4($a1)
    jr    $zero
    nop

io_leaf:
    lhu   $v0, 0x1100($s0)
    lbu   $v1, 0x1070($s0)
    jr    $ra
    sb    $v1, 8($a1)
