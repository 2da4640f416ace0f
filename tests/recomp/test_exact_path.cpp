// Charges summed per block against the exact per-instruction path: every
// program, translated, ends with the same registers, RAM and cycles both
// ways, and reaches every I/O access (the scheduler's sync) and every
// block-end poll at the same guest cycle. Built once per translated program
// set; the sync, the poll and the timed loads are wrapped at link time.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/block_charge.h"
#include "core/irq.h"
#include "core/mem.h"
#include "tests/recomp/access_trace.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

uint64_t g_timed_loads = 0;

}  // namespace

extern "C" {
uint32_t __real_psx_mem_timed_lw(CpuContext *, uint32_t, uint8_t, uint32_t);
uint32_t __wrap_psx_mem_timed_lw(CpuContext *ctx, uint32_t a, uint8_t rt, uint32_t m) {
    g_timed_loads++;
    return __real_psx_mem_timed_lw(ctx, a, rt, m);
}
}

namespace {

struct TierRun {
    Outcome out;
    std::vector<Point> trace;
    uint64_t timed_loads = 0;
};

TierRun run(const Program &p, uint32_t entry, int exact, int attention_check = 1) {
    CpuContext ctx{};
    reset_machine(ctx, p);
    g_psx_exact_path = exact;
    g_psx_irq_attention_check = attention_check;
    g_trace.clear();
    const uint64_t loads = g_timed_loads;
    TierRun r;
    r.out = run_translated(ctx, entry);
    r.trace = g_trace;
    r.timed_loads = g_timed_loads - loads;
    g_psx_exact_path = -1;
    g_psx_irq_attention_check = 0;
    EXPECT_EQ(g_psx_irq_attention_misses, 0u) << std::hex << g_psx_irq_attention_miss_pc;
    return r;
}

std::vector<std::string> programs() {
#ifdef EXACT_RANDOM_COUNT
    return recomp_test::program_names(EXACT_RANDOM_COUNT);
#else
    return recomp_test::program_names(0);
#endif
}

TEST(SummedCharges, SameCyclesAtEveryAccessPollAndEnd) {
    const Program p = load_program(RECOMP_DIR, EXACT_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    uint64_t exact_loads = 0, summed_loads = 0, points = 0;
    int ran = 0;
    for (const std::string &name : programs()) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        const TierRun e = run(p, entry, 1);
        const TierRun s = run(p, entry, 0);
        ran++;
        EXPECT_TRUE(e.out.finished) << name << ": " << e.out.error;
        EXPECT_EQ(compare(s.out, e.out), "") << name;
        ASSERT_EQ(s.trace.size(), e.trace.size()) << name;
        for (size_t k = 0; k < e.trace.size(); k++) {
            if (s.trace[k] == e.trace[k]) continue;
            ADD_FAILURE() << name << ": point " << k << " (pc " << std::hex << (e.trace[k].what & ~1u) << ", after pc "
                          << (k ? e.trace[k - 1].what & ~1u : 0u) << ") at cycle " << std::dec << s.trace[k].cycles << " summed, "
                          << e.trace[k].cycles << " exact";
            break;
        }
        exact_loads += e.timed_loads;
        summed_loads += s.timed_loads;
        points += e.trace.size();
    }
    std::printf("%d programs, %llu polls and accesses; timed loads: %llu exact, %llu summed\n", ran, (unsigned long long)points,
                (unsigned long long)exact_loads, (unsigned long long)summed_loads);
    // The summed path ran: at least a third of the loads were charged by
    // their block (the rest follow a load or a stall, which the exact path
    // takes).
    EXPECT_LT(summed_loads * 3, exact_loads * 2);
    EXPECT_GT(points, 0u) << "the sync and poll wraps recorded nothing";
}

// The same without the attention check, whose polls all take the full
// service: a summed block then goes on into the next summed block of its
// function in place of polling and testing its entry, and every program
// still ends as on the exact path, with as many services, as many of them
// idle, and the last at the same pc and cycle.
TEST(SummedCharges, ChainedBlocksEndAsTheExactPath) {
    const Program p = load_program(RECOMP_DIR, EXACT_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    for (const std::string &name : programs()) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        struct Services {
            uint64_t count, cycle;
            int32_t idle;
            uint32_t pc;
        };
        auto services = [] {
            return Services{g_psx_irq_service_count, g_psx_irq_service_cycle, g_psx_irq_idle_checks, g_psx_irq_service_pc};
        };
        const TierRun e = run(p, entry, 1, 0);
        const Services se = services();
        const TierRun s = run(p, entry, 0, 0);
        const Services ss = services();
        EXPECT_TRUE(e.out.finished) << name << ": " << e.out.error;
        EXPECT_EQ(compare(s.out, e.out), "") << name;
        EXPECT_EQ(ss.count, se.count) << name;
        EXPECT_EQ(ss.idle, se.idle) << name;
        EXPECT_EQ(ss.cycle, se.cycle) << name;
        EXPECT_EQ(ss.pc, se.pc) << name;
        // The full services left (the pump's, at every multiple of its
        // period) and the I/O accesses come at the same points.
        EXPECT_TRUE(s.trace == e.trace) << name << ": " << s.trace.size() << " points summed, " << e.trace.size() << " exact";
    }
}

#ifndef EXACT_RANDOM_COUNT
// What the store path does per page beyond the store itself, after one run.
struct PageEffects {
    Outcome out;
    uint32_t watched_writes = 0;
    std::array<uint32_t, PSX_PAGE_BITMAP_WORDS> guard_written{}, interp{};
};

PageEffects run_pages(const Program &p, uint32_t entry, int exact) {
    CpuContext ctx{};
    reset_machine(ctx, p);
    std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
    std::memset(g_psx_text_guard_written, 0, sizeof g_psx_text_guard_written);
    std::memset(g_psx_page_write_counts, 0, sizeof g_psx_page_write_counts);
    g_psx_exact_path = exact;
    PageEffects e;
    e.out = run_translated(ctx, entry);
    g_psx_exact_path = -1;
    e.watched_writes = psx_mem_watch_write_count(0, PSX_RAM_SIZE);
    std::memcpy(e.guard_written.data(), g_psx_text_guard_written, sizeof g_psx_text_guard_written);
    std::memcpy(e.interp.data(), g_psx_interp_pages, sizeof g_psx_interp_pages);
    return e;
}

// The summed path stores into RAM itself only where the full store path
// would do nothing more: with the text guard armed over all RAM above the
// kernel area (an image of zeros, so every non-zero store is a change), and
// then with every page write-watched, each store still reaches the full
// path: the guard's written pages, the watch counts and the kernel area's
// must-interpret pages come out as on the exact path. Runs last: nothing
// unwatches a page.
TEST(SummedStores, GuardedWatchedAndKernelPagesTakeTheFullPath) {
    const Program p = load_program(RECOMP_DIR, EXACT_PROGRAM);
    ASSERT_FALSE(p.text.empty());
    static std::vector<uint8_t> zeros(PSX_RAM_SIZE - 0x10000, 0);
    uint32_t written_pages = 0, watched = 0;
    for (int phase = 0; phase < 2; phase++) {
        if (phase == 0) psx_mem_text_guard_arm(0x10000, zeros.data(), (uint32_t)zeros.size());
        else {
            g_psx_text_guard_image = nullptr;
            psx_mem_watch_pages(0, PSX_RAM_SIZE);
        }
        for (const std::string &name : programs()) {
            const uint32_t entry = p.at(name);
            const PageEffects e = run_pages(p, entry, 1);
            const PageEffects s = run_pages(p, entry, 0);
            EXPECT_TRUE(e.out.finished) << name << ": " << e.out.error;
            EXPECT_EQ(compare(s.out, e.out), "") << name;
            EXPECT_EQ(s.guard_written, e.guard_written) << name << " phase " << phase;
            EXPECT_EQ(s.interp, e.interp) << name << " phase " << phase;
            EXPECT_EQ(s.watched_writes, e.watched_writes) << name << " phase " << phase;
            for (uint32_t w : e.guard_written) written_pages += (uint32_t)__builtin_popcount(w);
            watched += e.watched_writes;
        }
    }
    // Both mechanisms saw stores.
    EXPECT_GT(written_pages, 0u);
    EXPECT_GT(watched, 0u);
}
#endif

}  // namespace
