/* GPU ports: GP0, GP1, GPUREAD and GPUSTAT. */
#ifndef CORVANE_GPU_GPU_H
#define CORVANE_GPU_GPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_gpu_read_data(void);
uint32_t psx_gpu_read_status(void);
void psx_gpu_set_source_addr(uint32_t address);
void psx_gpu_gp0_write(uint32_t word);
void psx_gpu_gp1_write(uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
