// The kernel's exception handlers reached by interrupt delivery: what they
// see, the sentinel, the custom exit, ChangeThread inside a handler, BEV.
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

// ChangeThread asked for from inside the VBlank handler cannot switch: the
// handler is left and the interrupted main thread goes on; B never runs.
TEST_F(StandinRun, ChangeThreadInsideTheHandlerResumesTheInterruptedThread) {
    power_on(ctx, rom("standin_handler_switch"));
    psx_sched_run(&ctx);
    EXPECT_EQ(mb(0x00), 0x600Du);
    EXPECT_EQ(mb(0x04), 0u);
    EXPECT_GE(mb(0x08), 1u);
    int aborted = 0;
    for (uint64_t k = 0; k < g_psx_irq_trace_seq && k < 64; k++) {
        const IrqTraceEntry &e = g_psx_irq_trace[k];
        if (e.exit_reason == PSX_IRQ_STATE_THREAD_ABORT) {
            aborted++;
            EXPECT_EQ(e.same_thread, 1u);
        }
    }
    EXPECT_EQ(aborted, (int)mb(0x08));
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(g_psx_irq_depth, 0);
}

// After a boot, polls driven from here reach the kernel's handler.
class BootedKernel : public StandinRun {
protected:
    void SetUp() override {
        power_on(ctx, rom("standin_handler_switch"));
        psx_sched_run(&ctx);
        ASSERT_EQ(mb(0x00), 0x600Du);
        g_psx_irq_holdoff_until = 0;
        g_psx_i_stat = 0;
        for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x4000u + r;
        ctx.gpr[29] = 0x801FF000u;
        // The tests set I_STAT, I_MASK and SR by hand: the next poll looks.
        psx_irq_attention_set();
    }
};

TEST_F(BootedKernel, HandlerSeesCauseEpcAndPushedStatus) {
    g_psx_i_stat = 1u << 2;
    g_psx_i_mask = 1u << 2;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(rd(STANDIN_LAST_CAUSE) & 0x7Cu, 0u);
    EXPECT_EQ(rd(STANDIN_LAST_CAUSE) & 0x400u, 0x400u);
    EXPECT_EQ(rd(STANDIN_LAST_EPC), 0x80012340u);
    EXPECT_EQ(rd(STANDIN_LAST_SR), 0x404u);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    for (int r = 1; r < 32; r++) {
        if (r == 29) continue;
        EXPECT_EQ(ctx.gpr[r], 0x4000u + r) << r;
    }
    EXPECT_EQ(ctx.gpr[29], 0x801FF000u);
}

// The kernel steps over the GTE command an interrupt was taken on (the
// command ran as the interrupt was taken); any other word at EPC is where the
// thread goes on.
TEST_F(BootedKernel, InterruptOnAGteCommandGoesOnAfterIt) {
    constexpr uint32_t kAt = 0x80150000u;
    const struct {
        uint32_t word, resume;
    } rows[] = {
        {0x4A00003Eu, kAt + 4},  // GPL: a command
        {0x4880C800u, kAt},      // MTC2: a move
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.word);
        wr(kAt, r.word);
        g_psx_irq_holdoff_until = 0;
        g_psx_i_stat = 1u << 2;
        g_psx_i_mask = 1u << 2;
        ctx.cop0[PSX_COP0_SR] = 0x401;
        psx_irq_attention_set();
        psx_irq_poll(&ctx, kAt);
        EXPECT_EQ(rd(STANDIN_LAST_EPC), kAt);
        EXPECT_EQ(ctx.pc, r.resume);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
        EXPECT_EQ(g_psx_irq_in_handler, 0u);
    }
}

TEST_F(BootedKernel, PollFromRomUsesTheSentinel) {
    g_psx_i_stat = 1u << 2;
    g_psx_i_mask = 1u << 2;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_poll(&ctx, 0xBFC01234u);
    EXPECT_EQ(rd(STANDIN_LAST_EPC), 0x80000048u);
    const IrqTraceEntry &e = g_psx_irq_trace[(g_psx_irq_trace_seq - 1) & 63];
    EXPECT_EQ(e.exit_reason, PSX_IRQ_STATE_SENTINEL);
    EXPECT_EQ(e.restored, 1u);
    EXPECT_EQ(ctx.gpr[16], 0x4010u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
}

// The custom exit leaves the handler through its buffer's ra: the runtime
// sees the handler return to its caller and goes on there, still inside the
// exception, until ReturnFromException ends it.
TEST_F(BootedKernel, CustomExitRedirectsAndDispatchGoesOn) {
    const uint32_t buf = STANDIN_MAILBOX + 0x800;
    wr(buf + STANDIN_CX_RA, test_support::nm_symbol(sym("standin_handler_switch"), "after_exit"));
    wr(buf + STANDIN_CX_SP, 0x801FE000u);
    wr(STANDIN_CUSTOM_EXIT, buf);
    g_psx_i_stat = 1u;
    g_psx_i_mask = 1u;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(0x0C), 1u);
    const IrqTraceEntry &e = g_psx_irq_trace[(g_psx_irq_trace_seq - 1) & 63];
    EXPECT_EQ(e.redirects, 1);
    EXPECT_EQ(e.exit_reason, PSX_IRQ_STATE_RFE);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[29], 0x801FF000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
}

// Before the kernel has cleared BEV, an interrupt goes to the ROM's handler.
TEST_F(StandinRun, InterruptBeforeBevIsClearedRunsTheRomHandler) {
    power_on(ctx, rom("standin_handler_switch"));
    ctx.cop0[PSX_COP0_SR] = 0x00400401u;
    g_psx_i_stat = 1u;
    g_psx_i_mask = 1u;
    ctx.gpr[8] = 0x88;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(rd(STANDIN_BEV_COUNT), 1u);
    EXPECT_EQ(rd(STANDIN_BEV_EPC), 0x80012340u);
    EXPECT_EQ(rd(STANDIN_BEV_SR), 0x00400404u);
    EXPECT_EQ(rd(STANDIN_BEV_CAUSE) & 0x47Cu, 0x400u);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[8], 0x88u);
    EXPECT_EQ(rd(STANDIN_VBLANK_COUNT), 0u);
}

}  // namespace
