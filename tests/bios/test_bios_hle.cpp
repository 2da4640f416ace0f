// The BIOS high-level hook under the stand-in BIOS: the event program gives
// the same results whether the hook or the translated kernel serves the event
// functions; the cycles the hook charges; the high-level boot that answers
// the shell's call. Expected values follow by hand from the event rules, the
// step list in testrom/bios/programs/events.S and the layout in
// testrom/bios/standin.h.
//
// The event program turns interrupts off before its first event call
// (EnterCriticalSection), although the BIOS starts it with VBlank on: the
// hook charges other cycles than the kernel code, so with interrupts on the
// two runs could take a VBlank at different points. (The program ends well
// within the first frame; it does not rely on that.)
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "core/bios_hook.h"
#include "core/block_charge.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/threads.h"
#include "testrom/bios/standin.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"
#include "tests/support/guest_symbols.h"

namespace {

enum Reg : uint32_t { v0 = 2, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t1 = 9, sp = 29, ra = 31 };

// The event program's mailbox (mirrors events.S).
constexpr uint32_t kMbSteps = 0x000, kMbDone = 0x004, kMbHandlerCalls = 0x008, kMbHandlerLog = 0x010;
constexpr uint32_t kMbBlocks = 0x080, kMbRecords = 0x200, kRecordBytes = 64;
constexpr uint32_t kMailboxBytes = 0x1000;
constexpr uint32_t kDoneMark = 0xE7E70001u;
constexpr uint32_t kFnCritical = 0x100;  // the record of the EnterCriticalSection SYSCALL
// Record words.
constexpr uint32_t kRFn = 0, kRArg = 1, kRV0 = 2, kRS0 = 3, kRFp = 11, kRSp = 12, kRGp = 13, kRRa = 14;

constexpr uint32_t C1 = 0xF0000001u, C2 = 0xF0000002u, C3 = 0xF0000003u, C4 = 0xF0000004u;
constexpr uint32_t kReady = 0x2000u, kCall = 0x1000u;
constexpr uint32_t kFree = 0u, kDisabled = 0x1000u, kEnabled = 0x2000u, kIsReady = 0x4000u;
constexpr uint32_t H(uint32_t i) { return 0xF1000000u | i; }

constexpr uint32_t kOpen = 0x08, kClose = 0x09, kWait = 0x0A, kTest = 0x0B, kEnable = 0x0C, kDisable = 0x0D,
                   kDeliver = 0x07;

// Every call of the program: function, first argument, v0.
struct Step {
    uint32_t fn, arg, v0;
};
const Step kSteps[] = {
    {kFnCritical, 1, 1},  // 0: interrupts were on
    // 1-16: the whole table.
    {kOpen, C1, H(0)}, {kOpen, C1, H(1)}, {kOpen, C1, H(2)}, {kOpen, C1, H(3)}, {kOpen, C2, H(4)}, {kOpen, C1, H(5)},
    {kOpen, C1, H(6)}, {kOpen, C1, H(7)}, {kOpen, C3, H(8)}, {kOpen, C3, H(9)}, {kOpen, C3, H(10)},
    {kOpen, C3, H(11)}, {kOpen, C3, H(12)}, {kOpen, C3, H(13)}, {kOpen, C3, H(14)}, {kOpen, C3, H(15)},
    {kOpen, C4, 0xFFFFFFFFu},                                      // 17: no free block
    {kClose, H(9), 1}, {kOpen, C4, H(9)},                          // 18-19: the lowest free one again
    {kClose, H(15), 1}, {kEnable, H(15), 1}, {kDisable, H(15), 1},  // 20-22: a free block stays free
    {kEnable, H(0), 1}, {kEnable, H(1), 1}, {kEnable, H(3), 1}, {kEnable, H(4), 1}, {kEnable, H(5), 1},
    {kEnable, H(6), 1}, {kEnable, H(7), 1}, {kEnable, H(12), 1}, {kEnable, H(10), 1},  // 23-31
    {kDisable, H(10), 1}, {kDisable, H(8), 1},                                        // 32-33
    {kTest, H(0), 0}, {kTest, H(2), 0},                                               // 34-35: not ready
    {kDeliver, C1, 0}, {kTest, H(0), 1}, {kTest, H(0), 0},                            // 36-38
    {kDeliver, C3, 0}, {kDeliver, C1, 0}, {kWait, H(0), 1}, {kWait, H(2), 0},         // 39-42
    // 43-47: the spare blocks past the table.
    {kEnable, H(16), 1}, {kDisable, H(16), 1}, {kTest, H(17), 1}, {kTest, H(17), 0}, {kClose, H(16), 1},
    {kDeliver, C1, 0}, {kDisable, H(6), 1}, {kDeliver, C1, 0}, {kClose, H(1), 1},  // 48-51
};
constexpr uint32_t kStepCount = sizeof kSteps / sizeof kSteps[0];

// Calls the hook serves: the six event functions, with a handle inside the
// table; WaitEvent and the spare blocks stay with the kernel.
bool served(const Step &s) {
    if (s.fn == kDeliver || s.fn == kOpen) return true;
    if (s.fn == kWait || s.fn == kFnCritical) return false;
    return (s.arg & 0xFFFFu) < STANDIN_ECB_COUNT;
}

// Block contents at the end; the handler field names ev_handler where h is set.
struct Block {
    uint32_t cls, status, spec, mode;
    bool h;
};
const Block kBlocks[STANDIN_ECB_COUNT + STANDIN_ECB_SPARE] = {
    {C1, kIsReady, 0x20, kReady, false},  // 0: delivered at last, never taken since
    {C1, kFree, 0x20, kCall, true},       // 1: closed at the end
    {C1, kDisabled, 0x20, kReady, false},
    {C1, kEnabled, 0x40, kReady, false},
    {C2, kEnabled, 0x20, kReady, false},
    {C1, kEnabled, 0x20, kCall, false},
    {C1, kDisabled, 0x20, kCall, true},   // 6: disabled before the last delivery
    {C1, kEnabled, 0x20, 0x3000, true},
    {C3, kDisabled, 8, kReady, false},
    {C4, kDisabled, 0x99, kReady, false}, // 9: reopened
    {C3, kDisabled, 10, kReady, false},
    {C3, kDisabled, 11, kReady, false},
    {C3, kEnabled, 12, kCall, true},
    {C3, kDisabled, 13, kReady, false},
    {C3, kDisabled, 14, kReady, false},
    {C3, kFree, 15, kReady, false},       // 15: closed, its fields stay
    {0, kFree, 0, 0, false},              // 16: spare, closed
    {C1, kEnabled, 0x20, kReady, false},  // 17: spare, never delivered to
};

// Handler calls: blocks 1 and 6 (step 36), 12 (39), 1 and 6 (40), 1 and 6 (48), 1 (50).
const uint32_t kHandlerArgs[][2] = {{C1, 0x20}, {C1, 0x20}, {C3, 12}, {C1, 0x20},
                                    {C1, 0x20}, {C1, 0x20}, {C1, 0x20}, {C1, 0x20}};
constexpr uint32_t kHandlerCalls = sizeof kHandlerArgs / sizeof kHandlerArgs[0];


uint32_t ram32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFu), 4);
    return v;
}
void set32(uint32_t address, uint32_t v) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &v, 4); }

// Loads the image and runs from the reset vector, as the front end starts
// the guest, until the guest ends.
void boot(CpuContext &ctx, const char *rom) {
    test_support::power_on(ctx, rom);
    psx_sched_run(&ctx);
}

// ---- runs in a child process ----

struct TraceRow {
    uint32_t kind, function, result, repeat;
    uint8_t handled;
};

// What a run leaves; a plain record so that a child can send it back.
struct GuestRun {
    uint32_t mailbox[kMailboxBytes / 4];
    uint32_t kwords[(STANDIN_KWORDS_END - STANDIN_KWORDS) / 4];
    uint32_t pc;
    int32_t sched_state;
    uint64_t trace_count;
    TraceRow trace[64];
    // After the host's own dispatch of the shell, when asked for.
    uint32_t marker_after;
    uint64_t trace_count_after;
    uint64_t cycles;
};

void collect(GuestRun &r, const CpuContext &ctx) {
    std::memcpy(r.mailbox, g_psx_ram + (STANDIN_MAILBOX & 0x1FFFFFu), sizeof r.mailbox);
    std::memcpy(r.kwords, g_psx_ram + STANDIN_KWORDS, sizeof r.kwords);
    r.pc = ctx.pc;
    r.sched_state = g_psx_sched_state;
    r.trace_count = psx_bios_trace_count();
    for (uint64_t k = 0; k < r.trace_count && k < 64; k++) {
        const BiosCallTraceEntry *e = psx_bios_trace_entry(k);
        r.trace[k] = {e->kind, e->function, e->result, e->repeat, e->handled};
    }
    r.cycles = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
}

// Runs body in a fresh child process (every static of the runtime as at
// start) and returns what it collected.
template <class F>
GuestRun in_child(F body) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork failed";
        close(fds[0]);
        close(fds[1]);
        return GuestRun{};
    }
    if (pid == 0) {
        close(fds[0]);
        GuestRun r{};
        body(r);
        const char *p = (const char *)&r;
        size_t left = sizeof r;
        while (left > 0) {
            const ssize_t n = write(fds[1], p, left);
            if (n <= 0) _exit(2);
            p += n;
            left -= (size_t)n;
        }
        _exit(0);
    }
    close(fds[1]);
    GuestRun r{};
    char *p = (char *)&r;
    size_t got = 0;
    while (got < sizeof r) {
        const ssize_t n = read(fds[0], p + got, sizeof r - got);
        if (n <= 0) break;
        got += (size_t)n;
    }
    close(fds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run's process ended with status " << status;
    EXPECT_EQ(got, sizeof r) << "the run's process sent no complete result";
    return r;
}

// exact: the summed-charges switch for the run (-1: as the environment says).
GuestRun run_events(int32_t hle_events, int32_t hle_boot, uint32_t trigger, bool dispatch_shell_after, int32_t exact = -1) {
    return in_child([=](GuestRun &r) {
        g_psx_exact_path = exact;
        psx_bios_hook_install(hle_events, hle_boot);
        psx_boot_trigger_set(trigger);
        CpuContext ctx{};
        boot(ctx, STANDIN_EVENTS_ROM);
        collect(r, ctx);
        if (dispatch_shell_after) {
            // A call of the shell's address from the host, after the boot.
            ctx.gpr[sp] = 0x801FE000u;
            ctx.gpr[ra] = 0x80012000u;
            psx_dispatch_call(&ctx, STANDIN_SHELL_RUN, 0x80012000u);
        }
        r.marker_after = ram32(STANDIN_SHELL_MARKER);
        r.trace_count_after = psx_bios_trace_count();
        psx_mem_set_sr_ptr(nullptr);
    });
}

uint32_t mb(const GuestRun &r, uint32_t offset) { return r.mailbox[offset / 4]; }
uint32_t record(const GuestRun &r, uint32_t step, uint32_t word) {
    return mb(r, kMbRecords + kRecordBytes * step + 4 * word);
}
uint32_t native_calls(const GuestRun &r) {
    uint32_t n = 0;
    for (uint64_t k = 0; k < r.trace_count && k < 64; k++) n += r.trace[k].kind == 0xB0u && r.trace[k].handled;
    return n;
}
uint32_t shell_records(const GuestRun &r) {
    uint32_t n = 0;
    for (uint64_t k = 0; k < r.trace_count && k < 64; k++) n += r.trace[k].kind == PSX_BIOS_KIND_SHELL;
    return n;
}

// ---- the event program with and without the hook ----

TEST(BiosHle, EventProgramGivesTheSameMailboxWithAndWithoutTheHook) {
    const uint32_t entry = test_support::nm_symbol(STANDIN_EVENTS_SYM, "_start");
    const GuestRun hle = run_events(1, 0, entry, false);
    const GuestRun lle = run_events(0, 0, entry, false);

    // Both ran to the end.
    for (const GuestRun *r : {&hle, &lle}) {
        ASSERT_EQ(mb(*r, kMbDone), kDoneMark) << (r == &hle ? "hook" : "no hook");
        EXPECT_EQ(r->pc, 0u);
        EXPECT_EQ(r->sched_state, PSX_SCHED_DONE);
    }

    // Every recorded word, block copy and handler argument is the same.
    for (uint32_t k = 0; k < kMailboxBytes / 4; k++)
        EXPECT_EQ(hle.mailbox[k], lle.mailbox[k]) << "mailbox offset 0x" << std::hex << 4 * k;
    // No interrupt was taken, no SYSCALL reached the kernel (the runtime
    // serves EnterCriticalSection), and the shell ran in both.
    for (uint32_t k = 0; k < sizeof hle.kwords / 4; k++)
        EXPECT_EQ(hle.kwords[k], lle.kwords[k]) << "kernel word 0x" << std::hex << STANDIN_KWORDS + 4 * k;
    EXPECT_EQ(hle.kwords[(STANDIN_VBLANK_COUNT - STANDIN_KWORDS) / 4], 0u);
    EXPECT_EQ(hle.kwords[(STANDIN_SYSCALL_COUNT - STANDIN_KWORDS) / 4], 0u);
    EXPECT_EQ(hle.kwords[(STANDIN_SHELL_MARKER - STANDIN_KWORDS) / 4], (uint32_t)STANDIN_SHELL_MARK);

    // The hook served every event call but WaitEvent and the spare blocks,
    // one record per call site; without it nothing was traced.
    EXPECT_EQ(lle.trace_count, 0u);
    ASSERT_EQ(hle.trace_count, (uint64_t)kStepCount - 1);
    uint32_t native = 0;
    for (uint32_t s = 1; s < kStepCount; s++) {
        const TraceRow &t = hle.trace[s - 1];
        const bool want = served(kSteps[s]);
        EXPECT_EQ(t.kind, 0xB0u) << "step " << s;
        EXPECT_EQ(t.function, kSteps[s].fn) << "step " << s;
        EXPECT_EQ((unsigned)t.handled, want ? 1u : 0u) << "step " << s;
        EXPECT_EQ(t.result, want ? kSteps[s].v0 : 0u) << "step " << s;
        EXPECT_EQ(t.repeat, 1u) << "step " << s;
        native += want;
    }
    EXPECT_EQ(native, kStepCount - 1 - 2 - 5);  // two WaitEvents, five spare-block calls
}

// The program's calls through the B0 vector, served by the hook, charge the
// same cycles whether the game's blocks charge per instruction or summed.
TEST(BiosHle, HookCallsChargeTheSameWithChargesSummedPerBlock) {
    const uint32_t entry = test_support::nm_symbol(STANDIN_EVENTS_SYM, "_start");
    const GuestRun exact = run_events(1, 0, entry, false, 1);
    const GuestRun summed = run_events(1, 0, entry, false, 0);
    ASSERT_EQ(mb(exact, kMbDone), kDoneMark);
    ASSERT_EQ(mb(summed, kMbDone), kDoneMark);
    EXPECT_EQ(summed.cycles, exact.cycles);
    EXPECT_EQ(std::memcmp(summed.mailbox, exact.mailbox, sizeof exact.mailbox), 0);
    EXPECT_EQ(std::memcmp(summed.kwords, exact.kwords, sizeof exact.kwords), 0);
    ASSERT_EQ(summed.trace_count, exact.trace_count);
    EXPECT_EQ(native_calls(summed), native_calls(exact));
    EXPECT_GT(native_calls(exact), 0u);
}

// The hand-derived results, checked on the run with the hook and on the run
// without it.
void expect_event_rules(const GuestRun &r, uint32_t handler, const char *what) {
    ASSERT_EQ(mb(r, kMbDone), kDoneMark) << what;
    ASSERT_EQ(mb(r, kMbSteps), kStepCount) << what;
    EXPECT_EQ(record(r, 1, kRV0), 0xF1000000u) << what;   // the first handle
    EXPECT_EQ(record(r, 17, kRV0), 0xFFFFFFFFu) << what;  // the 17th OpenEvent
    uint32_t prev_ra = 0;
    for (uint32_t s = 0; s < kStepCount; s++) {
        const std::string at = std::string(what) + ", step " + std::to_string(s);
        EXPECT_EQ(record(r, s, kRFn), kSteps[s].fn) << at;
        EXPECT_EQ(record(r, s, kRArg), kSteps[s].arg) << at;
        EXPECT_EQ(record(r, s, kRV0), kSteps[s].v0) << at;
        if (s == 0) continue;  // the kept values are set after it
        for (uint32_t n = 0; n < 8; n++) EXPECT_EQ(record(r, s, kRS0 + n), 0x5EED0010u + n) << at << ", s" << n;
        EXPECT_EQ(record(r, s, kRFp), 0x5EED001Eu) << at;
        EXPECT_EQ(record(r, s, kRGp), 0x5EED001Cu) << at;
        EXPECT_EQ(record(r, s, kRSp), (uint32_t)STANDIN_PROGRAM_SP) << at;
        // ra: just past each call site, and the sites follow one another.
        EXPECT_GT(record(r, s, kRRa), prev_ra) << at;
        EXPECT_LT(record(r, s, kRRa), (uint32_t)STANDIN_SHELL_RUN) << at;
        prev_ra = record(r, s, kRRa);
    }

    for (uint32_t i = 0; i < STANDIN_ECB_COUNT + STANDIN_ECB_SPARE; i++) {
        const uint32_t at = kMbBlocks + 20 * i;
        EXPECT_EQ(mb(r, at + 0), kBlocks[i].cls) << what << ", block " << i;
        EXPECT_EQ(mb(r, at + 4), kBlocks[i].status) << what << ", block " << i;
        EXPECT_EQ(mb(r, at + 8), kBlocks[i].spec) << what << ", block " << i;
        EXPECT_EQ(mb(r, at + 12), kBlocks[i].mode) << what << ", block " << i;
        EXPECT_EQ(mb(r, at + 16), kBlocks[i].h ? handler : 0u) << what << ", block " << i;
    }

    ASSERT_EQ(mb(r, kMbHandlerCalls), kHandlerCalls) << what;
    for (uint32_t c = 0; c < kHandlerCalls; c++) {
        EXPECT_EQ(mb(r, kMbHandlerLog + 8 * c), kHandlerArgs[c][0]) << what << ", handler call " << c;
        EXPECT_EQ(mb(r, kMbHandlerLog + 8 * c + 4), kHandlerArgs[c][1]) << what << ", handler call " << c;
    }
}

TEST(BiosHle, EventProgramResultsFollowTheEventRules) {
    const uint32_t entry = test_support::nm_symbol(STANDIN_EVENTS_SYM, "_start");
    const uint32_t handler = test_support::nm_symbol(STANDIN_EVENTS_SYM, "ev_handler");
    ASSERT_NE(handler, 0u);
    expect_event_rules(run_events(1, 0, entry, false), handler, "hook");
    expect_event_rules(run_events(0, 0, entry, false), handler, "no hook");
}

// ---- single calls from the host after a boot ----

class HookCalls : public ::testing::Test {
protected:
    CpuContext ctx{};

    void SetUp() override {
        psx_bios_hook_install(1, 0);
        boot(ctx, STANDIN_EVENTS_ROM);  // the kernel's tables, the program's handlers
        ASSERT_EQ(ram32(STANDIN_MAILBOX + kMbDone), kDoneMark);
        ASSERT_EQ(ram32(STANDIN_ECB_BASE_PTR), (uint32_t)STANDIN_ECB_TABLE);
        ctx.cop0[PSX_COP0_SR] = 0x400u;  // no interrupt between the host's calls
        g_psx_i_mask = 0;
    }
    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }

    // n blocks; the first `used` enabled, class C1, spec 0x20, marking ready.
    static void table(uint32_t n, uint32_t used, uint32_t first_status) {
        std::memset(g_psx_ram + (STANDIN_ECB_TABLE & 0x1FFFFFu), 0,
                    STANDIN_ECB_SIZE * (STANDIN_ECB_COUNT + STANDIN_ECB_SPARE));
        set32(STANDIN_ECB_BYTES_PTR, n * STANDIN_ECB_SIZE);
        for (uint32_t i = 0; i < used; i++) {
            const uint32_t b = STANDIN_ECB_TABLE + STANDIN_ECB_SIZE * i;
            set32(b + STANDIN_ECB_CLASS, C1);
            set32(b + STANDIN_ECB_STATUS, i == 0 ? first_status : kEnabled);
            set32(b + STANDIN_ECB_SPEC, 0x20);
            set32(b + STANDIN_ECB_MODE, kReady);
        }
    }
    void args(uint32_t fn, uint32_t x0, uint32_t x1) {
        ctx.gpr[t1] = fn;
        ctx.gpr[a0] = x0;
        ctx.gpr[a1] = x1;
        ctx.gpr[a2] = kReady;
        ctx.gpr[a3] = 0;
        ctx.gpr[v0] = 0xCAFEF00Du;
        ctx.gpr[sp] = 0x801FE000u;
        ctx.gpr[ra] = 0x80012000u;
    }
    static uint64_t now() { return __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED); }
};

TEST_F(HookCalls, ChargesFollowTheFormulas) {
    struct Row {
        const char *what;
        uint32_t n, used, first_status, fn, x0, x1, v0, cycles;
    } rows[] = {
        {"OpenEvent at index 0", 16, 0, kEnabled, kOpen, C1, 0x20, H(0), 46},
        {"OpenEvent at index 5", 16, 5, kEnabled, kOpen, C1, 0x20, H(5), 6 * 5 + 46},
        {"OpenEvent at index 15", 16, 15, kEnabled, kOpen, C1, 0x20, H(15), 6 * 15 + 46},
        {"OpenEvent, 16 blocks in use", 16, 16, kEnabled, kOpen, C1, 0x20, 0xFFFFFFFFu, 6 * 16 + 40},
        {"OpenEvent, 3 blocks in use", 3, 3, kEnabled, kOpen, C1, 0x20, 0xFFFFFFFFu, 6 * 3 + 40},
        {"DeliverEvent, nothing matches", 16, 16, kEnabled, kDeliver, C2, 0x20, 0, 12 * 16 + 36},
        {"DeliverEvent, every block matches", 16, 16, kEnabled, kDeliver, C1, 0x20, 0, 12 * 16 + 36},
        {"DeliverEvent, 3 blocks", 3, 3, kEnabled, kDeliver, C1, 0x20, 0, 12 * 3 + 36},
        {"CloseEvent", 16, 1, kEnabled, kClose, H(0), 0, 1, 36},
        {"TestEvent, ready", 16, 1, kIsReady, kTest, H(0), 0, 1, 40},
        {"TestEvent, enabled", 16, 1, kEnabled, kTest, H(0), 0, 0, 40},
        {"EnableEvent", 16, 1, kDisabled, kEnable, H(0), 0, 1, 40},
        {"EnableEvent, free block", 16, 0, kEnabled, kEnable, H(3), 0, 1, 40},
        {"DisableEvent", 16, 1, kEnabled, kDisable, H(0), 0, 1, 40},
    };
    for (const Row &row : rows) {
        // The hook alone...
        table(row.n, row.used, row.first_status);
        args(row.fn, row.x0, row.x1);
        uint64_t before = now();
        EXPECT_EQ(psx_bios_call_hook(&ctx, 0xB0), 1) << row.what;
        EXPECT_EQ(now() - before, row.cycles) << row.what;
        EXPECT_EQ(ctx.gpr[v0], row.v0) << row.what;

        // ...and a call through the B0 vector, which the dispatcher hands to it.
        table(row.n, row.used, row.first_status);
        args(row.fn, row.x0, row.x1);
        before = now();
        psx_dispatch_call(&ctx, STANDIN_B0_VECTOR, 0x80012000u);
        EXPECT_EQ(now() - before, row.cycles) << row.what << ", through the vector";
        EXPECT_EQ(ctx.gpr[v0], row.v0) << row.what << ", through the vector";
        // Served natively (identical calls fold into one record).
        const BiosCallTraceEntry *e = psx_bios_trace_entry(psx_bios_trace_count() - 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->function, row.fn) << row.what;
        EXPECT_EQ((unsigned)e->handled, PSX_BIOS_ROUTE_NATIVE) << row.what;
        EXPECT_EQ(e->cycle_last, now()) << row.what;
    }
}

TEST_F(HookCalls, CallsLeftToTheKernelAreNotCharged) {
    struct Row {
        const char *what;
        uint32_t fn, x0;
    } rows[] = {
        {"WaitEvent", kWait, H(0)},
        {"TestEvent, spare block 16", kTest, H(16)},
        {"CloseEvent, spare block 17", kClose, H(17)},
        {"OpenThread", STANDIN_B0_OPEN_THREAD, 0x80011000u},
    };
    for (const Row &row : rows) {
        table(16, 1, kIsReady);
        args(row.fn, row.x0, 0);
        const uint64_t before = now();
        EXPECT_EQ(psx_bios_call_hook(&ctx, 0xB0), 0) << row.what;
        EXPECT_EQ(now() - before, 0u) << row.what;
        EXPECT_EQ(ctx.gpr[v0], 0xCAFEF00Du) << row.what;
        EXPECT_EQ(ram32(STANDIN_ECB_TABLE + STANDIN_ECB_STATUS), kIsReady) << row.what;
        const BiosCallTraceEntry *e = psx_bios_trace_entry(psx_bios_trace_count() - 1);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->function, row.fn) << row.what;
        EXPECT_EQ((unsigned)e->handled, PSX_BIOS_ROUTE_TRANSLATED) << row.what;
    }
}

TEST_F(HookCalls, EveryHandlerGetsTheClassAndSpec) {
    // Two handlers that spoil a0-a3, called by one DeliverEvent: the kernel
    // hands each the class and spec, and so must the hook.
    const uint32_t spoils = test_support::nm_symbol(STANDIN_EVENTS_SYM, "ev_handler_spoils");
    ASSERT_NE(spoils, 0u);
    for (int32_t events : {1, 0}) {
        psx_bios_hook_install(events, 0);
        table(16, 0, 0);
        for (uint32_t i : {2u, 5u}) {
            const uint32_t b = STANDIN_ECB_TABLE + STANDIN_ECB_SIZE * i;
            set32(b + STANDIN_ECB_CLASS, C3);
            set32(b + STANDIN_ECB_STATUS, kEnabled);
            set32(b + STANDIN_ECB_SPEC, 0x44);
            set32(b + STANDIN_ECB_MODE, kCall);
            set32(b + STANDIN_ECB_HANDLER, spoils);
        }
        set32(STANDIN_MAILBOX + kMbHandlerCalls, 0);
        args(kDeliver, C3, 0x44);
        psx_dispatch_call(&ctx, STANDIN_B0_VECTOR, 0x80012000u);
        const char *what = events ? "hook" : "kernel";
        EXPECT_EQ(ctx.gpr[v0], 0u) << what;
        EXPECT_EQ(ctx.gpr[ra], 0x80012000u) << what;
        EXPECT_EQ(ctx.gpr[sp], 0x801FE000u) << what;
        ASSERT_EQ(ram32(STANDIN_MAILBOX + kMbHandlerCalls), 2u) << what;
        for (uint32_t c = 0; c < 2; c++) {
            EXPECT_EQ(ram32(STANDIN_MAILBOX + kMbHandlerLog + 8 * c), C3) << what << ", call " << c;
            EXPECT_EQ(ram32(STANDIN_MAILBOX + kMbHandlerLog + 8 * c + 4), 0x44u) << what << ", call " << c;
        }
    }
}

// ---- the high-level boot ----

TEST(BiosHle, HighLevelBootAnswersTheShellCallOnce) {
    const uint32_t entry = test_support::nm_symbol(STANDIN_EVENTS_SYM, "_start");
    ASSERT_EQ(entry, 0x80010000u);
    // Hook flags and boot trigger -> whether the shell's call was answered.
    struct Row {
        const char *what;
        int32_t events, boot;
        uint32_t trigger;
        bool answered;
    } rows[] = {
        {"high-level boot", 1, 1, entry, true},
        {"high-level boot, events off", 0, 1, entry, true},
        {"events only", 1, 0, entry, false},
        {"no hook", 0, 0, entry, false},
        {"trigger reached before the shell", 1, 1, STANDIN_ROM_BASE, false},
    };
    for (const Row &row : rows) {
        const GuestRun r = run_events(row.events, row.boot, row.trigger, true);
        // The program ran to its end either way.
        EXPECT_EQ(mb(r, kMbDone), kDoneMark) << row.what;
        EXPECT_EQ(mb(r, kMbSteps), kStepCount) << row.what;
        EXPECT_EQ(r.sched_state, PSX_SCHED_DONE) << row.what;
        const uint32_t marker = r.kwords[(STANDIN_SHELL_MARKER - STANDIN_KWORDS) / 4];
        EXPECT_EQ(marker, row.answered ? 0u : (uint32_t)STANDIN_SHELL_MARK) << row.what;
        EXPECT_EQ(shell_records(r), row.answered ? 1u : 0u) << row.what;
        if (row.answered) {
            const TraceRow &t = r.trace[0];  // nothing is traced before the shell's call
            EXPECT_EQ(t.kind, PSX_BIOS_KIND_SHELL) << row.what;
            EXPECT_EQ(t.function, 0u) << row.what;
            EXPECT_EQ(t.result, 0u) << row.what;
            EXPECT_EQ((unsigned)t.handled, PSX_BIOS_ROUTE_SHELL_SKIP) << row.what;
        }
        // After the boot the shell's address is plain code: it runs and
        // leaves its marker, and the hook writes no record.
        EXPECT_EQ(r.marker_after, (uint32_t)STANDIN_SHELL_MARK) << row.what;
        EXPECT_EQ(r.trace_count_after, r.trace_count) << row.what;
    }
}

TEST(BiosHle, ShellCallIsAnsweredOnlyOnceBeforeTheTrigger) {
    CpuContext ctx{};
    test_support::init_context(ctx);
    psx_boot_trigger_set(0x80010000u);  // not reached here
    psx_bios_hook_install(0, 1);
    ASSERT_EQ(g_psx_bios_hook, &psx_bios_call_hook);
    EXPECT_EQ(psx_bios_hle_boot_pending(), 1);
    ctx.gpr[v0] = 0xCAFEF00Du;
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000u), 1);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(g_psx_bios_hle_boot_done, 1);
    ASSERT_EQ(psx_bios_trace_count(), 1u);
    EXPECT_EQ(psx_bios_trace_entry(0)->kind, PSX_BIOS_KIND_SHELL);
    EXPECT_EQ((unsigned)psx_bios_trace_entry(0)->handled, PSX_BIOS_ROUTE_SHELL_SKIP);
    // A second jump is the shell's own business.
    ctx.gpr[v0] = 0xCAFEF00Du;
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000u), 0);
    EXPECT_EQ(ctx.gpr[v0], 0xCAFEF00Du);
    EXPECT_EQ(psx_bios_trace_count(), 1u);
    psx_mem_set_sr_ptr(nullptr);
}

}  // namespace
