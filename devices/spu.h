/* SPU registers. */
#ifndef CORVANE_DEVICES_SPU_H
#define CORVANE_DEVICES_SPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint16_t psx_spu_read16(uint32_t address);
void psx_spu_write16(uint32_t address, uint16_t value);

/* DMA channel 4's word into sound RAM at the transfer address. */
void psx_spu_dma_write32(uint32_t word);
/* Empties the CD-audio ring and its totals. */
void psx_spu_cd_audio_clear(void);

/* Snapshot section: a restore of any other size returns 0 and changes nothing. */
uint32_t psx_spu_snapshot_size(void);
void psx_spu_snapshot_save(uint8_t *dst);
int32_t psx_spu_snapshot_restore(const uint8_t *src, uint32_t size);
/* The 512 KiB sound RAM. */
uint8_t *psx_spu_ram(void);
uint32_t psx_spu_ram_size(void);

#ifdef __cplusplus
}
#endif

#endif
