// Translated against interpreted code on one guest workload (an LCG
// multiply, a xorshift, table loads and stores, a data-dependent branch to a
// call), in one run on one pinned CPU. Reports guest instructions per host
// second for both tiers, each against the console's 33.8688 MHz, and their
// ratio.
//
//   bench_translated [iterations-per-run [runs]]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "core/timing.h"
#include "bench/workload_machine.h"

namespace {

constexpr double kConsoleHz = 33868800.0;
using bench_workload::kLoad;

std::vector<uint8_t> g_text;

bool load_workload() {
    std::ifstream f(std::string(BENCH_DIR) + "/bench_workload_exe.exe", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // A file that cannot be opened reads as zero bytes, so a missing workload and one with nothing
    // past its first 2048 bytes both fail here. The rest, from offset 2048, is the text that each
    // reset hands to the guest.
    if (b.size() <= 2048) return false;
    g_text.assign(b.begin() + 2048, b.end());
    return true;
}

void reset(CpuContext &ctx, uint32_t iterations) { bench_workload::reset(ctx, g_text, iterations); }

// Returns the guest instructions executed.
uint64_t run_interpreted(CpuContext &ctx) {
    // Taken before the loop because only the counter's growth during this run is added to the step
    // count; whatever earlier runs left in it cancels out.
    const uint64_t slots = g_psx_dirty_insns;
    uint64_t steps = 0;
    for (uint32_t pc = kLoad; pc != 0; steps++) {
        uint32_t next = 0;
        // A nonzero return means the next address is in ctx.pc, otherwise it is in next. The loop
        // ends when that address is 0.
        pc = psx_interp_step(&ctx, pc, &next) ? ctx.pc : next;
    }
    return steps + (g_psx_dirty_insns - slots);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace

int main(int argc, char **argv) {
    // Base 0 lets the count be given in hex as well: 0x1000 runs 4096 iterations.
    const uint32_t iterations = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 200000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    // Failing to pin is not fatal; it only drops the note from the first report line.
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    if (!load_workload()) {
        std::fprintf(stderr, "bench_translated: bench_workload_exe.exe not built in %s\n", BENCH_DIR);
        return 1;
    }
    static CpuContext ctx;

    // The instruction count and the final state, from the interpreter.
    reset(ctx, iterations);
    const uint64_t insns = run_interpreted(ctx);
    const uint64_t cycles = g_psx_cycles;
    const uint32_t checksum = ctx.gpr[22];
    reset(ctx, iterations);
    psx_dispatch(&ctx, kLoad);
    // Absolute cycle counts are compared, so both runs must start from the same reset state. A
    // mismatch stops the program before any timing, since speeds of differing runs would mean
    // nothing.
    if (g_psx_cycles != cycles || ctx.gpr[22] != checksum) {
        std::fprintf(stderr, "bench_translated: the tiers disagree (cycles %llu vs %llu)\n", (unsigned long long)g_psx_cycles,
                     (unsigned long long)cycles);
        return 1;
    }

    double best_t = 1e30, best_i = 1e30;
    for (int r = 0; r < runs; r++) {
        // Each run needs a fresh reset, kept outside the timed span. The tiers alternate within a
        // round, so slow drift in host speed touches both.
        reset(ctx, iterations);
        auto t0 = std::chrono::steady_clock::now();
        psx_dispatch(&ctx, kLoad);
        // The shortest time is kept because interruptions by the host only lengthen a run.
        best_t = std::min(best_t, seconds_since(t0));
        reset(ctx, iterations);
        t0 = std::chrono::steady_clock::now();
        run_interpreted(ctx);
        best_i = std::min(best_i, seconds_since(t0));
    }
    // Both rates share the one instruction count, so their ratio is best_i / best_t: 0.1 s
    // translated against 1.0 s interpreted prints 10.00.
    const double rate_t = (double)insns / best_t, rate_i = (double)insns / best_i;
    std::printf("workload: %u iterations, %llu guest instructions, %llu guest cycles%s\n", iterations, (unsigned long long)insns,
                (unsigned long long)cycles, pinned ? ", pinned to one CPU" : "");
    // The multiple divides instructions per second by clock cycles per second, so 338.688 M/s
    // prints as 10.0.
    std::printf("translated:  %8.1f M guest instructions/s  (%6.1f x console)\n", rate_t / 1e6, rate_t / kConsoleHz);
    std::printf("interpreted: %8.1f M guest instructions/s  (%6.1f x console)\n", rate_i / 1e6, rate_i / kConsoleHz);
    std::printf("translated / interpreted: %.2f\n", rate_t / rate_i);
    return 0;
}
