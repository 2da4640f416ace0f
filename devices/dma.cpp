// DMA controller. Registers read 0 and ignore writes until the controller is built.
#include "devices/dma.h"

#include <string.h>

int32_t g_psx_dma_active_depth = 0;
int32_t g_psx_dma_active_channel = -1;
uint32_t g_psx_dma_active_pc = 0;
uint32_t g_psx_dma_active_addr = 0;
uint32_t g_psx_dma_active_bcr = 0;

uint32_t psx_dma_read32(uint32_t) { return 0; }
void psx_dma_write32(uint32_t, uint32_t) {}
void psx_dma_write_masked(uint32_t, uint32_t, uint32_t) {}

// No transfer ever runs yet.
uint32_t psx_dma_cycles_to_next_event(uint32_t) { return 0xFFFFFFFFu; }
int psx_dma_cdrom_armed(void) { return 0; }
void psx_dma_tick(uint32_t) {}

// No state to keep yet: the section is 236 zero bytes.
uint32_t psx_dma_snapshot_size(void) { return 236; }
void psx_dma_snapshot_save(uint8_t *dst) {
    if (dst) memset(dst, 0, 236);
}
int32_t psx_dma_snapshot_restore(const uint8_t *src, uint32_t size) { return src && size == 236 ? 1 : 0; }
