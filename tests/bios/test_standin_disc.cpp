// The stand-in BIOS boots a program from a disc: with no embedded program
// it reads the volume descriptor, the root directory, SYSTEM.CNF and the
// PS-EXE its BOOT line names, loads the text with DMA channel 3 and starts
// it. Discs come from disc_writer (.cue and .iso) and, for the bad ones,
// from the kit directly. Translated and interpreted alike.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "core/bios_hook.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/mixed.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

extern "C" void __real_psx_mem_clear_boot_code_pages(void);
namespace {
void note_clear(bool before);
}  // namespace
// The boot trigger's clearing of the boot-time must-interpret marks, seen
// from both sides.
extern "C" void __wrap_psx_mem_clear_boot_code_pages(void) {
    note_clear(true);
    __real_psx_mem_clear_boot_code_pages();
    note_clear(false);
}

namespace {

using namespace standin_run;
using Bytes = disc_kit::Bytes;

uint32_t le32(const Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

struct Boot {
    std::string dir;
    Bytes exe;
    std::vector<uint32_t> extents;  // SYSTEM.CNF, the program
};

Boot write_discs() {
    Boot b;
    b.dir = disc_kit::make_temp_dir();
    EXPECT_FALSE(b.dir.empty());
    b.exe = disc_kit::read_file(SMOKE_EXE);
    EXPECT_GT(b.exe.size(), 2048u);
    int status = -1;
    const std::string out = run_program(std::string(DISC_WRITER) + " " + SMOKE_EXE + " " + b.dir + "/prog", &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    disc_kit::cooked_iso(disc_kit::kLabel, {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, b.exe}},
                         &b.extents);
    return b;
}

// Runs the plain image (no embedded program) on a disc to its end.
void run_disc(CpuContext &ctx, const std::string &disc, uint32_t trigger) {
    power_on(ctx, STANDIN_PLAIN_ROM);
    psx_cdrom_reset(disc.c_str());  // "" opens nothing: the lid is open
    if (trigger) psx_boot_trigger_set(trigger);
#ifdef STANDIN_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
}

// How the BIOS boots: its own intro (the shell runs); the high-level boot,
// which answers the first jump into the shell at once; or the high-level
// event calls with the intro kept, as PSX_BIOS_HLE_KEEP_INTRO=1 has the
// program's entry install them.
struct BootMode {
    const char *name;
    int32_t hle_events, hle_boot;
};
constexpr BootMode kTranslatedIntro = {"translated intro", 0, 0};
constexpr BootMode kHighLevelBoot = {"high-level boot", 1, 1};
constexpr BootMode kIntroKept = {"high-level events, intro kept", 1, 0};

bool page_marked(uint32_t page) { return (psx_mem_interp_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

// The program's text pages as the boot trigger found and left them: every
// page must-interpret when the trigger fires (DMA filled them), none after.
struct PageWatch {
    uint32_t text_lo = 0, text_hi = 0;  // physical
    int clears = 0;                     // calls of the trigger's clearing
    bool marked_before = false, clear_after = false;
};
PageWatch g_watch;

bool text_pages(bool marked) {
    for (uint32_t page = g_watch.text_lo >> 12; page <= (g_watch.text_hi - 1) >> 12; page++)
        if (page_marked(page) != marked) return false;
    return true;
}

void note_clear(bool before) {
    if (before) {
        g_watch.clears++;
        g_watch.marked_before = text_pages(true);
    } else {
        g_watch.clear_after = text_pages(false);
    }
}

void boots_the_program(CpuContext &ctx, const BootMode &mode) {
    const Boot b = write_discs();
    const uint32_t pc = le32(b.exe, 0x10), load = le32(b.exe, 0x18), size = le32(b.exe, 0x1C);
    ASSERT_EQ(b.extents.size(), 2u);
    ASSERT_EQ(load & 0xFFFu, 0u);
    // The game's text ends where main puts the overlay region's floor; the
    // trigger clears the must-interpret marks of the pages below it.
    g_psx_overlay_base = (load + size) & 0x1FFFFFFFu;
    g_watch.text_lo = load & 0x1FFFFFFFu;
    g_watch.text_hi = g_watch.text_lo + size;
    // The block runner logs every instruction it runs inside the text.
    g_psx_insn_gate_lo = g_watch.text_lo;
    g_psx_insn_gate_hi = g_watch.text_hi;
    for (const char *image : {"/prog.cue", "/prog.iso"}) {
        SCOPED_TRACE(std::string(mode.name) + ", " + image);
        const uint32_t logged_before = psx_dma_cd_read_log_count();  // the log outlives resets
        g_watch.clears = 0;
        g_watch.marked_before = g_watch.clear_after = false;
        psx_bios_hook_install(mode.hle_events, mode.hle_boot);
        g_psx_bios_hle_boot_done = 0;
        g_psx_bios_trace_count = 0;
        const uint64_t insns_before = g_psx_insn_log_seq;
        run_disc(ctx, b.dir + image, pc);
        EXPECT_EQ(rd(STANDIN_DISC_REASON), 0u);
        // The program started as an embedded one does.
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_MARK), (uint32_t)STANDIN_SMOKE_MARK);
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_SP), (uint32_t)STANDIN_PROGRAM_SP);
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_GP), 0u);
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_RA), 0u);
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_SR), 0x401u);
        EXPECT_EQ(psx_boot_trigger_reached(), 1);
        // The shell ran, or its first call was answered for it.
        uint64_t skips = 0;
        for (uint64_t i = 0; i < psx_bios_trace_count(); i++)
            skips += psx_bios_trace_entry(i) && psx_bios_trace_entry(i)->handled == PSX_BIOS_ROUTE_SHELL_SKIP;
        EXPECT_EQ(rd(STANDIN_SHELL_MARKER), mode.hle_boot ? 0u : (uint32_t)STANDIN_SHELL_MARK);
        EXPECT_EQ(skips, mode.hle_boot ? 1u : 0u);
        // The text in RAM is the file's, byte for byte.
        Bytes ram(size);
        for (uint32_t i = 0; i < size; i++) ram[i] = (uint8_t)psx_mem_read8(load + i);
        EXPECT_TRUE(std::equal(ram.begin(), ram.end(), b.exe.begin() + 2048));

        // Sectors read: the volume descriptor, the root, SYSTEM.CNF, the
        // header and the text.
        std::vector<int32_t> want = {16, (int32_t)disc_kit::kRootExtent, (int32_t)b.extents[0], (int32_t)b.extents[1]};
        for (uint32_t s = 0; s < (size + 2047) / 2048; s++) want.push_back((int32_t)(b.extents[1] + 1 + s));
        const CdromSectorRecord *ring = nullptr;
        const uint64_t n = psx_cdrom_sector_history_get(&ring);
        ASSERT_EQ(n, want.size());
        for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(ring[i].lba, want[i]) << i;

        // Every sector went to RAM by DMA: the read log's destinations.
        const uint32_t logged = psx_dma_cd_read_log_count() - logged_before;
        ASSERT_EQ(logged, want.size());
        std::vector<uint32_t> dests;
        for (uint32_t i = logged_before; i < logged_before + logged; i++) {
            int32_t lba;
            uint32_t dest, bytes;
            psx_dma_cd_read_log_get(i, &lba, &dest, &bytes);
            EXPECT_EQ(bytes, 2048u);
            dests.push_back(dest);
        }
        EXPECT_EQ(dests[0], STANDIN_DISC_SECTOR & 0x1FFFFFu);
        EXPECT_EQ(dests[1], STANDIN_DISC_ROOT & 0x1FFFFFu);
        EXPECT_EQ(dests[2], STANDIN_DISC_SECTOR & 0x1FFFFFu);
        EXPECT_EQ(dests[3], STANDIN_DISC_SECTOR & 0x1FFFFFu);
        for (size_t i = 4; i < dests.size(); i++) EXPECT_EQ(dests[i], (load & 0x1FFFFFu) + 2048u * (uint32_t)(i - 4));

        // DMA marked the text's pages must-interpret; the trigger, firing
        // once, cleared them, and nothing marked them again.
        EXPECT_EQ(g_watch.clears, 1);
        EXPECT_TRUE(g_watch.marked_before);
        EXPECT_TRUE(g_watch.clear_after);
        EXPECT_TRUE(text_pages(false));

        // Instructions of the text the block runner ran: none where the
        // program's translation is linked, all of them where it is not.
        const uint64_t logged_insns = g_psx_insn_log_seq - insns_before;
        ASSERT_LE(logged_insns, (uint64_t)PSX_INSN_RING);
        uint64_t in_text = 0;
        for (uint64_t s = insns_before; s < g_psx_insn_log_seq; s++) {
            const uint32_t at = g_psx_insn_ring[s & (PSX_INSN_RING - 1)].pc & 0x1FFFFFFFu;
            in_text += at >= g_watch.text_lo && at < g_watch.text_hi;
        }
#ifdef STANDIN_INTERPRETED
        EXPECT_GT(in_text, 0u);
#else
        EXPECT_EQ(in_text, 0u);
#endif
    }
    psx_bios_hook_install(0, 0);
    disc_kit::remove_tree(b.dir);
}

TEST_F(StandinRun, BootsTheProgramFromTheDisc) { boots_the_program(ctx, kTranslatedIntro); }
TEST_F(StandinRun, BootsTheProgramFromTheDiscWithTheHighLevelBoot) { boots_the_program(ctx, kHighLevelBoot); }
TEST_F(StandinRun, BootsTheProgramFromTheDiscWithTheIntroKept) { boots_the_program(ctx, kIntroKept); }

// With the lid open the boot ends after the shell, as the plain image
// always did.
TEST_F(StandinRun, NoDiscEndsTheBootQuietly) {
    run_disc(ctx, "", 0);
    EXPECT_EQ(rd(STANDIN_DISC_REASON), 0u);
    EXPECT_EQ(mb(STANDIN_MB_SMOKE_MARK), 0u);
    EXPECT_EQ(psx_cdrom_sector_history_get(nullptr), 0u);
}

// Discs the loader must refuse: each stores its reason and ends the run
// with nothing started.
TEST_F(StandinRun, BadDiscsEndWithAReason) {
    const Bytes exe = disc_kit::read_file(SMOKE_EXE);
    ASSERT_GT(exe.size(), 2048u);
    const Bytes text(exe.begin() + 2048, exe.end());
    Bytes bad_magic = exe;
    bad_magic[0] = 'Q';
    struct Case {
        const char *name;
        std::vector<disc_kit::IsoFile> files;
        uint32_t reason;
    } cases[] = {
        {"no SYSTEM.CNF", {{disc_kit::kExeName, exe}}, STANDIN_DISC_NO_CNF},
        {"no BOOT line", {{"SYSTEM.CNF", Bytes{'T', 'C', 'B', '=', '4', '\r', '\n'}}, {disc_kit::kExeName, exe}},
         STANDIN_DISC_NO_BOOT_LINE},
        {"missing file", {{"SYSTEM.CNF", disc_kit::system_cnf("NOPE.EXE")}, {disc_kit::kExeName, exe}},
         STANDIN_DISC_NO_EXE},
        {"bad magic", {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, bad_magic}},
         STANDIN_DISC_BAD_MAGIC},
        {"load in the kernel area",
         {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, disc_kit::ps_exe(0x8000F000, 0x8000F000, text)}},
         STANDIN_DISC_BAD_LOAD},
        {"text past RAM's end",
         {{"SYSTEM.CNF", disc_kit::system_cnf()},
          {disc_kit::kExeName, disc_kit::ps_exe(0x801FF800, 0x801FF800, Bytes(4096, 0))}},
         STANDIN_DISC_BAD_LOAD},
        {"unaligned load",
         {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, disc_kit::ps_exe(0x80010002, 0x80010002, text)}},
         STANDIN_DISC_BAD_LOAD},
    };
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, c.files);
        ASSERT_TRUE(disc_kit::write_file(dir + "/bad.iso", iso));
        run_disc(ctx, dir + "/bad.iso", 0);
        EXPECT_EQ(rd(STANDIN_DISC_REASON), c.reason);
        EXPECT_EQ(mb(STANDIN_MB_SMOKE_MARK), 0u);
    }
    disc_kit::remove_tree(dir);
}

}  // namespace

#ifndef STANDIN_INTERPRETED
namespace {

// The demo's program entry with the plain image: the disc from "--disc"
// and from [game] discs, the configured disc speed logged.
TEST(StandinDiscProgram, DemoBootsFromItsDiscHeadless) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    int status = -1;
    std::string out = standin_run::run_program(std::string(DISC_WRITER) + " " + DEMO_EXE + " " + dir + "/demo", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    std::ifstream in(DEMO_TOML);
    std::stringstream text;
    text << in.rdbuf();
    std::string toml = text.str();
    const size_t game = toml.find("[game]\n");
    ASSERT_NE(game, std::string::npos);
    const std::string with_disc = toml.substr(0, game + 7) + "discs = [\"" + dir + "/demo.cue\"]\n" +
                                  toml.substr(game + 7) + "\n[runtime]\ndisc_speed = \"instant\"\ninstant_max_per_frame = 64\n";
    ASSERT_TRUE(disc_kit::write_text(dir + "/plain.toml", toml));
    ASSERT_TRUE(disc_kit::write_text(dir + "/with_disc.toml", with_disc));
    const std::string base = std::string(CORVANE_DEMO) + " --bios " + STANDIN_PLAIN_ROM;
    // The high-level boot skips the shell; with the intro kept the shell runs.
    struct Case {
        std::string env, args, speed_line;
    } cases[] = {
        {"", " --game " + dir + "/plain.toml --disc " + dir + "/demo.cue",
         "corvane: disc_speed= (applied post-BIOS, instant budget 32/frame)\n"},
        {"", " --game " + dir + "/with_disc.toml",
         "corvane: disc_speed=instant (applied post-BIOS, instant budget 64/frame)\n"},
        {"PSX_BIOS_HLE_KEEP_INTRO=1 ", " --game " + dir + "/plain.toml --disc " + dir + "/demo.cue",
         "corvane: disc_speed= (applied post-BIOS, instant budget 32/frame)\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.env + c.args);
        out = standin_run::run_program(c.env + base + c.args, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("corvane: disc region PAL (serial SCES-12345)\n"), std::string::npos) << out;
        EXPECT_NE(out.find(c.speed_line), std::string::npos) << out;
        EXPECT_NE(out.find("corvane runtime: execution completed"), std::string::npos) << out;
        // The program ran: its 300 frames.
        EXPECT_NE(out.find("corvane runtime: 300 frames"), std::string::npos) << out;
    }
    disc_kit::remove_tree(dir);
}

// The demo's raw image with a byte appended after its last whole sector: the
// cue gives MODE2/2352, so the image stays raw, the byte is ignored with a
// warning, and the demo runs its 300 frames.
TEST(StandinDiscProgram, DemoBootsFromARawImageWithAPartialLastSector) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    int status = -1;
    std::string out = standin_run::run_program(std::string(DISC_WRITER) + " " + DEMO_EXE + " " + dir + "/demo", &status);
    ASSERT_EQ(WEXITSTATUS(status), 0) << out;
    Bytes bin = disc_kit::read_file(dir + "/demo.bin");
    ASSERT_EQ(bin.size() % 2352, 0u);
    bin.push_back(0);
    ASSERT_TRUE(disc_kit::write_file(dir + "/demo.bin", bin));
    std::ifstream in(DEMO_TOML);
    std::stringstream toml;
    toml << in.rdbuf();
    ASSERT_TRUE(disc_kit::write_text(dir + "/plain.toml", toml.str()));
    out = standin_run::run_program(std::string(CORVANE_DEMO) + " --bios " + STANDIN_PLAIN_ROM + " --game " + dir +
                                       "/plain.toml --disc " + dir + "/demo.cue",
                                   &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Disc Image Warning: the image is not a whole number of 2352-byte sectors; the last 1 bytes "
                       "are ignored\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("corvane runtime: 300 frames"), std::string::npos) << out;
    disc_kit::remove_tree(dir);
}

// A disc that boots nothing ends the run before the game's entry: status 1
// with the line that says so.
TEST(StandinDiscProgram, EmptyDiscNeverReachesTheEntry) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_TRUE(disc_kit::write_file(dir + "/empty.iso", Bytes{}));
    std::ifstream in(DEMO_TOML);
    std::stringstream toml;
    toml << in.rdbuf();
    ASSERT_TRUE(disc_kit::write_text(dir + "/plain.toml", toml.str()));
    int status = -1;
    const std::string out = standin_run::run_program(std::string(CORVANE_DEMO) + " --bios " + STANDIN_PLAIN_ROM +
                                                         " --game " + dir + "/plain.toml --disc " + dir + "/empty.iso",
                                                     &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("corvane: the game's entry 0x80010000 was never reached\n"), std::string::npos) << out;
    disc_kit::remove_tree(dir);
}

// disc_writer reads its program from a regular file of at most a PS-EXE's
// size: a device, a FIFO or a folder is refused at once and nothing is written.
TEST(StandinDiscProgram, DiscWriterReadsOnlyARegularProgram) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    ASSERT_EQ(mkfifo((dir + "/fifo.exe").c_str(), 0600), 0);
    ASSERT_EQ(mkdir((dir + "/folder.exe").c_str(), 0700), 0);
    ASSERT_TRUE(disc_kit::write_file(dir + "/big.exe", Bytes(2048 + (2u << 20) + 1, 0)));
    const struct {
        std::string path;
        const char *why;
    } rows[] = {
        {"/dev/zero", "not a regular file"},
        {dir + "/fifo.exe", "not a regular file"},
        {dir + "/folder.exe", "a folder"},
        {dir + "/missing.exe", "missing or empty"},
        {dir + "/big.exe", "larger than a PS-EXE can be"},
    };
    for (const auto &r : rows) {
        int status = -1;
        const std::string out =
            standin_run::run_program(std::string(DISC_WRITER) + " " + r.path + " " + dir + "/out", &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << r.path;
        EXPECT_EQ(out, "disc_writer: cannot read " + r.path + " (" + r.why + ")\n");
        EXPECT_FALSE(std::filesystem::exists(dir + "/out.bin")) << r.path;
    }
    disc_kit::remove_tree(dir);
}

}  // namespace
#endif
