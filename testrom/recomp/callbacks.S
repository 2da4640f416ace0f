/* Code reached only through pointers: a table of callbacks in .data, a
 * callback whose address the program stores in a variable at run time, one
 * stored in an initialised variable, each called through JALR, and a switch
 * whose table base is reloaded from the stack (the translator cannot follow
 * that JR; its cases lie in a .rodata table). Only callbacks_main is a
 * global symbol: nothing else is given to the translator as an entry.
 * Mailbox: 0 table sum, 1 stored callback, 2 initialised variable,
 * 3 switch sum, 4 done marker. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl callbacks_main
callbacks_main:
    lui   $s0, %hi(MAILBOX)
    addiu $sp, $sp, -24

    /* sum of cb_table[k](7, 3) for k = 0..2: 10 + 4 + 56 */
    lui   $s1, %hi(cb_table)
    addiu $s1, $s1, %lo(cb_table)
    addiu $s2, $zero, 0
    addiu $s3, $zero, 0
1:  sll   $t0, $s2, 2
    addu  $t0, $t0, $s1
    lw    $t9, 0($t0)
    addiu $a0, $zero, 7
    jalr  $t9
    addiu $a1, $zero, 3
    addu  $s3, $s3, $v0
    addiu $s2, $s2, 1
    slti  $at, $s2, 3
    bne   $at, $zero, 1b
    nop
    sw    $s3, 0($s0)
    CHECK($s3, 70, 1)

    /* a callback stored in a variable at run time: cb_stored(5) = 5 * 3 + 1 */
    lui   $t0, %hi(cb_stored)
    addiu $t0, $t0, %lo(cb_stored)
    lui   $t1, %hi(cb_var)
    sw    $t0, %lo(cb_var)($t1)
    lui   $t1, %hi(cb_var)
    lw    $t9, %lo(cb_var)($t1)
    nop
    jalr  $t9
    addiu $a0, $zero, 5
    sw    $v0, 4($s0)
    CHECK($v0, 16, 2)

    /* a callback in an initialised variable: cb_init(0x0F) = 0x0F ^ 0x55 */
    lui   $t1, %hi(cb_init_var)
    lw    $t9, %lo(cb_init_var)($t1)
    nop
    jalr  $t9
    addiu $a0, $zero, 0x0F
    sw    $v0, 8($s0)
    CHECK($v0, 0x5A, 3)

    /* a switch whose table base comes back from the stack */
    lui   $t0, %hi(sw_table)
    addiu $t0, $t0, %lo(sw_table)
    sw    $t0, 16($sp)
    addiu $s2, $zero, 0
    addiu $s3, $zero, 0
sw_loop:
    lw    $t1, 16($sp)
    sll   $t2, $s2, 2
    addu  $t1, $t1, $t2
    lw    $t1, 0($t1)
    nop
    jr    $t1
    nop
sw_case0:
    b     sw_next
    addiu $s3, $s3, 1
sw_case1:
    b     sw_next
    addiu $s3, $s3, 20
sw_case2:
    addiu $s3, $s3, 300              /* falls into case 3 */
sw_case3:
    addiu $s3, $s3, 4000
sw_next:
    addiu $s2, $s2, 1
    slti  $at, $s2, 4
    bne   $at, $zero, sw_loop
    nop
    sw    $s3, 12($s0)
    CHECK($s3, 8321, 4)              /* 1 + 20 + 4300 + 4000 */
    addiu $t0, $zero, 0x600D
    sw    $t0, 16($s0)
    addiu $sp, $sp, 24
    jr    $zero
    nop

cb_add:
    jr    $ra
    addu  $v0, $a0, $a1
cb_sub:
    jr    $ra
    subu  $v0, $a0, $a1
cb_shift:
    jr    $ra
    sllv  $v0, $a0, $a1

/* Calls a function of its own, which the translator finds by the JAL. */
cb_stored:
    addiu $sp, $sp, -8
    sw    $ra, 4($sp)
    jal   cb_triple
    nop
    addiu $v0, $v0, 1
    lw    $ra, 4($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop
cb_triple:
    sll   $v0, $a0, 1
    jr    $ra
    addu  $v0, $v0, $a0

cb_init:
    jr    $ra
    xori  $v0, $a0, 0x55

    .section .rodata
    .align 2
sw_table:
    .word sw_case0, sw_case1, sw_case2, sw_case3

    .data
    .align 2
cb_table:
    .word cb_add, cb_sub, cb_shift
cb_var:
    .word 0
cb_init_var:
    .word cb_init
