/* CD-ROM controller registers. */
#ifndef CORVANE_DEVICES_CDROM_H
#define CORVANE_DEVICES_CDROM_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint8_t psx_cdrom_read8(uint32_t address);
void psx_cdrom_write8(uint32_t address, uint8_t value);

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_cdrom_cycles_to_next_event(uint32_t mask);
void psx_cdrom_tick(uint32_t cycles);

/* The disc speed chosen in the settings replaces the boot speed (called once,
 * when the boot trigger fires). */
void psx_cdrom_apply_configured_speed(void);

#ifdef __cplusplus
}
#endif

#endif
