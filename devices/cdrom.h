/* CD-ROM controller registers. */
#ifndef CORVANE_DEVICES_CDROM_H
#define CORVANE_DEVICES_CDROM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t psx_cdrom_read8(uint32_t address);
void psx_cdrom_write8(uint32_t address, uint8_t value);

#ifdef __cplusplus
}
#endif

#endif
