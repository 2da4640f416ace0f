// The stand-in BIOS kernel, run by its translated unit after a boot: the B0
// functions called from the host through the B0 vector, and the exception
// handlers entered directly with Cause, EPC and SR set as the runtime sets
// them. Expected values follow by hand from the rules the kernel implements
// and from the layout in testrom/bios/standin.h.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timers.h"
#include "core/timing.h"
#include "testrom/bios/standin.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"
#include "tests/support/guest_symbols.h"

namespace {

enum Reg : uint32_t { at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t1 = 9, s0 = 16, s7 = 23, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31 };

struct SyscallRecord {
    uint32_t a0 = 0, a1 = 0, ra = 0, sp = 0;
};
std::vector<SyscallRecord> g_syscalls;
std::vector<uint32_t> g_handler_returns;

}  // namespace

// Recording stand-ins: the thread switch is the runtime's, not the kernel's;
// the handler return is observed, then execution goes on at ctx->pc.
int psx_syscall(CpuContext *ctx) {
    g_syscalls.push_back({ctx->gpr[a0], ctx->gpr[a1], ctx->gpr[ra], ctx->gpr[sp]});
    ctx->pc = 0;
    return 0;
}
int psx_irq_handler_return(CpuContext *ctx) {
    g_handler_returns.push_back(ctx->pc);
    return 0;
}

namespace {

constexpr uint32_t kRet = 0x80012000u;   // where the host's calls return
constexpr uint32_t kSp = 0x801FE000u;
constexpr uint32_t kEpc = 0x80012340u;

constexpr uint32_t kTcb0 = 0x9010, kEcb = 0x9400;
constexpr uint32_t ecb(uint32_t i) { return kEcb + 28 * i; }
constexpr uint32_t tcb(uint32_t i) { return kTcb0 + 192 * i; }


uint32_t ram32(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFFu), 4);
    return v;
}
void set32(uint32_t address, uint32_t v) { std::memcpy(g_psx_ram + (address & 0x1FFFFFu), &v, 4); }

void set_block(uint32_t i, uint32_t cls, uint32_t status, uint32_t spec, uint32_t mode, uint32_t handler) {
    set32(ecb(i) + 0, cls);
    set32(ecb(i) + 4, status);
    set32(ecb(i) + 8, spec);
    set32(ecb(i) + 12, mode);
    set32(ecb(i) + 16, handler);
}

// Register values a caller keeps: s0-s7, gp, sp, fp and ra.
constexpr uint32_t kKept[] = {16, 17, 18, 19, 20, 21, 22, 23, 28, 29, 30, 31};

class StandinKernel : public ::testing::Test {
protected:
    CpuContext ctx{};

    void SetUp() override {
        test_support::power_on(ctx, STANDIN_SMOKE_ROM);
        psx_dispatch(&ctx, STANDIN_ROM_BASE);
        ASSERT_EQ(ram32(STANDIN_MAILBOX), (uint32_t)STANDIN_SMOKE_MARK) << "the boot did not reach the program";
        // Interrupts off: the host drives the kernel alone.
        ctx.cop0[PSX_COP0_SR] = 0x400u;
        g_psx_i_mask = 0;
        g_syscalls.clear();
        g_handler_returns.clear();
    }
    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }

    // A call through a vector with t1 = fn, as a program makes it; checks
    // that the registers a caller keeps are kept. Returns v0.
    uint32_t call(uint32_t vector, uint32_t fn, uint32_t x0 = 0, uint32_t x1 = 0, uint32_t x2 = 0, uint32_t x3 = 0) {
        for (uint32_t r : kKept) ctx.gpr[r] = 0x5EED0000u + r;
        ctx.gpr[sp] = kSp;
        ctx.gpr[ra] = kRet;
        ctx.gpr[v0] = 0xCAFEF00Du;
        ctx.gpr[t1] = fn;
        ctx.gpr[a0] = x0;
        ctx.gpr[a1] = x1;
        ctx.gpr[a2] = x2;
        ctx.gpr[a3] = x3;
        psx_dispatch_call(&ctx, vector, kRet);
        for (uint32_t r : kKept) {
            const uint32_t want = r == sp ? kSp : r == ra ? kRet : 0x5EED0000u + r;
            EXPECT_EQ(ctx.gpr[r], want) << "register " << r << " after " << std::hex << vector << ":" << fn;
        }
        return ctx.gpr[v0];
    }
    uint32_t b0(uint32_t fn, uint32_t x0 = 0, uint32_t x1 = 0, uint32_t x2 = 0, uint32_t x3 = 0) {
        return call(STANDIN_B0_VECTOR, fn, x0, x1, x2, x3);
    }

    // Enters a handler as the runtime does: SR pushed, Cause and EPC set;
    // runs until the guest continues at until with the entry sp.
    void enter(uint32_t handler, uint32_t cause, uint32_t epc, uint32_t sr, uint32_t until) {
        ctx.cop0[PSX_COP0_CAUSE] = cause;
        ctx.cop0[PSX_COP0_EPC] = epc;
        ctx.cop0[PSX_COP0_SR] = sr;
        psx_dispatch_call(&ctx, handler, until);
    }
    // Distinct values in every register but k0; sp = kSp.
    void fill_registers() {
        for (uint32_t r = 1; r < 32; r++) ctx.gpr[r] = 0x11110000u + r;
        ctx.gpr[sp] = kSp;
        ctx.gpr[k0] = 0;
        ctx.hi = 0x0000AAAAu;
        ctx.lo = 0x0000BBBBu;
    }
    static uint32_t filled(uint32_t r) { return r == sp ? kSp : 0x11110000u + r; }
};

// ---- events ----

TEST_F(StandinKernel, OpenEventTakesTheLowestFreeBlock) {
    EXPECT_EQ(b0(0x08, 0xF0000001u, 0x20u, 0x2000u, 0x80011111u), 0xF1000000u);
    EXPECT_EQ(ram32(ecb(0) + 0), 0xF0000001u);
    EXPECT_EQ(ram32(ecb(0) + 4), 0x1000u);
    EXPECT_EQ(ram32(ecb(0) + 8), 0x20u);
    EXPECT_EQ(ram32(ecb(0) + 12), 0x2000u);
    EXPECT_EQ(ram32(ecb(0) + 16), 0x80011111u);
    EXPECT_EQ(ram32(ecb(0) + 20), 0u);  // the last 8 bytes are not touched
    EXPECT_EQ(ram32(ecb(0) + 24), 0u);

    set32(ecb(1) + 4, 0x2000u);  // block 1 in use, block 2 free
    EXPECT_EQ(b0(0x08, 0xF2000003u, 0x1u, 0x1000u, 0u), 0xF1000002u);
    EXPECT_EQ(ram32(ecb(2) + 0), 0xF2000003u);
    EXPECT_EQ(ram32(ecb(1) + 0), 0u);

    EXPECT_EQ(b0(0x09, 0xF1000000u), 1u);  // CloseEvent frees block 0...
    EXPECT_EQ(ram32(ecb(0) + 4), 0u);
    EXPECT_EQ(ram32(ecb(0) + 0), 0xF0000001u);
    EXPECT_EQ(b0(0x08, 0xF0000009u, 0x4u, 0x2000u, 0u), 0xF1000000u);  // ...which is taken again
    EXPECT_EQ(ram32(ecb(0) + 0), 0xF0000009u);
}

TEST_F(StandinKernel, OpenEventWithNoFreeBlock) {
    for (uint32_t i = 0; i < 16; i++) set32(ecb(i) + 4, 0x1000u);
    std::vector<uint8_t> before(g_psx_ram + kEcb, g_psx_ram + ecb(18));
    EXPECT_EQ(b0(0x08, 0xF0000001u, 0x20u, 0x2000u, 0u), 0xFFFFFFFFu);
    EXPECT_EQ(std::memcmp(before.data(), g_psx_ram + kEcb, before.size()), 0);  // the spare blocks stay free
    // Only whole blocks count: with 3 blocks and 27 bytes, block 3 is not one.
    for (uint32_t i = 0; i < 16; i++) set32(ecb(i) + 4, i < 3 ? 0x2000u : 0u);
    set32(0x124, 3 * 28 + 27);
    EXPECT_EQ(b0(0x08, 0xF0000001u, 0x20u, 0x2000u, 0u), 0xFFFFFFFFu);
    EXPECT_EQ(ram32(ecb(3) + 4), 0u);
    EXPECT_EQ(ram32(ecb(3) + 0), 0u);
}

TEST_F(StandinKernel, TestEventTakesTheReadyMark) {
    set32(ecb(3) + 4, 0x4000u);
    EXPECT_EQ(b0(0x0B, 0xF1000003u), 1u);
    EXPECT_EQ(ram32(ecb(3) + 4), 0x2000u);
    EXPECT_EQ(b0(0x0B, 0xF1000003u), 0u);
    EXPECT_EQ(ram32(ecb(3) + 4), 0x2000u);
    for (uint32_t status : {0u, 0x1000u}) {
        set32(ecb(4) + 4, status);
        EXPECT_EQ(b0(0x0B, 0xF1000004u), 0u) << std::hex << status;
        EXPECT_EQ(ram32(ecb(4) + 4), status);
    }
}

TEST_F(StandinKernel, StatusChangesOfTheHandleFunctions) {
    // Enable/Disable leave a free block alone; Close frees any; Wait takes a
    // ready mark and refuses free and disabled blocks.
    struct Row { uint32_t fn, before, after, v0; } rows[] = {
        {0x0C, 0x0000u, 0x0000u, 1}, {0x0C, 0x1000u, 0x2000u, 1}, {0x0C, 0x2000u, 0x2000u, 1}, {0x0C, 0x4000u, 0x2000u, 1},
        {0x0D, 0x0000u, 0x0000u, 1}, {0x0D, 0x1000u, 0x1000u, 1}, {0x0D, 0x2000u, 0x1000u, 1}, {0x0D, 0x4000u, 0x1000u, 1},
        {0x09, 0x0000u, 0x0000u, 1}, {0x09, 0x1000u, 0x0000u, 1}, {0x09, 0x4000u, 0x0000u, 1},
        {0x0A, 0x4000u, 0x2000u, 1}, {0x0A, 0x1000u, 0x1000u, 0}, {0x0A, 0x0000u, 0x0000u, 0},
    };
    for (const Row &r : rows) {
        set_block(6, 0xF0000011u, r.before, 0x2u, 0x2000u, 0u);
        EXPECT_EQ(b0(r.fn, 0xF1000006u), r.v0) << std::hex << r.fn << " " << r.before;
        EXPECT_EQ(ram32(ecb(6) + 4), r.after) << std::hex << r.fn << " " << r.before;
        EXPECT_EQ(ram32(ecb(6) + 0), 0xF0000011u);  // nothing else changes
        EXPECT_EQ(ram32(ecb(6) + 12), 0x2000u);
        EXPECT_EQ(ram32(ecb(5) + 4), 0u);
        EXPECT_EQ(ram32(ecb(7) + 4), 0u);
    }
}

TEST_F(StandinKernel, HandlesUseTheirLow16BitsWithoutARangeCheck) {
    set32(ecb(5) + 4, 0x4000u);
    EXPECT_EQ(b0(0x0B, 0x12340005u), 1u);  // the high half is ignored
    EXPECT_EQ(ram32(ecb(5) + 4), 0x2000u);
    // Indexes 16 and 17 lie past the table, in the spare blocks.
    set32(ecb(17) + 4, 0x4000u);
    EXPECT_EQ(b0(0x0B, 0xF1000011u), 1u);
    EXPECT_EQ(ram32(ecb(17) + 4), 0x2000u);
    set32(ecb(16) + 4, 0x1000u);
    EXPECT_EQ(b0(0x0C, 0xF1000010u), 1u);
    EXPECT_EQ(ram32(ecb(16) + 4), 0x2000u);
    EXPECT_EQ(b0(0x09, 0xF1000010u), 1u);
    EXPECT_EQ(ram32(ecb(16) + 4), 0u);
    for (uint32_t i = 0; i < 16; i++) {
        if (i != 5) {
            EXPECT_EQ(ram32(ecb(i) + 4), 0u) << i;
        }
    }
}

TEST_F(StandinKernel, DeliverEventMatchesEnabledBlocksOnly) {
    const uint32_t handler = test_support::nm_symbol(STANDIN_SMOKE_SYM, "smoke_event_handler");
    const uint32_t C = 0xF0000003u, S = 0x0020u;
    set_block(0, C, 0x2000u, S, 0x2000u, 0);             // marked ready
    set_block(1, C, 0x1000u, S, 0x2000u, 0);             // disabled
    set_block(2, C, 0x4000u, S, 0x2000u, 0);             // already ready
    set_block(3, C, 0x2000u, 0x0040u, 0x2000u, 0);       // other spec
    set_block(4, 0xF0000004u, 0x2000u, S, 0x2000u, 0);   // other class
    set_block(5, C, 0x2000u, S, 0x1000u, handler);       // handler called
    set_block(6, C, 0x2000u, S, 0x1000u, 0);             // no handler
    set_block(7, C, 0x2000u, S, 0x3000u, handler);       // neither mode
    set_block(8, C, 0x2000u, S, 0x1000u, handler);       // handler called again
    set_block(9, C, 0x1000u, S, 0x1000u, handler);       // disabled: not called
    EXPECT_EQ(b0(0x07, C, S), 0u);
    const uint32_t after[10] = {0x4000u, 0x1000u, 0x4000u, 0x2000u, 0x2000u, 0x2000u, 0x2000u, 0x2000u, 0x2000u, 0x1000u};
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(ram32(ecb(i) + 4), after[i]) << i;
    // The handler spoils a0 and a1: the second call still gets class and spec.
    const uint32_t mb = STANDIN_MAILBOX;
    EXPECT_EQ(ram32(mb + STANDIN_MB_EV_CALLS), 2u);
    EXPECT_EQ(ram32(mb + STANDIN_MB_EV_LOG + 0), C);
    EXPECT_EQ(ram32(mb + STANDIN_MB_EV_LOG + 4), S);
    EXPECT_EQ(ram32(mb + STANDIN_MB_EV_LOG + 8), C);
    EXPECT_EQ(ram32(mb + STANDIN_MB_EV_LOG + 12), S);
}

TEST_F(StandinKernel, DeliverEventWithNothingToMatch) {
    set_block(0, 0xF0000003u, 0x2000u, 0x20u, 0x2000u, 0);
    EXPECT_EQ(b0(0x07, 0xF0000003u, 0x21u), 0u);
    EXPECT_EQ(ram32(ecb(0) + 4), 0x2000u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_EV_CALLS), 0u);
    // A block past the table's size is not looked at.
    set32(0x124, 28);
    set_block(1, 0xF0000003u, 0x2000u, 0x20u, 0x2000u, 0);
    EXPECT_EQ(b0(0x07, 0xF0000003u, 0x20u), 0u);
    EXPECT_EQ(ram32(ecb(0) + 4), 0x4000u);
    EXPECT_EQ(ram32(ecb(1) + 4), 0x2000u);
}

// ---- threads ----

TEST_F(StandinKernel, OpenThreadTakesTheFirstFreeTcb) {
    std::memset(g_psx_ram + tcb(1) + 4, 0xEE, 188);  // stale contents after the status
    EXPECT_EQ(b0(0x0E, 0x80011000u, 0x801E0000u, 0x12345678u), 0xFF000001u);
    EXPECT_EQ(ram32(tcb(1) + 0), 0x4000u);
    EXPECT_EQ(ram32(tcb(1) + 4), 0xEEEEEEEEu);  // not one of the fields
    for (uint32_t off = 8; off <= 152; off += 4) {
        uint32_t want = 0;
        if (off == 8 + 4 * 29) want = 0x801E0000u;      // sp
        if (off == 8 + 4 * 28) want = 0x12345678u;      // gp
        if (off == 136) want = 0x80011000u;             // resume pc
        if (off == 148) want = 0x404u;                  // SR, pushed
        EXPECT_EQ(ram32(tcb(1) + off), want) << "offset " << off;  // ra (+132) is 0
    }
    EXPECT_EQ(ram32(tcb(1) + 156), 0xEEEEEEEEu);
    EXPECT_EQ(ram32(tcb(0) + 0), 0x4000u);
    EXPECT_EQ(ram32(0x9000), 0x80009010u);  // the current thread does not change

    set32(tcb(2), 0x4000u);  // in use: skipped
    EXPECT_EQ(b0(0x0E, 0x80011100u, 0x801D0000u, 0u), 0xFF000003u);
    EXPECT_EQ(ram32(tcb(3) + 136), 0x80011100u);
    EXPECT_EQ(b0(0x0E, 0x80011200u, 0x801C0000u, 0u), 0xFFFFFFFFu);
    EXPECT_EQ(ram32(tcb(2) + 136), 0u);
}

TEST_F(StandinKernel, ChangeThreadHandsTheTcbToTheSyscall) {
    struct Row { uint32_t handle, tcb; } rows[] = {{0xFF000002u, 0x80009190u}, {0xFF000000u, 0x80009010u}, {0x12340001u, 0x800090D0u}};
    for (const Row &r : rows) {
        g_syscalls.clear();
        b0(0x10, r.handle);
        ASSERT_EQ(g_syscalls.size(), 1u) << std::hex << r.handle;
        EXPECT_EQ(g_syscalls[0].a0, 3u);
        EXPECT_EQ(g_syscalls[0].a1, r.tcb) << std::hex << r.handle;
        EXPECT_EQ(g_syscalls[0].ra, kRet);  // the thread resumes at its caller
        EXPECT_EQ(g_syscalls[0].sp, kSp);
    }
}

// ---- the rest of the call vectors ----

TEST_F(StandinKernel, OtherFunctionsReturnZeroAndChangeNothing) {
    const std::vector<uint8_t> before(g_psx_ram, g_psx_ram + 0x10000);
    struct Row { uint32_t vector, fn; } rows[] = {
        {0xB0, 0x00}, {0xB0, 0x06}, {0xB0, 0x0F}, {0xB0, 0x11}, {0xB0, 0x18}, {0xB0, 0x1F}, {0xB0, 0x20}, {0xB0, 0x5B},
        {0xB0, 0xFFFF}, {0xA0, 0x00}, {0xA0, 0x13}, {0xA0, 0x3F}, {0xA0, 0xB4}, {0xC0, 0x00}, {0xC0, 0x07}, {0xC0, 0x12},
    };
    for (const Row &r : rows) EXPECT_EQ(call(r.vector, r.fn, 1, 2, 3, 4), 0u) << std::hex << r.vector << ":" << r.fn;
    EXPECT_EQ(std::memcmp(before.data(), g_psx_ram, before.size()), 0);
}

TEST_F(StandinKernel, SetCustomExitFromExceptionStoresTheBuffer) {
    b0(0x19, 0x80180000u);
    EXPECT_EQ(ram32(STANDIN_CUSTOM_EXIT), 0x80180000u);
    b0(0x19, 0u);
    EXPECT_EQ(ram32(STANDIN_CUSTOM_EXIT), 0u);
}

TEST_F(StandinKernel, ReturnFromExceptionResumesTheCurrentThread) {
    for (uint32_t r = 1; r < 32; r++) set32(tcb(0) + 8 + 4 * r, 0x22220000u + r);
    set32(tcb(0) + 8 + 4 * sp, kSp);
    set32(tcb(0) + 136, kRet);
    set32(tcb(0) + 140, 0x0000CCCCu);
    set32(tcb(0) + 144, 0x0000DDDDu);
    set32(tcb(0) + 148, 0x404u);
    ctx.gpr[sp] = kSp;
    ctx.gpr[t1] = 0x17;
    ctx.cop0[PSX_COP0_SR] = 0x404u;
    psx_dispatch_call(&ctx, STANDIN_B0_VECTOR, kRet);
    for (uint32_t r = 1; r < 32; r++) {
        if (r == k0) continue;
        EXPECT_EQ(ctx.gpr[r], r == sp ? kSp : 0x22220000u + r) << "register " << r;
    }
    EXPECT_EQ(ctx.gpr[k0], kRet);
    EXPECT_EQ(ctx.hi, 0x0000CCCCu);
    EXPECT_EQ(ctx.lo, 0x0000DDDDu);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);  // the TCB's word, popped by RFE
}

// ---- the exception handler at 0xC80 ----

TEST_F(StandinKernel, InterruptSavesAcknowledgesCountsAndResumes) {
    // (I_STAT, I_MASK) -> I_STAT after, VBlanks counted.
    struct Row { uint32_t stat, mask, stat_after, vblanks; } rows[] = {
        {0x5, 0x1, 0x4, 1}, {0x5, 0x5, 0x0, 1}, {0x4, 0x5, 0x0, 0}, {0x1, 0x4, 0x1, 0}, {0x0, 0x1, 0x0, 0},
    };
    for (const Row &row : rows) {
        set32(STANDIN_VBLANK_COUNT, 0);
        std::memset(g_psx_ram + tcb(0) + 4, 0, 188);
        fill_registers();
        g_psx_i_stat = row.stat;
        g_psx_i_mask = row.mask;
        enter(STANDIN_EXC_HANDLER, 0x400u, kEpc, 0x404u, kEpc);
        const std::string at = "I_STAT " + std::to_string(row.stat) + " I_MASK " + std::to_string(row.mask);
        EXPECT_EQ(g_psx_i_stat, row.stat_after) << at;
        EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), row.vblanks) << at;
        // The interrupted registers in TCB 0; k0's slot is not written.
        for (uint32_t r = 1; r < 32; r++)
            EXPECT_EQ(ram32(tcb(0) + 8 + 4 * r), r == k0 ? 0u : filled(r)) << at << " slot " << r;
        EXPECT_EQ(ram32(tcb(0) + 136), kEpc);
        EXPECT_EQ(ram32(tcb(0) + 140), 0x0000AAAAu);
        EXPECT_EQ(ram32(tcb(0) + 144), 0x0000BBBBu);
        EXPECT_EQ(ram32(tcb(0) + 148), 0x404u);
        EXPECT_EQ(ram32(tcb(0) + 152), 0x400u);
        EXPECT_EQ(ram32(tcb(0) + 0), 0x4000u);
        EXPECT_EQ(ram32(STANDIN_LAST_CAUSE), 0x400u);
        EXPECT_EQ(ram32(STANDIN_LAST_EPC), kEpc);
        EXPECT_EQ(ram32(STANDIN_LAST_SR), 0x404u);
        // Back at EPC with every register restored and SR popped.
        for (uint32_t r = 1; r < 32; r++) {
            if (r != k0) {
                EXPECT_EQ(ctx.gpr[r], filled(r)) << at << " register " << r;
            }
        }
        EXPECT_EQ(ctx.gpr[k0], kEpc);
        EXPECT_EQ(ctx.hi, 0x0000AAAAu);
        EXPECT_EQ(ctx.lo, 0x0000BBBBu);
        EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    }
    EXPECT_EQ(ram32(STANDIN_SYSCALL_COUNT), 0u);
    EXPECT_TRUE(g_handler_returns.empty());
}

TEST_F(StandinKernel, InterruptResumesTheExceptionReturnSentinel) {
    fill_registers();
    g_psx_i_stat = 1;
    g_psx_i_mask = 1;
    enter(STANDIN_EXC_HANDLER, 0x400u, 0x80000048u, 0x404u, 0x80000048u);
    EXPECT_EQ(ram32(tcb(0) + 136), 0x80000048u);
    EXPECT_EQ(ram32(STANDIN_LAST_EPC), 0x80000048u);
    EXPECT_EQ(ctx.gpr[k0], 0x80000048u);
    EXPECT_EQ(ctx.gpr[a0], filled(a0));
    EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), 1u);
}

TEST_F(StandinKernel, CallbackRunsOnTheHandlersStack) {
    set32(STANDIN_IRQ_CALLBACK, test_support::nm_symbol(STANDIN_SMOKE_SYM, "smoke_irq_callback"));
    fill_registers();
    g_psx_i_stat = 1;
    g_psx_i_mask = 1;
    enter(STANDIN_EXC_HANDLER, 0x400u, kEpc, 0x404u, kEpc);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_CB_CALLS), 1u);
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_CB_SP), 0x80009FF0u);
    EXPECT_EQ(ctx.gpr[sp], kSp);
    EXPECT_EQ(ctx.gpr[t0], filled(t0));  // the callback's registers are undone
    EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(StandinKernel, CustomExitLeavesThroughTheBuffer) {
    // ra, sp, fp, s0-s7, gp.
    const uint32_t buf = 0x80180000u, ret = 0x80012400u, stack = 0x801FD000u;
    set32(buf + 0, ret);
    set32(buf + 4, stack);
    set32(buf + 8, 0x30303030u);
    for (uint32_t n = 0; n < 8; n++) set32(buf + 12 + 4 * n, 0x50505050u + n);
    set32(buf + 44, 0x28282828u);
    ctx.cop0[PSX_COP0_SR] = 0x400u;
    b0(0x19, buf);
    set32(STANDIN_IRQ_CALLBACK, test_support::nm_symbol(STANDIN_SMOKE_SYM, "smoke_irq_callback"));
    fill_registers();
    ctx.gpr[sp] = stack;  // the call below ends at ret with this sp
    g_psx_i_stat = 1;
    g_psx_i_mask = 1;
    enter(STANDIN_EXC_HANDLER, 0x400u, kEpc, 0x404u, ret);
    // The callback ran first, then the handler returned to the buffer's ra.
    EXPECT_EQ(ram32(STANDIN_MAILBOX + STANDIN_MB_CB_CALLS), 1u);
    ASSERT_EQ(g_handler_returns.size(), 1u);
    EXPECT_EQ(g_handler_returns[0], ret);
    EXPECT_EQ(ctx.gpr[ra], ret);
    EXPECT_EQ(ctx.gpr[sp], stack);
    EXPECT_EQ(ctx.gpr[fp], 0x30303030u);
    for (uint32_t n = 0; n < 8; n++) EXPECT_EQ(ctx.gpr[s0 + n], 0x50505050u + n) << n;
    EXPECT_EQ(ctx.gpr[gp], 0x28282828u);
    // Not resumed: SR is still pushed; the interrupted state waits in TCB 0.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x404u);
    EXPECT_EQ(ram32(tcb(0) + 8 + 4 * s0), filled(s0));
    EXPECT_EQ(ram32(tcb(0) + 8 + 4 * sp), stack);
    EXPECT_EQ(ram32(tcb(0) + 136), kEpc);
    EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), 1u);
    EXPECT_EQ(g_psx_i_stat, 0u);
}

TEST_F(StandinKernel, SyscallIsCountedAndReturnsPastTheInstruction) {
    fill_registers();
    ctx.gpr[a0] = 0x1234u;
    g_psx_i_mask = 1;
    // Through the RAM exception vector, as the runtime enters it for SYSCALL.
    enter(STANDIN_EXC_VECTOR, 0x20u, kEpc, 0x404u, kEpc + 4);
    EXPECT_EQ(ram32(STANDIN_SYSCALL_COUNT), 1u);
    EXPECT_EQ(ram32(STANDIN_SYSCALL_A0), 0x1234u);
    EXPECT_EQ(ram32(STANDIN_LAST_CAUSE), 0x20u);
    EXPECT_EQ(ram32(STANDIN_LAST_EPC), kEpc);
    EXPECT_EQ(ram32(STANDIN_LAST_SR), 0x404u);
    for (uint32_t r = 1; r < 32; r++) {
        if (r != k0) {
            EXPECT_EQ(ctx.gpr[r], r == a0 ? 0x1234u : filled(r)) << "register " << r;
        }
    }
    EXPECT_EQ(ctx.gpr[k0], kEpc + 4);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
    EXPECT_EQ(ram32(STANDIN_VBLANK_COUNT), 0u);
    EXPECT_EQ(ram32(tcb(0) + 8 + 4 * a0), 0u);  // nothing saved
    // A second one counts on.
    enter(STANDIN_EXC_VECTOR, 0x20u, kEpc + 8, 0x404u, kEpc + 12);
    EXPECT_EQ(ram32(STANDIN_SYSCALL_COUNT), 2u);
}

// ---- the BEV handler ----

TEST_F(StandinKernel, BevHandlerNeedsNoKernelTables) {
    set32(0x108, 0);  // no PCB: the handler must not look
    fill_registers();
    g_psx_i_stat = 0x5;
    g_psx_i_mask = 0x1;
    enter(STANDIN_BEV_HANDLER, 0x400u, kEpc, 0x00400404u, kEpc);
    EXPECT_EQ(ram32(STANDIN_BEV_COUNT), 1u);
    EXPECT_EQ(ram32(STANDIN_BEV_CAUSE), 0x400u);
    EXPECT_EQ(ram32(STANDIN_BEV_EPC), kEpc);
    EXPECT_EQ(ram32(STANDIN_BEV_SR), 0x00400404u);
    EXPECT_EQ(g_psx_i_stat, 0x4u);
    for (uint32_t r = 1; r < 32; r++) {
        if (r != k0 && r != k1) {
            EXPECT_EQ(ctx.gpr[r], filled(r)) << "register " << r;
        }
    }
    EXPECT_EQ(ctx.gpr[k0], kEpc);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x00400401u);
    EXPECT_EQ(ram32(STANDIN_LAST_CAUSE), 0u);  // the kernel's handler did not run
    EXPECT_EQ(ram32(tcb(0) + 136), 0u);
}

}  // namespace
