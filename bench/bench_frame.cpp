// The frame callback's host work per emulated frame: composing a 640 x 480
// display into the staging buffer (15- and 24-bit, through the GPU's own
// read-out at scale 1, a row at a time) and the audio step (735 stereo frames from 24 SPU
// voices, rendered and, without a device, dropped). The bar is 1 ms a frame
// (300 M pixels a second), 6% of the console's 16.68 ms.
//
//   taskset -c 2 build/bench/bench_frame
#include <benchmark/benchmark.h>

#include <vector>

#include "devices/spu.h"
#include "frontend/audio_out.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "gpu/gpu.h"

namespace {

constexpr double kConsoleRate = 59.94;  // frames a second

void compose(benchmark::State &state, int32_t depth24) {
    psx_gpu_reset();
    for (uint32_t i = 0; i < 1024u * 512u; i++) g_psx_vram[i] = (uint16_t)(i * 2654435761u >> 16);
    const DisplayInfo info = {0, 0, 640, 480, depth24, 0};
    std::vector<uint32_t> staging(640 * 512);
    int32_t w = 0, h = 0;
    for (auto _ : state) {
        psx_frontend_compose_frame(&info, 0, 640, staging.data(), 640, 512, 1, &w, &h);
        benchmark::DoNotOptimize(staging.data());
    }
    const double frames = (double)state.iterations();
    state.counters["pixels_per_s"] = benchmark::Counter(frames * w * h, benchmark::Counter::kIsRate);
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    // Console frames' worth per second: 16.7 or more meets the 1 ms bar.
    state.counters["x_console"] = benchmark::Counter(frames / kConsoleRate, benchmark::Counter::kIsRate);
}
void BM_Compose15(benchmark::State &state) { compose(state, 0); }
void BM_Compose24(benchmark::State &state) { compose(state, 1); }

// 24 looping voices in sustain, as in the SPU benchmark.
void setup_voices() {
    psx_spu_reset();
    psx_spu_write16(0x1F801DA6, 0x1000 / 8);
    const uint16_t block[8] = {0x0700, 0x7777, 0x7777, 0x7777, 0x9977, 0x9999, 0x9999, 0x9999};
    for (uint16_t v : block) psx_spu_write16(0x1F801DA8, v);
    for (uint32_t v = 0; v < PSX_SPU_VOICES; v++) {
        const uint32_t r = 0x1F801C00u + 16u * v;
        psx_spu_write16(r + 0x0, 0x0400);
        psx_spu_write16(r + 0x2, 0x0400);
        psx_spu_write16(r + 0x4, (uint16_t)(0x0600 + 0x155 * v));
        psx_spu_write16(r + 0x6, 0x1000 / 8);
        psx_spu_write16(r + 0x8, 0x00FF);
        psx_spu_write16(r + 0xA, 0x1FC0);
    }
    psx_spu_write16(0x1F801D80, 0x3FFF);
    psx_spu_write16(0x1F801D82, 0x3FFF);
    psx_spu_write16(0x1F801DAA, 0xC000);
    psx_spu_write16(0x1F801D88, 0xFFFF);
    psx_spu_write16(0x1F801D8A, 0x00FF);
}

void BM_AudioStep(benchmark::State &state) {
    setup_voices();
    g_psx_frontend_audio_dev = 0;
    psx_frontend_audio_reset();
    for (auto _ : state) psx_frontend_audio_step();
    const double calls = (double)state.iterations();
    state.counters["sample_frames_per_s"] = benchmark::Counter(calls * 735.0, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter(calls / kConsoleRate, benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Compose15)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Compose24)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AudioStep)->Unit(benchmark::kMicrosecond);

}  // namespace
