// The debug trace rings: their mapping, the frame record driven by the frame
// callback, the BIOS-call log, the thread-trace text, and the freeze dump's
// section writers over rings the tests fill.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "core/dispatch.h"
#include "core/mem.h"
#include "diagnostics/dump_writer.h"
#include "diagnostics/latency.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_dump.h"
#include "diagnostics/trace_rings.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "tests/diagnostics/report_check.h"

namespace {

using nlohmann::json;

// What a section writer prints, through a dump writer on a temporary file.
std::string section(const std::function<void(PsxDumpWriter *)> &write) {
    // mkstemp overwrites the X's in place, so the path must be a writable array; afterwards it
    // holds the real name that the read and the unlink use.
    char path[] = "/tmp/corvane-section-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    // The one static writer serves every call in turn, so it must be set up on the new descriptor
    // before anything is written.
    static PsxDumpWriter w;
    psx_dump_writer_init(&w, fd);
    write(&w);
    // Text still held by the writer reaches the file only through this flush, so it has to come
    // before the close and the read.
    psx_dump_flush(&w);
    close(fd);
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    unlink(path);
    return ss.str();
}

// Malformed output makes the parse throw, which fails the calling test without a check of its own.
json parsed(const std::function<void(PsxDumpWriter *)> &write) { return json::parse(section(write)); }

// Keeps the order of the array, so one vector comparison checks order, gaps and length together.
std::vector<uint64_t> seqs(const json &j) {
    std::vector<uint64_t> v;
    for (const auto &e : j) v.push_back(e["seq"].get<uint64_t>());
    return v;
}

TEST(TraceDump, EmptyWithoutRings) {
    // Nothing mapped, nothing recorded: every section is "[]".
    const std::function<void(PsxDumpWriter *)> writers[] = {
        [](PsxDumpWriter *w) { psx_trace_dump_wtrace_all(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_wtrace(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_frame_history(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_sio_pc(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_thread_trace(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_restore_trace(w, 100); },
        [](PsxDumpWriter *w) { psx_trace_dump_fn_entry(w, 100); },
    };
    // This pass needs a process in which no other test has mapped or filled the rings, since they
    // and their totals are global.
    for (const auto &write : writers) EXPECT_EQ(section(write), "[]");
    // Mapped but empty: still "[]".
    ASSERT_EQ(psx_trace_rings_map(), 1);
    for (const auto &write : writers) EXPECT_EQ(section(write), "[]");
}

TEST(TraceDump, WriteTracesNewestOldestFirst) {
    // The lines below store straight into the rings, so a failed mapping has to end the test here.
    ASSERT_EQ(psx_trace_rings_map(), 1);
    // Not wrapped: 5 records, cap 3 -> seqs 2, 3, 4 from total - k.
    for (uint32_t i = 0; i < 5; i++) {
        g_psx_wtrace_all_ring[i] = AllWriteRecord{i, 0x1000u + i, 0xA0u + i, 0x80010000u + i, 0x80020000u, 7, 4};
        // Clearing the whole record first leaves the fields not set below at zero.
        g_psx_wtrace_ring[i] = WriteTraceRecord{};
        g_psx_wtrace_ring[i].seq = i;
        g_psx_wtrace_ring[i].addr = 0x2000u + i;
        g_psx_wtrace_ring[i].w = 2;
        g_psx_wtrace_ring[i].dma_ch = 2;
    }
    // The totals and write positions are set by hand because the records bypass the recording
    // code. Until a ring wraps the two are equal: 5 records written, next slot 5.
    g_psx_wtrace_all_total = 5;
    g_psx_wtrace_all_index = 5;
    g_psx_wtrace_total = 5;
    g_psx_wtrace_index = 5;
    g_psx_wtrace_all_ring[3].seq = 99;  // being rewritten: skipped
    json all = parsed([](PsxDumpWriter *w) { psx_trace_dump_wtrace_all(w, 3); });
    // The cap of 3 selects slots 2, 3 and 4. Slot 3 holds 99 where 3 is expected, so it is
    // dropped, and no older record takes its place.
    EXPECT_EQ(seqs(all), (std::vector<uint64_t>{2, 4}));
    // Comparing the whole object also catches an extra or missing key, and fixes that addresses
    // and values are eight-digit hex strings while seq, frame and w are numbers.
    EXPECT_EQ(all[0], json::parse(R"({"seq":2,"addr":"0x00001002","new":"0x000000A2","pc":"0x80010002",
                                      "ra":"0x80020000","frame":7,"w":4})"));
    // A cap above the number of records gives just the five that exist.
    json wt = parsed([](PsxDumpWriter *w) { psx_trace_dump_wtrace(w, 100); });
    EXPECT_EQ(seqs(wt), (std::vector<uint64_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(wt[4]["addr"], "0x00002004");
    EXPECT_EQ(wt[4]["w"], 2);
    EXPECT_FALSE(wt[4].contains("dma_ch"));  // the dump leaves the channel out
    EXPECT_EQ(wt[4].size(), 19u);

    // Wrapped: the window starts at (write position - k) mod size.
    const uint64_t total = PSX_WTRACE_RING + 10;
    // Only the newest four records are renewed: size + 6 to size + 9 fall in slots 6 to 9. Older
    // slots keep what they had, which the cap of 4 leaves unread.
    for (uint64_t s = total - 4; s < total; s++) g_psx_wtrace_ring[s % PSX_WTRACE_RING].seq = s;
    g_psx_wtrace_total = total;
    // The write position becomes 10, so a window of 4 starts at slot 10 - 4 = 6.
    g_psx_wtrace_index = (uint32_t)(total % PSX_WTRACE_RING);
    wt = parsed([](PsxDumpWriter *w) { psx_trace_dump_wtrace(w, 4); });
    EXPECT_EQ(seqs(wt), (std::vector<uint64_t>{total - 4, total - 3, total - 2, total - 1}));
}

TEST(TraceDump, ThreadRestoreAndFunctionEntry) {
    ASSERT_EQ(psx_trace_rings_map(), 1);
    // The thread ring wrapped: 65536 + 3 records; the newest 4 straddle slot 0.
    const uint64_t total = PSX_THREAD_TRACE_RING + 3;
    // Sequence numbers 65535 to 65538 go to slots 65535, 0, 1 and 2.
    for (uint64_t s = total - 4; s < total; s++) {
        // The mask stands in for a modulo, which works only because the ring size is a power of
        // two.
        ThreadTraceRecord &e = g_psx_thread_trace_ring[s & (PSX_THREAD_TRACE_RING - 1)];
        e = ThreadTraceRecord{};
        e.seq = s;
        // The newest record gets another kind than the rest, so the name checks show that each
        // name follows its own record.
        e.kind = s == total - 1 ? 24 : 8;
        e.target_tcb = 0xA000E35C;
        e.in_exc = 1;
    }
    // Setting the total is enough here: a slot in this ring follows from the sequence number, with
    // no separate write position to keep in step.
    g_psx_thread_trace_total = total;
    json t = parsed([](PsxDumpWriter *w) { psx_trace_dump_thread_trace(w, 4); });
    EXPECT_EQ(seqs(t), (std::vector<uint64_t>{total - 4, total - 3, total - 2, total - 1}));
    EXPECT_EQ(t[3]["name"], "syscall3_enter_in_exc");
    EXPECT_EQ(t[0]["name"], "switch_to");
    EXPECT_EQ(t[0]["target_tcb"], "0xA000E35C");
    EXPECT_EQ(t[0]["in_exc"], 1);
    // The dump section prints 20 fields of a record; the thread-trace text tested further down
    // prints 43.
    EXPECT_EQ(t[0].size(), 20u);

    for (uint64_t s = 0; s < 3; s++) {
        RestoreTraceRecord &e = g_psx_restore_trace_ring[s];
        e = RestoreTraceRecord{};
        e.seq = s;
        // Gives kinds 2, 3 and 4. They have names of their own: 2 is "rfe_escape" here but
        // "restore" in the thread trace.
        e.kind = (uint32_t)s + 2;
        e.jmp = 1;
    }
    g_psx_restore_trace_total = 3;
    json r = parsed([](PsxDumpWriter *w) { psx_trace_dump_restore_trace(w, 10); });
    // Stops before the indexing below, because a non-const json array grows with nulls when
    // indexed past its end.
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0]["name"], "rfe_escape");
    EXPECT_EQ(r[2]["name"], "rfe_resume");
    EXPECT_EQ(r[2]["jmp"], 1);

    for (uint64_t s = 0; s < 6; s++) {
        g_psx_fn_entry_ring[s] = FnEntryRecord{};
        g_psx_fn_entry_ring[s].seq = s;
        g_psx_fn_entry_ring[s].func = 0x80010000u + 0x10u * (uint32_t)s;
        g_psx_fn_entry_ring[s].frame = 3;
    }
    g_psx_fn_entry_ring[4].seq = 1;  // stale
    g_psx_fn_entry_total = 6;
    json f = parsed([](PsxDumpWriter *w) { psx_trace_dump_fn_entry(w, 3); });
    // The last three slots are 3, 4 and 5; slot 4 claims sequence 1 and is left out.
    EXPECT_EQ(seqs(f), (std::vector<uint64_t>{3, 5}));
    EXPECT_EQ(f[1], json::parse(R"({"seq":5,"func":"0x80010050","ra":"0x00000000","a0":"0x00000000",
        "a1":"0x00000000","a2":"0x00000000","a3":"0x00000000","t1":"0x00000000","frame":3})"));
}

TEST(TraceRing, ThreadTraceText) {
    ThreadTraceRecord e{};
    e.seq = 7;
    e.kind = 13;
    e.saved_pc = 0x80012345;
    e.frame = 9;
    char buf[4096];
    // The call returns the position after its text, which the next call continues from. The last
    // argument is 0 for the first record and 1 for the following one.
    size_t pos = psx_debug_thread_trace_json(buf, 0, sizeof buf, &e, 0);
    e.kind = 99;
    pos = psx_debug_thread_trace_json(buf, pos, sizeof buf, &e, 1);
    // The text has no brackets of its own, and the parse succeeds only if a comma separates the
    // two records.
    const json j = json::parse("[" + std::string(buf, pos) + "]");
    ASSERT_EQ(j.size(), 2u);
    EXPECT_EQ(j[0]["name"], "fiber_dispatch_exit");
    EXPECT_EQ(j[0]["saved_pc"], "0x80012345");
    EXPECT_EQ(j[0].size(), 43u);  // every field, the name after the kind
    EXPECT_EQ(j[1]["name"], "unknown");
    // Too little room: the position stays and the text is unchanged.
    char small[64] = "x";
    // 63 bytes cannot hold a record of 43 fields. The record is written whole or not at all, so
    // the start position 1 comes back.
    EXPECT_EQ(psx_debug_thread_trace_json(small, 1, sizeof small, &e, 0), 1u);
    EXPECT_STREQ(small, "x");
    // The last two, 0 and 14, have no name and must give "unknown"; 14 lies in the gap between 13
    // and 20.
    const uint32_t kinds[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 20, 24, 26, 0, 14};
    const char *names[] = {"save",         "restore",      "change_enter",        "invalid",
                           "same",         "inactive_current", "target_missing",  "switch_to",
                           "switch_back",  "fiber_entry",  "fiber_done",          "fiber_return_restore",
                           "fiber_dispatch_exit", "syscall3_enter", "syscall3_enter_in_exc",
                           "fiber_dispatch_exit_in_exc", "unknown", "unknown"};
    // The bound comes from kinds alone, so names needs an entry for each kind, in the same order.
    for (size_t i = 0; i < sizeof kinds / sizeof kinds[0]; i++)
        EXPECT_STREQ(psx_debug_thread_trace_kind_name(kinds[i]), names[i]) << kinds[i];
}

TEST(TraceRing, BiosCallLog) {
    // The logger takes the current function and the frame from these globals, not from its
    // arguments, so they are set before the calls.
    g_psx_last_func_addr = 0x80020000;
    g_psx_frame_count = 6;
    psx_trace_bios_call_log(0xA0, 0x3F, 0xBFC10000, 1, 2, 3, 4, 0x80030000);
    psx_trace_bios_call_log(0xB0, 0x3F, 0xBFC10000, 0, 0, 0, 0, 0);
    psx_trace_bios_call_log(0xA0, 0x3F, 0xBFC10000, 0, 0, 0, 0, 0);
    // Exact totals need counters that start at zero. The third call repeats the first one's table
    // and index, so three calls make two unique pairs.
    EXPECT_EQ(g_psx_bioscall_total, 3u);
    EXPECT_EQ(g_psx_bioscall_unique, 2);
    const BiosCallEntry &e = g_psx_bioscall_ring[0];
    EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(e.table, 0xA0u);
    EXPECT_EQ(e.index, 0x3Fu);
    EXPECT_EQ(e.a3, 4u);
    EXPECT_EQ(e.ra, 0x80030000u);
    EXPECT_EQ(e.current_func, 0x80020000u);
    EXPECT_EQ(e.frame, 6u);
    EXPECT_EQ(e.in_exc, 0);
    // The pair's first slot: (0xA0 >> 2) ^ (0x3F * 0x9E3779B1) mod 2048.
    const uint32_t slot = ((0xA0u >> 2) ^ (0x3Fu * 0x9E3779B1u)) & 2047u;
    // Worked out, 0xA0 >> 2 is 40 and the product's low 11 bits are 655, so the slot is 40 ^ 655 =
    // 679. The 0xB0 pair starts at 675 and does not collide.
    EXPECT_EQ(g_psx_bioscall_slots[slot].table, 0xA0u);
    EXPECT_EQ(g_psx_bioscall_slots[slot].count, 2u);
    // A full table counts no new pair; the ring still logs it.
    for (uint32_t i = 0; i < 2046; i++) psx_trace_bios_call_log(0xC0, 0x100 + i, 0, 0, 0, 0, 0, 0);
    // The two pairs from before and 2046 new ones fill all 2048 slots.
    EXPECT_EQ(g_psx_bioscall_unique, 2048);
    psx_trace_bios_call_log(0xC0, 0x5000, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(g_psx_bioscall_unique, 2048);
    EXPECT_EQ(g_psx_bioscall_total, 3u + 2046u + 1u);
    // 3 + 2046 calls came before, so the call that found the table full has sequence number 2049
    // and sits in that slot.
    EXPECT_EQ(g_psx_bioscall_ring[2049].index, 0x5000u);
}

// The frame callback records each frame before it counts it: ten frames
// advance the count by ten, and frames 0-9 have their records.
TEST(TraceRing, FrameRecordFromTheFrameCallback) {
    ASSERT_EQ(psx_trace_rings_map(), 1);
    CpuContext ctx{};
    ctx.gpr[31] = 0x80011234;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    // The frame records read the registers through this pointer, so ctx has to outlive the
    // callbacks below.
    psx_trace_set_cpu(&ctx);
    g_psx_frontend_headless = 1;
    // Stored little-endian, the bytes are 1, 2, 3, 4, which is why the window's byte 0 is 1 and
    // byte 3 is 4. Guest address 0x80004000 reaches the same RAM as raw address 0x4000.
    psx_mem_write32_raw(0x4000, 0x04030201);
    g_psx_snapshot_addr[1] = 0x80004000;
    g_psx_snapshot_active[1] = 1;
    g_psx_snapshot_addr[2] = 0x1F801800;  // I/O: peeked as zeros
    g_psx_snapshot_active[2] = 1;
    g_psx_frame_count = 0;
    for (int i = 0; i < 10; i++) psx_frontend_frame_callback();
    EXPECT_EQ(g_psx_frame_count, 10u);
    EXPECT_EQ(g_psx_frame_record_count, 10u);
    for (uint32_t f = 0; f < 10; f++) {
        const FrameHistoryRecord &r = g_psx_frame_record_ring[f];
        EXPECT_EQ(r.frame, f);
        EXPECT_EQ(r.verify, -1);
        // The dispatch total is taken before this callback adds its own: frame 0 sees 0 and frame
        // 9 sees 9.
        EXPECT_EQ(r.total_dispatches, f);
        EXPECT_EQ(r.gpr[31], 0x80011234u);
        EXPECT_EQ(r.sr, 0x401u);
        EXPECT_STREQ(r.last_func, "(no tracking)");
        // Slot 0 was never made active, so its address is recorded as 0.
        EXPECT_EQ(r.win_addr[0], 0u);
        EXPECT_EQ(r.win_addr[1], 0x80004000u);
        EXPECT_EQ(r.win[1][0], 1);
        EXPECT_EQ(r.win[1][3], 4);
        EXPECT_EQ(r.win[2][0], 0);
        // The side entry's number is one above the record's in the same slot: slot 0 holds 1 and
        // slot 9 holds 10.
        EXPECT_EQ(g_psx_frame_timing_side[f].frame, f + 1);
    }
    // The side ring holds the previous host frame's latency record.
    EXPECT_EQ(g_psx_frame_timing_side[5].counter, 5u);
    json h = parsed([](PsxDumpWriter *w) { psx_trace_dump_frame_history(w, 4); });
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[0]["frame"], 6);
    EXPECT_EQ(h[3]["frame"], 9);
    EXPECT_EQ(h[3]["verify"], -1);
    EXPECT_EQ(h[3]["last_func"], "(no tracking)");
    EXPECT_EQ(h[3]["sr"], "0x00000401");
    // A stale record is skipped.
    g_psx_frame_record_ring[7].frame = 123;
    // The window is still frames 6 to 9. Frame 7 fails the match with its slot, so index 1 now
    // holds frame 8.
    h = parsed([](PsxDumpWriter *w) { psx_trace_dump_frame_history(w, 4); });
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[1]["frame"], 8);
    // Drops the pointer before ctx goes out of scope, so that no later callback reads a dead
    // object.
    psx_trace_set_cpu(nullptr);
}

// After 300 frame callbacks the latency report counts 300 frames.
TEST(FrameTiming, ThreeHundredCallbacks) {
    g_psx_frontend_headless = 1;
    for (int i = 0; i < 300; i++) psx_frontend_frame_callback();
    static char buf[8192];
    const int32_t n = psx_latency_json(buf, sizeof buf, 0);
    const json j = json::parse(std::string(buf, (size_t)n));
    EXPECT_EQ(j["frames"], 300);
    // The period statistics cover 240 values although 300 frames were counted, so the two numbers
    // must not be expected to agree.
    EXPECT_EQ(j["frame_period"]["n"], 240);
}

// The fatal freeze dump over rings the test fills lists their records.
TEST(TraceDump, FatalDumpListsTheRings) {
    const std::string dir = report_check::make_dir();
    // The rings are filled inside the child, so the parent's rings and totals stay as they were.
    const int status = report_check::in_child(dir, [] {
        psx_trace_rings_map();
        for (uint32_t i = 0; i < 3; i++) {
            g_psx_wtrace_all_ring[i] = AllWriteRecord{i, 0x100u * i, i, 0, 0, 1, 1};
            g_psx_thread_trace_ring[i].seq = i;
            g_psx_thread_trace_ring[i].kind = 1;
        }
        // The totals make the filled slots visible; without them the dump would list nothing.
        g_psx_wtrace_all_total = 3;
        g_psx_wtrace_all_index = 3;
        g_psx_thread_trace_total = 3;
        psx_watchdog_fatal_dump(nullptr);
    });
    // The fatal dump must return to the child's code and let it exit normally with status 0.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto found = report_check::dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(report_check::jq_file(found[0], "[.wtrace_all[].addr] == [\"0x00000000\",\"0x00000100\",\"0x00000200\"]"));
    EXPECT_TRUE(report_check::jq_file(found[0], "[.thread_trace[].name] == [\"save\",\"save\",\"save\"]"));
    // Rings with a total of zero still appear, as empty arrays. This needs a parent that had not
    // filled them, since the child starts with a copy of its state.
    EXPECT_TRUE(report_check::jq_file(found[0], ".wtrace == [] and .fn_entry == [] and .frame_history == []"));
}

}  // namespace
