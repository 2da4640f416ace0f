// The block runner's decoded blocks and summed charges against its exact
// per-instruction path (PSX_EXACT_PATH): every program, interpreted through
// the dispatcher with the empty game unit, ends with the same registers, RAM
// and cycles both ways, reaches every I/O access (the scheduler's sync),
// poll and interrupt service at the same guest cycle, and counts the same
// executions per pc. Code a CPU store rewrites runs as rewritten.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <vector>

#include "core/block_charge.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "tests/recomp/access_trace.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

extern "C" {
void __real_psx_irq_service(CpuContext *ctx);
void __wrap_psx_irq_service(CpuContext *ctx) {
    g_trace.push_back({2, trace_now()});
    __real_psx_irq_service(ctx);
}
}

namespace {

struct TierRun {
    Outcome out;
    std::vector<Point> trace;
    std::vector<uint64_t> counts;  // executions per pc-table slot in this run
    uint64_t decodes = 0;
    uint64_t summed = 0;
    uint64_t services = 0;         // services counted, idle ones included (the pump's cadence)
    uint64_t last_service = 0;     // the cycle the last one stamped
};

std::vector<uint64_t> pc_counts() {
    psx_interp_pc_counts_sync();
    std::vector<uint64_t> c(PSX_INTERP_PC_HASH_SLOTS);
    for (uint32_t k = 0; k < PSX_INTERP_PC_HASH_SLOTS; k++) c[k] = g_psx_interp_pc_hash[k].count;
    return c;
}

TierRun run(const Program &p, uint32_t entry, int exact, int attention_check = 1) {
    CpuContext ctx{};
    reset_machine(ctx, p);
    // The runner's cadence counters start each run alike.
    g_psx_dirty_runner_calls = 0;
    g_psx_dirty_insns = 0;
    g_psx_dirty_last_pump_insns = 0;
    g_psx_dirty_last_exit_pc = 0;
    g_psx_exact_path = exact;
    g_psx_irq_attention_check = attention_check;
    g_trace.clear();
    const std::vector<uint64_t> before = pc_counts();
    const uint64_t decodes = g_psx_interp_block_decodes, summed = g_psx_interp_summed_runs;
    const uint64_t services = g_psx_irq_service_count;
    TierRun r;
    r.out = run_dispatched(ctx, entry);
    r.trace = g_trace;
    r.counts = pc_counts();
    for (uint32_t k = 0; k < PSX_INTERP_PC_HASH_SLOTS; k++) r.counts[k] -= before[k];
    r.decodes = g_psx_interp_block_decodes - decodes;
    r.summed = g_psx_interp_summed_runs - summed;
    r.services = g_psx_irq_service_count - services;
    r.last_service = g_psx_irq_service_cycle;
    g_psx_exact_path = -1;
    g_psx_irq_attention_check = 0;
    EXPECT_EQ(g_psx_irq_attention_misses, 0u) << std::hex << g_psx_irq_attention_miss_pc;
    psx_mem_set_sr_ptr(nullptr);
    return r;
}

void expect_same(const TierRun &s, const TierRun &e, const std::string &name) {
    EXPECT_EQ(compare(s.out, e.out), "") << name;
    EXPECT_EQ(s.trace.size(), e.trace.size()) << name;
    for (size_t k = 0; k < std::min(s.trace.size(), e.trace.size()); k++) {
        if (s.trace[k] == e.trace[k]) continue;
        ADD_FAILURE() << name << ": point " << k << " (" << std::hex << e.trace[k].what << ") at cycle " << std::dec
                      << s.trace[k].cycles << " with decoded blocks, " << e.trace[k].cycles << " exact";
        break;
    }
    EXPECT_TRUE(s.counts == e.counts) << name << ": per-pc execution counts differ";
}

class InterpBlocks : public ::testing::Test {
protected:
    static void SetUpTestSuite() { setenv("PSX_FORCE_INTERP", "1", 1); }
};

std::vector<std::string> program_names() {
#ifdef BLOCKS_RANDOM_COUNT
    return recomp_test::program_names(BLOCKS_RANDOM_COUNT);
#else
    return recomp_test::program_names(0);
#endif
}

// The trace without the services: with the attention word in use the idle
// ones are not calls.
std::vector<Point> without_services(const std::vector<Point> &trace) {
    std::vector<Point> r;
    for (const Point &pt : trace)
        if (pt.what != 2) r.push_back(pt);
    return r;
}

TEST_F(InterpBlocks, SameCyclesAtEveryAccessPollServiceAndEnd) {
    const Program p = load_program(RECOMP_DIR, BLOCKS_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    const std::vector<std::string> names = program_names();
    uint64_t points = 0, decodes = 0, summed = 0;
    for (const std::string &name : names) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        const TierRun e = run(p, entry, 1);
        const TierRun s = run(p, entry, 0);
        EXPECT_TRUE(e.out.finished) << name << ": " << e.out.error;
        EXPECT_EQ(e.decodes + e.summed, 0u) << name << ": the exact path decoded blocks";
        expect_same(s, e, name);
        points += e.trace.size();
        decodes += s.decodes;
        summed += s.summed;
    }
    std::printf("%zu programs, %llu accesses, polls and services; %llu blocks decoded, %llu summed runs\n",
                names.size(), (unsigned long long)points, (unsigned long long)decodes, (unsigned long long)summed);
    EXPECT_GT(decodes, 0u);
    EXPECT_GT(summed, 0u);
    EXPECT_GT(points, 0u) << "the sync, poll and service wraps recorded nothing";
}

// The runner's own idle services (the attention word not reached) against
// the exact path calling the full service at every one: the same results,
// accesses and full polls at the same cycles, as many services counted (the
// debug pump's cadence) and the last one stamped at the same cycle.
TEST_F(InterpBlocks, IdleServicesCountAsTheFullServiceWould) {
    const Program p = load_program(RECOMP_DIR, BLOCKS_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    uint64_t services = 0;
    for (const std::string &name : program_names()) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        const TierRun e = run(p, entry, 1);
        const TierRun s = run(p, entry, 0, 0);
        EXPECT_EQ(compare(s.out, e.out), "") << name;
        EXPECT_TRUE(without_services(s.trace) == without_services(e.trace)) << name;
        EXPECT_EQ(s.services, e.services) << name;
        EXPECT_EQ(s.last_service, e.last_service) << name;
        EXPECT_TRUE(s.counts == e.counts) << name << ": per-pc execution counts differ";
        services += e.services;
    }
    EXPECT_GT(services, 0u);
}

// MIPS words for the rewrite tests.
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x24000000u | rs << 21 | rt << 16 | (imm & 0xFFFF); }
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return 0x3C000000u | rt << 16 | imm; }
constexpr uint32_t lw(uint32_t rt, uint32_t off, uint32_t base) { return 0x8C000000u | base << 21 | rt << 16 | off; }
constexpr uint32_t sw(uint32_t rt, uint32_t off, uint32_t base) { return 0xAC000000u | base << 21 | rt << 16 | off; }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return rs << 21 | rt << 16 | rd << 11 | 0x21u; }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) { return 0x14000000u | rs << 21 | rt << 16 | ((uint32_t)words & 0xFFFF); }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) { return 0x10000000u | rs << 21 | rt << 16 | ((uint32_t)words & 0xFFFF); }
constexpr uint32_t kJrZero = 0x00000008u, kNop = 0;
constexpr uint32_t v0 = 2, t0 = 8, t1 = 9, t2 = 10;

Program words_program(const std::vector<uint32_t> &words) {
    Program p;
    p.load = 0x80010000u;
    p.text.resize(words.size() * 4);
    std::memcpy(p.text.data(), words.data(), p.text.size());
    return p;
}

// Runs p exact, then on decoded blocks: v0 ends at expected both ways, and
// the decoded run starts blocks summed at least min_summed times.
void expect_v0_both_ways(const Program &p, uint32_t expected, uint64_t min_summed) {
    for (int exact : {1, 0}) {
        CpuContext ctx{};
        reset_machine(ctx, p);
        g_psx_exact_path = exact;
        const uint64_t summed = g_psx_interp_summed_runs;
        const Outcome o = run_dispatched(ctx, p.load);
        g_psx_exact_path = -1;
        psx_mem_set_sr_ptr(nullptr);
        EXPECT_EQ(o.gpr[v0], expected) << (exact ? "exact" : "decoded");
        if (!exact) {
            EXPECT_GE(g_psx_interp_summed_runs, summed + min_summed) << "too few blocks ran summed";
        }
    }
}

// A loop whose first instruction the loop itself rewrites with a CPU store:
// the first pass adds 1, the second the stored word's 0x100.
TEST_F(InterpBlocks, CodeRewrittenByACpuStoreRunsTheNewInstruction) {
    const Program p = words_program({
        lui(t0, 0x8001),         // 0x00: t0 = the program's base
        addiu(v0, 0, 0),         // 0x04
        addiu(t1, 0, 2),         // 0x08: two passes
        addiu(v0, v0, 1),        // 0x0C: loop; rewritten
        lw(t2, 0x30, t0),        // 0x10: the new word
        addiu(t1, t1, 0xFFFF),   // 0x14
        sw(t2, 0x0C, t0),        // 0x18: rewrite the loop's first instruction
        bne(t1, 0, -5),          // 0x1C: back to 0x0C
        kNop,                    // 0x20
        kJrZero,                 // 0x24
        kNop,                    // 0x28
        kNop,                    // 0x2C
        addiu(v0, v0, 0x100),    // 0x30: the replacement
    });
    expect_v0_both_ways(p, 0x101u, 0);
}

// Each pass stores a new word over a later instruction of the block it runs
// in, before reaching it: passes 3, 2, 1 add 3 + 2 + 1.
TEST_F(InterpBlocks, AStoreRewritingALaterInstructionOfItsBlockRunsTheNewWord) {
    constexpr uint32_t t3 = 11;
    const Program p = words_program({
        lui(t0, 0x8001),                      // 0x00: t0 = the program's base
        addiu(v0, 0, 0),                      // 0x04
        addiu(t1, 0, 3),                      // 0x08: three passes
        lw(t2, 0x40, t0),                     // 0x0C: loop; ADDIU v0, v0, 0
        addu(t2, t2, t1),                     // 0x10: ... + t1
        sw(t2, 0x1C, t0),                     // 0x14: over 0x1C, ahead in this block
        addiu(t1, t1, 0xFFFF),                // 0x18
        addiu(v0, v0, 0x100),                 // 0x1C: rewritten before it runs
        bne(t1, 0, -6),                       // 0x20: back to 0x0C
        addiu(t3, t3, 1),                     // 0x24: delay slot
        kJrZero,                              // 0x28
        kNop,                                 // 0x2C
        kNop, kNop, kNop, kNop,               // 0x30
        addiu(v0, v0, 0),                     // 0x40: the replacement's base
    });
    expect_v0_both_ways(p, 6u, 1);
}

// Blocks run one after another without the runner between them: a store by
// a later block over an earlier one's word, which already ran in the same
// stretch, is seen when the earlier block comes round again. Passes with t1
// = 5 .. 1 add 0x100, then the stored 5, 4, 3 and 2.
TEST_F(InterpBlocks, AStoreOverAnotherBlockOfTheLoopRunsTheNewWord) {
    const Program p = words_program({
        lui(t0, 0x8001),          // 0x00: t0 = the program's base
        addiu(v0, 0, 0),          // 0x04
        addiu(t1, 0, 5),          // 0x08: five passes
        beq(0, 0, 1),             // 0x0C: to 0x14
        kNop,                     // 0x10
        addiu(v0, v0, 0x100),     // 0x14: loop; rewritten by the block at 0x20
        beq(0, 0, 1),             // 0x18: to 0x20
        kNop,                     // 0x1C
        lw(t2, 0x40, t0),         // 0x20: ADDIU v0, v0, 0
        addu(t2, t2, t1),         // 0x24: ... + t1
        sw(t2, 0x14, t0),         // 0x28: over the first block's word
        addiu(t1, t1, 0xFFFF),    // 0x2C
        bne(t1, 0, -8),           // 0x30: back to 0x14
        kNop,                     // 0x34
        kJrZero,                  // 0x38
        kNop,                     // 0x3C
        addiu(v0, v0, 0),         // 0x40: the replacement's base
    });
    expect_v0_both_ways(p, 0x10Eu, 3);
}

// The host writes another program over the first (as a snapshot load or a
// test fixture does, without the bus): the second run executes the new words.
TEST_F(InterpBlocks, CodeTheHostRewritesRunsTheNewInstruction) {
    g_psx_exact_path = 0;
    for (uint32_t imm : {7u, 9u}) {
        const Program p = words_program({addiu(v0, 0, imm), addiu(v0, v0, imm), kJrZero, kNop});
        CpuContext ctx{};
        reset_machine(ctx, p);
        const Outcome o = run_dispatched(ctx, p.load);
        psx_mem_set_sr_ptr(nullptr);
        EXPECT_EQ(o.gpr[v0], 2 * imm);
    }
    g_psx_exact_path = -1;
}

// Executions of one physical pc in the count table, as a reader sees them.
uint64_t count_of(uint32_t phys) {
    psx_interp_pc_counts_sync();
    uint32_t slot = (phys * 0x9E3779B1u) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    for (int probe = 0; probe < 128 && g_psx_interp_pc_hash[slot].pc != phys; probe++)
        slot = (slot + 1) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    return g_psx_interp_pc_hash[slot].pc == phys ? g_psx_interp_pc_hash[slot].count : 0;
}

// Whole summed runs are counted in the block and reach the table when the
// block leaves its slot: evicted by a block 16 KiB away, or dropped because
// the host rewrote its words.
TEST_F(InterpBlocks, CountsOfEvictedAndDroppedBlocksReachTheTable) {
    constexpr uint32_t kPasses = 6;
    std::vector<uint32_t> words(0x4010 / 4, kNop);
    const uint32_t loop[] = {
        addiu(t1, 0, kPasses),  // 0x0000
        addiu(v0, v0, 1),       // 0x0004: loop
        bne(v0, t1, -2),        // 0x0008: back to 0x0004
        kNop,                   // 0x000C
        kJrZero,                // 0x0010
        kNop,                   // 0x0014
    };
    std::copy(std::begin(loop), std::end(loop), words.begin());
    words[0x4004 / 4] = addiu(v0, 0, 7);  // another entry, in the loop's slot
    words[0x4008 / 4] = kJrZero;
    const Program p = words_program(words);
    ASSERT_EQ((0x80010004u >> 2) % PSX_INTERP_BLOCK_SLOTS, (0x80014004u >> 2) % PSX_INTERP_BLOCK_SLOTS);
    const uint32_t loop_phys = 0x00010004u;
    const uint64_t before = count_of(loop_phys);

    // Runs without reading the table in between (a read adds what blocks hold).
    auto go = [](const Program &prog, uint32_t entry) {
        CpuContext ctx{};
        reset_machine(ctx, prog);
        g_psx_exact_path = 0;
        const Outcome o = run_dispatched(ctx, entry);
        g_psx_exact_path = -1;
        psx_mem_set_sr_ptr(nullptr);
        return o.gpr[v0];
    };
    for (int evict = 0; evict < 2; evict++) {
        const uint64_t summed = g_psx_interp_summed_runs;
        EXPECT_EQ(go(p, p.load), kPasses);
        EXPECT_GT(g_psx_interp_summed_runs, summed) << "the loop never ran summed";
        if (evict) {
            EXPECT_EQ(go(p, 0x80014004u), 7u);
        } else {
            // The loop's first word rewritten by the host: the next run finds
            // the block, sees the new word and drops it.
            Program q = p;
            const uint32_t w = addiu(v0, v0, 2);
            std::memcpy(q.text.data() + 4, &w, 4);
            EXPECT_EQ(go(q, q.load), kPasses);
        }
    }
    // Six passes, then three with the new word (each adds 2), six, none.
    EXPECT_EQ(count_of(loop_phys) - before, kPasses + kPasses / 2 + kPasses);
}

#ifndef BLOCKS_RANDOM_COUNT
// Summed blocks store into RAM themselves only where the bus's store would
// do nothing more: with every page write-watched, each interpreted store
// still reaches the watch, as on the exact path. Runs last: nothing
// unwatches a page.
TEST_F(InterpBlocks, StoresIntoWatchedPagesTakeTheFullPath) {
    const Program p = load_program(RECOMP_DIR, BLOCKS_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    psx_mem_watch_pages(0, PSX_RAM_SIZE);
    uint64_t summed = 0;
    uint32_t watched = 0;
    for (const char *name : {"mem", "calls", "cprog"}) {
        const uint32_t entry = p.at(std::string(name) + "_main");
        uint32_t writes[2];
        for (int exact : {1, 0}) {
            std::memset(g_psx_page_write_counts, 0, sizeof g_psx_page_write_counts);
            const uint64_t before = g_psx_interp_summed_runs;
            const TierRun r = run(p, entry, exact);
            EXPECT_TRUE(r.out.finished) << name << ": " << r.out.error;
            writes[exact] = psx_mem_watch_write_count(0, PSX_RAM_SIZE);
            if (!exact) summed += g_psx_interp_summed_runs - before;
        }
        EXPECT_EQ(writes[0], writes[1]) << name;
        watched += writes[1];
    }
    EXPECT_GT(watched, 0u);
    EXPECT_GT(summed, 0u);
}
#endif

}  // namespace
