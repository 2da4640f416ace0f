// The block runner and the call-out decision of interpreted JAL/JALR: code
// without a translation runs in the interpreter and calls into translated
// code, which comes back through the continuation model.
#include <cstdlib>
#include <vector>

#include "core/dispatch_miss.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "platform/stack.h"
#include "tests/core/test_dispatch_fixture.h"
#include "tests/support/crash_file.h"

namespace dispatch_test {
namespace {

TEST_F(DispatchTest, RunnerDeclinesATargetWhoseFirstWordIsUnsupported) {
    g_psx_in_interpreter = 0;
    EXPECT_EQ(psx_interp_run_block(&ctx, guest::kIUnsupported, 0), 0);
    EXPECT_EQ(g_psx_dirty_blocks, 0u);
    EXPECT_EQ(g_psx_dirty_insns, 0u);
    EXPECT_EQ(g_psx_in_interpreter, 0);
    EXPECT_EQ(g_psx_interp_aborted, 0);  // consumed, not left for the next step
}

TEST_F(DispatchTest, RunnerDeclinesCodeThatNeedsNoInterpreter) {
    // Below 64 KiB, not marked: the dispatch-miss handling takes it.
    EXPECT_EQ(psx_interp_run_block(&ctx, 0x80001000, 0), 0);
    EXPECT_EQ(g_psx_dirty_blocks, 0u);
}

TEST_F(DispatchTest, InterpretedJalIntoTranslatedCodeReturnsAndContinues) {
    psx_dispatch(&ctx, guest::kICall);  // a0 = 41; JAL leaf; s2 = v0
    EXPECT_EQ(ctx.gpr[s2], 42u);
    EXPECT_EQ(ctx.gpr[ra], guest::kICall + 12);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_mixed_depth_now, 0);
    EXPECT_EQ(g_psx_in_interpreter, 0);
    EXPECT_EQ(g_psx_bail_first_count, 0u);
    // One runner call: the translated leaf ran inside it.
    EXPECT_EQ(g_psx_dirty_blocks, 1u);
}

TEST_F(DispatchTest, CalleeEndingWithoutContinuationContinuesAtTheReturnAddress) {
    // kRet0 jumps to 0 with ra and sp as the JAL left them: the call is complete.
    psx_dispatch(&ctx, guest::kICallRet0);
    EXPECT_EQ(ctx.gpr[s3], 7u);
    EXPECT_EQ(g_psx_bail_first_count, 0u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, SliceOrReplayKeepsInterpretedCallsInTheInterpreter) {
    for (int mode = 0; mode < 2; mode++) {
        (mode == 0 ? g_psx_slice_active : g_psx_lockstep_replaying) = 1;
        ctx.gpr[v0] = 0;
        ASSERT_EQ(psx_interp_run_block(&ctx, guest::kICall, 0), 1);
        // The callee was not run natively: the runner stops at it, because its
        // page runs translated code.
        EXPECT_EQ(ctx.pc, guest::kLeaf) << mode;
        EXPECT_EQ(ctx.gpr[v0], 0u) << mode;
        g_psx_slice_active = g_psx_lockstep_replaying = 0;
    }
}

TEST_F(DispatchTest, JalToUndecodableMustInterpretCalleeGoesThroughTheDispatcher) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    psx_dispatch(&ctx, guest::kICallUndecodable);
    // The dispatcher found nothing to run there (one miss record) and the
    // call came back to its return address.
    ASSERT_EQ(psx_trace_dispatch_miss_total(), 1u);
    DispatchMissEntry e{};
    psx_trace_dispatch_miss_get(0, &e);
    EXPECT_EQ(e.addr, guest::kUndecodable);
    EXPECT_EQ(ctx.gpr[s4], 5u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, JalToDecodableMustInterpretCalleeIsInterpreted) {
    // Redirect the JAL of kICallUndecodable to kIStraight (v0 = 4, v1 = 5, JR $zero).
    poke32(guest::kICallUndecodable, jal(guest::kIStraight));
    psx_dispatch(&ctx, guest::kICallUndecodable);
    EXPECT_EQ(ctx.gpr[v0], 4u);
    EXPECT_EQ(ctx.gpr[v1], 5u);
    EXPECT_EQ(ctx.gpr[s4], 0u);  // the callee ended the run: no return to the caller
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, InstructionGuardYieldsAfterAMillionInstructions) {
    // BEQ $zero, $zero to itself: one step is the branch and its delay slot.
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIGuardLoop, 0), 1);
    EXPECT_EQ(ctx.pc, guest::kIGuardLoop);
    EXPECT_EQ(g_psx_dirty_guard_yields, 1u);
    EXPECT_STREQ(g_psx_dirty_unsupported_msg, "instruction guard");
    EXPECT_EQ(g_psx_dirty_unsup_last_pc, guest::kIGuardLoop);
    EXPECT_EQ(g_psx_dirty_unsup_last_insn, beq(zero, zero, -1));
    EXPECT_EQ(g_psx_dirty_unsup_entry, guest::kIGuardLoop);
    EXPECT_EQ(g_psx_dirty_unsup_entry_insns, 1000000u);
    EXPECT_EQ(g_psx_dirty_insns, 2000000u);  // branches and delay slots
    EXPECT_EQ(g_psx_dirty_blocks, 1u);
    // counted once, not twice
    uint64_t counted = 0;
    for (const DirtyEntryStat &e : g_psx_dirty_entry_hash)
        if (e.pc == (guest::kIGuardLoop & 0x1FFFFFFF)) counted = e.insns;
    EXPECT_EQ(counted, 1000000u);
    EXPECT_EQ(g_psx_in_interpreter, 0);
}

// Code the interpreter cannot run, after some that it ran, is a failure:
// the reason on standard error and in the crash line, status 1; never the
// normal end of a run.
TEST_F(DispatchTest, UnsupportedWordMidCallEndsTheRunAsAFailure) {
    test_support::use_private_cwd();
    EXPECT_EXIT(psx_interp_run_block(&ctx, guest::kIMidAbort, 0), ::testing::ExitedWithCode(1),
                "INTERPRETER ABORT: primary opcode at PC=0x80100214");
    EXPECT_EQ(test_support::crash_line(), "INTERPRETER ABORT: primary opcode at PC=0x80100214 (word 0xFFFFFFFF)\n");
}

TEST_F(DispatchTest, RunnerStopsAtTheAwaitedReturnAddress) {
    const uint64_t services = g_psx_irq_service_count;
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, guest::kIStraight + 4), 1);
    EXPECT_EQ(ctx.pc, guest::kIStraight + 4);
    EXPECT_EQ(ctx.gpr[v0], 4u);
    EXPECT_EQ(ctx.gpr[v1], 0u);  // not interpreted
    // Events were serviced at the return address, with it as the safe resume pc.
    EXPECT_EQ(g_psx_irq_service_count, services + 1);
    EXPECT_EQ(g_psx_irq_service_pc, guest::kIStraight + 4);
    EXPECT_EQ(g_psx_dirty_safe_resume_pc, 0u);
}

TEST_F(DispatchTest, SentinelOutsideAHandlerEndsWithPcZero) {
    ctx.pc = 0x1234;
    ASSERT_EQ(psx_interp_run_block(&ctx, PSX_EXC_RETURN_SENTINEL, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_reach_dirty_count, 1u);
    EXPECT_EQ(g_psx_reach_traps_count, 1u);
    EXPECT_EQ(g_psx_in_interpreter, 0);

    // Through the loop: the runner takes it before the dispatch-miss handling.
    psx_dispatch(&ctx, PSX_EXC_RETURN_SENTINEL);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_reach_traps_count, 2u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);
}

TEST_F(DispatchTest, TakenBranchFromBelow64KiBEndsTheRunnerCall) {
    // The same J to kIStraight (must-interpret) from a marked page below
    // 64 KiB and from one above it.
    psx_mem_mark_interp_pages(0xF000, 0x1000);
    guest::poke(0x8000F000, {j(guest::kIStraight), nop()});
    guest::poke(0x80100700, {j(guest::kIStraight), nop()});

    ASSERT_EQ(psx_interp_run_block(&ctx, 0x8000F000, 0), 1);
    EXPECT_EQ(ctx.pc, guest::kIStraight);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(g_psx_overlay_interp_entries, 1u);  // below 64 KiB counts

    ASSERT_EQ(psx_interp_run_block(&ctx, 0x80100700, 0), 1);
    EXPECT_EQ(ctx.pc, 0u);  // went on into kIStraight, which jumps to 0
    EXPECT_EQ(ctx.gpr[v0], 4u);
    EXPECT_EQ(g_psx_overlay_interp_entries, 2u);  // at or above the overlay base counts
    EXPECT_EQ(g_psx_dirty_flow_total, 1u);        // the one branch taken inside the call
    EXPECT_EQ(g_psx_dirty_flow_ring[0].branch_pc, 0x80100700u);
    EXPECT_EQ(g_psx_dirty_flow_ring[0].target_pc, guest::kIStraight);
}

TEST_F(DispatchTest, EntryCountsAndBlockRecords) {
    g_psx_frame_count = 77;
    ctx.gpr[a0] = 0xA0;
    ctx.gpr[t2] = 0x72;
    ctx.gpr[ra] = 0x80001111;
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, guest::kIStraight + 4), 1);
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight + 4, 0), 1);
    ASSERT_EQ(g_psx_dirty_block_seq, 2u);
    const DirtyBlockEntry &b = g_psx_dirty_block_ring[0];
    EXPECT_EQ(b.seq, 0u);
    EXPECT_EQ(b.target, guest::kIStraight);
    EXPECT_EQ(b.a0, 0xA0u);
    EXPECT_EQ(b.t2, 0x72u);
    EXPECT_EQ(b.ra, 0x80001111u);
    EXPECT_EQ(b.sp, kStackTop);
    EXPECT_EQ(b.frame, 77u);
    EXPECT_EQ(g_psx_dirty_block_ring[1].target, guest::kIStraight + 4);

    // The second call entered where the first ended: not a fresh entry.
    const struct { uint32_t pc; uint64_t hits, insns, fresh; } rows[] = {
        {guest::kIStraight & 0x1FFFFFFF, 1, 1, 1},
        {(guest::kIStraight + 4) & 0x1FFFFFFF, 1, 2, 0},
    };
    for (const auto &r : rows) {
        const DirtyEntryStat *found = nullptr;
        for (const DirtyEntryStat &e : g_psx_dirty_entry_hash)
            if (e.pc == r.pc) found = &e;
        ASSERT_NE(found, nullptr) << std::hex << r.pc;
        EXPECT_EQ(found->hits, r.hits);
        EXPECT_EQ(found->insns, r.insns);
        EXPECT_EQ(found->fresh, r.fresh);
    }
    EXPECT_EQ(g_psx_dirty_last_exit_pc, 0u);
    EXPECT_EQ(g_psx_dirty_blocks, 2u);
}

TEST_F(DispatchTest, InstructionLogReadsGuestPointersFromTheImagesOnly) {
    // The task pointer at scratchpad 0x1D4 and the current TCB behind [0x108].
    const uint32_t task = 0x80100F00;
    std::memcpy(g_psx_scratchpad + 0x1D4, &task, 4);
    poke32(0x80100F48, 0x56781234);  // halfwords at task + 0x48 and + 0x4A
    poke32(0x108, 0x80100E00);
    poke32(0x80100E00, 0x80100D00);
    g_psx_insn_gate_lo = guest::kIStraight & 0x1FFFFFFF;
    g_psx_insn_gate_hi = g_psx_insn_gate_lo + 8;  // the two ADDIUs
    ctx.gpr[s0] = 0x50;
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, 0), 1);
    ASSERT_EQ(g_psx_insn_log_seq, 2u);
    const InsnLogEntry &e = g_psx_insn_ring[1];
    EXPECT_EQ(e.pc, guest::kIStraight + 4);
    EXPECT_EQ(e.insn, addiu(v1, zero, 5));
    EXPECT_EQ(e.next_pc, guest::kIStraight + 8);
    EXPECT_EQ(e.result_pc, guest::kIStraight + 8);
    EXPECT_EQ(e.v0, 4u);
    EXPECT_EQ(e.v1, 5u);
    EXPECT_EQ(e.s0_before, 0x50u);
    EXPECT_EQ(e.tcb, 0x80100D00u);
    EXPECT_EQ(e.task_ptr, task);
    EXPECT_EQ(e.task_mode, 0x1234u);
    EXPECT_EQ(e.task_submode, 0x5678u);
    EXPECT_EQ(e.transferred, 0u);

    // A task pointer into I/O reads as 0 without touching a register.
    const uint32_t io_task = 0x1F801800 - 0x48;
    std::memcpy(g_psx_scratchpad + 0x1D4, &io_task, 4);
    g_psx_io_access_cost = 1;
    const uint64_t io = g_psx_io_cycles;
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, 0), 1);
    EXPECT_EQ(g_psx_insn_ring[3].task_ptr, io_task);
    EXPECT_EQ(g_psx_insn_ring[3].task_mode, 0u);
    EXPECT_EQ(g_psx_insn_ring[3].task_submode, 0u);
    EXPECT_EQ(g_psx_io_cycles, io);
    g_psx_io_access_cost = 0;
}

TEST_F(DispatchTest, FreezeTargetSnapshotsOnceAndStopsTheRecords) {
    g_psx_freeze_target = guest::kIStraight + 8;  // the JR $zero
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, 0), 1);
    EXPECT_EQ(g_psx_freeze_snap_valid, 1);
    EXPECT_EQ(g_psx_freeze_snap_pc, guest::kIStraight + 4);  // the instruction whose next pc it is
    EXPECT_EQ(g_psx_freeze_snap_insn, addiu(v1, zero, 5));
    EXPECT_EQ(g_psx_freeze_snap_regs[v1], 5u);
    EXPECT_EQ(g_psx_trace_frozen, 1);
    const uint64_t blocks = g_psx_dirty_block_seq;
    ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, 0), 1);
    EXPECT_EQ(g_psx_dirty_block_seq, blocks);
}

TEST_F(DispatchTest, RaWatchCapturesTheFirstLoadOfTheValue) {
    guest::poke(0x80100600, {lw(ra, 0x10, t0), nop(), jr(zero), nop(), 0x80123456});
    ctx.gpr[t0] = 0x80100600;
    ctx.gpr[ra] = 0x1111;
    g_psx_ra_watch_value = 0x80123456;
    ASSERT_EQ(psx_interp_run_block(&ctx, 0x80100600, 0), 1);
    EXPECT_EQ(g_psx_ra_watch_valid, 1);
    EXPECT_EQ(g_psx_ra_watch_before_ra, 0x1111u);
    EXPECT_EQ(g_psx_ra_watch_load_pc, 0x80100600u);
    EXPECT_EQ(g_psx_ra_watch_insn, lw(ra, 0x10, t0));
    EXPECT_EQ(g_psx_ra_watch_src_addr, 0x80100610u);
    EXPECT_EQ(g_psx_ra_watch_regs[ra], 0x80123456u);
}

TEST_F(DispatchTest, DispatchProfilesCountPerFrame) {
    // 0x8001A954 lies in game text with no translation: each call interprets it.
    g_psx_frame_count = 5;
    psx_interp_run_block(&ctx, 0x8001A954, 0);
    psx_interp_run_block(&ctx, 0x8001A954, 0);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.cur_frame, 5u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.cur_count, 2u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.count, 0u);
    g_psx_frame_count = 6;
    psx_interp_run_block(&ctx, 0x8001A954, 0);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.count, 1u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.history[0].f, 5u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.history[0].n, 2u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.max_per_frame, 2u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.cur_frame, 6u);
    EXPECT_EQ(g_psx_prof_dispatch_8001a954.cur_count, 1u);
    EXPECT_EQ(g_psx_prof_dispatch_80046264.cur_frame, 0xFFFFFFFFu);
}

TEST_F(DispatchTest, Every64thRunnerCallServicesEventsFirst) {
    const struct { uint32_t calls_before; uint64_t services; } rows[] = {
        {0, 1},   // only the service at the return address
        {63, 2},  // the 64th call also services at its entry
    };
    for (const auto &r : rows) {
        g_psx_dirty_runner_calls = r.calls_before;
        const uint64_t before = g_psx_irq_service_count;
        ASSERT_EQ(psx_interp_run_block(&ctx, guest::kIStraight, guest::kIStraight + 4), 1);
        EXPECT_EQ(g_psx_irq_service_count - before, r.services) << r.calls_before;
    }
}

// ---- the text guard and must-interpret game pages ------------------------------

TEST_F(DispatchTest, ChangedTextPageIsInterpretedNotRunFromItsStaleTranslation) {
    static std::vector<uint8_t> image(g_psx_ram + 0x10000, g_psx_ram + 0x20000);
    psx_mem_text_guard_arm(0x10000, image.data(), 0x10000);
    // The guest rewrites the function: addiu v0, zero, 2.
    ctx.write32(guest::kTextGuarded, addiu(v0, zero, 2));
    call(guest::kTextGuarded);
    EXPECT_EQ(ctx.gpr[v0], 2u);
    EXPECT_GT(g_psx_dirty_blocks, 0u);
    EXPECT_NE(g_psx_text_guard_changed[0] & (1u << 0x11), 0u);
    EXPECT_EQ(ctx.pc, 0u);
    // An untouched page of the same text still runs its translation.
    const uint64_t blocks = g_psx_dirty_blocks;
    ctx.gpr[a0] = 1;
    call(guest::kLeaf);
    EXPECT_EQ(ctx.gpr[v0], 2u);
    EXPECT_EQ(g_psx_dirty_blocks, blocks);
}

TEST_F(DispatchTest, MustInterpretTextPageStillEntersItsTranslation) {
    psx_mem_mark_interp_pages(guest::kMustInterp & 0x1FFFFFFF, 0x1000);
    call(guest::kMustInterp);
    EXPECT_EQ(ctx.gpr[v0], 1u);
    EXPECT_EQ(g_psx_dirty_blocks, 0u);  // the translation ran, not the interpreter
    EXPECT_EQ(ctx.pc, 0u);
    // A mid-function address has no entry: that is interpreted.
    ctx.gpr[v0] = 0;
    call(guest::kMustInterp + 4);  // jr ra
    EXPECT_EQ(g_psx_dirty_blocks, 1u);
    EXPECT_EQ(ctx.pc, 0u);
}

// ---- checks on the way back from a call ------------------------------------------

TEST_F(DispatchTest, BailCheck) {
    const uint32_t ret = 0x8010000C, sp0 = 0x801FFE00;
    const struct {
        const char *name;
        uint32_t escape, pc, ra, sp;
        int result;
        uint32_t escape_after, pc_after;
        uint64_t first, resolved;
    } rows[] = {
        {"consistent", 0, 0, ret, sp0, 0, 0, 0, 0, 0},
        {"consistent kuseg ra", 0, 0, 0x0010000C, sp0, 0, 0, 0, 0, 0},
        {"wrong ra", 0, 0, 0x80105000, sp0, 1, 1, 0x80105000, 1, 0},
        {"wrong sp", 0, 0, ret, sp0 - 8, 1, 1, ret, 1, 0},
        {"awaited", 1, 0xA010000C, 0x1, sp0, 0, 0, 0, 0, 1},
        {"other level's pc", 1, 0x80105000, ret, sp0, 1, 1, 0x80105000, 0, 0},
        {"other level's sp", 1, ret, ret, sp0 + 8, 1, 1, ret, 0, 0},
    };
    for (const auto &r : rows) {
        g_psx_dispatch_escape = r.escape;
        g_psx_bail_first_count = g_psx_bail_resolved_count = 0;
        ctx.pc = r.pc;
        ctx.gpr[ra] = r.ra;
        ctx.gpr[sp] = r.sp;
        EXPECT_EQ(psx_interp_bail_check(&ctx, ret, sp0), r.result) << r.name;
        EXPECT_EQ(g_psx_dispatch_escape, r.escape_after) << r.name;
        EXPECT_EQ(ctx.pc, r.pc_after) << r.name;
        EXPECT_EQ(g_psx_bail_first_count, r.first) << r.name;
        EXPECT_EQ(g_psx_bail_resolved_count, r.resolved) << r.name;
    }
    g_psx_dispatch_escape = 0;
}

TEST_F(DispatchTest, ReturnCheckContinuesAtRet) {
    EXPECT_EQ(psx_interp_return_check(&ctx, 0x80100020, 0), 0);
    EXPECT_EQ(ctx.pc, 0x80100020u);
    g_psx_dispatch_escape = 1;  // a raised escape ends the activity
    EXPECT_EQ(psx_interp_return_check(&ctx, 0x80100020, 0), 1);
    g_psx_dispatch_escape = 0;
}

// ---- the host-stack guard ----------------------------------------------------------

// Runs f with at least `bytes` of host stack in use.
template <typename F>
__attribute__((noinline)) void at_depth(size_t bytes, F &&f) {
    volatile char pad[4096];
    pad[0] = 1;
    if (psx_stack_used() < bytes) at_depth(bytes, f);
    else f();
    pad[1] = pad[0];  // keeps the frame: no tail call
}

TEST(HostStack, UsedGrowsWithDepthAndStaysInsideTheBounds) {
    uintptr_t low = 0, high = 0;
    ASSERT_EQ(psx_stack_bounds(&low, &high), 1);
    EXPECT_LT(low, high);
    const size_t shallow = psx_stack_used();
    EXPECT_GT(shallow, 0u);
    size_t deep = 0;
    at_depth(shallow + 64 * 1024, [&] { deep = psx_stack_used(); });
    EXPECT_GE(deep, shallow + 64 * 1024);
    EXPECT_LT(deep, high - low);

    // A fiber's own stack replaces the thread's while it runs.
    static char fiber_stack[64 * 1024];
    psx_stack_set_fiber_bounds((uintptr_t)fiber_stack, (uintptr_t)fiber_stack + sizeof fiber_stack);
    ASSERT_EQ(psx_stack_bounds(&low, &high), 1);
    EXPECT_EQ(low, (uintptr_t)fiber_stack);
    EXPECT_EQ(psx_stack_used(), 0u);  // this frame is not on that stack
    psx_stack_set_fiber_bounds(0, 0);
    EXPECT_GT(psx_stack_used(), 0u);
}

class HostStackGuard : public DispatchTest {};

TEST_F(HostStackGuard, DeepStackHandsTheCallToAnOuterLevel) {
    setenv("PSX_MIXED_STACK_KB", "64", 1);
    int result = -1;
    at_depth(96 * 1024, [&] { result = psx_interp_run_block(&ctx, guest::kICall, 0); });
    EXPECT_EQ(result, 1);
    EXPECT_EQ(g_psx_dispatch_escape, 1u);
    EXPECT_EQ(ctx.pc, guest::kLeaf);  // the call the outer level must make
    EXPECT_EQ(ctx.gpr[v0], 0u);       // not made here
    EXPECT_EQ(ctx.gpr[ra], guest::kICall + 12);
    g_psx_dispatch_escape = 0;
}

TEST_F(HostStackGuard, OutermostLevelMakesTheCallAfterTheEscape) {
    setenv("PSX_MIXED_STACK_KB", "64", 1);
    at_depth(96 * 1024, [&] { psx_dispatch(&ctx, guest::kICall); });
    EXPECT_EQ(ctx.gpr[s2], 42u);
    EXPECT_EQ(g_psx_bail_flattened_count, 1u);
    EXPECT_EQ(g_psx_dispatch_escape, 0u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(HostStackGuard, ShallowStackOrGuardOffCallsDirectly) {
    for (const char *owner : {"1", "0"}) {
        // Each row runs in a child: the switches are read once per process.
        EXPECT_EXIT(
            {
                setenv("PSX_MIXED_STACK_KB", owner[0] == '1' ? "700" : "64", 1);
                setenv("PSX_MIXED_OWNER", owner, 1);
                at_depth(96 * 1024, [&] { psx_interp_run_block(&ctx, guest::kICall, 0); });
                std::exit(g_psx_dispatch_escape == 0 && ctx.gpr[s2] == 42 ? 0 : 3);
            },
            ::testing::ExitedWithCode(0), "")
            << owner;
    }
}

// ---- the recursion guard -------------------------------------------------------------

TEST_F(DispatchTest, RecursionGuardIsFatalAboveTheLimit) {
    const struct { const char *limit; int32_t depth; bool trips; } rows[] = {
        {"", 257, true}, {"", 256, false}, {"40", 41, true}, {"40", 40, false}, {"5", 33, true}, {"5", 32, false},
    };
    for (const auto &r : rows) {
        EXPECT_EXIT(
            {
                setenv("PSX_RECURSION_LIMIT", r.limit, 1);
                g_psx_dispatch_depth = r.depth;
                psx_interp_run_block(&ctx, guest::kIStraight, 0);
                std::exit(0);
            },
            ::testing::ExitedWithCode(r.trips ? 1 : 0), r.trips ? "dispatch recursion guard tripped" : "")
            << r.limit << " " << r.depth;
    }
}

}  // namespace
}  // namespace dispatch_test
