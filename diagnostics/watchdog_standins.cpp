// Counters of the debug port's trace server and of the presenter, which
// this build does not have yet; the watchdog prints them as they stand.
#include "diagnostics/watchdog_standins.h"

uint32_t g_psx_present_slow_count = 0;
int32_t g_psx_present_vsync_disabled = 0;

uint64_t psx_trace_tcp_stall_ms(void) { return 0; }
uint32_t psx_trace_tcp_clients_dropped(void) { return 0; }
