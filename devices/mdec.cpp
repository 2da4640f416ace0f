// MDEC. Reads 0 and ignores writes until the decoder is built.
#include "devices/mdec.h"

uint32_t psx_mdec_read32(uint32_t) { return 0; }
void psx_mdec_write32(uint32_t, uint32_t) {}
