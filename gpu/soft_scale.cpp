// Software read-out and internal scale. The supersampled copy is not built:
// the backend stays at scale 1, which the table allows for a backend without
// a scaled surface, and the scaled read-out is the native one.
#include "gpu/soft_raster.h"

#include <cstdint>
#include <cstring>

#include "gpu/gpu.h"

namespace {

// 5-bit channel to 8 bits: the top bits repeat so that 31 reads 255.
inline uint32_t widen(uint32_t c5) { return (c5 << 3) | (c5 >> 2); }

}  // namespace

void psx_soft_set_scale(int32_t) {}

int32_t psx_soft_get_scale(void) { return 1; }

int32_t psx_soft_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!dst || w <= 0 || h <= 0) return 0;
    for (int64_t r = 0; r < h; r++) {
        uint8_t *out = dst + r * (int64_t)stride;
        const uint16_t *row = g_psx_soft_vram + (size_t)((y + r) & (PSX_VRAM_HEIGHT - 1)) * PSX_VRAM_WIDTH;
        for (int64_t i = 0; i < w; i++) {
            const uint16_t p = row[(x + i) & (PSX_VRAM_WIDTH - 1)];
            const uint32_t px =
                0xFF000000u | widen(p & 31) << 16 | widen((p >> 5) & 31) << 8 | widen((p >> 10) & 31);
            std::memcpy(out + i * 4, &px, 4);
        }
    }
    return (int32_t)((int64_t)w * h);
}

int32_t psx_soft_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    return psx_soft_read_rgba(dst, stride, x, y, w, h);
}
