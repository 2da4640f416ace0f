/* Decodes the kit's 12-macroblock 24-bit frame by CPU writes and reads,
 * spread over VBlanks so that a save state can fall inside it: the tables
 * at once; at VBlank 3 the decode command and the first half of the
 * stream; at VBlank 6 the rest; at VBlank 9 the first half of the output
 * (8x8 blocks, as CPU reads give them) into MDEC_RS_OUT; at VBlank 12 the
 * rest. The stream and the tables come from mdec_stream.S. */
#include "../bios/standin.h"
#include "dma_programs.h"

    .set noreorder

/* Waits until the kernel's VBlank count reaches n. */
.macro wait_vblank n
1:  lw    $t0, STANDIN_VBLANK_COUNT($zero)
    nop
    sltiu $t0, $t0, \n
    bne   $t0, $zero, 1b
    nop
.endm

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, 0x1F80
    ori   $s1, $s1, 0x1000

    lui   $t0, 0x8000                   /* reset */
    sw    $t0, 0x824($s1)
    la    $a0, mdec_quant
    jal   send_words
    li    $a1, 33
    la    $a0, mdec_scale
    jal   send_words
    li    $a1, 33

    wait_vblank 3
    la    $t2, mdec_stream_words
    lw    $s3, 0($t2)                   /* stream words */
    lui   $t0, 0x3000                   /* decode, depth 2 */
    or    $t0, $t0, $s3
    sw    $t0, 0x820($s1)
    srl   $s4, $s3, 1                   /* the first half */
    la    $a0, mdec_stream
    jal   send_words
    move  $a1, $s4

    wait_vblank 6
    la    $a0, mdec_stream
    sll   $t0, $s4, 2
    addu  $a0, $a0, $t0
    jal   send_words
    subu  $a1, $s3, $s4

    wait_vblank 9
    li    $a0, MDEC_RS_OUT
    jal   read_words
    li    $a1, MDEC_OUT_WORDS / 2

    wait_vblank 12
    li    $a0, MDEC_RS_OUT + MDEC_OUT_WORDS * 2
    jal   read_words
    li    $a1, MDEC_OUT_WORDS / 2

    io_to_mailbox 0x824, MDEC_RS_MB_STATUS
    li    $t0, MDEC_RS_DONE
    sw    $t0, MDEC_RS_MB_DONE($s0)
    jr    $zero
    nop

    .text
/* a1 words from a0 to the MDEC's command port. */
send_words:
    lw    $t0, 0($a0)
    addiu $a1, $a1, -1
    sw    $t0, 0x820($s1)
    bne   $a1, $zero, send_words
    addiu $a0, $a0, 4
    jr    $ra
    nop

/* a1 words from the MDEC's data port to a0. */
read_words:
    lw    $t0, 0x820($s1)
    addiu $a1, $a1, -1
    sw    $t0, 0($a0)
    bne   $a1, $zero, read_words
    addiu $a0, $a0, 4
    jr    $ra
    nop
