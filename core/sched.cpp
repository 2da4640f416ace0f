// Cycle scheduler. No device is timed yet, so an I/O access has nothing to catch up.
#include "core/sched.h"

void psx_sched_sync(void) {}
