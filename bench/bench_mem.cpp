// RAM accesses through the context accessors: the hot path of every guest
// load and store. Reports accesses per second.
#include <benchmark/benchmark.h>

#include "core/mem.h"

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

void BM_RamWrite32(benchmark::State &state) {
    setup_ctx();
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
BENCHMARK(BM_RamWrite32);

}  // namespace
