/* Snippets for the interpreter tests. Each routine takes its inputs in
 * a0-a3, leaves its results in v0/v1 (and the registers named in the test),
 * and ends the run with jr $zero. The expected values live in the test. */
    .set noreorder
    .set noat
    .section .text.start, "ax"
    .globl _start
_start:
    jr $zero
    nop

/* ---- ALU and shifts -------------------------------------------------- */
    .globl alu_ops
alu_ops:
    lui   $t0, 0x7FFF
    ori   $t0, $t0, 0xFFFF
    addiu $t1, $zero, 1
    add   $t2, $t0, $t1
    addu  $t3, $t0, $t1
    sub   $t4, $zero, $t1
    subu  $t5, $t1, $t0
    lui   $a0, 0xF0F0
    ori   $a0, $a0, 0x00FF
    lui   $a1, 0x0FF0
    ori   $a1, $a1, 0x0F0F
    and   $s0, $a0, $a1
    or    $s1, $a0, $a1
    xor   $s2, $a0, $a1
    nor   $s3, $a0, $a1
    slt   $s4, $t4, $t1
    sltu  $s5, $t4, $t1
    addi  $s6, $zero, -5
    slti  $s7, $s6, -4
    sltiu $v0, $t1, -1
    andi  $v1, $a0, 0xFFFF
    xori  $a2, $a0, 0xFFFF
    addu  $zero, $t0, $t1
    lui   $a3, 0xFFFF
    addi  $t6, $t0, 1
    jr    $zero
    nop

    .globl shifts
shifts:
    lui   $t0, 0x8000
    ori   $t0, $t0, 0x0010
    sll   $t1, $t0, 4
    srl   $t2, $t0, 4
    sra   $t3, $t0, 4
    addiu $a0, $zero, 36
    sllv  $t4, $t0, $a0
    srlv  $t5, $t0, $a0
    srav  $t6, $t0, $a0
    sra   $t7, $t0, 31
    srl   $s0, $t0, 0
    jr    $zero
    nop

/* ---- multiply and divide ---------------------------------------------- */
    .globl r_div
r_div:
    div   $zero, $a0, $a1
    mflo  $v0
    mfhi  $v1
    jr    $zero
    nop

    .globl r_divu
r_divu:
    divu  $zero, $a0, $a1
    mflo  $v0
    mfhi  $v1
    jr    $zero
    nop

    .globl r_mult
r_mult:
    mult  $a0, $a1
    mflo  $v0
    mfhi  $v1
    jr    $zero
    nop

    .globl r_multu
r_multu:
    multu $a0, $a1
    mflo  $v0
    mfhi  $v1
    jr    $zero
    nop

    .globl r_mthi_mtlo
r_mthi_mtlo:
    mthi  $a0
    mtlo  $a1
    mfhi  $v0
    mflo  $v1
    jr    $zero
    nop

/* ---- unaligned loads and stores ----------------------------------------- */
    .globl r_lwl_lwr
r_lwl_lwr:
    addu  $t0, $a1, $zero
    lwl   $t0, 0($a0)
    addu  $v0, $t0, $zero
    addu  $t1, $a1, $zero
    lwr   $t1, 0($a0)
    addu  $v1, $t1, $zero
    jr    $zero
    nop

    .globl r_swl
r_swl:
    swl   $a1, 0($a0)
    jr    $zero
    nop

    .globl r_swr
r_swr:
    swr   $a1, 0($a0)
    jr    $zero
    nop

    .globl r_loads
r_loads:
    lb    $v0, 0($a0)
    lbu   $v1, 0($a0)
    lh    $t0, 2($a0)
    lhu   $t1, 2($a0)
    lw    $t2, 4($a0)
    lw    $zero, 4($a0)
    sb    $a1, 8($a0)
    sh    $a1, 10($a0)
    sw    $a1, 12($a0)
    jr    $zero
    nop

/* ---- branches: v0 = 1 when taken (the delay slot ran, the +10 was skipped),
 *      11 when not taken ------------------------------------------------------ */
    .macro BRANCH_CASE name, insn:vararg
    .globl \name
\name:
    addiu $v0, $zero, 0
    \insn
    addiu $v0, $v0, 1
    addiu $v0, $v0, 10
1:  jr    $zero
    nop
    .endm

    BRANCH_CASE r_beq, beq $a0, $a1, 1f
    BRANCH_CASE r_bne, bne $a0, $a1, 1f
    BRANCH_CASE r_blez, blez $a0, 1f
    BRANCH_CASE r_bgtz, bgtz $a0, 1f
    BRANCH_CASE r_bltz, bltz $a0, 1f
    BRANCH_CASE r_bgez, bgez $a0, 1f
    BRANCH_CASE r_bltzal, bltzal $a0, 1f
    BRANCH_CASE r_bgezal, bgezal $a0, 1f
    BRANCH_CASE r_j, j 1f

/* ---- calls ---------------------------------------------------------------- */
    .globl r_jal
r_jal:
    addiu $v0, $zero, 0
    jal   1f
    addiu $v0, $v0, 1
    addiu $v0, $v0, 10
1:  addu  $v1, $ra, $zero
    jr    $zero
    nop

/* jalr with rd = zero: the link is dropped; the delay slot's write to ra stands */
    .globl r_jalr_rd0
r_jalr_rd0:
    addiu $ra, $zero, 0x5555
    jalr  $zero, $a0
    addiu $v0, $zero, 1
    .globl r_jalr_rd0_ds
r_jalr_rd0_ds:
    addiu $ra, $zero, 0x5555
    jalr  $zero, $a0
    addiu $ra, $zero, 0x77
    .globl r_jalr_ra_ds
r_jalr_ra_ds:
    jalr  $ra, $a0
    addiu $ra, $zero, 0x77
    .globl r_jalr_t0
r_jalr_t0:
    jalr  $t0, $a0
    nop
    .globl r_jump_end
r_jump_end:
    addu  $v1, $ra, $zero
    jr    $zero
    nop

    .globl r_jr
r_jr:
    addiu $v0, $zero, 0
    jr    $a0
    addiu $v0, $v0, 1

/* transfers in delay slots: the second runs in the first one's slot; a third in a row aborts */
    .globl r_branch_in_delay
r_branch_in_delay:
    beq   $zero, $zero, 1f
    j     2f
    nop
1:  addiu $v0, $zero, 1
    jr    $zero
    nop
2:  addiu $v0, $zero, 2
    jr    $zero
    nop

    .globl r_branch_chain
r_branch_chain:
    beq   $zero, $zero, 1f
    j     2f
    nop
1:  j     2f
    nop
2:  jr    $zero
    nop

/* ---- coprocessor 0 -------------------------------------------------------- */
    .globl r_cop0
r_cop0:
    mtc0  $a0, $12
    mfc0  $v0, $12
    mtc0  $a1, $14
    mfc0  $v1, $14
    jr    $zero
    nop

    .globl r_rfe
r_rfe:
    mtc0  $a0, $12
    rfe
    mfc0  $v0, $12
    jr    $zero
    nop

/* ---- words the interpreter refuses ------------------------------------------ */
    .globl bad_primary_cop3
bad_primary_cop3:   .word 0x4C000000
    .globl bad_primary_high
bad_primary_high:   .word 0xFC000000
    .globl bad_primary_lwc0
bad_primary_lwc0:   .word 0xC0000000
    .globl bad_special
bad_special:        .word 0x00000001
    .globl bad_special_40
bad_special_40:     .word 0x00000028
    .globl bad_regimm
bad_regimm:         .word 0x04020000
    .globl bad_cop0
bad_cop0:           .word 0x40200000
    .globl bad_cop0_tlb
bad_cop0_tlb:       .word 0x42000001
    .globl bad_cop2
bad_cop2:           .word 0x48200000

/* ---- the divide-by-80 idiom the widescreen scan looks for ------------------ */
    .macro DIVIDE_IDIOM name, hi, width
    .globl \name
\name:
    lui   $t0, \hi
    ori   $t0, $t0, 0x6667
    lh    $t1, 0x176($s1)
    mult  $t1, $t0
    mfhi  $t2
    sra   $t3, $t2, 5
    addu  $t4, $t3, $zero
    addiu $t5, $t4, \width
    jr    $zero
    nop
    .endm

    DIVIDE_IDIOM ws_idiom, 0x6666, 40
    DIVIDE_IDIOM ws_idiom_neg, 0x6666, -24
    /* far enough from the idioms above that none of their words is in reach */
    .space 256
    DIVIDE_IDIOM ws_not_idiom, 0x1234, 40

/* ---- load-delay accounting (run twice: the second run hits the cache) ------ */
    .globl r_load_shadow
r_load_shadow:
    lw    $t0, 0($a0)
    addu  $t1, $t2, $t3
    addu  $t1, $t2, $t3
    addu  $t1, $t2, $t3
    addu  $t4, $t0, $t3
    addu  $t1, $t2, $t3
    jr    $zero
    nop

    .globl r_load_pair
r_load_pair:
    lw    $t0, 0($a0)
    lw    $t1, 4($a0)
    addu  $t2, $t1, $zero
    addu  $t3, $t4, $t5
    jr    $zero
    nop
