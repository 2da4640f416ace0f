// The JIT's compile cost, for bench/jit_compile_cost.sh: compiles the leaf
// workload and 1,000 seeded random leaf functions, each from RAM; only
// bench_jit_compile_all is collected. Prints the guest instructions compiled.
//
//   bench_jit_compile [count]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/mem.h"
#include "overlay/jit.h"
#include "tests/recomp/leaf_gen.h"

namespace {

std::vector<std::vector<uint32_t>> g_functions;
uint64_t g_insns = 0;
uint32_t g_declined = 0;

}  // namespace

// Unmangled and never inlined, so that it can be collected by name. Each function is copied to the
// same entry address, masked to its offset in the 2 MiB of RAM, over the one before.
extern "C" __attribute__((noinline)) void bench_jit_compile_all(void) {
    for (const std::vector<uint32_t> &f : g_functions) {
        std::memcpy(g_psx_ram + (leaf_gen::kEntry & 0x1FFFFFu), f.data(), f.size() * 4);
        JitCompileResult res;
        if (!psx_jit_compile(leaf_gen::kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res)) {
            g_declined++;
            continue;
        }
        g_insns += res.insn_count;
        psx_jit_free_blob(res.blob);
    }
}

int main(int argc, char **argv) {
    const uint32_t count = argc > 1 ? (uint32_t)std::strtoul(argv[1], nullptr, 0) : 1000;
    std::ifstream f(std::string(BENCH_DIR) + "/bench_leaf_exe.exe", std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(f)), {});
    // A file that did not open reads as empty and ends here too. Past this test, taking off the
    // 2048 header bytes cannot wrap below zero.
    if (b.size() <= 2048) {
        std::fprintf(stderr, "bench_jit_compile: bench_leaf_exe.exe not built in %s\n", BENCH_DIR);
        return 1;
    }
    std::vector<uint32_t> leaf((b.size() - 2048) / 4);
    std::memcpy(leaf.data(), b.data() + 2048, leaf.size() * 4);
    g_functions.push_back(leaf);
    // Seeds 1 to count make the set repeatable. The default gives 1,001 functions with the leaf,
    // all generated before the collected call.
    for (uint32_t k = 1; k <= count; k++) g_functions.push_back(leaf_gen::LeafGen(k).function());
    bench_jit_compile_all();
    // One declined function fails the run, as the total would then cover fewer functions than the
    // list holds.
    if (g_declined != 0) {
        std::fprintf(stderr, "bench_jit_compile: %u functions declined\n", g_declined);
        return 1;
    }
    std::printf("functions %zu guest_insns %llu\n", g_functions.size(), (unsigned long long)g_insns);
    return 0;
}
