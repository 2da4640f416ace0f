/* Every conditional branch taken and not taken, a backward loop, a branch
 * on $zero, a branch whose target is another branch's delay slot, a J
 * inside the function, and branches to another function's entry. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl branches_main
branches_main:
    lui   $s0, %hi(MAILBOX)
    addiu $s1, $zero, 0              /* bit set of taken branches */
    addiu $t0, $zero, -3
    addiu $t1, $zero, 3
    beq   $t0, $t1, 1f
    ori   $s1, $s1, 0x0001           /* delay slots run either way */
    ori   $s1, $s1, 0x0002
1:  bne   $t0, $t1, 1f
    nop
    ori   $s1, $s1, 0x0004
1:  blez  $t0, 1f
    nop
    ori   $s1, $s1, 0x0008
1:  blez  $t1, 1f
    nop
    ori   $s1, $s1, 0x0010
1:  bgtz  $t1, 1f
    nop
    ori   $s1, $s1, 0x0020
1:  bgtz  $zero, 1f
    nop
    ori   $s1, $s1, 0x0040
1:  bltz  $t0, 1f
    nop
    ori   $s1, $s1, 0x0080
1:  bltz  $zero, 1f
    nop
    ori   $s1, $s1, 0x0100
1:  bgez  $zero, 1f
    nop
    ori   $s1, $s1, 0x0200
1:  bgez  $t0, 1f
    nop
    ori   $s1, $s1, 0x0400
1:  sw    $s1, 0($s0)
    CHECK($s1, 0x0553, 1)            /* 0x1 | 0x2 | 0x10 | 0x40 | 0x100 | 0x400 */
    /* a counted loop with the decrement in the delay slot */
    addiu $t2, $zero, 10
    addiu $t3, $zero, 0
2:  addu  $t3, $t3, $t2
    bne   $t2, $zero, 2b
    addiu $t2, $t2, -1
    sw    $t3, 4($s0)
    CHECK($t3, 55, 2)
    /* a branch to another branch's delay slot: the slot runs on its own */
    addiu $t4, $zero, 0
    b     3f
    addiu $t4, $t4, 1
4:  beq   $zero, $zero, 5f
3:  addiu $t4, $t4, 16               /* delay slot of the BEQ, also a target */
    b     4b
    nop
5:  sw    $t4, 8($s0)
    CHECK($t4, 0x21, 4)              /* 1 + 16 + 16: reached once alone, once as a slot */
    /* J inside the function */
    j     6f
    addiu $t5, $zero, 7
    break 4
6:  sw    $t5, 12($s0)
    /* conditional branch to another function's entry, and back by J */
    bne   $t5, $zero, branches_other
    addiu $a0, $zero, 5
    break 5
    .globl branches_resume_here
branches_resume_here:
    sw    $v0, 16($s0)
    CHECK($v0, 10, 6)
    jr    $zero
    nop

    .globl branches_other
branches_other:
    addu  $v0, $a0, $a0
    j     branches_resume_here
    nop
