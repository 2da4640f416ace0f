// Event ring. Nothing is recorded until the ring is built.
#include "diagnostics/event_ring.h"

void psx_event_ring_record(uint8_t, uint8_t) {}
void psx_event_ring_record_aux(uint8_t, uint8_t, uint32_t) {}
