// Interrupt delivery into a guest exception handler: the entry state the
// handler sees, the return paths, the register restore, nesting, hold-off,
// VBlanks that fall due inside a handler, and SYSCALLs through the vector.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/block_charge.h"
#include "core/dispatch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/precise_slice.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "devices/sio.h"
#include "frontend/frame.h"
#include "frontend/snapshot.h"
#include "gpu/gpu.h"
#include "tests/irq/ram_vector.h"
#include "tests/recomp/harness.h"
#include "tests/support/crash_file.h"

namespace {

using recomp_test::Program;

// Mailbox words (testrom/irq/irq_cases.S).
constexpr uint32_t kMode = 0x00, kCount = 0x04, kCause = 0x08, kEpc = 0x0C, kSr = 0x10, kIstat = 0x14;
constexpr uint32_t kInCount = 0x18, kInEpc = 0x1C, kInDone = 0x24;
constexpr uint32_t kSysCount = 0x2C, kSysA0 = 0x30, kAfterExit = 0x34, kVictim = 0x40, kSysAfter = 0x80;

uint32_t mb(uint32_t off) { return psx_mem_read32(0x80100000u + off); }
void set_mb(uint32_t off, uint32_t v) { psx_mem_write32(0x80100000u + off, v); }

uint64_t g_frames = 0;
void count_frame() { g_frames++; }

class IrqDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        prog = recomp_test::load_program(IRQ_DIR, "irq_cases");
        recomp_test::reset_machine(ctx, prog);
        g_frames = 0;
        psx_gpu_set_frame_callback(count_frame);
    }

    void install_vector(uint32_t handler) { irq_test::install_ram_vector(handler); }

    void raise(uint32_t line, uint32_t mask, uint32_t sr) {
        g_psx_i_stat |= 1u << line;
        g_psx_i_mask = mask;
        ctx.cop0[PSX_COP0_SR] = sr;
        psx_irq_attention_set();
    }

    const IrqTraceEntry &last_trace() const { return g_psx_irq_trace[(g_psx_irq_trace_seq - 1) & 63]; }

    Program prog;
    CpuContext ctx{};
};

TEST_F(IrqDelivery, PollEntersTheHandlerWithCauseEpcAndPushedStatus) {
    install_vector(prog.at("irq_handler"));
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x1000u + r;
    psx_irq_poll(&ctx, 0x80012340u);

    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kCause) & 0x7Cu, 0u);       // exception code 0: interrupt
    EXPECT_EQ(mb(kCause) & 0x400u, 0x400u);  // IP2
    EXPECT_EQ(mb(kEpc), 0x80012340u);
    EXPECT_EQ(mb(kSr), 0x404u);
    EXPECT_EQ(mb(kIstat), 1u << PSX_IRQ_CDROM);
    EXPECT_EQ(g_psx_i_stat, 0u);
    // Returned with RFE at its EPC: the interrupted registers are back.
    EXPECT_EQ(ctx.pc, 0x80012340u);
    for (int r = 1; r < 32; r++) EXPECT_EQ(ctx.gpr[r], 0x1000u + r) << "r" << r;
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(g_psx_irq_depth, 0);
    EXPECT_EQ(g_psx_irq_deliver_count, 1u);
    EXPECT_EQ(g_psx_irq_cdrom_deliver_count, 1u);
    const IrqTraceEntry &t = last_trace();
    EXPECT_EQ(t.take_pc, 0x80012340u);
    EXPECT_EQ(t.real_epc, 0x80012340u);
    EXPECT_EQ(t.exit_reason, PSX_IRQ_STATE_RFE);
    EXPECT_EQ(t.same_thread, 1u);
    EXPECT_EQ(t.restored, 1u);
    EXPECT_EQ(t.istat, 1u << PSX_IRQ_CDROM);
}

// The console takes an interrupt on a GTE command with the command already
// done (the coprocessor had it) and EPC naming it; on any other word nothing
// runs before the handler.
TEST_F(IrqDelivery, InterruptOnAGteCommandFindsTheCommandDone) {
    install_vector(prog.at("irq_handler"));
    constexpr uint32_t kAt = 0x80150000u;
    struct Case {
        uint32_t word;
        uint32_t mac1;
    };
    const Case cases[] = {
        {0x4A00003Eu, 106u},  // GPL, sf 0: MAC1 = 100 + IR0 2 * IR1 3, once
        {0x4880C800u, 100u},  // MTC2 r0 to MAC1: a move, not a command
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.word);
        psx_mem_write32(kAt, c.word);
        ctx.gte_data[8] = 2;     // IR0
        ctx.gte_data[9] = 3;     // IR1
        ctx.gte_data[25] = 100;  // MAC1
        set_mb(kCount, 0);
        g_psx_irq_holdoff_until = 0;
        raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
        psx_irq_poll(&ctx, kAt);
        EXPECT_EQ(mb(kCount), 1u);
        EXPECT_EQ(mb(kEpc), kAt);
        EXPECT_EQ(ctx.gte_data[25], c.mac1);
    }
}

TEST_F(IrqDelivery, NoDeliveryWithoutIEcOrIM2) {
    install_vector(prog.at("irq_handler"));
    for (uint32_t sr : {0x400u, 0x001u, 0x000u}) {
        raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, sr);
        psx_irq_poll(&ctx, 0x80012340u);
        EXPECT_EQ(mb(kCount), 0u) << std::hex << sr;
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], sr);
    }
    EXPECT_EQ(g_psx_i_stat, 1u << PSX_IRQ_CDROM);  // held, not lost
}

TEST_F(IrqDelivery, RomResumePcUsesTheExceptionReturnSentinel) {
    install_vector(prog.at("irq_handler"));
    psx_mem_write32(0x80000048u, 0x12345678u);
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    ctx.gpr[16] = 0xABCD;
    psx_irq_poll(&ctx, 0xBFC01234u);
    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kEpc), 0x80000048u);
    EXPECT_EQ(psx_mem_read32(0x80000048u), 0u);  // a NOP at the sentinel
    const IrqTraceEntry &t = last_trace();
    EXPECT_EQ(t.take_pc, 0xBFC01234u);
    EXPECT_EQ(t.real_epc, 0x80000048u);
    EXPECT_EQ(t.exit_reason, PSX_IRQ_STATE_SENTINEL);
    EXPECT_EQ(t.restored, 1u);
    EXPECT_EQ(ctx.gpr[16], 0xABCDu);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
}

TEST_F(IrqDelivery, SentinelStateRestoresInEveryMode) {
    for (int mode : {0, 1, 2}) {
        g_psx_same_thread_restore = mode;
        install_vector(prog.at("irq_handler"));
        raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
        ctx.gpr[3] = 0x33;
        g_psx_irq_holdoff_until = 0;
        psx_irq_poll(&ctx, 0);  // no resume pc at all: the sentinel too
        EXPECT_EQ(last_trace().restored, 1u) << mode;
        EXPECT_EQ(ctx.gpr[3], 0x33u) << mode;
    }
}

TEST_F(IrqDelivery, ModeZeroRestoresOnlyAtTheSentinel) {
    g_psx_same_thread_restore = 0;
    install_vector(prog.at("irq_handler"));
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    ctx.gpr[31] = 0x7777;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(last_trace().restored, 0u);
    EXPECT_NE(ctx.gpr[31], 0x7777u);  // the handler's JAL left its link
}

TEST_F(IrqDelivery, VectorWordsDecodeOnlyForTheKernelPair) {
    const uint32_t h = prog.at("irq_handler");
    // LUI k0 / ORI k0, k0 is decoded too.
    psx_mem_write32(0x80000080u, 0x3C1A0000u | (h >> 16));
    psx_mem_write32(0x80000084u, 0x375A0000u | (h & 0xFFFFu));
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 1u);

    // Other code at the vector runs as it stands: here "j irq_handler; nop",
    // interpreted from the vector's page.
    psx_mem_write32(0x80000080u, 0x08000000u | ((h >> 2) & 0x03FFFFFFu));
    psx_mem_write32(0x80000084u, 0);
    psx_mem_mark_interp_pages(0, 0x1000);
    g_psx_irq_holdoff_until = 0;
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 2u);
    EXPECT_EQ(mb(kEpc), 0x80012340u);
}

TEST_F(IrqDelivery, UnacknowledgedLineHoldsOffForEightKCycles) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 1);
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    ASSERT_EQ(mb(kCount), 1u);
    const uint64_t t0 = g_psx_cycles;
    EXPECT_EQ(g_psx_irq_holdoff_until, t0 + 8192);
    uint64_t left = 0;
    psx_irq_stats(nullptr, nullptr, nullptr, &left, nullptr, nullptr);
    EXPECT_EQ(left, 8192u);

    psx_sched_add_cycles(8191);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 1u);
    psx_sched_add_cycles(1);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 2u);
}

TEST_F(IrqDelivery, HoldOffAfterAnAcknowledgingHandler) {
    install_vector(prog.at("irq_handler"));
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_irq_holdoff_until, g_psx_cycles + 128);

    // The serial-port line acknowledged by the handler: no hold-off.
    g_psx_irq_holdoff_until = 0;
    raise(PSX_IRQ_SIO0, 1u << PSX_IRQ_SIO0, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 2u);
    EXPECT_EQ(g_psx_irq_holdoff_until, 0u);
}

TEST_F(IrqDelivery, VBlanksDueInsideAHandlerRunAtTheNextPoll) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 3);
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    const uint64_t t0 = g_psx_cycles;
    psx_irq_poll(&ctx, 0x80012340u);
    const uint64_t spent = g_psx_cycles - t0;
    ASSERT_GT(spent, 2u * 564480u);
    ASSERT_LT(spent, 3u * 564480u);
    EXPECT_EQ(g_frames, 0u);
    EXPECT_EQ(g_psx_vblank_raise_count, 0u);

    g_psx_i_mask = 0;  // VBlank raised, not delivered
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_frames, 2u);
    EXPECT_EQ(g_psx_vblank_raise_count, 2u);
}

TEST_F(IrqDelivery, HandlerBodyReturnRedirectsInsideTheException) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 4);
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    ctx.gpr[20] = 0x2020;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kAfterExit), 1u);
    EXPECT_EQ(last_trace().redirects, 1);
    EXPECT_EQ(last_trace().exit_reason, PSX_IRQ_STATE_RFE);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[20], 0x2020u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    // Outside a handler the same return is an ordinary one.
    EXPECT_EQ(psx_irq_handler_return(&ctx), 0);
}

// The outer handler re-enables interrupts; the root counter's line arrives
// at depth 2; both return with RFE and the interrupted code goes on at its
// own EPC with its own registers.
TEST_F(IrqDelivery, NestedDeliveryReturnsToEachOwnEpc) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 2);
    raise(PSX_IRQ_CDROM, (1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_TIMER0), 0x401);
    psx_dispatch(&ctx, prog.at("victim"));

    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kInCount), 1u);
    EXPECT_EQ(mb(kInDone), 1u);
    const uint32_t outer_epc = mb(kEpc), inner_epc = mb(kInEpc);
    EXPECT_GE(outer_epc, prog.at("victim"));
    EXPECT_LT(outer_epc, prog.at("sys_loop"));
    EXPECT_GE(inner_epc, prog.at("mode_nested"));
    EXPECT_LT(inner_epc, prog.at("nested_inner"));
    const uint32_t expect[] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x200, 0x201, 0x202};
    for (uint32_t i = 0; i < 11; i++) EXPECT_EQ(mb(kVictim + 4 * i), expect[i]) << i;
    EXPECT_EQ(g_psx_irq_deliver_count, 2u);
    EXPECT_EQ(g_psx_irq_depth, 0);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(g_psx_i_stat, 0u);
}

// A line still pending while the handler runs with interrupts off waits,
// counted, and stays in I_STAT. Nothing the service reads changes in the
// burn loop, so the attention word spares all but its first poll the service.
TEST_F(IrqDelivery, PendingLineWaitsWhileTheHandlerKeepsInterruptsOff) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 3);  // the burn loop polls at every turn before acknowledging
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_GE(g_psx_irq_reentry_blocks, 1u);
    EXPECT_GT(g_psx_irq_service_count, 400000u);
    EXPECT_EQ(g_psx_nestgate_iec_count, g_psx_irq_reentry_blocks);
    EXPECT_EQ(g_psx_nestgate_depth_count, 0u);
    EXPECT_EQ(g_psx_irq_deliver_count, 1u);
}

TEST_F(IrqDelivery, OtherSyscallsRunTheVectorAndContinueOnce) {
    install_vector(prog.at("irq_handler"));
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_dispatch(&ctx, prog.at("sys_loop"));
    EXPECT_EQ(mb(kSysCount), 1000u);
    EXPECT_EQ(mb(kSysA0), 5u);
    EXPECT_EQ(mb(kSysAfter), 1000u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

using test_support::crash_line;

TEST_F(IrqDelivery, SyscallWithoutAVectorIsFatal) {
    test_support::use_private_cwd();
    ctx.cop0[PSX_COP0_SR] = 0x401;
    EXPECT_EXIT(psx_dispatch(&ctx, prog.at("sys_loop")), ::testing::ExitedWithCode(1), "");
    char want[96];
    std::snprintf(want, sizeof want, "SYSCALL 5 with no handler @ PC=0x%08X\n", prog.at("sys_loop") + 12);
    EXPECT_EQ(crash_line(), want);
}

// A BREAK in a handler translated from game code ends the run with its line.
TEST_F(IrqDelivery, BreakInAHandlerIsFatal) {
    test_support::use_private_cwd();
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 9);
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    EXPECT_EXIT(psx_irq_poll(&ctx, 0x80012340u), ::testing::ExitedWithCode(1), "");
    char want[96];
    std::snprintf(want, sizeof want, "BREAK @ PC=0x%08X, code=0x00400\n", prog.at("bad_mode"));
    EXPECT_EQ(crash_line(), want);
}

// Precise slices: root counter 0's interrupt falls due 40 cycles into a
// 120-instruction block. Sliced, it is taken at the exact instruction;
// otherwise at the block end.
TEST_F(IrqDelivery, PreciseSliceTakesTheInterruptInsideTheBlock) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 5);
    raise(PSX_IRQ_TIMER0, 1u << PSX_IRQ_TIMER0, 0x401);
    g_psx_i_stat = 0;
    psx_dispatch(&ctx, prog.at("long_block"));
    ASSERT_EQ(mb(kCount), 1u);
    const uint32_t epc = mb(kEpc);
    EXPECT_GT(epc, prog.at("long_block_body"));
    EXPECT_LT(epc, prog.at("long_block_end"));
    EXPECT_GE(g_psx_slice_fired, 1u);
    EXPECT_EQ(g_psx_slice_irq_taken, 1u);
    EXPECT_EQ(g_psx_slice_committed, epc);
    // The block still ran whole: 120 increments.
    EXPECT_EQ(ctx.gpr[10], 120u);
}

TEST_F(IrqDelivery, WithoutSlicesTheInterruptWaitsForTheBlockEnd) {
    unsetenv("PSX_PRECISE_SLICE");
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 5);
    raise(PSX_IRQ_TIMER0, 1u << PSX_IRQ_TIMER0, 0x401);
    g_psx_i_stat = 0;
    psx_dispatch(&ctx, prog.at("long_block"));
    ASSERT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kEpc), prog.at("long_block_end"));
    EXPECT_EQ(g_psx_slice_fired, 0u);
}

TEST_F(IrqDelivery, SliceOfALoopWithoutEntriesStopsAtTheIterationCap) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    EXPECT_EQ(psx_interp_precise_slice(&ctx, prog.at("spin_forever"), 3, 1), 1);
    EXPECT_EQ(g_psx_slice_diag_reason, PSX_SLICE_ITER_CAP);
    EXPECT_EQ(g_psx_slice_diag_iter, PSX_SLICE_MAX_ITER);
    EXPECT_EQ(g_psx_slice_diag_dispatchable, 0u);
    EXPECT_EQ(g_psx_slice_diag_in_text, 1u);
    EXPECT_EQ(g_psx_slice_active, 0);
    EXPECT_NE(ctx.gpr[11], 0u);
}

TEST_F(IrqDelivery, SlicesAreOffUnlessAsked) {
    unsetenv("PSX_PRECISE_SLICE");
    EXPECT_EQ(psx_interp_precise_slice(&ctx, prog.at("spin_forever"), 3, 1), 0);
    EXPECT_EQ(g_psx_slice_fired, 0u);
}

TEST_F(IrqDelivery, SliceIsNotTakenInsideAHandler) {
    setenv("PSX_PRECISE_SLICE", "1", 1);
    g_psx_irq_in_handler = 1;
    EXPECT_EQ(psx_interp_precise_slice(&ctx, prog.at("spin_forever"), 3, 1), 0);
    g_psx_irq_in_handler = 0;
    EXPECT_EQ(g_psx_slice_fired, 0u);
}

}  // namespace

// ---- the attention word --------------------------------------------------------

namespace {

// A poll with nothing to do leaves the word beyond any cycle; every input of
// the service's decision sets it again, and the next poll delivers what the
// change made deliverable.
class IrqAttention : public IrqDelivery {
protected:
    // The poll consumed the word and nothing is left waiting.
    void settle(uint32_t istat, uint32_t mask, uint32_t sr) {
        g_psx_i_stat = istat;
        g_psx_i_mask = mask;
        ctx.cop0[PSX_COP0_SR] = sr;
        psx_irq_attention_set();
        psx_irq_poll(&ctx, 0x80012340u);
        ASSERT_EQ(g_psx_irq_attention_at, UINT64_MAX);
        ASSERT_EQ(mb(kCount), 0u);
    }
};

TEST_F(IrqAttention, EverySourceSetsTheWordAndTheNextPollDelivers) {
    constexpr uint32_t kCd = 1u << PSX_IRQ_CDROM;
    struct Row {
        const char *source;
        uint32_t istat, mask, sr;  // the settled state
        void (*change)(CpuContext &);
        bool delivers;
    } rows[] = {
        {"psx_irq_raise", 0, kCd, 0x401, [](CpuContext &) { psx_irq_raise(PSX_IRQ_CDROM, 0); }, true},
        {"I_MASK write", kCd, 0, 0x401, [](CpuContext &) { psx_mem_write32(0x1F801074u, kCd); }, true},
        {"I_STAT write", kCd | 1u, kCd | 1u, 0x400, [](CpuContext &) { psx_mem_write32(0x1F801070u, ~1u); }, false},
        {"MTC0 SR, interpreted", kCd, kCd, 0x400,
         [](CpuContext &c) {
             psx_mem_write32(0x80001000u, 0x40886000u);  // mtc0 $t0, $12
             c.gpr[8] = 0x401;
             uint32_t next = 0;
             psx_interp_step(&c, 0x80001000u, &next);
         },
         true},
        {"RFE", kCd, kCd, 0x404,
         [](CpuContext &c) {
             c.cop0[PSX_COP0_SR] = psx_sr_rfe(c.cop0[PSX_COP0_SR]);
             psx_irq_note_rfe();
         },
         true},
        {"snapshot request", 0, 0, 0x401,
         [](CpuContext &) {
             psx_snapshot_configure_slots(::testing::TempDir().c_str(), 1, 2);
             psx_snapshot_request_save(0);
         },
         false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.source);
        recomp_test::reset_machine(ctx, prog);
        install_vector(prog.at("irq_handler"));
        settle(r.istat, r.mask, r.sr);
        r.change(ctx);
        EXPECT_EQ(g_psx_irq_attention_at, 0u);
        psx_irq_poll(&ctx, 0x80012340u);
        EXPECT_EQ(mb(kCount), r.delivers ? 1u : 0u);
        if (r.delivers) {
            EXPECT_EQ(mb(kEpc), 0x80012340u);
        }
        EXPECT_EQ(psx_snapshot_requested(), 0);  // a waiting save was taken
    }
    psx_snapshot_reset_slots();
}

// Translated MTC0 to SR turns interrupts on: the block end right after it
// delivers the line that was waiting, at the address after the block.
TEST_F(IrqAttention, TranslatedMtc0ToSrDeliversAtItsBlockEnd) {
    install_vector(prog.at("irq_handler"));
    settle(1u << PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x400);
    psx_dispatch(&ctx, prog.at("sr_enable"));
    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kEpc), 0x80000048u);  // the block leaves to pc 0: the sentinel
    EXPECT_EQ(g_psx_irq_deliver_count, 1u);
}

// A handler's exit sets the word; a line it left unacknowledged waits for the
// hold-off, which the word carries as its end: no service before it, the
// delivery at the first poll from it on.
TEST_F(IrqAttention, HoldOffEndIsTheWord) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 1);  // record without acknowledging
    raise(PSX_IRQ_CDROM, 1u << PSX_IRQ_CDROM, 0x401);
    psx_irq_poll(&ctx, 0x80012340u);
    ASSERT_EQ(mb(kCount), 1u);
    EXPECT_EQ(g_psx_irq_attention_at, 0u);  // the exit
    const uint64_t until = g_psx_irq_holdoff_until;
    ASSERT_GT(until, g_psx_cycles);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_irq_attention_at, until);
    const uint64_t services = g_psx_irq_service_count;
    g_psx_cycles = until - 1;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(g_psx_irq_service_count, services + 1);  // counted, idle
    g_psx_cycles = until;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(mb(kCount), 2u);
}

// VBlank due while a handler runs waits for its end; the budget keeps the
// word set at every poll until the VBlank has run.
TEST_F(IrqAttention, HeldVBlankKeepsTheWordSet) {
    install_vector(prog.at("irq_handler"));
    settle(0, 1u << PSX_IRQ_VBLANK, 0x401);
    g_psx_irq_in_handler = 1;
    psx_vblank_add_cycles(PSX_VBLANK_PERIOD);
    EXPECT_EQ(g_psx_irq_attention_at, 0u);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_irq_attention_at, 0u);
    EXPECT_EQ(g_psx_vblank_raise_count, 0u);
    g_psx_irq_in_handler = 0;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_vblank_raise_count, 1u);
    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(g_frames, 1u);
}

// A byte through the serial port is card activity: the next poll takes its
// cycle (a card transfer holds VBlank from there on).
TEST_F(IrqAttention, SerialByteIsCardActivity) {
    settle(0, 0, 0x401);
    const uint32_t seq = psx_sio_byte_seq();
    psx_mem_write16(0x1F80104Au, 0x0003u);  // TX enable, select
    psx_mem_write8(0x1F801040u, 0x01u);     // a pad's address byte
    ASSERT_NE(psx_sio_byte_seq(), seq);
    EXPECT_EQ(g_psx_irq_attention_at, 0u);
    g_psx_cycles += 1000;
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_card_activity_seq, psx_sio_byte_seq());
    EXPECT_EQ(g_psx_card_activity_cycle, g_psx_cycles);
}

// Every 16384th service pumps the debug port: the count runs through idle
// polls, and the one that reaches the period takes the full service.
TEST_F(IrqAttention, PumpCadenceIsCounted) {
    settle(0, 0, 0x401);
    g_psx_irq_service_count = 0x3FFE;
    g_psx_irq_attention_at = UINT64_MAX - 1;  // marks a word no full service left
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_irq_attention_at, UINT64_MAX - 1);
    psx_irq_poll(&ctx, 0x80012340u);
    EXPECT_EQ(g_psx_irq_service_count, 0x4000u);
    EXPECT_EQ(g_psx_irq_attention_at, UINT64_MAX);
}

// Translated loops over RAM under VBlank interrupts, each run on the summed
// path and on the per-instruction path after a first run that warms the
// instruction cache: one that waits on RAM for the handler (three VBlanks)
// has its turns up to each event charged at once; one that counts its turns
// down (150000 turns, over two VBlanks) is run turn by turn. Both end
// at the same cycle, after the same deliveries at the same pc, either way.
TEST_F(IrqDelivery, AnIdleLoopSkipsToTheEventAtTheSameCycles) {
    struct Case {
        const char *entry;
        uint32_t a0, a1;
        bool skips;
        uint32_t count;
    };
    const Case cases[] = {{"idle_wait", 3, 0, true, 3}, {"count_wait", 0, 150000, false, 2}};
    struct Result {
        uint64_t cycles, skipped, frames;
        uint32_t count, epc, a1;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry);
        auto run = [&](int exact) {
            recomp_test::reset_machine(ctx, prog);
            g_frames = 0;
            install_vector(prog.at("irq_handler"));
            set_mb(kMode, 0);
            g_psx_exact_path = exact;
            ctx.gpr[4] = c.a0;
            ctx.gpr[5] = c.a1;
            g_psx_i_mask = 1u << PSX_IRQ_VBLANK;
            ctx.cop0[PSX_COP0_SR] = 0x401;
            psx_irq_attention_set();
            const uint64_t skipped = g_psx_idle_skip_cycles;
            psx_dispatch(&ctx, prog.at(c.entry));
            const Result r{g_psx_cycles, g_psx_idle_skip_cycles - skipped, g_frames, mb(kCount), mb(kEpc), ctx.gpr[5]};
            g_psx_exact_path = -1;
            return r;
        };
        (void)run(1);
        const Result exact = run(1), summed = run(0);
        EXPECT_EQ(exact.count, c.count);
        EXPECT_EQ(exact.skipped, 0u);
        if (c.skips) EXPECT_GT(summed.skipped, 3u * (PSX_VBLANK_PERIOD / 2));
        else EXPECT_EQ(summed.skipped, 0u);
        EXPECT_EQ(summed.cycles, exact.cycles);
        EXPECT_EQ(summed.count, exact.count);
        EXPECT_EQ(summed.frames, exact.frames);
        EXPECT_EQ(summed.epc, exact.epc);
        EXPECT_EQ(summed.a1, 0u);
    }
}

}  // namespace
