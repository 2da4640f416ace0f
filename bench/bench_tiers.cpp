// One execution tier on bench_translated's workload, for counting host
// instructions per guest instruction under callgrind (bench/tier_cost.sh).
// Built twice: with the workload's translation (translated code through the
// dispatcher), and with the empty units under PSX_FORCE_INTERP=1 (the block
// runner); and a third time with the translation, but with the text guard
// armed on an image whose code differs from RAM on every page, so that the
// code runs as code that changed since translation. Only bench_tier_run is
// collected, so start-up and the reference count stay out of the figure.
//
// The leaf workload (the same loop as one function ending with JR RA) is
// built twice more: translated (bench_tier_leaf), and with the empty units
// as overlay code (bench_tier_overlay): its bytes at 0x80100000, above the
// overlay floor, on a must-interpret page, run from the library our overlay
// compiler built from the captures this program writes.
//
// The JIT's tier (bench_tier_jit) runs the leaf's bytes, with the empty
// units, as the JIT compiles them in-process: each run compiles once and
// calls the code (the script's two sizes cancel the compile).
//
//   bench_tier_<tier> iterations
//   bench_tier_overlay capture DIR         DIR/overlay_captures.json
//   bench_tier_overlay iterations ROOT     run from the cache under ROOT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "core/timing.h"
#include "bench/workload_machine.h"
#include "debugport/rings.h"
#ifdef BENCH_TIER_OVERLAY
#include "overlay/overlay.h"
#endif
#ifdef BENCH_TIER_JIT
#include "overlay/jit.h"
#endif

namespace {

#ifdef BENCH_TIER_OVERLAY
constexpr uint32_t kLoad = 0x80100000u;
constexpr const char *kExe = "bench_leaf_exe.exe";
#else
using bench_workload::kLoad;
#if defined(BENCH_TIER_LEAF) || defined(BENCH_TIER_JIT)
constexpr const char *kExe = "bench_leaf_exe.exe";
#else
constexpr const char *kExe = "bench_workload_exe.exe";
#endif
#endif
std::vector<uint8_t> g_text;

void reset(CpuContext &ctx, uint32_t iterations) {
    bench_workload::reset(ctx, g_text, iterations);
#ifdef BENCH_TIER_OVERLAY
    // The text goes above the overlay floor instead, on a must-interpret
    // page, as a transfer from the disc leaves it.
    const uint32_t at = bench_workload::kLoad & 0x1FFFFFu;
    std::memset(g_psx_ram + at, 0, g_text.size());
    std::memcpy(g_psx_ram + (kLoad & 0x1FFFFFu), g_text.data(), g_text.size());
    psx_mem_mark_interp_pages(kLoad & 0x1FFFFFu, (uint32_t)g_text.size());
#endif
    ctx.gpr[31] = 0;  // a leaf's return ends the run
}

}  // namespace

#ifdef BENCH_TIER_JIT
extern "C" __attribute__((noinline)) void bench_tier_run(CpuContext *ctx) {
    JitCompileResult res;
    if (!psx_jit_compile(kLoad, g_psx_ram, PSX_RAM_SIZE, 0, &res)) {
        std::fprintf(stderr, "bench_tier: the JIT declined the leaf\n");
        std::exit(1);
    }
    psx_jit_free_blob(res.blob);
    ctx->pc = 0;
    res.code(ctx);
}
#else
extern "C" __attribute__((noinline)) void bench_tier_run(CpuContext *ctx) { psx_dispatch(ctx, kLoad); }
#endif

int main(int argc, char **argv) {
    const uint32_t iterations = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 10000;
#ifdef BENCH_TIER_INTERP
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    std::ifstream f(std::string(BENCH_DIR) + "/" + kExe, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    if (b.size() <= 2048) {
        std::fprintf(stderr, "bench_tier: %s not built in %s\n", kExe, BENCH_DIR);
        return 1;
    }
    g_text.assign(b.begin() + 2048, b.end());
    static CpuContext ctx;
#ifdef BENCH_TIER_OVERLAY
    if (argc == 3 && std::strcmp(argv[1], "capture") == 0) {
        // One short interpreted run after the boot trigger: the block the
        // transfer wrote and the pcs the block runner ran become the
        // captures file, as in a game.
        reset(ctx, 4);
        g_psx_boot_trigger_hit = 1;
        psx_overlay_capture_set_dir(argv[2]);
        psx_overlay_capture_enable(1);
        psx_overlay_capture_record(kLoad & 0x1FFFFFu, 4096, g_psx_ram + (kLoad & 0x1FFFFFu));
        psx_dispatch(&ctx, kLoad);
        const int32_t e = psx_overlay_capture_write();
        if (e != 0 || psx_overlay_capture_count() != 1) {
            std::fprintf(stderr, "bench_tier: no captures written in %s (%d)\n", argv[2], e);
            return 1;
        }
        return 0;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: bench_tier_overlay iterations ROOT | capture DIR\n");
        return 2;
    }
#endif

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
#ifdef BENCH_TIER_OVERLAY
    psx_overlay_init(argv[2], "bench");
#endif
    bench_tier_run(&ctx);
#ifdef BENCH_TIER_OVERLAY
    OverlayDispatchStats st;
    psx_overlay_get_dispatch_stats(&st);
    if (st.native_dispatches == 0) {
        std::fprintf(stderr, "bench_tier: the overlay code did not run natively (%s)\n",
                     psx_overlay_last_message());
        return 1;
    }
#endif
    if (g_psx_cycles != cycles) {
        std::fprintf(stderr, "bench_tier: cycles %llu, the interpreter's %llu\n", (unsigned long long)g_psx_cycles,
                     (unsigned long long)cycles);
        return 1;
    }
    std::printf("guest_insns %llu cycles %llu\n", (unsigned long long)insns, (unsigned long long)cycles);
    return 0;
}
