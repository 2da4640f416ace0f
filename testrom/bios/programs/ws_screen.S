/* Widescreen hooks under the stand-in BIOS: sets a 320-wide display, runs
 * one function that holds both screen tests (SLTIU 320 on x, SLTIU 224 on y)
 * for three x values, and stores two x values through a halfword store that
 * the test may name as an x-site. Records every result and ends. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $t2, 0x1F80
    li    $t4, 0x08000001        /* GP1(08): 320 wide */
    sw    $t4, 0x1814($t2)

    li    $a0, -40
    jal   screen_test
    li    $a1, 100
    sw    $v0, STANDIN_MB_WS_TESTS + 0($s0)
    sw    $v1, STANDIN_MB_WS_Y($s0)
    li    $a0, 380
    jal   screen_test
    li    $a1, 100
    sw    $v0, STANDIN_MB_WS_TESTS + 4($s0)
    lui   $a0, 1                 /* 0x00010005: bits 16-31 set */
    ori   $a0, $a0, 5
    jal   screen_test
    li    $a1, 100
    sw    $v0, STANDIN_MB_WS_TESTS + 8($s0)

    move  $a0, $zero
    jal   store_x
    addiu $a1, $s0, STANDIN_MB_WS_STORES
    li    $a0, 320
    jal   store_x
    addiu $a1, $s0, STANDIN_MB_WS_STORES + 2

    li    $t4, STANDIN_WS_DONE
    sw    $t4, STANDIN_MB_WS_DONE($s0)
    jr    $zero
    nop

/* Is (a0, a1) on a 320 x 224 screen? v0 for x, v1 for y. */
    .globl screen_test
screen_test:
    sltiu $v0, $a0, 320
    sltiu $v1, $a1, 224
    jr    $ra
    nop

/* Stores the halfword a0 at a1. */
    .globl store_x
    .globl x_site
store_x:
x_site:
    sh    $a0, 0($a1)
    jr    $ra
    nop
