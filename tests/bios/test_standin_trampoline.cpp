// A program installs its interrupt callback through a trampoline it writes
// at run time (J to the callback, the callback's index in the delay slot):
// over 300 frames every call sees the index, translated and interpreted.
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

class Trampoline : public StandinRun {};

void expect_300_callbacks(CpuContext &ctx) {
    power_on(ctx, rom("standin_tramp_vblank"));
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(mb(STANDIN_MB_TV_DONE), (uint32_t)STANDIN_TV_DONE);
    EXPECT_EQ(mb(STANDIN_MB_TV_VBLANKS), 300u);
    EXPECT_EQ(g_psx_vblank_raise_count, 300u);
    // One call per VBlank interrupt, each with the index.
    EXPECT_EQ(mb(STANDIN_MB_TV_CALLS), 300u);
    EXPECT_EQ(mb(STANDIN_MB_TV_BAD), 0u) << "a0 was 0x" << std::hex << mb(STANDIN_MB_TV_LAST_BAD);
    // The delay slot ran in the interpreter at every call, in either tier
    // (translated, the trampoline is a dispatch miss run with its slot).
    psx_interp_pc_counts_sync();
    uint64_t slot_runs = 0;
    for (const InterpPcHashEntry &e : g_psx_interp_pc_hash)
        if (e.pc == ((STANDIN_TV_TRAMP + 4) & 0x1FFFFFFF)) slot_runs = e.count;
    EXPECT_EQ(slot_runs, 300u);
}

#ifndef STANDIN_INTERPRETED
TEST_F(Trampoline, VblankCallbackSeesItsIndexTranslated) { expect_300_callbacks(ctx); }
#else
TEST_F(Trampoline, VblankCallbackSeesItsIndexInterpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    expect_300_callbacks(ctx);
}
#endif

}  // namespace
