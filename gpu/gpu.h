/* GPU ports: GP0, GP1, GPUREAD and GPUSTAT. */
#ifndef CORVANE_GPU_GPU_H
#define CORVANE_GPU_GPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VRAM_WIDTH 1024
#define PSX_VRAM_HEIGHT 512

/* 1024 x 512 16-bit pixels, row stride 1024. */
extern uint16_t g_psx_vram[PSX_VRAM_WIDTH * PSX_VRAM_HEIGHT];

typedef void (*PsxFrameCallback)(void);
void psx_gpu_set_frame_callback(PsxFrameCallback fn);
/* The VBlank hook, called once per emulated frame. */
void psx_gpu_vblank(void);

uint32_t psx_gpu_read_data(void);
uint32_t psx_gpu_read_status(void);
void psx_gpu_set_source_addr(uint32_t address);
void psx_gpu_gp0_write(uint32_t word);
void psx_gpu_gp1_write(uint32_t word);

#ifdef __cplusplus
}
#endif

#endif
