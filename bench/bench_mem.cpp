// RAM accesses through the context accessors: the hot path of every guest
// load and store. Reports accesses per second.
#include <benchmark/benchmark.h>

#include "core/mem.h"
#include "frontend/game_options.h"

namespace {

CpuContext g_ctx;

void setup_ctx() {
    g_ctx.read32 = psx_mem_read32;
    g_ctx.write32 = psx_mem_write32;
    g_ctx.cop0[PSX_COP0_SR] = 0;
    psx_mem_set_sr_ptr(&g_ctx.cop0[PSX_COP0_SR]);
}

void BM_RamRead32(benchmark::State &state) {
    setup_ctx();
    CpuContext *volatile ctxp = &g_ctx;
    uint32_t addr = 0x80100000, sum = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) {
            sum += ctxp->read32(addr);
            addr = 0x80100000 | ((addr + 4) & 0xFFFFC);
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations() * 1024);
}
BENCHMARK(BM_RamRead32);

// 32-bit stores over a 1 MiB window of RAM.
void write_loop(benchmark::State &state) {
    CpuContext *volatile ctxp = &g_ctx;
    uint32_t addr = 0x80100000, v = 0;
    for (auto _ : state) {
        for (int i = 0; i < 1024; i++) {
            ctxp->write32(addr, v++);
            addr = 0x80100000 | ((addr + 4) & 0xFFFFC);
        }
    }
    state.SetItemsProcessed(state.iterations() * 1024);
}

void BM_RamWrite32(benchmark::State &state) {
    setup_ctx();
    write_loop(state);
}
BENCHMARK(BM_RamWrite32);

// The same stores while one persistent option waits for its init store at
// another pc: every store asks the option table.
void BM_RamWrite32OptionArmed(benchmark::State &state) {
    setup_ctx();
    const uint32_t address = 0x800A0000u, pc = 0x80012340u;
    const uint8_t size = 1;
    const char *name = "music";
    psx_config_options_load("/nonexistent/bench.options", &address, &size, &name, nullptr, nullptr, 1);
    psx_config_options_set_init_store_pcs(&pc, 1);
    g_psx_last_store_pc = 0x80020000u;
    write_loop(state);
    state.counters["armed"] = g_psx_options_armed;
    g_psx_options_armed = 0;
}
BENCHMARK(BM_RamWrite32OptionArmed);

}  // namespace
