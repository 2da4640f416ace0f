/* Plays a looping ADPCM block on SPU voice 0: uploads it through the
 * transfer FIFO, sets the voice up, keys it on right after the kernel's
 * VBlank count changes, and STANDIN_SPU_WAIT counts later records ENDX,
 * keys the voice off and ends. The host renders the audio at each VBlank. */
#include "../standin.h"

#define SPU(reg) ((reg) - 0x1F800000)   /* offsets from $s1 = 0x1F800000 */

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, 0x1F80

    li    $t0, 0x3FFF                   /* main volumes, SPU on */
    sh    $t0, SPU(0x1F801D80)($s1)
    sh    $t0, SPU(0x1F801D82)($s1)
    li    $t0, 0xC000                   /* SPUCNT: on, not muted */
    sh    $t0, SPU(0x1F801DAA)($s1)

    /* One block: filter 0, shift 0, flags 7 (loop start, end, repeat: it
     * loops on itself); samples ((i % 16) - 8) << 12 for i = 0..27. */
#ifdef SPU_UPLOAD_DMA
    /* The same block through DMA channel 4: four words from RAM. */
    li    $t5, 0x80110000
    li    $t0, 0xBA980700
    sw    $t0, 0($t5)
    li    $t0, 0x3210FEDC
    sw    $t0, 4($t5)
    li    $t0, 0xBA987654
    sw    $t0, 8($t5)
    li    $t0, 0x3210FEDC
    sw    $t0, 12($t5)
    li    $t0, STANDIN_SPU_BLOCK >> 3
    sh    $t0, SPU(0x1F801DA6)($s1)
    lw    $t0, SPU(0x1F8010F0)($s1)     /* DPCR: enable channel 4 */
    lui   $t1, 0x0008
    or    $t0, $t0, $t1
    sw    $t0, SPU(0x1F8010F0)($s1)
    sw    $t5, SPU(0x1F8010C0)($s1)     /* MADR4 */
    li    $t0, 0x00010004               /* one block of four words */
    sw    $t0, SPU(0x1F8010C4)($s1)
    li    $t0, 0x01000201               /* from RAM, blocks, start */
    sw    $t0, SPU(0x1F8010C8)($s1)
    lui   $t1, 0x0100
3:  lw    $t0, SPU(0x1F8010C8)($s1)     /* wait for the transfer to end */
    nop
    and   $t0, $t0, $t1
    bne   $t0, $zero, 3b
    nop
#else
    li    $t0, STANDIN_SPU_BLOCK >> 3
    sh    $t0, SPU(0x1F801DA6)($s1)
    li    $t0, 0x0700
    sh    $t0, SPU(0x1F801DA8)($s1)
    li    $t1, 0xBA98
    li    $t2, 0xFEDC
    li    $t3, 0x3210
    li    $t4, 0x7654
    sh    $t1, SPU(0x1F801DA8)($s1)
    sh    $t2, SPU(0x1F801DA8)($s1)
    sh    $t3, SPU(0x1F801DA8)($s1)
    sh    $t4, SPU(0x1F801DA8)($s1)
    sh    $t1, SPU(0x1F801DA8)($s1)
    sh    $t2, SPU(0x1F801DA8)($s1)
    sh    $t3, SPU(0x1F801DA8)($s1)

#endif

    /* Voice 0: full volume, pitch 0x1000, attack 0, decay 15 to sustain
     * level 15, a sustain that holds. */
    li    $t0, 0x3FFF
    sh    $t0, SPU(0x1F801C00)($s1)
    sh    $t0, SPU(0x1F801C02)($s1)
    li    $t0, 0x1000
    sh    $t0, SPU(0x1F801C04)($s1)
    li    $t0, STANDIN_SPU_BLOCK >> 3
    sh    $t0, SPU(0x1F801C06)($s1)
    li    $t0, 0x00FF
    sh    $t0, SPU(0x1F801C08)($s1)
    li    $t0, 0x1FC0
    sh    $t0, SPU(0x1F801C0A)($s1)

    lw    $s2, STANDIN_VBLANK_COUNT($zero)
    nop
    sw    $s2, STANDIN_MB_SPU_START_VB($s0)
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    beq   $t0, $s2, 1b
    nop
    li    $t1, 1
    sh    $t1, SPU(0x1F801D88)($s1)     /* key on voice 0 */
    sw    $t0, STANDIN_MB_SPU_KEYON_VB($s0)

    addiu $s3, $t0, STANDIN_SPU_WAIT
2:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltu  $t2, $t0, $s3
    bne   $t2, $zero, 2b
    nop
    lhu   $t2, SPU(0x1F801D9C)($s1)     /* ENDX */
    nop
    sw    $t2, STANDIN_MB_SPU_ENDX($s0)
    li    $t1, 1
    sh    $t1, SPU(0x1F801D8C)($s1)     /* key off voice 0 */
    sw    $t0, STANDIN_MB_SPU_KEYOFF_VB($s0)
    li    $t1, STANDIN_SPU_DONE
    sw    $t1, STANDIN_MB_SPU_DONE($s0)
    jr    $zero
    nop
