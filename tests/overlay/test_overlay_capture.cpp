// Overlay capture (blocks kept after the boot trigger, the captures file)
// and the autocompile trigger's period, pressure, spacing and cap.
#include <filesystem>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "frontend/frame.h"
#include "overlay/overlay.h"
#include "recompiler/captures.h"

// The disc-load answer the trigger sees (linked with --wrap).
static int g_load_active = 0;
extern "C" int __wrap_psx_cdrom_load_active(void) { return g_load_active; }

namespace {

// Under the system's temporary folder (TMPDIR), which the test command
// removes after the run.
std::string temp_dir() {
    std::error_code ec;
    std::string t = (std::filesystem::temp_directory_path(ec) / "ovl_capture_XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void clear_pages() {
    const std::vector<uint32_t> zero(psx_mem_interp_bitmap_words(), 0);
    psx_mem_interp_bitmap_restore(zero.data(), (uint32_t)zero.size());
}

void arm(const std::string &dir) {
    psx_overlay_capture_set_dir(dir.c_str());
    psx_overlay_capture_enable(1);
    g_psx_boot_trigger_hit = 1;
    const uint8_t b[4] = {1, 2, 3, 4};
    psx_overlay_capture_record(0x1F0000u, sizeof b, b);
}

std::string repeat(const char *s, int n) {
    std::string o;
    for (int i = 0; i < n; i++) o += s;
    return o;
}

}  // namespace

TEST(OverlayCapture, BlocksBeforeBootIgnoredFirstPerAddressKeptAndTableBounded) {
    const std::string dir = temp_dir();
    psx_overlay_capture_set_dir(dir.c_str());
    psx_overlay_capture_enable(1);
    const uint8_t a[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    const uint8_t b[8] = {0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB, 0xBB};

    // Before the boot trigger nothing is kept and the writer writes nothing.
    psx_overlay_capture_record(0x100000u, 8, a);
    EXPECT_EQ(psx_overlay_capture_count(), 0u);
    EXPECT_EQ(psx_overlay_capture_write(), 0);
    EXPECT_FALSE(exists(dir + "/overlay_captures.json"));

    g_psx_boot_trigger_hit = 1;
    psx_overlay_capture_record(0x100000u, 0, a);  // size 0: nothing
    EXPECT_EQ(psx_overlay_capture_count(), 0u);
    psx_overlay_capture_record(0x100008u, 8, b);
    psx_overlay_capture_record(0x100000u, 8, a);
    psx_overlay_capture_record(0x100000u, 8, b);  // same address: the first stays
    EXPECT_EQ(psx_overlay_capture_count(), 2u);
    // [0x100000, 0x100018): a, b, then eight zero bytes.
    uint8_t want[24] = {};
    std::memcpy(want, a, 8);
    std::memcpy(want + 8, b, 8);
    EXPECT_EQ(psx_overlay_capture_crc(0x100000u, 24), psx_crc32(want, 24));
    // Clipped at the range's end: only the first four bytes of a.
    EXPECT_EQ(psx_overlay_capture_crc(0x100000u, 4), psx_crc32(a, 4));
    // Above the 2 MiB RAM the caller is wrong: 0, nothing allocated.
    EXPECT_EQ(psx_overlay_capture_crc(0x100000u, 0x200001u), 0u);
    EXPECT_EQ(psx_overlay_capture_crc(0x100000u, 0xFFFFFFFFu), 0u);

    for (uint32_t i = 2; i < 4096; i++) psx_overlay_capture_record(0x180000u + 4 * i, 4, a);
    EXPECT_EQ(psx_overlay_capture_count(), 4096u);
    psx_overlay_capture_record(0x1C0000u, 4, a);  // the 4097th
    EXPECT_EQ(psx_overlay_capture_count(), 4096u);
}

TEST(OverlayCapture, FileTextForRunsAndPcTables) {
    const std::string dir = temp_dir();
    arm(dir);
    clear_pages();
    g_psx_overlay_base = 0x100000u;
    uint8_t *ram = psx_mem_ram();
    // Low run: page 2, one executed pc, no entry; its bytes start "Man".
    psx_mem_mark_interp_pages(0x2000u, 0x1000u);
    std::memcpy(ram + 0x2000, "Man", 3);
    // A marked run with no pc at all is left out.
    psx_mem_mark_interp_pages(0x150000u, 0x1000u);
    // A run to the end of RAM (two pages) ending in 0xFF 0xFF.
    psx_mem_mark_interp_pages(0x1FE000u, 0x2000u);
    ram[0x1FFFFE] = 0xFF;
    ram[0x1FFFFF] = 0xFF;
    // A run below the overlay floor (and above the low pages) is not written.
    psx_mem_mark_interp_pages(0x40000u, 0x1000u);

    g_psx_interp_pc_hash[9] = {0x2004u, 5};
    g_psx_interp_pc_hash[3] = {0x1FF010u, 2};
    g_psx_interp_pc_hash[4] = {0x1FE000u, 1};
    g_psx_interp_pc_hash[5] = {0x40000u, 1};
    g_psx_interp_pc_hash[6] = {0x1FE100u, 0};  // count 0: unused
    g_psx_dirty_entry_hash[100] = {0x1FE000u, 1, 3, 1};
    g_psx_dirty_entry_hash[7] = {0xA01FF000u, 2, 9, 0};  // an uncached alias of the same RAM

    ASSERT_EQ(psx_overlay_capture_write(), 0);
    const std::string text = slurp(dir + "/overlay_captures.json");
    // 4096 bytes: 1365 groups and one byte ("==" tail); 8192: 2730 groups
    // and two bytes, 0xFF 0xFF 0x00 -> "//8" and "=".
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"schema\": \"corvane overlay capture v2\",\n"
        "    \"load_addr\": \"0x80002000\",\n"
        "    \"size\": 4096,\n"
        "    \"bytes_b64\": \"TWFu" + repeat("AAAA", 1364) + "AA==\",\n"
        "    \"executed_pcs\": [\"0x80002004\"],\n"
        "    \"dispatch_entry_pcs\": [],\n"
        "    \"function_entry_pcs\": [],\n"
        "    \"seeds\": []\n"
        "  },\n"
        "  {\n"
        "    \"schema\": \"corvane overlay capture v2\",\n"
        "    \"load_addr\": \"0x801FE000\",\n"
        "    \"size\": 8192,\n"
        "    \"bytes_b64\": \"" + repeat("AAAA", 2730) + "//8=\",\n"
        "    \"executed_pcs\": [\"0x801FF010\", \"0x801FE000\"],\n"
        "    \"dispatch_entry_pcs\": [\"0x801FF000\", \"0x801FE000\"],\n"
        "    \"function_entry_pcs\": [],\n"
        "    \"seeds\": [\"0x801FF000\", \"0x801FE000\"]\n"
        "  }\n"
        "]\n";
    EXPECT_EQ(text, expected);
    const std::string cmd = "jq -e 'length == 2' '" + dir + "/overlay_captures.json' >/dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    // Our compiler reads back what was written: the same runs and bytes.
    recomp::CaptureFile f;
    std::string why;
    ASSERT_TRUE(recomp::parse_captures(text.data(), text.size(), &f, &why)) << why;
    EXPECT_TRUE(f.skipped.empty());
    ASSERT_EQ(f.runs.size(), 2u);
    EXPECT_EQ(f.runs[1].load_addr, 0x1FE000u);
    EXPECT_EQ(0, std::memcmp(f.runs[1].bytes.data(), ram + 0x1FE000, 8192));
    EXPECT_EQ(f.runs[1].seeds, (std::vector<uint32_t>{0x1FF000u, 0x1FE000u}));
}

TEST(OverlayCapture, FileReplacedWholeAndWriteFailureReported) {
    const std::string dir = temp_dir();
    arm(dir);
    clear_pages();
    const std::string path = dir + "/overlay_captures.json";
    ASSERT_EQ(psx_overlay_capture_write(), 0);
    EXPECT_EQ(slurp(path), "[\n\n]\n");
    // A reader holding the old file keeps its bytes: the new one is renamed in.
    struct stat before, after;
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    ASSERT_EQ(psx_overlay_capture_write(), 0);
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_NE(before.st_ino, after.st_ino);
    // A folder that does not exist: an error, not success.
    psx_overlay_capture_set_dir((dir + "/missing").c_str());
    EXPECT_NE(psx_overlay_capture_write(), 0);
}

namespace {

struct Step {
    uint64_t frame;
    uint64_t entries;
    int load_active;
    uint32_t triggers;
    uint64_t pressure;
};

void run_steps(const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        SCOPED_TRACE("frame " + std::to_string(s.frame));
        g_psx_frame_count = s.frame;
        g_psx_overlay_interp_entries = s.entries;
        g_load_active = s.load_active;
        psx_overlay_autocompile_tick();
        uint32_t enabled = 0, triggers = 0;
        uint64_t pressure = 0;
        psx_overlay_autocompile_trigger_state(&enabled, &triggers, &pressure);
        EXPECT_EQ(enabled, 1u);
        EXPECT_EQ(triggers, s.triggers);
        EXPECT_EQ(pressure, s.pressure);
    }
}

}  // namespace

TEST(OverlayTrigger, PeriodPressureSpacingAndDiscLoad) {
    const std::string dir = temp_dir();
    arm(dir);
    clear_pages();
    psx_overlay_autocompile_enable(1);
    run_steps({
        {599, 1000, 0, 0, 0},      // inside the first period: nothing read
        {600, 255, 0, 0, 255},     // 255 new entries: stored, no trigger
        {1200, 511, 0, 1, 256},    // 256: the first trigger
        {1799, 5000, 0, 1, 256},   // period not over
        {1800, 811, 0, 1, 300},    // 600 frames after the trigger: waits
        {4200, 1111, 0, 1, 300},   // 3000 after it: still waits
        {4800, 1411, 1, 1, 300},   // 3600 after it, but a disc load is on
        {5400, 1711, 0, 2, 300},   // 4200 after it: the second trigger
    });
    // Each trigger writes the captures file.
    EXPECT_TRUE(exists(dir + "/overlay_captures.json"));
}

TEST(OverlayTrigger, SixteenTriggersAtMostAndNoneWithoutCaptureOrEnable) {
    const std::string dir = temp_dir();
    psx_overlay_autocompile_enable(1);
    // Capture off: the tick does nothing at all.
    g_psx_frame_count = 600;
    g_psx_overlay_interp_entries = 1000;
    psx_overlay_autocompile_tick();
    uint64_t pressure = 1;
    psx_overlay_autocompile_trigger_state(nullptr, nullptr, &pressure);
    EXPECT_EQ(pressure, 0u);

    arm(dir);
    std::vector<Step> steps;
    for (uint32_t k = 1; k <= 17; k++) steps.push_back({3600ull * k, 1000ull * k, 0, k < 16 ? k : 16, 1000});
    run_steps(steps);
}

TEST(OverlayTrigger, NothingWhileACompileRuns) {
    const std::string dir = temp_dir();
    arm(dir);
    clear_pages();
    psx_overlay_autocompile_enable(1);
    const char *argv[] = {"sleep", "3", nullptr};
    psx_overlay_autocompile_configure(argv, nullptr);
    run_steps({{3600, 1000, 0, 1, 1000}});
    EXPECT_EQ(psx_overlay_autocompile_running(), 1);
    // 3600 frames later the pressure qualifies, but the run is still going.
    run_steps({{7200, 2000, 0, 1, 1000}});
    uint32_t runs = 0;
    psx_overlay_autocompile_counters(&runs, nullptr, nullptr, nullptr);
    EXPECT_EQ(runs, 1u);
}
