/* Loads and stores of every width, the unaligned pairs, and load timing:
 * a load used at once, a load whose slot is filled, back-to-back loads,
 * loads into $zero and scratchpad loads (no cost). */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl mem_main
mem_main:
    lui   $s0, %hi(MAILBOX)
    lui   $s1, %hi(data)
    addiu $s1, $s1, %lo(data)
    lw    $t0, 0($s1)               /* 0x89ABCDEF */
    lh    $t1, 0($s1)               /* 0xFFFFCDEF */
    lhu   $t2, 2($s1)               /* 0x000089AB */
    lb    $t3, 3($s1)               /* 0xFFFFFF89 */
    lbu   $t4, 1($s1)               /* 0x000000CD */
    addu  $t5, $t3, $t4             /* uses the load at once */
    lw    $t6, 4($s1)               /* 0x01234567 */
    nop
    addu  $t7, $t6, $t0
    lw    $zero, 0($s1)             /* a load into $zero still costs */
    lw    $t8, 0($s1)
    lw    $t8, 4($s1)               /* the same register twice */
    sw    $t0, 0($s0)
    sw    $t1, 4($s0)
    sw    $t2, 8($s0)
    sw    $t3, 12($s0)
    sw    $t4, 16($s0)
    sw    $t5, 20($s0)
    sw    $t7, 24($s0)
    sw    $t8, 28($s0)
    CHECK($t1, 0xFFFFCDEF, 1)
    CHECK($t3, 0xFFFFFF89, 2)
    CHECK($t2, 0x89AB, 3)
    /* unaligned loads: every offset of LWL and LWR into a known register */
    addiu $s2, $zero, 0
1:  lui   $v0, 0x1122
    ori   $v0, $v0, 0x3344
    addu  $a0, $s1, $s2
    lwl   $v0, 4($a0)
    sll   $at, $s2, 2
    addu  $at, $at, $s0
    sw    $v0, 32($at)
    lui   $v1, 0x5566
    ori   $v1, $v1, 0x7788
    lwr   $v1, 4($a0)
    sw    $v1, 48($at)
    addiu $s2, $s2, 1
    slti  $at, $s2, 4
    bne   $at, $zero, 1b
    nop
    /* the usual pair reads an unaligned word: bytes 1..4 of data */
    lwr   $a1, 1($s1)
    lwl   $a1, 4($s1)
    CHECK($a1, 0x6789ABCD, 4)
    /* unaligned stores at every offset into a fresh word */
    addiu $s2, $zero, 0
2:  lui   $v0, 0xA1B2
    ori   $v0, $v0, 0xC3D4
    sll   $at, $s2, 2
    addu  $a2, $at, $s0
    lui   $v1, 0x5566
    ori   $v1, $v1, 0x7788
    sw    $v1, 64($a2)
    addu  $a3, $a2, $s2
    swl   $v0, 64($a3)
    sw    $v1, 80($a2)
    swr   $v0, 80($a3)
    addiu $s2, $s2, 1
    slti  $at, $s2, 4
    bne   $at, $zero, 2b
    nop
    /* halfword and byte stores, read back */
    addiu $t0, $zero, -2
    sh    $t0, 96($s0)
    sb    $t0, 98($s0)
    sb    $zero, 99($s0)
    lw    $t1, 96($s0)              /* 0x00FEFFFE */
    CHECK($t1, 0x00FEFFFE, 5)
    /* scratchpad: stores and loads that cost no bus cycles */
    lui   $s3, 0x1F80
    sw    $t1, 0x10($s3)
    lw    $t2, 0x10($s3)
    lhu   $t3, 0x12($s3)
    addu  $t4, $t2, $t3
    sw    $t4, 100($s0)
    /* a load followed by a MULT and MFLO (the HI/LO wait consumes credit) */
    lw    $t5, 4($s1)
    mult  $t5, $t5
    mflo  $t6
    sw    $t6, 104($s0)
    jr    $zero
    nop

    .section .rodata
    .align 2
data:
    .word 0x89ABCDEF, 0x01234567, 0xFEDCBA98
