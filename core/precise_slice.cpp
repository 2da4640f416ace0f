// Precise time slices. Until they are built every block runs translated.
#include "core/precise_slice.h"

int psx_interp_precise_slice(CpuContext *, uint32_t, uint32_t, int) { return 0; }
