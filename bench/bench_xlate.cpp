// The text translation's cost, for counting host instructions under
// callgrind (bench/xlate_cost.sh). Only the two run functions are collected.
//
//   bench_xlate tier N [table-dir]
//       bench_translated's workload (N iterations), translated, after
//       psx_xlate_init with table-dir as the game folder (none: no tables;
//       PSX_XLATE_CAPTURE=0 turns capture off); prints the direct calls.
//   bench_xlate call outside|captured|replaced N
//       N calls of psx_xlate_on_call on a synthetic context: registers
//       outside RAM or at a byte that cannot start text; a 32-byte Japanese
//       string already captured, without translation; a 32-byte string
//       that is replaced.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/workload_machine.h"
#include "core/direct_call.h"
#include "core/mem.h"
#include "xlate/xlate_state.h"

namespace {

using bench_workload::kLoad;

// 16 kana (ア..): lead 0x83, a trail per character.
void put_kana(uint32_t addr, uint8_t first_trail) {
    uint8_t *ram = psx_mem_ram();
    ram[(addr - 1) & 0x1FFFFF] = 0;
    for (int i = 0; i < 16; i++) {
        ram[(addr + 2 * i) & 0x1FFFFF] = 0x83;
        ram[(addr + 2 * i + 1) & 0x1FFFFF] = (uint8_t)(first_trail + i);
    }
    ram[(addr + 32) & 0x1FFFFF] = 0;
}

uint64_t key_at(uint32_t addr) { return psx_xlate_source_hash(psx_mem_ram() + (addr & 0x1FFFFF), 32); }

}  // namespace

extern "C" __attribute__((noinline)) void bench_xlate_tier_run(CpuContext *ctx) { psx_dispatch(ctx, kLoad); }

extern "C" __attribute__((noinline)) void bench_xlate_calls(CpuContext *ctx, uint32_t a0, uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        ctx->gpr[4] = a0;
        psx_xlate_on_call(ctx, 0x80040000u);
    }
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_xlate tier N [table-dir] | bench_xlate call CASE N\n");
        return 2;
    }
    const std::string mode = argv[1];
    if (mode == "tier") {
        const uint32_t iterations = (uint32_t)std::strtoul(argv[2], nullptr, 0);
        psx_xlate_init(argc > 3 ? argv[3] : nullptr, "en");
        std::ifstream f(std::string(BENCH_DIR) + "/bench_workload_exe.exe", std::ios::binary);
        std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
        if (b.size() <= 2048) {
            std::fprintf(stderr, "bench_xlate: bench_workload_exe.exe not built in %s\n", BENCH_DIR);
            return 1;
        }
        const std::vector<uint8_t> text(b.begin() + 2048, b.end());
        static CpuContext ctx;
        bench_workload::reset(ctx, text, iterations);
        g_psx_direct_calls = 0;
        bench_xlate_tier_run(&ctx);
        std::printf("direct_calls %llu xlate_calls %llu apply %d capture %d\n", (unsigned long long)g_psx_direct_calls,
                    (unsigned long long)g_psx_xlate_calls, g_psx_xlate_apply, g_psx_xlate_capture_on);
        return 0;
    }
    if (mode == "call" && argc > 3) {
        const std::string kind = argv[2];
        const uint32_t n = (uint32_t)std::strtoul(argv[3], nullptr, 0);
        static CpuContext ctx;
        std::memset(psx_mem_ram(), 0, PSX_RAM_SIZE);
        ctx.gpr[5] = 0x1F801000u;  // I/O
        ctx.gpr[6] = 0x80020000u;  // a 0x00 byte
        ctx.gpr[7] = 0xFFFFFFF0u;
        ctx.gpr[29] = 0x801FFF00u;
        uint32_t a0 = 0x1F800010u;
        put_kana(0x80010000u, 0x41);
        put_kana(0x80010100u, 0x61);
        {
            // One unrelated entry keeps replacement on, so the captured case
            // also looks its string up.
            std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
            g_psx_xlate_text_map[1] = {"x", XLATE_TERM_NUL};
            g_psx_xlate_text_map[key_at(0x80010100u)] = {"Hello world, this is a test str.", XLATE_TERM_NUL};
        }
        psx_xlate_store_apply(kind != "outside");
        if (kind == "captured") a0 = 0x80010000u;
        else if (kind == "replaced") a0 = 0x80010100u;
        else if (kind != "outside") return 2;
        // The first call captures and runs the passes: not counted.
        ctx.gpr[4] = a0;
        psx_xlate_on_call(&ctx, 0x80040000u);
        bench_xlate_calls(&ctx, a0, n);
        std::printf("calls %u hits %llu captures %zu\n", n, (unsigned long long)g_psx_xlate_hits,
                    g_psx_xlate_captures.size());
        return 0;
    }
    std::fprintf(stderr, "bench_xlate: unknown mode\n");
    return 2;
}
