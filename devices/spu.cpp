// SPU. Reads 0 and ignores writes until the SPU is built.
#include "devices/spu.h"

#include <string.h>

uint16_t psx_spu_read16(uint32_t) { return 0; }
void psx_spu_write16(uint32_t, uint16_t) {}
void psx_spu_dma_write32(uint32_t) {}
void psx_spu_cd_audio_clear(void) {}

// No state to keep yet: the section is 2740 zero bytes.
uint32_t psx_spu_snapshot_size(void) { return 2740; }
void psx_spu_snapshot_save(uint8_t *dst) {
    if (dst) memset(dst, 0, 2740);
}
int32_t psx_spu_snapshot_restore(const uint8_t *src, uint32_t size) { return src && size == 2740 ? 1 : 0; }

static uint8_t g_spu_ram[0x80000];
uint8_t *psx_spu_ram(void) { return g_spu_ram; }
uint32_t psx_spu_ram_size(void) { return 0x80000; }
