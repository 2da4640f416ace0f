// One execution tier on bench_translated's workload, for counting host
// instructions per guest instruction under callgrind (bench/tier_cost.sh).
// Built twice: with the workload's translation (translated code through the
// dispatcher), and with the empty units under PSX_FORCE_INTERP=1 (the block
// runner); and a third time with the translation, but with the text guard
// armed on an image whose code differs from RAM on every page, so that the
// code runs as code that changed since translation. Only bench_tier_run is
// collected, so start-up and the reference count stay out of the figure.
//
//   bench_tier_<tier> iterations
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
#include "debugport/rings.h"

namespace {

using bench_workload::kLoad;
std::vector<uint8_t> g_text;

void reset(CpuContext &ctx, uint32_t iterations) { bench_workload::reset(ctx, g_text, iterations); }

}  // namespace

extern "C" __attribute__((noinline)) void bench_tier_run(CpuContext *ctx) { psx_dispatch(ctx, kLoad); }

int main(int argc, char **argv) {
    const uint32_t iterations = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 10000;
#ifdef BENCH_TIER_INTERP
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    std::ifstream f(std::string(BENCH_DIR) + "/bench_workload_exe.exe", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    if (b.size() <= 2048) {
        std::fprintf(stderr, "bench_tier: bench_workload_exe.exe not built in %s\n", BENCH_DIR);
        return 1;
    }
    g_text.assign(b.begin() + 2048, b.end());
    static CpuContext ctx;

    // The guest instruction count, from bare interpreter steps: a step of a
    // branch or jump runs its delay slot too. With a game unit linked an
    // interpreted call runs its callee translated, uncounted: the script
    // takes the count from the interpreter build.
    reset(ctx, iterations);
    uint64_t insns = 0;
    for (uint32_t pc = kLoad; pc != 0; insns++) {
        uint32_t word;
        std::memcpy(&word, g_psx_ram + (pc & 0x1FFFFCu), 4);
        const uint32_t op = word >> 26, funct = word & 63;
        if ((op >= 1 && op <= 7) || (op == 0 && (funct == 0x08 || funct == 0x09))) insns++;
        uint32_t next = 0;
        pc = psx_interp_step(&ctx, pc, &next) ? ctx.pc : next;
    }
    const uint64_t cycles = g_psx_cycles;

    reset(ctx, iterations);
    // BENCH_TIER_WTRACE=1: the debug server's trace rings with the write-trace
    // ranges its start arms, as a run with the port open has them.
    if (getenv("BENCH_TIER_WTRACE")) psx_debug_rings_map();
#ifdef BENCH_TIER_CHANGED
    // Every byte differs from RAM; the pages are judged at their first entry,
    // as after a transfer brought new code.
    static std::vector<uint8_t> image;
    image = g_text;
    for (uint8_t &b : image) b ^= 0xFF;
    const uint32_t at = kLoad & 0x1FFFFFu;
    psx_mem_text_guard_arm(at, image.data(), (uint32_t)image.size());
    psx_mem_mark_interp_pages(at, (uint32_t)image.size());
#endif
    bench_tier_run(&ctx);
    if (g_psx_cycles != cycles) {
        std::fprintf(stderr, "bench_tier: cycles %llu, the interpreter's %llu\n", (unsigned long long)g_psx_cycles,
                     (unsigned long long)cycles);
        return 1;
    }
    std::printf("guest_insns %llu cycles %llu\n", (unsigned long long)insns, (unsigned long long)cycles);
    return 0;
}
