// The summed path's entry gate: translated code compares g_psx_cycles plus a
// block's charge with one word per kind of memory access, kept by the
// runtime. A word left standing after one of its inputs changed would let a
// block sum its charges where the full test forbids it, and the differential
// tests would only see that if a program happened to change that input. One
// row per input: the gate is opened, the input changes through the runtime's
// own path, and the next entry must give the full test's answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/block_charge.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timing.h"
#include "debugport/debug.h"
#include "debugport/rings.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/game_options.h"
#include "tests/support/guest_context.h"
#include "tests/support/free_port.h"

#include "core/gen_helpers.inc"

namespace {

constexpr uint32_t kPc = 0x80010040u;
constexpr uint32_t kTotal = 10;
constexpr uint32_t kLockstepEntry = 0x80010000u;  // the first word of game RAM

// A debug command through the port's own seam, as the emulation thread runs
// it between blocks.
void debug_command(const char *line) {
    size_t len = 0;
    psx_debug_execute(line, &len);
}


struct BlockGate : ::testing::Test {
    CpuContext ctx{};
    void SetUp() override {
        ctx.cop0[PSX_COP0_SR] = 0;
        test_support::init_context(ctx);
        g_psx_exact_path = 0;
        __atomic_store_n(&g_psx_cycles, (uint64_t)1000, __ATOMIC_RELAXED);
        g_psx_sched_starve_acc = 0;
        g_psx_sched_sample_acc = 0;
        psx_sched_resync();
        psx_sched_run_events();  // a horizon ahead of now
        psx_icache_reset();
        g_psx_icache_tags[(kPc >> 2) & (PSX_ICACHE_WORDS - 1)] = kPc;
    }
    void TearDown() override {
        psx_mem_set_sr_ptr(nullptr);
        psx_mem_slow_set(0x7FFFFFFF, 0);
        psx_config_options_load(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        psx_lockstep_func_exit(kLockstepEntry, &ctx, 0);
        psx_lockstep_func_set_window(0, 0);
        g_psx_rtrace_range_count = 0;
        g_psx_read_watch_lo = g_psx_read_watch_hi = 0;
        psx_rtrace_ranges_changed();
        g_psx_sched_fine_step = 0;
        g_psx_exact_path = -1;
    }
    // The entry's answer for each kind of block (bit 0 reads RAM, bit 1
    // writes it), as bits.
    uint32_t answers(const CpuContext &c) {
        uint32_t a = 0;
        for (int m = 0; m < 4; m++) a |= (uint32_t)psx_gen_block_entry(&c, kPc, kTotal, m) << m;
        return a;
    }
};

struct Row {
    const char *input;
    std::function<void(CpuContext &)> change;
    uint32_t allowed;  // the kinds of block the full test still allows
};

TEST_F(BlockGate, EveryInputChangeReachesTheNextEntry) {
    const std::string options = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/block_gate_options.json";
    static uint32_t isolated_sr = 0x10000u;
    const Row rows[] = {
        {"an I/O access (the horizon drops to 0)", [](CpuContext &) { psx_sched_sync(); }, 0x0},
        {"slow memory armed", [](CpuContext &) { psx_mem_slow_set(1, 1); }, 0x1},
        {"option stores pending",
         [&](CpuContext &) {
             const uint32_t address = 0x80001000u;
             const uint8_t size = 1;
             const uint32_t pc = 0x80010000u;
             psx_config_options_load(options.c_str(), &address, &size, nullptr, nullptr, nullptr, 1);
             psx_config_options_set_init_store_pcs(&pc, 1);
         },
         0x3},
        {"cache isolated by a translated MTC0 to SR",
         [](CpuContext &c) {
             c.cop0[PSX_COP0_SR] |= 0x10000u;
             psx_irq_attention_set();
         },
         0x3},
        {"SR read from another word", [](CpuContext &) { psx_mem_set_sr_ptr(&isolated_sr); }, 0x3},
        // Recording starts where the translated call follows: its blocks
        // must read and write through the hooks.
        {"lockstep recording started at a function entry",
         [](CpuContext &c) {
             psx_lockstep_func_set_window(0, 10);
             psx_lockstep_func_enter(kLockstepEntry, &c);
             ASSERT_EQ(g_psx_lockstep_mode, 1);
         },
         0x0},
        {"a RAM read range armed by the debug port",
         [](CpuContext &) { debug_command(R"({"cmd":"rtrace_arm","id":1,"lo":"0x80100000","hi":"0x80100100"})"); }, 0x5},
        {"PSX_READ_WATCH read at the debug port's start",
         [](CpuContext &) {
             setenv("PSX_READ_WATCH", "0x100000,0x100100", 1);
             ASSERT_EQ(psx_debug_server_start(free_port()), 0);
             psx_debug_server_stop();
             unsetenv("PSX_READ_WATCH");
         },
         0x5},
        {"fine stepping switched on by the debug port",
         [](CpuContext &) { debug_command(R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})"); },
         0x0},
    };
    for (const Row &row : rows) {
        SetUp();
        ASSERT_EQ(answers(ctx), 0xFu) << row.input;
        // The gate is open: the next entries take the inline test alone.
        for (int m = 0; m < 4; m++) ASSERT_GT(g_psx_block_limit[m], g_psx_cycles + kTotal) << row.input;
        row.change(ctx);
        EXPECT_EQ(answers(ctx), row.allowed) << row.input;
        TearDown();
    }
}

// The option row's pending stores must be the only reason it forbids stores.
TEST_F(BlockGate, OptionsDisarmedOpenTheGateAgain) {
    ASSERT_EQ(answers(ctx), 0xFu);
    psx_config_options_load(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(answers(ctx), 0xFu);
}

// Another context is tested on its own accessors, not on the first one's.
TEST_F(BlockGate, AnotherContextIsTestedOnItsOwnAccessors) {
    ASSERT_EQ(answers(ctx), 0xFu);
    CpuContext other = ctx;
    other.read8 = [](uint32_t) -> uint32_t { return 0; };
    EXPECT_EQ(answers(other), 0x5u);
    other.read8 = psx_mem_read8;
    other.write16 = [](uint32_t, uint32_t) {};
    EXPECT_EQ(answers(other), 0x3u);
    EXPECT_EQ(answers(ctx), 0xFu);
}

// The watchdog accumulators move with every charge, so their limits are
// cycles too: a block fits exactly while accumulator + charge stays within
// the limit, for charges made inline and by summed blocks alike.
TEST_F(BlockGate, AccumulatorLimitsAreCycles) {
    struct Acc {
        const char *name;
        uint32_t *word;
        uint32_t limit;
    } accs[] = {{"starvation", &g_psx_sched_starve_acc, PSX_SCHED_STARVE_LIMIT},
                {"pc sample", &g_psx_sched_sample_acc, PSX_SCHED_SAMPLE_LIMIT}};
    for (const Acc &a : accs) {
        SetUp();
        *a.word = a.limit - 2 * kTotal;
        psx_sched_resync();  // a direct write: the gate is worked out again
        psx_sched_run_events();
        ASSERT_GT(g_psx_sched_horizon, g_psx_cycles + 3 * kTotal) << a.name;
        for (uint32_t k = 0; k < 2 * kTotal; k++) {
            const bool fits = (uint64_t)*a.word + kTotal <= a.limit;
            EXPECT_EQ(psx_gen_block_entry(&ctx, kPc, kTotal, 0), fits ? 1 : 0) << a.name << " at " << *a.word;
            if (k & 1) psx_sched_add_cycles_inline(1);
            else psx_gen_block_charge(1);
        }
        EXPECT_EQ(psx_gen_block_entry(&ctx, kPc, kTotal, 0), 0) << a.name;
        TearDown();
    }
}

// The scoreboard and the cache are the context's own: tested at every entry.
TEST_F(BlockGate, ScoreboardAndCacheAreTestedEveryTime) {
    ASSERT_EQ(answers(ctx), 0xFu);
    ctx.pending_load_reg = 8;
    EXPECT_EQ(answers(ctx), 0u);
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.inflight_reg = 9;
    ctx.load_credit[9] = 2;
    EXPECT_EQ(answers(ctx), 0u);
    ctx.load_credit[9] = 0;
    ctx.load_credit[0] = 1;
    EXPECT_EQ(answers(ctx), 0u);
    ctx.load_credit[0] = 0;
    g_psx_icache_tags[(kPc >> 2) & (PSX_ICACHE_WORDS - 1)] = kPc + 0x1000u;
    EXPECT_EQ(answers(ctx), 0u);
}

// The timed loads' common case (RAM under the plain-read word, for the
// context the word was worked out for) leaves what the full rule leaves:
// each row runs once on the gate's own context and once on a copy (another
// context, so the full rule) from the same time and scoreboard.
TEST_F(BlockGate, TimedRamLoadsUnderTheGateLeaveWhatTheFullRuleLeaves) {
    enum { kLw, kLh, kLb };
    struct Board {
        const char *name;
        uint8_t pending, inflight, credit, credit0;
        uint32_t pending_cycles;
    };
    const Board boards[] = {
        {"steady", PSX_NO_LOAD_REG, 0, 0, 0, 0},
        {"a load pending", 8, 0, 0, 0, 5},
        {"a credit in flight", PSX_NO_LOAD_REG, 9, 3, 0, 0},
        {"pending into r0 with r0's credit", 0, 0, 2, 2, 4},
    };
    const uint32_t addresses[] = {0x80100000u, 0x00100002u, 0xA01FFFFCu, 0x807FFFFDu};
    const uint32_t masks[] = {0u, 1u, 1u << 29, (1u << 29) | (1u << 9)};
    const uint8_t targets[] = {8, 10, 0};
    for (uint32_t w = 0; w < 0x200000u; w += 4) psx_mem_write32(0x80000000u + w, w * 0x9E3779B1u);
    int rows = 0;
    for (const Board &b : boards)
        for (uint32_t a : addresses)
            for (uint32_t m : masks)
                for (uint8_t rt : targets)
                    for (int width = kLw; width <= kLb; width++) {
                        const uint32_t at = width == kLw ? a & ~3u : width == kLh ? a & ~1u : a;
                        ctx.pending_load_reg = b.pending;
                        ctx.pending_load_cycles = b.pending_cycles;
                        ctx.inflight_reg = b.inflight;
                        std::memset(ctx.load_credit, 0, sizeof ctx.load_credit);
                        ctx.load_credit[b.inflight] = b.credit;
                        ctx.load_credit[0] = b.credit0;
                        ctx.load_credit[29] = 4;
                        ctx.prev_load_reg = 7;
                        CpuContext full = ctx;
                        auto load = [&](CpuContext &c) {
                            if (width == kLw) return psx_mem_timed_lw(&c, at, rt, m);
                            if (width == kLh) return psx_mem_timed_lh(&c, at, rt, m);
                            return psx_mem_timed_lb(&c, at, rt, m);
                        };
                        const uint64_t t0 = g_psx_cycles;
                        const uint32_t starve0 = g_psx_sched_starve_acc, sample0 = g_psx_sched_sample_acc;
                        psx_block_limit_refresh(&ctx);
                        ASSERT_GT(g_psx_block_limit[1], t0 + 8);
                        const uint32_t gated = load(ctx);
                        const uint64_t t_gated = g_psx_cycles;
                        const uint32_t starve_gated = g_psx_sched_starve_acc, sample_gated = g_psx_sched_sample_acc;
                        __atomic_store_n(&g_psx_cycles, t0, __ATOMIC_RELAXED);
                        g_psx_sched_starve_acc = starve0;
                        g_psx_sched_sample_acc = sample0;
                        const uint32_t ruled = load(full);
                        const std::string row = std::string(b.name) + " at " + std::to_string(at) + " mask " + std::to_string(m) +
                                                " rt " + std::to_string(rt) + " width " + std::to_string(width);
                        EXPECT_EQ(gated, ruled) << row;
                        EXPECT_EQ(t_gated, g_psx_cycles) << row;
                        EXPECT_EQ(starve_gated, g_psx_sched_starve_acc) << row;
                        EXPECT_EQ(sample_gated, g_psx_sched_sample_acc) << row;
                        // The scoreboard, but for the no-register slot's credit (a sink nothing reads).
                        ctx.load_credit[PSX_NO_LOAD_REG] = full.load_credit[PSX_NO_LOAD_REG];
                        EXPECT_EQ(std::memcmp(&ctx.load_credit, &full.load_credit, sizeof(CpuContext) - offsetof(CpuContext, load_credit)), 0)
                            << row;
                        rows++;
                    }
    EXPECT_EQ(rows, 4 * 4 * 4 * 3 * 3);
}

// A RAM range armed between two loads: the very next timed load of a word
// in it is recorded, though the gate was open for plain reads before.
TEST_F(BlockGate, ReadRangeArmedMidRunRecordsTheNextTimedLoad) {
    psx_debug_rings_map();
    psx_mem_write32(0x80100010u, 0x5EED0001u);
    psx_block_limit_refresh(&ctx);
    ASSERT_GT(g_psx_block_limit[1], g_psx_cycles + 8);
    debug_command(R"({"cmd":"rtrace_arm","id":1,"lo":"0x80100010","hi":"0x80100014"})");
    const uint64_t before = g_psx_rtrace_total;
    EXPECT_EQ(psx_mem_timed_lw(&ctx, 0x80100010u, 8, 0), 0x5EED0001u);
    ASSERT_EQ(g_psx_rtrace_total, before + 1);
    const ReadTraceRecord &r = g_psx_rtrace_ring[(g_psx_rtrace_index - 1) & (PSX_RTRACE_RING - 1)];
    EXPECT_EQ(r.addr, 0x00100010u);
    EXPECT_EQ(r.val, 0x5EED0001u);
}

// Lockstep recording started while the gate stood open: the timed load and
// the bus's word store that follow go through the recording hooks.
TEST_F(BlockGate, LockstepRecordsTheGatedLoadAndStoreThatFollow) {
    psx_mem_write32(kLockstepEntry, 0x03E00008u);  // jr ra
    psx_mem_write32(kLockstepEntry + 4, 0);        // nop
    constexpr uint32_t kBack = 0x80010100u;
    ctx.gpr[31] = kBack;
    psx_block_limit_refresh(&ctx);
    ASSERT_GT(g_psx_block_limit[1], g_psx_cycles + 8);
    ASSERT_NE(g_psx_block_limit[2], 0u);
    psx_lockstep_func_set_window(0, 10);
    psx_lockstep_func_enter(kLockstepEntry, &ctx);
    ASSERT_EQ(g_psx_lockstep_mode, 1);
    psx_mem_timed_lw(&ctx, 0x80100020u, 8, 0);
    psx_mem_write32(0x80100024u, 7u);
    ctx.pc = kBack;
    psx_lockstep_func_exit(kLockstepEntry, &ctx, 1);
    static char json[65536];
    const int32_t n = psx_lockstep_func_json(json, sizeof json);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(json, (size_t)n).find("\"trace_ops\":2,"), std::string::npos) << json;
}

// The bus's word store takes RAM directly only while the plain-write word is
// set, and never on a page the full path has more to do for.
TEST_F(BlockGate, WordStoresUnderTheGateKeepTheFullPathsWork) {
    psx_block_limit_refresh(&ctx);
    ASSERT_NE(g_psx_block_limit[2], 0u);
    psx_mem_write32(0xA0100008u, 0x11223344u);
    EXPECT_EQ(psx_mem_read32(0x80100008u), 0x11223344u);
    psx_mem_write32(0x00700008u, 0x55667788u);  // a mirror
    EXPECT_EQ(psx_mem_read32(0x80100008u), 0x55667788u);

    // A watched page counts its stores.
    psx_mem_watch_pages(0x00120000u, 0x1000u);
    psx_block_limit_refresh(&ctx);
    ASSERT_NE(g_psx_block_limit[2], 0u);
    const uint32_t before = psx_mem_watch_write_count(0x00120000u, 0x1000u);
    psx_mem_write32(0x80120010u, 1u);
    EXPECT_EQ(psx_mem_watch_write_count(0x00120000u, 0x1000u), before + 1);

    // An isolated cache swallows the store: the word drops with SR's change.
    ctx.cop0[PSX_COP0_SR] |= 0x10000u;
    psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    EXPECT_EQ(g_psx_block_limit[2], 0u);
    psx_mem_write32(0x80100008u, 0xDEADBEEFu);
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_mem_read32(0x80100008u), 0x55667788u);
}

// A block's end going on through a branch-only block to its target makes
// both charges and both idle polls in one test: it must pass exactly when
// the branch block's own room (its charge from now), the target's room (from
// now plus the branch block's charge), both polls off the pump and both
// cache marks hold, whichever of the two rooms reaches further, and leave
// nothing behind when it fails. The chain words are set by hand as the
// runtime keeps them: the memory kinds' words are the first one or 0.
TEST_F(BlockGate, ChainThroughABranchBlockTestsBothRoomsAndBothPolls) {
    psx_block_limit_refresh(&ctx);
    ASSERT_EQ(g_psx_block_ctx, &ctx);
    constexpr uint64_t kNow = 1000;
    constexpr uint32_t kPc2 = 0x80010024u;
    struct Row {
        const char *what;
        uint32_t n, total, n2, total2;
        int memory2;
        uint64_t word, memory_word;  // g_psx_chain_limit[0] and [1..3]
        uint64_t count;              // g_psx_irq_service_count before
        bool seen, seen2;
        bool passes;
    } rows[] = {
        // The target reaches further: 1000+3+2+10 = 1015 must stay below.
        {"target's room at its edge", 3, 4, 2, 10, 3, 1015, 1015, 5, true, true, false},
        {"target's room one past", 3, 4, 2, 10, 3, 1016, 1016, 5, true, true, true},
        // The branch block reaches further: 1000+3+20 = 1023 (target 1010).
        {"branch block's room at its edge", 3, 20, 2, 5, 3, 1023, 1023, 5, true, true, false},
        {"branch block's room one past", 3, 20, 2, 5, 3, 1024, 1024, 5, true, true, true},
        {"branch block's room, no memory", 3, 20, 2, 5, 0, 1023, 0, 5, true, true, false},
        // A target that touches memory needs its kind's word.
        {"memory word dropped", 3, 4, 2, 10, 3, 5000, 0, 5, true, true, false},
        {"no memory, memory word dropped", 3, 4, 2, 10, 0, 5000, 0, 5, true, true, true},
        // Polls at counts 0x3FFF and 0x4000 (the pump's) or 0x4000 and 0x4001.
        {"second poll pumps", 3, 4, 2, 10, 3, 5000, 5000, 0x3FFE, true, true, false},
        {"first poll pumps", 3, 4, 2, 10, 3, 5000, 5000, 0x3FFF, true, true, false},
        {"polls before the pump", 3, 4, 2, 10, 3, 5000, 5000, 0x3FFD, true, true, true},
        {"polls after the pump", 3, 4, 2, 10, 3, 5000, 5000, 0x4000, true, true, true},
        // Each block's lines found cached at this epoch.
        {"branch block not seen", 3, 4, 2, 10, 3, 5000, 5000, 5, false, true, false},
        {"target not seen", 3, 4, 2, 10, 3, 5000, 5000, 5, true, false, false},
    };
    for (const Row &r : rows) {
        __atomic_store_n(&g_psx_cycles, kNow, __ATOMIC_RELAXED);
        g_psx_sched_starve_acc = 100;
        g_psx_sched_sample_acc = 200;
        g_psx_irq_service_count = r.count;
        g_psx_irq_service_pc = 0;
        g_psx_irq_service_cycle = 0;
        g_psx_irq_idle_checks = 7;
        g_psx_chain_limit[0] = r.word;
        for (int m = 1; m < 4; m++) g_psx_chain_limit[m] = r.memory_word;
        const uint64_t seen = r.seen ? g_psx_icache_epoch : g_psx_icache_epoch + 1;
        const uint64_t seen2 = r.seen2 ? g_psx_icache_epoch : g_psx_icache_epoch + 1;
        const int got = psx_gen_charge_chain2(&ctx, r.n, r.total, &seen, r.n2, kPc2, r.total2, r.memory2, &seen2);
        EXPECT_EQ(got, r.passes ? 1 : 0) << r.what;
        const uint32_t charged = r.passes ? r.n + r.n2 : 0;
        EXPECT_EQ(g_psx_cycles, kNow + charged) << r.what;
        EXPECT_EQ(g_psx_sched_starve_acc, 100u + charged) << r.what;
        EXPECT_EQ(g_psx_sched_sample_acc, 200u + charged) << r.what;
        EXPECT_EQ(g_psx_irq_service_count, r.count + (r.passes ? 2 : 0)) << r.what;
        EXPECT_EQ(g_psx_irq_idle_checks, r.passes ? 9 : 7) << r.what;
        EXPECT_EQ(g_psx_irq_service_pc, r.passes ? kPc2 : 0u) << r.what;
        EXPECT_EQ(g_psx_irq_service_cycle, r.passes ? kNow + charged : 0u) << r.what;
    }
    psx_chain_limit_drop();
}

}  // namespace
