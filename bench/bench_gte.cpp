// GTE command throughput: RTPT (three perspective transforms) and NCCT (three
// lit, coloured vertices), the two heaviest commands a frame issues. Reports
// commands per second and the ratio to the console, whose GTE finishes an
// RTPT in 22 and an NCCT in 38 cycles of 33.8688 MHz.
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/gte.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

uint32_t pair(int32_t lo, int32_t hi) { return (uint32_t)(uint16_t)lo | (uint32_t)(uint16_t)hi << 16; }

// A plausible scene: a slightly rotated camera, vertices in front of it, one
// light, ambient colour and a far colour.
void scene(CpuContext &ctx) {
    std::memset(&ctx, 0, sizeof ctx);
    uint32_t *c = ctx.gte_ctrl;
    c[0] = pair(0xFB0, 0x100);  // RT11 RT12
    c[1] = pair(-0x80, -0x100);  // RT13 RT21
    c[2] = pair(0xFB0, 0x60);  // RT22 RT23
    c[3] = pair(0x80, -0x60);  // RT31 RT32
    c[4] = 0xFC0;  // RT33
    c[5] = 20;
    c[6] = (uint32_t)-40;
    c[7] = 0x600;  // TR
    c[8] = pair(0x800, 0x400);  // L11 L12
    c[9] = pair(-0x800, 0);
    c[12] = 0;
    c[13] = 0x200;
    c[14] = 0x180;
    c[15] = 0x100;  // BK
    c[16] = pair(0x1000, 0);
    c[18] = pair(0x1000, 0);
    c[20] = 0x1000;  // LCM diagonal
    c[21] = 0x800;
    c[22] = 0x900;
    c[23] = 0xA00;  // FC
    c[24] = 160 << 16;
    c[25] = 120 << 16;
    c[26] = 0x140;  // H
    c[27] = (uint32_t)-0x80;
    c[28] = 0x1400000;  // DQA, DQB
    uint32_t *d = ctx.gte_data;
    d[0] = pair(-0x100, 0x80);
    d[1] = 0x40;
    d[2] = pair(0x120, -0x90);
    d[3] = (uint32_t)-0x30;
    d[4] = pair(0x30, 0x150);
    d[5] = 0x100;
    d[6] = 0x30808080;  // RGBC
}

void run(benchmark::State &state, uint32_t command, double console_cycles) {
    CpuContext ctx;
    scene(ctx);
    CpuContext *volatile ctxp = &ctx;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) psx_gte_execute(ctxp, command);
        benchmark::ClobberMemory();
    }
    const double commands = (double)state.iterations() * 1024;
    state.SetItemsProcessed((int64_t)commands);
    // Counted as a rate: commands per second over the console's commands per second.
    state.counters["x_console"] = benchmark::Counter(commands / (kConsoleHz / console_cycles),
                                                     benchmark::Counter::kIsRate);
}

// The command words games issue: RTPT with sf = 1, NCCT with sf = 1 and lm = 1.
void BM_GteRtpt(benchmark::State &state) { run(state, 0x0280030, 22); }
BENCHMARK(BM_GteRtpt);

void BM_GteNcct(benchmark::State &state) { run(state, 0x108043F, 38); }
BENCHMARK(BM_GteNcct);

}  // namespace
