// The in-process JIT: scope and declines, the register cache on the
// allocator alone, the widescreen sites, the context hooks, and compiled
// functions against the interpreter from the same context and RAM (registers,
// HI, LO, RAM, and with interrupts off the cycle count and the cycle at every
// I/O access and poll).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/block_charge.h"
#include "core/irq.h"
#include "core/mem.h"
#include "gpu/gpu.h"
#include "overlay/jit.h"
#include "overlay/jit_emit.h"
#include "tests/irq/ram_vector.h"
#include "tests/recomp/access_trace.h"
#include "tests/recomp/harness.h"
#include "tests/recomp/leaf_gen.h"

using namespace recomp_test;

namespace {

using namespace leaf_gen;

// ---- running both ways ------------------------------------------------------------

struct Run {
    Outcome out;
    std::vector<Point> trace;  // I/O accesses (the scheduler's sync)
    size_t polls = 0;
    uint32_t pc = 0;
};

std::vector<Point> syncs(size_t *polls) {
    std::vector<Point> out;
    for (const Point &p : g_trace) {
        if (p.what == 0) out.push_back(p);
        else if (polls) ++*polls;
    }
    return out;
}

Program program_of(const std::vector<uint32_t> &words) {
    Program p;
    p.load = kEntry;
    p.text.resize(words.size() * 4);
    std::memcpy(p.text.data(), words.data(), p.text.size());
    return p;
}

void inputs(CpuContext &ctx, uint64_t seed) {
    Rng r{seed ^ 0xA5A5u};
    for (uint32_t g : kWork) ctx.gpr[g] = r.next() * 2654435761u;
    ctx.gpr[kBase] = kWindow;
    ctx.gpr[kIo] = 0x1F801100u;
    ctx.gpr[kCounter] = 0;
    ctx.gpr[31] = 0;  // JR RA ends the run
    ctx.hi = r.next();
    ctx.lo = r.next();
    for (uint32_t k = 0; k < 4096; k += 4) {
        const uint32_t v = r.next() * 40503u;
        std::memcpy(g_psx_ram + (kWindow & 0x1FFFFFu) + k, &v, 4);
    }
}

void arm(int exact) {
    g_psx_exact_path = exact;
    g_psx_irq_attention_check = 1;
    g_trace.clear();
}

void disarm() {
    g_psx_exact_path = -1;
    g_psx_irq_attention_check = 0;
}

Run interpreted(const std::vector<uint32_t> &words, uint64_t seed, int exact) {
    CpuContext ctx{};
    reset_machine(ctx, program_of(words));
    inputs(ctx, seed);
    arm(exact);
    Run r;
    r.out = run_interpreted(ctx, kEntry, 1000000);
    r.trace = syncs(&r.polls);
    disarm();
    return r;
}

Run compiled(const std::vector<uint32_t> &words, uint64_t seed, int exact, std::string *why) {
    CpuContext ctx{};
    reset_machine(ctx, program_of(words));
    inputs(ctx, seed);
    JitCompileResult res;
    Run r;
    if (!psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res)) {
        *why = "declined";
        return r;
    }
    EXPECT_EQ(res.insn_count, words.size());
    psx_jit_free_blob(res.blob);
    arm(exact);
    ctx.pc = 0x12345678u;
    res.code(&ctx);
    r.pc = ctx.pc;
    r.trace = syncs(&r.polls);
    disarm();
    r.out.finished = ctx.pc == 0;
    if (!r.out.finished) r.out.error = "ended with pc " + std::to_string(ctx.pc);
    record_outcome(r.out, ctx);
    return r;
}

// Empty when the compiled function and the interpreter agree.
// The interpreter's step polls nowhere (its runner services interrupts), so
// the traces compared are the I/O accesses; the compiled function's polls
// are counted apart.
std::string differ(const std::vector<uint32_t> &words, uint64_t seed, int exact, size_t *polls = nullptr) {
    const Run i = interpreted(words, seed, exact);
    std::string why;
    const Run j = compiled(words, seed, exact, &why);
    if (!why.empty()) return why;
    std::string d = compare(j.out, i.out);
    if (polls) *polls = j.polls;
    if (j.trace.size() != i.trace.size()) {
        d += "trace length " + std::to_string(j.trace.size()) + " != " + std::to_string(i.trace.size()) + "; ";
    } else {
        for (size_t k = 0; k < i.trace.size(); k++) {
            if (j.trace[k] == i.trace[k]) continue;
            char b[160];
            std::snprintf(b, sizeof b, "point %zu (what 0x%X) at cycle %llu compiled, %llu interpreted; ", k,
                          i.trace[k].what, (unsigned long long)j.trace[k].cycles, (unsigned long long)i.trace[k].cycles);
            d += b;
            break;
        }
    }
    return d;
}

std::string listing(const std::vector<uint32_t> &w) {
    std::string s;
    char b[16];
    for (uint32_t x : w) {
        std::snprintf(b, sizeof b, "%08X ", x);
        s += b;
    }
    return s;
}

// ---- differential -----------------------------------------------------------------

// One function per row of the emission table, each from random inputs.
TEST(JitDiff, EmissionTableRowsMatchTheInterpreter) {
    const uint32_t rows[] = {
        R(0, 5, 3, 7, 0x00), R(0, 5, 3, 31, 0x02), R(0, 5, 3, 4, 0x03),           // SLL SRL SRA
        R(6, 5, 3, 0, 0x04), R(6, 5, 3, 0, 0x06), R(6, 5, 3, 0, 0x07),           // SLLV SRLV SRAV
        R(0, 0, 0, 0, 0x0F),                                                     // SYNC
        R(0, 0, 3, 0, 0x10), R(0, 0, 3, 0, 0x12), R(5, 0, 0, 0, 0x11), R(5, 0, 0, 0, 0x13),
        R(5, 6, 0, 0, 0x18), R(5, 6, 0, 0, 0x19), R(5, 6, 0, 0, 0x1A), R(5, 6, 0, 0, 0x1B),
        R(5, 6, 3, 0, 0x21), R(5, 6, 3, 0, 0x23), R(5, 6, 3, 0, 0x24), R(5, 6, 3, 0, 0x25),
        R(5, 6, 3, 0, 0x26), R(5, 6, 3, 0, 0x27), R(5, 6, 3, 0, 0x2A), R(5, 6, 3, 0, 0x2B),
        R(5, 5, 3, 0, 0x2A), R(0, 6, 3, 0, 0x2B),
        addiu(3, 5, -5), I(10, 5, 3, 0x8000), I(11, 5, 3, 0xFFFF), I(12, 5, 3, 0xF0F0), ori(3, 5, 0x1234),
        I(14, 5, 3, 0xFFFF), lui(3, 0xBEEF),
        I(32, kBase, 3, 5), I(33, kBase, 3, 6), I(35, kBase, 3, 8), I(36, kBase, 3, 7), I(37, kBase, 3, 10),
        I(35, kBase, 0, 8),                                                       // LW into r0
        I(40, kBase, 5, 3), I(41, kBase, 5, 6), sw(5, kBase, 12),
        I(34, kBase, 3, 1), I(38, kBase, 3, 2), I(42, kBase, 5, 3), I(46, kBase, 5, 1),
        I(34, kBase, 0, 1),                                                       // LWL into r0
        I(18, 4, 5, 9 << 11), I(18, 0, 3, 9 << 11), I(18, 6, 5, 13 << 11), I(18, 2, 3, 13 << 11),  // MTC2 MFC2 CTC2 CFC2
        (18u << 26) | (1u << 25) | 0x0400012u,                                  // COP2 command (MVMVA-like)
        I(50, kBase, 9, 16), I(58, kBase, 9, 20),                                  // LWC2 SWC2
        I(37, kIo, 3, 0),                                                        // I/O read
    };
    for (int exact = 0; exact <= 1; exact++) {
        for (uint32_t row : rows) {
            const std::vector<uint32_t> f = {row, addu(7, 3, 5), kJrRa, kNop};
            EXPECT_EQ(differ(f, row, exact), "") << std::hex << "word 0x" << row << " exact " << exact;
        }
    }
}

// 1,000 seeded random leaf functions, with summed charges allowed in the
// interpreter and with the exact path everywhere.
void random_leaves(int exact) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 1000; seed++) {
        LeafGen g(seed);
        const std::vector<uint32_t> f = g.function();
        const std::string d = differ(f, seed, exact);
        EXPECT_EQ(d, "") << "seed " << seed << ": " << listing(f);
        if (!d.empty() && ++failures > 10) return;
    }
}

TEST(JitDiff, RandomLeafFunctionsMatchTheInterpreter) { random_leaves(0); }
TEST(JitDiff, RandomLeafFunctionsMatchTheInterpreterOnTheExactPath) { random_leaves(1); }

TEST(JitDiff, DivisionCornersTakeTheConsolesResults) {
    struct Row {
        uint32_t n, d, funct, lo, hi;
    };
    const Row rows[] = {
        {5, 0, 0x1A, 0xFFFFFFFFu, 5},                  // DIV by 0, positive
        {0xFFFFFFF0u, 0, 0x1A, 1, 0xFFFFFFF0u},        // DIV by 0, negative
        {0x80000000u, 0xFFFFFFFFu, 0x1A, 0x80000000u, 0},
        {7, 0, 0x1B, 0xFFFFFFFFu, 7},                  // DIVU by 0
        {0xFFFFFFF9u, 2, 0x1A, 0xFFFFFFFDu, 0xFFFFFFFFu},  // -7 / 2
    };
    for (const Row &r : rows) {
        const std::vector<uint32_t> f = {R(5, 6, 0, 0, r.funct), kJrRa, kNop};
        CpuContext ctx{};
        reset_machine(ctx, program_of(f));
        ctx.gpr[5] = r.n;
        ctx.gpr[6] = r.d;
        JitCompileResult res;
        ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
        psx_jit_free_blob(res.blob);
        res.code(&ctx);
        EXPECT_EQ(ctx.lo, r.lo) << std::hex << r.n << " / " << r.d;
        EXPECT_EQ(ctx.hi, r.hi) << std::hex << r.n << " / " << r.d;
    }
}

// MIPS reads the JR target at the jump: a delay slot writing r31 does not
// move the return.
TEST(JitDiff, JrRaReadsTheTargetAtTheJump) {
    const std::vector<uint32_t> f = {kJrRa, ori(31, 0, 0x4444)};
    CpuContext ctx{};
    reset_machine(ctx, program_of(f));
    ctx.gpr[31] = 0x80012340u;
    JitCompileResult res;
    ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    psx_jit_free_blob(res.blob);
    res.code(&ctx);
    EXPECT_EQ(ctx.pc, 0x80012340u);
    EXPECT_EQ(ctx.gpr[31], 0x4444u);
    EXPECT_EQ(differ(f, 3, 1), "");
}

// One run with the polls as in a game (no recording): compiled (the poll
// services it made counted) or interpreted.
Outcome unarmed(const std::vector<uint32_t> &f, uint64_t seed, bool compiled, uint64_t *services) {
    CpuContext ctx{};
    reset_machine(ctx, program_of(f));
    inputs(ctx, seed);
    g_psx_exact_path = 0;
    Outcome out;
    if (compiled) {
        JitCompileResult res;
        if (!psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res)) {
            out.error = "declined";
            return out;
        }
        psx_jit_free_blob(res.blob);
        const uint64_t before = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED);
        ctx.pc = 1;
        res.code(&ctx);
        if (services) *services = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED) - before;
        out.finished = ctx.pc == 0;
        if (!out.finished) out.error = "ended with pc " + std::to_string(ctx.pc);
        record_outcome(out, ctx);
    } else {
        out = run_interpreted(ctx, kEntry, 1000000);
    }
    disarm();
    return out;
}

// A loop whose summed blocks go on into each other's summed paths, through
// a RAM load and store, a forward branch both ways and the backward branch:
// the interpreter's registers, RAM and cycles, and one poll service per
// transfer made (the chained ones make theirs inline).
TEST(JitDiff, ChainedLoopKeepsTheInterpretersTimeAndOnePollPerTransfer) {
    constexpr uint32_t t0 = 8, t1 = 9, turns = 3000;
    const std::vector<uint32_t> f = {
        ori(kCounter, 0, turns),
        lw(t0, kBase, 0x10),  // loop (1)
        kNop,
        addu(t1, t1, t0),
        sw(t1, kBase, 0x14),
        I(12, kCounter, t0, 1),  // andi t0, counter, 1
        beq(t0, 0, 2),           // to 9
        addiu(kCounter, kCounter, -1),
        addiu(t1, t1, 7),
        bgtz(kCounter, -9),  // to 1
        kNop,
        kJrRa,
        kNop,
    };
    for (int exact = 0; exact <= 1; exact++) EXPECT_EQ(differ(f, 11, exact), "") << "exact " << exact;

    // The harness above makes every poll a full one (to record it), which
    // no chain passes; here the polls run as in a game.
    uint64_t services = 0;
    const Outcome jit = unarmed(f, 11, true, &services);
    const Outcome interp = unarmed(f, 11, false, nullptr);
    EXPECT_EQ(compare(jit, interp), "");
    EXPECT_EQ(jit.gpr[kCounter], 0u);
    EXPECT_EQ(services, 2u * turns + 1u) << "each BEQ and BGTZ, and the return";
}

// HI/LO reads a few plain steps after the block's own multiply or division,
// straight and in a chained loop: operands at each multiply latency's edges
// (7, 10, 14 cycles; a signed operand by its complement) and gaps from none
// to past the latency, where the stall is no longer certain.
TEST(JitDiff, HiLoReadsSoonAfterTheBlocksMultiplyKeepTheInterpretersTime) {
    const uint32_t operands[] = {0x7FFu, 0x800u, 0xFFFFFu, 0x100000u, 0xFFFFF800u, 0xFFFFF7FFu, 0x80000000u};
    struct Op {
        uint32_t funct;
        std::vector<uint32_t> gaps;  // plain steps between
    };
    const Op ops[] = {{0x18, {0, 1, 4, 5, 6, 13}}, {0x19, {0, 1, 4, 5, 6, 13}}, {0x1A, {0, 1, 33, 34, 35, 36}},
                      {0x1B, {0, 1, 34, 35}}};
    constexpr uint32_t turns = 40;
    for (const Op &op : ops) {
        for (uint32_t gap : op.gaps) {
            for (uint32_t x : operands) {
                for (int loop = 0; loop <= 1; loop++) {
                    std::vector<uint32_t> f = {ori(kCounter, 0, loop ? turns : 1), lui(5, x >> 16), ori(5, 5, x & 0xFFFF),
                                               ori(6, 0, 3)};
                    const size_t top = f.size();
                    f.push_back(R(5, 6, 0, 0, op.funct));
                    for (uint32_t k = 0; k < gap; k++) f.push_back(addu(7, 7, 6));
                    f.push_back(R(0, 0, 3, 0, (gap & 1) ? 0x10 : 0x12));  // MFHI or MFLO
                    f.push_back(addu(7, 7, 3));
                    f.push_back(addiu(kCounter, kCounter, -1));
                    f.push_back(bgtz(kCounter, (int32_t)top - (int32_t)f.size() - 1));
                    f.push_back(kNop);
                    f.push_back(kJrRa);
                    f.push_back(kNop);
                    const std::string at = "funct " + std::to_string(op.funct) + " gap " + std::to_string(gap) + " x " +
                                           std::to_string(x) + " loop " + std::to_string(loop);
                    EXPECT_EQ(differ(f, 5, 0), "") << at;
                    EXPECT_EQ(compare(unarmed(f, 5, true, nullptr), unarmed(f, 5, false, nullptr)), "") << at;
                }
            }
        }
    }
}

// A summed block tests an address for RAM once while its base holds: a
// second access at the same base and offset after the base changed (here to
// an I/O address) or at another offset is tested again.
TEST(JitDiff, RepeatedAddressesAreTestedAgainAfterTheBaseChanges) {
    // Loop bodies, so that later turns run the summed path (the first finds
    // the lines uncached).
    const std::vector<std::vector<uint32_t>> bodies = {
        {addu(10, kBase, 0), lw(3, kBase, 0), addu(kBase, kIo, 0), lw(4, kBase, 0), addu(7, 4, 3), addu(kBase, 10, 0)},
        {lw(3, kBase, 8), addu(7, 3, 3), sw(7, kBase, 8), lw(4, kBase, 8), addu(7, 4, 3)},
        {lw(3, kBase, 8), addiu(kBase, kBase, 4), lw(4, kBase, 8), addu(7, 4, 3)},
        {lw(3, kIo, 0), addu(7, 3, 3), lw(4, kIo, 0), addu(7, 4, 3)},
    };
    for (size_t k = 0; k < bodies.size(); k++) {
        std::vector<uint32_t> f = {ori(kCounter, 0, 6)};
        f.insert(f.end(), bodies[k].begin(), bodies[k].end());
        f.push_back(addiu(kCounter, kCounter, -1));
        f.push_back(bgtz(kCounter, -(int32_t)f.size()));
        for (uint32_t w : {kNop, kJrRa, kNop}) f.push_back(w);
        for (int exact = 0; exact <= 1; exact++) EXPECT_EQ(differ(f, 7 + k, exact), "") << "body " << k << " exact " << exact;
        EXPECT_EQ(compare(unarmed(f, 7 + k, true, nullptr), unarmed(f, 7 + k, false, nullptr)), "") << "body " << k;
    }
}

// The random leaf functions again with the polls as in a game, where their
// loops' summed blocks chain: the interpreter's registers, RAM and cycles.
TEST(JitDiff, RandomLeafFunctionsMatchTheInterpreterWithChainedBlocks) {
    int failures = 0;
    for (uint64_t seed = 1; seed <= 1000; seed++) {
        LeafGen g(seed);
        const std::vector<uint32_t> f = g.function();
        const std::string d = compare(unarmed(f, seed, true, nullptr), unarmed(f, seed, false, nullptr));
        EXPECT_EQ(d, "") << "seed " << seed << ": " << listing(f);
        if (!d.empty() && ++failures > 10) return;
    }
}

// A wait loop on a word a VBlank handler sets: the compiled loop charges
// guest time and polls at its backward branch, so the interrupt is taken and
// the loop ends within two frames; the interpreter, through the dispatcher,
// likewise.
TEST(JitDiff, WaitLoopOnAVBlankFlagEnds) {
    constexpr uint32_t k0 = 26, k1 = 27, t0 = 8;
    std::vector<uint32_t> f(0x110, kNop);
    // The function: wait until the word at window + 0x100 is nonzero.
    f[0] = lw(t0, kBase, 0x100);
    f[2] = beq(t0, 0, -3);
    f[4] = kJrRa;
    // The handler at kEntry + 0x400: set the word, acknowledge VBlank, return.
    const uint32_t h = 0x100;
    const uint32_t handler[] = {
        lui(k0, kWindow >> 16), ori(k1, 0, 1), sw(k1, k0, 0x100), lui(k0, 0x1F80), addiu(k1, 0, -2),
        sw(k1, k0, 0x1070), (16u << 26) | (k0 << 16) | (14u << 11), kNop, R(k0, 0, 0, 0, 8), (16u << 26) | (1u << 25) | 0x10,
    };
    std::memcpy(&f[h], handler, sizeof handler);
    for (int tier = 0; tier < 2; tier++) {
        SCOPED_TRACE(tier ? "interpreted" : "compiled");
        CpuContext ctx{};
        reset_machine(ctx, program_of(f));
        psx_gpu_reset();
        irq_test::install_ram_vector(kEntry + 4 * h);
        ctx.gpr[kBase] = kWindow;
        ctx.gpr[31] = 0;
        ctx.cop0[PSX_COP0_SR] = 0x401;
        g_psx_i_mask = 1u << PSX_IRQ_VBLANK;
        const uint64_t t_start = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
        if (tier == 0) {
            JitCompileResult res;
            ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
            psx_jit_free_blob(res.blob);
            ctx.pc = 1;
            res.code(&ctx);
            EXPECT_EQ(ctx.pc, 0u);
        } else {
            psx_dispatch(&ctx, kEntry);
        }
        const uint64_t spent = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) - t_start;
        EXPECT_EQ(mailbox_word(0x20000 / 4 + 0x40), 1u);  // window + 0x100
        EXPECT_GT(spent, 0u);
        EXPECT_LT(spent, 2u * 33868800u / 50u) << "two frames at the slowest rate";
        EXPECT_EQ(g_psx_irq_in_handler, 0u);
    }
}

// ---- scope --------------------------------------------------------------------------

struct ScopeRow {
    const char *what;
    std::vector<uint32_t> words;
    uint32_t n;  // 0: declined
};

uint32_t scope(const std::vector<uint32_t> &words, uint32_t len_bytes = 0) {
    std::vector<uint8_t> mem(words.size() * 4);
    std::memcpy(mem.data(), words.data(), mem.size());
    JitCompileResult res;
    const uint32_t len = len_bytes ? len_bytes : (uint32_t)mem.size();
    if (!psx_jit_translate_only(0x80010000u, mem.data(), len, 0x10000u, &res)) return 0;
    EXPECT_EQ(res.covered_start, 0x10000u);
    EXPECT_EQ(res.covered_len, res.insn_count * 4);
    EXPECT_EQ(res.blob_len, 16 + res.insn_count * 4);
    psx_jit_free_blob(res.blob);
    return res.insn_count;
}

TEST(JitTranslate, ScopeTable) {
    std::vector<uint32_t> long2047(2046, kNop), long2048(2048, kNop);
    long2047.push_back(kJrRa);
    long2047.push_back(kNop);
    const ScopeRow rows[] = {
        {"JR RA first", {kJrRa, kNop}, 2},
        {"JR RA at 2047", long2047, 2048},
        {"none within 2048", long2048, 0},
        {"branch into a delay slot", {beq(1, 2, 1), kNop, bgtz(3, 0), kNop, kJrRa, kNop}, 0},
        {"branch outside", {beq(1, 2, 20), kNop, kJrRa, kNop}, 0},
        {"branch backward outside", {beq(1, 2, -3), kNop, kJrRa, kNop}, 0},
        {"forward branch inside", {beq(1, 2, 2), kNop, kNop, kNop, kJrRa, kNop}, 6},
        {"JAL", {(3u << 26) | 0x4000, kNop, kJrRa, kNop}, 0},
        {"JALR", {R(5, 0, 31, 0, 9), kNop, kJrRa, kNop}, 0},
        {"REGIMM rt 2", {I(1, 5, 2, 1), kNop, kJrRa, kNop}, 0},
        {"COP0", {R(0, 3, 12, 0, 0) | (16u << 26), kJrRa, kNop}, 0},
        {"SYSCALL", {0xC, kJrRa, kNop}, 0},
        {"BREAK", {0xD, kJrRa, kNop}, 0},
        {"unknown opcode", {I(0x13, 0, 0, 0), kJrRa, kNop}, 0},
        {"opcode 59", {I(59, 0, 0, 0), kJrRa, kNop}, 0},
        {"transfer in the last delay slot", {kJrRa, beq(0, 0, 0)}, 0},
        {"JR rs", {R(5, 0, 0, 0, 8), kNop, kJrRa, kNop}, 4},
    };
    const int32_t saved = g_psx_gen_cps;
    g_psx_gen_cps = 1;
    for (const ScopeRow &r : rows) EXPECT_EQ(scope(r.words), r.n) << r.what;
    g_psx_gen_cps = saved;
    // The delay slot past the window declines.
    EXPECT_EQ(scope({kJrRa, kNop}, 4), 0u);
}

// A window ending at the end of RAM: the scan stops at the last word.
TEST(JitTranslate, WindowEndingAtTheEndOfRam) {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    const uint32_t at = PSX_RAM_SIZE - 8;
    std::memcpy(g_psx_ram + at, &kJrRa, 4);
    JitCompileResult res;
    EXPECT_TRUE(psx_jit_translate_only(0x80000000u + at, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    psx_jit_free_blob(res.blob);
    const uint32_t at2 = PSX_RAM_SIZE - 4;
    std::memcpy(g_psx_ram + at2, &kJrRa, 4);
    EXPECT_FALSE(psx_jit_translate_only(0x80000000u + at2, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    EXPECT_EQ(res.code, nullptr);
    EXPECT_EQ(res.blob, nullptr);
    EXPECT_FALSE(psx_jit_compile(0x80000000u, nullptr, 8, 0, &res));
    EXPECT_FALSE(psx_jit_compile(0x80000000u, g_psx_ram, 8, 0x1000, &res));  // address below the window
}

TEST(JitTranslate, RecordHoldsTheGuestWords) {
    const std::vector<uint32_t> f = {ori(3, 0, 7), kJrRa, kNop};
    std::vector<uint8_t> mem(12);
    std::memcpy(mem.data(), f.data(), 12);
    JitCompileResult res;
    const int32_t saved = g_psx_gen_cps;
    g_psx_gen_cps = 1;
    ASSERT_TRUE(psx_jit_translate_only(0x80010000u, mem.data(), 12, 0x10000u, &res));
    g_psx_gen_cps = saved;
    EXPECT_EQ(res.code, nullptr);
    ASSERT_EQ(res.blob_len, 28u);
    uint32_t head[4];
    std::memcpy(head, res.blob, 16);
    EXPECT_EQ(std::memcmp(res.blob, "JREC", 4), 0);
    EXPECT_EQ(head[1], 0x80010000u);
    EXPECT_EQ(head[2], 3u);
    EXPECT_EQ(head[3], 1u);
    EXPECT_EQ(std::memcmp(static_cast<uint8_t *>(res.blob) + 16, f.data(), 12), 0);
    psx_jit_free_blob(res.blob);
}

TEST(JitTranslate, ClassifyTable) {
    int32_t t = -1;
    EXPECT_EQ(psx_jit_classify_insn(kJrRa, 0, 0, &t), kJitJrRa);
    EXPECT_EQ(psx_jit_classify_insn(R(4, 0, 0, 0, 8), 0, 0, &t), kJitJrOther);
    EXPECT_EQ(psx_jit_classify_insn(R(4, 0, 31, 0, 9), 0, 0, &t), kJitCall);
    EXPECT_EQ(psx_jit_classify_insn(I(1, 4, 3, 0), 0, 0, &t), kJitBadRegimm);
    EXPECT_EQ(psx_jit_classify_insn(beq(1, 2, -2), 8, 0, &t), kJitBranch);
    EXPECT_EQ(t, 4);
    EXPECT_EQ(psx_jit_classify_insn((2u << 26) | (0x10040u >> 2), 0, 0x10000u, &t), kJitJump);
    EXPECT_EQ(t, 0x40);
    EXPECT_EQ(psx_jit_classify_insn(ori(1, 1, 1), 0, 0, &t), kJitPlain);
}

TEST(JitTranslate, CompiledCodeRunsUnderTwoThreadsAtOnce) {
    const std::vector<uint32_t> f = {ori(3, 0, 7), addu(4, 3, 3), kJrRa, kNop};
    std::vector<uint8_t> mem(16);
    std::memcpy(mem.data(), f.data(), 16);
    auto work = [&] {
        for (int k = 0; k < 50; k++) {
            JitCompileResult res;
            ASSERT_TRUE(psx_jit_translate_only(0x80010000u, mem.data(), 16, 0x10000u, &res));
            psx_jit_free_blob(res.blob);
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
}

// Guest functions of any words: a decline or code, never a crash; accepted
// code covers the words up to the JR RA's delay slot.
TEST(JitTranslate, AnyWordsDeclineOrCompile) {
    Rng r{0x5EED};
    int accepted = 0;
    for (int k = 0; k < 3000; k++) {
        const uint32_t len = 2 + r.below(40);
        std::vector<uint32_t> f(len);
        for (uint32_t &w : f) {
            w = r.next() ^ (r.next() << 9);
            if (r.below(3) == 0) w &= 0x1FFFFFFFu;  // opcodes 0-7: transfers and SPECIAL
        }
        if (r.below(4) != 0) f[r.below(len - 1)] = kJrRa;
        std::vector<uint8_t> mem(len * 4);
        std::memcpy(mem.data(), f.data(), mem.size());
        JitCompileResult res;
        const int ok = k % 2 ? psx_jit_compile(0x80010000u, mem.data(), len * 4, 0x10000u, &res)
                             : psx_jit_translate_only(0x80010000u, mem.data(), len * 4, 0x10000u, &res);
        if (!ok) {
            EXPECT_EQ(res.blob, nullptr);
            EXPECT_EQ(res.insn_count, 0u);
            continue;
        }
        accepted++;
        EXPECT_LE(res.insn_count, len);
        EXPECT_EQ(f[res.insn_count - 2], kJrRa);
        EXPECT_EQ(res.code != nullptr, k % 2 == 1);
        psx_jit_free_blob(res.blob);
    }
    EXPECT_GT(accepted, 50);
}

// BGEZAL links whether or not it branches; a JR to another register leaves
// its target in ctx pc.
TEST(JitTranslate, LinkAndJrOtherRegister) {
    const int32_t saved = g_psx_gen_cps;
    g_psx_gen_cps = 1;
    for (uint32_t v : {5u, 0xFFFFFFF0u}) {
        const std::vector<uint32_t> f = {I(1, 5, 17, 2), kNop, ori(3, 0, 1), kJrRa, kNop};
        CpuContext ctx{};
        reset_machine(ctx, program_of(f));
        ctx.gpr[5] = v;
        JitCompileResult res;
        ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
        psx_jit_free_blob(res.blob);
        res.code(&ctx);
        EXPECT_EQ(ctx.gpr[31], kEntry + 8) << v;
        EXPECT_EQ(ctx.pc, kEntry + 8) << v;
        EXPECT_EQ(ctx.gpr[3], (int32_t)v >= 0 ? 0u : 1u) << v;  // taken: the ORI is skipped
    }
    const std::vector<uint32_t> g = {R(5, 0, 0, 0, 8), ori(5, 0, 7), kJrRa, kNop};
    CpuContext ctx{};
    reset_machine(ctx, program_of(g));
    ctx.gpr[5] = 0x80055550u;
    JitCompileResult res;
    ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    psx_jit_free_blob(res.blob);
    res.code(&ctx);
    EXPECT_EQ(ctx.pc, 0x80055550u);  // read at the jump, before the delay slot's write
    EXPECT_EQ(ctx.gpr[5], 7u);
    g_psx_gen_cps = saved;
}

// ---- register cache ---------------------------------------------------------------

TEST(JitRegCache, AllocatorRules) {
    JitRegCache c;
    psx_jit_reg_init(&c, 4, nullptr);
    // Free slots in slot order.
    EXPECT_EQ(psx_jit_reg_use(&c, 5), 0);
    EXPECT_EQ(psx_jit_reg_use(&c, 6), 1);
    EXPECT_EQ(psx_jit_reg_def(&c, 7), 2);
    EXPECT_EQ(psx_jit_reg_use(&c, 8), 3);
    EXPECT_EQ(psx_jit_reg_use(&c, 6), 1);  // already held
    psx_jit_reg_unpin(&c);
    // LRU victim: r5 (stamp 1).
    EXPECT_EQ(psx_jit_reg_use(&c, 9), 0);
    EXPECT_EQ(c.stores, 0u);  // r5 was clean
    psx_jit_reg_unpin(&c);
    // The dirty r7 is the LRU now (stamp 3 after r5 left): stored first.
    EXPECT_EQ(psx_jit_reg_alloc(&c, 10), 2);
    EXPECT_EQ(c.stores, 1u);
    EXPECT_EQ(c.last_stored, 7);
    EXPECT_EQ(c.slot[2].dirty, 0);
    EXPECT_EQ(c.slot[2].pinned, 0);
}

TEST(JitRegCache, TieTakesTheLowerSlotAndPinsHold) {
    JitRegCache c;
    psx_jit_reg_init(&c, 3, nullptr);
    for (int g = 1; g <= 3; g++) psx_jit_reg_alloc(&c, g);  // stamps all 0: a tie
    EXPECT_EQ(psx_jit_reg_alloc(&c, 4), 0);
    // Three pinned at once (two uses and a def) keep their slots.
    psx_jit_reg_init(&c, 3, nullptr);
    const int a = psx_jit_reg_use(&c, 11), b = psx_jit_reg_use(&c, 12), d = psx_jit_reg_def(&c, 13);
    EXPECT_NE(a, b);
    EXPECT_NE(b, d);
    EXPECT_NE(a, d);
    EXPECT_EQ(c.slot[a].guest, 11);
    EXPECT_EQ(c.slot[b].guest, 12);
    EXPECT_EQ(c.slot[d].guest, 13);
    EXPECT_TRUE(c.slot[a].pinned && c.slot[b].pinned && c.slot[d].pinned);
    psx_jit_reg_unpin(&c);
    for (int i = 0; i < 3; i++) EXPECT_EQ(c.slot[i].pinned, 0);
    // Every slot pinned: slot 0.
    psx_jit_reg_use(&c, 11);
    psx_jit_reg_use(&c, 12);
    psx_jit_reg_use(&c, 13);
    EXPECT_EQ(psx_jit_reg_alloc(&c, 14), 0);
    // Write-back clears dirty; emptying frees every slot.
    psx_jit_reg_init(&c, 2, nullptr);
    psx_jit_reg_def(&c, 3);
    psx_jit_reg_writeback(&c);
    EXPECT_EQ(c.stores, 1u);
    EXPECT_EQ(c.slot[0].dirty, 0);
    psx_jit_reg_empty(&c);
    EXPECT_EQ(c.slot[0].guest, -1);
}

// Eight registers through four slots: every value survives the evictions.
TEST(JitRegCache, EightRegistersThroughFourSlots) {
    std::vector<uint32_t> f;
    for (uint32_t g = 1; g <= 8; g++) f.push_back(ori(g, 0, g * 3));
    for (uint32_t g = 1; g <= 8; g++) f.push_back(addu(g, g, g == 8 ? 1 : g + 1));
    f.push_back(kJrRa);
    f.push_back(kNop);
    CpuContext ctx{};
    reset_machine(ctx, program_of(f));
    JitCompileResult res;
    ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    psx_jit_free_blob(res.blob);
    res.code(&ctx);
    uint32_t expect[9];
    for (uint32_t g = 1; g <= 8; g++) expect[g] = g * 3;
    for (uint32_t g = 1; g <= 8; g++) expect[g] = expect[g] + expect[g == 8 ? 1 : g + 1];
    for (uint32_t g = 1; g <= 8; g++) EXPECT_EQ(ctx.gpr[g], expect[g]) << "r" << g;
    EXPECT_EQ(differ(f, 9, 1), "");
}

// ---- sites --------------------------------------------------------------------------

std::vector<std::pair<int32_t, uint32_t>> g_screen_calls;
int32_t screen_fake(int32_t x, uint32_t limit) {
    g_screen_calls.push_back({x, limit});
    return 77;
}

uint32_t run_simple(const std::vector<uint32_t> &f, CpuContext &ctx) {
    reset_machine(ctx, program_of(f));
    ctx.ws_screen_x_hook = screen_fake;
    ctx.gpr[5] = 100;
    JitCompileResult res;
    if (!psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res)) return 0;
    psx_jit_free_blob(res.blob);
    res.code(&ctx);
    return 1;
}

TEST(JitEmit, ScreenTestSites) {
    CpuContext ctx{};
    g_screen_calls.clear();
    ASSERT_TRUE(run_simple({sltiu(3, 5, 320), kJrRa, kNop}, ctx));
    EXPECT_TRUE(g_screen_calls.empty());
    EXPECT_EQ(ctx.gpr[3], 1u);  // plain: 100 < 320
    ASSERT_TRUE(run_simple({sltiu(3, 5, 320), sltiu(4, 5, 224), kJrRa, kNop}, ctx));
    ASSERT_EQ(g_screen_calls.size(), 1u);
    EXPECT_EQ(g_screen_calls[0].first, 100);
    EXPECT_EQ(g_screen_calls[0].second, 320u);
    EXPECT_EQ(ctx.gpr[3], 77u);
    EXPECT_EQ(ctx.gpr[4], 1u);
}

}  // namespace

std::vector<std::vector<int32_t>> g_widen_calls;
extern "C" {
int32_t __wrap_psx_ws_backdrop_widen(int32_t value, int32_t right_edge, int32_t width_cols) {
    g_widen_calls.push_back({value, right_edge, width_cols});
    return value + 1000;
}
}

namespace {

TEST(JitEmit, BackdropSitesCallTheWidenFunction) {
    // c = r8 holds 0x66666667, g = r9 the halfword at 374; MULT, MFHI, SRA 5,
    // then a copy (left site) and an ADDIU of 4 (adjust site).
    const std::vector<uint32_t> f = {
        lui(8, 0x6666), ori(8, 8, 0x6667), I(33, 16, 9, 374), R(8, 9, 0, 0, 0x18), R(0, 0, 10, 0, 0x10),
        R(0, 10, 11, 5, 0x03), addu(12, 11, 0), addiu(13, 11, 4), kJrRa, kNop,
    };
    CpuContext ctx{};
    reset_machine(ctx, program_of(f));
    ctx.gpr[16] = kWindow;
    const int16_t h = 640;
    std::memcpy(g_psx_ram + (kWindow & 0x1FFFFF) + 374, &h, 2);
    JitCompileResult res;
    ASSERT_TRUE(psx_jit_compile(kEntry, g_psx_ram, PSX_RAM_SIZE, 0, &res));
    psx_jit_free_blob(res.blob);
    g_widen_calls.clear();
    res.code(&ctx);
    ASSERT_EQ(g_widen_calls.size(), 2u);
    const int32_t q = (int32_t)(((int64_t)640 * 0x66666667) >> 32) >> 5;  // 640 / 80
    EXPECT_EQ(g_widen_calls[0], (std::vector<int32_t>{q, 0, 4}));      // left site, kind 1
    EXPECT_EQ(g_widen_calls[1], (std::vector<int32_t>{q + 4, 1, 4}));  // adjust site, kind 2
    EXPECT_EQ(ctx.gpr[12], (uint32_t)(q + 1000));
    EXPECT_EQ(ctx.gpr[13], (uint32_t)(q + 4 + 1000));
}

TEST(JitEmit, SelftestAndMessages) {
    EXPECT_EQ(psx_jit_selftest(), 1);
    char msg[256];
    psx_jit_last_message(msg, sizeof msg);
    EXPECT_NE(std::string(msg).find("selftest: f(1000)=2234 expected=2234 ok=1 code_size="), std::string::npos) << msg;
    int selftest = -2, avail = -2;
    uint64_t compiles = 0, declines = 0, bytes = 0;
    const std::vector<uint32_t> f = {kJrRa, kNop};
    CpuContext ctx{};
    ASSERT_TRUE(run_simple(f, ctx));
    psx_jit_get_stats(&avail, &selftest, &compiles, &declines, &bytes);
    EXPECT_EQ(selftest, 1);
    EXPECT_EQ(avail, 1);
    EXPECT_GE(compiles, 1u);
    EXPECT_GT(bytes, 0u);
    psx_jit_last_message(msg, sizeof msg);
    EXPECT_EQ(std::string(msg).rfind("compile ok @0x80100000: 2 insns (0 br, 0 call) -> ", 0), 0u) << msg;
    psx_jit_get_stats(nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(JitEmit, LivePolicy) {
    const uint32_t saved = g_psx_jit_tier_enabled;
    g_psx_jit_tier_enabled = 1;
    setenv("PSX_OVERLAY_SLJIT_LIVE", "0", 1);
    psx_jit_apply_live_policy();
    EXPECT_EQ(psx_jit_get_live(), 0);
    setenv("PSX_OVERLAY_SLJIT_LIVE", "yes", 1);
    psx_jit_apply_live_policy();
    EXPECT_EQ(psx_jit_get_live(), 1);
    char msg[256];
    psx_jit_last_message(msg, sizeof msg);
    EXPECT_NE(std::string(msg).find("env=yes -> live=1"), std::string::npos) << msg;
    g_psx_jit_tier_enabled = 0;
    psx_jit_apply_live_policy();
    EXPECT_EQ(psx_jit_get_live(), 0);
    unsetenv("PSX_OVERLAY_SLJIT_LIVE");
    psx_jit_apply_live_policy();
    psx_jit_last_message(msg, sizeof msg);
    EXPECT_NE(std::string(msg).find("env=(unset) -> live=0"), std::string::npos) << msg;
    EXPECT_EQ(psx_jit_set_live(1), 1);
    EXPECT_EQ(psx_jit_get_live(), 1);
    psx_jit_set_live(0);
    g_psx_jit_tier_enabled = saved;
}

// ---- context hooks ------------------------------------------------------------------

uint32_t g_word;
std::vector<std::pair<uint32_t, uint32_t>> g_writes;
uint32_t fake_read32(uint32_t) { return g_word; }
void fake_write32(uint32_t a, uint32_t v) { g_writes.push_back({a, v}); }

TEST(CtxHooks, UnalignedOpcodesAtEveryOffset) {
    const uint32_t m = 0x44332211u, r = 0xDDCCBBAAu;
    // By k: LWL, LWR results; SWL, SWR stored words (the merge table).
    const uint32_t lwl[4] = {0x11CCBBAAu, 0x2211BBAAu, 0x332211AAu, 0x44332211u};
    const uint32_t lwr[4] = {0x44332211u, 0xDD443322u, 0xDDCC4433u, 0xDDCCBB44u};
    const uint32_t swl[4] = {0x443322DDu, 0x4433DDCCu, 0x44DDCCBBu, 0xDDCCBBAAu};
    const uint32_t swr[4] = {0xDDCCBBAAu, 0xCCBBAA11u, 0xBBAA2211u, 0xAA332211u};
    for (uint32_t k = 0; k < 4; k++) {
        CpuContext ctx{};
        ctx.read32 = fake_read32;
        ctx.write32 = fake_write32;
        g_word = m;
        ctx.gpr[4] = 0x1000 + k - 1;
        ctx.gpr[5] = r;
        psx_overlay_ctx_unaligned_hook(&ctx, I(34, 4, 5, 1));
        EXPECT_EQ(ctx.gpr[5], lwl[k]) << k;
        ctx.gpr[5] = r;
        psx_overlay_ctx_unaligned_hook(&ctx, I(38, 4, 5, 1));
        EXPECT_EQ(ctx.gpr[5], lwr[k]) << k;
        ctx.gpr[5] = r;
        g_writes.clear();
        psx_overlay_ctx_unaligned_hook(&ctx, I(42, 4, 5, 1));
        psx_overlay_ctx_unaligned_hook(&ctx, I(46, 4, 5, 1));
        ASSERT_EQ(g_writes.size(), 2u);
        EXPECT_EQ(g_writes[0], std::make_pair(0x1000u, swl[k])) << k;
        EXPECT_EQ(g_writes[1], std::make_pair(0x1000u, swr[k])) << k;
        // A load into r0 leaves it 0.
        psx_overlay_ctx_unaligned_hook(&ctx, I(34, 4, 0, 1));
        EXPECT_EQ(ctx.gpr[0], 0u);
    }
}

TEST(CtxHooks, Cop2WithoutCommandBitDoesNothing) {
    CpuContext ctx{};
    ctx.read32 = fake_read32;
    ctx.write32 = fake_write32;
    for (int k = 0; k < 32; k++) ctx.gte_data[k] = 0x100u + (uint32_t)k;
    CpuContext before = ctx;
    psx_overlay_ctx_cop2_hook(&ctx, I(18, 8, 3, 0x1234));
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0);
    // MTC2 then MFC2 of a plain data register; LWC2 reads through read32.
    ctx.gpr[3] = 0x00000055u;
    psx_overlay_ctx_cop2_hook(&ctx, I(18, 4, 3, 9 << 11));
    psx_overlay_ctx_cop2_hook(&ctx, I(18, 0, 6, 9 << 11));
    EXPECT_EQ(ctx.gpr[6], 0x55u);
    g_word = 0x66u;
    psx_overlay_ctx_cop2_hook(&ctx, I(50, 0, 9, 0x40));
    psx_overlay_ctx_cop2_hook(&ctx, I(18, 0, 0, 9 << 11));  // MFC2 into r0
    EXPECT_EQ(ctx.gpr[0], 0u);
    g_writes.clear();
    psx_overlay_ctx_cop2_hook(&ctx, I(58, 0, 9, 0x44));
    ASSERT_EQ(g_writes.size(), 1u);
    EXPECT_EQ(g_writes[0], std::make_pair(0x44u, 0x66u));
}

TEST(CtxHooks, InstallSetsTheFourSlots) {
    CpuContext ctx{};
    psx_overlay_install_ctx_hooks(&ctx);
    EXPECT_EQ(ctx.unaligned_hook, psx_overlay_ctx_unaligned_hook);
    EXPECT_EQ(ctx.cop2_hook, psx_overlay_ctx_cop2_hook);
    EXPECT_NE(ctx.ws_screen_x_hook, nullptr);
    EXPECT_EQ(ctx.jump_hook, psx_overlay_ctx_jump_hook);
}

// A plain callee run through the dispatcher comes back to ret: continue (0).
TEST(CtxHooks, JumpHookCallThatReturnsContinues) {
    std::vector<uint32_t> f(0x48, kNop);
    f[0] = ori(3, 0, 9);
    f[1] = kJrRa;
    f[0x40] = R(0, 0, 0, 0, 8);  // JR $zero at the return address: no continuation
    CpuContext ctx{};
    reset_machine(ctx, program_of(f));
    const uint32_t ret = 0x80100100u;
    ctx.gpr[31] = ret;
    EXPECT_EQ(psx_overlay_ctx_jump_hook(&ctx, kEntry, ret, 1), 0);
    EXPECT_EQ(ctx.gpr[3], 9u);
    EXPECT_EQ(ctx.pc, 0u);
}

}  // namespace
