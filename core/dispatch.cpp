// Dispatcher state read by reports and traces.
#include "core/dispatch.h"

uint32_t g_psx_last_func_addr = 0;
