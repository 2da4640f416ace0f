// Guest threads switched at SYSCALL 3, deterministic and on host fibers; the
// critical sections; the thread records and the scheduler loop's failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/psx_core.h"
#include "core/threads.h"
#include "diagnostics/lockstep.h"
#include "tests/recomp/harness.h"
#include "tests/support/crash_file.h"

namespace {

using recomp_test::Program;

// Drives the guest thread scheduler with a small guest program and checks what it leaves in guest
// RAM and in the host globals. The fixture builds a kernel-like process block and thread table,
// open() fills records in that table, and psx_sched_run() or psx_syscall() then acts on them.
// Guest code reports back through a mailbox at kMb, so most checks read memory rather than host
// state. Results have to be read before the next reset(), which rewrites that memory.
constexpr uint32_t kPcb = 0x80001000u, kTcbBase = 0x80002000u, kTcbCount = 4;
// Records are 192 bytes apart, so B is at 0x800020C0 and the one that stays free at 0x80002180.
// The table of four ends at 0x80002300.
constexpr uint32_t kTcbA = kTcbBase, kTcbB = kTcbBase + 192, kTcbFree = kTcbBase + 2 * 192;
constexpr uint32_t kMb = 0x80100000u;

uint32_t rd(uint32_t a) { return psx_mem_read32(a); }
void wr(uint32_t a, uint32_t v) { psx_mem_write32(a, v); }

// The guest keeps its entry count at mailbox +0x100 and the entries from +0x104. The cap of 32
// keeps a runaway or corrupted count from turning a failed check into a huge read.
std::vector<uint32_t> log_entries() {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < rd(kMb + 0x100) && i < 32; i++) v.push_back(rd(kMb + 0x104 + 4 * i));
    return v;
}

class Threads : public ::testing::Test {
protected:
    void SetUp() override {
        prog = recomp_test::load_program(IRQ_DIR, "irq_cases");
        reset();
    }

    // Builds the low-memory pointers the scheduler follows: 0x108 points to the process block,
    // whose first word is the current TCB; 0x110 holds the table base and 0x114 its size in bytes,
    // not in records. Every record starts free, so a test must open() each thread it wants to run.
    void reset() {
        recomp_test::reset_machine(ctx, prog);
        wr(0x108, kPcb);
        wr(kPcb, kTcbA);
        wr(0x110, kTcbBase);
        wr(0x114, kTcbCount * 192);
        for (uint32_t i = 0; i < kTcbCount; i++) wr(kTcbBase + 192 * i, PSX_TCB_STATUS_FREE);
        // The guest threads take their switch targets from these two words, so a test can redirect
        // a switch by rewriting one after reset().
        wr(kMb + 0x1F0, kTcbA);
        wr(kMb + 0x1F4, kTcbB);
    }

    // A thread as the kernel opens one: in use, resume pc, sp, ra 0, SR 0x404.
    void open(uint32_t tcb, uint32_t entry, uint32_t sp) {
        wr(tcb, PSX_TCB_STATUS_IN_USE);
        wr(tcb + PSX_TCB_OFF_RESUME_PC, entry);
        // Registers are stored from offset 8, four bytes each, so sp (r29) is at +124 and ra (r31)
        // at +132.
        wr(tcb + 8 + 4 * 29, sp);
        wr(tcb + 8 + 4 * 31, 0);
        wr(tcb + PSX_TCB_OFF_SR, 0x404);
    }

    // Makes the program's own pages run in the interpreter instead of as compiled code. The mask
    // strips the segment bits because pages are marked by physical address. Call it after reset()
    // and before the run.
    void interpret_text() { psx_mem_mark_interp_pages(prog.load & 0x1FFFFFFFu, (uint32_t)prog.text.size()); }

    Program prog;
    CpuContext ctx{};
};

// A and B alternate at each switch, and A logs last. A lost switch, or a thread restarted from its
// entry, would change this order.
const std::vector<uint32_t> kSwitchLog = {0xA1, 0xB1, 0xA2, 0xB2, 0xA3};

TEST_F(Threads, DeterministicSwitchesRunEachThreadFromItsTcb) {
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    open(kTcbB, prog.at("thread_b"), 0x801FE000u);
    psx_sched_run(&ctx);
    EXPECT_EQ(log_entries(), kSwitchLog);
    EXPECT_EQ(rd(kMb + 0x1F8), 0x5Au);  // A's s0
    EXPECT_EQ(rd(kMb + 0x1FC), 0x5Bu);  // B's s0
    EXPECT_EQ(rd(kPcb), kTcbA);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    // A's TCB holds what it had at its last switch: resume at its ra, SR pushed.
    EXPECT_EQ(rd(kTcbA + 8 + 4 * 16), 0x5Au);
    // The switch saves the caller's ra as its resume pc, so the thread comes back as if the call
    // that made the SYSCALL had returned.
    EXPECT_EQ(rd(kTcbA + PSX_TCB_OFF_RESUME_PC), rd(kTcbA + 8 + 4 * 31));
    EXPECT_EQ(rd(kTcbA + PSX_TCB_OFF_SR), 0x404u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(Threads, FiberModeEndsInTheSameRam) {
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    open(kTcbB, prog.at("thread_b"), 0x801FE000u);
    psx_sched_run(&ctx);
    // Covers all of RAM, including the TCBs and guest stacks, so the two modes must agree on saved
    // contexts and not just on the log. It must be taken before reset() rewrites RAM.
    const uint32_t deterministic = psx_crc32(g_psx_ram, PSX_RAM_SIZE);
    ASSERT_EQ(log_entries(), kSwitchLog);

    reset();
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    open(kTcbB, prog.at("thread_b"), 0x801FE000u);
    psx_sched_set_hle_default(0);
    // Without this check a setting that failed to take would compare the deterministic mode with
    // itself and pass.
    ASSERT_EQ(psx_sched_hle_enabled(), 0);
    psx_sched_run(&ctx);
    EXPECT_EQ(log_entries(), kSwitchLog);
    EXPECT_EQ(rd(kMb + 0x1F8), 0x5Au);
    EXPECT_EQ(rd(kMb + 0x1FC), 0x5Bu);
    EXPECT_EQ(psx_crc32(g_psx_ram, PSX_RAM_SIZE), deterministic);
    EXPECT_NE(g_psx_sched_fiber, nullptr);
    EXPECT_EQ(g_psx_thread_fibers[1].tcb, kTcbB);
    EXPECT_EQ(g_psx_thread_fibers[1].finished, 1u);
}

TEST_F(Threads, InterpretedSwitchesLandWithIdleGlobals) {
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    open(kTcbB, prog.at("thread_b"), 0x801FE000u);
    interpret_text();
    psx_sched_run(&ctx);
    EXPECT_EQ(log_entries(), kSwitchLog);
    EXPECT_EQ(rd(kMb + 0x1F8), 0x5Au);
    // A switch leaves the interpreter in mid-run, so each nesting depth, flag and saved pc has to
    // be back at rest once the loop ends. A stale value here would carry over into the next
    // dispatch.
    EXPECT_EQ(g_psx_in_interpreter, 0);
    EXPECT_EQ(g_psx_mixed_depth_now, 0);
    EXPECT_EQ(g_psx_slice_active, 0);
    EXPECT_EQ(g_psx_hook_bypass_depth, 0);
    EXPECT_EQ(g_psx_irq_poll_pc, 0u);
    EXPECT_EQ(g_psx_dirty_safe_resume_pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_dispatch_escape, 0u);
}

TEST_F(Threads, ChangeThreadToItselfContinuesAfterTheSyscall) {
    // Both execution modes start from a fresh reset, so the second pass can't succeed on the log
    // or mailbox of the first.
    for (int interpreted : {0, 1}) {
        reset();
        open(kTcbA, prog.at("thread_self"), 0x801FF000u);
        if (interpreted) interpret_text();
        psx_sched_run(&ctx);
        EXPECT_EQ(log_entries(), std::vector<uint32_t>{0xC1}) << interpreted;
        EXPECT_EQ(rd(kMb + 0x1F8), 0x77u) << interpreted;
    }
}

// The target is free: the caller goes on at its ra with the registers it has
// now, not with whatever its TCB held before.
TEST_F(Threads, ChangeThreadToAFreeTcbReturnsWithTheCallersRegisters) {
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    // Points A's switch target at a free record. Each of A's switches then falls straight through,
    // giving A's three log entries with none from B between them.
    wr(kMb + 0x1F4, kTcbFree);
    psx_sched_run(&ctx);
    EXPECT_EQ(log_entries(), (std::vector<uint32_t>{0xA1, 0xA2, 0xA3}));
    EXPECT_EQ(rd(kMb + 0x1F8), 0x5Au);
    EXPECT_EQ(rd(kPcb), kTcbA);
}

TEST_F(Threads, BeforeTheKernelTablesTheLoopDispatchesThePc) {
    // A null process block pointer means there is no current TCB to load, so the loop starts from
    // ctx.pc instead.
    wr(0x108, 0);
    ctx.pc = prog.at("victim");
    psx_sched_run(&ctx);
    EXPECT_EQ(rd(kMb + 0x40), 0x100u);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
}

TEST_F(Threads, CriticalSections) {
    struct Row {
        uint32_t code, sr_in, sr_out, v0;
    } rows[] = {
        // Enter clears IEc and IM2 and answers 1 only when both were set.
        {1, 0x401, 0x000, 1}, {1, 0x400, 0x000, 0}, {2, 0x000, 0x401, 0}, {2, 0x404, 0x405, 0},
    };
    // Each row gets its own address, 0x10 apart, so EPC and the log entries can be tied to the
    // call that made them.
    uint32_t at = 0x80010000u;
    for (const Row &r : rows) {
        ctx.gpr[4] = r.code;
        ctx.cop0[PSX_COP0_SR] = r.sr_in;
        // ExcCode 8 sits at bit 2, which adds 0x20: 0x400 becomes 0x420.
        ctx.cop0[PSX_COP0_CAUSE] = 0x400u;  // a pending line stays; ExcCode becomes 8
        ctx.pc = at;
        EXPECT_EQ(psx_syscall(&ctx), 0);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], r.sr_out) << r.code << " " << r.sr_in;
        EXPECT_EQ(ctx.gpr[2], r.v0);
        EXPECT_EQ(ctx.pc, 0u);
        // The exception was taken at the SYSCALL.
        EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], at);
        EXPECT_EQ(ctx.cop0[PSX_COP0_CAUSE], 0x420u);
        at += 0x10;
    }
    CritsecLogEntry out[8];
    uint64_t total = 0, enters = 0, exits = 0;
    // The counts assume just the four calls above, so the extra rows further down have to stay
    // after these checks.
    EXPECT_EQ(psx_thread_critsec_log_get(out, 8, &total, &enters, &exits), 4u);
    EXPECT_EQ(total, 4u);
    EXPECT_EQ(enters, 2u);
    EXPECT_EQ(exits, 2u);
    EXPECT_EQ(out[0].kind, 1u);
    EXPECT_EQ(out[0].sr_before, 0x401u);
    EXPECT_EQ(out[0].sr_after, 0x000u);
    EXPECT_EQ(out[0].epc, 0x80010000u);
    EXPECT_EQ(out[3].kind, 2u);
    EXPECT_EQ(out[3].epc, 0x80010030u);
    // The newest two, oldest first.
    EXPECT_EQ(psx_thread_critsec_log_get(out, 2, nullptr, nullptr, nullptr), 2u);
    // Sequence numbers start at 0, so the newest two of four entries are 2 and 3, the two exits.
    EXPECT_EQ(out[0].sequence, 2u);
    EXPECT_EQ(out[0].sr_before, 0x000u);
    EXPECT_EQ(out[1].sr_after, 0x405u);

    // IEc without IM2 answers 0; other bits stay as they were.
    const Row more[] = {{1, 0x001, 0x000, 0}, {1, 0xFC05, 0xF804, 1}};
    for (const Row &r : more) {
        ctx.gpr[4] = r.code;
        ctx.cop0[PSX_COP0_SR] = r.sr_in;
        ctx.pc = at;
        EXPECT_EQ(psx_syscall(&ctx), 0);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], r.sr_out) << r.sr_in;
        EXPECT_EQ(ctx.gpr[2], r.v0) << r.sr_in;
    }
}

TEST_F(Threads, SaveAndRestoreUseTheTcbLayout) {
    // Each register gets a value that names it, so a slot written at the wrong offset shows up as
    // the wrong number.
    for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x100u + r;
    ctx.hi = 0x11;
    ctx.lo = 0x22;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.cop0[PSX_COP0_CAUSE] = 0x400;
    save_context_to_tcb(&ctx, kTcbB, 0x80012000u);
    for (int r = 1; r < 32; r++)
        EXPECT_EQ(rd(kTcbB + 8 + 4 * r), r == 26 ? 0u : 0x100u + r) << r;  // k0 is not saved
    EXPECT_EQ(rd(kTcbB + 136), 0x80012000u);
    EXPECT_EQ(rd(kTcbB + 140), 0x11u);
    EXPECT_EQ(rd(kTcbB + 144), 0x22u);
    // The push moves the low mode bits up by two, so 0x401 is stored as 0x404; the restore below
    // shifts them back.
    EXPECT_EQ(rd(kTcbB + 148), 0x404u);  // pushed
    EXPECT_EQ(rd(kTcbB + 152), 0x400u);

    CpuContext other{};
    // A zeroed context has no memory callbacks, so they are set before it is used to read the TCB.
    other.read32 = psx_mem_read32;
    other.write32 = psx_mem_write32;
    // A junk value shows that the restore really writes k0, which has no saved value of its own.
    other.gpr[26] = 0xDEAD;
    EXPECT_EQ(restore_context_from_tcb(&other, kTcbB), 0x80012000u);
    EXPECT_EQ(other.gpr[26], 0x80012000u);  // k0 = the resume pc
    EXPECT_EQ(other.gpr[31], 0x11Fu);
    EXPECT_EQ(other.cop0[PSX_COP0_SR], 0x401u);  // popped
    EXPECT_EQ(other.hi, 0x11u);
    // The sequence counter is already one past the newest entry, and the ring holds 256, hence the
    // minus one and the mask. The newest entry belongs to the restore, the last call made.
    const ThreadCtxEntry &e = g_psx_thread_ctx_ring[(g_psx_thread_ctx_seq - 1) & 255];
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.tcb, kTcbB);
    EXPECT_EQ(e.resume_pc, 0x80012000u);
}

// Deterministic ChangeThread called straight: a target that is not a whole
// TCB of the table, or not in use, takes the fallback (the caller resumes
// from its TCB); the same TCB changes nothing.
TEST_F(Threads, ChangeThreadTargetsThatCannotBeSwitchedTo) {
    open(kTcbA, prog.at("thread_a"), 0x801FF000u);
    // In order: an address inside the first record, one record past the table's end, a free
    // record, and null.
    const uint32_t targets[] = {kTcbBase + 8, kTcbBase + 192 * kTcbCount, kTcbFree, 0};
    for (uint32_t t : targets) {
        ctx.gpr[4] = 3;
        ctx.gpr[5] = t;
        ctx.gpr[31] = 0x80015550u;
        ctx.gpr[16] = 0x1616;
        ctx.pc = 0x80010000u;
        // A return of 1 goes with ctx.pc holding the address to resume at; 0 goes with ctx.pc
        // cleared, and the caller carries on after the SYSCALL.
        EXPECT_EQ(psx_syscall(&ctx), 1) << std::hex << t;
        EXPECT_EQ(ctx.pc, 0x80015550u) << std::hex << t;
        EXPECT_EQ(ctx.gpr[16], 0x1616u);
        EXPECT_EQ(rd(kPcb), kTcbA);
    }
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kTcbA;
    ctx.pc = 0x80010000u;
    EXPECT_EQ(psx_syscall(&ctx), 0);
    EXPECT_EQ(ctx.pc, 0u);
}

// Inside a handler ChangeThread always takes the fallback; with no current
// TCB it pops the status stack and resumes at EPC.
TEST_F(Threads, ChangeThreadFallbackWithoutACurrentThread) {
    // With no current TCB there is nowhere to save the caller or reload it from, so the resume
    // address has to come from EPC. The pop turns SR 0x404 into 0x401.
    wr(kPcb, 0);
    ctx.gpr[4] = 3;
    ctx.gpr[5] = kTcbB;
    ctx.cop0[PSX_COP0_SR] = 0x404;
    ctx.cop0[PSX_COP0_EPC] = 0x80013330u;
    EXPECT_EQ(psx_syscall(&ctx), 1);
    EXPECT_EQ(ctx.pc, 0x80013330u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(Threads, HotPairsAndRecursionSample) {
    psx_thread_hot_pair_note(0x1000, 0x801FFF00, 0x2000, 0x3000);
    psx_thread_hot_pair_note(0x1000, 0x801FFF00, 0x2000, 0x3000);
    // Only the target differs, which is enough to make a second distinct pair; the first keeps its
    // count of 2.
    psx_thread_hot_pair_note(0x1000, 0x801FFF00, 0x2004, 0x3000);
    uint32_t f, t, sp, ra, distinct;
    uint64_t n;
    psx_thread_hot_pair_top(&f, &t, &sp, &ra, &n, &distinct);
    EXPECT_EQ(f, 0x1000u);
    EXPECT_EQ(t, 0x2000u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(distinct, 2u);
    // The home slot of (function 0x1000, target 0x2000).
    const uint32_t home = ((0x2000u * 0x9E37u) ^ (0x1000u * 0x9E3779B1u)) & 0x3FFu;
    EXPECT_EQ(g_psx_hot_pairs[home].count, 2u);

    ctx.gpr[31] = 1;
    psx_thread_note_recursion(&ctx, 0x80010000u, 0x80012345u, 7);
    ctx.gpr[31] = 1;
    psx_thread_note_recursion(&ctx, 0x80020000u, 0x80022345u, 8);
    // The sample keeps the first recursion it is given; the second call, with other addresses and
    // tag 8, leaves it untouched.
    EXPECT_EQ(g_psx_recursion_sample.taken, 1u);
    EXPECT_EQ(g_psx_recursion_sample.prev_ra, 0x80010000u);
    EXPECT_EQ(g_psx_recursion_sample.tag, 7u);
}

// Each fatal call runs in a child process, so the parent's context and guest RAM stay as they were
// and one test can make several such calls. The private working directory is set first, which
// keeps crash output from mixing with that of other tests.
class ThreadsDeath : public Threads {
protected:
    void SetUp() override {
        test_support::use_private_cwd();
        Threads::SetUp();
    }
};

TEST_F(ThreadsDeath, SentinelInATcbIsFatal) {
    EXPECT_EXIT(save_context_to_tcb(&ctx, kTcbA, 0x80000048u), ::testing::ExitedWithCode(1), "");
    // Written straight into the record, since the save path refuses to store this value.
    wr(kTcbA + PSX_TCB_OFF_RESUME_PC, 0x80000048u);
    EXPECT_EXIT(restore_context_from_tcb(&ctx, kTcbA), ::testing::ExitedWithCode(1), "");
}

TEST_F(ThreadsDeath, LoopRefusesATcbWithoutAResumePc) {
    // Only the status is set, so the current thread looks runnable while its resume pc is still
    // zero. The loop must stop with a message naming the TCB rather than dispatch address 0.
    wr(kTcbA, PSX_TCB_STATUS_IN_USE);
    EXPECT_EXIT(psx_sched_run(&ctx), ::testing::ExitedWithCode(1), "");
    EXPECT_EQ(test_support::crash_line(), "scheduler: TCB 0x80002000 has non-dispatchable resume PC 0x00000000\n");
}

TEST_F(ThreadsDeath, ResumeAtRefusesUndispatchablePcs) {
    // Zero and the sentinel address are both refused here too, matching the checks on save,
    // restore and the loop.
    EXPECT_EXIT(psx_sched_resume_at(0), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(psx_sched_resume_at(0x80000048u), ::testing::ExitedWithCode(1), "");
}

}  // namespace
