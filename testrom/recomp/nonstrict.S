/* Words the translator cannot translate, for non-strict mode: an
 * undecodable word and a branch in a delay slot. The translated block ends
 * before each, leaving its address to the dispatcher. */
    .set noreorder
    .set noat
    .text
    .globl bad_word_main
bad_word_main:
    addiu $v0, $zero, 1
    addiu $v0, $v0, 2
    .globl bad_word_at
bad_word_at:
    .word 0x4C000000                /* COP3: no such coprocessor */
    jr    $zero
    nop

    .globl bad_delay_main
bad_delay_main:
    addiu $v0, $zero, 4
    .globl bad_delay_at
bad_delay_at:
    beq   $zero, $zero, 1f
    j     bad_word_main             /* a jump in the delay slot */
1:  jr    $zero
    nop
