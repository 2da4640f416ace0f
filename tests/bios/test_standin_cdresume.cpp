// A guest program under the stand-in BIOS pauses a CD-ROM read and reads
// again without a new location: the drive goes on after the last sector it
// read. Polled with the CD-ROM line masked, on the kit disc; translated and
// interpreted alike.
#include <cstring>
#include <vector>

#include "devices/cdrom.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

namespace {

using namespace standin_run;

struct Record {
    uint32_t type;
    std::vector<uint8_t> bytes;
    bool operator==(const Record &) const = default;
};

std::vector<Record> records() {
    std::vector<Record> v;
    const uint32_t n = mb(STANDIN_MB_CD_COUNT);
    for (uint32_t i = 0; i < n && i < 16; i++) {
        const uint32_t at = STANDIN_MB_CD_RESP + i * STANDIN_CD_REC_SIZE;
        Record r{mb(at + STANDIN_CD_REC_TYPE), {}};
        const uint32_t count = mb(at + STANDIN_CD_REC_COUNT);
        for (uint32_t k = 0; k < count && k < 16; k++)
            r.bytes.push_back((uint8_t)psx_mem_read8(STANDIN_MAILBOX + at + STANDIN_CD_REC_BYTES + k));
        v.push_back(r);
    }
    return v;
}

void expect_resume(CpuContext &ctx) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir, &kit));
    // The first word of each of the ISO's sectors 16-19, from the image file.
    const std::vector<uint8_t> iso = disc_kit::read_file(kit.iso);
    ASSERT_GE(iso.size(), 20u * 2048);
    uint32_t first[4];
    for (int i = 0; i < 4; i++) std::memcpy(&first[i], iso.data() + (16 + i) * 2048, 4);
    ASSERT_NE(first[3], first[0]);  // a restart at 16 would show
    power_on(ctx, rom("standin_cdresume"));
    psx_cdrom_reset(kit.cue.c_str());

    psx_sched_run(&ctx);
    disc_kit::remove_tree(dir);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    ASSERT_EQ(mb(STANDIN_MB_CD_DONE), (uint32_t)STANDIN_CDRESUME_DONE);
    // Pause's first response still shows the read (bit 5), its second not.
    const std::vector<Record> want = {
        {3, {0x02}},                                  // set mode
        {3, {0x02}},                                  // set location
        {3, {0x22}}, {1, {0x22}}, {1, {0x22}}, {1, {0x22}},  // read, sectors 16-18
        {3, {0x22}}, {2, {0x02}},                     // pause
        {3, {0x22}}, {1, {0x22}},                     // read: sector 19
        {3, {0x22}}, {2, {0x02}},                     // pause
    };
    EXPECT_EQ(records(), want);
    ASSERT_EQ(mb(STANDIN_MB_CR_DATA_COUNT), 4u);
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(mb(STANDIN_MB_CR_DATA + 4 * i), first[i]) << "sector " << 16 + i;
    CdromStatus s;
    psx_cdrom_get_status(&s);
    EXPECT_EQ(s.reading, 0u);
    EXPECT_EQ(s.irq_flag, 0);
}

#ifndef STANDIN_INTERPRETED
TEST_F(StandinRun, CdromPauseAndResumeTranslated) { expect_resume(ctx); }
#else
TEST_F(StandinRun, CdromPauseAndResumeInterpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    expect_resume(ctx);
    EXPECT_GT(g_psx_dirty_insns, 100u);
}
#endif

}  // namespace
