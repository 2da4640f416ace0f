/* I/O from code the overlay tier runs natively: timer 0's counter read
 * between computations (its value shows the exact cycle of each read),
 * interrupt and GPU registers read and written, a multiply's result waited
 * for, an I/O store in a delay slot, and a partial store to an I/O register
 * (which the interpreter makes), and a leaf of branches with a load's
 * credit in flight. Interrupts stay off; the run ends with jr $zero. */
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
    jal   io_credit
    lui   $a1, 0x8002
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

/* A load's credit in flight where native code keeps its scoreboard in
 * locals: branches taken with the credit spent and unspent, to blocks on
 * the same line and on others, a store and a branch whose delay slot
 * writes the branch's own register while the credit runs, and a multiply
 * read back on its line, twice (the second time every line is cached, so
 * no miss ends a credit); timer 0 read after each, so its value and the
 * read's cycle show any cycle lost or gained. */
    .balign 16
io_credit:
    addiu $t9, $zero, 2             /* twice: the second pass finds its lines cached */
0:  addiu $t3, $zero, 3
    lw    $t0, 0($a1)               /* RAM: 5 cycles of credit */
    nop
    addu  $t1, $t0, $t0             /* names t0: the credit ends */
    bnez  $t3, 2f                   /* taken to another line */
    nop
    nop
    nop
    .balign 16
2:  addu  $t2, $t2, $t1
    lhu   $s5, 0x1100($s0)
    lw    $t0, 4($a1)
    nop
    bnez  $t3, 3f                   /* taken with the credit still running */
    sw    $t0, 12($a1)              /* a store in the delay slot */
    nop
    .balign 16
3:  addu  $t2, $t2, $t3
    lhu   $s6, 0x1100($s0)
    lw    $t0, 0($a1)
    nop
    beq   $t3, $zero, 4f            /* not taken: falls on */
    addiu $t3, $t3, -1              /* the delay slot writes the branch's register */
    bnez  $t3, 5f                   /* a short hop on the same line */
    sw    $t3, 16($a1)
4:  addiu $t2, $t2, 1
5:  xor   $t2, $t2, $t3
    lhu   $s7, 0x1100($s0)
    lw    $t0, 4($a1)
    addu  $t4, $t0, $t3
    beq   $t4, $t4, 6f              /* always */
    nop
    .balign 16
6:  multu $t4, $t4
    nop
    nop
    mflo  $t6                       /* the multiply's wait on its line */
    bnez  $t3, 3b                   /* back: polled, with the credit ended */
    lhu   $t7, 0x1100($s0)
    addiu $t9, $t9, -1
    bnez  $t9, 0b
    nop
    sw    $s5, 20($a1)
    sw    $s6, 24($a1)
    jr    $ra
    sw    $s7, 28($a1)

io_leaf:
    lhu   $v0, 0x1100($s0)
    lbu   $v1, 0x1070($s0)
    jr    $ra
    sb    $v1, 8($a1)
