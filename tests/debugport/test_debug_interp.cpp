// Interpreted-code inspection commands through the execute seam: the logs as
// replies and files, the watches and freezes, the break latch, the runner's
// statistics. Expected records are the ones each case plants by hand.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/function_entry.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "diagnostics/trace.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Sends one command line through psx_debug_execute and copies the reply by the length it reports,
// so a test can compare the exact bytes, closing newline included.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// Parses the whole reply; json::parse throws on malformed or cut text, so a broken reply fails the
// test even where no field of it is checked.
json run_json(const std::string &line) { return json::parse(run(line)); }

// Collects the sequence numbers in the order of the reply, so one comparison with a vector checks
// both which records passed the filters and how they are sorted.
std::vector<uint64_t> seqs(const json &j) {
    std::vector<uint64_t> out;
    for (const json &e : j["entries"]) out.push_back(e["seq"].get<uint64_t>());
    return out;
}

// Reads the file as raw bytes. A file that cannot be opened gives an empty string, so a match with
// non-empty text also proves that the file exists.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Six instruction records, seq k at pc 0x1000 + 4k; s0 changes on odd k.
void plant_insn_log() {
    // The ring is global, so records that another test left are wiped before the six are planted.
    memset(g_psx_insn_ring, 0, sizeof g_psx_insn_ring);
    for (uint32_t k = 0; k < 6; k++) {
        InsnLogEntry &e = g_psx_insn_ring[k];
        e.seq = k;
        e.pc = 0x1000 + 4 * k;
        e.s0_before = k;
        // Odd records gain 0x100, so k = 5 goes from 0x5 to 0x105. Even records have equal before
        // and after values, which is what the changed-only filter has to drop.
        e.s0_after = (k & 1) ? k + 0x100 : k;
        e.tcb = 0xA000 + k;
    }
    // The counter is the number of the next record, one past the newest: with 6 the live records
    // are seq 0 to 5.
    g_psx_insn_log_seq = 6;
}

TEST(DebugInterp, InsnLogWindowChangedOnlyAndCount) {
    plant_insn_log();
    struct Case {
        // Spliced into the request right behind the id, so a non-empty text has to bring its own
        // leading comma.
        const char *args;
        std::vector<uint64_t> want;
        // The flag as the reply should give it back: a request of 7 is reported as 1.
        int changed_only;
    } cases[] = {
        {"", {5, 4, 3, 2, 1, 0}, 0},
        {R"(,"pc_lo":"0x1004","pc_hi":"0x1010")", {3, 2, 1}, 0},  // hi itself is outside
        {R"(,"changed_only":1)", {5, 3, 1}, 1},
        {R"(,"changed_only":7,"count":1)", {5}, 1},               // the newest passing record
        {R"(,"count":0)", {5}, 0},                                // clamped to 1
        {R"(,"pc_lo":"0x2000","pc_hi":"0x1000")", {}, 0},         // lo above hi
    };
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"dirty_insn_log","id":3)") + c.args + "}");
        EXPECT_EQ(seqs(j), c.want) << c.args;
        // The filters and the count narrow only the emitted number. The total and the available
        // number go on describing the log itself, so they stay 6 even for the window that matches
        // nothing.
        EXPECT_EQ(j["total"], 6u);
        EXPECT_EQ(j["available"], 6u);
        EXPECT_EQ(j["changed_only"], c.changed_only) << c.args;
        EXPECT_EQ(j["emitted"], c.want.size()) << c.args;
    }
    // The newest record is k = 5, so its pc is 0x1000 + 4 * 5 = 0x1014 and its tcb is 0xA005.
    const json j = run_json(R"({"cmd":"dirty_insn_log","id":3,"count":1})");
    EXPECT_EQ(j["entries"][0]["pc"], "0x00001014");
    EXPECT_EQ(j["entries"][0]["before_s0"], "0x00000005");
    EXPECT_EQ(j["entries"][0]["after_s0"], "0x00000105");
    EXPECT_EQ(j["entries"][0]["current_tcb"], "0x0000A005");
    // A bound that is not a number refuses the whole request and names the argument; it is not
    // read as zero.
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_log","id":4,"pc_lo":"zz"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"bad pc_lo\"}\n");
}

// Plants just the three newest records of a ring whose total has passed its size, then reads them
// back across the wrap from slot 0 to slot 0xFFFF.
TEST(DebugInterp, FlowLogWrapsTheRingNewestFirst) {
    memset(g_psx_dirty_flow_ring, 0, sizeof g_psx_dirty_flow_ring);
    // Total 0x10002: the newest three sit in slots 1, 0 and 0xFFFF.
    const struct {
        // The slot is the sequence number modulo 0x10000: 0x10001 lands in slot 1, 0x10000 in slot
        // 0 and 0xFFFF in the last slot.
        uint32_t slot;
        uint64_t seq;
        uint32_t target;
    } recs[] = {{1, 0x10001, 0x8000}, {0, 0x10000, 0x9000}, {0xFFFF, 0xFFFF, 0x8004}};
    for (const auto &r : recs) {
        g_psx_dirty_flow_ring[r.slot].seq = r.seq;
        g_psx_dirty_flow_ring[r.slot].target_pc = r.target;
        // Kept eight bytes below the target so that the two addresses cannot be confused in a
        // reply: the newest record has target 0x8000 and is expected to report pc 0x7FF8.
        g_psx_dirty_flow_ring[r.slot].branch_pc = r.target - 8;
    }
    g_psx_dirty_flow_total = 0x10002;
    struct Case {
        const char *args;
        std::vector<uint64_t> want;
    } cases[] = {
        {R"(,"count":3)", {0x10001, 0x10000, 0xFFFF}},
        {R"(,"count":3,"target_lo":"0x8000","target_hi":"0x9000")", {0x10001, 0xFFFF}},
        {R"(,"count":2,"target_lo":"0x8004","target_hi":"0x9001")", {0x10000, 0xFFFF}},
    };
    // The window [0x8000, 0x9000) drops seq 0x10000, whose target is 0x9000 itself. The third
    // window ends at 0x9001 and keeps it, but starts at 0x8004 and drops seq 0x10001. That case
    // still gets two records for a count of 2, so the count applies to matches and not to records
    // looked at.
    for (const auto &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"dirty_flow_log","id":5)") + c.args + "}");
        EXPECT_EQ(seqs(j), c.want) << c.args;
        // The total is 0x10002, but two records have been overwritten, so the available number
        // stops at the ring size.
        EXPECT_EQ(j["available"], 0x10000u);
    }
    const json j = run_json(R"({"cmd":"dirty_flow_log","id":5,"count":1})");
    EXPECT_EQ(j["entries"][0]["pc"], "0x00007FF8");
    // Set back to 0 because the counter is global and would otherwise announce these records to
    // later tests.
    g_psx_dirty_flow_total = 0;
}

// The same counter value is read twice, first without a ring and then with one. While the pointer
// is null the log counts as empty, although the counter claims eight records.
TEST(DebugInterp, BlockLogReadsTheMappedRingOnly) {
    std::vector<DirtyBlockEntry> ring(8);
    // Record k has target 0x100 * k, so the window [0x200, 0x500) further down selects 2, 3 and 4,
    // with 0x500 itself outside.
    for (uint32_t k = 0; k < 8; k++) ring[k] = DirtyBlockEntry{k, 0x100u * k, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    g_psx_dirty_block_seq = 8;
    g_psx_dirty_block_ring = nullptr;
    json j = run_json(R"({"cmd":"dirty_block_log","id":6})");
    EXPECT_EQ(j["available"], 0u);
    EXPECT_EQ(seqs(j), std::vector<uint64_t>{});
    g_psx_dirty_block_ring = ring.data();
    j = run_json(R"({"cmd":"dirty_block_log","id":6,"target_lo":"0x200","target_hi":"0x500"})");
    EXPECT_EQ(seqs(j), (std::vector<uint64_t>{4, 3, 2}));
    EXPECT_EQ(j["available"], 8u);
    // The ring is a local vector, so the global pointer must be dropped before the vector dies and
    // leaves it dangling.
    g_psx_dirty_block_ring = nullptr;
    g_psx_dirty_block_seq = 0;
}

// Gives each file test a fresh folder, named by process id so that parallel runs do not collide.
// The output folder sits one level below root, which lets a test look beside it for a file that
// got out.
class DebugInterpFiles : public ::testing::Test {
protected:
    fs::path root;
    void SetUp() override {
        file_faults::reset();
        root = fs::temp_directory_path() / ("dbg_interp_" + std::to_string(getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "out");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no dump command runs
        // after the output folder was turned down.
        ASSERT_EQ(psx_debug_out_set_folder((root / "out").c_str()), 0);
    }
    // Runs after the test body, when a ring planted from a local vector is already gone, so the
    // global pointer and the counters are reset here. The file faults are switched off before the
    // folder is removed.
    void TearDown() override {
        file_faults::reset();
        g_psx_dirty_block_ring = nullptr;
        g_psx_dirty_block_seq = 0;
        g_psx_insn_log_seq = 0;
        fs::remove_all(root);
    }
};

// The requests carry no path, so each command falls back to its own default file name. An empty
// log still has to produce valid JSON, a bare list, and not a file of zero length.
TEST_F(DebugInterpFiles, EmptyLogsWriteAnEmptyList) {
    g_psx_insn_log_seq = 0;
    g_psx_dirty_block_seq = 0;
    const struct {
        const char *cmd, *file;
    } cases[] = {{"dirty_insn_dump_file", "dirty_insn_log.json"}, {"dirty_block_dump_file", "dirty_block_log.json"}};
    for (const auto &c : cases) {
        const json j = run_json(std::string(R"({"cmd":")") + c.cmd + R"(","id":7})");
        EXPECT_EQ(j["ok"], true) << c.cmd;
        EXPECT_EQ(j["entries"], 0) << c.cmd;
        EXPECT_EQ(j["file"], c.file);
        EXPECT_EQ(slurp(root / "out" / c.file), "[]\n") << c.cmd;
    }
}

TEST_F(DebugInterpFiles, BlockRingStreamsOldestFirst) {
    // 3000 records with the ring's own numbering; only 0..2999 are read.
    std::vector<DirtyBlockEntry> ring(3000);
    // The target is 0x80000000 + k, so the last record, 2999 = 0xBB7, reads 0x80000BB7. The last
    // two initializers are the ones checked as sp and frame.
    for (uint32_t k = 0; k < 3000; k++) ring[k] = DirtyBlockEntry{k, 0x80000000u + k, 0, 0, 0, 0, 0, 0, 0, 0, 0x801FFF00u, k};
    g_psx_dirty_block_ring = ring.data();
    g_psx_dirty_block_seq = 3000;
    const json j = run_json(R"({"cmd":"dirty_block_dump_file","id":8,"path":"blocks.json"})");
    // Fatal on purpose: without a file the parse below would throw on empty text and hide the real
    // failure.
    ASSERT_EQ(j["ok"], true);
    EXPECT_EQ(j["entries"], 3000);
    const json f = json::parse(slurp(root / "out" / "blocks.json"));
    // The size is settled first because indexing a const json array past its end is undefined
    // behaviour.
    ASSERT_EQ(f.size(), 3000u);
    EXPECT_EQ(f[0]["seq"], 0u);
    EXPECT_EQ(f[2999]["seq"], 2999u);
    EXPECT_EQ(f[2999]["target"], "0x80000BB7");
    EXPECT_EQ(f[2999]["sp"], "0x801FFF00");
    EXPECT_EQ(f[2999]["frame"], 2999u);
}

// Runs a write fault, a path out of the folder and a good request against one file name. Both
// failures have their own error text, and the good request shows that the same path works once the
// fault is gone.
TEST_F(DebugInterpFiles, FailuresKeepTheOldFile) {
    plant_insn_log();
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // command runs.
    std::ofstream(root / "out" / "insn.json") << "old";
    file_faults::fail_write = 1;
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":9,"path":"insn.json"})"),
              "{\"id\":9,\"ok\":false,\"error\":\"write failed\"}\n");
    EXPECT_EQ(slurp(root / "out" / "insn.json"), "old");
    file_faults::reset();
    EXPECT_EQ(run(R"({"cmd":"dirty_insn_dump_file","id":9,"path":"../insn.json"})"),
              "{\"id\":9,\"ok\":false,\"error\":\"path refused\"}\n");
    // From the output folder, ../insn.json would land directly in root, so this is the place to
    // look for an escaped file.
    EXPECT_FALSE(fs::exists(root / "insn.json"));
    const json j = run_json(R"({"cmd":"dirty_insn_dump_file","id":9,"path":"insn.json"})");
    EXPECT_EQ(j["entries"], 6);
    const json f = json::parse(slurp(root / "out" / "insn.json"));
    ASSERT_EQ(f.size(), 6u);
    EXPECT_EQ(f[5]["after_s0"], "0x00000105");
    // The file records are narrower than those of dirty_insn_log, which do carry current_tcb.
    EXPECT_FALSE(f[5].contains("current_tcb"));
}

// A request without a value only reads the watch. A new value replaces it and clears the valid
// mark, so registers captured for the old value no longer count. An unreadable value leaves the
// watch as it was.
TEST(DebugInterp, RaLoadWatchArmsAndListsRegistersInOrder) {
    g_psx_ra_watch_value = 0x80011111u;
    g_psx_ra_watch_valid = 1;
    // Register i holds 0x100 + i, so ra, number 31, must read 0x11F.
    for (uint32_t i = 0; i < 32; i++) g_psx_ra_watch_regs[i] = 0x100u + i;
    // Plain json sorts object keys by name; ordered_json keeps them as they stand in the text,
    // which the check of the register order needs.
    nlohmann::ordered_json j = nlohmann::ordered_json::parse(run(R"({"cmd":"ra_load_watch","id":10})"));
    EXPECT_EQ(j["watch"], "0x80011111");
    EXPECT_EQ(j["valid"], 1);
    const char *names[] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                           "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                           "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
    int i = 0;
    for (auto it = j["regs"].begin(); it != j["regs"].end(); ++it, ++i) EXPECT_EQ(it.key(), names[i]);
    EXPECT_EQ(i, 32);
    EXPECT_EQ(j["regs"]["ra"], "0x0000011F");
    j = nlohmann::ordered_json::parse(run(R"({"cmd":"ra_load_watch","id":10,"value":"0x80022222"})"));
    EXPECT_EQ(j["watch"], "0x80022222");
    EXPECT_EQ(j["valid"], 0);
    EXPECT_EQ(g_psx_ra_watch_valid, 0);
    EXPECT_EQ(run(R"({"cmd":"ra_load_watch","id":10,"value":"q"})"), "{\"id\":10,\"ok\":false,\"error\":\"bad value\"}\n");
    EXPECT_EQ(g_psx_ra_watch_value, 0x80022222u);
}

TEST(DebugInterp, FreezeKnobs) {
    g_psx_insn_freeze_addr = 0x00012340u;
    g_psx_insn_freeze_count = 9;
    g_psx_trace_frozen = 1;
    struct Case {
        const char *line;
        uint32_t addr, nth;
    } cases[] = {
        {R"({"cmd":"insn_freeze","id":11})", 0x00012340u, 1},                          // keeps the address
        {R"({"cmd":"insn_freeze","id":11,"addr":"0x80045678","nth":3})", 0x00045678u, 3},  // physical
        {R"({"cmd":"insn_freeze","id":11,"nth":2})", 0x00045678u, 2},
    };
    // The order of the table matters because the cases share the globals: the third gives no
    // address and expects the one that the second set. A missing nth does not carry over in this
    // way but becomes 1, as in the first case.
    for (const Case &c : cases) {
        const json j = run_json(c.line);
        EXPECT_EQ(j["freeze_addr"].get<std::string>(), (std::string) "0x" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%08X", c.addr);
            return std::string(b);
        }()) << c.line;
        EXPECT_EQ(j["nth"], c.nth);
        // Arming also restarts the hit count and thaws the trace. The 9 and the 1 planted at the
        // top make the first case prove it.
        EXPECT_EQ(g_psx_insn_freeze_count, 0u);
        EXPECT_EQ(g_psx_trace_frozen, 0);
    }
    EXPECT_EQ(run(R"({"cmd":"insn_freeze","id":11,"addr":"zz"})"), "{\"id\":11,\"ok\":false,\"error\":\"bad addr\"}\n");
    // The refused request must leave the address of the last good one in place.
    EXPECT_EQ(g_psx_insn_freeze_addr, 0x00045678u);

    g_psx_insn_log_seq = 77;
    json j = run_json(R"({"cmd":"insn_freeze_status","id":12})");
    EXPECT_EQ(j["freeze_addr"], "0x00045678");
    EXPECT_EQ(j["nth"], 2);
    EXPECT_EQ(j["insn_log_seq"], 77);
    // No 77 records were planted, so the counter goes back to 0 before anything reads the log by
    // it.
    g_psx_insn_log_seq = 0;

    // Without a target the request keeps the current one, yet it still discards the snapshot and
    // thaws the trace.
    g_psx_freeze_target = 0x80010000u;
    g_psx_freeze_snap_valid = 1;
    g_psx_trace_frozen = 1;
    j = run_json(R"({"cmd":"insn_freeze_target","id":13})");
    EXPECT_EQ(j["freeze_on_target"], "0x80010000");
    EXPECT_EQ(g_psx_freeze_snap_valid, 0);
    EXPECT_EQ(g_psx_trace_frozen, 0);
    j = run_json(R"({"cmd":"insn_freeze_target","id":13,"target":"0x80020000"})");
    EXPECT_EQ(j["freeze_on_target"], "0x80020000");
    // Index 16 is s0 in MIPS register numbering. The reply lists the registers even while valid is
    // 0, so whoever reads it has to look at valid first.
    g_psx_freeze_snap_regs[16] = 0xDEADBEEFu;
    j = run_json(R"({"cmd":"insn_freeze_snapshot","id":14})");
    EXPECT_EQ(j["target"], "0x80020000");
    EXPECT_EQ(j["valid"], 0);
    EXPECT_EQ(j["regs"]["s0"], "0xDEADBEEF");

    j = run_json(R"({"cmd":"dirty_insn_gate","id":15,"lo":"0x1000"})");
    EXPECT_EQ(j["gate_lo"], "0x00001000");
    EXPECT_EQ(g_psx_insn_gate_lo, 0x1000u);
}

TEST(DebugInterp, BreakLatchAndRunnerRecords) {
    g_psx_dirty_break_armed = 1;
    g_psx_dirty_break_lo = 0x10000;
    g_psx_dirty_break_hi = 0x20000;
    g_psx_dirty_break_hits = 4;
    json j = run_json(R"({"cmd":"dirty_break_state","id":16})");
    EXPECT_EQ(j["active"], true);
    EXPECT_EQ(j["paused"], false);
    EXPECT_EQ(j["hi"], "0x00020000");
    EXPECT_EQ(j["hits"], 4);
    // The active field of the state reply follows the armed flag, so the next state request must
    // report false.
    EXPECT_EQ(run_json(R"({"cmd":"dirty_break_clear","id":17})")["ok"], true);
    EXPECT_EQ(g_psx_dirty_break_armed, 0);
    EXPECT_EQ(run_json(R"({"cmd":"dirty_break_state","id":16})")["active"], false);

    // A null message has to come out as an empty string, so that the reason is a string in either
    // case.
    g_psx_dirty_unsupported_msg = nullptr;
    EXPECT_EQ(run_json(R"({"cmd":"dirty_ram_unsupported","id":18})")["reason"], "");
    // The quotes and the newline need escaping in the reply; left raw they would make the parse
    // throw.
    g_psx_dirty_unsupported_msg = "op \"cop3\"\n";
    g_psx_dirty_unsup_last_pc = 0x80030000u;
    j = run_json(R"({"cmd":"dirty_ram_unsupported","id":18})");
    EXPECT_EQ(j["reason"], "op \"cop3\"\n");
    EXPECT_EQ(j["last_pc"], "0x80030000");
    g_psx_dirty_unsupported_msg = nullptr;

    memset(g_psx_dirty_entry_hash, 0, sizeof g_psx_dirty_entry_hash);
    g_psx_dirty_entry_hash[5] = DirtyEntryStat{0x00098000u, 3, 30, 2};
    g_psx_dirty_entry_hash[9] = DirtyEntryStat{0x00098100u, 0, 10, 0};  // no hits: empty
    g_psx_dirty_entry_hash[11] = DirtyEntryStat{0, 4, 10, 1};          // no pc: empty
    psx_mem_mark_interp_pages(0x00098000u, 0x1000);  // page 152: word 4, bit 24
    j = run_json(R"({"cmd":"dirty_ram_stats","id":19})");
    // A slot is listed only if both its pc and its hit count are non-zero, which leaves slot 5 out
    // of the three planted. Its 30 and 2 come back as insns and entries.
    ASSERT_EQ(j["per_pc"].size(), 1u);
    EXPECT_EQ(j["per_pc"][0]["pc"], "0x00098000");
    EXPECT_EQ(j["per_pc"][0]["insns"], 30);
    EXPECT_EQ(j["per_pc"][0]["entries"], 2);
    ASSERT_EQ(j["dirty_bitmap_words"].size(), psx_mem_interp_bitmap_words());
    // 0x98000 / 4096 is page 152 = 4 * 32 + 24, hence word 4 and mask 1 << 24. The mask keeps
    // other marked pages of the same word from upsetting the check.
    EXPECT_EQ(std::stoul(j["dirty_bitmap_words"][4].get<std::string>(), nullptr, 16) & 0x01000000u, 0x01000000u);
    memset(g_psx_dirty_entry_hash, 0, sizeof g_psx_dirty_entry_hash);
}

}  // namespace
