// Fills the event ring as a recorder would, for the readers' tests (the
// runtime's recorders keep nothing).
#pragma once

#include <cstdint>

#include "diagnostics/event_ring.h"

namespace fakes {

// Appends one entry with the next sequence number.
inline void event_ring_inject(uint8_t kind, uint8_t mode, uint64_t cycle, uint32_t pc, uint32_t aux,
                              uint8_t detail = 0) {
    EventRingEntry &e = g_psx_event_ring[g_psx_event_ring_total & (PSX_EVENT_RING_SIZE - 1)];
    e = EventRingEntry{};
    e.seq = g_psx_event_ring_total;
    e.cycle = cycle;
    e.pc = pc;
    e.func = pc & ~0xFu;
    e.kind = kind;
    e.mode = mode;
    e.detail = detail;
    e.aux = aux;
    g_psx_event_ring_total++;
}

}  // namespace fakes
