// The read trace's test on the I/O read path, for callgrind
// (bench/rtrace_cost.sh): n word reads of the GPU status register, which no
// read-trace range holds, with no range armed ("off") or with the two the
// debug server's start arms ("armed"); and n reads of I_STAT with no range
// ("istat_off") and inside a range ("in": each records).
//
//   bench_rtrace off|armed|istat_off|in n
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/mem.h"
#include "debugport/rings.h"

extern "C" __attribute__((noinline)) uint32_t bench_rtrace_reads(uint32_t address, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; i++) sum += psx_mem_read32(address);
    return sum;
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_rtrace off|armed|istat_off|in n\n");
        return 2;
    }
    const uint32_t n = (uint32_t)std::strtoul(argv[2], nullptr, 0);
    static CpuContext ctx;
    psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    const bool in = std::strcmp(argv[1], "in") == 0;
    if (in || std::strcmp(argv[1], "armed") == 0) psx_debug_rings_map();
    const bool istat = in || std::strcmp(argv[1], "istat_off") == 0;
    const uint32_t sum = bench_rtrace_reads(istat ? 0x1F801070u : 0x1F801814u, n);
    std::printf("sum %u records %llu\n", sum, (unsigned long long)g_psx_rtrace_total);
    return 0;
}
