/* Three stores for the ranged write trace: a word and a halfword inside the
 * buffer's first eight bytes, then a word outside them on the same page.
 *
 * wt_main: stores 0x1234 at BUF (wt_in_word), its low half at BUF + 6
 *   (wt_in_half) and 0x1234 at BUF + 0x40 (wt_out), then returns. */
#define BUF 0x80120000
    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:
    jr    $zero
    nop

    .text
    .globl wt_main
wt_main:
    lui   $t0, %hi(BUF)
    li    $t1, 0x1234
wt_in_word:
    sw    $t1, 0($t0)
wt_in_half:
    sh    $t1, 6($t0)
wt_out:
    sw    $t1, 0x40($t0)
    jr    $ra
    nop
