// Load-delay scoreboard: cycle deltas of short instruction sequences through
// the per-instruction step and the timed loads, and the cost table by region.
// Rows that depend on an environment switch run in tests of their own (each
// test is its own process, and switches are read once).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/load_delay.h"
#include "core/mem.h"
#include "core/sched.h"

namespace {

constexpr uint8_t kZero = 0, kV1 = 3, kT0 = 8, kT1 = 9, kT2 = 10, kSp = 29;
constexpr uint32_t R(uint32_t r) { return 1u << r; }

constexpr uint32_t kRam = 0x80100000;
constexpr uint32_t kScratch = 0x1F800010;

CpuContext make_ctx() {
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.read32 = psx_mem_read32;
    ctx.write32 = psx_mem_write32;
    ctx.read16 = psx_mem_read16;
    ctx.write16 = psx_mem_write16;
    ctx.read8 = psx_mem_read8;
    ctx.write8 = psx_mem_write8;
    return ctx;
}

enum Kind { kStep, kLw, kLh, kLb, kLwc2 };

struct Op {
    Kind kind;
    uint32_t arg;  // register mask for a step, address for a load
    uint8_t rt;
    uint32_t cycles;  // expected charge
};

Op step(uint32_t mask, uint32_t cycles) { return {kStep, mask, 0, cycles}; }
Op lw(uint32_t addr, uint8_t rt, uint32_t cycles) { return {kLw, addr, rt, cycles}; }
Op lwc2(uint32_t addr, uint32_t cycles) { return {kLwc2, addr, 0, cycles}; }

// Runs one operation and returns the cycles it charged.
uint64_t run(CpuContext &ctx, const Op &op) {
    const uint64_t before = g_psx_cycles;
    switch (op.kind) {
    case kStep: psx_insn_step(&ctx, op.arg); break;
    case kLw: psx_mem_timed_lw(&ctx, op.arg, op.rt, R(kSp)); break;
    case kLh: psx_mem_timed_lh(&ctx, op.arg, op.rt, R(kSp)); break;
    case kLb: psx_mem_timed_lb(&ctx, op.arg, op.rt, R(kSp)); break;
    case kLwc2: psx_mem_timed_lwc2(&ctx, op.arg); break;
    }
    return g_psx_cycles - before;
}

void run_sequence(CpuContext &ctx, const std::vector<Op> &ops) {
    for (size_t i = 0; i < ops.size(); i++) EXPECT_EQ(run(ctx, ops[i]), ops[i].cycles) << "op " << i;
}

struct CostRow {
    Kind kind;
    uint32_t address;
    uint32_t cost;
};

// After an ALU instruction (nothing pending, nothing in flight), a timed
// LW/LH/LB charges 1 (its own step) + 2 (no load before it) + the cost; a
// scratchpad load charges only its step. LWC2 has no step of its own: 2 + cost.
void check_cost(const CostRow &row) {
    CpuContext ctx = make_ctx();
    run(ctx, step(R(kT1), 1));
    const bool scratch = (row.address & 0x1FFFFC00u) == 0x1F800000u;
    uint32_t want;
    if (row.kind == kLwc2) want = scratch ? 0 : 2 + row.cost;
    else want = scratch ? 1 : 3 + row.cost;
    EXPECT_EQ(run(ctx, Op{row.kind, row.address, kT0, 0}), want) << std::hex << row.address << " kind " << row.kind;
    EXPECT_EQ(ctx.pending_load_cycles, row.cost) << std::hex << row.address << " kind " << row.kind;
}

}  // namespace

TEST(LoadDelay, Sequences) {
    struct Case {
        const char *name;
        std::vector<Op> ops;
    };
    const Case cases[] = {
        {"load after an ALU instruction: 1 + 2 + 5", {step(R(kT1) | R(kT2), 1), lw(kRam, kT0, 8)}},
        {"delay slot costs 1, then five free, then 1",
         {step(R(kT1), 1), lw(kRam, kT0, 8), step(R(kT1), 1), step(R(kT2), 0), step(R(kT2), 0), step(R(kT2), 0),
          step(R(kT2), 0), step(R(kT2), 0), step(R(kT2), 1)}},
        // The naming instruction still spends a unit of credit, then zeroes it.
        {"naming rt in the shadow ends the credit",
         {step(R(kT1), 1), lw(kRam, kT0, 8), step(R(kT1), 1), step(R(kT1), 0), step(R(kT0) | R(kT1), 0),
          step(R(kT1), 1), step(R(kT1), 1)}},
        {"two loads in a row: 1 + 0 + 5",
         {step(R(kT2), 1), lw(kRam, kT0, 8), lw(kRam + 4, kT1, 6), step(R(kT2), 1), step(R(kT2), 0)}},
        {"load into the register already pending",
         {step(R(kT2), 1), lw(kRam, kT0, 8), lw(kRam + 4, kT0, 6), step(R(kT2), 1), step(R(kT2), 0)}},
        {"scratchpad: only the step", {step(R(kT1), 1), lw(kScratch, kT0, 1), step(R(kT1), 1), step(R(kT1), 1)}},
        // Credit left for the load's own step: 0 + 2 + 5.
        {"a load inside the shadow spends credit for its step",
         {step(R(kT1), 1), lw(kRam, kT0, 8), step(0, 1), step(0, 0), lw(kRam, kT1, 7)}},
        {"a load after the shadow pays for its step again",
         {step(R(kT1), 1), lw(kRam, kT0, 8), step(0, 1), step(0, 0), step(0, 0), step(0, 0), step(0, 0),
          step(0, 0), lw(kRam, kT1, 8)}},
        // A load into $zero leaves a credit on register 0, spent while
        // nothing else is in flight; bit 0 of a mask never clears it.
        {"load into $zero",
         {step(R(kT1), 1), lw(kRam, kZero, 8), step(R(kZero), 1), step(R(kZero), 0), step(R(kZero), 0),
          step(R(kZero), 0), step(R(kZero), 0), step(R(kZero), 0), step(R(kZero), 1)}},
        {"LWC2 after an ALU instruction: 2 + 4", {step(R(kT1), 1), lwc2(kRam, 6)}},
        {"LWC2 after a retired load: 4, and it ends the overlap",
         {step(R(kT1), 1), lw(kRam, kT0, 8), step(0, 1), lwc2(kRam, 4), step(0, 1), step(0, 1)}},
        {"LWC2 from the scratchpad", {step(R(kT1), 1), lwc2(kScratch, 0), step(0, 1)}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        CpuContext ctx = make_ctx();
        run_sequence(ctx, c.ops);
    }
}

TEST(LoadDelay, ScoreboardAfterTheLoads) {
    CpuContext ctx = make_ctx();
    run_sequence(ctx, {step(R(kT2), 1), lw(kRam, kT0, 8)});
    EXPECT_EQ(ctx.pending_load_reg, kT0);
    EXPECT_EQ(ctx.pending_load_cycles, 5u);
    EXPECT_EQ(ctx.inflight_reg, 0u);

    run_sequence(ctx, {step(R(kT2), 1)});  // delay slot
    EXPECT_EQ(ctx.inflight_reg, kT0);
    EXPECT_EQ(ctx.load_credit[kT0], 5u);
    EXPECT_EQ(ctx.prev_load_reg, kT0);
    EXPECT_EQ(ctx.pending_load_reg, PSX_NO_LOAD_REG);

    // A step with nothing pending keeps the in-flight register.
    run_sequence(ctx, {step(R(kT2), 0)});
    EXPECT_EQ(ctx.inflight_reg, kT0);
    EXPECT_EQ(ctx.load_credit[kT0], 4u);
    EXPECT_EQ(ctx.prev_load_reg, PSX_NO_LOAD_REG);

    // A new load right after a load drops the first one's credit.
    CpuContext c2 = make_ctx();
    run_sequence(c2, {step(R(kT2), 1), lw(kRam, kT0, 8), lw(kRam, kT1, 6)});
    EXPECT_EQ(c2.load_credit[kT0], 0u);
    EXPECT_EQ(c2.prev_load_reg, kT0);
    EXPECT_EQ(c2.pending_load_reg, kT1);
    EXPECT_EQ(c2.inflight_reg, 0u);
}

TEST(LoadDelay, CostByRegion) {
    const CostRow rows[] = {
        {kLw, 0x80100000, 5}, {kLw, 0x00100000, 5}, {kLw, 0xA0100000, 5}, {kLw, 0x80700000, 5},  // RAM mirrors
        {kLh, 0x80100002, 5}, {kLb, 0x80100003, 5}, {kLwc2, 0x80100000, 4},
        {kLw, 0x1F800000, 0}, {kLb, 0x9F8003FF, 0}, {kLwc2, 0x1F800004, 0},  // scratchpad
        {kLw, 0x1F801C00, 38}, {kLh, 0x1F801DFE, 18}, {kLb, 0x1F801FFF, 18}, {kLwc2, 0x1F801C00, 37},  // SPU
        {kLw, 0x1F801800, 26}, {kLh, 0x1F801802, 14}, {kLb, 0xBF801800, 8}, {kLb, 0x1F80180F, 8},
        {kLwc2, 0x1F801800, 25},  // CD-ROM
        {kLw, 0x1F801014, 3}, {kLw, 0x1F801020, 3}, {kLw, 0x1F801024, 2},   // memory control
        {kLw, 0x1F801044, 3}, {kLw, 0x1F80105C, 3}, {kLw, 0x1F801060, 2},   // serial ports, RAM size
        {kLw, 0x1F801070, 3}, {kLh, 0x1F801074, 3}, {kLw, 0x1F801078, 2},   // I_STAT, I_MASK
        {kLw, 0x1F801080, 3}, {kLw, 0x1F8010F4, 3}, {kLw, 0x1F801120, 3}, {kLw, 0x1F80113C, 3},  // DMA, timers
        {kLw, 0x1F801140, 2}, {kLw, 0x1F801810, 3}, {kLw, 0x1F801814, 3}, {kLw, 0x1F801818, 2},  // GPU
        {kLw, 0x1F801820, 3}, {kLw, 0x1F801824, 3}, {kLw, 0x1F801828, 2},  // MDEC
        {kLwc2, 0x1F801070, 2},
        {kLw, 0x1F802000, 2}, {kLw, 0x1F803000, 2}, {kLw, 0x1F000000, 2},  // expansion, above I/O
        {kLw, 0xBFC00000, 2}, {kLb, 0x9FC7FFFF, 2}, {kLwc2, 0xBFC00000, 1},  // BIOS
        {kLw, 0xFFFE0130, 2},
    };
    for (const CostRow &r : rows) check_cost(r);
}

TEST(LoadDelay, ValuesComeThroughTheContextAccessors) {
    psx_mem_write32(0x80000100, 0x8899AABB);
    CpuContext ctx = make_ctx();
    EXPECT_EQ(psx_mem_timed_lw(&ctx, 0x80000100, kT0, 0), 0x8899AABBu);
    EXPECT_EQ(psx_mem_timed_lh(&ctx, 0x80000102, kT0, 0), 0x8899u);  // zero-extended
    EXPECT_EQ(psx_mem_timed_lb(&ctx, 0x80000103, kT0, 0), 0x88u);
    EXPECT_EQ(psx_mem_timed_lwc2(&ctx, 0x80000100), 0x8899AABBu);

    ctx.read32 = [](uint32_t) -> uint32_t { return 0xDEAD0032; };
    ctx.read16 = [](uint32_t) -> uint32_t { return 0xD016; };
    ctx.read8 = [](uint32_t) -> uint32_t { return 0xD8; };
    EXPECT_EQ(psx_mem_timed_lw(&ctx, 0x80000100, kT0, 0), 0xDEAD0032u);
    EXPECT_EQ(psx_mem_timed_lh(&ctx, 0x80000100, kT0, 0), 0xD016u);
    EXPECT_EQ(psx_mem_timed_lb(&ctx, 0x80000100, kT0, 0), 0xD8u);
}

TEST(LoadDelay, BaseMaskClearsTheBaseRegistersCredit) {
    CpuContext ctx = make_ctx();
    ctx.load_credit[kSp] = 9;
    ctx.load_credit[kT2] = 9;
    psx_mem_timed_lw(&ctx, kRam, kT0, R(kSp));
    EXPECT_EQ(ctx.load_credit[kSp], 0u);
    EXPECT_EQ(ctx.load_credit[kT2], 9u);
}

TEST(LoadDelay, RegisterFieldIsFiveBits) {
    CpuContext ctx = make_ctx();
    psx_mem_timed_lw(&ctx, kRam, 32 + kT0, 0);
    EXPECT_EQ(ctx.pending_load_reg, kT0);
    psx_insn_step(&ctx, 0);
    EXPECT_EQ(ctx.inflight_reg, kT0);
}

TEST(LoadDelayMmioWaitOff, IoLoadsCostAsAnyOtherAddress) {
    setenv("PSX_MMIO_WAIT", "0", 1);
    const CostRow rows[] = {
        {kLb, 0x1F801800, 2}, {kLw, 0x1F801800, 2}, {kLw, 0x1F801C00, 2}, {kLh, 0x1F801070, 2},
        {kLwc2, 0x1F801800, 1}, {kLwc2, 0x1F801C00, 1},
        {kLw, 0x80100000, 5}, {kLw, 0x1F800000, 0},  // RAM and scratchpad unaffected
    };
    for (const CostRow &r : rows) check_cost(r);
}

TEST(LoadDelayMmioWaitOn, CdromByteLoadCosts8) {
    setenv("PSX_MMIO_WAIT", "1", 1);
    check_cost({kLb, 0x1F801800, 8});
}

TEST(LoadDelayPollProof, ExtraCyclesOnRamLoadsOnly) {
    setenv("PSX_POLL_PROOF", "3", 1);
    CpuContext ctx = make_ctx();
    // 1 + 2 + 5 + 3; the credit stays the load's own cost.
    run_sequence(ctx, {step(R(kT1), 1), lw(kRam, kT0, 11)});
    EXPECT_EQ(ctx.pending_load_cycles, 5u);
    run_sequence(ctx, {step(R(kT1), 1)});
    EXPECT_EQ(ctx.load_credit[kT0], 5u);

    CpuContext c2 = make_ctx();
    run_sequence(c2, {step(R(kT1), 1), lw(0x1F801C00, kT0, 41), step(0, 1), lw(kScratch, kT1, 0)});
    CpuContext c3 = make_ctx();
    run_sequence(c3, {step(R(kT1), 1), lwc2(kRam, 9)});
}

TEST(LoadDelayPollProofNegative, ChargesNothing) {
    setenv("PSX_POLL_PROOF", "-4", 1);
    CpuContext ctx = make_ctx();
    run_sequence(ctx, {step(R(kT1), 1), lw(kRam, kT0, 8)});
}

TEST(LoadDelayPollProofNotANumber, ChargesNothing) {
    setenv("PSX_POLL_PROOF", "lots", 1);
    CpuContext ctx = make_ctx();
    run_sequence(ctx, {step(R(kT1), 1), lw(kRam, kT0, 8)});
}

TEST(LoadDelayOff, LoadsOnlyReadAndLwc2StillCharges) {
    setenv("PSX_LOAD_DELAY", "0", 1);
    psx_mem_write32(0x80000100, 0x01020304);
    CpuContext ctx = make_ctx();
    run_sequence(ctx, {step(R(kT1), 1)});
    ctx.load_credit[kT1] = 3;
    ctx.inflight_reg = kT1;
    // The plain bus read, not the context slot.
    ctx.read32 = [](uint32_t) -> uint32_t { return 0xBAD; };
    // The timing state from hilo_ready_cycle to the end of the record.
    uint8_t before[sizeof(CpuContext) - 608];
    std::memcpy(before, reinterpret_cast<uint8_t *>(&ctx) + 608, sizeof before);

    const uint64_t t = g_psx_cycles;
    EXPECT_EQ(psx_mem_timed_lw(&ctx, 0x80000100, kT0, R(kT1)), 0x01020304u);
    EXPECT_EQ(psx_mem_timed_lh(&ctx, 0x80000102, kT0, R(kT1)), 0x0102u);
    // The CD-ROM status register at power-on: parameter FIFO empty, not full.
    EXPECT_EQ(psx_mem_timed_lb(&ctx, 0x1F801800, kT0, R(kT1)), 0x18u);
    EXPECT_EQ(g_psx_cycles, t);
    EXPECT_EQ(std::memcmp(before, reinterpret_cast<uint8_t *>(&ctx) + 608, sizeof before), 0);

    // LWC2 is not affected: the step just retired nothing, so 2 + 4.
    run_sequence(ctx, {step(0, 0), lwc2(kRam, 6)});
}
