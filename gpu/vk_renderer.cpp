// Vulkan placeholder: no backend exists, every call reports "not available".
#include "gpu/vk_renderer.h"

#include <cstring>

// Keeps no state, so the calls may come in any order; apart from the JSON writer, each returns
// null, zero or nothing.
const RendererOps *psx_vk_get_ops(void) { return nullptr; }
int32_t psx_vk_init(struct SDL_Window *) { return 0; }
int32_t psx_vk_present_vram(int32_t, int32_t, int32_t, int32_t) { return 0; }
int32_t psx_vk_present_wide(int32_t, int32_t, int32_t, int32_t) { return 0; }
void psx_vk_present_cpu_frame(const uint32_t *, int32_t, int32_t, int32_t) {}
void psx_vk_present_blank(void) {}
void psx_vk_sync_vram(void) {}
void psx_vk_set_swap_interval(int32_t) {}

int32_t psx_vk_perf_json(char *buffer, size_t size) {
    // A size of 2 returns 0 with the buffer untouched, since the copy below takes three bytes.
    if (!buffer || size <= 2) return 0;
    std::memcpy(buffer, "[]", 3);
    return 2;
}
