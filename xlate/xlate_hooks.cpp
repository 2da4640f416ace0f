// The two hooks the runtime calls, alone in their file: tests that record
// them with fakes link the rest of the translation without a clash.
#include "core/env_switch.h"
#include "xlate/xlate_state.h"

void psx_xlate_on_call(CpuContext *ctx, uint32_t address) { psx_xlate_enter(ctx, address); }

int32_t psx_xlate_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t count = psx_rload(g_psx_xlate_vram_patch_count);
    if (count <= 0) return count;
    if (!__atomic_load_n(&g_psx_xlate_apply, __ATOMIC_ACQUIRE)) return 0;
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    return psx_xlate_apply_vram_patches(x, y, w, h, 0);
}

