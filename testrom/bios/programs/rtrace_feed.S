/* Reads I_STAT with a marker in a0, so the read trace's record of that read
 * can be told from the kernel's own I_STAT reads; then stores a word and
 * reads it back, for a RAM range of the read trace. */
#include "../standin.h"

    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    li    $t0, STANDIN_RF_MAGIC
    sw    $t0, STANDIN_MB_RF_WORD($s0)
    li    $a0, STANDIN_RF_A0
    lui   $t1, 0x1F80
    lw    $t2, 0x1070($t1)
    nop
    sw    $t2, STANDIN_MB_RF_ISTAT($s0)
    lw    $t3, STANDIN_MB_RF_WORD($s0)
    nop
    sw    $t3, STANDIN_MB_RF_COPY($s0)
    li    $t0, STANDIN_RF_DONE
    sw    $t0, STANDIN_MB_RF_DONE($s0)
    jr    $zero
    nop
