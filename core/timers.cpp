// Root counters. Registers read 0 and ignore writes until the counters are built.
#include "core/timers.h"

uint32_t psx_timer_read(uint32_t) { return 0; }
void psx_timer_write(uint32_t, uint32_t) {}
