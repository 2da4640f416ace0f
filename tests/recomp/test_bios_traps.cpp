// Traps in translated BIOS code end the run through the crash file: an ADD
// that overflows and a misaligned load, in the small BIOS image of the
// translator's tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/dispatch.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "tests/support/crash_file.h"
#include "tests/support/guest_context.h"

namespace {

using test_support::crash_line;

class BiosTrapsDeathTest : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::use_private_cwd();
        psx_mem_load_bios(RECOMP_DIR "/bios_min.rom");
        test_support::init_context(ctx);
        ctx.gpr[29] = 0x801FFFF0u;
    }
    CpuContext ctx{};
};

TEST_F(BiosTrapsDeathTest, OverflowInBiosCode) {
    ctx.gpr[8] = 0x7FFFFFFFu;
    ctx.gpr[9] = 1;
    EXPECT_EXIT(psx_dispatch(&ctx, 0xBFC00600u), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_line(), "OVERFLOW @ PC=0xBFC00600\n");
}

TEST_F(BiosTrapsDeathTest, AddressErrorInBiosCode) {
    ctx.gpr[4] = 0x80100000u;
    EXPECT_EXIT(psx_dispatch(&ctx, 0xBFC00300u), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(crash_line().rfind("ADEL: addr=0x80100002 PC=0xBFC00300 ", 0), 0u);
}

}  // namespace
