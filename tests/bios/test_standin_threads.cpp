// Guest threads under the stand-in kernel: switches, VBlanks taken by a waiting
// thread, deterministic and fiber runs ending in the same RAM.
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

const uint32_t kThreadLog[] = {STANDIN_TH_A_START, STANDIN_TH_B_FIRST, STANDIN_TH_A_BACK, STANDIN_TH_B_AGAIN,
                               STANDIN_TH_A_END};

void expect_thread_run(CpuContext &ctx, uint32_t *ram_crc) {
    power_on(ctx, rom("standin_threads"));
    psx_sched_run(&ctx);
    ASSERT_EQ(mb(STANDIN_MB_TH_COUNT), 5u);
    for (uint32_t i = 0; i < 5; i++) EXPECT_EQ(mb(STANDIN_MB_TH_LOG + 4 * i), kThreadLog[i]) << i;
    EXPECT_EQ(mb(STANDIN_MB_TH_HANDLE), (uint32_t)STANDIN_THREAD_HANDLE | 1u);
    EXPECT_EQ(mb(STANDIN_MB_TH_B_SP), (uint32_t)STANDIN_TH_B_STACK);
    EXPECT_EQ(mb(STANDIN_MB_TH_B_RA), 0u);
    EXPECT_GE(mb(STANDIN_MB_TH_VB_END), mb(STANDIN_MB_TH_VB_START) + STANDIN_TH_VBLANKS);
    // VBlanks taken while B waited went through its TCB and back into B.
    bool returned = false;
    const std::string syms = sym("standin_threads");
    const int in_b =
        deliveries_between(test_support::nm_symbol(syms, "thread_b"), test_support::nm_symbol(syms, "thread_b_end"), &returned);
    EXPECT_GE(in_b, STANDIN_TH_VBLANKS);
    EXPECT_TRUE(returned);
    EXPECT_EQ(rd(rd(STANDIN_PCB_PTR)), (uint32_t)STANDIN_TCB_TABLE);  // A is current again
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    *ram_crc = psx_crc32(g_psx_ram, PSX_RAM_SIZE);
}

// Every poll through the full service, in both thread modes: none that the
// attention word would have spared did anything.
TEST_F(StandinRun, ThreadsAttentionCheck) {
    if (STANDIN_FORCE_INTERP) setenv("PSX_FORCE_INTERP", "1", 1);
    g_psx_irq_attention_check = 1;
    uint32_t deterministic = 0, fibers = 0;
    expect_thread_run(ctx, &deterministic);
    psx_sched_set_hle_default(0);
    expect_thread_run(ctx, &fibers);
    g_psx_irq_attention_check = 0;
    EXPECT_EQ(fibers, deterministic);
    EXPECT_EQ(g_psx_irq_attention_misses, 0u) << std::hex << g_psx_irq_attention_miss_pc;
}

#ifndef STANDIN_INTERPRETED
// Deterministic switches and host fibers end in the same RAM.
TEST_F(StandinRun, ThreadsDeterministicAndOnFibers) {
    uint32_t deterministic = 0, fibers = 0;
    expect_thread_run(ctx, &deterministic);
    psx_sched_set_hle_default(0);
    ASSERT_EQ(psx_sched_hle_enabled(), 0);
    expect_thread_run(ctx, &fibers);
    EXPECT_NE(g_psx_sched_fiber, nullptr);
    EXPECT_EQ(fibers, deterministic);
}
#else
// The program in the block runner: the same switches, in both modes.
TEST_F(StandinRun, ThreadsInterpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    uint32_t deterministic = 0, fibers = 0;
    expect_thread_run(ctx, &deterministic);
    EXPECT_GT(g_psx_dirty_insns, 100u);
    psx_sched_set_hle_default(0);
    expect_thread_run(ctx, &fibers);
    EXPECT_EQ(fibers, deterministic);
}
#endif

}  // namespace
