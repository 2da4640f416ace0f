// SPU mixing throughput: 24 looping voices held in sustain, rendered in
// 735-frame calls as the front end asks for one video frame. Reports
// stereo frames per second and the multiple of the console's 44100; the
// float path (canonical mix plus the float re-mix and its self-check) runs
// on the same voices so the two figures of one run compare. The voices loop
// every two blocks, so the mixer also records some 400 loop events a call.
//
//   taskset -c 2 build/bench/bench_spu
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "devices/spu.h"

namespace {

constexpr int kFramesPerCall = 735;
constexpr double kConsoleRate = 44100.0;

void w16(uint32_t a, uint16_t v) { psx_spu_write16(a, v); }

// Two looping blocks of a triangle wave; voice v plays at its own pitch and
// pan, attack then decay into a sustain that holds.
void setup_voices() {
    psx_spu_reset();
    w16(0x1F801DA6, 0x1000 / 8);
    const uint8_t nibbles[14] = {0x20, 0x64, 0x67, 0x24, 0xE0, 0xAC, 0xA8, 0xEC, 0x20, 0x64, 0x67, 0x24, 0xE0, 0xAC};
    for (int b = 0; b < 2; b++) {
        // Filter 1 shift 4, then filter 2 shift 6 (an encoder picks shifts that
        // keep the prediction inside 16 bits); flags: loop start, then end + repeat.
        w16(0x1F801DA8, (uint16_t)(b == 0 ? 0x0414 : 0x0326));
        for (int i = 0; i < 14; i += 2) w16(0x1F801DA8, (uint16_t)(nibbles[i] | nibbles[i + 1] << 8));
    }
    for (int v = 0; v < PSX_SPU_VOICES; v++) {
        const uint32_t r = 0x1F801C00u + 16u * (uint32_t)v;
        w16(r + 0x0, (uint16_t)(0x0400 + 0x20 * v));
        w16(r + 0x2, (uint16_t)(0x0A00 - 0x20 * v));
        w16(r + 0x4, (uint16_t)(0x0600 + 0x155 * v));
        w16(r + 0x6, 0x1000 / 8);
        w16(r + 0x8, 0x0A8F);  // attack 10, decay 8, sustain level 15
        w16(r + 0xA, 0x1FC5);  // sustain holds
    }
    w16(0x1F801D80, 0x3FFF);
    w16(0x1F801D82, 0x3FFF);
    w16(0x1F801DAA, 0xC000);  // on, not muted
    w16(0x1F801D88, 0xFFFF);
    w16(0x1F801D8A, 0x00FF);
}

void run(benchmark::State &state, bool shadow) {
    if (shadow) setenv("PSX_AUDIO_SHADOW", "1", 1);
    else unsetenv("PSX_AUDIO_SHADOW");
    psx_spu_set_hq(0);
    setup_voices();
    std::vector<int16_t> out(2 * kFramesPerCall);
    // Into sustain, and on until the event ring has wrapped once: a long run
    // records its loop events into memory the system has already mapped.
    while (psx_spu_event_count() < PSX_SPU_EVENT_RING) psx_spu_render(out.data(), kFramesPerCall);
    for (auto _ : state) {
        psx_spu_render(out.data(), kFramesPerCall);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    SpuStatus st;
    psx_spu_get_status(&st);
    if (st.active_mask != 0xFFFFFFu) state.SkipWithError("voices stopped");
    const double frames = (double)state.iterations() * kFramesPerCall;
    state.SetItemsProcessed((int64_t)frames);
    state.counters["x_console"] = benchmark::Counter(frames / kConsoleRate, benchmark::Counter::kIsRate);
}

void BM_SpuCanonical(benchmark::State &state) { run(state, false); }
BENCHMARK(BM_SpuCanonical);

void BM_SpuFloatPath(benchmark::State &state) { run(state, true); }
BENCHMARK(BM_SpuFloatPath);

}  // namespace
