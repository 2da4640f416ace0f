// GPU ports. GPUREAD and GPUSTAT read 0 and commands are ignored until the
// command processor is built.
#include "gpu/gpu.h"

uint32_t psx_gpu_read_data(void) { return 0; }
uint32_t psx_gpu_read_status(void) { return 0; }
void psx_gpu_set_source_addr(uint32_t) {}
void psx_gpu_gp0_write(uint32_t) {}
void psx_gpu_gp1_write(uint32_t) {}
