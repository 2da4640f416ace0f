// The runtime probes: the dispatch-miss log and its table of distinct keys,
// the frame read list, the block runner's dispatch probe, native overlay runs
// in the instruction log, the per-PC profile text, the memory-card traces and
// the frame timing ring on a fake clock.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <string>
#include <vector>

#include "core/function_entry.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "diagnostics/latency.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "tests/support/guest_context.h"

// The tests assign this counter directly, so the cycle stamps they expect are exact values.
extern "C" uint64_t g_psx_cycles;

namespace {

using nlohmann::json;

// ---- dispatch-miss log ----------------------------------------------------------

TEST(MissLog, RingWrapsAndKeepsCounting) {
    // A bit above the low 32 is set on purpose, so that the stored frame shows the truncation. The
    // totals below are absolute, so the log has to be empty when the test starts.
    g_psx_frame_count = 0x100000005ull;
    for (uint32_t i = 0; i < PSX_DISPATCH_MISS_RING + 1; i++)
        psx_trace_dispatch_miss(0x80100000u + 4 * i, 0x100000u + 4 * (i & 7), i, 2 * i, 3 * i);
    // The total keeps growing after the ring has wrapped. The accessor and the global that other
    // code can read directly must agree.
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 65537u);
    EXPECT_EQ(g_psx_dispatch_miss_total, 65537u);
    DispatchMissEntry e{};
    // The loop ran one step past the ring's 65536 slots, so its last miss, i = 65536, replaced
    // miss 0. Its a0 is 2 * 65536 = 131072 and its a1 is 3 * 65536 = 196608.
    psx_trace_dispatch_miss_get(0, &e);  // slot 0 now holds miss 65536
    EXPECT_EQ(e.seq, 65536u);
    EXPECT_EQ(e.addr, 0x80100000u + 4 * 65536u);
    EXPECT_EQ(e.phys, 0x100000u);
    EXPECT_EQ(e.ra, 65536u);
    EXPECT_EQ(e.a0, 131072u);
    EXPECT_EQ(e.a1, 196608u);
    EXPECT_EQ(e.frame, 5u);  // low 32 bits of the frame count
    // Only slot 0 was overwritten, so the next slot still has the second miss.
    psx_trace_dispatch_miss_get(1, &e);
    EXPECT_EQ(e.seq, 1u);
    // Eight distinct keys, each 65537 / 8 times (the first one once more).
    EXPECT_EQ(g_psx_dispatch_miss_unique, 8);
    // The slot index is the word address modulo 1024: 0x100000 >> 2 = 0x40000, whose low ten bits
    // are 0. The key recurs at i = 0, 8, ..., 65536, which is 8193 times.
    const DispatchMissSlot &s0 = g_psx_dispatch_miss_slots[(0x100000u >> 2) & 1023];
    EXPECT_EQ(s0.phys, 0x100000u);
    EXPECT_EQ(s0.count, 8193u);
}

TEST(MissLog, UniqueTableProbesAndFills) {
    // Keys 4 KiB apart share their first slot: each takes the next free one.
    struct Case { uint32_t phys; uint32_t slot; uint64_t count; } cases[] = {
        {0x1000, 0x400 & 1023, 2},  // (0x1000 >> 2) = 0x400 -> slot 0
        {0x2000, 1, 1},             // slot 0 taken: slot 1
        {0x0004, 2, 1},             // its own slot 1 taken: slot 2
    };
    // The order of these calls decides the slots. 0x2000 also hashes to slot 0 and moves on to 1,
    // which then pushes 0x0004 from its own slot 1 to 2. The repeat of 0x1000 finds its old slot
    // and only raises the count.
    psx_trace_dispatch_miss(0x80001000, 0x1000, 0, 0, 0);
    psx_trace_dispatch_miss(0x80002000, 0x2000, 0, 0, 0);
    psx_trace_dispatch_miss(0x80000004, 0x0004, 0, 0, 0);
    psx_trace_dispatch_miss(0x80001000, 0x1000, 0, 0, 0);
    for (const Case &c : cases) {
        EXPECT_EQ(g_psx_dispatch_miss_slots[c.slot].phys, c.phys) << std::hex << c.phys;
        EXPECT_EQ(g_psx_dispatch_miss_slots[c.slot].count, c.count) << std::hex << c.phys;
    }
    EXPECT_EQ(g_psx_dispatch_miss_unique, 3);

    // Fill the table: the 1025th distinct key is in the ring only.
    for (uint32_t i = 3; i < 1024; i++) psx_trace_dispatch_miss(0, 0x10000u + 4 * i, 0, 0, 0);
    // Three keys were present and the loop added 1021. Key 0x10000 + 4 * i hashes to slot i, so
    // these fill slots 3 to 1023 without a collision.
    EXPECT_EQ(g_psx_dispatch_miss_unique, 1024);
    // No slot is free now, so the search for one has to end after a full round. The miss is
    // dropped from the table but still counted and kept in the ring.
    psx_trace_dispatch_miss(0x80300000u, 0x300000u, 0, 0, 0);
    EXPECT_EQ(g_psx_dispatch_miss_unique, 1024);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 4u + 1021u + 1u);
    DispatchMissEntry e{};
    psx_trace_dispatch_miss_get(psx_trace_dispatch_miss_total() - 1, &e);
    EXPECT_EQ(e.phys, 0x300000u);
    for (const DispatchMissSlot &s : g_psx_dispatch_miss_slots) EXPECT_NE(s.phys, 0x300000u);
    // A known key still counts in a full table.
    psx_trace_dispatch_miss(0x80001000, 0x1000, 0, 0, 0);
    // Two misses from the start of the test plus this one. The search must compare keys before it
    // gives up on a full table.
    EXPECT_EQ(g_psx_dispatch_miss_slots[0].count, 3u);
}

// ---- frame read list --------------------------------------------------------------

TEST(FrameRead, RecordsOnlyTheRecordFrame) {
    CpuContext ctx{};
    ctx.gpr[31] = 0x80012344;
    // The trace keeps this pointer to a local context and reads ra through it. It is set back to
    // null at the end of the test, before ctx goes out of scope.
    psx_trace_set_cpu(&ctx);
    g_psx_read_watch_lo = 0x1000;
    g_psx_read_watch_hi = 0x2000;
    g_psx_frame_count = 7;
    g_psx_cycles = 5000;
    g_psx_last_store_pc = 0x80010010;
    // The expected counts add up over the cases, so their order matters: only the last two are
    // recorded. 0x1FFC is the last word below the exclusive end 0x2000.
    struct Case { int64_t record_frame; uint32_t addr; bool ram; uint32_t expect_count; } cases[] = {
        {-1, 0x1000, true, 0},   // off
        {-1, 0x1F801814, false, 0},
        {6, 0x1000, true, 0},    // another frame
        {7, 0x0FFC, true, 0},    // below the range
        {7, 0x2000, true, 0},    // the range's end is exclusive
        {7, 0x1FFC, true, 1},
        {7, 0x1F801070, false, 2},  // I/O reads have no range
    };
    for (const Case &c : cases) {
        g_psx_record_frame = c.record_frame;
        if (c.ram) psx_trace_ram_read(c.addr, 0xAB);
        else psx_trace_mmio_read(c.addr, 0xCD, 4);
        EXPECT_EQ(g_psx_record_count, c.expect_count) << std::hex << c.addr << " frame " << c.record_frame;
    }
    const FrameReadEntry &r = g_psx_record_entries[0];
    // A RAM read leaves store_pc and ra at 0, although both had values at that moment. Only the
    // I/O entry below carries them.
    EXPECT_EQ(r.kind, 4);
    EXPECT_EQ(r.addr, 0x1FFCu);
    EXPECT_EQ(r.value, 0xABu);
    EXPECT_EQ(r.store_pc, 0u);
    EXPECT_EQ(r.ra, 0u);
    EXPECT_EQ(r.cycles, 5000u);
    const FrameReadEntry &m = g_psx_record_entries[1];
    EXPECT_EQ(m.kind, 3);
    EXPECT_EQ(m.addr, 0x1F801070u);
    EXPECT_EQ(m.value, 0xCDu);
    EXPECT_EQ(m.store_pc, 0x80010010u);
    EXPECT_EQ(m.ra, 0x80012344u);
    EXPECT_STREQ(psx_trace_frame_read_kind_name(3), "mmior");
    EXPECT_STREQ(psx_trace_frame_read_kind_name(4), "ramr");
    EXPECT_STREQ(psx_trace_frame_read_kind_name(0), "ramw");
    psx_trace_set_cpu(nullptr);
}

TEST(FrameRead, BusReadsReachTheListThenOverflow) {
    CpuContext ctx{};
    test_support::init_context(ctx);
    psx_mem_write32_raw(0x1234, 0x55667788);
    g_psx_frame_count = 3;
    g_psx_record_frame = 3;
    g_psx_read_watch_lo = 0x1000;
    g_psx_read_watch_hi = 0x2000;
    // This flag makes the bus report RAM reads; the recorder's own test above never sets it. The
    // address arrives without its segment, 0x80001234 as 0x1234, so the range is given in physical
    // addresses.
    g_psx_read_watch_on = 1;
    EXPECT_EQ(ctx.read32(0x80001234), 0x55667788u);
    ASSERT_EQ(g_psx_record_count, 1u);
    EXPECT_EQ(g_psx_record_entries[0].addr, 0x1234u);
    EXPECT_EQ(g_psx_record_entries[0].value, 0x55667788u);
    g_psx_read_watch_on = 0;
    // An I/O read through the bus: the interrupt mask register.
    g_psx_i_mask = 0x0D;
    // The RAM watch is off again by now, yet the read is recorded: I/O reads depend only on the
    // record frame.
    EXPECT_EQ(ctx.read32(0x1F801074), 0x0Du);
    ASSERT_EQ(g_psx_record_count, 2u);
    EXPECT_EQ(g_psx_record_entries[1].kind, 3);
    EXPECT_EQ(g_psx_record_entries[1].addr, 0x1F801074u);
    EXPECT_EQ(g_psx_record_entries[1].value, 0x0Du);
    g_psx_record_frame = -1;  // off: the bus calls nothing
    ctx.read32(0x1F801074);
    g_psx_record_frame = 3;
    ASSERT_EQ(g_psx_record_count, 2u);

    // Two entries exist already, so the fill starts at 2 and each value equals its index. The
    // check on the last entry after the overflow relies on that to show that nothing was
    // overwritten.
    for (uint32_t i = 2; i < PSX_RECORD_ENTRIES; i++) psx_trace_ram_read(0x1000, i);
    EXPECT_EQ(g_psx_record_count, 400000u);
    EXPECT_EQ(g_psx_record_overflow, 0u);
    // One read of each kind past the end: both are only counted as overflow, and the list stays as
    // it was.
    psx_trace_ram_read(0x1000, 1);
    psx_trace_mmio_read(0x1F801814, 2, 4);
    EXPECT_EQ(g_psx_record_count, 400000u);
    EXPECT_EQ(g_psx_record_overflow, 2u);
    EXPECT_EQ(g_psx_record_entries[PSX_RECORD_ENTRIES - 1].value, PSX_RECORD_ENTRIES - 1);
}

// ---- dispatch probe ------------------------------------------------------------------

void arm_watch(uint32_t anchor, uint32_t end, uint32_t cap) {
    // The watch compares physical addresses, so 0x80010000 is stored as 0x10000 and matches in any
    // segment. An end of 0 selects stamp mode, any other end span mode.
    g_psx_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    g_psx_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    g_psx_cyc_watch_in_region = 0;
    g_psx_cyc_watch_region_start = 0;
    g_psx_cyc_watch_max = cap;
    g_psx_cyc_watch_count = 0;
    // Start values that no step in these tests uses. A dispatch is taken for a repeat only when
    // target and cycle both match the last one, so the first must not match by chance.
    g_psx_cyc_watch_last_target = 0xFFFFFFFFu;
    g_psx_cyc_watch_last_cycle = ~0ull;
    g_psx_cyc_watch_armed = 1;
    // Has to come after the armed flag is set, because it derives g_psx_entry_armed from the armed
    // probes. Without it the entry hook would keep its old state.
    psx_function_entry_refresh();
}

struct Step { uint32_t target; uint64_t cycle; };

// The cycle is set before each probe, since the probe reads the counter itself. A return of 0
// means that no break fired; a watch hit doesn't change the result.
void run_steps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        g_psx_cycles = s.cycle;
        EXPECT_EQ(psx_trace_dispatch_probe(s.target, nullptr), 0);
    }
}

TEST(DispatchProbe, CycleWatch) {
    g_psx_fntrace_all_env = 0;  // PSX_FNTRACE_ALL read as unset: nothing else arms the entry hook
    // In hits the third number depends on the mode: the cycle of the dispatch in stamp mode, the
    // cycles from anchor to end in span mode. The second is the physical address of the dispatch
    // that made the hit.
    struct Case {
        const char *name;
        uint32_t anchor, end, cap;
        std::vector<Step> steps;
        std::vector<CycWatchHit> hits;
        bool armed_after;
    };
    // In the first span case an end before any anchor is ignored, and a second anchor at 120
    // doesn't restart the span, so the hit is 170 - 100 = 70. With anchor = end the dispatches
    // pair up without overlap: 160 - 100 = 60 and 290 - 200 = 90, while the 40 between the pairs
    // is not recorded.
    const Case cases[] = {
        {"stamp mode: anchor dispatches, any segment",
         0x80010000, 0, 4,
         {{0x80010000, 100}, {0x80010040, 150}, {0xA0010000, 180}, {0x00010000, 260}},
         {{0, 0x10000, 100}, {1, 0x10000, 180}, {2, 0x10000, 260}}, true},
        {"stamp mode: a repeated target and cycle counts once",
         0x80010000, 0, 4,
         {{0x80010000, 100}, {0x80010000, 100}, {0x80010000, 101}},
         {{0, 0x10000, 100}, {1, 0x10000, 101}}, true},
        {"stamp mode: full at the capacity disarms",
         0x80010000, 0, 2,
         {{0x80010000, 10}, {0x80010000, 20}, {0x80010000, 30}},
         {{0, 0x10000, 10}, {1, 0x10000, 20}}, false},
        {"span mode: anchor to end",
         0x80010000, 0x80020000, 4,
         {{0x80020000, 5}, {0x80010000, 100}, {0x80010000, 120}, {0x80020000, 170}, {0x80020000, 200},
          {0x80010000, 300}, {0x80030000, 310}, {0x80020000, 333}},
         {{0, 0x20000, 70}, {1, 0x20000, 33}}, true},
        {"span mode with anchor = end: periods between pairs",
         0x80010000, 0x80010000, 2,
         {{0x80010000, 100}, {0x80010000, 160}, {0x80010000, 200}, {0x80010000, 290}, {0x80010000, 400}},
         {{0, 0x10000, 60}, {1, 0x10000, 90}}, false},
    };
    for (const Case &c : cases) {
        // Clears the hits of the previous case, which could otherwise pass for this one's.
        std::memset(g_psx_cyc_watch_hits, 0, sizeof g_psx_cyc_watch_hits);
        arm_watch(c.anchor, c.end, c.cap);
        EXPECT_EQ(g_psx_entry_armed, 1u) << c.name;  // direct calls wait for the probe
        run_steps(c.steps);
        // Stops the test on a wrong count, so the loop below compares only hits that were
        // recorded.
        ASSERT_EQ(g_psx_cyc_watch_count, c.hits.size()) << c.name;
        for (size_t i = 0; i < c.hits.size(); i++) {
            EXPECT_EQ(g_psx_cyc_watch_hits[i].index, c.hits[i].index) << c.name << " " << i;
            EXPECT_EQ(g_psx_cyc_watch_hits[i].phys, c.hits[i].phys) << c.name << " " << i;
            EXPECT_EQ(g_psx_cyc_watch_hits[i].value, c.hits[i].value) << c.name << " " << i;
        }
        // A full watch disarms itself. The entry hook must drop with it, and the test makes no
        // refresh call in between, so the probe has to do that.
        EXPECT_EQ(g_psx_cyc_watch_armed != 0, c.armed_after) << c.name;
        if (!c.armed_after) {
            EXPECT_EQ(g_psx_entry_armed, 0u) << c.name;
        }
        g_psx_cyc_watch_armed = 0;
        psx_function_entry_refresh();
    }
}

TEST(DispatchProbe, BreakLatchFiresOnce) {
    g_psx_fntrace_all_env = 0;
    CpuContext ctx{};
    // Each register holds 0x1000 plus its own number, so a latched value shows which register it
    // came from: 0x101F is gpr[31].
    for (int r = 0; r < 32; r++) ctx.gpr[r] = 0x1000u + (uint32_t)r;
    g_psx_frame_count = 0x200000009ull;
    // The range is half open and compared with the full address, segment included, so 0x00040000
    // misses where the cycle watch would match. The bounds are therefore not masked.
    g_psx_dirty_break_lo = 0x80040000;
    g_psx_dirty_break_hi = 0x80050000;
    g_psx_dirty_break_armed = 1;
    psx_function_entry_refresh();
    EXPECT_EQ(g_psx_entry_armed, 1u);
    struct Case { uint32_t target; int32_t fired; } cases[] = {
        {0x8003FFFC, 0}, {0x80050000, 0}, {0x00040000, 0},  // below, the end, another segment
        {0x8004FFFC, 1}, {0x80040000, 0},                   // fires once, then disarmed
    };
    for (const Case &c : cases) EXPECT_EQ(psx_trace_dispatch_probe(c.target, &ctx), c.fired) << std::hex << c.target;
    EXPECT_EQ(g_psx_dirty_break_hits, 1u);
    EXPECT_EQ(g_psx_dirty_break_armed, 0);
    EXPECT_EQ(g_psx_entry_armed, 0u);
    const uint32_t latched[] = {g_psx_dirty_break_target, g_psx_dirty_break_ra, g_psx_dirty_break_a0,
                                g_psx_dirty_break_a1,     g_psx_dirty_break_a2, g_psx_dirty_break_a3,
                                g_psx_dirty_break_sp,     g_psx_dirty_break_frame};
    // In order: the target, ra from gpr[31], a0 to a3 from gpr[4] to gpr[7], sp from gpr[29], and
    // the low 32 bits of the frame count.
    const uint32_t expected[] = {0x8004FFFC, 0x101F, 0x1004, 0x1005, 0x1006, 0x1007, 0x101D, 9};
    for (int i = 0; i < 8; i++) EXPECT_EQ(latched[i], expected[i]) << i;

    // Without a context the registers latch as zeros.
    g_psx_dirty_break_armed = 1;
    // The probe is called directly here, so setting the armed flag is enough without a refresh.
    // The target is the inclusive lower bound, and the hit count goes on from the first firing.
    EXPECT_EQ(psx_trace_dispatch_probe(0x80040000, nullptr), 1);
    EXPECT_EQ(g_psx_dirty_break_ra, 0u);
    EXPECT_EQ(g_psx_dirty_break_sp, 0u);
    EXPECT_EQ(g_psx_dirty_break_hits, 2u);
}

TEST(DispatchProbe, NativeRunsInTheInstructionLog) {
    g_psx_frame_count = 12;
    // An entry's slot is its sequence number masked with PSX_INSN_RING - 1, which needs a ring
    // size that is a power of two. Starting at 40 puts the two runs into slots 40 and 41.
    g_psx_insn_log_seq = 40;
    g_psx_insn_ring[40 & (PSX_INSN_RING - 1)].s0_before = 0xDEAD;  // stale contents are cleared
    psx_trace_insn_native(0x80070000, 5, 0);
    psx_trace_insn_native(0x80071234, 5, 1);
    // While frozen, a run is dropped without using up a sequence number, which is why the count
    // stops at 42.
    g_psx_trace_frozen = 1;
    psx_trace_insn_native(0x80070000, 6, 0);
    EXPECT_EQ(g_psx_insn_log_seq, 42u);
    const InsnLogEntry &a = g_psx_insn_ring[40], &b = g_psx_insn_ring[41];
    EXPECT_EQ(a.seq, 40u);
    EXPECT_EQ(a.pc, 0x80070000u);
    EXPECT_EQ(a.insn, 5u);
    // The last argument picks the marker stored here: 0 gives 200 and 1 gives 201. The second
    // argument lands in the insn field.
    EXPECT_EQ(a.transferred, 200);
    EXPECT_EQ(a.frame, 12u);
    EXPECT_EQ(a.s0_before, 0u);
    EXPECT_EQ(b.seq, 41u);
    EXPECT_EQ(b.pc, 0x80071234u);
    EXPECT_EQ(b.transferred, 201);
    g_psx_trace_frozen = 0;
}

TEST(DispatchProbe, PcProfileText) {
    PcProfile p{};
    p.max_per_frame = 9;
    p.cur_frame = 40;
    p.cur_count = 2;
    // 34 history records: the newest 32 are printed, oldest first.
    for (uint32_t k = 0; k < 34; k++) p.history[k & 31] = PcProfileHistory{k, k + 1, 1000ull * k};
    p.count = 34;
    char buf[8192];
    // Records 32 and 33 replaced slots 0 and 1, so the oldest one kept is k = 2 in slot 2.
    // Printing has to start there and wrap round, which gives f from 2 to 33.
    const int32_t n = psx_trace_pc_profile_json(buf, sizeof buf, "dispatch_8001A954", &p);
    const std::string text(buf, (size_t)n);
    // The text is one member of a larger object and ends in a comma and a newline. The test cuts
    // off those two characters and adds braces to get something that parses.
    ASSERT_EQ(text.substr(text.size() - 4), "]},\n");
    const json j = json::parse("{" + text.substr(0, text.size() - 2) + "}");
    const json &o = j["dispatch_8001A954"];
    EXPECT_EQ(o["max_per_frame"], 9);
    EXPECT_EQ(o["cur_frame"], 40);
    ASSERT_EQ(o["history"].size(), 32u);
    EXPECT_EQ(o["history"][0], json::parse(R"({"f":2,"n":3,"cyc":2000})"));
    EXPECT_EQ(o["history"][31]["f"], 33);

    // A small buffer keeps the head and tail: fewer records, still valid.
    char small[400];
    const int32_t m = psx_trace_pc_profile_json(small, sizeof small, "x", &p);
    const std::string t(small, (size_t)m);
    const json js = json::parse("{" + t.substr(0, t.size() - 2) + "}");
    EXPECT_LT(js["x"]["history"].size(), 32u);
    EXPECT_EQ(psx_trace_pc_profile_json(nullptr, 100, "x", &p), 0);

    // All three, in their order, each as one line.
    g_psx_prof_dispatch_80046264.count = 1;
    g_psx_prof_dispatch_80046264.history[0] = PcProfileHistory{7, 8, 9};
    // With a count of 1 only slot 0 is printed, not the unused rest of the history, as the last
    // check of this test shows.
    const int32_t all = psx_trace_pc_profiles_json(buf, sizeof buf);
    const std::string s(buf, (size_t)all);
    const size_t a = s.find("\"reentry_interp_8001A954\""), b = s.find("\"dispatch_8001A954\""),
                 c = s.find("\"dispatch_80046264\"");
    ASSERT_NE(a, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_LT(b, c);
    EXPECT_NE(s.find("\"history\":[{\"f\":7,\"n\":8,\"cyc\":9}]"), std::string::npos);
}

// ---- memory-card traces --------------------------------------------------------------

TEST(CardTrace, ReadSummariesFillOnce) {
    g_psx_cycles = 777;
    g_psx_last_store_pc = 0x80050004;
    uint8_t data[16];
    for (int i = 0; i < 16; i++) data[i] = (uint8_t)(0xA0 + i);
    // Only the first call passes data, so the later summaries show what a null pointer leaves:
    // zeros. The sector rises with i, which makes summary 31 hold 0x100 + 31 = 0x11F.
    for (uint32_t i = 0; i < 33; i++) psx_trace_card_read(1, 0x52, 0x100 + i, 0x5A, 7, i == 0 ? data : nullptr);
    const CardReadSummary *r = nullptr;
    ASSERT_EQ(psx_trace_card_read_get(&r), 32u);  // the 33rd waits for a reset
    EXPECT_EQ(r[0].seq, 0u);
    EXPECT_EQ(r[0].cycles, 777u);
    EXPECT_EQ(r[0].pc, 0x80050004u);
    EXPECT_EQ(r[0].sector, 0x100);
    EXPECT_EQ(r[0].slot, 1);
    EXPECT_EQ(r[0].cmd, 0x52);
    EXPECT_EQ(r[0].checksum, 0x5A);
    EXPECT_EQ(r[0].data_idx, 7);
    EXPECT_EQ(std::memcmp(r[0].data, data, 16), 0);
    EXPECT_EQ(r[1].data[0], 0);  // no data given
    EXPECT_EQ(r[31].seq, 31u);
    EXPECT_EQ(r[31].sector, 0x11F);
    // The destination goes to the newest summary kept, here number 31 since the 33rd read was
    // dropped. The ones before it don't change.
    psx_trace_card_read_set_dest(0x80100000);
    EXPECT_EQ(r[31].dest_ram, 0x80100000u);
    EXPECT_EQ(r[30].dest_ram, 0u);
    psx_trace_card_read_reset();
    EXPECT_EQ(psx_trace_card_read_get(&r), 0u);
    // With no summary present the address is discarded, not saved for later: the read that follows
    // starts with dest_ram 0.
    psx_trace_card_read_set_dest(0x1234);  // nothing to set
    psx_trace_card_read(0, 0x52, 5, 0, 0, nullptr);
    ASSERT_EQ(psx_trace_card_read_get(&r), 1u);
    EXPECT_EQ(r[0].seq, 0u);
    EXPECT_EQ(r[0].dest_ram, 0u);
}

TEST(CardTrace, ArmedTraceTakesTheFirstMatchingStore) {
    CpuContext ctx{};
    test_support::init_context(ctx);
    g_psx_last_store_pc = 0x80060010;
    g_psx_cycles = 4242;
    // One word of the map stands for the rest: arming sets all of its bits, and disarming must
    // bring back the old value, not zero.
    const uint32_t slow_before = g_psx_store_slow_pages[5];
    psx_trace_card_write_arm(0x5A, 11, 3, 1);
    // Every page is store-slow while armed, so a translated stretch that
    // began before the arming still takes the full store path.
    for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++) EXPECT_EQ(g_psx_store_slow_pages[w], 0xFFFFFFFFu) << w;
    // Only the low byte of the stored value is compared with the armed byte: 0x5A000000 ends in 00
    // and fails, 0x125A ends in 5A and matches. The fourth store would match too, but the trace
    // takes one store per arming.
    struct Case { uint32_t width; uint32_t addr; uint32_t value; bool recorded; } cases[] = {
        {1, 0x80100000, 0x11, false},     // another byte
        {4, 0x80100004, 0x5A000000, false},  // the byte, but not the low one
        {2, 0x80100102, 0x125A, true},    // the low byte matches
        {1, 0x80100200, 0x5A, false},     // disarmed by the match
    };
    for (const Case &c : cases) {
        if (c.width == 1) ctx.write8(c.addr, c.value);
        else if (c.width == 2) ctx.write16(c.addr, c.value);
        else ctx.write32(c.addr, c.value);
    }
    const CardDataWrite *w = nullptr;
    uint64_t total = 0;
    uint32_t pos = 0;
    ASSERT_EQ(psx_trace_card_write_get(&w, &total, &pos), 1u);
    EXPECT_EQ(total, 1u);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(w[0].seq, 0u);
    EXPECT_EQ(w[0].cycles, 4242u);
    // The address is kept as a physical one, 0x80100102 becoming 0x100102, while the value keeps
    // the full 16 bits that were stored and not just the matching byte.
    EXPECT_EQ(w[0].addr, 0x100102u);
    EXPECT_EQ(w[0].value, 0x125Au);
    EXPECT_EQ(w[0].width, 2);
    EXPECT_EQ(w[0].store_pc, 0x80060010u);
    EXPECT_EQ(w[0].mc_state, 11);
    EXPECT_EQ(w[0].mc_idx, 3);
    EXPECT_EQ(w[0].slot, 1);
    EXPECT_EQ(g_psx_card_write_armed, 0);
    EXPECT_EQ(g_psx_store_slow_pages[5], slow_before);  // disarming restores the map
    EXPECT_EQ(psx_trace_card_write(0x100, 0x5A, 1), 0);  // disarmed

    psx_trace_card_write_arm(0x01, 10, 0, 0);
    // The low byte of 0x301 is 0x01, so this matches and returns 1; the disarmed call above
    // returned 0. The reset then clears the count, the total and the position together.
    EXPECT_EQ(psx_trace_card_write(0x200, 0x301, 4), 1);
    psx_trace_card_write_reset();
    EXPECT_EQ(psx_trace_card_write_get(&w, &total, &pos), 0u);
    EXPECT_EQ(total, 0u);
    EXPECT_EQ(pos, 0u);
}

// ---- frame timing ---------------------------------------------------------------------

uint64_t g_fake_now = 0;
// Time stands still until a test assigns g_fake_now, so every stamp has a known value.
uint64_t fake_clock() { return g_fake_now; }

// One host frame with the given stamps (0: not stamped).
void frame(uint64_t input, uint64_t paced, uint64_t swap_begin, uint64_t swap_end) {
    g_fake_now = input;
    psx_latency_frame_begin();
    // The stamp points 1, 2 and 3 are paced, swap begin and swap end, so point p is at index p -
    // 1. A point given as 0 is never stamped, and the frame list later shows it as -1.
    const uint64_t s[] = {paced, swap_begin, swap_end};
    for (int p = 1; p <= 3; p++)
        if (s[p - 1]) {
            g_fake_now = s[p - 1];
            psx_latency_stamp(p);
        }
}

// Parses exactly the returned length. In these tests an n of 0 covers all the frames recorded so
// far, and a positive n the last n.
json latency(int32_t n) {
    static char buf[65536];
    const int32_t len = psx_latency_json(buf, sizeof buf, n);
    return json::parse(std::string(buf, (size_t)len));
}

void expect_stat(const json &s, double mean, double lo, double hi, double p50, double p95, int n, const char *what) {
    EXPECT_DOUBLE_EQ(s["mean_us"].get<double>(), mean) << what;
    EXPECT_DOUBLE_EQ(s["min_us"].get<double>(), lo) << what;
    EXPECT_DOUBLE_EQ(s["max_us"].get<double>(), hi) << what;
    EXPECT_DOUBLE_EQ(s["p50_us"].get<double>(), p50) << what;
    EXPECT_DOUBLE_EQ(s["p95_us"].get<double>(), p95) << what;
    EXPECT_EQ(s["n"], n) << what;
}

TEST(FrameTiming, StatisticsOnAFakeClock) {
    psx_latency_set_clock(fake_clock, 1000000);  // one tick per microsecond
    // Before the first frame every stamp is ignored.
    psx_latency_stamp(1);
    psx_latency_stamp_input();
    json j = latency(0);
    EXPECT_EQ(j["frames"], 0);
    EXPECT_EQ(j["backend"], "?");
    EXPECT_EQ(j["present_mode"], 1);
    for (const char *s : {"frame_period", "input_to_swap", "swap_block", "input_to_paced"})
        expect_stat(j[s], 0, 0, 0, 0, 0, 0, s);

    // One frame: no period yet, one sample per stage.
    frame(1000, 1006, 1010, 1016);
    // The frame's stamps are 1000, 1006, 1010 and 1016. Input to swap ends at swap begin, 1010 -
    // 1000 = 10; the swap block is 1016 - 1010 = 6; input to paced is 1006 - 1000 = 6.
    j = latency(0);
    expect_stat(j["frame_period"], 0, 0, 0, 0, 0, 0, "1 frame");
    expect_stat(j["input_to_swap"], 10, 10, 10, 10, 10, 1, "1 frame");
    expect_stat(j["swap_block"], 6, 6, 6, 6, 6, 1, "1 frame");
    expect_stat(j["input_to_paced"], 6, 6, 6, 6, 6, 1, "1 frame");

    // Seven more: periods 10..70; frames without a present add no stage
    // samples. Sorted periods 10,20,..,70: mean 40, p50 at index 3, p95 at 6.
    const uint64_t inputs[] = {1010, 1030, 1060, 1100, 1150, 1210, 1280};
    // The first period, 1010 - 1000 = 10, reaches back to the frame stamped above. With no swap
    // stamps, these frames add to the period and paced samples only.
    for (uint64_t in : inputs) frame(in, in + 2, 0, 0);
    j = latency(0);
    EXPECT_EQ(j["frames"], 8);
    expect_stat(j["frame_period"], 40, 10, 70, 40, 70, 7, "8 frames");
    expect_stat(j["input_to_swap"], 10, 10, 10, 10, 10, 1, "8 frames");
    expect_stat(j["swap_block"], 6, 6, 6, 6, 6, 1, "8 frames");
    // Paced samples 6 and seven of 2: sorted 2,2,2,2,2,2,2,6.
    expect_stat(j["input_to_paced"], 2.5, 2, 6, 2, 6, 8, "8 frames");
    // A window of the last 2 frames: their periods (60 and 70; a predecessor
    // outside the window still counts), two paced samples.
    j = latency(2);
    // For an even number of samples p50 is the upper middle one, 70, and not the average of 60 and
    // 70.
    expect_stat(j["frame_period"], 65, 60, 70, 70, 70, 2, "window 2");
    expect_stat(j["input_to_paced"], 2, 2, 2, 2, 2, 2, "window 2");

    psx_latency_set_backend("opengl-with-a-long-name");
    psx_latency_set_present_mode(0);
    j = latency(0);
    EXPECT_EQ(j["backend"], "opengl-with-a-l");  // 15 characters
    EXPECT_EQ(j["present_mode"], 0);
    psx_latency_set_clock(nullptr, 0);
}

TEST(FrameTiming, FramesListAndWrap) {
    psx_latency_set_clock(fake_clock, 2000000);  // half a microsecond per tick
    frame(100, 0, 0, 0);
    frame(300, 310, 320, 330);
    static char buf[1 << 20];
    int32_t n = psx_latency_frames_json(buf, sizeof buf, 0);
    json j = json::parse(std::string(buf, (size_t)n));
    ASSERT_EQ(j.size(), 2u);
    // Times are relative to the input stamp of the first frame listed, so that one reads 0.0. A
    // negative value marks a missing stamp, because 0 is a valid time.
    EXPECT_EQ(j[0], json::parse(R"({"f":0,"input":0.0,"paced":-1.0,"swap_begin":-1.0,"swap_end":-1.0})"));
    // At two ticks per microsecond, 300 - 100 = 200 ticks make 100.0, and the paced stamp is (310
    // - 100) / 2 = 105.0.
    EXPECT_EQ(j[1], json::parse(R"({"f":1,"input":100.0,"paced":105.0,"swap_begin":110.0,"swap_end":115.0})"));

    // Past the ring: the overwritten indices are skipped, the list still starts "[{".
    for (uint64_t i = 2; i < 4100; i++) frame(100 + 200 * i, 0, 0, 0);
    // Asks for more frames than were ever recorded. Of the 4100, the last 4096 remain, with
    // indices 4 to 4099, and skipping the others must not leave a comma before the first record.
    n = psx_latency_frames_json(buf, sizeof buf, 5000);
    const std::string text(buf, (size_t)n);
    ASSERT_EQ(text.substr(0, 2), "[{");
    j = json::parse(text);
    ASSERT_EQ(j.size(), 4096u);
    EXPECT_EQ(j[0]["f"], 4);
    // The zero point moves to the oldest frame still kept, although that frame's input was stamped
    // at tick 900.
    EXPECT_EQ(j[0]["input"], 0.0);
    EXPECT_EQ(j[4095]["f"], 4099);
    EXPECT_DOUBLE_EQ(j[1]["input"].get<double>(), 100.0);
    // A small buffer: fewer records, still a valid list.
    char small[300];
    n = psx_latency_frames_json(small, sizeof small, 10);
    j = json::parse(std::string(small, (size_t)n));
    // Whole records are left out when space runs short, so the text parses with somewhere between
    // one and nine of the ten requested.
    EXPECT_GE(j.size(), 1u);
    EXPECT_LT(j.size(), 10u);
    EXPECT_EQ(psx_latency_frames_json(nullptr, 10, 1), 0);
    EXPECT_EQ(psx_latency_json(nullptr, 10, 1), 0);
    psx_latency_set_clock(nullptr, 0);
}

}  // namespace
