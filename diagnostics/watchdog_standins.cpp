// Counters of the debug port's server that the watchdog reports; the
// server's IO thread adds to them, the watchdog thread reads them.
#include "diagnostics/watchdog_standins.h"

namespace {
uint64_t g_stall_ms = 0;
uint32_t g_dropped = 0;
}  // namespace

uint64_t psx_trace_tcp_stall_ms(void) { return __atomic_load_n(&g_stall_ms, __ATOMIC_RELAXED); }
uint32_t psx_trace_tcp_clients_dropped(void) { return __atomic_load_n(&g_dropped, __ATOMIC_RELAXED); }
void psx_trace_tcp_stall_add(uint64_t ms) { __atomic_fetch_add(&g_stall_ms, ms, __ATOMIC_RELAXED); }
void psx_trace_tcp_note_dropped(void) { __atomic_fetch_add(&g_dropped, 1u, __ATOMIC_RELAXED); }
