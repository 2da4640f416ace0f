// Crash lines: each trap writes its one message to "psx_crash.txt" (replacing
// an older one) and ends the process with status 1.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/crash_file.h"
#include "core/mem.h"
#include "core/traps.h"
#include "diagnostics/trace.h"

namespace {

// Runs each trap in a death-test child process, then checks from the parent the crash file that
// the child left behind. The two processes share the working directory but not memory, so the text
// on disk and exit status 1 are the evidence. Each test moves to a private directory and plants a
// two-line old file first. The full-text comparisons therefore fail if a trap appends to that file
// or leaves part of it in place.
void enter_temp_dir() {
    test_support::use_private_cwd();
    std::ofstream old("psx_crash.txt");
    old << "an older crash line\nand more\n";
}

std::string crash_file() {
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace

TEST(TrapsDeathTest, CrashFatalReplacesTheFile) {
    test_support::use_private_cwd();
    enter_temp_dir();
    EXPECT_EXIT(psx_crash_fatal("some reason"), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "some reason\n");
}

TEST(TrapsDeathTest, BreakAndOverflowMessages) {
    test_support::use_private_cwd();
    enter_temp_dir();
    CpuContext ctx{};
    ctx.pc = 0x80012344;
    // The printed PC is the third argument, not ctx.pc. The code is padded to five hex digits, so
    // 7 appears as 0x00007 below.
    EXPECT_EXIT(psx_trap_break(&ctx, 0x12345, 0x80010000), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "BREAK @ PC=0x80010000, code=0x12345\n");
    EXPECT_EXIT(psx_trap_break(&ctx, 7, 0xBFC01234), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "BREAK @ PC=0xBFC01234, code=0x00007\n");
    // Overflow takes no PC argument, so its line shows ctx.pc, 0x80012344.
    EXPECT_EXIT(psx_trap_overflow(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(), "OVERFLOW @ PC=0x80012344\n");
}

TEST(TrapsDeathTest, AddressErrorReport) {
    test_support::use_private_cwd();
    enter_temp_dir();
    CpuContext ctx{};
    ctx.gpr[31] = 0x80010100;
    ctx.gpr[2] = 2;
    ctx.gpr[4] = 4;
    ctx.gpr[25] = 25;
    ctx.gpr[16] = 16;
    ctx.gpr[17] = 17;
    ctx.gpr[18] = 18;
    // Twelve words are written but the report lists [0] to [10]. The twelfth lands at 0xDFEE0 + 44
    // = 0xDFF0C, the mask's own address, and is overwritten below.
    for (uint32_t i = 0; i <= 11; i++) {
        const uint32_t v = 0xA0 + i;
        std::memcpy(g_psx_ram + 0xDFEE0 + 4 * i, &v, 4);
    }
    const uint32_t mask = 0x00C0FFEE;
    std::memcpy(g_psx_ram + 0xDFF0C, &mask, 4);
    EXPECT_EXIT(psx_trap_address_error(&ctx, 0x80020001, 0x80010010), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_file(),
              "ADEL: addr=0x80020001 PC=0x80010010 ra=0x80010100 v0=0x00000002 a0=0x00000004 t9=0x00000019 (hit #1)\n"
              "  Callback table at 0x800DFEE0: [0]=0x000000A0 [1]=0x000000A1 [2]=0x000000A2 [3]=0x000000A3"
              " [4]=0x000000A4 [5]=0x000000A5 [6]=0x000000A6 [7]=0x000000A7 [8]=0x000000A8 [9]=0x000000A9"
              " [10]=0x000000AA\n"
              "  Mask=0x00C0FFEE s0=0x00000010 s1=0x00000011 s2=0x00000012\n");
}

// The instruction at the trap's pc names the access: a store is AdES (Cause
// code 5), a load AdEL (4), in the crash line and in the report's Cause.
TEST(TrapsDeathTest, MisalignedStoreIsAdES) {
    struct Row {
        uint32_t word;  // at pc
        const char *label;
        const char *cause;
    } rows[] = {
        {0xAD090002, "ADES", "\"cause\": \"0x00000014\""},  // SW $t1, 2($t0)
        {0xA5090001, "ADES", "\"cause\": \"0x00000014\""},  // SH $t1, 1($t0)
        {0x8D090002, "ADEL", "\"cause\": \"0x00000010\""},  // LW $t1, 2($t0)
        {0x85090001, "ADEL", "\"cause\": \"0x00000010\""},  // LH $t1, 1($t0)
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.label);
        enter_temp_dir();
        // Without this, a report from the previous row could satisfy the cause check.
        std::remove("psx_last_run_report.json");
        // PC 0x80010010 corresponds to RAM offset 0x10010, where the trap finds the instruction.
        std::memcpy(g_psx_ram + 0x10010, &r.word, 4);
        CpuContext ctx{};
        g_psx_cpu_ctx = &ctx;
        EXPECT_EXIT(psx_trap_address_error(&ctx, 0x80020002, 0x80010010), ::testing::ExitedWithCode(1), "");
        // ctx dies with this iteration, so the global must not keep pointing at it.
        g_psx_cpu_ctx = nullptr;
        EXPECT_EQ(crash_file().rfind(std::string(r.label) + ": addr=0x80020002 PC=0x80010010 ", 0), 0u) << crash_file();
        std::ifstream f("psx_last_run_report.json");
        std::stringstream report;
        report << f.rdbuf();
        // The exception code starts at bit 2 of Cause: 5 shifted left by two is 0x14, and 4 gives
        // 0x10.
        EXPECT_NE(report.str().find(r.cause), std::string::npos) << report.str().substr(0, 400);
    }
}
