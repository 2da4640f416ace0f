// Timing hooks: multiply latencies, HI/LO and GTE waits, the GTE read wait
// as a pending load, and the instruction cache.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

#include "core/sched.h"
#include "core/timing.h"
#include "diagnostics/lockstep.h"

namespace {

constexpr uint8_t kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10;

CpuContext make_ctx() {
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.read32 = psx_mem_read32;
    ctx.read16 = psx_mem_read16;
    ctx.read8 = psx_mem_read8;
    return ctx;
}

// Cycles charged by f.
template <typename F>
uint64_t charged(F f) {
    const uint64_t before = g_psx_cycles;
    f();
    return g_psx_cycles - before;
}

}  // namespace

TEST(TimingHooks, MultiplyLatencyByOperand) {
    // m = rs for MULTU, rs ^ (rs >> 31) for MULT; by leading zeros of m | 0x400:
    // 0-11 -> 14, 12-20 -> 10, 21 -> 7.
    const struct {
        int32_t rs;
        uint32_t latency;
    } mult[] = {
        {0, 7}, {-1, 7}, {0x7FF, 7}, {-0x800, 7},    // m = 0x7FF
        {0x800, 10}, {-0x801, 10}, {0xFFFFF, 10},    // 2^11 <= m < 2^20
        {0x00100000, 14}, {INT32_MAX, 14}, {INT32_MIN, 14},
    };
    for (const auto &c : mult) EXPECT_EQ(psx_timing_mult_cycles(c.rs), c.latency) << c.rs;
    const struct {
        uint32_t rs, latency;
    } multu[] = {{0, 7}, {0x7FF, 7}, {0x800, 10}, {0xFFFFF, 10}, {0x100000, 14}, {0xFFFFFFFF, 14}};
    for (const auto &c : multu) EXPECT_EQ(psx_timing_multu_cycles(c.rs), c.latency) << c.rs;
}

TEST(TimingHooks, HiLoWait) {
    const struct {
        const char *name;
        uint32_t latency, elapsed;
        uint8_t credit_before;
        uint32_t charge;
        uint8_t credit_after;
    } cases[] = {
        {"two cycles early: charges 2, credit shrinks by 2", 7, 5, 5, 2, 3},
        {"one cycle early: nothing", 7, 6, 5, 0, 5},
        {"ready: nothing", 7, 7, 5, 0, 5},
        {"long ready: nothing", 7, 100, 5, 0, 5},
        {"divide right away", PSX_DIV_CYCLES, 0, 40, 37, 3},
        {"credit does not go below 0", PSX_DIV_CYCLES, 0, 5, 37, 0},
        {"multiply, 12 cycles in", 14, 12, 3, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CpuContext ctx = make_ctx();
        ctx.inflight_reg = kT0;
        ctx.load_credit[kT0] = c.credit_before;
        psx_timing_hilo_busy(&ctx, c.latency);
        EXPECT_EQ(ctx.hilo_ready_cycle, g_psx_cycles + c.latency);
        if (c.elapsed) psx_sched_add_cycles(c.elapsed);
        EXPECT_EQ(charged([&] { psx_timing_hilo_wait(&ctx); }), c.charge);
        EXPECT_EQ(ctx.load_credit[kT0], c.credit_after);
        // Afterwards the result is ready: a second read waits no more.
        EXPECT_EQ(charged([&] { psx_timing_hilo_wait(&ctx); }), 0u);
    }
}

TEST(TimingHooks, GteLatencyTable) {
    const std::map<uint32_t, uint32_t> nonzero = {
        {0x00, 14}, {0x01, 14}, {0x06, 7},  {0x0C, 5},  {0x10, 7},  {0x11, 7},  {0x12, 7},  {0x13, 18},
        {0x14, 12}, {0x16, 43}, {0x1A, 7},  {0x1B, 16}, {0x1C, 10}, {0x1E, 13}, {0x20, 29}, {0x28, 4},
        {0x29, 7},  {0x2A, 16}, {0x2D, 4},  {0x2E, 4},  {0x30, 22}, {0x3D, 4},  {0x3E, 4},  {0x3F, 38},
    };
    for (uint32_t cmd = 0; cmd < 64; cmd++) {
        auto it = nonzero.find(cmd);
        EXPECT_EQ(psx_timing_gte_cycles(cmd), it == nonzero.end() ? 0u : it->second) << std::hex << cmd;
    }
    // Only the low six bits choose.
    EXPECT_EQ(psx_timing_gte_cycles(0x4A180030), 22u);
    EXPECT_EQ(psx_timing_gte_cycles(0x0000007F), 38u);
}

TEST(TimingHooks, GteStartAndWait) {
    CpuContext ctx = make_ctx();
    const uint64_t t = g_psx_cycles;
    EXPECT_EQ(charged([&] { psx_timing_gte_start(&ctx, 10); }), 0u);
    EXPECT_EQ(ctx.gte_ready_cycle, t + 10);
    psx_sched_add_cycles(4);
    // A command while the previous one runs waits for it first.
    EXPECT_EQ(charged([&] { psx_timing_gte_start(&ctx, 7); }), 6u);
    EXPECT_EQ(ctx.gte_ready_cycle, t + 17);
    EXPECT_EQ(charged([&] { psx_timing_gte_wait(&ctx); }), 7u);
    EXPECT_EQ(charged([&] { psx_timing_gte_wait(&ctx); }), 0u);
    psx_sched_add_cycles(50);
    EXPECT_EQ(charged([&] { psx_timing_gte_start(&ctx, 4); }), 0u);
}

TEST(TimingHooks, GteReadWaitMakesRtAPendingLoad) {
    CpuContext ctx = make_ctx();
    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    psx_timing_gte_start(&ctx, 5);
    EXPECT_EQ(charged([&] { psx_timing_gte_read_wait(&ctx, kV1); }), 5u);
    EXPECT_EQ(ctx.pending_load_reg, kV1);
    EXPECT_EQ(ctx.pending_load_cycles, 5u);
    EXPECT_EQ(ctx.inflight_reg, kT0);  // not changed by the wait

    // The next step retires it by the plain rule: v1 goes in flight with the
    // wait as its credit. The two register numbers are never combined (t0 | v1 = 11).
    ctx.load_credit[kT0 | kV1] = 7;
    EXPECT_EQ(charged([&] { psx_insn_step(&ctx, 1u << kT2); }), 0u);  // spends t0's credit
    EXPECT_EQ(ctx.load_credit[kT0], 3u);
    EXPECT_EQ(ctx.inflight_reg, kV1);
    EXPECT_EQ(ctx.load_credit[kV1], 5u);
    EXPECT_EQ(ctx.load_credit[kT0 | kV1], 7u);

    // With the GTE idle the moved value costs nothing.
    EXPECT_EQ(charged([&] { psx_timing_gte_read_wait(&ctx, kT1); }), 0u);
    EXPECT_EQ(ctx.pending_load_reg, kT1);
    EXPECT_EQ(ctx.pending_load_cycles, 0u);
}

TEST(TimingHooks, TimedLoadAfterGteReadWaitRetiresThePendingRegister) {
    CpuContext ctx = make_ctx();
    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    ctx.load_credit[kT0 | kV1] = 7;
    psx_timing_gte_start(&ctx, 3);
    psx_timing_gte_read_wait(&ctx, kV1);
    // 0 (t0's credit pays the step) + 0 (a load was pending) + 5.
    EXPECT_EQ(charged([&] { psx_mem_timed_lw(&ctx, 0x80100000, kT2, 0); }), 5u);
    EXPECT_EQ(ctx.load_credit[kV1], 0u);        // retired, then cleared as the one in flight
    EXPECT_EQ(ctx.prev_load_reg, kV1);
    EXPECT_EQ(ctx.load_credit[kT0 | kV1], 7u);  // untouched
    EXPECT_EQ(ctx.inflight_reg, 0u);
    EXPECT_EQ(ctx.pending_load_reg, kT2);
}

TEST(TimingHooks, InstructionCache) {
    psx_icache_reset();
    CpuContext ctx = make_ctx();
    const struct {
        uint32_t pc, charge;
    } fetches[] = {
        {0x80010008, 5},  // cold line from word 2: 7 - 2
        {0x80010008, 0},
        {0x8001000C, 0},
        {0x80010000, 7},  // words before the first fetch stayed invalid
        {0x80010004, 0},  // now the whole line is valid
        {0x80010010, 7},  // next line
        {0x00010014, 6},  // KUSEG is cached too: same index, other tag
        {0x80010014, 6},  // and evicts the KSEG0 word
        {0x80011008, 5},  // same index as 0x80010008: evicts it
        {0x80010008, 5},
        {0xBFC00000, 4},  // uncached: 4 every time
        {0xBFC00000, 4},
        {0xA0010000, 4},
        {0xA0010000, 4},
    };
    for (const auto &f : fetches)
        EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, f.pc); }), f.charge) << std::hex << f.pc;

    psx_icache_reset();
    EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, 0x80010008); }), 5u);
    for (uint32_t i = 4; i < PSX_ICACHE_WORDS; i++) ASSERT_EQ(g_psx_icache_tags[i], 1u) << i;
}

TEST(TimingHooks, CacheMissEndsTheLoadInFlight) {
    psx_icache_reset();
    CpuContext ctx = make_ctx();
    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    psx_icache_fetch(&ctx, 0x80020000);  // miss
    EXPECT_EQ(ctx.load_credit[kT0], 0u);
    EXPECT_EQ(ctx.inflight_reg, 0u);

    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    psx_icache_fetch(&ctx, 0x80020004);  // hit
    EXPECT_EQ(ctx.load_credit[kT0], 4u);
    EXPECT_EQ(ctx.inflight_reg, kT0);

    psx_icache_fetch(&ctx, 0xBFC00100);  // uncached miss
    EXPECT_EQ(ctx.load_credit[kT0], 0u);
    EXPECT_EQ(ctx.inflight_reg, 0u);
}

TEST(TimingHooks, CacheDoesNothingDuringALockstepReplay) {
    psx_icache_reset();
    CpuContext ctx = make_ctx();
    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    g_psx_lockstep_replaying = 1;
    EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, 0x80010000); }), 0u);
    EXPECT_EQ(g_psx_icache_tags[0], 1u);
    EXPECT_EQ(ctx.load_credit[kT0], 4u);
    g_psx_lockstep_replaying = 0;
    EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, 0x80010000); }), 7u);
}

TEST(TimingHooksIcacheOff, FetchesCostNothing) {
    setenv("PSX_ICACHE", "0", 1);
    psx_icache_reset();
    CpuContext ctx = make_ctx();
    ctx.inflight_reg = kT0;
    ctx.load_credit[kT0] = 4;
    EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, 0x80010008); }), 0u);
    EXPECT_EQ(charged([&] { psx_icache_fetch(&ctx, 0xBFC00000); }), 0u);
    EXPECT_EQ(ctx.load_credit[kT0], 4u);
    EXPECT_EQ(ctx.inflight_reg, kT0);
}
