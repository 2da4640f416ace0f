// The interpreter's widescreen hooks on a guest program under the stand-in
// BIOS: a 320-wide display, one function holding SLTIU 320 and SLTIU 224,
// and a halfword store at a configured x-site. Translated code has no hooks,
// so with widescreen off both tiers must give the CPU's own results.
#include "gpu/widescreen.h"
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

struct Results {
    uint32_t x_minus40, x_380, x_high, y_100;
    uint16_t store_0, store_320;
};

Results run_ws(CpuContext &ctx, int32_t mode) {
    power_on(ctx, rom("standin_ws_screen"));
    psx_ws_configure(16, 9, 0, 0, mode);
    psx_ws_set_full_2d(1);  // no GTE runs: keep widescreen on
    const uint32_t site = test_support::nm_symbol(sym("standin_ws_screen"), "x_site");
    psx_ws_set_x_sites(&site, 1);
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(mb(STANDIN_MB_WS_DONE), (uint32_t)STANDIN_WS_DONE);
    const uint32_t stores = mb(STANDIN_MB_WS_STORES);
    Results r{mb(STANDIN_MB_WS_TESTS), mb(STANDIN_MB_WS_TESTS + 4), mb(STANDIN_MB_WS_TESTS + 8),
              mb(STANDIN_MB_WS_Y), (uint16_t)stores, (uint16_t)(stores >> 16)};
    psx_ws_configure(4, 3, 0, 0, 0);
    psx_ws_set_full_2d(0);
    psx_ws_set_x_sites(nullptr, 0);
    return r;
}

// Mode 0: the CPU's SLTIU on the whole register (-40 and 0x00010005 are
// large unsigned numbers) and the stores as written.
void expect_mode0(const Results &r) {
    EXPECT_EQ(r.x_minus40, 0u);
    EXPECT_EQ(r.x_380, 0u);
    EXPECT_EQ(r.x_high, 0u);
    EXPECT_EQ(r.y_100, 1u);
    EXPECT_EQ(r.store_0, 0u);
    EXPECT_EQ(r.store_320, 320u);
}

#ifndef STANDIN_INTERPRETED
TEST(WsScreenRun, TranslatedModeZero) {
    CpuContext ctx{};
    expect_mode0(run_ws(ctx, 0));
}

// Translated code carries no hooks: widescreen on changes nothing.
TEST(WsScreenRun, TranslatedIgnoresWidescreen) {
    CpuContext ctx{};
    expect_mode0(run_ws(ctx, 1));
}
#else
TEST(WsScreenRun, InterpretedModeZero) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    CpuContext ctx{};
    expect_mode0(run_ws(ctx, 0));
}

// Mode 1 at 16:9: the picture is squashed by 3/4 about x 160, leaving a
// margin of 40 on each side. The x test widens to -40 .. 359 on the 16-bit
// x (0x00010005 reads as 5); the stores at the x-site are squashed:
// 160 + (0 - 160) * 3 / 4 = 40 and 160 + 160 * 3 / 4 = 280.
TEST(WsScreenRun, InterpretedModeOne) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    CpuContext ctx{};
    const Results r = run_ws(ctx, 1);
    EXPECT_EQ(r.x_minus40, 1u);
    EXPECT_EQ(r.x_380, 0u);
    EXPECT_EQ(r.x_high, 1u);
    EXPECT_EQ(r.y_100, 1u);
    EXPECT_EQ(r.store_0, 40u);
    EXPECT_EQ(r.store_320, 280u);
}
#endif

}  // namespace
