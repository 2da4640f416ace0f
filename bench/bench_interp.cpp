// The interpreter on a fixed guest workload (LCG multiply, xorshift, table
// loads and stores, a data-dependent branch to a call). Reports guest
// instructions per host second; the console runs 33.8688 MHz.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/support/guest_context.h"
#include "core/interp.h"
#include "core/mem.h"

namespace {

constexpr double kConsoleHz = 33868800.0;

bool load_workload() {
    std::ifstream f(std::string(CORVANE_TESTROM_DIR) + "/bench_workload.bin", std::ios::binary);
    if (!f) return false;
    std::vector<uint8_t> bin((std::istreambuf_iterator<char>(f)), {});
    std::memcpy(g_psx_ram + 0x10000, bin.data(), bin.size());
    // No translation exists for it: its calls stay in the interpreter.
    psx_mem_mark_interp_pages(0x10000, (uint32_t)bin.size());
    return true;
}

void BM_InterpWorkload(benchmark::State &state) {
    if (!load_workload()) {
        state.SkipWithError("bench_workload.bin not built");
        return;
    }
    static CpuContext ctx;
    test_support::init_context(ctx);
    uint64_t insns = 0;
    for (auto _ : state) {
        ctx.gpr[4] = 20000;
        uint32_t pc = 0x80010000;
        while (pc != 0) {
            uint32_t next = 0;
            const int r = psx_interp_step(&ctx, pc, &next);
            insns++;
            pc = r ? ctx.pc : next;
        }
    }
    // Delay-slot instructions run inside their branch's step.
    insns += g_psx_dirty_insns;
    state.counters["guest_insn_per_s"] = benchmark::Counter((double)insns, benchmark::Counter::kIsRate);
    state.counters["x_console"] = benchmark::Counter((double)insns / kConsoleHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_InterpWorkload)->Unit(benchmark::kMillisecond);

}  // namespace
