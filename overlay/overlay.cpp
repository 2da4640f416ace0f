// Native overlay tier: the parts not built yet (the compile worker's stop).
// Dispatch, the loader, capture and the runner live beside it.
#include "overlay/overlay.h"

void psx_jit_worker_stop(void) {}
