/* MDEC registers. */
#ifndef CORVANE_DEVICES_MDEC_H
#define CORVANE_DEVICES_MDEC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_mdec_read32(uint32_t address);
void psx_mdec_write32(uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
