// Latency stamps: no frame records exist yet, so a stamp records nothing.
#include "diagnostics/latency.h"

void psx_latency_stamp(int32_t point) { (void)point; }
