// Interrupt, timer, BIOS-call and dispatch commands through the execute
// seam, over device state set up by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/bios_hook.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/threads.h"
#include "core/timers.h"
#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "debugport/rings.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "gpu/gpu.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"

using json = nlohmann::json;

namespace {

// Sends one command line to the debug port and returns the reply as parsed JSON, so the tests
// compare fields rather than text. Each test first puts device state in place, either by writing
// the global rings and counters or by driving device registers, and then checks what the commands
// report. Most use a table of command lines with expected results, and in some of them a row
// depends on the row before it. A reply that does not parse fails the test without throwing. Since
// the state is global, pointers to locals are cleared before a test returns.
json ask(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    const std::string text(r, len);
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

TEST(DebugDevices, TimersStateListsTheThreeCounters) {
    const uint16_t values[3] = {5, 600, 65535}, targets[3] = {100, 0, 300};
    const uint32_t modes[3] = {0x18, 0x458, 0x1A00}, irqs[3] = {1, 0, 1}, fracs[3] = {0, 3, 7};
    // The three counters get different values in each field, so a swapped channel or field would
    // show. The set includes the 16-bit maximum, 65535, and a target of 0.
    psx_timer_restore(values, modes, targets, irqs, fracs);
    const json j = ask(R"({"cmd":"timers_state","id":4})");
    EXPECT_EQ(j["id"], 4);
    ASSERT_EQ(j["timers"].size(), 3u);
    // Modes print as four hex digits, while counters and targets are plain numbers.
    const char *mode_text[3] = {"0x0018", "0x0458", "0x1A00"};
    for (int i = 0; i < 3; i++) {
        const json &t = j["timers"][i];
        EXPECT_EQ(t["ch"], i);
        EXPECT_EQ(t["counter"], values[i]);
        EXPECT_EQ(t["mode"], mode_text[i]);
        EXPECT_EQ(t["target"], targets[i]);
        EXPECT_EQ(t["irq_line"], (int)irqs[i]);
        EXPECT_EQ(t["frac"], fracs[i]);
    }
}

TEST(DebugDevices, IrqStateSplitsTheStatusRegisterAndMasksPending) {
    CpuContext ctx{};
    struct Case {
        CpuContext *ctx;
        uint32_t sr;
        const char *sr_text;
        int iec, im2, bev;
    } cases[] = {
        {&ctx, 0x00400401u, "0x00400401", 1, 1, 1},
        {&ctx, 0x00000400u, "0x00000400", 0, 1, 0},
        {&ctx, 0x00000001u, "0x00000001", 1, 0, 0},
        {nullptr, 0, "0x00000000", 0, 0, 0},
    };
    // Pending is status AND mask: 0x85 & 0x0D = 0x05. Bit 7 is raised but masked out, and bit 3 is
    // enabled but not raised.
    g_psx_i_stat = 0x85;
    g_psx_i_mask = 0x0D;
    for (const Case &c : cases) {
        ctx.cop0[12] = c.sr;
        // The last row has no context at all: the register fields then read zero, and the
        // interrupt lines are still reported.
        g_psx_debug_cpu_ctx = c.ctx;
        const json j = ask(R"({"cmd":"irq_state","id":1})");
        EXPECT_EQ(j["i_stat"], "0x00000085");
        EXPECT_EQ(j["i_mask"], "0x0000000D");
        EXPECT_EQ(j["pending"], "0x00000005");
        EXPECT_EQ(j["cop0_sr"], c.sr_text);
        EXPECT_EQ(j["IEc"], c.iec);
        EXPECT_EQ(j["IM2"], c.im2);
        EXPECT_EQ(j["BEV"], c.bev);
        EXPECT_TRUE(j.contains("dpcr") && j.contains("dicr"));
    }
    // ctx is a local of this test, so the global pointer must be cleared before it goes away.
    g_psx_debug_cpu_ctx = nullptr;
}

TEST(DebugDevices, CyclesToNextEventPrintsNoTimerEventAsAllOnes) {
    g_psx_i_stat = 0;
    g_psx_i_mask = 0;  // no counter selected: the timers have no event
    const json j = ask(R"({"cmd":"cycles_to_next_event","id":2})");
    EXPECT_EQ(j["i_mask"], "0x00000000");
    // This is 0xFFFFFFFF, the largest 32-bit value, so a minimum taken over the devices would not
    // pick the timers.
    EXPECT_EQ(j["timers"], 4294967295u);
    // The other distances depend on device state that this test does not set, so only their type
    // is checked.
    for (const char *k : {"cycles_to_next_event", "cdrom", "dma", "sio"}) EXPECT_TRUE(j[k].is_number()) << k;
}

TEST(DebugDevices, ImaskTraceWindowAndClearFilter) {
    // These two checks need the log still empty, so they come before the writes.
    EXPECT_EQ(ask(R"({"cmd":"imask_trace","id":1})")["count"], 0);
    EXPECT_TRUE(ask(R"({"cmd":"imask_trace","id":1})")["entries"].empty());
    // sets bit 7, clears it, unrelated, sets, clears
    const uint32_t writes[5][2] = {{0x000, 0x080}, {0x080, 0x000}, {0x000, 0x001}, {0x001, 0x081}, {0x081, 0x001}};
    // Each call logs the old mask, the new mask and the access width, which comes back as "w".
    for (const auto &w : writes) psx_mem_imask_trace(w[0], w[1], 32);
    struct Case {
        const char *line;
        // This is the size of the window, not the number of entries listed. The window is chosen
        // first and only_b7c then keeps the writes that clear bit 7. With count 3 the window holds
        // the last three writes, and only 0x081 to 0x001 among them qualifies.
        int count;
        std::vector<std::pair<std::string, std::string>> shown;
    } cases[] = {
        {R"({"cmd":"imask_trace","id":1})", 5,
         {{"0x000", "0x080"}, {"0x080", "0x000"}, {"0x000", "0x001"}, {"0x001", "0x081"}, {"0x081", "0x001"}}},
        {R"({"cmd":"imask_trace","id":1,"count":2})", 2, {{"0x001", "0x081"}, {"0x081", "0x001"}}},
        {R"({"cmd":"imask_trace","id":1,"count":0})", 1, {{"0x081", "0x001"}}},
        {R"({"cmd":"imask_trace","id":1,"only_b7c":1})", 5, {{"0x080", "0x000"}, {"0x081", "0x001"}}},
        {R"({"cmd":"imask_trace","id":1,"only_b7c":1,"count":3})", 3, {{"0x081", "0x001"}}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        // The sets and clears are totals over the whole log, so they stay at 2 whatever the window
        // or filter.
        EXPECT_EQ(j["bit7_sets"], 2) << c.line;
        EXPECT_EQ(j["bit7_clears"], 2) << c.line;
        EXPECT_EQ(j["total"], 5) << c.line;
        EXPECT_EQ(j["count"], c.count) << c.line;
        // The loop below indexes both lists, so a size mismatch has to stop the test here.
        ASSERT_EQ(j["entries"].size(), c.shown.size()) << c.line;
        for (size_t i = 0; i < c.shown.size(); i++) {
            EXPECT_EQ(j["entries"][i]["old"], c.shown[i].first) << c.line;
            EXPECT_EQ(j["entries"][i]["new"], c.shown[i].second) << c.line;
            EXPECT_EQ(j["entries"][i]["w"], 32);
        }
    }
}

TEST(DebugDevices, CritsecRingReadsItsCountAsDecimalAndFallsBackTo32) {
    for (uint32_t i = 0; i < PSX_CRITSEC_LOG; i++) {
        CritsecLogEntry &e = g_psx_critsec_log[i];
        e = CritsecLogEntry{};
        e.sequence = i;
        // Odd sequence numbers get kind 1, which prints as "enter", and even ones get kind 2.
        e.kind = (i % 2) ? 1 : 2;
        e.epc = 0x80010000u + i * 4;
    }
    // Forty records count as written, sequences 0 to 39, even though the loop filled the whole
    // array.
    g_psx_critsec_seq = 40;
    // The balance is enters minus exits, 25 - 15 = 10, taken from these counters and not from the
    // kinds in the ring.
    g_psx_critsec_enters = 25;
    g_psx_critsec_exits = 15;
    struct Case {
        const char *count;
        size_t n;
    } cases[] = {{"5", 5}, {"\"7\"", 7}, {"\"abc\"", 32}, {"0", 32}, {"300", 32}, {"256", 40}, {nullptr, 32}};
    for (const Case &c : cases) {
        std::string line = R"({"cmd":"critsec_ring","id":3)";
        if (c.count) line += std::string(",\"count\":") + c.count;
        line += "}";
        const json j = ask(line);
        EXPECT_EQ(j["total"], 40) << line;
        EXPECT_EQ(j["balance"], 10) << line;
        ASSERT_EQ(j["entries"].size(), c.n) << line;
        // Newest last: the window ends at sequence 39 (odd: an enter).
        EXPECT_EQ(j["entries"].back()["seq"], 39) << line;
        EXPECT_EQ(j["entries"].back()["which"], "enter") << line;
        // Sequence 39 was given epc 0x80010000 + 39 * 4, and 156 is 0x9C.
        EXPECT_EQ(j["entries"].back()["epc"], "0x8001009C") << line;
        // The window is the last n records, so for n = 5 it starts at sequence 35.
        EXPECT_EQ(j["entries"].front()["seq"], 40 - c.n) << line;
    }
}

TEST(DebugDevices, HleDumpSummaryAndFilteredTail) {
    CpuContext ctx{};
    struct Call {
        uint32_t kind, fn, route;
    } calls[] = {{0xA0, 0x3F, 1}, {0xB0, 0x12, 0}, {0xA0, 0x13, 1}};
    for (const Call &c : calls) {
        // Register 4 is the first argument, a0. Deriving it from fn ties each logged entry to its
        // call: 0x13 * 16 = 0x130, checked at the end of the test.
        ctx.gpr[4] = c.fn * 16;
        psx_bios_trace_call(c.kind, c.fn, &ctx, 0, c.route);
    }
    const json s = ask(R"({"cmd":"hle_dump","id":1})");
    // Either text is accepted, since which backend is active is not fixed by this test.
    EXPECT_TRUE(s["backend"] == "HLE (LLE fallback)" || s["backend"] == "LLE (recompiled BIOS)");
    EXPECT_EQ(s["total"], 3);
    // Without a tail argument the command gives the summary alone.
    EXPECT_FALSE(s.contains("entries"));
    struct Case {
        const char *line;
        // The sequence number at which the window begins, before filtering. A tail of 2 out of 3
        // calls starts at 1, while the fn and route rows start at 0 and drop entries afterwards.
        // In the last row since:1 wins over tail:1, so two calls are listed instead of one.
        uint64_t start;
        std::vector<std::string> fns;
    } cases[] = {
        {R"({"cmd":"hle_dump","id":1,"tail":10})", 0, {"0x3F", "0x12", "0x13"}},
        {R"({"cmd":"hle_dump","id":1,"tail":2})", 1, {"0x12", "0x13"}},
        {R"({"cmd":"hle_dump","id":1,"tail":10,"fn":18})", 0, {"0x12"}},
        {R"({"cmd":"hle_dump","id":1,"tail":10,"route":1})", 0, {"0x3F", "0x13"}},
        {R"({"cmd":"hle_dump","id":1,"tail":1,"since":1})", 1, {"0x12", "0x13"}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["start"], c.start) << c.line;
        EXPECT_EQ(j["truncated"], 0) << c.line;
        ASSERT_EQ(j["entries"].size(), c.fns.size()) << c.line;
        for (size_t i = 0; i < c.fns.size(); i++) EXPECT_EQ(j["entries"][i]["fn"], c.fns[i]) << c.line;
    }
    EXPECT_EQ(ask(R"({"cmd":"hle_dump","id":1,"tail":1})")["entries"][0]["a0"], "0x00000130");
}

TEST(DebugDevices, BioscallDumpCountsTailAndFilters) {
    // The slots are set at scattered positions, so the command has to skip the empty ones between
    // them and list the rest in slot order.
    g_psx_bioscall_slots[3] = BiosCallSlot{0xA0, 0x3F, 5};
    g_psx_bioscall_slots[10] = BiosCallSlot{0xB0, 0x12, 2};
    g_psx_bioscall_unique = 2;
    for (uint32_t s = 0; s < 7; s++) {
        BiosCallEntry &e = g_psx_bioscall_ring[s];
        e = BiosCallEntry{};
        e.seq = s;
        // Even sequences are calls to 0xA0/0x3F and odd ones to 0xB0/0x12. That makes four and
        // three in the ring, deliberately unlike the 5 and 2 in the slots, so the test can tell
        // which source a list came from.
        e.table = s % 2 ? 0xB0 : 0xA0;
        e.index = s % 2 ? 0x12 : 0x3F;
    }
    g_psx_bioscall_total = 7;
    struct Case {
        const char *line;
        const char *list;
        // Holds call counts for the "counts" list and sequence numbers for the "entries" list. A
        // tail argument switches from the first to the second, and the index 18 in the second row
        // is 0x12.
        std::vector<uint64_t> seqs_or_counts;
    } cases[] = {
        {R"({"cmd":"bioscall_dump","id":1})", "counts", {5, 2}},
        {R"({"cmd":"bioscall_dump","id":1,"index":18})", "counts", {2}},
        {R"({"cmd":"bioscall_dump","id":1,"table":"0xA0"})", "counts", {5}},
        {R"({"cmd":"bioscall_dump","id":1,"tail":3})", "entries", {4, 5, 6}},
        {R"({"cmd":"bioscall_dump","id":1,"tail":100,"table":"0xB0"})", "entries", {1, 3, 5}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        const bool counts = std::string(c.list) == "counts";
        ASSERT_EQ(j[c.list].size(), c.seqs_or_counts.size()) << c.line;
        for (size_t i = 0; i < c.seqs_or_counts.size(); i++)
            EXPECT_EQ(j[c.list][i][counts ? "count" : "seq"], c.seqs_or_counts[i]) << c.line;
    }
    // The reply gives the tail actually used, cut down to the 7 calls recorded.
    EXPECT_EQ(ask(R"({"cmd":"bioscall_dump","id":1,"tail":100})")["tail"], 7);
    EXPECT_EQ(ask(R"({"cmd":"bioscall_dump","id":9,"table":"zz"})")["error"], "bad table");
}

TEST(DebugDevices, UnknownDispatchLogSummaryRebuildsTheUniqueTable) {
    // 0x1000 misses three times and 0x2000 once, which makes four log entries but two unique
    // targets.
    const uint32_t phys[4] = {0x1000, 0x2000, 0x1000, 0x1000};
    for (uint32_t p : phys) psx_trace_dispatch_miss(0x80000000u | p, p, 0x80010000u, 1, 2);
    // Both keys hash to slot 0; the first recorded holds it. Spoil its count.
    ASSERT_EQ(g_psx_dispatch_miss_slots[0].phys, 0x1000u);
    // A deliberately wrong count shows where a summary comes from: 99 means the stored table, 3
    // means a recount of the log.
    g_psx_dispatch_miss_slots[0].count = 99;
    // The first answer still prints the stored 99. The table is recounted from the log by the time
    // of the second request, which prints 3 for 0x1000 and 1 for 0x2000.
    const json first = ask(R"({"cmd":"unknown_dispatch_log","id":1})");
    ASSERT_EQ(first["summary"].size(), 2u);
    EXPECT_EQ(first["summary"][0]["phys"], "0x00001000");
    EXPECT_EQ(first["summary"][0]["count"], 99);
    EXPECT_EQ(first["summary"][1]["count"], 1);
    const json second = ask(R"({"cmd":"unknown_dispatch_log","id":1})");
    // The recount must start from nothing. Adding to the old table would raise the counts or list
    // a target twice.
    EXPECT_EQ(second["unique"], 2);
    ASSERT_EQ(second["summary"].size(), 2u);
    EXPECT_EQ(second["summary"][0]["phys"], "0x00001000");
    EXPECT_EQ(second["summary"][0]["count"], 3);
    EXPECT_EQ(second["summary"][1]["phys"], "0x00002000");
    EXPECT_EQ(second["summary"][1]["count"], 1);
    const json tail = ask(R"({"cmd":"unknown_dispatch_log","id":1,"tail":2})");
    EXPECT_EQ(tail["tail"], 2);
    ASSERT_EQ(tail["entries"].size(), 2u);
    // The last two of four misses are sequences 2 and 3, both for 0x1000, listed oldest first.
    EXPECT_EQ(tail["entries"][0]["seq"], 2);
    EXPECT_EQ(tail["entries"][1]["addr"], "0x80001000");
    // A tail longer than the log is reported as the number of misses it holds.
    EXPECT_EQ(ask(R"({"cmd":"unknown_dispatch_log","id":1,"tail":50})")["tail"], 4);
}

TEST(DebugDevices, DispatchStatsTailAndCheck) {
    g_psx_static_hits = 12;
    psx_trace_dispatch_miss(0x80001000u, 0x1000u, 0, 0, 0);
    const json st = ask(R"({"cmd":"dispatch_stats","id":1})");
    EXPECT_EQ(st["static_hits"], 12);
    EXPECT_EQ(st["miss_total"], 1);
    EXPECT_EQ(st["miss_unique"], 1);
    const json t = ask(R"({"cmd":"dispatch_tail","id":1,"count":8})");
    // A recorded miss does not enter this list, so its total stays 0 although dispatch_stats has
    // just counted one.
    EXPECT_EQ(t["total"], 0);
    EXPECT_TRUE(t["addrs"].empty());
    struct Case {
        const char *line;
        bool found;
    } cases[] = {
        {R"({"cmd":"dispatch_check","id":1})", true},
        {R"({"cmd":"dispatch_check","id":1,"addr":"0x0"})", true},
        {R"({"cmd":"dispatch_check","id":1,"addr":"0x80010000"})", false},
    };
    for (const Case &c : cases) EXPECT_EQ(ask(c.line)["found"], c.found) << c.line;
    // Text that is not a number is refused, and so does not pass for address 0, which would be
    // found.
    EXPECT_EQ(ask(R"({"cmd":"dispatch_check","id":1,"addr":"zz"})")["error"], "bad addr");
}

TEST(DebugDevices, PadStatusAndPadCfg) {
    psx_pad_connect(0);
    // Buttons are active-low: 0xBFFF is 0xFFFF with bit 14 cleared, meaning one button held.
    psx_pad_set_buttons(0, 0xBFFF);
    // -1 stands for no override, so the pad's own word is what the reply shows.
    g_psx_input_override_buttons = -1;
    g_psx_input_override_frames = 0;
    const json p = ask(R"({"cmd":"pad_status","id":5})");
    EXPECT_EQ(p["pad"], "0xBFFF");
    EXPECT_EQ(p["slot0"]["buttons"], "0xBFFF");
    EXPECT_EQ(p["slot0"]["connected"], true);
    EXPECT_EQ(p["override"], -1);
    struct Case {
        const char *line;
        int legacy;
        const char *mode;
    } cases[] = {
        {R"({"cmd":"pad_cfg","id":1,"set":1})", 1, "legacy-0xF3"},
        {R"({"cmd":"pad_cfg","id":1})", 1, "legacy-0xF3"},
        {R"({"cmd":"pad_cfg","id":1,"set":0})", 0, "new-state-machine"},
        {R"({"cmd":"pad_cfg","id":1,"set":-5})", 0, "new-state-machine"},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["legacy_cfg"], c.legacy) << c.line;
        EXPECT_EQ(j["mode"], c.mode) << c.line;
    }
}

TEST(DebugDevices, SerialPortTracesWindowsAndEmptyForms) {
    // The empty forms are checked first, because the register write and acknowledgements further
    // down create log entries.
    const json empty = ask(R"({"cmd":"sio_trace","id":1})");
    EXPECT_EQ(empty["count"], 0);
    EXPECT_TRUE(empty["entries"].empty());
    const json burst = ask(R"({"cmd":"sio_burst_stats","id":1})");
    EXPECT_EQ(burst["calls"], 0);
    // With no burst yet there is no reason to name, and the field holds a placeholder text rather
    // than being left out.
    EXPECT_EQ(burst["last_break_reason"], "n/a");
    const json audit = ask(R"({"cmd":"sio_arm_audit","id":1})");
    // The three device groups must be there even when nothing has been counted for them.
    for (const char *d : {"card", "pad", "none"}) EXPECT_TRUE(audit["by_device"].contains(d)) << d;
    const json pace = ask(R"({"cmd":"pace_state","id":1})");
    EXPECT_TRUE(pace["sio_model"] == "cycle_paced" || pace["sio_model"] == "access_legacy");
    EXPECT_EQ(ask(R"({"cmd":"sio_pc_trace","id":1,"addr_lo":"0x10"})")["available"], 0);
    EXPECT_TRUE(ask(R"({"cmd":"chain_trace","id":1})")["entries"].empty());
    EXPECT_TRUE(ask(R"({"cmd":"sio_state","id":1})")["sio_stat"].is_string());

    // Two acknowledged bytes with the ACK interrupt enabled log two interrupts.
    psx_sio_write(0x1F80104Au, 0x1003u);
    psx_sio_ack();
    psx_sio_ack();
    struct Case {
        const char *line;
        // The number shown is the window taken from the log, and emitted is what the source filter
        // leaves of it. Source 7 still has a window of 2 but emits nothing. A filter of -1 means
        // none, and a count of 0 is raised to 1.
        int shown, src_filter, emitted;
    } cases[] = {
        {R"({"cmd":"sio_irq_dump","id":1})", 2, -1, 2},
        {R"({"cmd":"sio_irq_dump","id":1,"count":1})", 1, -1, 1},
        {R"({"cmd":"sio_irq_dump","id":1,"count":0})", 1, -1, 1},
        {R"({"cmd":"sio_irq_dump","id":1,"src":7})", 2, 7, 0},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["total"], 2) << c.line;
        EXPECT_EQ(j["shown"], c.shown) << c.line;
        EXPECT_EQ(j["src_filter"], c.src_filter) << c.line;
        EXPECT_EQ(j["emitted"], c.emitted) << c.line;
        // The emitted number must agree with the length of the list itself.
        EXPECT_EQ(j["entries"].size(), (size_t)c.emitted) << c.line;
    }
}

TEST(DebugDevices, LoadKnobsClampAndIgnoreOutOfRangeValues) {
    // The starting value matters: the first row sends 2, which is ignored, and expects to find
    // this 1 unchanged.
    g_psx_turbo_loads_enabled = 1;
    struct Case {
        const char *line;
        int enabled;
    } turbo[] = {
        {R"({"cmd":"turbo_loads","id":1,"n":2})", 1},
        {R"({"cmd":"turbo_loads","id":1,"n":0})", 0},
        {R"({"cmd":"turbo_loads","id":1})", 0},
        {R"({"cmd":"turbo_loads","id":1,"n":-1})", 0},
        {R"({"cmd":"turbo_loads","id":1,"n":1})", 1},
    };
    for (const Case &c : turbo) EXPECT_EQ(ask(c.line)["enabled"], c.enabled) << c.line;
    EXPECT_EQ(g_psx_turbo_loads_enabled, 1);
    struct Rate {
        const char *line;
        int rate;
    } rates[] = {
        {R"({"cmd":"cdrom_instant_rate","id":1,"n":10})", 10},
        {R"({"cmd":"cdrom_instant_rate","id":1,"n":10000})", 4096},
        {R"({"cmd":"cdrom_instant_rate","id":1,"n":0})", 4096},
        {R"({"cmd":"cdrom_instant_rate","id":1,"n":-3})", 4096},
        {R"({"cmd":"cdrom_instant_rate","id":1})", 4096},
        {R"({"cmd":"cdrom_instant_rate","id":1,"n":1})", 1},
    };
    for (const Rate &c : rates) EXPECT_EQ(ask(c.line)["instant_max_per_frame"], c.rate) << c.line;
    // The burst report repeats the rate last set, which is the 1 from the end of the table.
    EXPECT_EQ(ask(R"({"cmd":"cdrom_bursts","id":1,"count":0})")["instant_max_per_frame"], 1);
}

TEST(DebugDevices, CdromRecordsReadEmptyAndOverwritesReportZeros) {
    const json log = ask(R"({"cmd":"cd_read_log","id":1,"tail":50})");
    // The log must be shorter than the tail asked for, so the number listed equals the number
    // recorded.
    EXPECT_EQ(log["count"], log["total"]);
    const json ow = ask(R"({"cmd":"cd_overwrite","id":1})");
    EXPECT_EQ(ow["overwrites"], 0);
    // With no overwrite on record, the "last" object is still present and filled with zeros.
    EXPECT_EQ(ow["last"]["frame"], 0);
    const json st = ask(R"({"cmd":"cdrom_state","id":1})");
    EXPECT_EQ(st["read_msf"].size(), 3u);
    EXPECT_TRUE(st["pending"].contains("phase"));
    EXPECT_TRUE(st["last_sector"].contains("have_raw"));
}

TEST(DebugDevices, FmvStateEscapesTheConfigurationPath) {
    // In memory this is a path with backslashes and double quotes. Printed raw, the quotes would
    // end the JSON string early and the backslashes would form escapes.
    const char *path = "C:\\games\\\"odd\".ini";
    g_psx_game_config_path = path;
    const json j = ask(R"({"cmd":"fmv_state","id":6})");
    // Parsing removes the escapes, so getting the same path back shows that they were put in
    // correctly.
    EXPECT_EQ(j["config_path"], path);
    // A null path is answered as the text "(null)", so the field remains a string.
    g_psx_game_config_path = nullptr;
    EXPECT_EQ(ask(R"({"cmd":"fmv_state","id":6})")["config_path"], "(null)");
    EXPECT_TRUE(ask(R"({"cmd":"mdec_state","id":1})")["trace_total"].is_number());
}

TEST(DebugDevices, MdecTraceWindowStopsAtTotal) {
    // Both writes go to the decoder's control register and are there to put something into the
    // trace.
    psx_mdec_write32(0x1F801824u, 0x80000000u);  // reset
    psx_mdec_write32(0x1F801824u, 0x60000000u);  // DMA enables
    const uint64_t total = psx_mdec_trace_count();
    // The checks below would prove nothing with an empty trace, so at least one record is
    // required.
    ASSERT_GE(total, 1u);
    // An upper bound beyond the end is pulled back to the total, and the window then covers the
    // whole short trace from 0.
    const json all = ask(R"({"cmd":"mdec_trace","id":1,"seq_hi":999999})");
    EXPECT_EQ(all["seq_hi"], total);
    EXPECT_EQ(all["seq_lo"], 0);
    EXPECT_EQ(all["emitted"], total);
    EXPECT_EQ(all["entries"].size(), total);
    // A count of 0 is raised to 1 instead of giving an empty list.
    const json one = ask(R"({"cmd":"mdec_trace","id":1,"count":0})");
    EXPECT_EQ(one["emitted"], 1);
}

TEST(DebugDevices, SpuVoicesAndKeyOnEvents) {
    // Each set bit starts one voice: 5 is binary 101, so bits 0 and 2 give two events.
    psx_spu_write16(0x1F801D88u, 0x0005);  // key on voices 0 and 2
    const json ev = ask(R"({"cmd":"spu_events","id":1})");
    EXPECT_EQ(ev["total"], 2);
    ASSERT_EQ(ev["events"].size(), 2u);
    // Collected in a set because the order of the two events is not part of the check.
    std::set<int> voices;
    for (const json &e : ev["events"]) {
        EXPECT_EQ(e["kind"], "KEYON");
        voices.insert(e["v"].get<int>());
    }
    EXPECT_EQ(voices, (std::set<int>{0, 2}));
    EXPECT_EQ(ask(R"({"cmd":"spu_events","id":1,"count":0})")["count"], 1);
    const json v = ask(R"({"cmd":"spu_voices","id":1})");
    ASSERT_EQ(v["voices"].size(), 24u);
    EXPECT_EQ(v["voices"][23]["v"], 23);
    // The key-on word prints as six hex digits, one bit for each of the 24 voices.
    EXPECT_EQ(v["kon"], "0x000005");
    EXPECT_TRUE(ask(R"({"cmd":"spu_status","id":1})")["active_mask"].is_string());
}

TEST(DebugDevices, CardManagerTraceWindows) {
    for (uint32_t s = 0; s < 5; s++) {
        CardMgrRecord &r = g_psx_card_mgr_ring[s];
        r = CardMgrRecord{};
        r.seq = s;
        // func and the word at index 23 both carry the sequence number, so each listed entry can
        // be matched to the record it came from. That word appears in the reply as "s756c".
        r.func = 0x100 + s;
        r.words[23] = 0xAB00 + s;
    }
    g_psx_card_mgr_total = 5;
    struct Case {
        const char *line;
        // Sequence numbers in the order the reply must list them. "before" excludes its own
        // number, so 3 gives 0, 1 and 2, while 0 gives nothing and 100 is cut to the total.
        // "newest" reverses the order but keeps the same window.
        std::vector<int> seqs;
    } cases[] = {
        {R"({"cmd":"card_mgr_trace","id":1})", {0, 1, 2, 3, 4}},
        {R"({"cmd":"card_mgr_trace","id":1,"count":2})", {3, 4}},
        {R"({"cmd":"card_mgr_trace","id":1,"count":2,"newest":1})", {4, 3}},
        {R"({"cmd":"card_mgr_trace","id":1,"before":0})", {}},
        {R"({"cmd":"card_mgr_trace","id":1,"before":3})", {0, 1, 2}},
        {R"({"cmd":"card_mgr_trace","id":1,"before":100})", {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["total"], 5) << c.line;
        EXPECT_EQ(j["oldest"], 0) << c.line;
        ASSERT_EQ(j["entries"].size(), c.seqs.size()) << c.line;
        for (size_t i = 0; i < c.seqs.size(); i++) {
            EXPECT_EQ(j["entries"][i]["seq"], c.seqs[i]) << c.line;
            // The expected texts are built in the reply's format of eight hex digits, so record 4
            // should show 0x00000104 and 0x0000AB04.
            char func[16], word[16];
            snprintf(func, sizeof func, "0x%08X", 0x100 + c.seqs[i]);
            snprintf(word, sizeof word, "0x%08X", 0xAB00 + c.seqs[i]);
            EXPECT_EQ(j["entries"][i]["func"], func) << c.line;
            EXPECT_EQ(j["entries"][i]["s756c"], word) << c.line;
        }
    }
    EXPECT_EQ(ask(R"({"cmd":"card_mgr_clear","id":1})")["ok"], true);
    const json after = ask(R"({"cmd":"card_mgr_trace","id":1})");
    // Clearing resets the total as well as the list, so later records would be counted from zero.
    EXPECT_EQ(after["total"], 0);
    EXPECT_TRUE(after["entries"].empty());
}

TEST(DebugDevices, CardTracesAndEmptyCardForms) {
    const uint8_t data[16] = {0x4D, 0x43, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA, 0xB, 0xC, 0xFF};
    // The arguments come back as slot 1, command 0x52, sector 0x3F printed as decimal 63, and
    // checksum 0x7E. The 16 data bytes come back as 32 upper-case hex digits.
    psx_trace_card_read(1, 0x52, 0x3F, 0x7E, 128, data);
    const json rs = ask(R"({"cmd":"card_read_summary","id":1})");
    EXPECT_EQ(rs["cap"], 32);
    ASSERT_EQ(rs["count"], 1);
    EXPECT_EQ(rs["entries"][0]["slot"], 1);
    EXPECT_EQ(rs["entries"][0]["cmd"], "0x52");
    EXPECT_EQ(rs["entries"][0]["sector"], 63);
    EXPECT_EQ(rs["entries"][0]["checksum"], "0x7E");
    EXPECT_EQ(rs["entries"][0]["data_peek"], "4D43000102030405060708090A0B0CFF");
    ask(R"({"cmd":"card_read_summary_reset","id":1})");
    // After the reset the earlier read must no longer be listed.
    EXPECT_EQ(ask(R"({"cmd":"card_read_summary","id":1})")["count"], 0);

    const json mc = ask(R"({"cmd":"mc_status","id":1})");
    for (const char *s : {"slot0", "slot1"}) {
        EXPECT_TRUE(mc[s]["present"].is_boolean()) << s;
        const std::string hex = mc[s]["magic_hex"];
        EXPECT_EQ(hex.size(), 4u);
        if (hex == "0000") {
            EXPECT_EQ(mc[s]["magic"], "??");
        }
    }
    const json txn = ask(R"({"cmd":"card_txn_dump","id":1,"slot":1})");
    EXPECT_EQ(txn["slot_filter"], 1);
    EXPECT_EQ(txn["emitted"], txn["entries"].size());
    // The count is cut to 65536, and giving just a lower address is enough to mark the dump as
    // filtered.
    const json ct = ask(R"({"cmd":"card_trace_dump","id":1,"count":99999,"addr_lo":"0x10"})");
    EXPECT_EQ(ct["count"], 65536);
    EXPECT_EQ(ct["filtered"], 1);
    EXPECT_EQ(ask(R"({"cmd":"card_trace_dump","id":1})")["filtered"], 0);
    const json dw = ask(R"({"cmd":"card_data_writes","id":1,"count":0})");
    // A count of 0 is raised to 1, so there is at most one entry, and none if nothing was logged.
    EXPECT_TRUE(dw["entries"].size() <= 1u);
    EXPECT_EQ(ask(R"({"cmd":"card_data_writes_reset","id":1})")["ok"], true);
}

TEST(DebugDevices, GpuOpcodesFrameDumpAndState) {
    psx_gpu_reset();
    psx_gpu_gp1_write(0x08000001u);  // 320 wide, 15-bit colour
    // Commands are logged with the current frame number, which is how the dump below finds them
    // under frame 7.
    g_psx_frame_count = 7;
    // A fill takes three words: opcode 0x02 with the colour, then position, then size. It must be
    // counted as one command, not three.
    const uint32_t fill[3] = {0x02123456u, 0x00100010u, 0x00200020u};
    for (uint32_t w : fill) psx_gpu_gp0_write(w);
    psx_gpu_gp0_write(0xE1000000u);  // draw mode (one word)

    const json ops = ask(R"({"cmd":"gpu_opcodes","id":1})");
    ASSERT_TRUE(ops["opcodes"].contains("0x02"));
    EXPECT_EQ(ops["opcodes"]["0x02"], 1);
    EXPECT_EQ(ops["opcodes"]["0xE1"], 1);
    // Keys come out in increasing opcode order.
    size_t len = 0;
    // The raw text is needed because nlohmann's object sorts its keys, so a parsed reply could not
    // show the order in which they were sent.
    const std::string text(psx_debug_execute(R"({"cmd":"gpu_opcodes","id":1})", &len));
    EXPECT_LT(text.find("\"0x02\""), text.find("\"0xE1\""));

    const json fd = ask(R"({"cmd":"gpu_frame_dump","id":1,"frame":7})");
    // Four words were written in frame 7, but they form two commands: the fill with n = 3 and the
    // one-word draw mode.
    ASSERT_EQ(fd["count"], 2);
    EXPECT_EQ(fd["entries"][0]["op"], "0x02");
    EXPECT_EQ(fd["entries"][0]["n"], 3);
    EXPECT_EQ(fd["entries"][0]["w"], (json{"0x02123456", "0x00100010", "0x00200020"}));
    EXPECT_EQ(fd["entries"][1]["op"], "0xE1");
    struct Case {
        const char *line;
        const char *error;
        int count;
    } cases[] = {
        {R"({"cmd":"gpu_frame_dump","id":1,"frame":8})", nullptr, 0},
        {R"({"cmd":"gpu_frame_dump","id":1,"frame":7,"count":1})", nullptr, 1},
        {R"({"cmd":"gpu_frame_dump","id":1})", "missing frame", 0},
        {R"({"cmd":"gpu_frame_dump","id":1,"frame":-2})", "missing frame", 0},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        if (c.error) {
            EXPECT_EQ(j["error"], c.error) << c.line;
        } else {
            EXPECT_EQ(j["count"], c.count) << c.line;
            EXPECT_EQ(j["entries"].size(), (size_t)c.count) << c.line;
        }
    }
    const json st = ask(R"({"cmd":"gpu_state","id":1})");
    EXPECT_EQ(st["depth"], 15);
    EXPECT_EQ(st["depth24"], 0);
    EXPECT_EQ(st["width"], 320);
    EXPECT_EQ(st["gp0_fill"], 1);
    EXPECT_EQ(st["draw_area"].size(), 4u);
    const json rs = ask(R"({"cmd":"gpu_ring_stats","id":1})");
    // The ring counts commands as well, so its total is 2 and not the four words written.
    EXPECT_EQ(rs["total"], 2);
    EXPECT_EQ(rs["max_words"], 12);

    EXPECT_EQ(ask(R"({"cmd":"get_quads","id":1})")["count"], 0);
    EXPECT_EQ(ask(R"({"cmd":"capture_quads","id":1})")["ok"], true);
    EXPECT_TRUE(ask(R"({"cmd":"c0_history","id":1})")["reads"].is_array());
    EXPECT_TRUE(ask(R"({"cmd":"a0_history","id":1})")["uploads"].is_array());
}

TEST(DebugDevices, DevtraceDumpFiltersBySource) {
    // Tracing is switched on before the events are recorded and switched off again at the end of
    // the test.
    psx_devtrace_set_armed(1);
    // Each pair is a source and a detail. Source 2 occurs twice with another event between, so the
    // filter has to pick out 5 and 7.
    const uint32_t events[4][2] = {{2, 5}, {0, 0}, {2, 7}, {3, 1}};
    for (const auto &e : events) psx_devtrace_record(e[0], e[1]);
    struct Case {
        const char *line;
        std::vector<unsigned> details;
    } cases[] = {
        {R"({"cmd":"devtrace_dump","id":1})", {5, 0, 7, 1}},
        {R"({"cmd":"devtrace_dump","id":1,"src":2})", {5, 7}},
        {R"({"cmd":"devtrace_dump","id":1,"src":9})", {}},
        {R"({"cmd":"devtrace_dump","id":1,"count":0,"src":3})", {1}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        EXPECT_EQ(j["emitted"], c.details.size()) << c.line;
        ASSERT_EQ(j["events"].size(), c.details.size()) << c.line;
        for (size_t i = 0; i < c.details.size(); i++) EXPECT_EQ(j["events"][i]["detail"], c.details[i]) << c.line;
    }
    const json cd = ask(R"({"cmd":"devtrace_dump","id":1,"src":2})");
    for (const json &e : cd["events"]) {
        EXPECT_EQ(e["src"], "cdrom");
        EXPECT_EQ(e["srcn"], 2);
    }
    psx_devtrace_set_armed(0);
}

// Stands in for a guest memory reader and returns 0 for any address. The watched word still shows
// up as 5 later in the test, so that value does not come through this function.
uint32_t zero_reader(CpuContext *, uint32_t) { return 0; }

TEST(DebugDevices, ParityDumpCollapsesOnlyIdenticalDispatchRuns) {
    const uint32_t watch[1] = {0x80000100u};
    // One address is watched, and its word is stored with each record as w[0].
    psx_parity_configure(0, 0, 0, 0, watch, 1);
    psx_parity_set_armed(1);
    ASSERT_TRUE(psx_parity_armed());
    // The first argument is the kind of record. Three of kind 0 in a row, differing only in pc,
    // are what transitions:1 may merge.
    for (uint32_t pc : {0x1u, 0x2u, 0x3u}) psx_parity_record(0, pc, 0, 0, 0, zero_reader, nullptr);
    // Two equal records of kind 3 must stay separate, since only kind 0 is merged. They also end
    // the first run, so pc 4 cannot join it.
    psx_parity_record(3, 0x10, 0, 0, 0, zero_reader, nullptr);
    psx_parity_record(3, 0x10, 0, 0, 0, zero_reader, nullptr);
    psx_parity_record(0, 0x4, 0, 0, 0, zero_reader, nullptr);
    psx_mem_write8(0x80000100u, 5);  // the watched word changes: a new run
    psx_parity_record(0, 0x5, 0, 0, 0, zero_reader, nullptr);
    struct Row {
        const char *pc;
        unsigned reps;
    };
    struct Case {
        const char *line;
        std::vector<Row> rows;
    } cases[] = {
        {R"({"cmd":"parity_dump","id":1})",
         {{"0x00000001", 1}, {"0x00000002", 1}, {"0x00000003", 1}, {"0x00000010", 1}, {"0x00000010", 1},
          {"0x00000004", 1}, {"0x00000005", 1}}},
        {R"({"cmd":"parity_dump","id":1,"transitions":1})",
         {{"0x00000003", 3}, {"0x00000010", 1}, {"0x00000010", 1}, {"0x00000004", 1}, {"0x00000005", 1}}},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        // The count is the seven records examined, whether or not rows were merged. The number of
        // rows listed is in emitted.
        EXPECT_EQ(j["count"], 7) << c.line;
        ASSERT_EQ(j["entries"].size(), c.rows.size()) << c.line;
        EXPECT_EQ(j["emitted"], c.rows.size()) << c.line;
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(j["entries"][i]["pc"], c.rows[i].pc) << c.line << " " << i;
            EXPECT_EQ(j["entries"][i]["reps"], c.rows[i].reps) << c.line << " " << i;
        }
    }
    // Index 4 is the last of the five merged rows, the record made after the watched byte was set
    // to 5.
    EXPECT_EQ(ask(R"({"cmd":"parity_dump","id":1,"transitions":1})")["entries"][6 - 2]["w"][0], "0x00000005");
    psx_parity_set_armed(0);
}

TEST(DebugDevices, EventGranularityTakesOnlyTheExactWord) {
    struct Case {
        const char *line;
        const char *answer;
        int fine;
    } cases[] = {
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", "conservative", 1},
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"Conservative"})", "normal", 0},
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"conservative"})", "conservative", 1},
        {R"({"cmd":"overlay_native_event_granularity","id":1,"mode":"normal"})", "normal", 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ask(c.line)["event_granularity"], c.answer) << c.line;
        EXPECT_EQ(g_psx_sched_fine_step, c.fine) << c.line;
    }
    // The setting is put at 1 so that a command refused for lacking its mode can be seen to leave
    // it alone. The default 0 would not reveal a reset to normal.
    g_psx_sched_fine_step = 1;
    EXPECT_EQ(ask(R"({"cmd":"overlay_native_event_granularity","id":3})")["error"],
              "missing mode (conservative|normal)");
    EXPECT_EQ(g_psx_sched_fine_step, 1);
    g_psx_sched_fine_step = 0;
}

TEST(DebugDevices, CardBufferDumpClampsAndRefuses) {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char dir[] = "/tmp/corvane-cardbuf-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // This has to be asked before the cards are opened, while slot 0 is still empty.
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","id":1})")["error"], "slot empty or read failed");
    ASSERT_EQ(psx_card_open_slots(dir, nullptr), 2);
    EXPECT_EQ(ask(R"({"cmd":"mc_status","id":1})")["slot0"]["magic"], "MC");
    struct Case {
        const char *line;
        const char *error;
        int len;
    } cases[] = {
        {R"({"cmd":"card_buffer_dump","id":1,"offset":131000,"len":256})", nullptr, 72},
        {R"({"cmd":"card_buffer_dump","id":1,"slot":1,"len":2})", nullptr, 2},
        {R"({"cmd":"card_buffer_dump","id":1,"len":999999})", nullptr, 131072},
        {R"({"cmd":"card_buffer_dump","id":1,"slot":2})", "bad slot", 0},
        {R"({"cmd":"card_buffer_dump","id":1,"slot":-1})", "bad slot", 0},
        {R"({"cmd":"card_buffer_dump","id":1,"offset":131073})", "bad offset", 0},
        {R"({"cmd":"card_buffer_dump","id":1,"offset":-1})", "bad offset", 0},
        {R"({"cmd":"card_buffer_dump","id":1,"len":0})", "bad len", 0},
        {R"({"cmd":"card_buffer_dump","id":1,"offset":131072})", "slot empty or read failed", 0},
    };
    for (const Case &c : cases) {
        const json j = ask(c.line);
        if (c.error) {
            EXPECT_EQ(j["error"], c.error) << c.line;
            continue;
        }
        EXPECT_EQ(j["len"], c.len) << c.line;
        // Each byte takes two hex digits, so the text must be exactly twice the reported length.
        EXPECT_EQ(j["hex"].get<std::string>().size(), 2u * c.len) << c.line;
    }
    // A formatted card starts with the "MC" header.
    EXPECT_EQ(ask(R"({"cmd":"card_buffer_dump","id":1,"slot":1,"len":2})")["hex"], "4d43");
    std::filesystem::remove_all(dir);
}

TEST(DebugDevices, SectorDumpLengthIsCapped) {
    const json j = ask(R"({"cmd":"cdrom_sector_dump","id":1,"len":5000,"offset":-4})");
    EXPECT_EQ(j["offset"], 0);
    // Only the upper limit is checked, since how many sector bytes are available is not set here.
    // A negative offset is moved up to 0.
    EXPECT_LE(j["len"].get<unsigned>(), 2340u);
    EXPECT_EQ(j["hex"].get<std::string>().size(), 2u * j["len"].get<unsigned>());
    // Two commands through the registers: the history lists them newest first.
    psx_cdrom_write8(0x1F801800u, 0);
    psx_cdrom_write8(0x1F801801u, 0x01);  // Getstat
    psx_cdrom_write8(0x1F801801u, 0x1A);  // GetID
    const json h = ask(R"({"cmd":"cdrom_command_history","id":1})");
    EXPECT_EQ(h["emitted"], h["entries"].size());
    // The two commands may add more than one entry each, so the size is a minimum. Only the newest
    // entry's command and the falling sequence numbers are fixed.
    ASSERT_GE(h["entries"].size(), 2u);
    EXPECT_EQ(h["entries"][0]["cmd"], "0x1A");
    EXPECT_GT(h["entries"][0]["seq"].get<uint64_t>(), h["entries"][1]["seq"].get<uint64_t>());
    EXPECT_EQ(ask(R"({"cmd":"cdrom_command_history","id":1,"count":1})")["entries"].size(), 1u);
}

TEST(DebugDevices, CdromTraceListsOldestFirstAndHistoriesFilter) {
    // Entries carry the frame number current when they were logged. Putting the two commands in
    // frames 40 and 41 lets the range filters separate them.
    g_psx_frame_count = 40;
    psx_cdrom_write8(0x1F801800u, 0);
    psx_cdrom_write8(0x1F801801u, 0x01);  // Getstat
    g_psx_frame_count = 41;
    psx_cdrom_write8(0x1F801801u, 0x1A);  // GetID
    const json t = ask(R"({"cmd":"cdrom_trace_dump","id":1,"count":65536})");
    ASSERT_GE(t["entries"].size(), 2u);
    EXPECT_EQ(t["emitted"], t["entries"].size());
    // Sequence numbers must rise strictly, which also rules out an entry being listed twice.
    for (size_t i = 1; i < t["entries"].size(); i++)
        EXPECT_LT(t["entries"][i - 1]["seq"].get<uint64_t>(), t["entries"][i]["seq"].get<uint64_t>());
    // Both bounds are included, so equal bounds select exactly one frame.
    const json f = ask(R"({"cmd":"cdrom_trace_dump","id":1,"frame_lo":41,"frame_hi":41})");
    ASSERT_FALSE(f["entries"].empty());
    for (const json &e : f["entries"]) EXPECT_EQ(e["frame"], 41);
    // Getstat ran in frame 40 and GetID in 41, so this range leaves a single entry of kind "exec".
    const json c = ask(R"({"cmd":"cdrom_command_history","id":1,"frame_lo":40,"frame_hi":40})");
    ASSERT_EQ(c["entries"].size(), 1u);
    EXPECT_EQ(c["entries"][0]["cmd"], "0x01");
    EXPECT_EQ(c["entries"][0]["kind"], "exec");
    EXPECT_EQ(ask(R"({"cmd":"cdrom_sector_history","id":1,"lba":"zz"})")["error"], "bad lba");
    EXPECT_TRUE(ask(R"({"cmd":"cdrom_sector_history","id":1,"lba":"0x10"})")["entries"].empty());
    // No DMA was started in frame 40, so the filtered history is empty.
    EXPECT_EQ(ask(R"({"cmd":"dma_cdrom_history","id":1,"frame_lo":40,"frame_hi":40})")["emitted"], 0);
    EXPECT_TRUE(ask(R"({"cmd":"dma_trace_dump","id":1,"count":0})")["entries"].is_array());
}

TEST(DebugDevices, CardTxnDumpShowsTheOpenTransactionUnderTheSlotFilter) {
    char dir[] = "/tmp/corvane-cardtxn-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    ASSERT_EQ(psx_card_open_slots(dir, nullptr), 2);
    psx_sio_select_card_port(0);
    // 0x81 addresses the card and 0x52 is the read command. Stopping after these two bytes leaves
    // the transaction unfinished.
    psx_card_exchange_byte(0x81);
    psx_card_exchange_byte(0x52);  // read command: the transaction is open
    // Without an open transaction the checks below would have nothing to find, so the test stops
    // here if there is none.
    ASSERT_NE(psx_card_txn_current(), nullptr);
    const json all = ask(R"({"cmd":"card_txn_dump","id":1})");
    EXPECT_EQ(all["open"], true);
    ASSERT_EQ(all["emitted"], all["entries"].size());
    ASSERT_FALSE(all["entries"].empty());
    // The unfinished transaction is listed after the completed ones, marked live and with "open"
    // in place of an end reason.
    const json &live = all["entries"].back();
    EXPECT_EQ(live["live"], true);
    EXPECT_EQ(live["slot"], 0);
    EXPECT_EQ(live["end_reason"], "open");
    // The list of sent bytes must be as long as the byte count, so no unused buffer space is
    // printed.
    EXPECT_EQ(live["tx"].size(), live["bytes"].get<size_t>());
    // The transaction is on slot 0, so a filter for slot 1 must hide it even though it is still
    // open.
    EXPECT_EQ(ask(R"({"cmd":"card_txn_dump","id":1,"slot":1})")["emitted"], 0);
    std::filesystem::remove_all(dir);
}

}  // namespace

namespace {

// Every device row is built: with its default arguments each answers JSON
// that parses (pieces may end their own lines), never "not available".
TEST(DebugDevices, EveryDeviceRowIsBuilt) {
    // Each name is sent with only an id, so a command listed here must cope with having no
    // arguments of its own.
    const char *rows[] = {
        "turbo_loads", "cdrom_instant_rate", "cdrom_bursts", "cd_overwrite", "cd_read_log", "cdrom_state",
        "fmv_state", "mdec_state", "mdec_trace", "spu_status", "spu_voices", "spu_events",
        "gpu_state", "gpu_ring_stats", "gpu_opcodes", "gpu_frame_dump", "capture_quads", "get_quads",
        "c0_history", "a0_history",
        "sio_state", "sio_trace", "sio_irq_dump", "sio_burst_stats", "sio_arm_audit", "pace_state", "pad_status",
        "pad_cfg", "sio_pc_trace", "chain_trace",
        "mc_status", "card_data_writes", "card_data_writes_reset", "card_read_summary", "card_read_summary_reset",
        "card_txn_dump", "card_mgr_trace", "card_mgr_clear", "card_trace_dump",
        "timers_state", "cycles_to_next_event", "irq_state", "imask_trace", "critsec_ring", "hle_dump",
        "bioscall_dump", "unknown_dispatch_log", "dispatch_stats", "ping", "dispatch_tail", "dispatch_check",
        "card_buffer_dump", "dma_trace_dump", "dma_cdrom_history", "cdrom_trace_dump", "cdrom_command_history",
        "cdrom_sector_history", "cdrom_sector_dump",
        "devtrace_dump", "parity_dump", "event_ring_dump", "overlay_native_event_granularity",
    };
    // Adding or removing a name means changing this number too.
    ASSERT_EQ(sizeof rows / sizeof rows[0], 62u);
    // event_ring_dump writes its file beneath the output folder.
    char dir[] = "/tmp/corvane-rows-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The folder has to be set before the loop, because one of the commands writes its file during
    // it.
    ASSERT_EQ(psx_debug_out_set_folder(dir), 0);
    std::set<std::string> seen;
    for (const char *name : rows) {
        // insert reports false for a name already seen, so a duplicate cannot make up the expected
        // 62.
        EXPECT_TRUE(seen.insert(name).second) << name;
        size_t len = 0;
        const std::string line = std::string(R"({"cmd":")") + name + R"(","id":11})";
        const char *reply = psx_debug_execute(line.c_str(), &len);
        const std::string text(reply, len);
        EXPECT_EQ(text.find("not available"), std::string::npos) << text;
        ASSERT_FALSE(text.empty()) << name;
        // Newlines after the value are whitespace to the parser, so replies that end in more than
        // one still parse.
        const json j = json::parse(text, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << text;
        EXPECT_EQ(j["id"], 11) << name;
        // Only the type is checked, because some commands rightly refuse a call without arguments:
        // gpu_frame_dump answers "missing frame".
        EXPECT_TRUE(j["ok"].is_boolean()) << name;
    }
    // Checked while the folder still exists: the file must have been written beneath it and not in
    // the working directory.
    EXPECT_TRUE(std::filesystem::exists(std::string(dir) + "/event_ring.json"));
    std::filesystem::remove_all(dir);
}

}  // namespace
