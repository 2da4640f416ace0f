// The summed path's entry gate: translated code compares g_psx_cycles plus a
// block's charge with one word per kind of memory access, kept by the
// runtime. A word left standing after one of its inputs changed would let a
// block sum its charges where the full test forbids it, and the differential
// tests would only see that if a program happened to change that input. One
// row per input: the gate is opened, the input changes through the runtime's
// own path, and the next entry must give the full test's answer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timing.h"
#include "frontend/game_options.h"
#include "tests/support/guest_context.h"

#include "core/gen_helpers.inc"

namespace {

constexpr uint32_t kPc = 0x80010040u;
constexpr uint32_t kTotal = 10;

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

}  // namespace
