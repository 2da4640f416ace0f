/* A program whose text is exactly 0x64800 bytes from 0x80010000: the game
 * text of the test for the game-text predicate. */
    .set noreorder
    .text
    .globl bigtext_main
bigtext_main:
    jr    $zero
    nop
    .section .data
    .space 0x64700
