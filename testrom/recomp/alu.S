/* ALU, shifts and immediates; results to the mailbox, a few checked here.
 * Expected values are worked out by hand in the comments. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl alu_main
alu_main:
    lui   $s0, %hi(MAILBOX)
    lui   $t0, 0x7FFF
    ori   $t0, $t0, 0xFFFF          /* 0x7FFFFFFF */
    addiu $t1, $zero, 1
    addu  $t2, $t0, $t1             /* 0x80000000 */
    subu  $t3, $zero, $t1           /* 0xFFFFFFFF */
    lui   $a0, 0xF0F0
    ori   $a0, $a0, 0x00FF          /* 0xF0F000FF */
    lui   $a1, 0x0FF0
    ori   $a1, $a1, 0x0F0F          /* 0x0FF00F0F */
    and   $t4, $a0, $a1             /* 0x00F0000F */
    or    $t5, $a0, $a1             /* 0xFFF00FFF */
    xor   $t6, $a0, $a1             /* 0xFF000FF0 */
    nor   $t7, $a0, $a1             /* 0x000FF000 */
    slt   $t8, $t3, $t1             /* -1 < 1: 1 */
    sltu  $t9, $t3, $t1             /* 0xFFFFFFFF < 1: 0 */
    slti  $v0, $t3, 0               /* 1 */
    sltiu $v1, $t1, -1              /* 1 < 0xFFFFFFFF: 1 */
    andi  $a2, $a0, 0x8001          /* 0x00000001 */
    xori  $a3, $a0, 0xFFFF          /* 0xF0F0FF00 */
    sw    $t2, 0($s0)
    sw    $t3, 4($s0)
    sw    $t4, 8($s0)
    sw    $t5, 12($s0)
    sw    $t6, 16($s0)
    sw    $t7, 20($s0)
    sw    $t8, 24($s0)
    sw    $t9, 28($s0)
    sw    $v0, 32($s0)
    sw    $v1, 36($s0)
    sw    $a2, 40($s0)
    sw    $a3, 44($s0)
    /* shifts of 0x80000010; variable amounts use 36 & 31 = 4 */
    lui   $t0, 0x8000
    ori   $t0, $t0, 0x0010
    sll   $t1, $t0, 4               /* 0x00000100 */
    srl   $t2, $t0, 4               /* 0x08000001 */
    sra   $t3, $t0, 4               /* 0xF8000001 */
    addiu $a0, $zero, 36
    sllv  $t4, $t0, $a0             /* 0x00000100 */
    srlv  $t5, $t0, $a0             /* 0x08000001 */
    srav  $t6, $t0, $a0             /* 0xF8000001 */
    sra   $t7, $t0, 31              /* 0xFFFFFFFF */
    sll   $zero, $t0, 3             /* writes nothing */
    addu  $v0, $t3, $zero           /* move */
    sw    $t1, 48($s0)
    sw    $t2, 52($s0)
    sw    $t3, 56($s0)
    sw    $t4, 60($s0)
    sw    $t5, 64($s0)
    sw    $t6, 68($s0)
    sw    $t7, 72($s0)
    CHECK($t3, 0xF8000001, 1)
    CHECK($t6, 0xF8000001, 2)
    CHECK($zero, 0, 3)
    CHECK($v0, 0xF8000001, 4)
    /* ADD and ADDI that do not overflow, and SUB */
    addiu $t0, $zero, -7
    add   $t1, $t0, $t0             /* -14 */
    addi  $t2, $t1, 20              /* 6 */
    sub   $t3, $t2, $t0             /* 13 */
    CHECK($t1, -14, 5)
    CHECK($t3, 13, 6)
    sw    $t3, 76($s0)
    jr    $zero
    nop
