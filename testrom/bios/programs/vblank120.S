/* Waits until the kernel has counted 120 VBlank interrupts, reading only the
 * kernel's counter, then records the count it saw and ends. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltiu $t1, $t0, STANDIN_VBLANK120_TARGET
    bne   $t1, $zero, 1b
    nop
    sw    $t0, STANDIN_MB_VB_COUNT($s0)
    li    $t1, STANDIN_VBLANK120_DONE
    sw    $t1, STANDIN_MB_VB_DONE($s0)
    jr    $zero
    nop
