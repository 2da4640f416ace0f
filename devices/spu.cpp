// SPU. Reads 0 and ignores writes until the SPU is built.
#include "devices/spu.h"

uint16_t psx_spu_read16(uint32_t) { return 0; }
void psx_spu_write16(uint32_t, uint16_t) {}
void psx_spu_dma_write32(uint32_t) {}
void psx_spu_cd_audio_clear(void) {}
