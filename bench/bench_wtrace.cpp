// The ranged write trace on the RAM store path, for callgrind
// (bench/wtrace_cost.sh): n word stores through the bus into the 16 ranges
// the debug server's start arms ("in": each records), or n stores beside
// them on one of their pages ("beside": the page test and the range scan).
//
//   bench_wtrace in|beside n
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem.h"
#include "debugport/rings.h"

extern "C" __attribute__((noinline)) void bench_wtrace_stores(uint32_t address, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) psx_mem_write32(address, i);
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_wtrace in|beside n\n");
        return 2;
    }
    const uint32_t n = (uint32_t)std::strtoul(argv[2], nullptr, 0);
    static CpuContext ctx;
    ctx.cop0[PSX_COP0_SR] = 0;
    psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    psx_debug_rings_map();
    // 0x80066940 lies in the seeded range 0x66940-0x66954; 0x80066A00 on
    // its page, in none.
    const bool in = std::strcmp(argv[1], "in") == 0;
    bench_wtrace_stores(in ? 0x80066940u : 0x80066A00u, n);
    std::printf("records %llu\n", (unsigned long long)g_psx_wtrace_total);
    return 0;
}
