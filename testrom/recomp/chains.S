/* Summed blocks going on into each other: a loop whose body ends in a
 * branch to a block that is only the loop's branch, reached both by that
 * branch and by falling into it, and HI/LO reads soon after a multiply of
 * each latency and a division (the reads stall by a known amount). */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl chains_main
chains_main:
    lui   $s0, %hi(MAILBOX)
    addiu $s1, $zero, 10             /* i, counting down */
    addiu $s2, $zero, 0              /* sum of i*i over even i */
    addiu $s3, $zero, 0              /* sum of i*i/3 over even i */
    lui   $s4, 0x0010
    ori   $s4, $s4, 1                /* 0x00100001: the longest multiply */
    addiu $s5, $zero, 0              /* sum of i*0x00100001 over even i */
    addiu $s6, $zero, 3
1:  multu $s1, $s1
    mflo  $t1                        /* i*i */
    divu  $zero, $t1, $s6
    andi  $t0, $s1, 1
    mflo  $t2                        /* i*i/3 */
    multu $s4, $s1
    addiu $t3, $zero, 0
    mflo  $t4                        /* i*0x00100001 */
    bne   $t0, $zero, 2f             /* odd i: straight to the loop's branch */
    addiu $s1, $s1, -1
    addu  $s2, $s2, $t1
    addu  $s3, $s3, $t2
    addu  $s5, $s5, $t4
2:  bne   $s1, $zero, 1b
    nop
    sw    $s2, 0($s0)
    sw    $s3, 4($s0)
    sw    $s5, 8($s0)
    CHECK($s2, 220, 1)               /* 100 + 64 + 36 + 16 + 4 */
    CHECK($s3, 72, 2)                /* 33 + 21 + 12 + 5 + 1 */
    CHECK($s5, 0x01E0001E, 3)        /* 30 * 0x00100001 */
    /* Twice 0x2000 turns of a block that branches to a branch-only block
     * looping back: two polls a turn, so each run's 0x4000 polls hold one
     * multiple of the pump's period, the second run's one poll further into
     * the pair (three block ends between the runs). */
    addiu $t7, $zero, 2              /* runs */
    addiu $t6, $zero, 0              /* sum of every count left */
5:  addiu $t5, $zero, 0x2000
6:  addu  $t6, $t6, $t5
    beq   $zero, $zero, 7f
    addiu $t5, $t5, -1
7:  bne   $t5, $zero, 6b
    nop
    addiu $t7, $t7, -1
    beq   $zero, $zero, 8f
    nop
8:  bne   $t7, $zero, 5b
    nop
    sw    $t6, 12($s0)
    CHECK($t6, 0x04002000, 4)        /* 2 * (0x2000 * 0x2001 / 2) */
    jr    $zero
    nop
