/* A switch through a table of code addresses, in the shape a compiler
 * emits: bound check, scaled index, table load, JR. Each case adds its own
 * value; the default adds 100. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl jumptable_main
jumptable_main:
    lui   $s0, %hi(MAILBOX)
    addiu $s1, $zero, 0              /* index */
    addiu $s2, $zero, 0              /* sum */
loop:
    sltiu $at, $s1, 5
    beq   $at, $zero, sw_default
    sll   $v0, $s1, 2
    lui   $at, %hi(table)
    addu  $at, $at, $v0
    lw    $v0, %lo(table)($at)
    nop
    jr    $v0
    nop
case0:
    b     next
    addiu $s2, $s2, 1
case1:
    b     next
    addiu $s2, $s2, 2
case2:
case3:
    b     next
    addiu $s2, $s2, 4
case4:
    b     next
    addiu $s2, $s2, 8
sw_default:
    addiu $s2, $s2, 100
next:
    addiu $s1, $s1, 1
    slti  $at, $s1, 7
    bne   $at, $zero, loop
    nop
    sw    $s2, 0($s0)
    CHECK($s2, 219, 1)               /* 1 + 2 + 4 + 4 + 8 + 100 + 100 */
    jr    $zero
    nop

    .section .rodata
    .align 2
table:
    .word case0, case1, case2, case3, case4
