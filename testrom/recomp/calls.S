/* Calls and returns through the dispatcher: JAL/JR RA, JALR with rd 0, ra
 * and t0, a delay slot that writes ra, BLTZAL/BGEZAL taken and not taken
 * (both link), nested calls on the stack, a function that runs off its end
 * into the next one, a J to another function, two functions that share
 * a tail (one body with two entries), and recursion 40 calls deep. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl calls_main
calls_main:
    lui   $s0, %hi(MAILBOX)
    lui   $sp, 0x801F
    ori   $sp, $sp, 0xFFF0
    addiu $s1, $zero, 0              /* call log */
    jal   calls_leaf
    addiu $a0, $zero, 5
    sw    $v0, 0($s0)                /* 10 */
    CHECK($v0, 10, 1)
    /* JALR rd = t0 (the callee returns through t0) */
    lui   $t9, %hi(calls_leaf_t0)
    addiu $t9, $t9, %lo(calls_leaf_t0)
    jalr  $t0, $t9
    addiu $a0, $zero, 6
    sw    $v0, 4($s0)                /* 12 */
    sw    $t0, 8($s0)
    /* JALR rd = 0: the link is dropped, ra keeps what was put there */
    lui   $ra, %hi(calls_after0)
    addiu $ra, $ra, %lo(calls_after0)
    lui   $t9, %hi(calls_leaf)
    addiu $t9, $t9, %lo(calls_leaf)
    jalr  $zero, $t9
    addiu $a0, $zero, 7
    break 5
calls_after0:
    sw    $v0, 44($s0)               /* 14 */
    CHECK($v0, 14, 6)
    /* a delay slot that writes ra: the write stands, so calls_leaf returns there */
    lui   $t9, %hi(calls_back)
    addiu $t9, $t9, %lo(calls_back)
    jal   calls_leaf
    move  $ra, $t9
    break 2                          /* never reached */
calls_back:
    sw    $v0, 12($s0)
    /* nested calls with a stack frame */
    jal   calls_outer
    addiu $a0, $zero, 3
    sw    $v0, 16($s0)
    CHECK($v0, 23, 3)                /* calls_outer(3) = calls_leaf(3) * 2 + 3 * 3 + 2 = 12 + 9 + 2 */
    /* BGEZAL taken, BLTZAL not taken: both set ra */
    addiu $a1, $zero, 1
    bgezal $a1, calls_linked
    addiu $a0, $zero, 1
    sw    $v0, 20($s0)
    bltzal $a1, calls_linked
    addiu $a0, $zero, 2
    sw    $ra, 24($s0)               /* the not-taken link: this pc's address - 8 + 8 */
    /* run-off and J between functions */
    jal   calls_runs_off
    addiu $a0, $zero, 4
    sw    $v0, 28($s0)
    jal   calls_jumps_away
    addiu $a0, $zero, 9
    sw    $v0, 32($s0)
    /* two entries sharing a tail */
    jal   calls_first_entry
    addiu $a0, $zero, 1
    sw    $v0, 36($s0)
    jal   calls_second_entry
    addiu $a0, $zero, 1
    sw    $v0, 40($s0)
    /* recursion deeper than the runtime's native call nesting */
    jal   calls_deep
    addiu $a0, $zero, 40
    sw    $v0, 48($s0)
    CHECK($v0, 820, 8)               /* 40 + 39 + ... + 1 */
    jr    $zero
    nop

    .globl calls_deep
calls_deep:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    sw    $a0, 0($sp)
    beq   $a0, $zero, 1f
    addiu $v0, $zero, 0
    jal   calls_deep
    addiu $a0, $a0, -1
    lw    $a0, 0($sp)
    nop
    addu  $v0, $v0, $a0
1:  lw    $ra, 4($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

    .globl calls_leaf
calls_leaf:
    addu  $v0, $a0, $a0
    jr    $ra
    addiu $s1, $s1, 1

    .globl calls_leaf_t0
calls_leaf_t0:
    addu  $v0, $a0, $a0
    jr    $t0
    nop

    .globl calls_outer
calls_outer:
    addiu $sp, $sp, -16
    sw    $ra, 12($sp)
    sw    $a0, 8($sp)
    jal   calls_leaf
    nop
    lw    $a0, 8($sp)
    sll   $v0, $v0, 1
    mult  $a0, $a0
    mflo  $t0
    addu  $v0, $v0, $t0
    lw    $ra, 12($sp)
    addiu $sp, $sp, 16
    jr    $ra
    addiu $v0, $v0, 2

    .globl calls_linked
calls_linked:
    jr    $ra
    addiu $v0, $a0, 100

    .globl calls_runs_off
calls_runs_off:
    addiu $a0, $a0, 1
    .globl calls_next_fn
calls_next_fn:
    addiu $v0, $a0, 40
    jr    $ra
    nop

    .globl calls_jumps_away
calls_jumps_away:
    j     calls_leaf
    addiu $a0, $a0, 1

    .globl calls_first_entry
calls_first_entry:
    addiu $a0, $a0, 10
    b     calls_shared_tail
    nop
    .globl calls_second_entry
calls_second_entry:
    addiu $a0, $a0, 20
calls_shared_tail:
    sll   $v0, $a0, 2
    jr    $ra
    nop
