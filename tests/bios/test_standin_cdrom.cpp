// The CD-ROM controller driven by a guest program under the stand-in BIOS:
// get status, get ID and test 0x20 through the registers, polled with the
// CD-ROM interrupt masked, on the kit disc with region SCEE. Translated and
// interpreted alike.
#include <vector>

#include "devices/cdrom.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

namespace {

using namespace standin_run;

struct Record {
    uint32_t type;
    std::vector<uint8_t> bytes;
};

std::vector<Record> records() {
    std::vector<Record> v;
    const uint32_t n = mb(STANDIN_MB_CD_COUNT);
    for (uint32_t i = 0; i < n && i < 8; i++) {
        const uint32_t at = STANDIN_MB_CD_RESP + i * STANDIN_CD_REC_SIZE;
        Record r{mb(at + STANDIN_CD_REC_TYPE), {}};
        const uint32_t count = mb(at + STANDIN_CD_REC_COUNT);
        for (uint32_t k = 0; k < count && k < 16; k++)
            r.bytes.push_back(psx_mem_read8(STANDIN_MAILBOX + at + STANDIN_CD_REC_BYTES + k));
        v.push_back(r);
    }
    return v;
}

void expect_transcript(CpuContext &ctx) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir, &kit));
    power_on(ctx, rom("standin_cdrom"));
    psx_cdrom_reset(kit.cue.c_str());
    psx_cdrom_set_region("SCEE");

    psx_sched_run(&ctx);
    disc_kit::remove_tree(dir);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    ASSERT_EQ(mb(STANDIN_MB_CD_DONE), (uint32_t)STANDIN_CDROM_DONE);
    const std::vector<Record> want = {
        {3, {0x02}},
        {3, {0x02}},
        {2, {0x02, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}},
        {3, {0x94, 0x09, 0x19, 0xC0}},
    };
    const std::vector<Record> got = records();
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); i++) {
        EXPECT_EQ(got[i].type, want[i].type) << i;
        EXPECT_EQ(got[i].bytes, want[i].bytes) << i;
    }
    // Polled, never taken: the handler saw no CD-ROM interrupt.
    EXPECT_EQ(g_psx_irq_cdrom_deliver_count, 0u);
    EXPECT_EQ(g_psx_i_stat & 4u, 0u);
    CdromStatus s;
    psx_cdrom_get_status(&s);
    EXPECT_EQ(s.irq_flag, 0);
    EXPECT_EQ(s.response_read, s.response_count);
}

#ifndef STANDIN_INTERPRETED
TEST_F(StandinRun, CdromTranscriptTranslated) { expect_transcript(ctx); }

// The program's entry opens and identifies the disc it is given; a path
// that opens nothing leaves the drive empty and the run goes on.
TEST(StandinProgram, DiscFromTheCommandLineOrTheGame) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir, &kit));
    const std::string base = std::string(CORVANE_DEMO) + " " + STANDIN_BIOS_DIR "/demo_bios.rom --disc ";
    int status = -1;
    std::string out = run_program(base + kit.cue, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("corvane: disc region PAL (serial SCES-12345)\n"), std::string::npos) << out;
    EXPECT_NE(out.find("corvane runtime: execution completed, PC=0x00000000\n"), std::string::npos) << out;

    out = run_program(base + dir + "/missing.cue", &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_EQ(out.find("disc region"), std::string::npos) << out;

    // Without "--disc" the game's first disc goes in; with it, the option wins.
    std::ifstream in(STANDIN_BIOS_DIR "/standin_vblank120.toml");
    std::stringstream text;
    text << in.rdbuf();
    std::string toml = text.str();
    const size_t game = toml.find("[game]\n");
    ASSERT_NE(game, std::string::npos);
    toml.insert(game + 7, "discs = [\"" + kit.cue + "\", \"" + dir + "/other.cue\"]\n");
    ASSERT_TRUE(disc_kit::write_text(dir + "/game.toml", toml));
    const std::string with_game = std::string(CORVANE_VBLANK120) + " --game " + dir + "/game.toml " +
                                  STANDIN_BIOS_DIR "/standin_vblank120_bios.rom";
    out = run_program(with_game, &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("corvane: disc region PAL (serial SCES-12345)\n"), std::string::npos) << out;
    // With a game a disc is required: a missing "--disc" is final.
    out = run_program(with_game + " --disc " + dir + "/missing.cue", &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("Disc Image Not Found: "), std::string::npos) << out;
    EXPECT_NE(out.find("corvane: no disc image selected; exiting.\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("disc region"), std::string::npos) << out;
    disc_kit::remove_tree(dir);
}
#else
TEST_F(StandinRun, CdromTranscriptInterpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    expect_transcript(ctx);
    EXPECT_GT(g_psx_dirty_insns, 100u);
}
#endif

}  // namespace
