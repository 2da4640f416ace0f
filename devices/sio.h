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

/* Device event protocol: cycles to the next event selected by the event
 * mask of interrupt lines (0xFFFFFFFF for none), and a tick by elapsed cycles. */
uint32_t psx_sio_cycles_to_next_event(uint32_t mask);
void psx_sio_tick(uint32_t cycles);

/* Bytes exchanged on the port so far, and whether a memory-card command is in progress. */
uint32_t psx_sio_byte_seq(void);
int psx_sio_card_busy(void);

/* Snapshot section: a restore of any other size returns 0 and changes nothing. */
uint32_t psx_sio_snapshot_size(void);
void psx_sio_snapshot_save(uint8_t *dst);
int32_t psx_sio_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
