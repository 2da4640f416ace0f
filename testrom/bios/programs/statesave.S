/* Puts state into every device and memory, then runs to VBlank 90 folding
 * each new kernel VBlank count into s7 and the pattern area, and reports
 * what a restored machine must reproduce. A snapshot taken on the way and
 * loaded into a fresh machine must end with the same mailbox. */
#include "../standin.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    li    $s0, 0x50000000
    li    $s1, 0x51111111
    li    $s2, 0x52222222
    li    $s3, 0x53333333
    li    $s4, 0x54444444
    li    $s5, 0x55555555
    li    $s6, 0x56666666
    li    $s7, 0x57777777

    /* RAM pattern area and scratchpad. */
    li    $t0, STANDIN_ST_RAM
    li    $t1, STANDIN_ST_RAM_BYTES
    li    $t2, 0x01234567
1:  sw    $t2, 0($t0)
    addiu $t2, $t2, 0x1111
    addiu $t1, $t1, -4
    bne   $t1, $zero, 1b
    addiu $t0, $t0, 4
    li    $t0, 0x1F800000
    li    $t1, 0x400
2:  sw    $t1, 0($t0)
    addiu $t1, $t1, -4
    bne   $t1, $zero, 2b
    addiu $t0, $t0, 4

    li    $a0, 0x1F800000               /* I/O base */
    /* GPU: a display mode and a filled rectangle. */
    li    $t0, 0x08000001
    sw    $t0, 0x1814($a0)
    li    $t0, 0x020000FF               /* fill, red */
    sw    $t0, 0x1810($a0)
    li    $t0, 0x00000000               /* at (0,0) */
    sw    $t0, 0x1810($a0)
    li    $t0, 0x00100010               /* 16x16 */
    sw    $t0, 0x1810($a0)
    /* Root counter 2: reset at target, no interrupt. */
    li    $t0, 0x1234
    sw    $t0, 0x1128($a0)
    li    $t0, 0x0008
    sw    $t0, 0x1124($a0)
    /* DMA channel priorities, SPU main volume, serial-port mode and baud. */
    li    $t0, 0x00000321
    sw    $t0, 0x10F0($a0)
    li    $t0, 0x3FFF
    sh    $t0, 0x1D80($a0)
    li    $t0, 0x2000
    sh    $t0, 0x1D82($a0)
    li    $t0, 0x000D
    sh    $t0, 0x1048($a0)
    li    $t0, 0x0088
    sh    $t0, 0x104E($a0)

    /* Run to the target VBlank, folding each new count in. */
    move  $t3, $zero                    /* last count seen */
3:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    beq   $t0, $t3, 3b
    nop
    move  $t3, $t0
    sll   $t1, $s7, 5
    subu  $s7, $t1, $s7                 /* s7 = s7 * 31 + count */
    addu  $s7, $s7, $t0
    li    $t1, STANDIN_ST_RAM
    andi  $t2, $t0, 0xFF
    sll   $t2, $t2, 2
    addu  $t1, $t1, $t2
    sw    $s7, 0($t1)
    lw    $t2, 0x1F800010
    nop
    addu  $t2, $t2, $t0
    sw    $t2, 0x1F800010
    sltiu $t1, $t0, STANDIN_ST_FRAMES
    bne   $t1, $zero, 3b
    nop

    lui   $s0, STANDIN_MAILBOX >> 16    /* s0 becomes the mailbox; report it as 0x80100000 */
    sw    $s0, STANDIN_MB_ST_S(0)($s0)
    sw    $s1, STANDIN_MB_ST_S(1)($s0)
    sw    $s2, STANDIN_MB_ST_S(2)($s0)
    sw    $s3, STANDIN_MB_ST_S(3)($s0)
    sw    $s4, STANDIN_MB_ST_S(4)($s0)
    sw    $s5, STANDIN_MB_ST_S(5)($s0)
    sw    $s6, STANDIN_MB_ST_S(6)($s0)
    sw    $s7, STANDIN_MB_ST_S(7)($s0)

    li    $t0, STANDIN_ST_RAM
    li    $t1, STANDIN_ST_RAM_BYTES
    move  $t2, $zero
4:  lw    $t4, 0($t0)
    addiu $t1, $t1, -4
    addu  $t2, $t2, $t4
    bne   $t1, $zero, 4b
    addiu $t0, $t0, 4
    sw    $t2, STANDIN_MB_ST_RAM_SUM($s0)
    li    $t0, 0x1F800000
    li    $t1, 0x400
    move  $t2, $zero
5:  lw    $t4, 0($t0)
    addiu $t1, $t1, -4
    addu  $t2, $t2, $t4
    bne   $t1, $zero, 5b
    addiu $t0, $t0, 4
    sw    $t2, STANDIN_MB_ST_SCRATCH_SUM($s0)

    /* Two pixels back through GPUREAD. */
    li    $t0, 0xC0000000
    sw    $t0, 0x1810($a0)
    li    $t0, 0x00000004               /* (4,0) */
    sw    $t0, 0x1810($a0)
    li    $t0, 0x00010002               /* 2x1 */
    sw    $t0, 0x1810($a0)
    lw    $t0, 0x1810($a0)
    nop
    sw    $t0, STANDIN_MB_ST_VRAM($s0)
    lw    $t0, 0x1814($a0)
    li    $t1, 0x007F0000
    and   $t0, $t0, $t1
    sw    $t0, STANDIN_MB_ST_GPUSTAT($s0)
    lw    $t0, 0x1124($a0)
    nop
    andi  $t0, $t0, 0x3FF
    sw    $t0, STANDIN_MB_ST_T2_MODE($s0)
    lw    $t0, 0x1128($a0)
    nop
    sw    $t0, STANDIN_MB_ST_T2_TARGET($s0)
    lw    $t0, 0x1074($a0)
    nop
    sw    $t0, STANDIN_MB_ST_IMASK($s0)
    lw    $t0, 0x10F0($a0)
    nop
    sw    $t0, STANDIN_MB_ST_DPCR($s0)
    lhu   $t0, 0x1D80($a0)
    lhu   $t1, 0x1D82($a0)
    sll   $t1, $t1, 16
    or    $t0, $t0, $t1
    sw    $t0, STANDIN_MB_ST_SPU_VOL($s0)
    lhu   $t0, 0x1048($a0)
    lhu   $t1, 0x104E($a0)
    sll   $t1, $t1, 16
    or    $t0, $t0, $t1
    sw    $t0, STANDIN_MB_ST_SIO($s0)
    lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sw    $t0, STANDIN_MB_ST_VBLANKS($s0)
    li    $t0, STANDIN_ST_DONE
    sw    $t0, STANDIN_MB_ST_DONE($s0)
    jr    $zero
    nop
