// Our overlay compiler's code against the interpreter. The translator's
// suite programs (ALU, memory, multiply and divide, calls, branches,
// coprocessor moves, jump tables, compiled C) are taken as one captured run
// and built into a library the way corvane-game overlay builds it; each
// program then runs through the dispatcher twice from the same state, with
// interrupts off: interpreted (native execution off), and with the library's
// functions run natively wherever the dispatcher takes them. Registers, RAM
// and the cycle count must agree.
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
        const std::string bytes = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/ovl_emit_suite.so");
        const std::string funcs = slurp(std::string(OVERLAY_FIXTURE_DIR) + "/ovl_emit_suite.ranges");
        ASSERT_FALSE(bytes.empty());
        ASSERT_NE(funcs.find("F 80010010 "), std::string::npos) << funcs;  // alu_main
        char name[32], s[64];
        std::snprintf(name, sizeof name, "/%08x_00000001", page);
        std::snprintf(s, sizeof s, "S %zx %08x\n", bytes.size(), psx_crc32(bytes.data(), bytes.size()));
        spit(dir + name + ".so", bytes);
        chmod((dir + name + ".so").c_str(), 0644);
        spit(dir + name + ".ranges", funcs + s);
    }
};

TEST_F(OverlayCompilerEmit, SuiteProgramsAgreeWithTheInterpreter) {
    const Program p = load_program(RECOMP_DIR, "recomp_suite");
    ASSERT_FALSE(p.text.empty());
    // The programs lie below the usual overlay floor.
    g_psx_overlay_base = 0x10000u;
    install(p.load & 0x1FFFF000u);
    psx_overlay_init(root.c_str(), "game");
    uint64_t native = 0;
    for (const std::string &name : program_names(0)) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        CpuContext ctx{};
        reset_machine(ctx, p);
        psx_overlay_set_native_exec(0);
        const Outcome interpreted = run_dispatched(ctx, entry);
        reset_machine(ctx, p);
        psx_overlay_set_native_exec(1);
        OverlayDispatchStats before{}, after{};
        psx_overlay_get_dispatch_stats(&before);
        const Outcome mixed = run_dispatched(ctx, entry);
        psx_overlay_get_dispatch_stats(&after);
        EXPECT_EQ(compare(mixed, interpreted), "") << name;
        EXPECT_GT(interpreted.cycles, 0u) << name;
        native += after.native_dispatches - before.native_dispatches;
        std::printf("%s: %llu cycles, %llu native calls\n", name.c_str(), (unsigned long long)mixed.cycles,
                    (unsigned long long)(after.native_dispatches - before.native_dispatches));
    }
    EXPECT_GT(native, 0u) << psx_overlay_last_message();
}

}  // namespace
