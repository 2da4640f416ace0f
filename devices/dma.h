/* DMA controller: seven channels between RAM and the devices, DPCR, DICR and
 * interrupt line 3; the transfer state published to the bus, the trace ring,
 * the CD-ROM history and read log, and the snapshot section. */
#ifndef CORVANE_DEVICES_DMA_H
#define CORVANE_DEVICES_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DMA_TRACE_CAPACITY 16384u
#define PSX_DMA_CD_HISTORY_CAPACITY 8192u
#define PSX_DMA_CD_READ_LOG_CAPACITY 65536u
#define PSX_DMA_SNAPSHOT_SIZE 236u

/* Trace kinds. */
#define PSX_DMA_TRACE_START 0x53u
#define PSX_DMA_TRACE_COMPLETE 0x43u
#define PSX_DMA_TRACE_WRITE 0x57u

typedef struct DmaTraceEntry {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind;
    int32_t ch; /* -1 for a DICR write */
    uint32_t words;
    uint32_t reg_addr; /* 0x1F8010F4 for a DICR write, else 0 */
    uint32_t value;
    uint32_t byte_mask;
    uint32_t madr, bcr, chcr;
    uint32_t dpcr;
    uint32_t dicr_before, dicr_after; /* read form */
    uint32_t i_stat_before, i_stat_after;
    uint32_t func;
    uint32_t pc;
} DmaTraceEntry;

typedef struct DmaCdHistoryEntry {
    uint64_t seq;
    uint32_t frame_start, frame_end;
    uint32_t start_addr, final_addr;
    uint32_t requested_words, moved_words;
    uint32_t bcr, chcr, dpcr;
    uint32_t dicr_start, dicr_end;
    uint32_t i_stat_start, i_stat_end;
    uint32_t func, pc;
    int32_t lba;
    uint32_t sector_size;
    uint32_t sector_read_pos_start, sector_read_pos_end;
    uint8_t mode;
    uint8_t sector_available_start, sector_available_end;
    uint8_t completed;
    uint8_t first_count, last_count; /* min(moved, 16) each */
    uint32_t first_words[16];
    uint32_t last_words[16];
} DmaCdHistoryEntry;

typedef struct DmaChannelStatus {
    uint32_t ch;
    uint32_t madr, bcr, chcr;
    uint32_t active;
    uint32_t remaining_words;
    uint32_t cycles_accum;
} DmaChannelStatus;

typedef struct DmaStatus {
    uint32_t dpcr;
    uint32_t dicr; /* read form */
    DmaChannelStatus ch[7];
} DmaStatus;

extern int32_t g_psx_dma_active_depth;
extern int32_t g_psx_dma_active_channel;
extern uint32_t g_psx_dma_active_pc;
extern uint32_t g_psx_dma_active_addr;
extern uint32_t g_psx_dma_active_bcr;

/* Register access from the memory bus. The masked write takes the
 * word-aligned register, the value in its byte lanes and the lane mask. */
uint32_t psx_dma_read32(uint32_t address);
void psx_dma_write32(uint32_t address, uint32_t value);
void psx_dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_dma_cycles_to_next_event(uint32_t mask);
void psx_dma_tick(uint32_t cycles);
void psx_dma_reset(void);

void psx_dma_start(int32_t ch);
void psx_dma_complete(int32_t ch);
void psx_dma_cancel(int32_t ch);

uint32_t psx_dma_read_dicr(void);
uint32_t psx_dma_read_dpcr(void);
/* 1 while any channel has a transfer under way (a paced CD-ROM or MDEC one
 * included). */
int psx_dma_transferring(void);
/* 1 while the CD-ROM channel is armed to move sectors into RAM. */
int psx_dma_cdrom_armed(void);
/* Nothing for a null pointer. */
void psx_dma_get_status(DmaStatus *out);

uint64_t psx_dma_trace_get(const DmaTraceEntry **ring);
void psx_dma_trace_clear(void);
uint64_t psx_dma_cd_history_get(const DmaCdHistoryEntry **ring);
void psx_dma_cd_history_clear(void);
uint32_t psx_dma_cd_read_log_count(void);
/* lba is -1 when the index is not written yet or already overwritten. */
void psx_dma_cd_read_log_get(uint32_t index, int32_t *lba, uint32_t *dest, uint32_t *size);

/* Snapshot section: restore returns 0 and changes nothing for a blob of the
 * wrong size or with a field no save could have written, else 1. */
uint32_t psx_dma_snapshot_size(void);
void psx_dma_snapshot_save(uint8_t *dst);
int32_t psx_dma_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
