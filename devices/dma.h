/* DMA controller: registers and the transfer state published to the bus. */
#ifndef CORVANE_DEVICES_DMA_H
#define CORVANE_DEVICES_DMA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_dma_active_depth;
extern int32_t g_psx_dma_active_channel;
extern uint32_t g_psx_dma_active_pc;
extern uint32_t g_psx_dma_active_addr;
extern uint32_t g_psx_dma_active_bcr;

/* 1 while the CD-ROM channel is armed to move sectors into RAM. */
int psx_dma_cdrom_armed(void);
uint32_t psx_dma_read32(uint32_t address);
void psx_dma_write32(uint32_t address, uint32_t value);
void psx_dma_write_masked(uint32_t address, uint32_t value, uint32_t mask);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_dma_cycles_to_next_event(uint32_t mask);
void psx_dma_tick(uint32_t cycles);

/* Snapshot section: a restore of any other size returns 0 and changes nothing. */
uint32_t psx_dma_snapshot_size(void);
void psx_dma_snapshot_save(uint8_t *dst);
int32_t psx_dma_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
