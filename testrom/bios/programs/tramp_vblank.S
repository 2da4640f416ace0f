/* Installs its interrupt callback the way some kernels' clients do: through
 * a trampoline written at run time, a J to the callback with the callback's
 * index loaded in the jump's delay slot. Waits for STANDIN_TV_FRAMES VBlanks
 * of the kernel's count, removes the callback and reports. */
#include "../standin.h"

    .set noreorder
    .set noat

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, STANDIN_TV_TRAMP >> 16
    la    $t0, tv_callback
    /* J tv_callback: opcode 2, target bits 27..2 */
    sll   $t1, $t0, 4
    srl   $t1, $t1, 6
    lui   $t2, 0x0800
    or    $t1, $t1, $t2
    sw    $t1, (STANDIN_TV_TRAMP & 0xFFFF)($s1)
    li    $t1, 0x24040000 | STANDIN_TV_INDEX     /* ADDIU $a0, $zero, index */
    sw    $t1, (STANDIN_TV_TRAMP & 0xFFFF) + 4($s1)
    li    $t0, STANDIN_TV_TRAMP
    sw    $t0, STANDIN_IRQ_CALLBACK($zero)

1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltiu $t1, $t0, STANDIN_TV_FRAMES
    bne   $t1, $zero, 1b
    nop
    sw    $zero, STANDIN_IRQ_CALLBACK($zero)
    sw    $t0, STANDIN_MB_TV_VBLANKS($s0)
    li    $t1, STANDIN_TV_DONE
    sw    $t1, STANDIN_MB_TV_DONE($s0)
    jr    $zero
    nop

    .text

/* Called by the kernel's interrupt handler (through the trampoline) with
 * the index in a0: counts its calls and the ones with another a0. */
tv_callback:
    lui   $t0, STANDIN_MAILBOX >> 16
    lw    $t1, STANDIN_MB_TV_CALLS($t0)
    addiu $t2, $zero, STANDIN_TV_INDEX
    addiu $t1, $t1, 1
    bne   $a0, $t2, 2f
    sw    $t1, STANDIN_MB_TV_CALLS($t0)
    jr    $ra
    nop
2:  lw    $t2, STANDIN_MB_TV_BAD($t0)
    sw    $a0, STANDIN_MB_TV_LAST_BAD($t0)
    addiu $t2, $t2, 1
    jr    $ra
    sw    $t2, STANDIN_MB_TV_BAD($t0)
