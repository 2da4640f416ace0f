// Sector delivery as the guest sees it: what each mode puts in the data
// FIFO on raw and cooked images and how it reads out through the data
// register and the DMA port; the pace of sectors at every speed; the drive
// waiting for acknowledges unless DMA has drained the FIFO; read bursts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "devices/cdrom.h"
#include "frontend/frame.h"
#include "tests/devices/cdrom_test_util.h"

// DMA channel 3 armed or not, as the test says.
static int g_armed = 0;
extern "C" int __wrap_psx_dma_cdrom_armed(void) { return g_armed; }

namespace {

using namespace cdrom_test;
using Bytes = std::vector<uint8_t>;

uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | v % 10); }

uint64_t sectors_read() { return psx_cdrom_sector_history_get(nullptr); }

// Set mode, set location (LBA), read: each response acknowledged as soon as
// it is posted.
void start_read(Clock &clock, uint8_t mode, int32_t lba) {
    send(0x0E, {mode});
    ack();
    const int32_t a = lba + 150;
    send(0x02, {bcd(a / 4500), bcd(a / 75 % 60), bcd(a % 75)});
    ack();
    send(0x06);
    EXPECT_EQ(flag(), 3);
    ack();
    (void)clock;
}

// Runs to the next INT1 and returns the cycles it took.
uint64_t next_int1(Clock &clock) {
    const uint64_t t0 = clock.now;
    EXPECT_TRUE(clock.run_to_flag(4000000));
    EXPECT_EQ(flag(), 1);
    return clock.now - t0;
}

void request(uint8_t v) {
    index(0);
    wr(3, v);
}

Bytes raw_sector(int32_t lba) {
    const Bytes bin = disc_kit::read_file(discs().kit.bin);
    return Bytes(bin.begin() + lba * 2352, bin.begin() + (lba + 1) * 2352);
}
Bytes user_data(int32_t lba) {
    const Bytes iso = disc_kit::read_file(discs().kit.iso);
    return Bytes(iso.begin() + lba * 2048, iso.begin() + (lba + 1) * 2048);
}

// What each mode puts in the FIFO for the volume descriptor (LBA 16,
// absolute 00:02:16).
TEST(CdromDataPath, FifoContentsByModeAndImage) {
    const Bytes raw = raw_sector(16);
    const Bytes user = user_data(16);
    Bytes cooked_whole = {0x00, 0x02, 0x16, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
    cooked_whole.insert(cooked_whole.end(), user.begin(), user.end());
    struct Case {
        const char *name;
        std::string disc;
        uint8_t mode;
        Bytes want;
        uint32_t words;
    } cases[] = {
        {"raw, mode 0x00", discs().kit.cue, 0x00, user, 512},
        {"cooked, mode 0x00", discs().kit.iso, 0x00, user, 512},
        {"raw, mode 0x20", discs().kit.cue, 0x20, Bytes(raw.begin() + 12, raw.end()), 585},
        {"cooked, mode 0x20", discs().kit.iso, 0x20, cooked_whole, 515},
    };
    for (const Case &c : cases) {
        for (bool by_dma : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (by_dma ? ", word port" : ", data register"));
            fresh(c.disc.c_str());
            Clock clock;
            start_read(clock, c.mode, 16);
            next_int1(clock);
            EXPECT_EQ(drain(), Bytes{0x22});
            EXPECT_EQ(psx_cdrom_dma_word_count(), c.words);
            EXPECT_EQ(status() & 0x40, 0);  // request bit 7 still clear
            EXPECT_EQ(psx_cdrom_dma_has_word(), 0);
            request(0x80);
            Bytes got;
            if (by_dma) {
                for (uint32_t i = 0; i < c.words; i++) {
                    ASSERT_TRUE(psx_cdrom_dma_has_word()) << i;
                    const uint32_t w = psx_cdrom_dma_read_word();
                    for (int b = 0; b < 4; b++) got.push_back((uint8_t)(w >> (8 * b)));
                }
                EXPECT_EQ(psx_cdrom_dma_read_word(), 0u);
            } else {
                while (status() & 0x40) got.push_back(rd(2));
                EXPECT_EQ(rd(2), 0);
            }
            EXPECT_EQ(got, c.want);
            EXPECT_EQ(status() & 0x40, 0);
            EXPECT_EQ(psx_cdrom_dma_has_word(), 0);
            // The size stays known once drained.
            EXPECT_EQ(psx_cdrom_dma_word_count(), c.words);
        }
    }
}

TEST(CdromDataPath, WordCountBeforeAnySector) {
    fresh(nullptr);
    EXPECT_EQ(psx_cdrom_dma_word_count(), 512u);
    send(0x0E, {0x20});
    ack();
    EXPECT_EQ(psx_cdrom_dma_word_count(), 585u);
}

// Request bit 7 cleared and set again: the sector from its first byte,
// while a byte of it is left; nothing once it was read to its end.
TEST(CdromDataPath, RequestRewindRereadsOnlyAnUnfinishedSector) {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    start_read(clock, 0x00, 16);
    next_int1(clock);
    const Bytes user = user_data(16);
    request(0x80);
    for (int i = 0; i < 2047; i++) ASSERT_EQ(rd(2), user[i]) << i;
    request(0x00);
    EXPECT_EQ(status() & 0x40, 0);
    request(0x80);
    Bytes again;
    while (status() & 0x40) again.push_back(rd(2));
    EXPECT_EQ(again, user);
    request(0x00);
    request(0x80);
    EXPECT_EQ(status() & 0x40, 0);
    EXPECT_EQ(rd(2), 0);
}

// Past the image's end: 2048 zero bytes, with INT1 as for any sector.
TEST(CdromDataPath, SectorPastTheEndIsZeros) {
    for (const std::string &disc : {discs().kit.cue, discs().kit.iso}) {
        SCOPED_TRACE(disc);
        fresh(disc.c_str());
        Clock clock;
        start_read(clock, 0x00, 20000);
        next_int1(clock);
        request(0x80);
        Bytes got;
        while (status() & 0x40) got.push_back(rd(2));
        EXPECT_EQ(got, Bytes(2048, 0));
        CdromStatus st;
        psx_cdrom_get_status(&st);
        EXPECT_EQ(st.last_sector_lba, 20000);
    }
}

// Consecutive sectors from the seek target, one history record each.
TEST(CdromDataPath, SectorsFollowInOrderAndAreRecorded) {
    fresh(discs().kit.cue.c_str());
    const uint64_t ready = psx_cdrom_dataready_count();  // kept across resets
    Clock clock;
    start_read(clock, 0x00, 16);
    for (int32_t lba = 16; lba < 22; lba++) {
        next_int1(clock);
        ack();
    }
    const CdromSectorRecord *ring = nullptr;
    ASSERT_EQ(psx_cdrom_sector_history_get(&ring), 6u);
    ASSERT_NE(ring, nullptr);
    for (int i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(ring[i].lba, 16 + i);
        EXPECT_EQ(ring[i].size, 2048);
        EXPECT_EQ(ring[i].have_raw, 1);
        EXPECT_EQ(ring[i].raw_mode, 2);
        EXPECT_EQ(ring[i].xa_submode, 0x08);
        EXPECT_EQ(ring[i].data_delivered, 1);
        EXPECT_EQ(ring[i].skip_reason, 0);
        EXPECT_EQ(ring[i].bytes_len, 128);
        const Bytes user = user_data(16 + i);
        EXPECT_EQ(Bytes(ring[i].bytes, ring[i].bytes + 128), Bytes(user.begin(), user.begin() + 128));
    }
    EXPECT_EQ(psx_cdrom_dataready_count(), ready + 6);
}

// ---- pace -----------------------------------------------------------------------

// Cycles to the first INT1 and between the next ones, every response
// acknowledged in the cycle it is posted.
TEST(CdromPace, SectorPeriodsBySpeedAndMode) {
    struct Case {
        Speed speed;
        uint8_t mode;
        uint64_t first, next;
    } cases[] = {
        {{1, 32, "1x single"}, 0x00, 903168, 451584},
        {{1, 32, "1x double"}, 0x80, 451584, 225792},
        {{2, 32, "2x single"}, 0x00, 451584, 225792},
        {{4, 32, "4x single"}, 0x00, 225792, 112896},
        {{4, 32, "4x double"}, 0x80, 112896, 56448},
        {{0, 32, "instant/32 single"}, 0x00, 17640, 17640},
        {{0, 32, "instant/32 double"}, 0x80, 17640, 17640},
        {{0, 4096, "instant/4096"}, 0x00, 500, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed.name);
        fresh(discs().kit.cue.c_str(), c.speed);
        Clock clock;
        start_read(clock, c.mode, 16);
        EXPECT_EQ(next_int1(clock), c.first);
        for (int i = 0; i < 3; i++) {
            ack();
            EXPECT_EQ(next_int1(clock), c.next);
        }
    }
}

// The configured speed waits for the game's own executable.
TEST(CdromPace, ConfiguredSpeedTakesEffectOnlyWhenApplied) {
    fresh(discs().kit.cue.c_str());
    psx_cdrom_set_configured_speed(4);
    Clock clock;
    start_read(clock, 0x00, 16);
    EXPECT_EQ(next_int1(clock), 903168u);
    ack();
    EXPECT_EQ(next_int1(clock), 451584u);
    EXPECT_EQ(psx_cdrom_apply_configured_speed(), 4);
    ack();
    // The sector due already was paced at speed 1; the next at speed 4.
    EXPECT_EQ(next_int1(clock), 451584u);
    ack();
    EXPECT_EQ(next_int1(clock), 112896u);
}

// ---- the drive and the acknowledge ------------------------------------------------

TEST(CdromArmedDma, UnacknowledgedSectorHoldsTheDriveUntilDmaDrainsIt) {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    start_read(clock, 0x00, 16);
    next_int1(clock);
    const uint64_t ready = psx_cdrom_dataready_count();
    CdromStatus st;
    psx_cdrom_get_status(&st);
    const int32_t delay = st.read_delay;
    EXPECT_EQ(delay, 451584);

    // Not armed: the read delay stands still.
    g_armed = 0;
    clock.tick(2000000);
    psx_cdrom_get_status(&st);
    EXPECT_EQ(st.read_delay, delay);
    EXPECT_EQ(sectors_read(), 1u);

    // Armed, FIFO still loaded: the sector waits.
    g_armed = 1;
    clock.tick(2000000);
    psx_cdrom_get_status(&st);
    EXPECT_EQ(st.read_delay, delay);
    EXPECT_EQ(sectors_read(), 1u);

    // Armed and drained: the next sector loads, without an INT1.
    request(0x80);
    for (int i = 0; i < 512; i++) psx_cdrom_dma_read_word();
    EXPECT_EQ(psx_cdrom_dma_has_word(), 0);
    clock.tick(451583);
    EXPECT_EQ(sectors_read(), 1u);
    clock.tick(1);
    EXPECT_EQ(sectors_read(), 2u);
    psx_cdrom_get_status(&st);
    EXPECT_EQ(st.last_sector_lba, 17);
    EXPECT_EQ(st.sector_available, 1u);
    EXPECT_EQ(st.sector_read_pos, 0u);
    EXPECT_EQ(psx_cdrom_dataready_count(), ready);
    EXPECT_EQ(flag(), 1);  // the old response, still waiting
    g_armed = 0;
}

// A sector due while the one before is unread replaces it (trace O).
TEST(CdromArmedDma, SectorOverAnUnreadOneReplacesIt) {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    start_read(clock, 0x00, 16);
    next_int1(clock);
    request(0x80);
    for (int i = 0; i < 100; i++) rd(2);
    ack();
    next_int1(clock);
    const CdromTraceEntry *ring = nullptr;
    const uint64_t n = psx_cdrom_trace_get(&ring);
    bool overwrite = false;
    for (uint64_t i = 0; i < n; i++)
        if (ring[i].kind == 'O') {
            overwrite = true;
            EXPECT_EQ(ring[i].val, 100u);
        }
    EXPECT_TRUE(overwrite);
    request(0x00);
    request(0x80);
    EXPECT_EQ(rd(2), user_data(17)[0]);
    CdromStatus st;
    psx_cdrom_get_status(&st);
    EXPECT_EQ(st.last_sector_lba, 17);
}

// ---- bursts and the load query ---------------------------------------------------

// The burst history outlives resets: frames and counts are taken from
// where the earlier tests of the process left them.
TEST(CdromBursts, GapsOfMoreThanThirtyFramesStartANewBurst) {
    fresh(discs().kit.cue.c_str(), {0, 32, "instant/32"});
    const uint32_t bursts_before = psx_cdrom_burst_count();
    CdromBurst newest = {};
    const uint32_t f0 = psx_cdrom_bursts_copy(&newest, 1) == 1 ? newest.end_frame + 100 : 100;
    g_psx_frame_count = f0;
    Clock clock;
    start_read(clock, 0x00, 16);
    next_int1(clock);
    ack();
    g_psx_frame_count = f0 + 30;  // 30 frames on: the same burst
    next_int1(clock);
    ack();
    send(0x09);  // pause
    ack();
    clock.run_to_flag(100000);
    ack();
    EXPECT_EQ(psx_cdrom_load_active(), 1);
    g_psx_frame_count = f0 + 60;
    EXPECT_EQ(psx_cdrom_load_active(), 1);
    g_psx_frame_count = f0 + 61;
    EXPECT_EQ(psx_cdrom_load_active(), 0);
    send(0x06);
    ack();
    next_int1(clock);
    ack();
    CdromBurst b[4] = {};
    const uint32_t total = bursts_before + 2;
    ASSERT_EQ(psx_cdrom_bursts_copy(b, 4), (int)(total < 4 ? total : 4));
    EXPECT_EQ(psx_cdrom_burst_count() - bursts_before, 2u);
    // Newest first.
    EXPECT_EQ(b[0].start_frame, f0 + 61);
    EXPECT_EQ(b[0].sectors, 1u);
    EXPECT_EQ(b[1].start_frame, f0);
    EXPECT_EQ(b[1].end_frame, f0 + 30);
    EXPECT_EQ(b[1].sectors, 2u);
    EXPECT_EQ(b[1].divisor, 0u);
    EXPECT_EQ(b[1].rate, 32u);
    EXPECT_LE(b[1].start_tick, b[1].end_tick);
    EXPECT_EQ(psx_cdrom_bursts_copy(b, 1), 1);
}

// ---- where a read starts --------------------------------------------------------

// The LBAs of the sectors read since the history held `from` records.
std::vector<int32_t> lbas_since(uint64_t from) {
    const CdromSectorRecord *ring = nullptr;
    const uint64_t n = psx_cdrom_sector_history_get(&ring);
    std::vector<int32_t> v;
    for (uint64_t i = from; i < n; i++) v.push_back(ring[i].lba);
    return v;
}

// Set location 00:02:16, three sectors (16-18), pause, then a read: with no
// new location it goes on at 19; a new location, even the same one, is
// sought. Pause's first response still shows the read (0x22), its second
// not (0x02).
TEST(CdromReadResume, ReadAfterAPauseGoesOnUnlessANewLocationWasSet) {
    const struct {
        const char *name;
        std::vector<uint8_t> setloc;
        int32_t first;
    } rows[] = {
        {"no new location", {}, 19},
        {"the same location again", {0x00, 0x02, 0x16}, 16},
        {"another location", {0x00, 0x02, 0x30}, 30},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        fresh(discs().kit.cue.c_str(), {0, 32, "instant/32"});
        Clock clock;
        start_read(clock, 0x00, 16);
        for (int i = 0; i < 3; i++) {
            next_int1(clock);
            ack();
        }
        send(0x09);
        EXPECT_EQ(flag(), 3);
        EXPECT_EQ(drain(), Bytes{0x22});
        ack();
        ASSERT_TRUE(clock.run_to_flag(100000));
        EXPECT_EQ(flag(), 2);
        EXPECT_EQ(drain(), Bytes{0x02});
        ack();
        EXPECT_EQ(lbas_since(0), (std::vector<int32_t>{16, 17, 18}));
        if (!r.setloc.empty()) {
            send(0x02, r.setloc);
            ack();
        }
        send(0x06);
        ack();
        next_int1(clock);
        EXPECT_EQ(lbas_since(3), std::vector<int32_t>{r.first});
    }
}

// SeekL and SeekP end a read, running or not yet at its first sector: after
// their two responses no INT1 comes. A read after the seek starts at the
// target.
TEST(CdromReadResume, SeekStopsAReadAndTheNextReadStartsAtTheTarget) {
    const struct {
        const char *name;
        uint8_t seek;
        int sectors_first;
    } rows[] = {{"SeekL while reading", 0x15, 2}, {"SeekP while reading", 0x16, 2},
                {"SeekL before the first sector", 0x15, 0}, {"SeekP before the first sector", 0x16, 0}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        fresh(discs().kit.cue.c_str(), {0, 32, "instant/32"});
        Clock clock;
        start_read(clock, 0x00, 16);
        for (int i = 0; i < r.sectors_first; i++) {
            next_int1(clock);
            ack();
        }
        send(0x02, {0x00, 0x02, 0x40});
        ack();
        send(r.seek);
        EXPECT_EQ(flag(), 3);
        EXPECT_EQ(drain(), Bytes{0x42});
        ack();
        ASSERT_TRUE(clock.run_to_flag(4000000));
        EXPECT_EQ(flag(), 2);
        EXPECT_EQ(drain(), Bytes{0x02});
        ack();
        EXPECT_FALSE(clock.run_to_flag(4000000));
        EXPECT_EQ(sectors_read(), (uint64_t)r.sectors_first);
        send(0x06);
        ack();
        next_int1(clock);
        EXPECT_EQ(lbas_since((uint64_t)r.sectors_first), std::vector<int32_t>{40});
    }
}

// ---- the DMA trace switch ----------------------------------------------------------

uint64_t dma_trace_entries(const char *value) {
    setenv("PSX_CD_DMA_TRACE", value, 1);
    fresh(discs().kit.cue.c_str());
    Clock clock;
    start_read(clock, 0x00, 16);
    next_int1(clock);
    request(0x80);
    for (int i = 0; i < 512; i++) psx_cdrom_dma_read_word();
    const CdromTraceEntry *ring = nullptr;
    const uint64_t n = psx_cdrom_trace_get(&ring);
    uint64_t d = 0;
    const Bytes user = user_data(16);
    for (uint64_t i = 0; i < n; i++)
        if (ring[i].kind == 'D') {
            const uint32_t at = (uint32_t)d * 4;
            EXPECT_EQ(ring[i].val, user[at] | user[at + 1] << 8 | user[at + 2] << 16 | (uint32_t)user[at + 3] << 24);
            EXPECT_EQ(ring[i].w, 4);
            d++;
        }
    return d;
}

// The switch is read once per process: each value is tried in a process of
// its own, whatever ran before it in this one.
void expect_dma_trace_entries(const char *value, uint64_t expected) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(dma_trace_entries(value) == expected && !::testing::Test::HasFailure() ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}
TEST(CdromDmaTrace, OnTracesEveryWord) { expect_dma_trace_entries("1", 512u); }
TEST(CdromDmaTrace, ZeroTracesNone) { expect_dma_trace_entries("0", 0u); }

}  // namespace
