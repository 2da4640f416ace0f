// PNG writer. The encoder is stb_image_write's (zlib compression, so a frame
// is a fraction of its raw size); filter 0 is forced because the adaptive
// filter choice costs more time than it saves bytes on display frames.
#include "diagnostics/png.h"

#include <stb_image_write.h>

namespace {

constexpr uint64_t kMaxBytes = 1ull << 30;

struct Sink {
    FILE *f;
    bool failed;
};

void put(void *context, void *data, int size) {
    Sink *s = static_cast<Sink *>(context);
    if (s->failed || size <= 0) return;
    if (fwrite(data, 1, (size_t)size, s->f) != (size_t)size) s->failed = true;
}

}  // namespace

int32_t psx_png_write_rgb(FILE *f, const uint8_t *pixels, uint32_t width, uint32_t height) {
    if (!f || !pixels || width == 0 || height == 0) return 0;
    // The raw image, checked in 64 bits: the encoder's sizes are ints.
    if ((uint64_t)width * 3u * height > kMaxBytes || (uint64_t)width * 3u > 0x7FFFFFFFu) return 0;
    // The encoder's setting is process-wide: put back what others chose.
    const int filter = stbi_write_force_png_filter;
    stbi_write_force_png_filter = 0;
    Sink s{f, false};
    const int ok = stbi_write_png_to_func(put, &s, (int)width, (int)height, 3, pixels, (int)(width * 3u));
    stbi_write_force_png_filter = filter;
    if (!ok || s.failed) return 0;
    if (fflush(f) != 0 || ferror(f)) return 0;
    return 1;
}
