// Device-event trace. It is never armed yet, so nothing is recorded.
#include "diagnostics/devtrace.h"

void psx_devtrace_record(uint32_t, uint32_t) {}

void psx_devtrace_set_armed(int32_t on) { (void)on; }
