/* Event ring: device and interrupt events recorded with the cycle they happened at. */
#ifndef CORVANE_DIAGNOSTICS_EVENT_RING_H
#define CORVANE_DIAGNOSTICS_EVENT_RING_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Recorders called by the interrupt, DMA, serial-port, CD-ROM and GPU code. */
void psx_event_ring_record(uint8_t kind, uint8_t detail);
void psx_event_ring_record_aux(uint8_t kind, uint8_t detail, uint32_t aux);

#ifdef __cplusplus
}
#endif

#endif
