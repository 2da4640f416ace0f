/* Multiply and divide, with the edge values of DIV and DIVU, and the HI/LO
 * wait of an MFHI that follows at once or after other work. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl muldiv_main
muldiv_main:
    lui   $s0, %hi(MAILBOX)
    lui   $s1, %hi(pairs)
    addiu $s1, $s1, %lo(pairs)
    addiu $s2, $zero, 8             /* pairs */
    move  $s3, $s0
1:  lw    $a0, 0($s1)
    lw    $a1, 4($s1)
    div   $zero, $a0, $a1
    mflo  $t0
    mfhi  $t1
    divu  $zero, $a0, $a1
    nop
    nop
    mflo  $t2
    mfhi  $t3
    mult  $a0, $a1
    mflo  $t4
    mfhi  $t5
    multu $a0, $a1
    addiu $at, $zero, 3
    mflo  $t6
    mfhi  $t7
    sw    $t0, 0($s3)
    sw    $t1, 4($s3)
    sw    $t2, 8($s3)
    sw    $t3, 12($s3)
    sw    $t4, 16($s3)
    sw    $t5, 20($s3)
    sw    $t6, 24($s3)
    sw    $t7, 28($s3)
    addiu $s1, $s1, 8
    addiu $s2, $s2, -1
    bne   $s2, $zero, 1b
    addiu $s3, $s3, 32
    /* DIV 0x80000000 / -1: lo 0x80000000, hi 0 */
    lui   $a0, 0x8000
    addiu $a1, $zero, -1
    div   $zero, $a0, $a1
    mflo  $t0
    mfhi  $t1
    CHECK($t0, 0x80000000, 1)
    CHECK($t1, 0, 2)
    /* DIV -5 / 0: lo 1, hi -5; DIVU 7 / 0: lo 0xFFFFFFFF, hi 7 */
    addiu $a0, $zero, -5
    div   $zero, $a0, $zero
    mflo  $t0
    mfhi  $t1
    CHECK($t0, 1, 3)
    CHECK($t1, -5, 4)
    addiu $a0, $zero, 7
    divu  $zero, $a0, $zero
    mflo  $t0
    mfhi  $t1
    CHECK($t0, 0xFFFFFFFF, 5)
    CHECK($t1, 7, 6)
    /* MTHI and MTLO */
    mthi  $a0
    mtlo  $a1
    mfhi  $t2
    mflo  $t3
    CHECK($t2, 7, 7)
    CHECK($t3, -1, 8)
    /* A divide left running, a multiply over it read at once on the same
     * cache line, then its HI read after a load on the next line: the
     * multiply's ready point is the one that counts, so the MFHI waits for
     * nothing. */
    addiu $a0, $zero, 3
    addiu $a1, $zero, 5
    .align 4
    div   $zero, $a0, $a1
    mult  $a0, $a1
    mflo  $t0
    lw    $t2, 0($s1)
    mfhi  $t1
    CHECK($t0, 15, 9)
    CHECK($t1, 0, 10)
    jr    $zero
    nop

    .section .rodata
    .align 2
pairs:
    .word 7, 2
    .word -7, 2
    .word 0x80000000, 0xFFFFFFFF
    .word 5, 0
    .word -5, 0
    .word 0xFFFFFFFF, 0xFFFFFFFF
    .word 0x12345678, 0x9ABC
    .word 1000, 0x7FFFFFFF
