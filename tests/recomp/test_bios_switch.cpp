// A BIOS whose switch takes its table base from the stack runs translated
// with no resume points given by hand: the cases its table names are
// entries of the BIOS unit, so the run reaches no dispatch miss (the BIOS
// unit has no interpreter to fall back on).
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "core/interp.h"
#include "tests/support/guest_machine.h"

namespace {
std::vector<std::pair<uint32_t, uint32_t>> g_misses;
}  // namespace

// Recording stand-in: a miss ends the run instead of the program.
void psx_dispatch_miss(CpuContext *ctx, uint32_t address, uint32_t key) {
    g_misses.emplace_back(address, key);
    ctx->pc = 0;
}

TEST(BiosSwitch, CasesNamedOnlyByTheTableRunTranslated) {
    CpuContext ctx{};
    test_support::power_on(ctx, BIOS_SWITCH_ROM);
    g_psx_dirty_insns = 0;
    psx_dispatch(&ctx, 0xBFC00000u);
    EXPECT_TRUE(g_misses.empty()) << std::hex << g_misses[0].first;
    EXPECT_EQ(g_psx_dirty_insns, 0u);
    uint32_t v;
    std::memcpy(&v, g_psx_ram + 0x100000, 4);
    EXPECT_EQ(v, 3211u);  // a 1, b 10, c 1100, d 1000, c 1100, x nothing
}
