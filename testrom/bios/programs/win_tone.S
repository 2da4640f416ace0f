/* A tone for the audio device: voice 0 loops one ADPCM block of 14 samples
 * of +7 and 14 of -7 (nibble 9) at pitch 0x1000, a square wave of 44100 / 28
 * Hz. Voice 1, silent, plays a block and then a block with the end flag
 * alone at pitch 4 (1024 output samples per input sample); the program
 * waits for its ENDX bit, records the frame it came in and ends. */
#include "../standin.h"

#define SPU(reg) ((reg) - 0x1F800000)   /* offsets from $s1 = 0x1F800000 */
#define TONE_BLOCK 0x1000
#define ONCE_BLOCK 0x1010
#define MB_TONE_ENDX_VB 0x00             /* the VBlank count when ENDX came */
#define MB_TONE_DONE 0x04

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

    /* The three blocks through the transfer FIFO, from TONE_BLOCK on. */
    li    $t0, TONE_BLOCK >> 3
    sh    $t0, SPU(0x1F801DA6)($s1)
    la    $t0, blocks
    la    $t1, blocks_end
1:  lhu   $t2, 0($t0)
    addiu $t0, $t0, 2
    bne   $t0, $t1, 1b
    sh    $t2, SPU(0x1F801DA8)($s1)

    /* Voice 0: the tone at full volume, attack 0, sustain held. */
    li    $t0, 0x3FFF
    sh    $t0, SPU(0x1F801C00)($s1)
    sh    $t0, SPU(0x1F801C02)($s1)
    li    $t0, 0x1000
    sh    $t0, SPU(0x1F801C04)($s1)
    li    $t0, TONE_BLOCK >> 3
    sh    $t0, SPU(0x1F801C06)($s1)
    li    $t0, 0x00FF
    sh    $t0, SPU(0x1F801C08)($s1)
    li    $t0, 0x1FC0
    sh    $t0, SPU(0x1F801C0A)($s1)
    /* Voice 1: silent, pitch 4, the two one-shot blocks. */
    sh    $zero, SPU(0x1F801C10)($s1)
    sh    $zero, SPU(0x1F801C12)($s1)
    li    $t0, 4
    sh    $t0, SPU(0x1F801C14)($s1)
    li    $t0, ONCE_BLOCK >> 3
    sh    $t0, SPU(0x1F801C16)($s1)
    li    $t0, 0x00FF
    sh    $t0, SPU(0x1F801C18)($s1)
    li    $t0, 0x1FC0
    sh    $t0, SPU(0x1F801C1A)($s1)

    li    $t0, 3
    sh    $t0, SPU(0x1F801D88)($s1)     /* key on voices 0 and 1 */
2:  lhu   $t0, SPU(0x1F801D9C)($s1)     /* ENDX */
    nop
    andi  $t0, $t0, 2
    beq   $t0, $zero, 2b
    nop
    lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sw    $t0, MB_TONE_ENDX_VB($s0)
    li    $t0, 3
    sh    $t0, SPU(0x1F801D8C)($s1)     /* key off */
    li    $t0, 1
    sw    $t0, MB_TONE_DONE($s0)
    jr    $zero
    nop

    .section .data
    .align 2
blocks:
    /* The tone: flags 7 (loop start, end, repeat), then 7 bytes of 0x77 and
     * 7 of 0x99, low nibble first. */
    .half 0x0700, 0x7777, 0x7777, 0x7777, 0x9977, 0x9999, 0x9999, 0x9999
    /* Once: a silent block, then a silent block with the end flag alone. */
    .half 0x0000, 0, 0, 0, 0, 0, 0, 0
    .half 0x0100, 0, 0, 0, 0, 0, 0, 0
blocks_end:
