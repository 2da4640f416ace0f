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

#endif
