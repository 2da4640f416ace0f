// The trace-ring commands through the execute seam, over rings filled by
// hand: one table of window walks over the dumps, the stats and resets, the
// range-table and watch editors, and the worked cases of the summaries and
// finders.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/function_entry.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "devices/dma.h"
#include "debugport/debug.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"

using json = nlohmann::json;

namespace {

// Raw text, for checks where the line ending matters: some replies end in two newlines, which a
// JSON parser skips as blank space.
std::string ask_text(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// Parsing runs without exceptions, so malformed text turns into a discarded value and a failure
// that shows both the request and the reply.
json ask(const std::string &line) {
    const std::string text = ask_text(line);
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line << " -> " << text;
    return j;
}

// Sequence numbers in the order printed, so one comparison covers which records a dump chose and
// its direction. A reply without an entries list gives an empty vector, which is why callers check
// "ok" as well.
std::vector<uint64_t> seqs(const json &j) {
    std::vector<uint64_t> out;
    if (!j.contains("entries")) return out;
    for (const json &e : j["entries"]) out.push_back(e["seq"].get<uint64_t>());
    return out;
}

// One bit per 4 KiB page, 32 pages to a word. Page 0x79, for instance, is bit 25 of word 3.
bool slow_page(uint32_t page) { return ((g_psx_store_slow_pages[page >> 5] >> (page & 31)) & 1u) != 0; }

// ---- fillers: records with seq s, frame s, address 0x100 + 4s, func 0x8000 + s

void fill_wtrace(uint64_t n) {
    // Slots are indexed by s without a mask, so n has to stay below the ring size. A dma_ch of -1
    // marks a store made outside any DMA transfer.
    for (uint64_t s = 0; s < n; s++) {
        WriteTraceRecord &r = g_psx_wtrace_ring[s];
        r = WriteTraceRecord{};
        r.seq = s;
        r.frame = (uint32_t)s;
        r.addr = 0x100u + 4u * (uint32_t)s;
        r.func = 0x8000u + (uint32_t)s;
        r.w = 4;
        r.dma_ch = -1;
    }
    // Total counts every record ever written and index is the next slot to write. They agree only
    // until the ring wraps, so a filler has to set both.
    g_psx_wtrace_total = n;
    g_psx_wtrace_index = (uint32_t)n;
}

// Wrapped: 262144 + 3 records written, the write position at slot 3. Only
// the slots the walks reach are filled.
void fill_wtrace_wrapped() {
    // The total is 262147, so the oldest record still held is seq 3, in the very slot that is
    // written next. The newest, seq 262146, lies in slot 2.
    const uint64_t total = PSX_WTRACE_RING + 3;
    for (uint64_t s : {uint64_t(3), uint64_t(4), total - 3, total - 2, total - 1}) {
        WriteTraceRecord &r = g_psx_wtrace_ring[s & (PSX_WTRACE_RING - 1)];
        r = WriteTraceRecord{};
        r.seq = s;
        r.addr = 0x100;
    }
    g_psx_wtrace_total = total;
    g_psx_wtrace_index = 3;
}

void fill_all(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        // The fields are filled by position, with seq and address first. Reordering AllWriteRecord
        // would change what these numbers mean without a compile error.
        g_psx_wtrace_all_ring[s] = AllWriteRecord{s, 0x100u + 4u * (uint32_t)s, 1, 2, 3, (uint32_t)s, 4};
    }
    g_psx_wtrace_all_total = n;
    g_psx_wtrace_all_index = (uint32_t)n;
}

void fill_boot(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        BootWriteRecord &r = g_psx_wtrace_boot_buf[s];
        r = BootWriteRecord{};
        r.seq = s;
        r.addr = 0x100u + 4u * (uint32_t)s;
        r.frame = (uint32_t)s;
    }
    // Stored says how many records the buffer holds, total how many writes were counted. They are
    // equal here; the summary test sets them apart.
    g_psx_wtrace_boot_stored = (uint32_t)n;
    g_psx_wtrace_boot_total = n;
}

void fill_trans(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        TransWriteRecord &r = g_psx_wtrace_trans_ring[s];
        r = TransWriteRecord{};
        r.seq = s;
        r.addr = 0x100u + 4u * (uint32_t)s;
    }
    g_psx_wtrace_trans_total = n;
}

// Slot 2 holds a stale record (seq 99): walks that check the stored seq
// skip it, the others print it.
void fill_fn_entry(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        FnEntryRecord &r = g_psx_fn_entry_ring[s];
        r = FnEntryRecord{};
        // Only the sequence number is wrong in slot 2. Its function and frame still fit seq 2, so
        // no filter hides the record and a walk drops it only by comparing seq with the slot.
        r.seq = s == 2 ? 99 : s;
        r.func = 0x8000u + (uint32_t)s;
        r.frame = (uint32_t)s;
    }
    g_psx_fn_entry_total = n;
}

void fill_fn_exit(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        g_psx_fn_exit_ring[s] = FnExitRecord{s, s, 0x8000u + (uint32_t)s, 0, 0, 0, (uint32_t)s};
    }
    // The exit total lives in g_psx_fn_trace beside the filter fields, not in a variable of its
    // own like the entry total.
    g_psx_fn_trace.exit_total = n;
}

void fill_call_focus(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        CallFocusRecord &r = g_psx_call_focus_ring[s];
        r = CallFocusRecord{};
        r.seq = s == 2 ? 99 : s;
        // v[0] is the function and v[3] the frame that the dump's filters compare; the other
        // values stay 0.
        r.v[0] = 0x8000u + (uint32_t)s;
        r.v[3] = (uint32_t)s;
    }
    g_psx_call_focus_total = n;
}

void fill_sreg(uint64_t n) {
    for (uint64_t s = 0; s < n; s++) {
        SregTraceRecord &r = g_psx_sreg_trace_ring[s];
        r = SregTraceRecord{};
        r.seq = s;
        r.frame = (uint32_t)s;
        r.func = 0x8000u + (uint32_t)s;
        // Odd records get 0xA0 and even ones 0xB0, so a tcb filter has to pick records that are
        // not next to each other.
        r.tcb = s & 1 ? 0xA0u : 0xB0u;
    }
    g_psx_sreg_trace_total = n;
}

void fill_fntrace(uint64_t n) {
    // The ring is mapped by its first record; a fixture stands in for it.
    static FntraceEntry *ring = nullptr;
    // Allocated once and kept for the life of the process, because the global pointer goes on
    // referring to it after the filler returns.
    if (!ring) ring = (FntraceEntry *)calloc(PSX_FNTRACE_CAPACITY, sizeof(FntraceEntry));
    for (uint64_t s = 0; s < n; s++) ring[s] = FntraceEntry{(uint32_t)s, 0x8000u + (uint32_t)s, 0, 0, 0, 0, 0, 0, 0};
    // The records are written before the pointer is published with release order, so a reader that
    // loads it with acquire order finds them filled in.
    __atomic_store_n(&g_psx_fntrace, ring, __ATOMIC_RELEASE);
    g_psx_fntrace_seq = n;
}

// One row is a ring state, a request and the sequence numbers expected in printed order. The fill
// runs again for each row, so rows don't depend on what an earlier one left in the totals.
struct WalkCase {
    const char *what;
    std::function<void()> fill;
    const char *request;
    std::vector<uint64_t> want;
};

class DebugRings : public ::testing::Test {
protected:
    // The fillers write straight through the ring pointers, so the rings must be mapped before a
    // test body runs. A null pointer stops the test here instead of crashing it in a filler.
    void SetUp() override {
        psx_debug_rings_map();
        ASSERT_NE(g_psx_wtrace_ring, nullptr);
        ASSERT_NE(g_psx_call_focus_ring, nullptr);
    }
};

TEST_F(DebugRings, WalkersFollowEachDumpsWindowRules) {
    // Rules differ between dumps. The plain sreg dump takes the last 2 of 5 records, 3 and 4, but
    // with tcb 0xA0 it searches all of them and finds 1 and 3. fntrace runs newest first until a
    // seq bound is given, then upward: targets 0x8001 up to 0x8003 match seqs 1 and 2, and a count
    // of 1 leaves 2. Address 0xA0000108 is masked to 0x108, so it starts at seq 2.
    const WalkCase cases[] = {
        {"wtrace oldest first", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump"})", {0, 1, 2, 3, 4}},
        {"wtrace newest first", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump","newest":1,"count":2})", {4, 3}},
        {"wtrace frames inclusive", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump","frame_lo":2,"frame_hi":3})",
         {2, 3}},
        {"wtrace one frame", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump","frame_lo":4,"frame_hi":4})", {4}},
        {"wtrace addresses half-open", [] { fill_wtrace(5); },
         R"({"cmd":"wtrace_dump","addr_lo":"0x104","addr_hi":"0x10C"})", {1, 2}},
        {"wtrace address masked", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump","addr_lo":"0xA0000108"})", {2, 3, 4}},
        {"wtrace count 0 gives 1", [] { fill_wtrace(5); }, R"({"cmd":"wtrace_dump","count":0})", {0}},
        {"wtrace wrapped oldest", fill_wtrace_wrapped, R"({"cmd":"wtrace_dump","count":2})", {3, 4}},
        {"wtrace wrapped newest", fill_wtrace_wrapped, R"({"cmd":"wtrace_dump","count":3,"newest":1})",
         {PSX_WTRACE_RING + 2, PSX_WTRACE_RING + 1, PSX_WTRACE_RING}},
        {"all-writes newest", [] { fill_all(4); }, R"({"cmd":"wtrace_all_dump","newest":1})", {3, 2, 1, 0}},
        {"all-writes addresses", [] { fill_all(4); }, R"({"cmd":"wtrace_all_dump","addr_hi":"0x108"})", {0, 1}},
        {"boot newest", [] { fill_boot(5); }, R"({"cmd":"wtrace_boot_dump","newest":1,"count":2})", {4, 3}},
        {"boot count -3 gives 1", [] { fill_boot(5); }, R"({"cmd":"wtrace_boot_dump","count":-3})", {0}},
        {"transition from seq_lo", [] { fill_trans(5); }, R"({"cmd":"wtrace_trans_dump","seq_lo":2})", {2, 3, 4}},
        {"transition newest ignores seq_lo", [] { fill_trans(5); },
         R"({"cmd":"wtrace_trans_dump","seq_lo":2,"newest":1})", {4, 3, 2, 1, 0}},
        {"entry tail skips the stale slot", [] { fill_fn_entry(5); }, R"({"cmd":"fn_entry_tail","count":5})",
         {0, 1, 3, 4}},
        {"entry tail last 2", [] { fill_fn_entry(5); }, R"({"cmd":"fn_entry_tail","count":2})", {3, 4}},
        {"entry dump prints the stale slot", [] { fill_fn_entry(5); }, R"({"cmd":"fn_entry_dump"})", {0, 1, 99, 3, 4}},
        {"entry dump window", [] { fill_fn_entry(5); }, R"({"cmd":"fn_entry_dump","seq_lo":1,"seq_hi":3})", {1, 99}},
        {"entry dump functions half-open", [] { fill_fn_entry(5); },
         R"({"cmd":"fn_entry_dump","addr_lo":"0x8003","addr_hi":"0x8004"})", {3}},
        {"exit dump", [] { fill_fn_exit(3); }, R"({"cmd":"fn_exit_dump","count":2})", {0, 1}},
        {"call focus newest 1 count 1", [] { fill_call_focus(5); },
         R"({"cmd":"call_focus_dump","newest":1,"count":1})", {4}},
        {"call focus skips the stale slot", [] { fill_call_focus(5); }, R"({"cmd":"call_focus_dump"})", {0, 1, 3, 4}},
        {"call focus func wins over its window", [] { fill_call_focus(5); },
         R"({"cmd":"call_focus_dump","func":"0x8001","func_lo":"0x8003","func_hi":"0x8005"})", {1}},
        {"call focus frames half-open", [] { fill_call_focus(5); },
         R"({"cmd":"call_focus_dump","frame_lo":1,"frame_hi":4})", {1, 3}},
        {"call focus seq_lo above total", [] { fill_call_focus(5); }, R"({"cmd":"call_focus_dump","seq_lo":9})", {}},
        {"sreg last count", [] { fill_sreg(5); }, R"({"cmd":"sreg_trace_dump","count":2})", {3, 4}},
        {"sreg newest", [] { fill_sreg(5); }, R"({"cmd":"sreg_trace_dump","count":2,"newest":1})", {4, 3}},
        {"sreg filter searches the whole ring", [] { fill_sreg(5); },
         R"({"cmd":"sreg_trace_dump","count":2,"tcb":"0xA0"})", {1, 3}},
        {"sreg frame_hi inclusive, func_hi exclusive", [] { fill_sreg(5); },
         R"({"cmd":"sreg_trace_dump","frame_hi":3,"func_hi":"0x8003"})", {0, 1, 2}},
        {"fntrace newest first", [] { fill_fntrace(4); }, R"({"cmd":"fntrace_dump"})", {3, 2, 1, 0}},
        {"fntrace seq_lo upward", [] { fill_fntrace(4); }, R"({"cmd":"fntrace_dump","seq_lo":2})", {2, 3}},
        {"fntrace seq_hi 0 is total", [] { fill_fntrace(4); }, R"({"cmd":"fntrace_dump","seq_hi":0})", {0, 1, 2, 3}},
        {"fntrace targets", [] { fill_fntrace(4); },
         R"({"cmd":"fntrace_dump","target_lo":"0x8001","target_hi":"0x8003","count":1})", {2}},
    };
    for (const WalkCase &c : cases) {
        SCOPED_TRACE(c.what);
        c.fill();
        const json j = ask(c.request);
        ASSERT_EQ(j["ok"], true) << j.dump();
        EXPECT_EQ(seqs(j), c.want) << j.dump();
        // The emitted field has to agree with the list itself, since a client may trust the number
        // without counting entries.
        EXPECT_EQ(j["emitted"].get<uint64_t>(), c.want.size()) << j.dump();
    }
}

TEST_F(DebugRings, DumpHeadsReportTheirWindow) {
    // A lower bound alone makes the head report the total, 4, as its upper end. Without any bound
    // both ends are reported as 0, which goes with the newest-first walk.
    fill_fntrace(4);
    json j = ask(R"({"cmd":"fntrace_dump","seq_lo":2})");
    EXPECT_EQ(j["seq_lo"], 2);
    EXPECT_EQ(j["seq_hi"], 4);  // total
    j = ask(R"({"cmd":"fntrace_dump"})");
    EXPECT_EQ(j["seq_lo"], 0);
    EXPECT_EQ(j["seq_hi"], 0);
    fill_fn_entry(5);
    j = ask(R"({"cmd":"fn_entry_dump","seq_lo":1,"seq_hi":70})");
    EXPECT_EQ(j["oldest"], 0);
    EXPECT_EQ(j["seq_lo"], 1);
    // The requested end of 70 lies past the five records, so the head shows the clamped value, not
    // the one asked for.
    EXPECT_EQ(j["seq_hi"], 5);
    fill_wtrace_wrapped();
    j = ask(R"({"cmd":"wtrace_dump","count":1})");
    // Available stops at the ring's capacity while total keeps counting: 262144 of the 262147
    // records can still be read.
    EXPECT_EQ(j["available"], PSX_WTRACE_RING);
    EXPECT_EQ(j["total"], PSX_WTRACE_RING + 3);
}

// Before the server's start the heap rings do not exist; each dump says so.
TEST(DebugRingsUnmapped, DumpsAnswerNotInitialized) {
    // Holds only while nothing in this process has called psx_debug_rings_map, so this test can't
    // share a process with the fixture tests above, which map the rings in SetUp.
    ASSERT_EQ(g_psx_wtrace_ring, nullptr);
    const struct {
        const char *cmd, *error;
    } cases[] = {
        {"wtrace_dump", "trace not initialized"},
        {"wtrace_all_dump", "wtrace_all not initialized"},
        {"wtrace_boot_dump", "boot trace not initialized"},
        {"wtrace_boot_summary", "boot trace not initialized"},
        {"wtrace_trans_dump", "wtrace_trans not initialized"},
        {"fn_entry_tail", "not initialized"},
        {"fn_entry_dump", "not initialized"},
        {"fn_exit_dump", "not initialized"},
        {"call_focus_dump", "call_focus not initialized"},
    };
    for (const auto &c : cases) {
        // The id is checked too, since an early refusal must still carry it for the client to
        // match the answer to its request.
        const json j = ask(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":3}");
        EXPECT_EQ(j["ok"], false) << c.cmd;
        EXPECT_EQ(j["error"], c.error) << c.cmd;
        EXPECT_EQ(j["id"], 3) << c.cmd;
    }
    // Stats and resets work on counters alone.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_reset"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 0);
    EXPECT_EQ(ask(R"({"cmd":"call_focus_reset"})")["ok"], true);
    // Static rings are readable before the start.
    EXPECT_EQ(ask(R"({"cmd":"sreg_trace_find"})")["found"], false);
}

// Works in three stages: give every family something to lose, confirm the stats see it, then run
// all resets and look for zeros. Configuration, meaning ranges and watches, has to survive,
// because a client clears records between runs without arming everything again.
TEST_F(DebugRings, StatsAndResetsZeroTotalsButKeepTablesAndWatches) {
    fill_wtrace(5);
    fill_all(4);
    fill_boot(3);
    fill_trans(2);
    fill_fn_entry(5);
    fill_fn_exit(3);
    fill_call_focus(5);
    fill_sreg(5);
    // These three families get a total but no records, which is enough to see their counter go
    // back to 0.
    g_psx_thread_trace_total = 7;
    g_psx_restore_trace_total = 8;
    g_psx_sio_ctrl_reg_total = 9;
    // Armed by hand before the resets, so that the check at the end can show that none of them
    // touched the watch table.
    g_psx_watch_slots[3] = PsxWatchSlot{0x80010000u, 0, 1};

    json j = ask(R"({"cmd":"wtrace_stats"})");
    EXPECT_EQ(j["total"], 5);
    EXPECT_EQ(j["capacity"], 262144);
    EXPECT_EQ(j["oldest_seq"], 0);
    // Sequence numbers start at 0, so the newest is the total less one: five records end at seq 4.
    EXPECT_EQ(j["newest_seq"], 4);
    EXPECT_EQ(j["ranges"], 16);
    j = ask(R"({"cmd":"wtrace_boot_stats"})");
    EXPECT_EQ(j["stored"], 3);
    EXPECT_EQ(j["full"], false);
    EXPECT_EQ(j["ranges"], 1);
    j = ask(R"({"cmd":"fn_stats"})");
    EXPECT_EQ(j["entry_total"], 5);
    EXPECT_EQ(j["exit_total"], 3);
    EXPECT_EQ(j["filter_hi"], "0xFFFFFFFF");
    j = ask(R"({"cmd":"call_focus_stats"})");
    EXPECT_EQ(j["newest_seq"], 4);
    EXPECT_EQ(j["capacity"], 1048576);

    const char *resets[] = {"wtrace_reset", "wtrace_clear", "wtrace_all_reset", "wtrace_boot_reset",
                            "wtrace_trans_reset", "fn_clear", "call_focus_reset", "sreg_trace_clear",
                            "thread_trace_clear", "restore_trace_clear", "sio_ctrl_reg_clear"};
    for (const char *r : resets) {
        // Compared as text, so an added field or a second newline would fail as well.
        const std::string text = ask_text(std::string("{\"cmd\":\"") + r + "\",\"id\":2}");
        EXPECT_EQ(text, "{\"id\":2,\"ok\":true}\n") << r;
    }
    const struct {
        const char *cmd, *key;
    } totals[] = {{"wtrace_stats", "total"},      {"wtrace_all_stats", "total"},  {"wtrace_boot_stats", "total"},
                  {"wtrace_boot_stats", "stored"}, {"wtrace_trans_stats", "total"}, {"fn_stats", "entry_total"},
                  {"fn_stats", "exit_total"},      {"call_focus_stats", "total"}};
    for (const auto &t : totals) EXPECT_EQ(ask(std::string("{\"cmd\":\"") + t.cmd + "\"}")[t.key], 0) << t.cmd;
    // These four totals are read from their globals, the others through their stats commands.
    EXPECT_EQ(g_psx_sreg_trace_total, 0u);
    EXPECT_EQ(g_psx_thread_trace_total, 0u);
    EXPECT_EQ(g_psx_restore_trace_total, 0u);
    EXPECT_EQ(g_psx_sio_ctrl_reg_total, 0u);
    // The pages came back zeroed.
    EXPECT_EQ(g_psx_wtrace_ring[1].seq, 0u);
    EXPECT_EQ(g_psx_sreg_trace_ring[4].seq, 0u);
    // This slot held function 0x8003 before the reset, so a zero proves that the record was
    // cleared and not just the total.
    EXPECT_EQ(g_psx_call_focus_ring[3].v[0], 0u);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_dump"})")["emitted"], 0);
    // Range tables and watches stay.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["ranges"], 16);
    EXPECT_EQ(g_psx_watch_slots[3].active, 1u);
    // The two read ranges are the seeded ones; no reset may drop them.
    EXPECT_EQ(g_psx_rtrace_range_count, 2);
}

TEST_F(DebugRings, ClearsOfOtherFamiliesAnswerTheirFixedReplies) {
    const struct {
        const char *cmd, *reply;
    } cases[] = {
        {"mdec_trace_clear", "{\"id\":4,\"ok\":true}\n"},
        {"dma_trace_clear", "{\"id\":4,\"ok\":true}\n"},
        {"cdrom_trace_clear", "{\"id\":4,\"ok\":true}\n"},
        {"cdrom_command_history_clear", "{\"id\":4,\"ok\":true}\n"},
        {"cdrom_sector_history_clear", "{\"id\":4,\"ok\":true}\n"},
        {"spu_events_reset", "{\"id\":4,\"ok\":true}\n\n"},
        {"fntrace_clear", "{\"id\":4,\"ok\":true}\n"},
        {"fntrace_arm_clear", "{\"id\":4,\"ok\":true}\n"},
        {"event_ring_clear", "{\"id\":4,\"ok\":true,\"cleared\":true}\n\n"},
        {"cyc_watch_clear", "{\"id\":4,\"ok\":true}\n"},
    };
    // Leaves a filled entry ring, one armed target and a cycle watch with five hits, so that the
    // clears below have visible work to do.
    fill_fntrace(3);
    psx_fntrace_arm(0x80012345u);
    g_psx_cyc_watch_armed = 1;
    g_psx_cyc_watch_max = 17;
    g_psx_cyc_watch_count = 5;
    g_psx_cyc_watch_hits[4].value = 9;
    // Two of these replies end in an extra newline. It is part of the expected text, and only a
    // comparison of raw text can see it.
    for (const auto &c : cases) EXPECT_EQ(ask_text(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":4}"), c.reply) << c.cmd;
    EXPECT_EQ(g_psx_fntrace_seq, 0u);
    EXPECT_EQ(psx_fntrace_armed_count(), 0u);
    EXPECT_EQ(g_psx_cyc_watch_armed, 0);
    EXPECT_EQ(g_psx_cyc_watch_count, 0u);
    EXPECT_EQ(g_psx_cyc_watch_hits[4].value, 0u);
    EXPECT_EQ(g_psx_cyc_watch_max, 17u);  // the capacity stays
}

TEST_F(DebugRings, EditorsChangeTheRangeTableAndWatches) {
    // The seeded table, then slot 0 removed: 15 ranges from 0x79DF0.
    json j = ask(R"({"cmd":"wtrace_ranges"})");
    ASSERT_EQ(j["count"], 16);
    EXPECT_EQ(j["ranges"][0]["lo"], "0x00079EB0");
    EXPECT_EQ(j["ranges"][15]["hi"], "0x00097430");
    // A page holding an armed range is marked slow, which sends its stores down the hooked path
    // that records them. Without the bit, a store into the range would not be seen.
    EXPECT_TRUE(slow_page(0x79EB0 >> 12));
    EXPECT_TRUE(slow_page(0x1B6810 >> 12));
    // Removal closes the gap: old slot 1 becomes slot 0 and old slot 15 becomes slot 14. A slot
    // number is therefore good only until the next removal and has to be read again from
    // wtrace_ranges.
    EXPECT_EQ(ask_text(R"({"cmd":"wtrace_disarm","slot":0,"id":1})"), "{\"id\":1,\"ok\":true}\n");
    j = ask(R"({"cmd":"wtrace_ranges"})");
    ASSERT_EQ(j["count"], 15);
    EXPECT_EQ(j["ranges"][0]["slot"], 0);
    EXPECT_EQ(j["ranges"][0]["lo"], "0x00079DF0");
    EXPECT_EQ(j["ranges"][0]["hi"], "0x00079E04");
    EXPECT_EQ(j["ranges"][14]["lo"], "0x00097420");
    // A slot equal to the count, or below 0, is refused; the alias works.
    for (const char *bad : {R"({"cmd":"wtrace_disarm","slot":15})", R"({"cmd":"wtrace_del","slot":-1})",
                            R"({"cmd":"wtrace_disarm"})"}) {
        // With 15 ranges left, the valid slots are 0 to 14. A request without a slot is refused
        // too, so it can't remove slot 0 by accident.
        j = ask(bad);
        EXPECT_EQ(j["error"], "invalid slot") << bad;
    }
    // Slot 14 is now the range from 0x97420 to 0x97430, the only one this test expects on page
    // 0x97.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_del","slot":14})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["ranges"], 14);
    EXPECT_FALSE(slow_page(0x97420 >> 12));  // that range's page left the hooked path
    // Disarming all takes every range's page out again.
    EXPECT_EQ(ask(R"({"cmd":"wtrace_disarm_all"})")["ok"], true);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_ranges"})")["count"], 0);
    EXPECT_FALSE(slow_page(0x66940 >> 12));
    EXPECT_FALSE(slow_page(0x1B6810 >> 12));

    // unwatch: the first active slot of that exact address.
    g_psx_watch_slots[1] = PsxWatchSlot{0x80010000u, 0, 0};
    // Three slots hold the same address. Slot 1 is inactive and must be passed over, slot 2 is the
    // first active one and goes, and slot 5 has to wait for another call.
    g_psx_watch_slots[2] = PsxWatchSlot{0x80010000u, 0, 1};
    g_psx_watch_slots[5] = PsxWatchSlot{0x80010000u, 0, 1};
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0x80010000"})")["ok"], true);
    EXPECT_EQ(g_psx_watch_slots[2].active, 0u);
    EXPECT_EQ(g_psx_watch_slots[5].active, 1u);
    // The watch holds 0x80010000, and the address is compared as given. The physical form of the
    // same place does not match.
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0x00010000"})")["error"], "watchpoint not found");  // unmasked
    EXPECT_EQ(ask(R"({"cmd":"unwatch"})")["error"], "missing addr");
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"zz"})")["error"], "bad addr");
    // All three slots still hold the address but none is active, so the lookup has to fail on the
    // active flag, not on the address.
    g_psx_watch_slots[5].active = 0;
    EXPECT_EQ(ask(R"({"cmd":"unwatch","addr":"0x80010000"})")["error"], "watchpoint not found");

    // The function filter.
    EXPECT_EQ(ask_text(R"({"cmd":"fn_filter","lo":"0x80010000","hi":"0x80020000","id":3})"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80020000\",\"active\":1}\n\n");
    // Only the switch goes off; the bounds stay, which is what lets the next fn_filter without
    // arguments bring the same window back.
    EXPECT_EQ(ask_text(R"({"cmd":"fn_disable","id":3})"), "{\"id\":3,\"ok\":true,\"active\":0}\n\n");
    j = ask(R"({"cmd":"fn_filter"})");  // keeps the window, switches it on
    EXPECT_EQ(j["lo"], "0x80010000");
    EXPECT_EQ(j["active"], 1);
    EXPECT_EQ(ask(R"({"cmd":"fn_filter","hi":"x1"})")["error"], "bad hi");
}

// The feed of the ranged trace: stores overlapping a seeded range record,
// with the published context, the storing pc, the function, the frame and
// the DMA channel while a transfer runs; stores beside it do not.
TEST_F(DebugRings, StoresIntoSeededRangesRecordTheirContext) {
    // Static because the memory code is given a pointer into it, and only the trace's pointer is
    // taken back at the end. On the stack, the status register pointer would dangle once the test
    // returned.
    static CpuContext ctx{};
    psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
    // Each register gets a value that names it, so a record that saved the wrong one shows at
    // once: ra is register 31 and reads 0x11F, sp is 29 and reads 0x11D.
    for (int r = 0; r < 32; r++) ctx.gpr[r] = 0x100u + (uint32_t)r;
    ctx.pc = 0x80031234u;
    psx_trace_set_cpu(&ctx);
    g_psx_frame_count = 42;
    // The storing pc and the cpu pc are given different values, 0x80030010 and 0x80031234, so the
    // record can't mix up its two pc fields.
    g_psx_last_store_pc = 0x80030010u;
    g_psx_last_func_addr = 0x80030000u;
    // 0x755A-0x755C: a word at 0x7558 covers it, one at 0x7554 and a byte
    // at 0x755C do not.
    psx_mem_write32(0x80007554u, 1);
    // One byte at the range's end address, which is exclusive, so nothing is recorded.
    psx_mem_write8(0x8000755Cu, 2);
    // The word covers 0x7558 to 0x755B and the range starts at 0x755A. Overlapping its last two
    // bytes is enough, and the record keeps the store's own address, not the range's.
    psx_mem_write32(0x80007558u, 0xAABBCCDDu);
    // The channel counts only while the depth is above 0. The two stores made under it therefore
    // run as channel 2, and the earlier ones as -1.
    g_psx_dma_active_depth = 1;
    g_psx_dma_active_channel = 2;
    psx_mem_write16(0xA007951Eu, 5);  // outside every range
    psx_mem_write32(0x80097424u, 7);  // 0x97420-0x97430, by DMA
    g_psx_dma_active_depth = 0;
    const json j = ask(R"({"cmd":"wtrace_dump"})");
    // Five stores were made and two touch a range. The sequence numbers 0 and 1 show that the
    // others didn't use any up.
    ASSERT_EQ(j["emitted"], 2) << j.dump();
    const json &a = j["entries"][0], &b = j["entries"][1];
    EXPECT_EQ(a["addr"], "0x00007558");
    // The old value is what memory held before the store: 0, as nothing had written this word.
    EXPECT_EQ(a["old"], "0x00000000");
    EXPECT_EQ(a["new"], "0xAABBCCDD");
    EXPECT_EQ(a["pc"], "0x80030010");
    EXPECT_EQ(a["func"], "0x80030000");
    EXPECT_EQ(a["cpu_pc"], "0x80031234");
    EXPECT_EQ(a["ra"], "0x0000011F");
    EXPECT_EQ(a["sp"], "0x0000011D");
    EXPECT_EQ(a["a0"], "0x00000104");
    EXPECT_EQ(a["t1"], "0x00000109");
    EXPECT_EQ(a["frame"], 42);
    EXPECT_EQ(a["dma_ch"], -1);
    EXPECT_EQ(b["addr"], "0x00097424");
    EXPECT_EQ(b["seq"], 1);
    EXPECT_EQ(b["dma_ch"], 2);
    // Withdraws the context, so a store made later in this process is not recorded with these
    // registers.
    psx_trace_set_cpu(nullptr);
}

TEST_F(DebugRings, BootSummaryFollowsEachAddressInOrderOfFirstWrite) {
    // 0x200 gets 1, 1, 2, 0; 0x100 is written first, once, with 0xFF.
    const struct {
        // Address 0x200 gets 1, 1, 2, 0. The repeated 1 is no transition, which leaves 1, 2, 0;
        // three writes are nonzero, and the OR of all values is 3. The first write to an address
        // counts as a transition, so 0x100 has one after a single write.
        uint32_t addr, value, pc;
    } writes[] = {{0x100, 0xFF, 0x10}, {0x200, 1, 0x20}, {0x200, 1, 0x24}, {0x200, 2, 0x28}, {0x200, 0, 0x2C}};
    uint64_t s = 0;
    for (const auto &w : writes) {
        BootWriteRecord &r = g_psx_wtrace_boot_buf[s];
        r = BootWriteRecord{};
        r.seq = s++;
        r.addr = w.addr;
        r.new_value = w.value;
        r.pc = w.pc;
        r.frame = 7;
        r.w = 4;
    }
    g_psx_wtrace_boot_stored = 5;
    // Nine writes counted but five stored: the summary walks the stored ones and still reports 9
    // as its total.
    g_psx_wtrace_boot_total = 9;
    json j = ask(R"({"cmd":"wtrace_boot_summary"})");
    ASSERT_EQ(j["distinct"], 2);
    EXPECT_EQ(j["overflow"], false);
    EXPECT_EQ(j["total"], 9);
    const json &first = j["entries"][0];
    EXPECT_EQ(first["addr"], "0x00000100");
    EXPECT_EQ(first["has_ff"], true);
    EXPECT_EQ(first["transition_count"], 1);
    const json &e = j["entries"][1];
    EXPECT_EQ(e["addr"], "0x00000200");
    EXPECT_EQ(e["writes"], 4);
    EXPECT_EQ(e["transitions"], json::array({"0x00000001", "0x00000002", "0x00000000"}));
    EXPECT_EQ(e["transition_count"], 3);
    EXPECT_EQ(e["nonzero_writes"], 3);
    EXPECT_EQ(e["min_new"], "0x00000000");
    EXPECT_EQ(e["max_new"], "0x00000002");
    EXPECT_EQ(e["or_new"], "0x00000003");
    EXPECT_EQ(e["first_seq"], 1);
    EXPECT_EQ(e["last_seq"], 4);
    EXPECT_EQ(e["first_pc"], "0x00000020");
    EXPECT_EQ(e["last_pc"], "0x0000002C");
    EXPECT_EQ(e["first_nonzero_seq"], 1);
    EXPECT_EQ(e["has_ff"], false);
    // One address allowed: the second overflows; a window keeps only 0x200.
    j = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1})");
    // 0x100 was seen first and takes the only place. 0x200 is left out and the overflow flag tells
    // the client that the list is incomplete.
    EXPECT_EQ(j["distinct"], 1);
    EXPECT_EQ(j["overflow"], true);
    j = ask(R"({"cmd":"wtrace_boot_summary","addr_lo":"0x200"})");
    ASSERT_EQ(j["distinct"], 1);
    EXPECT_EQ(j["entries"][0]["addr"], "0x00000200");
    // Many addresses keep their order of first appearance through the hash.
    for (uint32_t i = 0; i < 1000; i++) {
        BootWriteRecord &r = g_psx_wtrace_boot_buf[i];
        r = BootWriteRecord{};
        r.seq = i;
        // Addresses run downward from 0x3E7000 to 0, so a list sorted by address would come out
        // exactly reversed and fail.
        r.addr = (999 - i) * 0x1000u;
    }
    g_psx_wtrace_boot_stored = 1000;
    j = ask(R"({"cmd":"wtrace_boot_summary","max_addrs":1024})");
    ASSERT_EQ(j["distinct"], 1000);
    // Ten samples, from index 0 to 999 with both ends included. Index 111, for example, has to be
    // 888 pages up, at 0x378000.
    for (uint32_t i = 0; i < 1000; i += 111) {
        char want[16];
        snprintf(want, sizeof want, "0x%08X", (999 - i) * 0x1000u);
        EXPECT_EQ(j["entries"][i]["addr"], want);
    }
}

TEST_F(DebugRings, FunctionEntryTraceArmsAndLists) {
    EXPECT_EQ(ask(R"({"cmd":"fntrace_arm"})")["error"], "missing target");
    EXPECT_EQ(ask_text(R"({"cmd":"fntrace_arm","target":"0x80011000","id":6})"),
              "{\"id\":6,\"ok\":true,\"target\":\"0x80011000\",\"armed\":1}\n");
    ask(R"({"cmd":"fntrace_arm","target":"0x80012000"})");
    json j = ask(R"({"cmd":"fntrace_armed"})");
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["targets"], json::array({"0x80011000", "0x80012000"}));
    // Target 0 is not armed; it empties the list, and the reply then carries neither target nor
    // count.
    EXPECT_EQ(ask_text(R"({"cmd":"fntrace_arm","target":"0","id":6})"), "{\"id\":6,\"ok\":true}\n");
    EXPECT_EQ(ask(R"({"cmd":"fntrace_armed"})")["count"], 0);
    fill_fntrace(3);
    j = ask(R"({"cmd":"fntrace_dump","count":1})");
    ASSERT_EQ(j["entries"].size(), 1u);
    // With a count of 1 the dump starts from the newest record, seq 2, whose target the filler set
    // to 0x8002.
    EXPECT_EQ(j["entries"][0]["target"], "0x00008002");
    EXPECT_EQ(j["entries"][0]["frame"], 2);
    EXPECT_EQ(j["available"], 3);
}

TEST_F(DebugRings, SavedRegisterFinderListsAWindowAroundItsMatch) {
    // Ten records; seq 6 is the first yield with s0 = s1 = 0.
    for (uint64_t s = 0; s < 10; s++) {
        // The records start out as non-matches: s0 is 1 and the function is not a yield. Seqs 6
        // and 8 then get a yield function and s0 = 0, with s1 already 0, which makes them the only
        // two matches under the default conditions.
        SregTraceRecord &r = g_psx_sreg_trace_ring[s];
        r = SregTraceRecord{};
        r.seq = s;
        r.frame = 100 + (uint32_t)s;
        r.tcb = 0xA0;
        r.s0 = 1;
        r.func = 0x80001000u;
    }
    g_psx_sreg_trace_ring[6].func = 0x800171D4u;
    g_psx_sreg_trace_ring[6].s0 = 0;
    g_psx_sreg_trace_ring[8].func = 0x8005B40Cu;
    g_psx_sreg_trace_ring[8].s0 = 0;
    g_psx_sreg_trace_ring[5].seq = 77;  // stale
    g_psx_sreg_trace_total = 10;
    json j = ask(R"({"cmd":"sreg_trace_find","window":0})");
    // The window is the number of records shown on each side of the match, so 0 lists the match
    // alone.
    EXPECT_EQ(j["found"], true);
    EXPECT_EQ(j["match_seq"], 6);
    EXPECT_EQ(j["match_frame"], 106);
    EXPECT_EQ(seqs(j), std::vector<uint64_t>({6}));
    j = ask(R"({"cmd":"sreg_trace_find","window":2})");
    // Two either side of 6 is 4 to 8. The stale record leaves a gap, and the window does not grow
    // to make up for it.
    EXPECT_EQ(seqs(j), std::vector<uint64_t>({4, 6, 7, 8}));  // 5 is stale
    j = ask(R"({"cmd":"sreg_trace_find","window":0,"newest":1})");
    EXPECT_EQ(j["match_seq"], 8);
    // The only matches are in frames 106 and 108, so an upper frame of 105 rules out both. The
    // answer is still a success, with found false and an empty list.
    j = ask(R"({"cmd":"sreg_trace_find","window":0,"frame_hi":105})");
    EXPECT_EQ(j["found"], false);
    EXPECT_EQ(j["entries"].size(), 0u);
    // With both conditions off the first record matches. Its window is cut at the start of the
    // ring, since nothing comes before seq 0.
    j = ask(R"({"cmd":"sreg_trace_find","window":1,"yield_only":0,"zero":0})");
    EXPECT_EQ(j["match_seq"], 0);
    EXPECT_EQ(seqs(j), std::vector<uint64_t>({0, 1}));
    g_psx_sreg_trace_total = 0;
    // With no records at all the reply has no match fields, so a client must check found before it
    // reads them.
    EXPECT_EQ(ask_text(R"({"cmd":"sreg_trace_find","id":2})"),
              "{\"id\":2,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}\n");
}

TEST_F(DebugRings, EventWalkRecordPrintsAtMostItsCopies) {
    EvcbWalkRecord r{};
    r.seq = 3;
    r.tag = 1;
    // The largest possible count stands for a corrupt guest table. The printer has to stop at the
    // PSX_EVCB_MAX_ENTRIES copies inside the record or it would read past the array.
    r.entry_count = 0xFFFFFFFFu;  // a guest count never reads past the copies
    for (uint32_t i = 0; i < PSX_EVCB_MAX_ENTRIES; i++) r.entries[i].ev_class = 0xF0000000u + i;
    // The printer is called directly instead of through a command, so the test opens the reply
    // itself and raises the pump flag for this one call.
    psx_debug_reply_begin();
    g_psx_debug_in_pump = 1;
    psx_debug_evcb_record_json(&r);
    g_psx_debug_in_pump = 0;
    size_t len = 0;
    const char *reply = psx_debug_reply_text(&len);
    const std::string text(reply, len);
    const json j = json::parse(text, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << text.substr(0, 300);
    EXPECT_EQ(j["tag"], "exit");
    ASSERT_EQ(j["entries"].size(), PSX_EVCB_MAX_ENTRIES);
    // Index 31 is 0x1F, which shows that entries keep their own place up to this one.
    EXPECT_EQ(j["entries"][31]["class"], "0xF000001F");
    EXPECT_EQ(ask(R"({"cmd":"evcb_walk_stats"})")["ring_cap"], 4096);
}

// Whole records only: a dump whose text would pass its buffer stops
// between records and still closes.
TEST_F(DebugRings, PrintersAddWholeRecordsOnly) {
    WriteTraceRecord r{};
    char big[2048];
    size_t one = 0;
    // Run once in a large buffer just to learn the record's printed length, from which the tight
    // sizes below are built.
    ASSERT_EQ(psx_debug_print_wtrace(big, sizeof big, &one, 0, &r, 0, 1), 1);
    // Room for one record and its keep, and most of a second.
    std::vector<char> buf(2 * one);
    size_t pos = 0;
    ASSERT_EQ(psx_debug_print_wtrace(buf.data(), buf.size(), &pos, 8, &r, 0, 1), 1);
    EXPECT_EQ(pos, one);
    // After the first record exactly its own length is left. The second needs that much again,
    // plus a separator, the terminator and the 8 bytes kept for closing the list, so it is refused
    // and pos stays put.
    EXPECT_EQ(psx_debug_print_wtrace(buf.data(), buf.size(), &pos, 8, &r, 1, 1), 0);
    EXPECT_EQ(pos, one);
    EXPECT_EQ(std::string(buf.data()).back(), '}');
    // The dma_ch tail must fit too, or the record is taken back whole.
    const size_t without_dma = one - std::strlen(",\"dma_ch\":0}") + 1;
    std::vector<char> tight(without_dma + 6);
    pos = 0;
    EXPECT_EQ(psx_debug_print_wtrace(tight.data(), tight.size(), &pos, 0, &r, 0, 1), 0);
    EXPECT_EQ(pos, 0u);
    // Moving pos back is not enough: the terminator has to return too, or the half record would
    // still show to whoever reads the buffer as a string.
    EXPECT_EQ(tight[0], '\0');
    CallFocusRecord c{};
    char small[600];
    pos = 0;
    // Even an all-zero record is longer than the 592 bytes left after the 8 kept, so nothing of it
    // may remain.
    EXPECT_EQ(psx_debug_print_call_focus(small, sizeof small, &pos, 8, &c, 0), 0);
    EXPECT_EQ(pos, 0u);
    EXPECT_EQ(small[0], '\0');
}

// Two numbers in base 0 around one comma, dash, colon or semicolon, with blanks allowed. The upper
// bound must be greater than the lower, so "5,5" is refused as an empty window, and text left over
// after the second number spoils the whole filter.
TEST(DebugRingsEnv, FunctionFilterTextParses) {
    const struct {
        const char *text;
        int ok;
        uint32_t lo, hi;
    } cases[] = {
        {"0x80010000,0x80020000", 1, 0x80010000u, 0x80020000u},
        {"16 - 32", 1, 16, 32},
        {"1:2", 1, 1, 2},
        {"1\t;\t2", 1, 1, 2},
        {"5,5", 0, 0, 0},
        {"9,3", 0, 0, 0},
        {"zz", 0, 0, 0},
        {"1,", 0, 0, 0},
        {"1/2", 0, 0, 0},
        {"1,2x", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const auto &c : cases) {
        uint32_t lo = 0, hi = 0;
        EXPECT_EQ(psx_fn_filter_parse(c.text, &lo, &hi), c.ok) << c.text;
        // On a refusal only the result is checked; what the bounds hold then is not part of the
        // contract.
        if (c.ok) {
            EXPECT_EQ(lo, c.lo) << c.text;
            EXPECT_EQ(hi, c.hi) << c.text;
        }
    }
}

TEST(DebugRingsEnv, StartSetsTheFilterFromTheEnvironment) {
    // The variable is read inside psx_debug_rings_map, so it has to be set before the call.
    setenv("PSX_FN_FILTER", "0x80010000-0x80010100", 1);
    psx_debug_rings_map();
    EXPECT_EQ(g_psx_fn_trace.filter_active, 1);
    EXPECT_EQ(g_psx_fn_trace.filter_lo, 0x80010000u);
    EXPECT_EQ(g_psx_fn_trace.filter_hi, 0x80010100u);
}

TEST(DebugRingsEnv, ANonNumberFilterStaysOffWithOneLine) {
    setenv("PSX_FN_FILTER", "lots", 1);
    // Captured only around the start, so the one line counted below can come from nowhere else.
    testing::internal::CaptureStderr();
    psx_debug_rings_map();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_psx_fn_trace.filter_active, 0);
    // A refused text leaves the window fully open, so a later fn_filter without arguments starts
    // from the whole address range.
    EXPECT_EQ(g_psx_fn_trace.filter_hi, 0xFFFFFFFFu);
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(err.find("PSX_FN_FILTER"), std::string::npos);
}

// The rows built here answer; none says "not available".
TEST(DebugRingsTable, TheseRowsAreBuilt) {
    const char *rows[] = {
        "mdec_trace_clear", "dma_trace_clear", "cdrom_trace_clear", "cdrom_command_history_clear",
        "cdrom_sector_history_clear", "spu_events_reset", "fntrace_clear", "fntrace_arm_clear", "event_ring_clear",
        "cyc_watch_clear", "sreg_trace_clear", "thread_trace_clear", "restore_trace_clear", "sio_ctrl_reg_clear",
        "fn_stats", "fn_clear", "fn_disable", "fn_filter", "fn_entry_tail", "fn_entry_dump", "fn_exit_dump",
        "call_focus_stats", "call_focus_reset", "call_focus_dump", "evcb_walk_stats", "wtrace_stats", "wtrace_dump",
        "wtrace_ranges", "wtrace_disarm", "wtrace_del", "wtrace_disarm_all", "wtrace_reset", "wtrace_clear",
        "wtrace_all_reset", "wtrace_boot_reset", "wtrace_trans_reset", "wtrace_all_stats", "wtrace_all_dump",
        "wtrace_boot_stats", "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_trans_stats", "wtrace_trans_dump",
        "unwatch", "fntrace_arm", "fntrace_armed", "fntrace_dump", "sreg_trace_dump", "sreg_trace_find"};
    for (const char *r : rows) {
        // No arguments are given, so some rows answer with an error such as a missing target or
        // slot. That still counts as built: the text only has to be valid JSON without the unbuilt
        // message.
        const std::string text = ask_text(std::string("{\"cmd\":\"") + r + "\",\"id\":1}");
        EXPECT_EQ(text.find("not available"), std::string::npos) << r << ": " << text;
        EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << r << ": " << text;
    }
}

}  // namespace
