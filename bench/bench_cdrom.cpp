// The CD-ROM controller through the memory bus: status-register reads while
// a delivered response waits for its acknowledge (each LB charged its 8
// guest cycles, so the console manages 4.2 M of them per guest second), and
// whole command round trips (command, delivery, response byte, acknowledge).
#include <benchmark/benchmark.h>

#include <cstring>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "devices/cdrom.h"

namespace {

constexpr double kGuestHz = 33868800.0;
constexpr uint32_t kBase = 0x1F801800u;
constexpr uint32_t kLoadCycles = 8;

void power_on() {
    __atomic_store_n(&g_psx_cycles, (uint64_t)0, __ATOMIC_RELAXED);
    psx_sched_resync();
    psx_timer_reset();
    psx_irq_reset();
    g_psx_i_stat = 0;
    g_psx_i_mask = 0;
    psx_cdrom_reset(nullptr);
}

void report(benchmark::State &state, uint64_t items, uint64_t cycles) {
    state.SetItemsProcessed((int64_t)items);
    state.counters["x_realtime"] = benchmark::Counter((double)cycles / kGuestHz, benchmark::Counter::kIsRate);
}

void BM_StatusReadAwaitingAcknowledge(benchmark::State &state) {
    power_on();
    psx_mem_write8(kBase, 0);
    psx_mem_write8(kBase + 1, 0x01);
    psx_sched_add_cycles(5000);
    if (!(g_psx_i_stat & 4)) state.SkipWithError("the response was not delivered");
    const uint64_t c0 = g_psx_cycles;
    uint64_t reads = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; i++) {
            sink += psx_mem_read8(kBase);
            psx_sched_add_cycles(kLoadCycles);
        }
        reads += 256;
    }
    benchmark::DoNotOptimize(sink);
    report(state, reads, g_psx_cycles - c0);
}
BENCHMARK(BM_StatusReadAwaitingAcknowledge);

// The guest's side of one command: write it, wait for the delivery, read
// its byte, acknowledge the controller and I_STAT.
void BM_CommandRoundTrip(benchmark::State &state) {
    power_on();
    const uint64_t c0 = g_psx_cycles;
    uint64_t trips = 0;
    uint32_t sink = 0;
    for (auto _ : state) {
        psx_mem_write8(kBase, 0);
        psx_mem_write8(kBase + 1, 0x01);
        psx_sched_add_cycles(5000);
        sink += psx_mem_read8(kBase + 1);
        psx_mem_write8(kBase, 1);
        psx_mem_write8(kBase + 3, 0x07);
        psx_mem_write32(0x1F801070u, ~4u);
        trips++;
    }
    benchmark::DoNotOptimize(sink);
    if (g_psx_i_stat & 4) state.SkipWithError("a response was left unacknowledged");
    report(state, trips, g_psx_cycles - c0);
}
BENCHMARK(BM_CommandRoundTrip);

}  // namespace
