// Guest programs under the stand-in BIOS ending through the fatal path: the
// program's entry installs the crash hooks, so each leaves its report.
#include <gtest/gtest.h>

#include "tests/diagnostics/report_check.h"

namespace {

using namespace report_check;

// s0 = 0x12345678, then BREAK 0x1234: the
// crash line and the report's reason are the same BREAK line, and the
// context shows s0. Translated, then interpreted.
TEST(CrashGuest, BreakEndsWithItsLineAndRegisters) {
    for (const char *interp : {"0", "1"}) {
        SCOPED_TRACE(std::string("PSX_FORCE_INTERP=") + interp);
        const ProgramRun r = run_program(CORVANE_CRASH_BREAK, {CRASH_BREAK_ROM}, {{"PSX_FORCE_INTERP", interp}});
        ASSERT_TRUE(exited(r, 1)) << describe(r);
        const std::string line = file_text(r.dir + "/psx_crash.txt");
        // The program's text starts at 0x80010000; li is lui and ori.
        EXPECT_EQ(line, "BREAK @ PC=0x80010008, code=0x01234\n");
        EXPECT_JQ(r, ".reason == \"BREAK @ PC=0x80010008, code=0x01234\"");
        EXPECT_JQ(r, ".cpu.gpr[16] == \"0x12345678\" and .exit_origin == \"unknown\"");
    }
}

// The demo's end through the fatal path, after its 300 frames.
TEST(CrashGuest, DemoExitHaltIsFatal) {
    const ProgramRun r = run_program(CORVANE_DEMO, {DEMO_ROM}, {{"PSX_EXIT_HALT", "1"}});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_JQ(r, ".reason == \"top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)\" and "
                 ".frame == 300");
}

// A 1 KiB budget trips at the first translated function entered: the reset
// code, whose table key is 0x1FC00000.
TEST(CrashGuest, DemoGuardBudgetTripsAtTheResetCode) {
    const ProgramRun r = run_program(CORVANE_DEMO, {DEMO_ROM}, {{"PSX_STACK_GUARD_KB", "1"}});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_JQ(r, ".reason | startswith(\"PSX_STACK_GUARD_KB early trip\")");
    EXPECT_JQ(r, ".recursion_func == \"0x1FC00000\" and .recent_fn.total == 1 and .ce_profile.trip.kb > 1");
}

}  // namespace
