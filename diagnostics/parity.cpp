// Parity trace. Nothing is watched and nothing can arm the trace until the
// parity trace is built.
#include "diagnostics/parity.h"

void psx_parity_watch_write(uint32_t, uint32_t, uint32_t) {}

int32_t psx_parity_armed(void) { return 0; }
void psx_parity_record(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, ParityReadFn, CpuContext *) {}
