// GPU ports. GPUREAD and GPUSTAT read 0 and commands are ignored until the
// command processor is built.
#include "gpu/gpu.h"

alignas(64) uint16_t g_psx_vram[PSX_VRAM_WIDTH * PSX_VRAM_HEIGHT];

namespace {
PsxFrameCallback g_frame_callback = nullptr;
}  // namespace

void psx_gpu_set_frame_callback(PsxFrameCallback fn) { g_frame_callback = fn; }

// Until the display state exists, a VBlank only runs the host's frame.
void psx_gpu_vblank(void) {
    if (g_frame_callback) g_frame_callback();
}

uint32_t psx_gpu_read_data(void) { return 0; }
uint32_t psx_gpu_read_status(void) { return 0; }
void psx_gpu_set_source_addr(uint32_t) {}
void psx_gpu_gp0_write(uint32_t) {}
void psx_gpu_gp1_write(uint32_t) {}
