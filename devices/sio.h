/* Serial port 0: pads and memory cards. */
#ifndef CORVANE_DEVICES_SIO_H
#define CORVANE_DEVICES_SIO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint16_t psx_sio_read(uint32_t address);
void psx_sio_write(uint32_t address, uint32_t value);
void psx_sio_catch_up(uint32_t cycles);

#ifdef __cplusplus
}
#endif

#endif
