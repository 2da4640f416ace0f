// Counters of the debug port's trace server, which this build does not
// have yet; the watchdog prints them as they stand.
#include "diagnostics/watchdog_standins.h"

uint64_t psx_trace_tcp_stall_ms(void) { return 0; }
uint32_t psx_trace_tcp_clients_dropped(void) { return 0; }
