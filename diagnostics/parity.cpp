// Parity trace. Nothing is watched until the parity trace is built.
#include "diagnostics/parity.h"

void psx_parity_watch_write(uint32_t, uint32_t, uint32_t) {}
