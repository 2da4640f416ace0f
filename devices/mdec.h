/* MDEC: the motion decoder's command, data and status ports, its DMA ports,
 * the macroblock decode, its counters and trace ring. */
#ifndef CORVANE_DEVICES_MDEC_H
#define CORVANE_DEVICES_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_MDEC_TRACE_CAPACITY 4096u

/* Trace kinds. */
enum {
    PSX_MDEC_TR_RESET = 1,
    PSX_MDEC_TR_CTRL_WRITE = 2,
    PSX_MDEC_TR_CMD_BEGIN = 3,
    PSX_MDEC_TR_CMD_DONE = 4,
    PSX_MDEC_TR_DECODE_DONE = 5,
    PSX_MDEC_TR_DMA_IN_START = 6,
    PSX_MDEC_TR_DMA_IN_END = 7,
    PSX_MDEC_TR_DMA_OUT_START = 8,
    PSX_MDEC_TR_DMA_OUT_END = 9,
    PSX_MDEC_TR_OUTPUT_DRAINED = 10,
    PSX_MDEC_TR_READ_UNDERFLOW = 11
};

typedef struct MdecStatus {
    uint32_t command;
    uint32_t expected_halfwords;
    uint32_t input_count;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t output_depth;
    uint32_t output_signed;
    uint32_t output_bit15;
    uint32_t busy;
    uint32_t input_full;
    uint32_t enable_dma_in;
    uint32_t enable_dma_out;
    uint32_t last_status;
    uint32_t decode_macroblocks;
    uint32_t decode_blocks;
    uint32_t decode_stop_reason;
    uint32_t decode_input_pos;
    uint32_t decode_input_end;
    uint32_t dma_in_words;
    uint32_t dma_out_words;
    uint32_t dma_read_underflows;
} MdecStatus;

typedef struct MdecTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    uint32_t value;
    uint32_t command;
    uint32_t input_count;
    uint32_t expected_halfwords;
    uint32_t output_size;
    uint32_t output_pos;
    uint32_t macroblocks;
    uint32_t blocks;
    uint32_t stop_reason;
    uint32_t underruns;
} MdecTraceEntry;

/* Register ports: 0x1F801820 command/data, 0x1F801824 control/status. */
uint32_t psx_mdec_read32(uint32_t address);
void psx_mdec_write32(uint32_t address, uint32_t value);

/* DMA ports (channel 0 in, channel 1 out). */
void psx_mdec_dma_in_word(uint32_t word);
uint32_t psx_mdec_dma_out_word(void);
int psx_mdec_dma_in_ready(void);
int psx_mdec_dma_out_ready(void);

void psx_mdec_reset(void);
uint32_t psx_mdec_decode_count(void);
/* True when a colour decode ran within the last `frames` host frames. */
int psx_mdec_used_within(uint32_t frames);
void psx_mdec_get_status(MdecStatus *out);

uint64_t psx_mdec_trace_count(void);
uint32_t psx_mdec_trace_copy(uint64_t from, uint64_t to, MdecTraceEntry *dst, uint32_t max);
void psx_mdec_trace_clear(void);
void psx_mdec_trace_dma_in_start(uint32_t address, uint32_t words);
void psx_mdec_trace_dma_in_done(uint32_t address, uint32_t words);
void psx_mdec_trace_dma_out_start(uint32_t address, uint32_t words);
void psx_mdec_trace_dma_out_done(uint32_t address, uint32_t words);

/* Snapshot section: the command state, the tables, the halfwords received
 * and the output waiting. Its size follows the state; a restore checks the
 * whole blob first and returns 0 with nothing changed when any field is out
 * of range or the size does not match. */
#define PSX_MDEC_SNAPSHOT_FIXED_SIZE 296u
uint32_t psx_mdec_snapshot_size(void);
void psx_mdec_snapshot_save(uint8_t *dst);
int32_t psx_mdec_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
