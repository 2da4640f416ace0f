/* Code and data on one page: a variable in .data right after the text,
 * within a few words of the function that writes it, the way an executable
 * puts its data after its code.
 *
 * guard_data_main calls bump 100 times; each call adds 3 to the variable.
 *   Mailbox: 0 the variable (300), 1 done marker.
 * guard_rewrite_main calls value (1), rewrites value's first instruction to
 *   "addiu v0, zero, 2" and calls it again, then calls bump once more.
 *   Mailbox: 2 the first result (1), 3 the second (2), 4 done marker.
 * Only the *_main symbols are entries given to the translator. */
#include "mailbox.h"
    .set noreorder
    .set noat
    .text
    .globl guard_data_main
guard_data_main:
    addiu $sp, $sp, -8
    sw    $ra, 0($sp)
    lui   $s0, %hi(MAILBOX)
    addiu $s1, $zero, 100
1:  jal   bump
    nop
    addiu $s1, $s1, -1
    bne   $s1, $zero, 1b
    nop
    lui   $t0, %hi(guard_var)
    lw    $t1, %lo(guard_var)($t0)
    nop
    sw    $t1, 0($s0)
    CHECK($t1, 300, 1)
    li    $t2, 0x600D
    sw    $t2, 4($s0)
    lw    $ra, 0($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

    .globl guard_rewrite_main
guard_rewrite_main:
    addiu $sp, $sp, -8
    sw    $ra, 0($sp)
    lui   $s0, %hi(MAILBOX)
    jal   value
    nop
    sw    $v0, 8($s0)
    lui   $t0, %hi(value)
    addiu $t0, $t0, %lo(value)
    li    $t1, 0x24020002              /* addiu v0, zero, 2 */
    sw    $t1, 0($t0)
    jal   value
    nop
    sw    $v0, 12($s0)
    jal   bump
    nop
    li    $t2, 0x600D
    sw    $t2, 16($s0)
    lw    $ra, 0($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

value:
    addiu $v0, $zero, 1
    jr    $ra
    nop

/* Last in the text: the variable follows within a few words. */
bump:
    lui   $t0, %hi(guard_var)
    lw    $t1, %lo(guard_var)($t0)
    nop
    addiu $t1, $t1, 3
    jr    $ra
    sw    $t1, %lo(guard_var)($t0)

    .data
    .globl guard_var
guard_var:
    .word 0
