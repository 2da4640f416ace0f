// Debug port command pump. The pump always stamps the guest heartbeat; with
// no server started there is never a request to run.
#include "debugport/debug.h"

#include "diagnostics/watchdog.h"

void psx_debug_pump(void) { psx_watchdog_heartbeat(); }

void psx_debug_server_stop(void) {}
