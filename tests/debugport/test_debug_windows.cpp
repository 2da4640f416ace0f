// The trace-window dumps, the stats and clears, the range and watch editors
// and the event-block snapshot, through the execute seam. Rings are filled
// with synthetic records whose seq, frame, address and byte_seq follow from
// their index, so every expected listing is worked out from the rule.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/mem.h"
#include "core/threads.h"
#include "debugport/debug.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"
#include "tests/devices/sio_test_util.h"
#include "tests/support/snapshot_requests.h"

namespace {

using json = nlohmann::json;

// Copies the reply out by its length, so comparing it is not affected by the next command.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// A malformed reply comes back as a discarded value instead of an exception, so a test can report
// which command gave it.
json run_json(const std::string &line) { return json::parse(run(line), nullptr, false); }

// The exact text of an error reply, including its newline. Comparing whole strings also catches
// extra fields.
std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

// ---- fillers: record k has seq k, frame k / 4, byte_seq k --------------------------

constexpr uint32_t kIstat = 0x1F801070u, kCd = 0x1F801800u;

// Writes n records as the running program would leave them: total counts all of them, while the
// index is the next slot to write. The mask replaces a modulo, which needs cap to be a power of
// two. With n = cap + 5, records 0 to 4 are overwritten and record 5 is the oldest.
void fill_read(ReadTraceRecord *ring, uint32_t cap, uint64_t n, uint64_t *total, uint32_t *index) {
    for (uint64_t k = 0; k < n; k++) {
        ReadTraceRecord &r = ring[k & (cap - 1)];
        // Reset first, so a slot used by an earlier, longer fill keeps none of its old fields.
        r = ReadTraceRecord{};
        r.seq = k;
        // Records 0, 3, 6 and 9 of ten get the first address; the address filter in the dump cases
        // relies on this pattern.
        r.addr = k % 3 == 0 ? kIstat : kCd;
        r.val = (uint32_t)k * 7;
        r.frame = (uint32_t)(k / 4);
        r.w = 4;
    }
    *total = n;
    *index = (uint32_t)(n & (cap - 1));
}

void fill_rtrace(uint64_t n) { fill_read(g_psx_rtrace_ring, PSX_RTRACE_RING, n, &g_psx_rtrace_total, &g_psx_rtrace_index); }
void fill_mmio(uint64_t n) {
    fill_read(g_psx_mmio_trace_ring, PSX_MMIO_TRACE_RING, n, &g_psx_mmio_trace_total, &g_psx_mmio_trace_index);
}
void fill_gp1(uint64_t n) {
    fill_read(g_psx_gp1_trace_ring, PSX_GP1_TRACE_RING, n, &g_psx_gp1_trace_total, &g_psx_gp1_trace_index);
}

void fill_thread_ctx(uint64_t n) {
    // The frame equals the record number here, not a quarter of it. With 300 records in 256 slots
    // the first 44 are overwritten.
    for (uint64_t k = 0; k < n; k++) {
        ThreadCtxEntry &e = g_psx_thread_ctx_ring[k & (PSX_THREAD_CTX_RING - 1)];
        e = ThreadCtxEntry{};
        e.sequence = (uint32_t)k;
        e.frame = (uint32_t)k;
        e.kind = (uint8_t)(k & 1);
    }
    g_psx_thread_ctx_seq = n;
}

// kind k % 2, current tcb 0x100 + k % 5, target tcb 0x200 + k % 7, frame k.
void fill_thread_trace(uint64_t n) {
    // The periods 2, 5 and 7 share no factor, so each filter picks its own pattern. Current tcb
    // 0x101 falls on records 1, 6, 11 and so on; adding kind 1 leaves the odd ones, 1, 11, 21, 31
    // and 41. Target 0x206 falls on 6, 13 and 20.
    for (uint64_t k = 0; k < n; k++) {
        ThreadTraceRecord &r = g_psx_thread_trace_ring[k & (PSX_THREAD_TRACE_RING - 1)];
        r = ThreadTraceRecord{};
        r.seq = k;
        r.kind = (uint32_t)(k % 2);
        r.current_tcb = 0x100 + (uint32_t)(k % 5);
        r.target_tcb = 0x200 + (uint32_t)(k % 7);
        r.frame = (uint32_t)k;
    }
    g_psx_thread_trace_total = n;
}

void fill_restore(uint64_t n) {
    // The kinds run from 1 to 4, and byte_seq equals the record number, so a window around a byte
    // can be written down directly as a range of records.
    for (uint64_t k = 0; k < n; k++) {
        RestoreTraceRecord &r = g_psx_restore_trace_ring[k & (PSX_RESTORE_TRACE_RING - 1)];
        r = RestoreTraceRecord{};
        r.seq = k;
        r.kind = 1 + (uint32_t)(k % 4);
        r.byte_seq = (uint32_t)k;
        r.frame = (uint32_t)(k / 4);
    }
    g_psx_restore_trace_total = n;
}

void fill_sio_ctrl(uint64_t n) {
    // Both seq and byte_seq are k, so the window command and the last-count command can be checked
    // on the same fill.
    for (uint64_t k = 0; k < n; k++) {
        SioCtrlRegRecord &r = g_psx_sio_ctrl_reg_ring[k & (PSX_SIO_CTRL_REG_RING - 1)];
        r = SioCtrlRegRecord{};
        r.seq = k;
        r.byte_seq = (uint32_t)k;
    }
    g_psx_sio_ctrl_reg_total = n;
}

void fill_probe(uint64_t n) {
    for (uint64_t k = 0; k < n; k++) {
        ProbeRecord &r = g_psx_probe_ring[k & (PSX_PROBE_RING - 1)];
        r = ProbeRecord{};
        r.seq = k;
        r.byte_seq = (uint32_t)k;
    }
    g_psx_probe_total = n;
}

// Fingerprint t at slot t mod the ring, frame t; total n.
void fill_fp(uint64_t n) {
    // Keeps the write index in step with the total, because a wrapped dump starts from that index.
    // After the ring size plus 3 entries, the index is 3 and the slot there holds frame 3, the
    // oldest.
    for (uint64_t t = 0; t < n; t++) g_psx_frame_fp_ring[t & (PSX_FRAME_FP_RING - 1)] = FrameFingerprint{(uint32_t)t, t, 0, 0, 0, 0, 0, 0, 0};
    g_psx_frame_fp_total = n;
    g_psx_frame_fp_index = (uint32_t)(n & (PSX_FRAME_FP_RING - 1));
}

// Entry i of kind i % 5.
void fill_reads(uint32_t n) {
    // A plain list, not a ring: nothing wraps, so n has to fit the array. With five kinds in
    // rotation, kind 4 falls on positions 4, 9, 14 and so on.
    for (uint32_t i = 0; i < n; i++) g_psx_record_entries[i] = FrameReadEntry{(uint8_t)(i % 5), 0x1000 + i, i, 0, 0, i};
    g_psx_record_count = n;
}

void fill_evcb(uint64_t n) {
    for (uint64_t k = 0; k < n; k++) {
        EvcbWalkRecord &r = g_psx_evcb_walk_ring[k & (PSX_EVCB_WALK_RING - 1)];
        // Clears the nested parts of the record too, so a dump shows no blocks from an earlier
        // fill.
        memset(&r, 0, sizeof r);
        r.seq = k;
    }
    g_psx_evcb_walk.total = n;
}

// Five pad polls on port 1: 25 bytes traced, 20 interrupts logged (bytes 0
// to 3 of each poll interrupt, tagged with the port's byte count after the
// byte, one more than its own). Returns that count before the second poll.
uint32_t poll_pad_five_times() {
    // Starts from power-on, so the trace holds the bytes of these five polls and no others; the
    // caller checks for exactly 25.
    sio_test::power_on();
    psx_pad_set_legacy_config(0);
    psx_pad_connect(0);
    psx_pad_set_buttons(0, 0xFFFE);
    psx_sio_write(sio_test::kCtrl, 0x40);
    uint32_t second = 0;
    for (int i = 0; i < 5; i++) {
        // Taken between polls, when the fifth byte of the first poll has been counted but the
        // second poll has not started.
        if (i == 1) second = psx_sio_byte_seq();
        // 0x01 addresses the pad and 0x42 asks for its state; the three further bytes clock the
        // answer out.
        sio_test::transfer({0x01, 0x42, 0x00, 0x00, 0x00});
    }
    return second;
}

// Both ends are included: range(4, 11) has eight values.
std::vector<uint64_t> range(uint64_t lo, uint64_t hi) {
    std::vector<uint64_t> v;
    for (uint64_t s = lo; s <= hi; s++) v.push_back(s);
    return v;
}

// The values of `key` in the reply's list, in order.
std::vector<uint64_t> listed(const json &j, const char *key) {
    // Some dumps name their list "snapshots" and the others "entries"; the helper picks the one
    // present, so one table of cases can serve them all.
    std::vector<uint64_t> v;
    const char *list = j.contains("snapshots") ? "snapshots" : "entries";
    for (const json &e : j[list]) v.push_back(e[key].get<uint64_t>());
    return v;
}

// One dump check: fill prepares the ring, line is sent, and the values of key in the listing must
// equal want, in order. line is a bare pointer, so a request built at run time needs a string that
// outlives the table.
struct WalkCase {
    const char *what;
    std::function<void()> fill;
    const char *line;
    const char *key;
    std::vector<uint64_t> want;
    int64_t emitted;  // -1: the reply has no count
};

class DebugRingsWalk : public ::testing::Test {
protected:
    // The rings must be mapped before a filler writes into them or a dump reads them.
    void SetUp() override { psx_debug_rings_map(); }
};

TEST_F(DebugRingsWalk, EveryDumpListsItsWindow) {
    const uint64_t full_read = PSX_RTRACE_RING + 5;  // wrapped: oldest is record 5
    // Record k of the read rings has frame k / 4, so frames 1 to 2 are records 4 to 11. Count 0
    // still lists one record in the read trace but none in the probe and thread context dumps.
    // Byte windows default to 16 after the centre, so centre 5 ends at 21, and an after of -1 acts
    // as 0. In the thread trace a plain count takes the last records, but with a filter the first
    // matches. In record_reads_dump the offset skips matching entries: 3, 8, 13, 18 lose the 3.
    const WalkCase cases[] = {
        // read trace: oldest first, newest first, the frame window inclusive,
        // the exact address, the count clamp, a wrapped ring
        {"rtrace all", [] { fill_rtrace(10); }, R"({"cmd":"rtrace_dump"})", "seq", range(0, 9), 10},
        {"rtrace newest", [] { fill_rtrace(10); }, R"({"cmd":"rtrace_dump","newest":1,"count":3})", "seq", {9, 8, 7}, 3},
        {"rtrace frames 1..2", [] { fill_rtrace(16); }, R"({"cmd":"rtrace_dump","frame_lo":1,"frame_hi":2})", "seq",
         range(4, 11), 8},
        {"rtrace frame 3 only", [] { fill_rtrace(16); }, R"({"cmd":"rtrace_dump","frame_lo":3,"frame_hi":3})", "seq",
         range(12, 15), 4},
        {"rtrace addr", [] { fill_rtrace(10); }, R"({"cmd":"rtrace_dump","addr":"0x1F801070"})", "seq", {0, 3, 6, 9}, 4},
        {"rtrace count 0", [] { fill_rtrace(10); }, R"({"cmd":"rtrace_dump","count":0})", "seq", {0}, 1},
        {"rtrace wrapped", [=] { fill_rtrace(full_read); }, R"({"cmd":"rtrace_dump","count":3})", "seq", {5, 6, 7}, 3},
        {"rtrace wrapped newest", [=] { fill_rtrace(full_read); }, R"({"cmd":"rtrace_dump","count":2,"newest":1})",
         "seq", {full_read - 1, full_read - 2}, 2},
        {"mmio newest, frames <= 1", [] { fill_mmio(16); }, R"({"cmd":"mmio_dump","newest":1,"count":2,"frame_hi":1})",
         "seq", {7, 6}, 2},
        {"gp1 defaults", [] { fill_gp1(10); }, R"({"cmd":"gp1_dump"})", "seq", range(0, 9), 10},
        {"gp1 frame 1", [] { fill_gp1(10); }, R"({"cmd":"gp1_dump","frame_lo":1,"frame_hi":1})", "seq", range(4, 7), 4},
        {"probe last 2", [] { fill_probe(5); }, R"({"cmd":"probe_trace","count":2})", "seq", {3, 4}, -1},
        {"probe count 0", [] { fill_probe(5); }, R"({"cmd":"probe_trace","count":0})", "seq", {}, -1},
        // thread context: 300 written into 256 slots
        {"thread_ctx last 3", [] { fill_thread_ctx(300); }, R"({"cmd":"thread_ctx_ring","count":3})", "seq",
         {297, 298, 299}, -1},
        {"thread_ctx count 0", [] { fill_thread_ctx(300); }, R"({"cmd":"thread_ctx_ring","count":0})", "seq", {}, -1},
        // thread trace: the last count, newest first, from seq_lo, filters
        // over the whole ring
        {"thread last 3", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","count":3})", "seq", {47, 48, 49}, 3},
        {"thread newest", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","count":3,"newest":1})", "seq",
         {49, 48, 47}, 3},
        {"thread seq_lo", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","count":2,"seq_lo":10})", "seq",
         {10, 11}, 2},
        {"thread frame_hi alone", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","count":3,"frame_hi":5})",
         "seq", {0, 1, 2}, 3},
        {"thread either tcb", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","tcb":"0x101"})", "seq",
         {1, 6, 11, 16, 21, 26, 31, 36, 41, 46}, 10},
        {"thread kind and tcb", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","tcb":"0x101","kind":1})", "seq",
         {1, 11, 21, 31, 41}, 5},
        {"thread target tcb", [] { fill_thread_trace(50); }, R"({"cmd":"thread_trace","target_tcb":"0x206","count":3})",
         "seq", {6, 13, 20}, 3},
        // restore trace
        {"restore last 2", [] { fill_restore(40); }, R"({"cmd":"restore_trace","count":2})", "seq", {38, 39}, -1},
        {"restore window 5", [] { fill_restore(40); }, R"({"cmd":"restore_trace_window","byte_seq":5})", "byte_seq",
         range(0, 21), 22},
        {"restore window after -1", [] { fill_restore(40); },
         R"({"cmd":"restore_trace_window","byte_seq":30,"before":2,"after":-1})", "byte_seq", range(28, 30), 3},
        // serial control register (no seq check)
        {"ctrl window", [] { fill_sio_ctrl(30); }, R"({"cmd":"sio_ctrl_reg_window","byte_seq":10,"before":2,"after":3})",
         "byte_seq", range(8, 13), 6},
        {"ctrl last 2", [] { fill_sio_ctrl(30); }, R"({"cmd":"sio_ctrl_reg_trace","count":2})", "seq", {28, 29}, -1},
        // fingerprints: a wrapped ring starts at the write index
        {"fp wrapped", [] { fill_fp(PSX_FRAME_FP_RING + 3); }, R"({"cmd":"frame_fingerprint","count":3})", "frame",
         {3, 4, 5}, -1},
        {"fp frame_lo", [] { fill_fp(PSX_FRAME_FP_RING + 3); }, R"({"cmd":"frame_fingerprint","frame_lo":32769})",
         "frame", {32769, 32770}, -1},
        // the record frame's list: positions in the whole list
        {"reads kind 4", [] { fill_reads(10); }, R"({"cmd":"record_frame_dump","kind":4})", "i", {4, 9}, -1},
        {"reads offset", [] { fill_reads(10); }, R"({"cmd":"record_frame_dump","offset":7,"count":2})", "i", {7, 8}, -1},
        {"mmio reads skip", [] { fill_reads(20); }, R"({"cmd":"record_reads_dump","offset":1})", "i", {8, 13, 18}, -1},
        // event walk
        {"evcb last 2", [] { fill_evcb(5); }, R"({"cmd":"evcb_walk_dump","count":2})", "seq", {3, 4}, -1},
        {"evcb empty", [] { fill_evcb(0); }, R"({"cmd":"evcb_walk_dump"})", "seq", {}, -1},
    };
    for (const WalkCase &c : cases) {
        // Must come before the request: cases share the global rings, and each fill replaces the
        // total left by the previous case, so a case does not depend on its neighbours.
        c.fill();
        const json j = run_json(c.line);
        // The request is sent again for the failure message, and its reply cut to 300 characters,
        // since a broken dump can be very long.
        ASSERT_FALSE(j.is_discarded()) << c.what << ": " << run(c.line).substr(0, 300);
        ASSERT_TRUE(j["ok"].get<bool>()) << c.what;
        EXPECT_EQ(listed(j, c.key), c.want) << c.what;
        // emitted must agree with the length of the listing; replies that carry no such count are
        // marked -1 and skipped.
        if (c.emitted >= 0) {
            EXPECT_EQ(j["emitted"].get<int64_t>(), c.emitted) << c.what;
        }
    }
}

// The serial port's own rings, filled by five real pad polls: the byte
// trace (its stored seq checked) and the interrupt log.
TEST_F(DebugRingsWalk, SerialWindowsAroundAByte) {
    // The second poll's first interrupt is tagged b; the one before it
    // (the first poll's fourth byte) b - 2.
    const uint32_t b = poll_pad_five_times() + 1;
    // The window runs from b - 1 to b + 1. The fifth byte of the first poll raised no interrupt,
    // so nothing is tagged b - 1, and b - 2 falls outside. That leaves b and b + 1, the first two
    // bytes of the second poll.
    const std::string irq_line = "{\"cmd\":\"sio_irq_window\",\"byte_seq\":" + std::to_string(b) +
                                 ",\"before\":1,\"after\":1,\"src\":2}";
    const SioByteTraceEntry *bytes = nullptr;
    uint32_t pos = 0;
    // Also fetches the pointer to the trace's own entries, which one case below uses to alter a
    // slot in place.
    ASSERT_EQ(psx_sio_trace_get(&bytes, &pos), 25u);
    // The defaults are 8 bytes before and 16 after: centre 3 gives 0 to 19, cut off at 0, and
    // centre 22 gives 14 to 24, cut off at the newest byte. The case that changes slot 5 stands
    // after the other byte cases because the change stays: slot 5 then claims seq 999, fails the
    // seq check and drops out of 0 to 6.
    const WalkCase cases[] = {
        {"bytes around 3", [] {}, R"({"cmd":"sio_trace_window","seq":3})", "seq", range(0, 19), 20},
        {"bytes past the newest", [] {}, R"({"cmd":"sio_trace_window","seq":22})", "seq", range(14, 24), 11},
        {"bytes after -1", [] {}, R"({"cmd":"sio_trace_window","seq":12,"before":2,"after":-1})", "seq", range(10, 12), 3},
        {"bytes overwritten slot skipped",
         [&] { const_cast<SioByteTraceEntry *>(bytes)[5].seq = 999; },
         R"({"cmd":"sio_trace_window","seq":3,"after":3})", "seq", {0, 1, 2, 3, 4, 6}, 6},
        {"pad interrupts", [] {}, irq_line.c_str(), "byte_seq", {b, b + 1}, 2},
        {"no card interrupts", [] {}, R"({"cmd":"sio_irq_window","byte_seq":6,"src":1})", "byte_seq", {}, 0},
        {"nothing behind the pc window", [] {}, R"({"cmd":"sio_pc_window","byte_seq":6})", "seq", {}, 0},
    };
    for (const WalkCase &c : cases) {
        c.fill();
        const json j = run_json(c.line);
        ASSERT_FALSE(j.is_discarded()) << c.what;
        EXPECT_EQ(listed(j, c.key), c.want) << c.what;
        EXPECT_EQ(j["emitted"].get<int64_t>(), c.emitted) << c.what;
    }
    // The centre of a window has no default and must be given, unlike before and after.
    EXPECT_EQ(run(R"({"cmd":"sio_trace_window","id":3})"), err(3, "missing seq"));
    EXPECT_EQ(run(R"({"cmd":"sio_irq_window","id":3})"), err(3, "missing byte_seq"));
}

// Bus reads reach the read trace when they overlap a range: I/O reads of
// any width, RAM word reads.
TEST(DebugRingsRead, BusReadsOverlappingARangeRecord) {
    psx_debug_rings_map();
    // Drops the default ranges. The flags that bus reads test are derived from the list, so they
    // have to be worked out again after the count is changed by hand.
    g_psx_rtrace_range_count = 0;
    psx_rtrace_ranges_changed();
    EXPECT_EQ(g_psx_rtrace_io_on, 0);
    EXPECT_EQ(g_psx_read_watch_on, 0);
    run(R"({"cmd":"rtrace_arm","lo":"0x1F801072","hi":"0x1F801073"})");
    // A range in RAM turns on the read watch, which the I/O range before it does not need.
    run(R"({"cmd":"rtrace_arm","lo":"0x80000100","hi":"0x80000104"})");
    EXPECT_EQ(g_psx_read_watch_on, 1);
    // hi is exclusive. A 4-byte read at 0x1F801070 covers 70 to 73 and touches 72, while a 2-byte
    // read covers 70 and 71 and misses. A byte read at 0x1F801073 starts at hi and misses.
    // 0xA0000100 is the same memory as 0x80000100, so it records. The byte read in RAM does not,
    // since only word reads count there, and the word at 0x800000FC ends one byte before the
    // range.
    const struct {
        uint32_t addr, width;
        bool recorded;
    } cases[] = {
        {0x1F801070, 4, true},  {0x1F801070, 2, false}, {0x1F801072, 2, true},   {0x1F801073, 1, false},
        {0x1F801074, 4, false}, {0x1F801814, 4, false}, {0x80000100, 4, true},   {0xA0000100, 4, true},
        {0x80000104, 4, false}, {0x80000100, 1, false}, {0x800000FC, 4, false},
    };
    for (const auto &c : cases) {
        // The total before the read is also the slot of the record it adds, as long as the ring
        // has not wrapped.
        const uint64_t before = g_psx_rtrace_total;
        if (c.width == 4) psx_mem_read32(c.addr);
        else if (c.width == 2) psx_mem_read16(c.addr);
        else psx_mem_read8(c.addr);
        EXPECT_EQ(g_psx_rtrace_total - before, c.recorded ? 1u : 0u) << std::hex << c.addr << " w" << c.width;
        if (c.recorded && g_psx_rtrace_total > before) {
            const ReadTraceRecord &r = g_psx_rtrace_ring[before];
            // Records keep the physical address, the low 29 bits, so the reads at 0x80000100 and
            // 0xA0000100 are both stored as 0x00000100.
            EXPECT_EQ(r.addr, c.addr & 0x1FFFFFFFu);
            EXPECT_EQ(r.w, c.width);
        }
    }
}

TEST(DebugRingsRead, DumpsBeforeStartSayNotInitialized) {
    // No call to psx_debug_rings_map comes first here. The expected errors hold only in a process
    // where the rings are still unmapped.
    const struct {
        const char *cmd, *error;
    } cases[] = {
        {"rtrace_dump", "rtrace not initialized"},
        {"mmio_dump", "mmio trace not initialized"},
        {"gp1_dump", "gp1 trace not initialized"},
        {"evcb_walk_dump", "evcb ring not allocated"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":4}"), err(4, c.error)) << c.cmd;
    // The clears only zero the counters; the static rings are always there.
    g_psx_rtrace_total = 3;
    EXPECT_EQ(run(R"({"cmd":"rtrace_clear","id":5})"), "{\"id\":5,\"ok\":true}\n");
    EXPECT_EQ(g_psx_rtrace_total, 0u);
    // The probe trace answers an empty listing in this state, not an error.
    EXPECT_EQ(run_json(R"({"cmd":"probe_trace"})")["available"], 0);
}

TEST(DebugRingsRead, AFullDumpBeyondTheReplyCapAnswersReplyTooLarge) {
    psx_debug_rings_map();
    fill_rtrace(PSX_RTRACE_RING);
    // 4 MiB shared among 262144 records leaves 16 bytes each, less than one record takes as JSON,
    // so the full dump cannot fit.
    psx_debug_set_reply_cap(4u << 20);
    EXPECT_EQ(run(R"({"cmd":"rtrace_dump","id":6,"count":262144})"), err(6, "reply too large"));
    fill_gp1(PSX_RTRACE_RING);
    EXPECT_EQ(run(R"({"cmd":"gp1_dump","id":7,"count":262144})"), err(7, "reply too large"));
    // A window that fits still answers in full.
    const json j = run_json(R"({"cmd":"rtrace_dump","id":8,"count":100,"newest":1})");
    // The refusal leaves no trace in the next reply: emitted counts the 100 listed, available all
    // the records in the ring.
    EXPECT_EQ(j["emitted"], 100);
    EXPECT_EQ(j["available"], 262144);
    // The cap outlives the command that ran into it, so it is set back before the next test.
    psx_debug_set_reply_cap(0);
}

TEST(DebugRingsRead, StatsAndClearsKeepRangesAndWatches) {
    psx_debug_rings_map();
    // After mapping, two ranges are armed by default. The tests of the range editor count on this
    // when they expect the next slot to be 2.
    EXPECT_EQ(run(R"({"cmd":"rtrace_ranges","id":1})"),
              "{\"id\":1,\"ok\":true,\"count\":2,\"ranges\":[\n{\"slot\":0,\"lo\":\"0x1F801800\",\"hi\":\"0x1F801804\"}\n,\n"
              "{\"slot\":1,\"lo\":\"0x1F801070\",\"hi\":\"0x1F801078\"}\n]}\n");
    // Ten more than the ring holds: the total is 262144 + 10 = 262154, the oldest record left is
    // 10 and the newest 262153.
    fill_rtrace(PSX_RTRACE_RING + 10);
    EXPECT_EQ(run(R"({"cmd":"rtrace_stats","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":262154,\"capacity\":262144,\"oldest_seq\":10,\"newest_seq\":262153,"
              "\"ranges\":2}\n");
    fill_mmio(7);
    fill_probe(9);
    // Sets the counter alone, with no records written, since the stats work from the total:
    // available is the total limited to the capacity, 262144 of 300000.
    g_psx_sreg_trace_total = 300000;
    EXPECT_EQ(run(R"({"cmd":"sreg_trace_stats","id":3})"),
              "{\"id\":3,\"ok\":true,\"total\":300000,\"available\":262144,\"capacity\":262144}\n");
    // Armed before the clears, so the checks at the end can show that a clear empties the traces
    // but leaves the watches alone.
    run(R"({"cmd":"watch","addr":"0x80000040"})");
    for (const char *c : {"rtrace_clear", "mmio_clear", "probe_clear"})
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + c + "\",\"id\":9}"), "{\"id\":9,\"ok\":true}\n") << c;
    // With nothing recorded, both oldest and newest answer 0, without wrapping below zero. The two
    // ranges are still counted.
    EXPECT_EQ(run(R"({"cmd":"rtrace_stats","id":2})"),
              "{\"id\":2,\"ok\":true,\"total\":0,\"capacity\":262144,\"oldest_seq\":0,\"newest_seq\":0,\"ranges\":2}\n");
    EXPECT_EQ(run_json(R"({"cmd":"mmio_dump"})")["total"], 0);
    EXPECT_EQ(run_json(R"({"cmd":"probe_trace"})")["total"], 0);
    // The ring was zeroed, not only forgotten.
    EXPECT_EQ(g_psx_rtrace_ring[3].seq, 0u);
    // The fill had put seq 3 in this slot, so a 0 here comes from the clear.
    EXPECT_EQ(g_psx_probe_ring[3].seq, 0u);
    EXPECT_EQ(g_psx_rtrace_range_count, 2);
    EXPECT_EQ(g_psx_watch_slots[0].active, 1u);
    EXPECT_EQ(g_psx_watch_slots[0].addr, 0x80000040u);
}

// ---- editors ---------------------------------------------------------------------

class DebugRingsWatch : public ::testing::Test {
protected:
    // Mapping also arms the default ranges from which the slot numbers in these tests start.
    void SetUp() override { psx_debug_rings_map(); }
};

TEST_F(DebugRingsWatch, ReadRangesKeepPhysicalAddressesUpToEight) {
    // 0x80010000 is stored as its low 29 bits, 0x00010000. The two default ranges hold slots 0 and
    // 1, so this one gets slot 2.
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":1,"lo":"0x80010000","hi":"0x80010004"})"),
              "{\"id\":1,\"ok\":true,\"slot\":2,\"lo\":\"0x00010000\",\"hi\":\"0x00010004\"}\n");
    EXPECT_EQ(g_psx_read_watch_on, 1);  // a RAM range reads through the watch
    // Fills slots 3 to 7. The same range may be armed more than once; duplicates are not merged.
    for (int i = 3; i < 8; i++) run(R"({"cmd":"rtrace_arm","lo":"0x1F801100","hi":"0x1F801104"})");
    EXPECT_EQ(g_psx_rtrace_range_count, 8);
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":2,"lo":"1","hi":"2"})"), err(2, "max ranges reached"));
    // A full list is reported before the arguments are looked at, so the missing hi goes
    // unmentioned here.
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"1"})"), err(3, "max ranges reached"));
    // Makes room again by lowering the count, so that the argument errors can be reached.
    g_psx_rtrace_range_count = 2;
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"1"})"), err(3, "missing hi"));
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"hi":"1"})"), err(3, "missing lo"));
    EXPECT_EQ(run(R"({"cmd":"rtrace_arm","id":3,"lo":"x1","hi":"2"})"), err(3, "bad lo"));
}

TEST_F(DebugRingsWatch, WriteRangesReplacedOrAppended) {
    // Sixteen ranges are armed by default, so the first one appended gets slot 16.
    EXPECT_EQ(g_psx_wtrace_range_count, 16);
    EXPECT_EQ(run(R"({"cmd":"wtrace_arm","id":1,"lo":"0xA0001000","hi":"0xA0001010"})"),
              "{\"id\":1,\"ok\":true,\"slot\":16,\"lo\":\"0x00001000\",\"hi\":\"0x00001010\"}\n");
    EXPECT_EQ(run(R"({"cmd":"wtrace_add","id":2,"lo":"0x2000","hi":"0x2004"})"),
              "{\"id\":2,\"ok\":true,\"slot\":17,\"lo\":\"0x00002000\",\"hi\":\"0x00002004\"}\n");
    // wtrace_range replaces the whole list, while wtrace_arm and wtrace_add append to it. An empty
    // range, with lo equal to hi, is accepted and leaves no range armed at all.
    EXPECT_EQ(run(R"({"cmd":"wtrace_range","id":3,"lo":"0x80003000","hi":"0x80003000"})"),
              "{\"id\":3,\"ok\":true,\"lo\":\"0x00003000\",\"hi\":\"0x00003000\"}\n");
    EXPECT_EQ(g_psx_wtrace_range_count, 0);  // the 16 defaults too
    run(R"({"cmd":"wtrace_range","lo":"0x80003000","hi":"0x80003100"})");
    EXPECT_EQ(g_psx_wtrace_range_count, 1);
    // Raises the count by hand to reach the limit without arming every slot.
    g_psx_wtrace_range_count = PSX_WTRACE_MAX_RANGES;
    EXPECT_EQ(run(R"({"cmd":"wtrace_arm","id":4,"lo":"1","hi":"2"})"), err(4, "max ranges reached"));
}

TEST_F(DebugRingsWatch, NinthWatchFailsAndAFreedSlotIsReused) {
    // Written before the watches are armed, to show that arming stores the byte currently in
    // memory as the last value. Address 0x203 gets slot 3, which is checked below.
    psx_mem_write8(0x80000203u, 0x5A);
    for (uint32_t i = 0; i < 8; i++) {
        char line[96], want[96];
        snprintf(line, sizeof line, "{\"cmd\":\"watch\",\"id\":1,\"addr\":\"0x%X\"}", 0x200 + i);
        snprintf(want, sizeof want, "{\"id\":1,\"ok\":true,\"slot\":%u,\"addr\":\"0x%08X\"}\n", i, 0x200 + i);
        EXPECT_EQ(run(line), want);
    }
    EXPECT_EQ(g_psx_watch_slots[3].last, 0x5Au);
    EXPECT_EQ(run(R"({"cmd":"watch","id":2,"addr":"0x300"})"), err(2, "all watchpoint slots full (max 8)"));
    // Frees a slot in the middle: the next watch must take 5, the first free one, and not go on
    // after slot 7.
    g_psx_watch_slots[5].active = 0;
    EXPECT_EQ(run(R"({"cmd":"watch","id":3,"addr":"0x300"})"), "{\"id\":3,\"ok\":true,\"slot\":5,\"addr\":\"0x00000300\"}\n");
    EXPECT_EQ(run(R"({"cmd":"watch","id":4})"), err(4, "missing addr"));
}

TEST_F(DebugRingsWatch, CycleWatchAndDirtyBreakArm) {
    // Without an end the watch covers the single address, region is 0 and the hit limit defaults
    // to 16.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":1,"pc":"0x80010000"})"),
              "{\"id\":1,\"ok\":true,\"anchor\":\"0x80010000\",\"anchor_phys\":\"0x00010000\",\"end\":\"0x00000000\","
              "\"end_phys\":\"0x00000000\",\"region\":0,\"max_hits\":16}\n");
    EXPECT_EQ(g_psx_cyc_watch_armed, 1);
    // All ones marks that no target has been seen since arming.
    EXPECT_EQ(g_psx_cyc_watch_last_target, 0xFFFFFFFFu);
    // Giving an end makes it a region. The requested 5000 hits are limited to 1024, and the pc is
    // accepted without 0x.
    EXPECT_EQ(run(R"({"cmd":"cyc_watch","id":2,"pc":"A0020000","end":"0xA0020100","n":5000})"),
              "{\"id\":2,\"ok\":true,\"anchor\":\"0xA0020000\",\"anchor_phys\":\"0x00020000\",\"end\":\"0xA0020100\","
              "\"end_phys\":\"0x00020100\",\"region\":1,\"max_hits\":1024}\n");
    // Here an empty range is an error, unlike for wtrace_range, which takes lo equal to hi as a
    // way to disarm.
    const struct {
        const char *line, *error;
    } bad[] = {
        {R"({"cmd":"cyc_watch","id":3})", "cyc_watch requires pc"},
        {R"({"cmd":"cyc_watch","id":3,"pc":"zz"})", "bad pc"},
        {R"({"cmd":"cyc_watch","id":3,"pc":"0x10","end":"0xq"})", "bad end"},
        {R"({"cmd":"dirty_break_range","id":3,"lo":"0x100","hi":"0x100"})", "invalid range"},
        {R"({"cmd":"dirty_break_range","id":3,"lo":"0x200","hi":"0x100"})", "invalid range"},
        {R"({"cmd":"dirty_break_range","id":3,"hi":"0x100"})", "missing lo"},
    };
    for (const auto &b : bad) EXPECT_EQ(run(b.line), err(3, b.error)) << b.line;
    // The refused arms left the good one as it was.
    EXPECT_EQ(g_psx_cyc_watch_anchor_phys, 0x00020000u);
    // None of the refused requests may have armed the break halfway.
    EXPECT_EQ(g_psx_dirty_break_armed, 0);
    // Stands for a value captured by an earlier hit; arming must reset it to 0.
    g_psx_dirty_break_a0 = 7;
    EXPECT_EQ(run(R"({"cmd":"dirty_break_range","id":4,"lo":"0x80010000","hi":"0x80010100"})"),
              "{\"id\":4,\"ok\":true,\"active\":true,\"lo\":\"0x80010000\",\"hi\":\"0x80010100\"}\n");
    EXPECT_EQ(g_psx_dirty_break_armed, 1);
    EXPECT_EQ(g_psx_dirty_break_a0, 0u);
}

TEST_F(DebugRingsWatch, TurboAndSaveStateRequests) {
    // Any non-zero value counts as 1, and the next request shows that "on" is accepted in place of
    // "enabled".
    EXPECT_EQ(run(R"({"cmd":"turbo","id":1,"enabled":5})"), "{\"id\":1,\"ok\":true,\"enabled\":1}\n");
    EXPECT_EQ(run(R"({"cmd":"turbo","id":1,"on":0})"), "{\"id\":1,\"ok\":true,\"enabled\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"turbo","id":1})"), err(1, "missing enabled"));
    // The list of requests is global, so entries from earlier tests have to go before it can be
    // compared as a whole.
    g_snapshot_requests.clear();
    EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"slot":3,"op":"save"})"),
              "{\"id\":2,\"ok\":true,\"op\":\"save\",\"slot\":3}\n");
    EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"slot":4,"op":"load"})"),
              "{\"id\":2,\"ok\":true,\"op\":\"load\",\"slot\":4}\n");
    EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"slot":3,"op":"SAVE"})"), err(2, "op must be save|load"));
    EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"op":"save"})"), err(2, "missing slot"));
    EXPECT_EQ(run(R"({"cmd":"savestate","id":2,"slot":1})"), err(2, "missing op"));
    // The three refused requests must not appear. The op is matched exactly, so "SAVE" is refused
    // as well.
    EXPECT_EQ(g_snapshot_requests, (std::vector<std::string>{"save 3", "load 4"}));
}

// ---- frame regions ---------------------------------------------------------------

TEST(DebugRingsFrame, SnapshotRegionsAndFrameRam) {
    // The slot is checked first, and both argument errors come before the rings are mapped.
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":4,"addr":"0x100"})"), err(1, "invalid slot (0-3)"));
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":0})"), err(1, "missing addr"));
    // Has to run before the mapping below; afterwards the same request would get a different
    // answer.
    EXPECT_EQ(run(R"({"cmd":"read_frame_ram","id":2,"frame":0,"addr":"0x100"})"), err(2, "ring buffer not allocated"));
    psx_debug_rings_map();
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":"0x80000100"})"),
              "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x80000100\"}\n");
    EXPECT_EQ(g_psx_snapshot_active[1], 1);
    // Frame 7 recorded with region 1 at 0x80000100.
    g_psx_frame_record_count = 8;
    // With a count of 8 the recorded frames are 0 to 7, so frame 7 is the newest and sits in slot
    // 7.
    FrameHistoryRecord &r = g_psx_frame_record_ring[7];
    r.frame = 7;
    r.win_addr[1] = 0x80000100u;
    // Each byte holds its own offset, so a reply shows where it was read. 0x8000017E lies 0x7E
    // past the region's start, which gives 7e7f, the last two of the 128 bytes.
    for (int i = 0; i < 128; i++) r.win[1][i] = (uint8_t)i;
    EXPECT_EQ(run(R"({"cmd":"read_frame_ram","id":3,"frame":7,"addr":"0x8000017E","len":2})"),
              "{\"id\":3,\"ok\":true,\"frame\":7,\"addr\":\"0x8000017E\",\"len\":2,\"hex\":\"7e7f\"}\n");
    // The whole read must lie inside the region: two bytes from 0x8000017F would need offset 128,
    // one past the end. Frame 8 equals the count, so it has not been recorded yet.
    const struct {
        const char *line, *error;
    } bad[] = {
        {R"({"cmd":"read_frame_ram","id":3,"frame":7,"addr":"0x8000017F","len":2})",
         "address not in any snapshot region for this frame"},
        {R"({"cmd":"read_frame_ram","id":3,"frame":8,"addr":"0x80000100"})", "frame not in buffer"},
        {R"({"cmd":"read_frame_ram","id":3,"addr":"0x80000100"})", "missing frame"},
        {R"({"cmd":"read_frame_ram","id":3,"frame":7})", "missing addr"},
    };
    for (const auto &b : bad) EXPECT_EQ(run(b.line), err(3, b.error)) << b.line;
    // Address 0 is the way to switch a region off: the reply is still ok, but the slot becomes
    // inactive.
    EXPECT_EQ(run(R"({"cmd":"set_snapshot","id":1,"slot":1,"addr":"0"})"),
              "{\"id\":1,\"ok\":true,\"slot\":1,\"addr\":\"0x00000000\"}\n");
    EXPECT_EQ(g_psx_snapshot_active[1], 0);
}

// ---- event blocks from guest RAM -------------------------------------------------

void put_word(uint32_t addr, uint32_t v) {
    // Stores the lowest byte first, the guest's byte order, so a word read from the same address
    // gives v back.
    for (int i = 0; i < 4; i++) psx_mem_write8(addr + i, (v >> (8 * i)) & 0xFF);
}

TEST(DebugRingsEvcb, SnapshotReadsAtMost32BlocksInsideRam) {
    EXPECT_EQ(run(R"({"cmd":"evcb_snapshot","id":1})"), err(1, "no cpu ptr"));
    // Static because the trace keeps the pointer it is given, and it is detached only at the end
    // of the test.
    static CpuContext ctx;
    memset(&ctx, 0, sizeof ctx);
    // Register 4 is a0, which the snapshot copies; the odd value shows that it came from this
    // context.
    ctx.gpr[4] = 0x44;
    psx_trace_set_cpu(&ctx);

    // Size word 0: no blocks.
    put_word(0x120, 0x80009400u);
    // The word at 0x120 holds the address of the table and the one at 0x124 its size in bytes, not
    // a number of blocks.
    put_word(0x124, 0);
    json j = run_json(R"({"cmd":"evcb_snapshot","id":2})");
    EXPECT_EQ(j["snapshot"]["entry_count"], 0);
    EXPECT_EQ(j["snapshot"]["entries"].size(), 0u);
    EXPECT_EQ(j["snapshot"]["a0"], "0x00000044");
    // The largest value marks a snapshot taken on request, which has no place in the walk ring's
    // numbering.
    EXPECT_EQ(j["snapshot"]["seq"], UINT64_MAX);

    // 0x400 bytes: 32 blocks, the record's most.
    put_word(0x124, 0x400);
    // 0x400 = 1024 bytes hold 36 whole blocks of 28, more than the 32 that fit. The word goes into
    // the last block that is listed, number 31, at offset 16, where the handler address is.
    put_word(0x9400 + 28 * 31 + 16, 0xBFC0ABCDu);
    j = run_json(R"({"cmd":"evcb_snapshot","id":3})");
    EXPECT_EQ(j["snapshot"]["entry_count"], 32);
    ASSERT_EQ(j["snapshot"]["entries"].size(), 32u);
    EXPECT_EQ(j["snapshot"]["entries"][31]["fhandler"], "0xBFC0ABCD");

    // All ones, the table 256 bytes below RAM's end: 32 blocks listed, the
    // nine that end inside RAM read (28 * 9 = 252 <= 256), the rest zero.
    put_word(0x120, 0x801FFF00u);
    // The largest possible size must not make the snapshot read beyond RAM or list more than 32
    // blocks.
    put_word(0x124, 0xFFFFFFFFu);
    put_word(0x1FFF00 + 28 * 8, 0xC1A55);
    // Block 9 starts at offset 252, so this first word is still inside RAM, but the block would
    // end at 280, past the 256 left. A block that does not fit whole reads as zero, so the value
    // written here must not appear.
    put_word(0x1FFF00 + 28 * 9, 0xC1A56);
    j = run_json(R"({"cmd":"evcb_snapshot","id":4})");
    EXPECT_EQ(j["snapshot"]["entry_count"], 32);
    ASSERT_EQ(j["snapshot"]["entries"].size(), 32u);
    EXPECT_EQ(j["snapshot"]["entries"][8]["class"], "0x000C1A55");
    EXPECT_EQ(j["snapshot"]["entries"][9]["class"], "0x00000000");
    // Detaches the context, so later tests start without a CPU again.
    psx_trace_set_cpu(nullptr);
}

}  // namespace
