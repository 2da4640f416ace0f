// Overlay-tier commands through the execute seam: the knobs reach the tier,
// and every reply that carries a tier object parses whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/mem.h"
#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "overlay/jit_worker.h"
#include "overlay/overlay.h"
#include "tests/support/file_faults.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Passes one command line to psx_debug_execute and copies the reply by its reported length, so
// error replies can be compared byte for byte.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// The parse covers the reply from end to end and throws on a cut or badly escaped one, which the
// tests of long texts rely on.
json run_json(const std::string &line) { return json::parse(run(line)); }

TEST(DebugOverlay, IrqRateLimitOfZeroOrLessMeansOne) {
    struct Case {
        const char *args;
        int want;
    } cases[] = {{"", 1}, {R"(,"n":0)", 1}, {R"(,"n":-4)", 1}, {R"(,"n":7)", 7}};
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"overlay_irq_ratelimit","id":1)") + c.args + "}");
        EXPECT_EQ(j["ratelimit"], c.want) << c.args;
        EXPECT_EQ(j["irq_suppress"], 1);
        // Both start at values that no case expects, so a getter that left them untouched would
        // fail the checks.
        int32_t on = 0;
        uint32_t n = 0;
        // Asks the tier itself, since a reply that merely repeated the request would prove
        // nothing. The null skips the output not needed here.
        psx_overlay_irq_get_suppress(&on, &n, nullptr);
        EXPECT_EQ(on, 1);
        // The limit is unsigned in the tier, so a negative n handed straight on would turn huge,
        // -4 becoming 4294967292, instead of 1.
        EXPECT_EQ(n, (uint32_t)c.want) << c.args;
    }
    const json j = run_json(R"({"cmd":"overlay_irq_suppress_off","id":2})");
    EXPECT_EQ(j["irq_suppress"], 0);
    EXPECT_EQ(j["was_suppressed"], 0);
    int32_t on = 1;
    psx_overlay_irq_get_suppress(&on, nullptr, nullptr);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(run_json(R"({"cmd":"overlay_irq_suppress_on","id":3})")["irq_suppress"], 1);
    psx_overlay_irq_get_suppress(&on, nullptr, nullptr);
    EXPECT_EQ(on, 1);
    // The tier keeps this state for the whole process, so suppression is switched off again for
    // the tests that follow.
    psx_overlay_irq_set_suppress(0, 0);
}

TEST(DebugOverlay, NativeBlockClearsThenAdds) {
    psx_overlay_native_block_clear();
    psx_overlay_native_block_add(0x00011000u);
    psx_overlay_native_block_add(0x00012000u);
    struct Case {
        const char *args;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"0x00011000", "0x00012000"}},
        {R"(,"addr":"0x80013000")", {"0x00011000", "0x00012000", "0x00013000"}},
        {R"(,"clear":1,"addr":"0x80098000")", {"0x00098000"}},  // exactly that address
        {R"(,"clear":1)", {}},
    };
    // The list lives on from case to case, so their order matters. The third one clears before it
    // adds and therefore ends with its own address alone. Addresses are kept without their top
    // bits: 0x80013000 is listed as 0x00013000.
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"overlay_native_block","id":4)") + c.args + "}");
        EXPECT_EQ(j["blocked"].get<std::vector<std::string>>(), c.want) << c.args;
        EXPECT_EQ(j["count"], c.want.size()) << c.args;
    }
    // The last case left the list empty, so the count of 0 below shows that the unreadable address
    // was not added as some number.
    EXPECT_EQ(run(R"({"cmd":"overlay_native_block","id":5,"clear":1,"addr":"xyz"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"bad addr\"}\n");
    EXPECT_EQ(run_json(R"({"cmd":"overlay_native_block","id":5})")["count"], 0);  // the bad request changed nothing
}

TEST(DebugOverlay, SwitchesReachTheTier) {
    struct Case {
        const char *cmd, *key;
        int value;
        // Reads the setting from the tier, so that the switch is checked apart from what the reply
        // says.
        int32_t (*get)(void);
    } cases[] = {
        {"overlay_native_off", "native_exec", 0, psx_overlay_get_native_exec},
        {"overlay_native_on", "native_exec", 1, psx_overlay_get_native_exec},
        {"overlay_diff_on", "diff_mode", 1, psx_overlay_get_diff_mode},
        {"overlay_diff_off", "diff_mode", 0, psx_overlay_get_diff_mode},
    };
    // In this order the table leaves native execution on and diff mode off when the test ends.
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":")") + c.cmd + R"(","id":6})");
        EXPECT_EQ(j[c.key], c.value) << c.cmd;
        EXPECT_EQ(c.get(), c.value) << c.cmd;
    }
}

TEST(DebugOverlay, ProbeArmsAndReadsBack) {
    json j = run_json(R"({"cmd":"overlay_cps_probe","id":7,"addr":"0x80098010"})");
    EXPECT_EQ(j["probe_pc"], "0x00098010");
    EXPECT_EQ(j["count"], 0);
    // Without an address the request only reads, so it must show the one armed just before,
    // already reduced from 0x80098010 to 0x00098010.
    j = run_json(R"({"cmd":"overlay_cps_probe","id":7})");
    EXPECT_EQ(j["probe_pc"], "0x00098010");
    EXPECT_EQ(run(R"({"cmd":"overlay_cps_probe","id":7,"addr":"g"})"), "{\"id\":7,\"ok\":false,\"error\":\"bad addr\"}\n");
}

TEST(DebugOverlay, TierObjectsParse) {
    const struct {
        const char *cmd, *key;
    } cases[] = {
        {"overlay_candidates", "candidates"},   {"overlay_native_ring", "ring"},
        {"overlay_shadow_detail", "detail"},    {"overlay_shadow_dump", "shadow"},
        {"autocompile_status", "compile"},
    };
    // The check that matters most is the parse in run_json: each reply embeds an object written by
    // the tier, and one that was cut short would throw before its key is looked up.
    for (const auto &c : cases) {
        const json j = run_json(std::string(R"({"cmd":")") + c.cmd + R"(","id":8})");
        EXPECT_EQ(j["ok"], true) << c.cmd;
        EXPECT_TRUE(j.contains(c.key)) << c.cmd;
    }
    const json j = run_json(R"({"cmd":"overlay_capture_dump","id":9})");
    // Compared with the tier's own count, not a fixed number, so the check holds whatever has been
    // captured.
    EXPECT_EQ(j["capture_entries"], psx_overlay_capture_count());
    EXPECT_EQ(run_json(R"({"cmd":"overlay_rescan","id":10})")["ok"], true);
}

// CRC-32 (reflected, polynomial 0xEDB88320), bit by bit.
uint32_t crc32_ref(const uint8_t *p, size_t n) {
    // Starting from all ones and inverting at the end is the usual CRC-32 convention, the one zlib
    // follows. Without either step the file names below would not match.
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; i++) {
        c ^= p[i];
        // 0u - (c & 1u) is all ones if the low bit is set and zero if not, so the polynomial is
        // mixed in only for a set bit, without a branch.
        for (int k = 0; k < 8; k++) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// Eight upper-case digits with leading zeros, so 0x1AB gives 000001AB. Dump files are named in
// this form, and the zeros matter for a CRC with a small value.
std::string hex8(uint32_t v) {
    char b[16];
    snprintf(b, sizeof b, "%08X", v);
    return b;
}

// Reads raw bytes, which the comparison of dumped regions with RAM needs; a file that cannot be
// opened gives an empty string.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The page marks belong to the memory module and outlive a test, so they are cleared on both sides
// of it. RAM contents stay as planted, which does no harm here because unmarked pages are not
// dumped.
class DebugOverlayDump : public ::testing::Test {
protected:
    fs::path root, out;
    void SetUp() override {
        file_faults::reset();
        root = fs::temp_directory_path() / ("dbg_ovl_" + std::to_string(getpid()));
        fs::remove_all(root);
        out = root / "out";
        fs::create_directories(out);
        fs::create_directories(root / "elsewhere");
        // The link lies inside the output folder but leads out of it, for the cases that must be
        // refused.
        fs::create_symlink(root / "elsewhere", out / "link");
        ASSERT_EQ(psx_debug_out_set_folder(out.c_str()), 0);
        clear_marks();
    }
    void TearDown() override {
        file_faults::reset();
        clear_marks();
        fs::remove_all(root);
    }
    static void clear_marks() {
        // The bitmap is restored from zeros over its full word count; a shorter vector would leave
        // the marks of the last pages unaddressed.
        std::vector<uint32_t> zero(psx_mem_interp_bitmap_words(), 0);
        psx_mem_interp_bitmap_restore(zero.data(), (uint32_t)zero.size());
    }
    // Marks pages [first, first + n) and fills them with a pattern of seed.
    static void plant(uint32_t first, uint32_t n, uint8_t seed) {
        uint8_t *ram = psx_mem_ram();
        // Byte i is (seed + 7 * i) modulo 256. Different seeds give different contents, which
        // keeps the files apart, since they are named by CRC.
        for (uint32_t i = 0; i < n * 4096; i++) ram[first * 4096 + i] = (uint8_t)(seed + i * 7);
        psx_mem_mark_interp_pages(first * 4096, n * 4096);
    }
};

TEST_F(DebugOverlayDump, NoMarkedPageWritesNothing) {
    const json j = run_json(R"({"cmd":"overlay_dump","id":20,"dir":"d"})");
    EXPECT_EQ(j["regions"].size(), 0u);
    // The folder itself is made even with nothing to put in it: fs::is_empty throws if the path
    // does not exist.
    EXPECT_TRUE(fs::is_empty(out / "d"));
}

TEST_F(DebugOverlayDump, RegionsFromTheStartPageNamedByCrc) {
    plant(100, 1, 1);  // below page 152: never listed from the default start
    plant(152, 2, 2);
    plant(510, 2, 3);  // reaches the last page
    const uint8_t *ram = psx_mem_ram();
    const uint32_t crc_a = crc32_ref(ram + 152 * 4096, 2 * 4096), crc_b = crc32_ref(ram + 510 * 4096, 2 * 4096);
    // Three spellings of one start: page 152 begins at 152 * 4096 = 0x98000, and 0x80098000
    // differs from it only in the top bits.
    const char *lines[] = {
        R"({"cmd":"overlay_dump","id":21})",
        R"({"cmd":"overlay_dump","id":21,"lo":"0x98000"})",
        R"({"cmd":"overlay_dump","id":21,"lo":"0x80098000"})",
    };
    for (const char *line : lines) {
        const json j = run_json(line);
        ASSERT_EQ(j["regions"].size(), 2u) << line;
        EXPECT_EQ(j["regions"][0]["addr"], "0x00098000");
        // Neighbouring marked pages join into one region, so pages 152 and 153 make 2 * 4096 =
        // 8192 bytes under a single CRC.
        EXPECT_EQ(j["regions"][0]["size"], 8192);
        EXPECT_EQ(j["regions"][0]["crc32"], "0x" + hex8(crc_a));
        EXPECT_EQ(j["regions"][0]["written"], true);
        // 510 * 4096 = 0x1FE000. This run has no unmarked page behind it to end it, so the scan
        // has to close it at the end of RAM.
        EXPECT_EQ(j["regions"][1]["addr"], "0x001FE000");
        EXPECT_EQ(j["regions"][1]["file"], hex8(crc_b) + ".bin");
        // From the second round on the files already exist under the same names, and the regions
        // must still be reported as written.
        EXPECT_EQ(j["regions"][1]["written"], true);
    }
    EXPECT_EQ(slurp(out / "overlays" / (hex8(crc_a) + ".bin")), std::string((const char *)ram + 152 * 4096, 8192));
    EXPECT_EQ(slurp(out / "overlays" / (hex8(crc_b) + ".bin")), std::string((const char *)ram + 510 * 4096, 8192));
    // Starting from 0 brings in page 100 as well, which makes three regions.
    EXPECT_EQ(run_json(R"({"cmd":"overlay_dump","id":22,"lo":"0x0"})")["regions"].size(), 3u);
}

TEST_F(DebugOverlayDump, BadArgumentsAndRefusedFolders) {
    plant(152, 1, 4);
    struct Case {
        const char *line, *error;
    } cases[] = {
        {R"({"cmd":"overlay_dump","id":23,"lo":"0x200000"})", "bad lo"},
        {R"({"cmd":"overlay_dump","id":23,"lo":"0x80200000"})", "bad lo"},
        {R"({"cmd":"overlay_dump","id":23,"lo":"many"})", "bad lo"},
        {R"({"cmd":"overlay_dump","id":23,"dir":"../x"})", "path refused"},
        {R"({"cmd":"overlay_dump","id":23,"dir":"link"})", "path refused"},
        {R"({"cmd":"overlay_dump","id":23,"dir":"link/sub"})", "path refused"},
    };
    // RAM ends at 512 * 4096 = 0x200000, so that start is the first one out of range, and
    // 0x80200000 is the same place with top bits set. The link cases look like paths inside the
    // folder and are refused for where they lead.
    for (const Case &c : cases)
        EXPECT_EQ(run(c.line), std::string("{\"id\":23,\"ok\":false,\"error\":\"") + c.error + "\"}\n") << c.line;
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_TRUE(fs::is_empty(root / "elsewhere"));
}

TEST_F(DebugOverlayDump, FailedWriteIsReportedAndLeavesNoShortFile) {
    plant(152, 1, 5);
    // Needs a seed of its own: with equal contents both regions would have the same CRC and share
    // one file, and the count of 2 at the end would fail.
    plant(160, 1, 6);
    file_faults::fail_write = 1;  // every write fails
    json j = run_json(R"({"cmd":"overlay_dump","id":24})");
    // Both regions are listed although no write succeeds. Failure is reported region by region,
    // and the first one does not stop the second.
    ASSERT_EQ(j["regions"].size(), 2u);
    EXPECT_EQ(j["regions"][0]["written"], false);
    EXPECT_EQ(j["regions"][1]["written"], false);
    EXPECT_TRUE(fs::is_empty(out / "overlays"));
    file_faults::reset();
    file_faults::short_write = 100;  // one write stops early: the writer goes on
    j = run_json(R"({"cmd":"overlay_dump","id":24})");
    EXPECT_EQ(j["regions"][0]["written"], true);
    EXPECT_EQ(j["regions"][1]["written"], true);
    int files = 0;
    for (const auto &e : fs::directory_iterator(out / "overlays")) {
        // A full page on disk shows that the writer carried on behind the early stop and did not
        // take the short count for the end.
        EXPECT_EQ(fs::file_size(e.path()), 4096u) << e.path();
        files++;
    }
    EXPECT_EQ(files, 2);
}

TEST_F(DebugOverlayDump, FingerprintDumpGoesThroughTheWriter) {
    const uint64_t before = psx_overlay_fp_count();
    // Rests on no earlier test in the process having filled the ring; the zero entries and the
    // bare list at the end depend on it.
    ASSERT_EQ(before, 0u);  // nothing ran: the ring is empty
    std::ofstream(out / "fp.json") << "old";
    file_faults::fail_write = 1;
    EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":26,"path":"fp.json"})"),
              "{\"id\":26,\"ok\":false,\"error\":\"write failed\"}\n");
    EXPECT_EQ(slurp(out / "fp.json"), "old");
    file_faults::reset();
    EXPECT_EQ(run(R"({"cmd":"overlay_fp_dump","id":26,"path":"../fp.json"})"),
              "{\"id\":26,\"ok\":false,\"error\":\"path refused\"}\n");
    // Without a path the dump goes to its default name, and an empty ring still gives a valid JSON
    // list.
    const json j = run_json(R"({"cmd":"overlay_fp_dump","id":26})");
    EXPECT_EQ(j["file"], "overlay_fp.json");
    EXPECT_EQ(j["entries"], 0);
    EXPECT_EQ(slurp(out / "overlay_fp.json"), "[]\n");
}

TEST(DebugOverlay, LoaderStatusEscapesTheRootWhole) {
    const std::string cache_root = "/tmp/odd \"cache\" \\ root\x01";
    psx_overlay_init(cache_root.c_str(), "GAME01");
    const json j = run_json(R"({"cmd":"overlay_loader_status","id":25})");
    EXPECT_EQ(j["cache_dir"], cache_root);
    EXPECT_EQ(j["game_id"], "GAME01");
    EXPECT_TRUE(j.contains("gen_fastpath"));
    EXPECT_TRUE(j.contains("last_msg"));
}

TEST(DebugOverlay, LoaderStatusCutsLongTextsAtWholeEscapes) {
    // 511 quotes escape to 1022 characters: 383 whole escapes fit in 766.
    psx_overlay_init(std::string(511, '"').c_str(), "GAME01");
    // 255 control bytes escape to six characters each: 85 fit in 510.
    psx_overlay_log("%s", std::string(255, '\x01').c_str());
    const json j = run_json(R"({"cmd":"overlay_loader_status","id":27})");
    EXPECT_EQ(j["cache_dir"], std::string(383, '"'));
    EXPECT_EQ(j["last_msg"], std::string(85, '\x01'));
    EXPECT_TRUE(j.contains("gen_fastpath"));  // the counters after them are whole
}

TEST(DebugOverlay, SljitTryNeedsAnAddress) {
    uint64_t compiles = 0, declines = 0;
    // The counters run for the whole process, so they are read before and after and compared, not
    // expected to be zero.
    psx_jit_get_stats(nullptr, nullptr, &compiles, &declines, nullptr);
    // A missing address, the number 0 and an empty string all count as none given. This refusal
    // uses the key err, while an unreadable address is answered under error.
    const std::string need = "{\"id\":30,\"ok\":false,\"err\":\"need addr\"}\n";
    EXPECT_EQ(run(R"({"cmd":"sljit_try","id":30})"), need);
    EXPECT_EQ(run(R"({"cmd":"sljit_try","id":30,"addr":0})"), need);
    EXPECT_EQ(run(R"({"cmd":"sljit_try","id":30,"addr":""})"), need);
    EXPECT_EQ(run(R"({"cmd":"sljit_try","id":30,"addr":"zz"})"), "{\"id\":30,\"ok\":false,\"error\":\"bad addr\"}\n");
    uint64_t compiles_after = 0, declines_after = 0;
    psx_jit_get_stats(nullptr, nullptr, &compiles_after, &declines_after, nullptr);
    EXPECT_EQ(compiles_after, compiles);  // nothing was compiled
    EXPECT_EQ(declines_after, declines);
}

TEST(DebugOverlay, SljitTryCompilesTheFunctionInRam) {
    // addiu v0, a0, 1; jr ra; nop
    const uint32_t words[] = {0x24820001u, 0x03E00008u, 0u};
    // The request names 0x80130000, which is offset 0x130000 in RAM, so the code has to be placed
    // there before the command runs.
    memcpy(psx_mem_ram() + 0x130000u, words, sizeof words);
    const json j = run_json(R"({"cmd":"sljit_try","id":31,"addr":"0x80130000"})");
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["addr"], "0x80130000");
    EXPECT_EQ(j["compiled"], 1);
    // The nop in the delay slot of jr ra belongs to the function, so three instructions are
    // counted, 3 * 4 = 12 bytes of code.
    EXPECT_EQ(j["insns"], 3);
    EXPECT_EQ(j["code_lo"], "0x00130000");
    EXPECT_EQ(j["code_len"], 12);
    // A compile also makes the code known to the tier: the lookup of its physical address must now
    // find an entry.
    EXPECT_GE(psx_overlay_lookup(0x130000u), 0);
    // A word the translator declines (syscall): compiled 0.
    const uint32_t bad[] = {0x0000000Cu, 0x03E00008u, 0u};
    memcpy(psx_mem_ram() + 0x130100u, bad, sizeof bad);
    const json k = run_json(R"({"cmd":"sljit_try","id":32,"addr":"0x80130100"})");
    EXPECT_EQ(k["compiled"], 0);
    EXPECT_EQ(k["insns"], 0);
}

TEST(DebugOverlay, SljitStatusNamesTheActiveBackend) {
    psx_overlay_backend_select("sljit", 0);
    json j = run_json(R"({"cmd":"sljit_status","id":33})");
    EXPECT_EQ(j["backend"], "sljit");
    EXPECT_EQ(j["available"], 1);
    // Only the presence of the keys is checked, since the counters depend on which tests ran
    // before in the same process.
    for (const char *key : {"selftest_ok", "live", "compiles", "declines", "bytes_emitted", "shards_registered",
                            "obsoleted", "reloaded", "reload_seen", "reload_hdrbad", "reload_deserfail", "persist_on",
                            "persist_calls", "persist_writes", "persist_dbg"})
        EXPECT_TRUE(j.contains(key)) << key;
    EXPECT_EQ(j["selftest_ok"], 1);
    // The status command must also answer while another backend is active, and then name that one.
    psx_overlay_backend_select("gcc", 1);
    EXPECT_EQ(run_json(R"({"cmd":"sljit_status","id":34})")["backend"], "gcc");
}

TEST(DebugOverlay, SljitAsyncEscapesTheCacheDirWhole) {
    const std::string cache_root = "/tmp/odd \"cache\" \\ root\x01";
    psx_overlay_init(cache_root.c_str(), "GAME01");
    const json j = run_json(R"({"cmd":"sljit_async","id":35})");
    // The path is built from the root, the game id and the backend and platform folders. The last
    // part is asked of the tier, so the test need not follow changes to that name.
    EXPECT_EQ(j["cache_dir"], cache_root + "/GAME01/sljit/linux-x64/" + psx_overlay_cg_dir_name());
    EXPECT_EQ(j["worker_running"], 0);
    EXPECT_EQ(j["enqueued"], 0);
    EXPECT_EQ(j["queued_now"], 0);
    // empty() is also true for a null value, so the type is checked on its own to make sure the
    // reply holds a list.
    EXPECT_TRUE(j["recent"].is_array());
    EXPECT_TRUE(j["recent"].empty());
}

}  // namespace
