/* A caller and its callee on pages of their own, so that a test can mark the
 * caller's page must-interpret and leave the callee translated.
 *
 * lockstep_main: a0 = 5, calls ls_callee, stores its v0 at mailbox word 0.
 * ls_callee: loads mailbox word 2, stores a0 + 7 at word 1, sets v1 = 3 and
 *   returns v0 = a0 + 7 + word 2. The tests rewrite ls_add (the stored
 *   value) and ls_v1 (a register only) in RAM, and ls_li to an equal
 *   instruction so that the text guard sends the caller to the block runner. */
#define MAILBOX 0x80100000
    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:
    jr    $zero
    nop

    .text
    .balign 4096
    .globl lockstep_main
lockstep_main:
    addiu $sp, $sp, -8
    sw    $ra, 0($sp)
    lui   $s0, %hi(MAILBOX)
ls_li:
    li    $a0, 5
    jal   ls_callee
    nop
    sw    $v0, 0($s0)
    lw    $ra, 0($sp)
    addiu $sp, $sp, 8
    jr    $ra
    nop

    .balign 4096
    .globl ls_callee
ls_callee:
    lui   $t0, %hi(MAILBOX)
    lw    $t1, 8($t0)
ls_add:
    addiu $v0, $a0, 7
    sw    $v0, 4($t0)
ls_v1:
    addiu $v1, $zero, 3
    jr    $ra
    addu  $v0, $v0, $t1
