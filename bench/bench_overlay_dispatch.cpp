// The native overlay tier's dispatch cost, for bench/overlay_dispatch_cost.sh
// (callgrind counts the functions named bench_overlay_*; the script
// differences two round counts so set-up cancels).
//
//   bench_overlay_dispatch MODE ROUNDS FIXTURE_SO
//   hit      a block runner entry of a candidate that returns at once
//   native   the same native function called directly (subtracted)
//   cps      a resume entry through the CPS path among 1000 library candidates
//   miss     the block runner on an interpreted overlay workload, tier active
//   inert    the same workload with the tier never set up
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "overlay/overlay.h"
#include "tests/support/guest_context.h"
#include "tests/support/units/mips_encode.h"

using namespace mips;

namespace {

constexpr uint32_t kRet = 0x80001720u;
CpuContext g_ctx{};
std::string g_root, g_dir, g_fixture;

void poke(uint32_t addr, std::initializer_list<uint32_t> words) {
    uint32_t a = addr & 0x1FFFFCu;
    for (uint32_t w : words) {
        std::memcpy(g_psx_ram + a, &w, 4);
        a += 4;
    }
}

// One copy of the fixture library in the cache with its manifest.
void install(uint32_t page, uint32_t tag, const std::string &manifest) {
    std::ifstream in(g_fixture, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    if (bytes.empty()) {
        std::fprintf(stderr, "bench_overlay_dispatch: cannot read %s\n", g_fixture.c_str());
        std::exit(1);
    }
    char base[1024];
    std::snprintf(base, sizeof base, "%s/%08x_%08x", g_dir.c_str(), page, tag);
    std::ofstream((std::string(base) + ".so").c_str(), std::ios::binary) << bytes;
    chmod((std::string(base) + ".so").c_str(), 0644);
    char s[64];
    std::snprintf(s, sizeof s, "S %x %08x\n", (unsigned)bytes.size(), psx_crc32(bytes.data(), bytes.size()));
    std::ofstream((std::string(base) + ".ranges").c_str()) << manifest << s;
}

void set_up_cache() {
    char tmpl[] = "/tmp/corvane_ovl_bench_XXXXXX";
    if (!mkdtemp(tmpl)) std::exit(1);
    g_root = tmpl;
    g_dir = g_root + "/game/gcc/linux-x64/" + psx_overlay_cg_dir_name();
    if (std::system(("mkdir -p '" + g_dir + "' && chmod -R go-w '" + g_root + "'").c_str()) != 0) std::exit(1);
}

}  // namespace

extern "C" {

__attribute__((noinline)) void bench_overlay_hit(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        g_ctx.gpr[31] = kRet;
        psx_interp_run_block(&g_ctx, 0x80130200u, 0);
    }
}

__attribute__((noinline)) void bench_overlay_native(uint32_t n, OverlayFuncFn fn) {
    for (uint32_t i = 0; i < n; i++) {
        g_ctx.gpr[31] = kRet;
        fn(&g_ctx);
    }
}

__attribute__((noinline)) void bench_overlay_cps(uint32_t n, uint32_t a) {
    for (uint32_t i = 0; i < n; i++) {
        g_ctx.gpr[31] = kRet;
        psx_overlay_dispatch(&g_ctx, a);
    }
}

__attribute__((noinline)) void bench_overlay_miss(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
        g_ctx.gpr[31] = kRet;
        g_ctx.pc = 0;
        psx_interp_run_block(&g_ctx, 0x80160000u, kRet);
    }
}

}  // extern "C"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s hit|native|cps|miss|inert ROUNDS FIXTURE_SO\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const uint32_t n = (uint32_t)std::strtoul(argv[2], nullptr, 0);
    g_fixture = argv[3];
    test_support::init_context(g_ctx);
    g_ctx.gpr[29] = 0x801FFF00u;
    g_psx_gen_cps = 1;
    // The fixture's guest words: v0 = a0 + 1; v1 = 7; return.
    poke(0x80130000u, {addiu(v0, a0, 1), jr(ra), nop()});
    poke(0x80130100u, {addiu(v1, zero, 7), jr(ra), nop()});
    poke(0x80130200u, {jr(ra), nop()});
    psx_mem_mark_interp_pages(0x130000u, 0x1000);
    set_up_cache();

    if (mode == "hit" || mode == "native") {
        install(0x130000u, 1, "F 80130000\nR 80130000 c\nF 80130100\nR 80130100 c\nF 80130200\nR 80130200 8\n");
        psx_overlay_init(g_root.c_str(), "game");
        g_ctx.gpr[31] = kRet;
        if (psx_overlay_dispatch(&g_ctx, 0x80130200u) != 1) {
            std::fprintf(stderr, "bench_overlay_dispatch: no candidate: %s\n", psx_overlay_last_message());
            return 1;
        }
        if (mode == "hit") bench_overlay_hit(n);
        else bench_overlay_native(n, g_psx_overlay_candidates[psx_overlay_lookup(0x130200u)].code);
    } else if (mode == "cps") {
        // 334 libraries of three functions each: 1002 candidates whose ranges
        // lie 1 KiB apart over RAM; the resume entry falls in the last ones.
        for (uint32_t k = 0; k < 334; k++) {
            char m[256];
            const uint32_t r = 0x100000u + 3 * k * 0x400u;
            std::snprintf(m, sizeof m, "F 80130000\nR %x c\nF 80130100\nR %x c\nF 80130200\nR %x 8\n", r,
                          r + 0x400u, r + 0x800u);
            install(0x130000u, k, m);
        }
        psx_overlay_init(g_root.c_str(), "game");
        g_ctx.gpr[31] = kRet;
        psx_overlay_dispatch(&g_ctx, 0x80130200u);  // loads them all
        const uint32_t a = 0x80100000u + 998u * 0x400u + 4u;
        if (g_psx_overlay_candidate_count < 1000 || psx_overlay_dispatch(&g_ctx, a) != 1) {
            std::fprintf(stderr, "bench_overlay_dispatch: CPS set-up failed (%u candidates): %s\n",
                         g_psx_overlay_candidate_count, psx_overlay_last_message());
            return 1;
        }
        bench_overlay_cps(n, a);
    } else if (mode == "miss" || mode == "inert") {
        // A loop of 16 calls to an interpreted leaf, all in an overlay page.
        poke(0x80160000u, {addu(s0, ra, zero), addiu(t0, zero, 16), jal(0x80160040u), nop(), addiu(t0, t0, -1),
                           bne(t0, zero, -4), nop(), jr(s0), nop()});
        poke(0x80160040u, {addiu(v0, v0, 1), jr(ra), nop()});
        psx_mem_mark_interp_pages(0x160000u, 0x1000);
        if (mode == "miss") psx_overlay_init(g_root.c_str(), "game");
        g_ctx.gpr[31] = kRet;
        g_ctx.gpr[v0] = 0;
        psx_interp_run_block(&g_ctx, 0x80160000u, kRet);
        if (g_ctx.gpr[v0] != 16) {
            std::fprintf(stderr, "bench_overlay_dispatch: the workload did not run (v0 %u)\n", g_ctx.gpr[v0]);
            return 1;
        }
        bench_overlay_miss(n);
    } else {
        return 2;
    }
    std::system(("rm -rf '" + g_root + "'").c_str());
    return 0;
}
