/* Programs that drive the DMA controller under the stand-in BIOS: their
 * mailbox (at STANDIN_MAILBOX) and the RAM they use. */
#ifndef CORVANE_TESTROM_DMA_PROGRAMS_H
#define CORVANE_TESTROM_DMA_PROGRAMS_H

/* otgpu: an ordering table cleared by channel 6, four packets linked into
 * it, sent to the GPU by channel 2. */
#define OTGPU_DONE 0x07690002
#define OTGPU_OT 0x80120000             /* 8 entries */
#define OTGPU_MB_DONE 0x00              /* OTGPU_DONE */
#define OTGPU_MB_DICR 0x04              /* DICR after the acknowledgement */
#define OTGPU_MB_CHCR 0x08              /* CHCR2 and MADR2 after the transfer */
#define OTGPU_MB_MADR 0x0C
#define OTGPU_MB_OT 0x10                /* the 8 entries as the OTC left them */

/* mdec: tables by CPU writes, a decode fed by channel 0 and drained by
 * channel 1 into MDEC_OUT, with a guard word on each side. */
#define MDEC_DONE 0x0DEC0001
#define MDEC_OUT 0x80130000
#define MDEC_OUT_WORDS 2304             /* 12 macroblocks at 24 bits */
#define MDEC_GUARD 0x6A6A6A6A
#define MDEC_MB_DONE 0x00               /* MDEC_DONE */
#define MDEC_MB_CHCR0 0x04              /* CHCR0, CHCR1 and MADR1 at the end */
#define MDEC_MB_CHCR1 0x08
#define MDEC_MB_MADR1 0x0C
#define MDEC_MB_STATUS 0x10             /* MDEC status at the end */
#define MDEC_MB_SUM 0x14                /* mdec_read: the sum of what it read */

/* mdec_resume: the same frame by CPU writes and reads spread over VBlanks,
 * the output read into MDEC_RS_OUT. */
#define MDEC_RS_DONE 0x0DEC0002
#define MDEC_RS_OUT 0x80140000
#define MDEC_RS_MB_DONE 0x00            /* MDEC_RS_DONE */
#define MDEC_RS_MB_STATUS 0x04          /* MDEC status at the end */

#ifdef __ASSEMBLER__
/* With s1 = 0x1F801000: polls I_STAT for line 3 (masked in I_MASK),
 * acknowledges it there, then writes DICR's top half dicr_hi (the flag to
 * acknowledge with the enables kept). */
.macro dma_wait_line3 dicr_hi
1:  lw    $t0, 0x70($s1)
    nop
    andi  $t0, $t0, 8
    beq   $t0, $zero, 1b
    nop
    li    $t0, -9
    sw    $t0, 0x70($s1)
    lui   $t0, \dicr_hi
    sw    $t0, 0xF4($s1)
.endm

/* The I/O word at s1 + off into the mailbox word at s0 + mb. */
.macro io_to_mailbox off, mb
    lw    $t0, \off($s1)
    nop
    sw    $t0, \mb($s0)
.endm
#endif

#endif
