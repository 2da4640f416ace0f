// XA audio: which sectors the decoder takes, drops or leaves to the data
// FIFO; what a sector becomes in the CD-audio ring (frame counts, values,
// history, a sine's pitch); and the drive's pace while a stream plays.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "devices/spu.h"
#include "tests/devices/cdrom_test_util.h"
#include "tests/devices/spu_kit.h"
#include "tests/support/xa_encoder.h"

// Every frame pushed into the CD-audio ring, passed on to the ring itself.
static std::vector<int16_t> g_pushed;
extern "C" void __real_psx_spu_cd_audio_push(const int16_t *frames, int32_t count);
extern "C" void __wrap_psx_spu_cd_audio_push(const int16_t *frames, int32_t count) {
    if (frames && count > 0) g_pushed.insert(g_pushed.end(), frames, frames + 2 * count);
    __real_psx_spu_cd_audio_push(frames, count);
}

namespace {

using namespace cdrom_test;
using Bytes = std::vector<uint8_t>;
using xa_encoder::Groups;

constexpr uint8_t kAudio = 0x64;  // real-time, Form 2, audio
constexpr uint8_t kStereo37800 = 0x01, kMono37800 = 0x00, kStereo18900 = 0x05, kMono18900 = 0x04;

Bytes xa_sector(int32_t lba, uint8_t file, uint8_t channel, uint8_t coding, const Groups &g, uint8_t submode = kAudio) {
    Bytes s(2352);
    const uint8_t sub[4] = {file, channel, submode, coding};
    const Bytes data = xa_encoder::form2_data(g);
    disc_kit::fill_form2_sector(s.data(), lba, sub, data.data());
    return s;
}

Bytes data_sector(int32_t lba, uint8_t fill) {
    Bytes s(2352);
    const Bytes user(2048, fill);
    disc_kit::fill_raw_sector(s.data(), lba, user.data());
    return s;
}

// A one-track Mode 2 disc of these raw sectors from LBA 0.
std::string write_disc(const std::vector<Bytes> &sectors) {
    static std::string dir;
    if (dir.empty()) {
        dir = disc_kit::make_temp_dir();
        std::atexit([] { disc_kit::remove_tree(dir); });
    }
    Bytes bin;
    for (const Bytes &s : sectors) bin.insert(bin.end(), s.begin(), s.end());
    EXPECT_TRUE(disc_kit::write_file(dir + "/xa.bin", bin));
    EXPECT_TRUE(disc_kit::write_text(dir + "/xa.cue", "FILE \"xa.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"));
    return dir + "/xa.cue";
}

void set_mode(uint8_t mode) {
    send(0x0E, {mode});
    ack();
}

// A fresh controller in XA mode with an empty ring.
void xa_fresh(uint8_t mode = 0x40) {
    fresh(nullptr);
    set_mode(mode);
    g_pushed.clear();
}

bool decode(const Bytes &raw) {
    const uint8_t header[5] = {raw[15], raw[16], raw[17], raw[18], raw[19]};
    return psx_cdrom_decode_xa(raw.data(), header) != 0;
}

size_t frames() { return g_pushed.size() / 2; }

bool traced(uint8_t kind, uint32_t value) {
    const CdromTraceEntry *ring = nullptr;
    const uint64_t n = psx_cdrom_trace_get(&ring);
    for (uint64_t i = 0; i < n && i < PSX_CDROM_TRACE_SIZE; i++)
        if (ring[i].kind == kind && ring[i].val == value) return true;
    return false;
}

// Groups whose data bytes are all b, every unit header h.
Groups filled(uint8_t h, uint8_t b) {
    Groups g(18 * 128, 0);
    for (int grp = 0; grp < 18; grp++) {
        std::fill(g.begin() + grp * 128, g.begin() + grp * 128 + 16, h);
        std::fill(g.begin() + grp * 128 + 16, g.begin() + grp * 128 + 128, b);
    }
    return g;
}

// 2016 stereo or 4032 mono samples at 37800 Hz or 18900 Hz give 44100 Hz
// frames in the ratio 44100 / rate.
TEST(CdromXa, FrameCountsByCoding) {
    struct Case {
        uint8_t coding;
        size_t frames;
    } cases[] = {{kStereo37800, 2352}, {kStereo18900, 4704}, {kMono37800, 4704}, {kMono18900, 9408}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coding);
        xa_fresh();
        EXPECT_TRUE(decode(xa_sector(0, 0, 0, c.coding, filled(0x00, 0x00))));
        EXPECT_EQ(frames(), c.frames);
        EXPECT_TRUE(traced('A', (uint32_t)c.coding << 8 | ((c.frames >> 5) & 0xFF)));
    }
}

// Nibble 7 at range 0 is 7 << 12 in every frame; through the SPU at CD
// volume 0x7FFF and main volume 0x3FFF: (28672 * 0x7FFF) >> 15 = 28671,
// then (28671 * 0x3FFF) >> 14 = 28669.
TEST(CdromXa, ConstantSectorThroughTheSpu) {
    psx_spu_reset();
    for (uint8_t coding : {kStereo37800, kMono18900}) {
        SCOPED_TRACE(coding);
        xa_fresh();
        EXPECT_TRUE(decode(xa_sector(0, 0, 0, coding, filled(0x00, 0x77))));
        for (int16_t v : g_pushed) ASSERT_EQ(v, 28672);
    }
    spu_kit::enable(0x3FFF, 0x8001);
    spu_kit::w16(spu_kit::kCdVolL, 0x7FFF);
    spu_kit::w16(spu_kit::kCdVolR, 0x7FFF);
    const std::vector<int16_t> out = spu_kit::render(4);
    for (int16_t v : out) EXPECT_EQ(v, 28669);
}

// Low nibbles are left (+3 << 12), high nibbles right (-3 << 12).
TEST(CdromXa, StereoChannelsStayApart) {
    xa_fresh();
    EXPECT_TRUE(decode(xa_sector(0, 0, 0, kStereo37800, filled(0x00, 0xD3))));
    ASSERT_EQ(frames(), 2352u);
    for (size_t i = 0; i < frames(); i++) {
        ASSERT_EQ(g_pushed[2 * i], 12288) << i;
        ASSERT_EQ(g_pushed[2 * i + 1], -12288) << i;
    }
}

// Filter 1: s = (n << 12) + ((s1 * 60 + 32) >> 6). An impulse of 7 gives
// 28672, (28672 * 60 + 32) >> 6 = 26880, (26880 * 60 + 32) >> 6 = 25200.
// At 37800 Hz the ring holds in[0]; in[0] + (in[1] - in[0]) * 37800 / 44100
// = 27136; in[1] + (in[2] - in[1]) * 31500 / 44100 = 25680.
TEST(CdromXa, FilterOneImpulse) {
    xa_fresh();
    Groups g = filled(0x10, 0x00);
    g[16] = 0x07;  // left unit of column 0, first row
    EXPECT_TRUE(decode(xa_sector(0, 0, 0, kStereo37800, g)));
    ASSERT_GE(frames(), 3u);
    EXPECT_EQ(g_pushed[0], 28672);
    EXPECT_EQ(g_pushed[2], 27136);
    EXPECT_EQ(g_pushed[4], 25680);
    EXPECT_EQ(g_pushed[1], 0);
    // Frame 7 falls on input sample 6 exactly (7 * 37800 = 6 * 44100).
    int32_t s = 28672;
    for (int k = 0; k < 6; k++) s = (s * 60 + 32) >> 6;
    EXPECT_EQ(g_pushed[14], s);
}

// Filter 0 decodes each nibble n of a unit at range r to n << (12 - r) with
// no history. Over random nibbles and ranges, every frame of every coding is
// the linear interpolation of those samples at its place: frame o lies at
// o x rate / 44100 samples, sample j = its whole part, phase p = the rest, and
// the frame is a + (b - a) x p / 44100 (truncated) of samples j and j + 1
// (the last sample standing in for the one after it).
TEST(CdromXa, EveryFrameInterpolatesTheDecodedSamples) {
    Groups g(18 * 128);
    uint32_t x = 99;
    auto rnd = [&x] { return (x = x * 1103515245u + 12345u) >> 16; };
    for (auto &b : g) b = (uint8_t)rnd();
    for (int grp = 0; grp < 18; grp++)
        for (int h = 0; h < 16; h++) g[grp * 128 + h] = (uint8_t)(rnd() % 13);  // filter 0, range 0-12
    // The samples of unit (group, column, high half), in order.
    auto unit = [&g](int grp, int c, bool high) {
        std::vector<int32_t> v;
        const int shift = 12 - g[grp * 128 + 4 + 2 * c + (high ? 1 : 0)];
        for (int r = 0; r < 28; r++) {
            const uint8_t b = g[grp * 128 + 16 + c + 4 * r];
            const int n = (high ? b >> 4 : b & 15) - ((high ? b >> 4 : b & 15) >= 8 ? 16 : 0);
            v.push_back(n * (1 << shift));
        }
        return v;
    };
    struct Case {
        uint8_t coding;
        int64_t rate;
        bool stereo;
    } cases[] = {{kStereo37800, 37800, true}, {kStereo18900, 18900, true}, {kMono37800, 37800, false},
                 {kMono18900, 18900, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.coding);
        std::vector<int32_t> left, right;
        for (int grp = 0; grp < 18; grp++)
            for (int col = 0; col < 4; col++) {
                const std::vector<int32_t> lo = unit(grp, col, false), hi = unit(grp, col, true);
                left.insert(left.end(), lo.begin(), lo.end());
                (c.stereo ? right : left).insert((c.stereo ? right : left).end(), hi.begin(), hi.end());
            }
        if (!c.stereo) right = left;
        const int64_t n = (int64_t)left.size();
        xa_fresh();
        ASSERT_TRUE(decode(xa_sector(0, 0, 0, c.coding, g)));
        ASSERT_EQ((int64_t)frames(), n * 44100 / c.rate);
        for (int64_t o = 0; o < (int64_t)frames(); o++) {
            const int64_t j = o * c.rate / 44100, p = o * c.rate % 44100, next = std::min(j + 1, n - 1);
            for (int ch = 0; ch < 2; ch++) {
                const std::vector<int32_t> &s = ch ? right : left;
                const int64_t want = s[j] + ((int64_t)s[next] - s[j]) * p / 44100;
                ASSERT_EQ(g_pushed[2 * o + ch], want) << "frame " << o << " channel " << ch;
            }
        }
    }
}

// A sector of 28672 leaves that history; a filter-1 sector of zeros next
// starts from (28672 * 60 + 32) >> 6 = 26880 when the stream goes on, and
// from 0 when file, channel or coding changed.
TEST(CdromXa, HistoryCarriesWithinAStreamOnly) {
    struct Case {
        const char *name;
        uint8_t file, channel, coding;
        int16_t first;
    } cases[] = {
        {"same stream", 1, 2, kStereo37800, 26880},
        {"other channel", 1, 3, kStereo37800, 0},
        {"other file", 2, 2, kStereo37800, 0},
        {"other coding", 1, 2, kStereo18900, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        xa_fresh();
        EXPECT_TRUE(decode(xa_sector(0, 1, 2, kStereo37800, filled(0x00, 0x77))));
        EXPECT_EQ(psx_cdrom_xa_active(), 1);
        g_pushed.clear();
        EXPECT_TRUE(decode(xa_sector(1, c.file, c.channel, c.coding, filled(0x10, 0x00))));
        EXPECT_EQ(g_pushed[0], c.first);
        EXPECT_EQ(g_pushed[1], c.first);
    }
}

// The encoder's 1 kHz sine at 37800 Hz, decoded and resampled, crosses
// zero upwards 1000 times a second of 44100 frames.
TEST(CdromXa, SineKeepsItsPitch) {
    xa_fresh();
    const int kSectors = 10;
    std::vector<int16_t> pcm(2 * 2016 * kSectors);
    for (size_t i = 0; i < pcm.size() / 2; i++) {
        const double v = 12000.0 * std::sin(2.0 * M_PI * 1000.0 * (double)i / 37800.0);
        pcm[2 * i] = pcm[2 * i + 1] = (int16_t)std::lround(v);
    }
    xa_encoder::History l, r;
    for (int s = 0; s < kSectors; s++)
        EXPECT_TRUE(decode(xa_sector(s, 0, 0, kStereo37800, xa_encoder::encode_stereo(&pcm[2 * 2016 * s], l, r))));
    ASSERT_EQ(frames(), 2352u * kSectors);
    // Rising zero crossings, placed by linear interpolation.
    std::vector<double> at;
    for (size_t i = 1; i < frames(); i++) {
        const int a = g_pushed[2 * (i - 1)], b = g_pushed[2 * i];
        if (a < 0 && b >= 0) at.push_back((double)(i - 1) + (double)-a / (double)(b - a));
    }
    ASSERT_GE(at.size(), 100u);
    const double hz = 44100.0 * (double)(at.size() - 1) / (at.back() - at.front());
    EXPECT_NEAR(hz, 1000.0, 10.0);
    // And it is a sine of about the same size, not noise.
    int peak = 0;
    for (size_t i = 0; i < frames(); i++) peak = std::max(peak, std::abs((int)g_pushed[2 * i]));
    EXPECT_NEAR(peak, 12000, 600);
}

// ---- through the read loop ------------------------------------------------------

void read_from(uint8_t mode, const std::vector<uint8_t> &filter = {}) {
    set_mode(mode);
    if (!filter.empty()) {
        send(0x0D, filter);
        ack();
    }
    send(0x02, {0x00, 0x02, 0x00});
    ack();
    send(0x06);
    ack();
    g_pushed.clear();
}

// Mode 0xC8 (double speed, XA, filter) with filter 1/0: channel 1 dropped,
// channel 0 played, the data sector after them the only INT1.
TEST(CdromXaRead, FilterDropsPlaysAndDelivers) {
    const std::string cue = write_disc({
        xa_sector(0, 1, 1, kStereo37800, filled(0x00, 0x11)),
        xa_sector(1, 1, 0, kStereo37800, filled(0x00, 0x22)),
        data_sector(2, 0x5A),
    });
    fresh(cue.c_str());
    read_from(0xC8, {0x01, 0x00});
    Clock clock;
    ASSERT_TRUE(clock.run_to_flag(2000000));
    EXPECT_EQ(flag(), 1);
    // 451584 to the first sector, then two 225792 periods.
    EXPECT_EQ(clock.now, 451584u + 2 * 225792u);
    EXPECT_EQ(frames(), 2352u);
    EXPECT_EQ(g_pushed[0], 2 << 12);
    EXPECT_TRUE(traced('a', 1u << 16 | 1u << 8 | kStereo37800));
    EXPECT_TRUE(traced('s', 1u << 24 | 1u << 16 | (uint32_t)kAudio << 8 | kStereo37800));
    EXPECT_TRUE(traced('s', 1u << 24 | 0u << 16 | (uint32_t)kAudio << 8 | kStereo37800));
    const CdromSectorRecord *ring = nullptr;
    ASSERT_EQ(psx_cdrom_sector_history_get(&ring), 3u);
    EXPECT_EQ(ring[0].skip_reason, 1);
    EXPECT_EQ(ring[0].xa_audio_delivered, 0);
    EXPECT_EQ(ring[1].skip_reason, 1);
    EXPECT_EQ(ring[1].xa_audio_delivered, 1);
    EXPECT_EQ(ring[2].data_delivered, 1);
    EXPECT_EQ(ring[2].xa_submode, 0x08);
    index(0);
    wr(3, 0x80);
    EXPECT_EQ(rd(2), 0x5A);
}

// Unsupported codings (rate field 2, 8-bit samples) are traced and reach
// the FIFO as data when the filter is off.
TEST(CdromXaRead, UnsupportedCodingIsData) {
    for (uint8_t coding : {0x08, 0x10, 0x21}) {
        SCOPED_TRACE(coding);
        const std::string cue = write_disc({xa_sector(0, 0, 0, coding, filled(0x00, 0x33))});
        fresh(cue.c_str());
        read_from(0x40);
        Clock clock;
        ASSERT_TRUE(clock.run_to_flag(2000000));
        EXPECT_EQ(flag(), 1);
        EXPECT_EQ(frames(), 0u);
        EXPECT_TRUE(traced('X', coding));
        EXPECT_EQ(psx_cdrom_xa_active(), 0);
        index(0);
        wr(3, 0x80);
        EXPECT_EQ(rd(2), 0x00);  // the first group's headers
        for (int i = 1; i < 16; i++) rd(2);
        EXPECT_EQ(rd(2), 0x33);
    }
}

// Muting turns the output down and nothing else: a muted XA sector is still
// taken as audio (silence in the ring, never data), and the stream's
// history runs on, so a filter-1 sector of zeros after demuting starts from
// (28672 * 60 + 32) >> 6 = 26880.
TEST(CdromXa, MutedSectorsAreDecodedUnheard) {
    xa_fresh();
    send(0x0B);
    ack();
    EXPECT_TRUE(decode(xa_sector(0, 1, 2, kStereo37800, filled(0x00, 0x77))));
    ASSERT_EQ(frames(), 2352u);
    for (int16_t v : g_pushed) ASSERT_EQ(v, 0);
    EXPECT_EQ(psx_cdrom_xa_active(), 1);
    send(0x0C);
    ack();
    g_pushed.clear();
    EXPECT_TRUE(decode(xa_sector(1, 1, 2, kStereo37800, filled(0x10, 0x00))));
    EXPECT_EQ(g_pushed[0], 26880);
    EXPECT_EQ(g_pushed[1], 26880);
}

// Mode 0x40 without the filter, muted: the XA sector makes no INT1; the
// data sector after it is the first, one sector period later.
TEST(CdromXaRead, MutedStreamIsNeverData) {
    const std::string cue = write_disc({xa_sector(0, 1, 0, kStereo37800, filled(0x00, 0x11)), data_sector(1, 0x5A)});
    fresh(cue.c_str());
    send(0x0B);
    ack();
    read_from(0x40);
    Clock clock;
    ASSERT_TRUE(clock.run_to_flag(2000000));
    EXPECT_EQ(flag(), 1);
    EXPECT_EQ(clock.now, 903168u + 451584u);
    EXPECT_EQ(frames(), 2352u);
    const CdromSectorRecord *ring = nullptr;
    ASSERT_EQ(psx_cdrom_sector_history_get(&ring), 2u);
    EXPECT_EQ(ring[0].xa_audio_delivered, 1);
    EXPECT_EQ(ring[0].data_delivered, 0);
    EXPECT_EQ(ring[1].data_delivered, 1);
}

// A unit's range above 12 acts as 9: nibble 7 decodes to 7 << 3 = 56.
TEST(CdromXa, RangesAboveTwelveActAsNine) {
    const struct {
        uint8_t range;
        int16_t sample;
    } rows[] = {{0, 28672}, {12, 7}, {13, 56}, {14, 56}, {15, 56}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.range);
        xa_fresh();
        EXPECT_TRUE(decode(xa_sector(0, 0, 0, kStereo37800, filled(r.range, 0x77))));
        for (int16_t v : g_pushed) ASSERT_EQ(v, r.sample);
    }
}

// At instant speed the first sector comes soon; once the stream plays,
// the drive keeps real speed. Nothing counts as a disc load meanwhile.
TEST(CdromXaRead, StreamPacesAtDriveSpeed) {
    std::vector<Bytes> sectors;
    for (int i = 0; i < 4; i++) sectors.push_back(xa_sector(i, 0, 0, kStereo37800, filled(0x00, 0x11)));
    const std::string cue = write_disc(sectors);
    for (uint8_t mode : {0x40, 0xC0}) {
        SCOPED_TRACE(mode);
        const uint64_t period = mode & 0x80 ? 225792 : 451584;
        fresh(cue.c_str(), {0, 32, "instant/32"});
        const uint64_t dataready_before = psx_cdrom_dataready_count();  // kept across resets
        read_from(mode);
        Clock clock;
        std::vector<uint64_t> times;
        while (times.size() < 4 && clock.now < 4000000) {
            const uint64_t before = psx_cdrom_sector_history_get(nullptr);
            uint32_t e = psx_cdrom_cycles_to_next_event(kCdromLine);
            clock.tick(e == 0 || e == kNone ? 1 : e);
            if (psx_cdrom_sector_history_get(nullptr) != before) times.push_back(clock.now);
        }
        ASSERT_EQ(times.size(), 4u);
        EXPECT_EQ(times[0], 17640u);
        EXPECT_EQ(times[1] - times[0], period);
        EXPECT_EQ(times[2] - times[1], period);
        EXPECT_EQ(psx_cdrom_xa_active(), 1);
        EXPECT_EQ(psx_cdrom_load_active(), 0);
        EXPECT_EQ(psx_cdrom_dataready_count() - dataready_before, 0u);
    }
}

// Any subheader with any contents: decoded or delivered, never a crash.
TEST(CdromXa, AnySubheaderIsTakenOrLeft) {
    xa_fresh();
    Groups noise(18 * 128);
    uint32_t x = 12345;
    for (auto &b : noise) b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    for (int coding = 0; coding < 256; coding += 7) {
        const Bytes s = xa_sector(0, (uint8_t)coding, 0, (uint8_t)coding, noise);
        decode(s);
    }
    for (int v : g_pushed) ASSERT_TRUE(v >= -32768 && v <= 32767);
}

}  // namespace
