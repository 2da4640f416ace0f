// The BIOS high-level hook: the six B0 event functions served over the guest
// kernel's event control blocks (effects, v0 and cycle charges), the calls it
// leaves to the translated BIOS, the one-time shell skip, and the folded call
// trace. DeliverEvent's handlers run through the dispatcher on the
// hand-written game unit (tests/support/units/).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/bios_hook.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/irq.h"
#include "tests/core/test_dispatch_fixture.h"

namespace dispatch_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Kernel data of the test: the table of event blocks, the process control
// block and the thread record it names. Guest pointers are cached (KSEG0)
// addresses, as the kernel stores them.
constexpr uint32_t kTable = 0x80009000;
// The kernel keeps this address in the word at 0x108, and the first word here names the current
// thread. SetUp writes both links, so following 0x108 -> kPcb gives kTcb, the thread each trace
// record stores.
constexpr uint32_t kPcb = 0x80008F00;
constexpr uint32_t kTcb = 0x80008E00;
constexpr uint32_t kCallerRa = 0x80050000;

// A status holds one of these values at a time, they are not flags to combine. Free is 0, so a
// zeroed block counts as free.
constexpr uint32_t kFree = 0, kDisabled = 0x1000, kEnabled = 0x2000, kReady = 0x4000;
// The mode picks what delivery does: kModeCall runs the handler and leaves the status alone,
// kModeReady sets the status to kReady. Another value, such as the 0x3000 used below, does
// neither.
constexpr uint32_t kModeCall = 0x1000, kModeReady = 0x2000;

// Accesses through the context's slots outside KSEG1 (kernel data must be
// read and written uncached).
uint32_t g_cached_accesses = 0;
// The top three address bits name the segment, and 5 is KSEG1: 0xA0009000 >> 29 is 5 and passes,
// 0x80009000 >> 29 is 4 and is counted. The access is carried out either way, so a wrong segment
// shows only in the counter.
uint32_t checked_read32(uint32_t a) {
    if ((a >> 29) != 5) g_cached_accesses++;
    return psx_mem_read32(a);
}
void checked_write32(uint32_t a, uint32_t v) {
    if ((a >> 29) != 5) g_cached_accesses++;
    psx_mem_write32(a, v);
}

// The guest's layout word for word: seven uint32_t without padding, 28 bytes. The memcmp and the
// memcpy in block() depend on that, as does the 28-byte stride used for the table. x5 and x6 are
// words the served calls must leave as they were.
struct Block {
    uint32_t ev_class, status, spec, mode, handler, x5, x6;
    bool operator==(const Block &o) const { return std::memcmp(this, &o, sizeof o) == 0; }
};

// What one direct hook call leaves behind: its return value (0 when the call is left to the
// translated BIOS), v0 afterwards, and the cycles it charged.
struct Result {
    int32_t served;
    uint32_t v0;
    uint64_t cycles;
};

class BiosHook : public DispatchTest {
protected:
    // The checked accessors go in after the base SetUp, so they replace whatever it put in those
    // slots. The install turns event serving on and the shell skip off; tests of the skip install
    // again with their own flags.
    void SetUp() override {
        DispatchTest::SetUp();
        ctx.read32 = checked_read32;
        ctx.write32 = checked_write32;
        poke32(0x108, kPcb);
        poke32(kPcb, kTcb);
        psx_bios_hook_install(1, 0);
    }

    // n blocks at kTable; the size word is n * 28 plus extra bytes.
    void set_table(uint32_t n, uint32_t extra = 0) {
        // Low memory holds the table's base at 0x120 and its size in bytes, not blocks, at 0x124.
        // Only these two words are written, so a test puts the blocks itself.
        poke32(0x120, kTable);
        poke32(0x124, n * 28 + extra);
    }
    void put(uint32_t i, const Block &b) {
        guest::poke(kTable + 28 * i, {b.ev_class, b.status, b.spec, b.mode, b.handler, b.x5, b.x6});
    }
    // Copies straight from host RAM at the physical offset (0x80009000 becomes 0x9000), so looking
    // at a block goes past the context's accessors and never adds to g_cached_accesses.
    Block block(uint32_t i) {
        Block b;
        std::memcpy(&b, g_psx_ram + ((kTable & 0x1FFFFFFF) + 28 * i), sizeof b);
        return b;
    }
    // A raw snapshot for checking that nothing was written. n may exceed the table's own count,
    // which lets a test watch the bytes just past its end.
    std::vector<uint8_t> table_bytes(uint32_t n) {
        const uint8_t *p = g_psx_ram + (kTable & 0x1FFFFFFF);
        return std::vector<uint8_t>(p, p + 28 * n);
    }

    // Calls the hook directly, without the dispatcher, with the function number in t1 as the BIOS
    // convention has it. v0 starts at a marker value, so a call that is not served can be seen to
    // have left it alone.
    Result b0(uint32_t fn, uint32_t a0v = 0, uint32_t a1v = 0, uint32_t a2v = 0, uint32_t a3v = 0) {
        ctx.gpr[t1] = fn;
        ctx.gpr[a0] = a0v;
        ctx.gpr[a1] = a1v;
        ctx.gpr[a2] = a2v;
        ctx.gpr[a3] = a3v;
        ctx.gpr[ra] = kCallerRa;
        ctx.gpr[v0] = 0x5555AAAA;
        const uint64_t before = g_psx_cycles;
        const int32_t served = psx_bios_call_hook(&ctx, 0xB0);
        return {served, ctx.gpr[v0], g_psx_cycles - before};
    }

    // The newest record has sequence count - 1, so at least one must exist. A call that folds into
    // an older record does not make that record the newest, hence the tests that use this first
    // make sure their call wrote a new one.
    const BiosCallTraceEntry &last_trace() {
        const BiosCallTraceEntry *e = psx_bios_trace_entry(psx_bios_trace_count() - 1);
        EXPECT_NE(e, nullptr);
        return *e;
    }
};

// A block in use: status s, with recognisable other words.
Block used(uint32_t i, uint32_t s) { return {0x100 + i, s, 0x200 + i, kModeReady, 0, 0xEE5, 0xEE6}; }

// ---- OpenEvent ---------------------------------------------------------------------

TEST_F(BiosHook, OpenEventTakesTheFirstFreeBlock) {
    // The charge grows with the blocks looked at. Free at index 2 costs 6 * 2 + 46 = 58; four
    // blocks with none free cost 6 * 4 + 40 = 64. Finding the last block free costs the same as
    // finding none: 6 * 4095 + 46 = 6 * 4096 + 40 = 24616.
    struct Case {
        uint32_t n;
        int32_t free_index;  // -1: every block in use
        uint32_t v0;
        uint64_t cycles;     // 6i + 46, or 6n + 40 with none free
    };
    // A successful open returns 0xF1000000 plus the block's index, a failed one all ones. 4096
    // blocks is the largest table the hook accepts.
    const Case cases[] = {
        {1, 0, 0xF1000000, 46},
        {4, 2, 0xF1000002, 58},
        {4, -1, 0xFFFFFFFF, 64},
        {4096, 4095, 0xF1000FFF, 24616},
        {4096, -1, 0xFFFFFFFF, 24616},
    };
    for (const Case &c : cases) {
        set_table(c.n);
        // The three nonzero statuses take turns, so a search that took, say, only enabled blocks
        // as occupied would stop too early.
        const uint32_t statuses[] = {kDisabled, kEnabled, kReady};
        for (uint32_t i = 0; i < c.n; i++) put(i, used(i, statuses[i % 3]));
        // Blocks after the free one are free too: the first is taken.
        if (c.free_index >= 0)
            for (uint32_t i = (uint32_t)c.free_index; i < c.n; i++) put(i, {0, kFree, 0, 0, 0, 0xEE5, 0xEE6});
        const std::vector<uint8_t> before = table_bytes(c.n);

        // The arguments are class, spec, mode and handler, in that order. An opened block starts
        // disabled, so it receives nothing until it is enabled.
        const Result r = b0(0x08, 0xF0000003, 0x0020, kModeCall, 0x80010000);
        EXPECT_EQ(r.served, 1) << c.n;
        EXPECT_EQ(r.v0, c.v0) << c.n;
        EXPECT_EQ(r.cycles, c.cycles) << c.n;
        // With no free block the call still counts as served, since -1 is its proper answer. The
        // table must then be byte for byte unchanged.
        if (c.free_index < 0) {
            EXPECT_EQ(table_bytes(c.n), before) << c.n;
            continue;
        }
        const uint32_t i = (uint32_t)c.free_index;
        EXPECT_EQ(block(i), (Block{0xF0000003, kDisabled, 0x0020, kModeCall, 0x80010000, 0xEE5, 0xEE6})) << c.n;
        // The neighbours on both sides are checked where they exist: the block after must still be
        // free, the one before still in use.
        if (i + 1 < c.n) {
            EXPECT_EQ(block(i + 1), (Block{0, kFree, 0, 0, 0, 0xEE5, 0xEE6})) << c.n;
        }
        if (i > 0) {
            EXPECT_EQ(block(i - 1), used(i - 1, statuses[(i - 1) % 3])) << c.n;
        }
    }
}

// ---- DeliverEvent --------------------------------------------------------------------

TEST_F(BiosHook, DeliverEventMarksOnlyEnabledMatchingBlocksReady) {
    const uint32_t C = 0xF0000003, S = 0x0020;
    const Block blocks[] = {
        {C, kEnabled, S, kModeReady, 0, 1, 2},      // matches: becomes ready
        {C, kDisabled, S, kModeReady, 0, 1, 2},     // disabled
        {C, kReady, S, kModeReady, 0, 1, 2},        // already ready
        {C, kEnabled, S + 1, kModeReady, 0, 1, 2},  // other spec
        {C + 1, kEnabled, S, kModeReady, 0, 1, 2},  // other class
        {C, kEnabled, S, 0x3000, 0, 1, 2},          // another mode: nothing
        {C, kEnabled, S, kModeReady, 0, 1, 2},      // matches
    };
    const uint32_t n = 7;
    set_table(n);
    for (uint32_t i = 0; i < n; i++) put(i, blocks[i]);

    // The charge depends on the table's size alone: 12 * 7 + 36 = 120, whether two blocks match,
    // as here, or none, as in the second call.
    Result r = b0(0x07, C, S);
    EXPECT_EQ(r.served, 1);
    EXPECT_EQ(r.v0, 0u);
    EXPECT_EQ(r.cycles, 12u * 7 + 36);
    for (uint32_t i = 0; i < n; i++) {
        // Only the status word of the two matching blocks may change, so the expected block is the
        // original with that one word replaced.
        Block want = blocks[i];
        if (i == 0 || i == 6) want.status = kReady;
        EXPECT_EQ(block(i), want) << i;
    }

    // Nothing matches: the same charge, nothing written.
    const std::vector<uint8_t> before = table_bytes(n);
    r = b0(0x07, 0xF0000009, S);
    EXPECT_EQ(r.served, 1);
    EXPECT_EQ(r.cycles, 120u);
    EXPECT_EQ(table_bytes(n), before);
}

// Handlers are guest functions, so this test enters through the dispatcher at 0xB0 instead of
// using b0(), and watches the handler's entries in the function trace.
TEST_F(BiosHook, DeliverEventCallsHandlersThroughTheDispatcher) {
    const uint32_t C = 0xF2000001, S = 0x0004;
    set_table(4);
    put(0, {C, kEnabled, S, kModeCall, guest::kLeaf, 0, 0});
    put(1, {C, kEnabled, S, kModeCall, 0, 0, 0});             // no handler: nothing called
    put(2, {C, kDisabled, S, kModeCall, guest::kLeaf, 0, 0});  // not enabled
    put(3, {C, kEnabled, S, kModeCall, guest::kLeaf, 0, 0});
    // Arming the trace on the leaf records its entries. Blocks 0 and 3 qualify, so exactly two are
    // expected; blocks 1 and 2 each fail one condition.
    psx_fntrace_arm(guest::kLeaf);

    ctx.gpr[t1] = 0x07;
    ctx.gpr[a0] = C;
    ctx.gpr[a1] = S;
    call(0xB0, kCallerRa);

    // Two handler entries, each with ra = 0x80001720 and the class in a0.
    ASSERT_EQ(g_psx_fntrace_seq, 2u);
    // During a handler ra is not the guest caller's, so the hook has to put the caller's ra back
    // before returning, which the checks after the loop confirm.
    for (int k = 0; k < 2; k++) {
        EXPECT_EQ(g_psx_fntrace[k].target, guest::kLeaf);
        EXPECT_EQ(g_psx_fntrace[k].ra, 0x80001720u);
        EXPECT_EQ(g_psx_fntrace[k].a0, C);
    }
    // Back at the caller with its ra, v0 = 0 (the handler's v0 = a0 + 1 is
    // replaced), statuses untouched by a call-mode delivery.
    EXPECT_EQ(ctx.gpr[ra], kCallerRa);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(block(0).status, kEnabled);
    EXPECT_EQ(block(3).status, kEnabled);
    const BiosCallTraceEntry &e = last_trace();
    EXPECT_EQ(e.kind, 0xB0u);
    EXPECT_EQ(e.function, 0x07u);
    EXPECT_EQ(e.handled, 1u);
}

// ---- the handle functions -------------------------------------------------------------

TEST_F(BiosHook, TestEventConsumesAReadyEvent) {
    // TestEvent answers 1 once per delivery: the first call finds the block ready and sets it back
    // to enabled, so the second finds it enabled and answers 0. The charge is 40 both times.
    set_table(3);
    for (uint32_t i = 0; i < 3; i++) put(i, used(i, kEnabled));
    put(1, used(1, kReady));

    Result r = b0(0x0B, 0xF1000001);
    EXPECT_EQ(r.served, 1);
    EXPECT_EQ(r.v0, 1u);
    EXPECT_EQ(r.cycles, 40u);
    EXPECT_EQ(block(1), used(1, kEnabled));

    r = b0(0x0B, 0xF1000001);
    EXPECT_EQ(r.served, 1);
    EXPECT_EQ(r.v0, 0u);
    EXPECT_EQ(r.cycles, 40u);
    EXPECT_EQ(block(1), used(1, kEnabled));

    // A free or disabled block must not come out enabled; the status is reset only when it was
    // ready.
    for (uint32_t s : {kFree, kDisabled}) {
        put(1, used(1, s));
        r = b0(0x0B, 0xF1000001);
        EXPECT_EQ(r.v0, 0u) << s;
        EXPECT_EQ(block(1).status, s);
    }
}

TEST_F(BiosHook, EnableDisableAndCloseSetTheStatus) {
    struct Case {
        uint32_t fn, status, after;
        uint64_t cycles;
    };
    // Enable (0x0C) and disable (0x0D) leave a free block free, otherwise a closed handle could
    // bring its block back into use. Close (0x09) frees whatever it finds. v0 is 1 even where the
    // status stays the same.
    const Case cases[] = {
        {0x0C, kFree, kFree, 40},         {0x0C, kDisabled, kEnabled, 40}, {0x0C, kEnabled, kEnabled, 40},
        {0x0C, kReady, kEnabled, 40},     {0x0D, kFree, kFree, 40},        {0x0D, kDisabled, kDisabled, 40},
        {0x0D, kEnabled, kDisabled, 40},  {0x0D, kReady, kDisabled, 40},   {0x09, kEnabled, kFree, 36},
        {0x09, kReady, kFree, 36},        {0x09, kFree, kFree, 36},
    };
    set_table(3);
    for (const Case &c : cases) {
        for (uint32_t i = 0; i < 3; i++) put(i, used(i, kEnabled));
        put(2, used(2, c.status));
        const Result r = b0(c.fn, 0xF1000002);
        EXPECT_EQ(r.served, 1);
        EXPECT_EQ(r.v0, 1u);
        EXPECT_EQ(r.cycles, c.cycles) << c.fn;
        // Closing clears the status and nothing else: the class, spec and mode words stay until
        // the block is opened again.
        Block want = used(2, c.after);
        EXPECT_EQ(block(2), want) << c.fn << " " << c.status;
        EXPECT_EQ(block(1), used(1, kEnabled));
    }
}

// The upper half is not compared with the 0xF100 that OpenEvent hands out: 0x12340003 still closes
// block 3.
TEST_F(BiosHook, HandleIndexIsItsLow16Bits) {
    set_table(4);
    for (uint32_t i = 0; i < 4; i++) put(i, used(i, kEnabled));
    EXPECT_EQ(b0(0x09, 0x12340003).served, 1);
    EXPECT_EQ(block(3).status, kFree);
    EXPECT_EQ(block(0).status, kEnabled);
}

// A handle past the table would read and write beyond it: the call goes to
// the translated BIOS, traced as not served.
TEST_F(BiosHook, HandleOutsideTheTableIsLeftToTheTranslatedBios) {
    set_table(4);
    // Five blocks are placed but the table's size covers four. The fifth lies exactly where handle
    // index 4 would land, so a missing bound check would change it and show in the five-block
    // snapshot.
    for (uint32_t i = 0; i < 5; i++) put(i, used(i, kReady));
    const std::vector<uint8_t> before = table_bytes(5);
    for (uint32_t fn : {0x09u, 0x0Bu, 0x0Cu, 0x0Du}) {
        for (uint32_t handle : {0xF1000004u, 0xF100FFFFu}) {
            // Each pair of function and handle occurs once, so the call cannot fold and the count
            // must rise by one.
            const uint64_t count = psx_bios_trace_count();
            const Result r = b0(fn, handle);
            EXPECT_EQ(r.served, 0) << fn;
            EXPECT_EQ(r.v0, 0x5555AAAAu) << fn;
            EXPECT_EQ(r.cycles, 0u) << fn;
            ASSERT_EQ(psx_bios_trace_count(), count + 1);
            const BiosCallTraceEntry &e = last_trace();
            EXPECT_EQ(e.kind, 0xB0u);
            EXPECT_EQ(e.function, fn);
            EXPECT_EQ(e.a0, handle);
            EXPECT_EQ(e.handled, 0u);
            // The hook does not know what the translated BIOS will answer, so the record holds 0,
            // not the marker value still standing in v0.
            EXPECT_EQ(e.result, 0u);
        }
    }
    EXPECT_EQ(table_bytes(5), before);
}

// ---- calls left to the translated BIOS ---------------------------------------------------

TEST_F(BiosHook, UnservedB0CallsAreTracedAndLeftAlone) {
    struct Case {
        int32_t events_on;
        uint32_t table, size, fn;
    };
    // Each row breaks one condition for serving. The table must hold at least one whole block (28
    // bytes) and at most 4096, and the function must be one of the six.
    const Case cases[] = {
        {0, kTable, 4 * 28, 0x08},         // HLE events off
        {1, 0, 4 * 28, 0x08},              // no table
        {1, kTable, 27, 0x08},             // no whole block
        {1, kTable, 4097 * 28, 0x08},      // too many blocks
        {1, kTable, 0xFFFFFFFF, 0x07},     // size beyond any table
        {1, kTable, 4 * 28, 0x0A},         // WaitEvent
        {1, kTable, 4 * 28, 0x06},
        {1, kTable, 4 * 28, 0x0E},
    };
    // All four blocks are free, so an OpenEvent served by mistake would claim the first and alter
    // the snapshot.
    for (uint32_t i = 0; i < 4; i++) put(i, {0, kFree, 0, 0, 0, 0, 0});
    const std::vector<uint8_t> before = table_bytes(4);
    uint32_t k = 0;
    for (const Case &c : cases) {
        psx_bios_hook_install(c.events_on, 1);
        // The two words are written directly because set_table() could not express sizes such as
        // 27 or 0xFFFFFFFF.
        poke32(0x120, c.table);
        poke32(0x124, c.size);
        const uint64_t count = psx_bios_trace_count();
        // a3 differs per case, so no record folds into the one before.
        const Result r = b0(c.fn, 0xF0000003, 0x20, kModeReady, k++);
        EXPECT_EQ(r.served, 0) << c.fn << " " << c.size;
        EXPECT_EQ(r.v0, 0x5555AAAAu);
        EXPECT_EQ(r.cycles, 0u);
        ASSERT_EQ(psx_bios_trace_count(), count + 1);
        const BiosCallTraceEntry &e = last_trace();
        EXPECT_EQ(e.function, c.fn);
        EXPECT_EQ(e.handled, 0u);
        EXPECT_EQ(e.result, 0u);
    }
    EXPECT_EQ(table_bytes(4), before);

    // 4096 whole blocks and a few spare bytes: usable.
    psx_bios_hook_install(1, 0);
    // The size is rounded down to whole blocks: 4096 * 28 + 27 = 114715 still means 4096, while
    // one byte more is the 4097 blocks refused above.
    set_table(4096, 27);
    EXPECT_EQ(b0(0x08, 1, 2, 3, 4).served, 1);
}

TEST_F(BiosHook, VectorsA0AndC0AreTracedNotServedOtherKeysIgnored) {
    for (uint32_t key : {0xA0u, 0xC0u}) {
        ctx.gpr[t1] = 0x3F;
        ctx.gpr[v0] = 0x77;
        EXPECT_EQ(psx_bios_call_hook(&ctx, key), 0);
        EXPECT_EQ(ctx.gpr[v0], 0x77u);
        const BiosCallTraceEntry &e = last_trace();
        EXPECT_EQ(e.kind, key);
        EXPECT_EQ(e.function, 0x3Fu);
        EXPECT_EQ(e.handled, 0u);
    }
    const uint64_t count = psx_bios_trace_count();
    // Keys are compared exactly, so an address near a vector, such as 0xB4, is neither served nor
    // traced.
    for (uint32_t key : {0x10000u, 0xB4u, 0x1FC00000u, 0x30004u}) EXPECT_EQ(psx_bios_call_hook(&ctx, key), 0);
    EXPECT_EQ(psx_bios_trace_count(), count);
}

TEST_F(BiosHook, KernelDataIsReachedUncached) {
    set_table(3);
    put(0, {0xF0000001, kEnabled, 1, kModeReady, 0, 0, 0});
    // The counter is global and SetUp does not clear it, so it has to be zeroed here, after the
    // set-up's own accesses.
    g_cached_accesses = 0;
    b0(0x08, 0xF0000001, 1, kModeReady, 0);
    // Delivery makes block 0 ready, so the TestEvent that follows takes its writing path too, not
    // just the read.
    b0(0x07, 0xF0000001, 1);
    b0(0x0B, 0xF1000000);
    b0(0x0C, 0xF1000001);
    b0(0x0D, 0xF1000001);
    b0(0x09, 0xF1000001);
    // An A0 call is not served, which leaves only the tracing to be checked for cached accesses.
    ctx.gpr[t1] = 0x13;
    psx_bios_call_hook(&ctx, 0xA0);
    EXPECT_EQ(g_cached_accesses, 0u);
}

// ---- the shell skip -------------------------------------------------------------------------

TEST_F(BiosHook, ShellJumpIsAnsweredOnceBeforeTheBootTrigger) {
    psx_bios_hook_install(0, 1);
    EXPECT_EQ(psx_bios_hle_boot_pending(), 1);
    ctx.gpr[v0] = 0x77;
    ctx.gpr[ra] = 0xBFC06F0C;
    // The key is the physical form of 0x80030000, the shell's entry. handled is 2 here, which sets
    // a skip apart from a served event function (1) and a call left alone (0).
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000), 1);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    const BiosCallTraceEntry &e = last_trace();
    EXPECT_EQ(e.kind, 0x30000u);
    EXPECT_EQ(e.function, 0u);
    EXPECT_EQ(e.handled, 2u);
    EXPECT_EQ(e.result, 0u);
    EXPECT_EQ(e.ra, 0xBFC06F0Cu);

    ctx.gpr[v0] = 0x77;
    // The skip is used up, so the second jump runs the real shell. It leaves no record either,
    // unlike an unserved A0, B0 or C0 call.
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000), 0);
    EXPECT_EQ(ctx.gpr[v0], 0x77u);
    EXPECT_EQ(psx_bios_trace_count(), 1u);
}

TEST_F(BiosHook, NoShellSkipAfterTheBootTriggerOrWithHleBootOff) {
    psx_bios_hook_install(1, 0);
    EXPECT_EQ(psx_bios_hle_boot_pending(), 0);
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000), 0);

    psx_bios_hook_install(0, 1);
    // Entering the trigger's address marks the boot as reached. That ends the pending skip
    // although it was never used, so a later jump to 0x80030000 by the game is not swallowed.
    psx_boot_trigger_set(0x80010000);
    psx_on_function_entry(&ctx, 0x80010000);
    ASSERT_EQ(psx_boot_trigger_reached(), 1);
    EXPECT_EQ(psx_bios_hle_boot_pending(), 0);
    EXPECT_EQ(psx_bios_call_hook(&ctx, 0x30000), 0);
    EXPECT_EQ(psx_bios_trace_count(), 0u);
}

TEST_F(BiosHook, ShellSkipThroughTheDispatcherContinuesAtRa) {
    psx_bios_hook_install(0, 1);
    ctx.gpr[v0] = 0x77;
    call(0x80030000, kCallerRa);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(ctx.pc, 0u);
    // The flag that makes the skip a one-time matter: it is set when the jump is answered.
    EXPECT_EQ(g_psx_bios_hle_boot_done, 1);
}

// ---- the call trace --------------------------------------------------------------------------

TEST_F(BiosHook, IdenticalCallsFoldIntoOneRecord) {
    ctx.gpr[t1] = 0x2F;
    ctx.gpr[a0] = 1;
    ctx.gpr[a3] = 4;
    ctx.gpr[ra] = 0x80012340;
    const uint64_t c0 = g_psx_cycles;
    for (int i = 0; i < 10; i++) {
        psx_bios_call_hook(&ctx, 0xA0);
        // The charge comes after each call, so the tenth call happens after nine charges:
        // cycle_last is c0 + 9 * 5 = c0 + 45, while cycle_first and seq stay those of the first
        // call.
        psx_sched_add_cycles(5);
    }
    ASSERT_EQ(psx_bios_trace_count(), 1u);
    const BiosCallTraceEntry *e = psx_bios_trace_entry(0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->repeat, 10u);
    EXPECT_EQ(e->seq, 0u);
    EXPECT_EQ(e->cycle_first, c0);
    EXPECT_EQ(e->cycle_last, c0 + 45);
    EXPECT_EQ(e->tcb, kTcb);
    EXPECT_EQ(e->a0, 1u);
    EXPECT_EQ(e->a3, 4u);
    EXPECT_EQ(e->ra, 0x80012340u);

    // Only a3 differs: a new record.
    ctx.gpr[a3] = 5;
    psx_bios_call_hook(&ctx, 0xA0);
    ASSERT_EQ(psx_bios_trace_count(), 2u);
    EXPECT_EQ(psx_bios_trace_entry(1)->repeat, 1u);
    EXPECT_EQ(psx_bios_trace_entry(1)->a3, 5u);
    EXPECT_EQ(psx_bios_trace_entry(1)->seq, 1u);

    // The first call again: still within the last 8 records, so it folds.
    ctx.gpr[a3] = 4;
    psx_bios_call_hook(&ctx, 0xA0);
    EXPECT_EQ(psx_bios_trace_count(), 2u);
    EXPECT_EQ(psx_bios_trace_entry(0)->repeat, 11u);
}

TEST_F(BiosHook, FoldLooksAtTheLastEightRecordsOnly) {
    ctx.gpr[t1] = 0x10;
    psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0);  // seq 0
    // Functions 0x11 to 0x17 add seven records, which makes eight with record 0, the oldest one
    // still searched.
    for (uint32_t i = 1; i <= 7; i++) psx_bios_trace_call(0xA0, 0x10 + i, &ctx, 0, 0);
    // Record 0 is the eighth newest: folds.
    psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0);
    EXPECT_EQ(psx_bios_trace_count(), 8u);
    EXPECT_EQ(psx_bios_trace_entry(0)->repeat, 2u);

    psx_bios_trace_call(0xA0, 0x18, &ctx, 0, 0);  // seq 8: record 0 is now ninth newest
    // Folding raised record 0's repeat count but did not move it up. It keeps its place by
    // sequence, so one new record is enough to push it out of reach and the same call now writes
    // seq 9.
    psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0);
    EXPECT_EQ(psx_bios_trace_count(), 10u);
    EXPECT_EQ(psx_bios_trace_entry(9)->function, 0x10u);
    EXPECT_EQ(psx_bios_trace_entry(9)->repeat, 1u);
}

TEST_F(BiosHook, EveryComparedFieldSeparatesRecords) {
    ctx.gpr[a0] = 1;
    ctx.gpr[a1] = 2;
    ctx.gpr[a2] = 3;
    ctx.gpr[a3] = 4;
    ctx.gpr[ra] = 0x80012340;
    const auto base = [&] { psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0); };
    // The base call goes in right before each variation, so the newest record
    // is the one the variation would fold into if the field were ignored.
    const auto writes_new_record = [&](auto &&variation) {
        base();
        const uint64_t count = psx_bios_trace_count();
        variation();
        return psx_bios_trace_count() == count + 1;
    };
    // The control case: the base call after itself must fold. Without it, a trace that never
    // folded would pass all the checks that follow.
    EXPECT_FALSE(writes_new_record(base));
    EXPECT_TRUE(writes_new_record([&] { psx_bios_trace_call(0xC0, 0x10, &ctx, 0, 0); }));
    EXPECT_TRUE(writes_new_record([&] { psx_bios_trace_call(0xA0, 0x11, &ctx, 0, 0); }));
    EXPECT_TRUE(writes_new_record([&] { psx_bios_trace_call(0xA0, 0x10, &ctx, 1, 0); }));
    EXPECT_TRUE(writes_new_record([&] { psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 1); }));
    // The flipped bit is flipped back after the call, because the next variation's base call reads
    // the same registers.
    for (uint32_t r : {a0, a1, a2, a3, ra}) {
        EXPECT_TRUE(writes_new_record([&] {
            ctx.gpr[r] ^= 0x100;
            base();
            ctx.gpr[r] ^= 0x100;
        })) << r;
    }
    // Another current thread.
    EXPECT_TRUE(writes_new_record([&] {
        // Changing the word the control block holds is a thread switch as the trace sees it. It is
        // restored at once, but the newest record is still the one made under the other thread.
        poke32(kPcb, kTcb + 0xC0);
        base();
        poke32(kPcb, kTcb);
    }));
    EXPECT_EQ(last_trace().tcb, kTcb + 0xC0);
    // Made while a guest exception handler runs.
    EXPECT_TRUE(writes_new_record([&] {
        g_psx_irq_in_handler = 1;
        base();
        g_psx_irq_in_handler = 0;
    }));
    EXPECT_EQ(last_trace().in_handler, 1u);
    EXPECT_EQ(last_trace().tcb, kTcb);
}

TEST_F(BiosHook, CurrentThreadIsReadOnlyThroughAPointerIntoRam) {
    struct Case {
        uint32_t pcb, tcb;
    };
    // A value different from kTcb, so the result shows which control block was really read. Its
    // three address forms, cached, uncached and physical, are told apart by the segment bits only.
    poke32(0x00007000, 0x8000AAAA);
    const Case cases[] = {
        {kPcb, kTcb},
        {0x00007000, 0x8000AAAA},  // a physical pointer: read uncached as well
        {0xA0007000, 0x8000AAAA},
        {0, 0},
        {0x80200000, 0},  // past the 2 MB of RAM
        {0x1F800000, 0},  // scratchpad
        {0xBFC00000, 0},  // ROM
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        poke32(0x108, cases[i].pcb);
        ctx.gpr[a0] = (uint32_t)i;  // a record per case
        psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0);
        // A pointer outside RAM gives thread 0 and is not followed. 0x80200000 is the first
        // address past the end, so it pins the bound exactly.
        EXPECT_EQ(last_trace().tcb, cases[i].tcb) << std::hex << cases[i].pcb;
    }
}

TEST_F(BiosHook, EntryLookupIsNullForUnwrittenAndOverwrittenSequences) {
    EXPECT_EQ(psx_bios_trace_entry(0), nullptr);
    // The differing a0 prevents folding, so sequences 0 to 16384 are all written. The ring holds
    // 16384 records, and the last one takes the slot of sequence 0.
    for (uint32_t i = 0; i < 16385; i++) {
        ctx.gpr[a0] = i;
        psx_bios_trace_call(0xA0, 0x10, &ctx, 0, 0);
    }
    ASSERT_EQ(psx_bios_trace_count(), 16385u);
    EXPECT_EQ(psx_bios_trace_entry(0), nullptr);  // overwritten by 16384
    ASSERT_NE(psx_bios_trace_entry(1), nullptr);
    EXPECT_EQ(psx_bios_trace_entry(1)->seq, 1u);
    EXPECT_EQ(psx_bios_trace_entry(1)->a0, 1u);
    ASSERT_NE(psx_bios_trace_entry(16384), nullptr);
    EXPECT_EQ(psx_bios_trace_entry(16384)->seq, 16384u);
    EXPECT_EQ(psx_bios_trace_entry(16384)->a0, 16384u);
    // The sequence the next record will get: not written yet, so the lookup must not return the
    // older record in its slot.
    EXPECT_EQ(psx_bios_trace_entry(16385), nullptr);
    // The value count - 1 takes while the trace is empty.
    EXPECT_EQ(psx_bios_trace_entry(~0ull), nullptr);
}

// ---- installation -------------------------------------------------------------------------------

TEST(BiosHookInstall, FlagsHookAndNames) {
    struct Case {
        int32_t events, boot;
        bool hooked;
        int events_on, boot_on;
        const char *name;
    };
    // Nonzero flags read back as 1 (5 and 7 do here). The hook is installed when either flag is
    // set, but the name follows the event flag alone, so a shell skip by itself still reports LLE.
    const Case cases[] = {
        {0, 0, false, 0, 0, "LLE (recompiled BIOS)"},
        {1, 0, true, 1, 0, "HLE (LLE fallback)"},
        {0, 5, true, 0, 1, "LLE (recompiled BIOS)"},
        {7, 1, true, 1, 1, "HLE (LLE fallback)"},
    };
    for (const Case &c : cases) {
        psx_bios_hook_install(c.events, c.boot);
        EXPECT_EQ(g_psx_bios_hook, c.hooked ? &psx_bios_call_hook : nullptr);
        EXPECT_EQ(psx_bios_hle_events_on(), c.events_on);
        EXPECT_EQ(psx_bios_hle_boot_on(), c.boot_on);
        EXPECT_STREQ(psx_bios_backend_name(), c.name);
    }
}

}  // namespace
}  // namespace dispatch_test
