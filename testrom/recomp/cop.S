/* Coprocessor moves: COP0 reads and writes (MFC0 retires like a load of no
 * latency, which a following load's cost shows), RFE, system calls 1 and 2,
 * and the GTE: moves in both directions, LWC2/SWC2 and NCLIP. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl cop_main
cop_main:
    lui   $s0, %hi(MAILBOX)
    lui   $t0, 0x1234
    ori   $t0, $t0, 0x5678
    mtc0  $t0, $3
    mfc0  $t1, $3
    lw    $t2, 0($s0)                /* right after MFC0: no extra fetch cost */
    sw    $t1, 0($s0)
    addiu $t0, $zero, 0x3C
    mtc0  $t0, $12
    rfe                              /* SR 0x3C pops to 0x3F */
    mfc0  $t3, $12
    sw    $t3, 4($s0)
    CHECK($t3, 0x3F, 1)
    mtc0  $zero, $12
    /* EnterCriticalSection and ExitCriticalSection */
    addiu $a0, $zero, 2
    syscall
    mfc0  $t4, $12
    sw    $t4, 8($s0)                /* 0x401 */
    addiu $a0, $zero, 1
    syscall
    sw    $v0, 12($s0)               /* the old IEc: 1 */
    mfc0  $t4, $12
    sw    $t4, 16($s0)               /* 0: IEc and IM2 off */
    CHECK($t4, 0, 2)
    mtc0  $zero, $12
    /* GTE: NCLIP of three screen points */
    addiu $t0, $zero, 10
    mtc2  $t0, $12                   /* SXY0 = (10, 0) */
    lui   $t0, 10
    mtc2  $t0, $13                   /* SXY1 = (0, 10) */
    mtc2  $zero, $14                 /* SXY2 = (0, 0) */
    .word 0x4B400006                 /* NCLIP */
    mfc2  $t5, $24                   /* MAC0, read while the GTE may be busy */
    sw    $t5, 20($s0)
    cfc2  $t6, $31                   /* FLAG */
    sw    $t6, 24($s0)
    addiu $t0, $zero, -1
    mtc2  $t0, $30                   /* LZCS = -1 */
    mfc2  $t7, $31                   /* LZCR */
    sw    $t7, 28($s0)
    lui   $t0, 0x0001
    ctc2  $t0, $26                   /* H */
    cfc2  $t8, $26
    sw    $t8, 32($s0)
    lui   $s1, %hi(gte_in)
    addiu $s1, $s1, %lo(gte_in)
    lwc2  $8, 0($s1)                 /* IR0 */
    lwc2  $9, 4($s1)                 /* IR1, sign-extended */
    swc2  $9, 36($s0)
    swc2  $8, 40($s0)
    mfc2  $t9, $9
    sw    $t9, 44($s0)
    jr    $zero
    nop

    .section .rodata
    .align 2
gte_in:
    .word 0x00001234, 0x0000F000
