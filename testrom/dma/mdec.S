/* Loads the MDEC's tables by CPU writes, then decodes a 12-macroblock
 * 24-bit frame: channel 0 feeds the stream in 32-word blocks, channel 1
 * drains the pixels in 32-word blocks into MDEC_OUT. Waits for channel 1's
 * line 3 by polling I_STAT with the line masked. The stream and the tables
 * come from mdec_stream.S, written at build time. With
 * MDEC_READ_WHILE_DRAINING (mdec_read.S) it also reads the output while the
 * transfer writes it. */
#include "../bios/standin.h"
#include "dma_programs.h"

    .set noreorder

    .section .text.start, "ax"
    .globl _start
_start:
    lui   $s0, STANDIN_MAILBOX >> 16
    lui   $s1, 0x1F80
    ori   $s1, $s1, 0x1000

    /* Guard words on both sides of the output. */
    li    $t0, MDEC_GUARD
    lui   $s2, MDEC_OUT >> 16
    sw    $t0, -4($s2)
    li    $t1, MDEC_OUT + MDEC_OUT_WORDS * 4
    sw    $t0, 0($t1)

    /* Reset, then the tables through the command port. */
    lui   $t0, 0x8000
    sw    $t0, 0x824($s1)
    la    $a0, mdec_quant
    jal   send_words
    li    $a1, 33
    la    $a0, mdec_scale
    jal   send_words
    li    $a1, 33

    /* Both DMA requests on; channels 0 and 1 enabled; line 3 for channel 1 only. */
    lui   $t0, 0x6000
    sw    $t0, 0x824($s1)
    lw    $t0, 0xF0($s1)
    nop
    ori   $t0, $t0, 0x0088
    sw    $t0, 0xF0($s1)
    lui   $t0, 0x0082
    sw    $t0, 0xF4($s1)

    /* The decode command, then the stream by channel 0. */
    la    $t2, mdec_stream_words
    lw    $t3, 0($t2)
    lui   $t0, 0x3000
    or    $t0, $t0, $t3
    sw    $t0, 0x820($s1)
    la    $t0, mdec_stream
    sw    $t0, 0x80($s1)
    srl   $t1, $t3, 5
    sll   $t1, $t1, 16
    ori   $t1, $t1, 32
    sw    $t1, 0x84($s1)
    lui   $t0, 0x0100
    ori   $t0, $t0, 0x0201
    sw    $t0, 0x88($s1)

    /* Channel 1 into the output. */
    sw    $s2, 0x90($s1)
    lui   $t1, MDEC_OUT_WORDS / 32
    ori   $t1, $t1, 32
    sw    $t1, 0x94($s1)
    lui   $t0, 0x0100
    ori   $t0, $t0, 0x0200
    sw    $t0, 0x98($s1)

#ifdef MDEC_READ_WHILE_DRAINING
    /* Reads the output while channel 1 writes it, RAM loads only: a word
     * that walks through the output and the first one, folded into a sum. */
    li    $t4, 3000
    move  $t5, $zero
    move  $t6, $zero
1:  andi  $t7, $t6, 0x1FFC
    addu  $t7, $t7, $s2
    lw    $t8, 0($t7)
    addiu $t4, $t4, -1
    lw    $t9, 0($s2)
    addu  $t5, $t5, $t8
    xor   $t5, $t5, $t9
    sll   $t8, $t5, 1
    srl   $t9, $t5, 31
    or    $t5, $t8, $t9
    bne   $t4, $zero, 1b
    addiu $t6, $t6, 4
    sw    $t5, MDEC_MB_SUM($s0)
#endif
    dma_wait_line3 0x0282
    io_to_mailbox 0x88, MDEC_MB_CHCR0
    io_to_mailbox 0x98, MDEC_MB_CHCR1
    io_to_mailbox 0x90, MDEC_MB_MADR1
    io_to_mailbox 0x824, MDEC_MB_STATUS
    li    $t0, MDEC_DONE
    sw    $t0, MDEC_MB_DONE($s0)
    jr    $zero
    nop

    .text
/* a1 words from a0 to the MDEC's command port. */
    .globl send_words
send_words:
    lw    $t0, 0($a0)
    addiu $a1, $a1, -1
    sw    $t0, 0x820($s1)
    bne   $a1, $zero, send_words
    addiu $a0, $a0, 4
    jr    $ra
    nop
