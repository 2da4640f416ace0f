// Guest threads under the stand-in kernel: switches, VBlanks taken by a waiting
// thread, deterministic and fiber runs ending in the same RAM.
#include <vector>

#include "diagnostics/parity.h"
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

// The parity trace on thread B's TCB: records of B's dispatches and of the
// ChangeThread into B (recorded once B is current) only; with a trigger at the kernel's B0 entry, which B calls
// (the block runner chains the call to b0_change_thread itself, but the jump
// into the kernel is a dispatch in both tiers), the trace freezes there with
// the kind "trigger".
TEST_F(StandinRun, ThreadsParityOnOneThread) {
    if (STANDIN_FORCE_INTERP) setenv("PSX_FORCE_INTERP", "1", 1);
    const uint32_t tcb_b = STANDIN_TCB_TABLE + 192;
    const std::string syms = sym("standin_threads");
    const uint32_t change = STANDIN_B0_VECTOR;
    const uint32_t watch[] = {STANDIN_MAILBOX + STANDIN_MB_TH_COUNT};
    std::vector<ParityEvent> ev(4096);
    for (const uint32_t trigger : {0u, change}) {
        psx_parity_clear();
        psx_parity_configure(tcb_b, trigger, 136, 0, watch, 1);
        psx_parity_set_armed(1);
        uint32_t crc = 0;
        expect_thread_run(ctx, &crc);
        ev.resize(4096);
        ev.resize(psx_parity_copy(ev.data(), (uint32_t)ev.size()));
        ASSERT_FALSE(ev.empty()) << trigger;
        ASSERT_LT(psx_parity_total(), 4096u);
        bool yield = false, entry_b = false;
        for (const ParityEvent &e : ev) {
            EXPECT_EQ(e.cur_tcb, tcb_b) << std::hex << e.target;
            yield |= e.kind == 3;
            entry_b |= e.kind == 0 && e.target == test_support::nm_symbol(syms, "thread_b");
        }
        EXPECT_TRUE(entry_b) << trigger;
        if (trigger == 0) {
            EXPECT_TRUE(yield);  // the switch into B
            EXPECT_EQ(psx_parity_frozen(), 0);
        } else {
            EXPECT_EQ(psx_parity_frozen(), 1);
            EXPECT_EQ(ev.back().kind, 6u);
            EXPECT_STREQ(psx_parity_kind_name(ev.back().kind), "trigger");
            EXPECT_EQ(ev.back().target, change);
            for (size_t i = 0; i + 1 < ev.size(); i++) EXPECT_NE(ev[i].target, change) << i;
        }
        psx_parity_set_armed(0);
    }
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
