// Our overlay compiler's code against the interpreter. The translator's
// suite programs (ALU, memory, multiply and divide, calls, branches,
// coprocessor moves, jump tables, compiled C), the first random programs
// and a program of I/O accesses are taken as one captured run per set and built into a library
// the way corvane-game overlay builds it; each program then runs through the
// dispatcher twice from the same state, with interrupts off: interpreted
// (native execution off), and with the library's functions run natively
// wherever the dispatcher takes them. Registers, RAM, the cycle count and
// the cycle of every I/O access must agree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "overlay/overlay.h"
#include "tests/recomp/access_trace.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void spit(const std::string &path, const std::string &bytes) { std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes; }

class OverlayCompilerEmit : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PSX_FORCE_INTERP", "1", 1); }

    std::string root;

    void SetUp() override {
        char tmpl[] = "/tmp/corvane_ovl_emit_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
    }
    void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

    // The library in the cache under the run's first page, with its
    // manifest and the "S" line of its bytes.
    void install(uint32_t page) {
        const std::string dir = root + "/game/gcc/linux-x64/" + psx_overlay_cg_dir_name();
        ASSERT_EQ(std::system(("mkdir -p '" + dir + "' && chmod -R go-w '" + root + "'").c_str()), 0);
        const std::string bytes = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/ovl_emit_" EMIT_SET ".so");
        const std::string funcs = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/ovl_emit_" EMIT_SET ".ranges");
        ASSERT_FALSE(bytes.empty());
        ASSERT_EQ(funcs.rfind("F 800", 0), 0u) << funcs;
        char name[32], s[64];
        std::snprintf(name, sizeof name, "/%08x_00000001", page);
        std::snprintf(s, sizeof s, "S %zx %08x\n", bytes.size(), psx_crc32(bytes.data(), bytes.size()));
        spit(dir + name + ".so", bytes);
        chmod((dir + name + ".so").c_str(), 0644);
        spit(dir + name + ".ranges", funcs + s);
    }
};

// The I/O accesses of a run (the scheduler's sync): the polls differ
// between the tiers by design.
std::vector<Point> accesses() {
    std::vector<Point> r;
    for (const Point &pt : g_trace)
        if (pt.what == 0) r.push_back(pt);
    return r;
}

TEST_F(OverlayCompilerEmit, ProgramsAgreeWithTheInterpreter) {
    const Program p = load_program(RECOMP_DIR, "recomp_" EMIT_SET);
    ASSERT_FALSE(p.text.empty());
    // The programs lie below the usual overlay floor.
    g_psx_overlay_base = 0x10000u;
    install(p.load & 0x1FFFF000u);
    psx_overlay_init(root.c_str(), "game");
    uint64_t native = 0, points = 0;
#if defined(EMIT_RANDOM_COUNT)
    const std::vector<std::string> names = program_names(EMIT_RANDOM_COUNT);
#elif defined(EMIT_ENTRY)
    const std::vector<std::string> names = {EMIT_ENTRY};
#else
    const std::vector<std::string> names = program_names(0);
#endif
    for (const std::string &name : names) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        CpuContext ctx{};
        reset_machine(ctx, p);
        psx_overlay_set_native_exec(0);
        g_trace.clear();
        const Outcome interpreted = run_dispatched(ctx, entry);
        const std::vector<Point> interpreted_io = accesses();
        reset_machine(ctx, p);
        psx_overlay_set_native_exec(1);
        OverlayDispatchStats before{}, after{};
        psx_overlay_get_dispatch_stats(&before);
        g_trace.clear();
        const Outcome mixed = run_dispatched(ctx, entry);
        psx_overlay_get_dispatch_stats(&after);
        EXPECT_EQ(compare(mixed, interpreted), "") << name;
        EXPECT_TRUE(accesses() == interpreted_io) << name << ": an I/O access at another cycle";
        points += interpreted_io.size();
        EXPECT_GT(interpreted.cycles, 0u) << name;
        native += after.native_dispatches - before.native_dispatches;
    }
    std::printf("%zu programs, %llu native calls, %llu I/O accesses\n", names.size(), (unsigned long long)native,
                (unsigned long long)points);
    EXPECT_GT(native, names.size()) << psx_overlay_last_message();
#ifdef EMIT_ENTRY
    EXPECT_GT(points, 0u) << "the program's I/O accesses were not recorded";
#endif
}

}  // namespace
