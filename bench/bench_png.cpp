// Screenshot encoding: display-like 640x480 and 1024x512 frames (flat
// fills, gradients and a little noise, as a game's picture has) through the
// PNG writer into a file. Run pinned: taskset -c 2 ./bench_png
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "diagnostics/png.h"

namespace {

std::vector<uint8_t> display_frame(uint32_t w, uint32_t h) {
    std::vector<uint8_t> px((size_t)w * h * 3);
    uint32_t seed = 12345;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            uint8_t *p = &px[((size_t)y * w + x) * 3];
            if (y < h / 4) {  // a sky gradient
                p[0] = (uint8_t)(40 + y / 4), p[1] = (uint8_t)(80 + y / 3), p[2] = 200;
            } else if ((x / 32 + y / 32) % 2) {  // flat tiles
                p[0] = 90, p[1] = 60, p[2] = 30;
            } else {  // textured ground
                seed = seed * 1103515245u + 12345u;
                const uint8_t n = (uint8_t)(seed >> 27);
                p[0] = (uint8_t)(60 + n), p[1] = (uint8_t)(110 + n), p[2] = (uint8_t)(40 + n);
            }
        }
    return px;
}

void BM_Png(benchmark::State &state) {
    const uint32_t w = (uint32_t)state.range(0), h = (uint32_t)state.range(1);
    const std::vector<uint8_t> px = display_frame(w, h);
    char path[] = "/tmp/corvane-bench-png-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        state.SkipWithError("no scratch file");
        return;
    }
    FILE *f = fdopen(fd, "wb");
    long size = 0;
    for (auto _ : state) {
        rewind(f);
        if (!psx_png_write_rgb(f, px.data(), w, h)) state.SkipWithError("png encode failed");
        size = ftell(f);
    }
    fclose(f);
    unlink(path);
    state.counters["png_bytes"] = (double)size;
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)px.size());
}
BENCHMARK(BM_Png)->Args({640, 480})->Args({1024, 512})->Unit(benchmark::kMillisecond);

}  // namespace
