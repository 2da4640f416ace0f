/* SPU registers. */
#ifndef CORVANE_DEVICES_SPU_H
#define CORVANE_DEVICES_SPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint16_t psx_spu_read16(uint32_t address);
void psx_spu_write16(uint32_t address, uint16_t value);

#ifdef __cplusplus
}
#endif

#endif
