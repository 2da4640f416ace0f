// The per-instruction charge: the scoreboard step plus the cycle charge that
// every guest instruction performs, on a synthetic stream with the root
// counters and the VBlank timer running. Reports instructions per second and
// guest time per host time (against the 33.8688 MHz guest clock).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/irq.h"
#include "core/load_delay.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"

namespace {

constexpr double kGuestHz = 33868800.0;
CpuContext g_ctx;

void power_on() {
    std::memset(&g_ctx, 0, sizeof g_ctx);
    g_ctx.pending_load_reg = PSX_NO_LOAD_REG;
    g_ctx.read32 = psx_mem_read32;
    g_ctx.read16 = psx_mem_read16;
    g_ctx.read8 = psx_mem_read8;
    psx_timer_reset();
    psx_irq_reset();
    // A root counter interrupting every 2000 cycles keeps the devices busy.
    psx_timer_write(0x1F801108, 2000);
    psx_timer_write(0x1F801104, 0x0058);
}

void report(benchmark::State &state, uint64_t insns, uint64_t cycles) {
    state.SetItemsProcessed((int64_t)insns);
    state.counters["guest_Mcycles"] = benchmark::Counter((double)cycles / 1e6, benchmark::Counter::kIsRate);
    state.counters["x_realtime"] = benchmark::Counter((double)cycles / kGuestHz, benchmark::Counter::kIsRate);
}

// Register masks of a plausible instruction mix (two or three registers each).
constexpr uint32_t kMasks[8] = {
    (1u << 8) | (1u << 9),  (1u << 2) | (1u << 4) | (1u << 5), (1u << 29) | (1u << 31), (1u << 8),
    (1u << 10) | (1u << 11), (1u << 3) | (1u << 2),             (1u << 16) | (1u << 17), (1u << 9) | (1u << 8),
};

void BM_StepStream(benchmark::State &state) {
    power_on();
    const uint64_t c0 = g_psx_cycles;
    uint64_t insns = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) psx_insn_step(&g_ctx, kMasks[i & 7]);
        insns += 1024;
    }
    report(state, insns, g_psx_cycles - c0);
}
BENCHMARK(BM_StepStream);

// One load in five, from RAM, with its shadow.
void BM_StepStreamWithLoads(benchmark::State &state) {
    power_on();
    const uint64_t c0 = g_psx_cycles;
    uint64_t insns = 0;
    uint32_t sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) {
            if (i % 5 == 0) sum += psx_mem_timed_lw(&g_ctx, 0x80100000 + ((i * 4) & 0xFFC), 8 + (i & 7), 1u << 29);
            else psx_insn_step(&g_ctx, kMasks[i & 7]);
        }
        insns += 1024;
    }
    benchmark::DoNotOptimize(sum);
    report(state, insns, g_psx_cycles - c0);
}
BENCHMARK(BM_StepStreamWithLoads);

void BM_ChargeInline(benchmark::State &state) {
    power_on();
    const uint64_t c0 = g_psx_cycles;
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) psx_sched_add_cycles_inline(1);
        n += 1024;
    }
    report(state, n, g_psx_cycles - c0);
}
BENCHMARK(BM_ChargeInline);

// The linkable entry point, called through a pointer as native code does.
void BM_ChargeEntryPoint(benchmark::State &state) {
    power_on();
    void (*volatile charge)(uint32_t) = psx_sched_add_cycles;
    const uint64_t c0 = g_psx_cycles;
    uint64_t n = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) charge(1);
        n += 1024;
    }
    report(state, n, g_psx_cycles - c0);
}
BENCHMARK(BM_ChargeEntryPoint);

}  // namespace
