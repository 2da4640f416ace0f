// The CD-ROM controller as the guest sees it: every command's responses on
// two discs and without one, at every speed; when responses reach the
// interrupt controller; acknowledges and queued commands; and time slicing.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "devices/cdrom.h"
#include "tests/devices/cdrom_test_util.h"
#include "tests/support/guest_machine.h"

namespace {

using namespace cdrom_test;
using Bytes = std::vector<uint8_t>;

const Speed kSpeeds[] = {{1, 32, "1x"}, {2, 32, "2x"}, {4, 32, "4x"}, {0, 32, "instant/32"}, {0, 4096, "instant/4096"}};

// A second response's delay: the drive's divisor, or the instant budget of
// sectors per 564480-cycle frame; never below 500 cycles.
uint64_t scaled(uint64_t base, const Speed &s) {
    const uint64_t v = s.divisor ? base / s.divisor : 564480 / s.rate;
    return v < 500 ? 500 : v;
}

uint8_t bcd(int v) { return (uint8_t)((v / 10) << 4 | v % 10); }

struct Cmd {
    uint8_t code;
    Bytes params;
};

struct Row {
    const char *name;
    std::vector<Cmd> before;  // one-part commands run first
    Cmd cmd;
    uint8_t type1;
    Bytes resp1;
    uint8_t type2;  // 0: no second response; kReading: sectors follow, not checked here
    Bytes resp2;
    uint64_t base2;  // the second response's delay at speed 1
};

enum class DiscKind { Kit, Late, None };
constexpr uint8_t kReading = 0xFF;

// Expected transcripts, from the command table. The kit disc has
// kit_sectors sectors with track 2 at audio_start; the late cue names the
// same image with track 2 at 05:12:00.
std::vector<Row> rows(DiscKind kind) {
    const Discs &d = discs();
    const bool disc = kind != DiscKind::None;
    const uint8_t st = disc ? 0x02 : 0x10;
    const int64_t end = d.kit_sectors + 150;
    const int64_t track2 = (kind == DiscKind::Kit ? d.kit.audio_start : 23400) + 150;
    const Bytes end_ms = {bcd((int)(end / 4500)), bcd((int)(end % 4500 / 75))};
    const Bytes t2_ms = {bcd((int)(track2 / 4500)), bcd((int)(track2 % 4500 / 75))};
    const Cmd near_a{0x02, {0x00, 0x02, 0x00}}, near_b{0x02, {0x00, 0x02, 0x05}}, far{0x02, {0x10, 0x00, 0x00}};
    std::vector<Row> r = {
        {"get status", {}, {0x01, {}}, 3, {st}, 0, {}, 0},
        {"set mode 0x80, get parameters", {{0x0D, {0x01, 0x02}}, {0x0E, {0x80}}}, {0x0F, {}}, 3,
         {st, 0x80, 0x00, 0x01, 0x02}, 0, {}, 0},
        {"test 0x20", {}, {0x19, {0x20}}, 3, {0x94, 0x09, 0x19, 0xC0}, 0, {}, 0},
        {"test 0x04", {}, {0x19, {0x04}}, 3, {st}, 0, {}, 0},
        // Errors carry their cause: 0x40 unknown command, 0x20 a wrong
        // parameter count, 0x10 a location that is not BCD.
        {"unknown 0x1F", {}, {0x1F, {}}, 5, {(uint8_t)(st | 1), 0x40}, 0, {}, 0},
        {"unknown 0x00", {}, {0x00, {}}, 5, {(uint8_t)(st | 1), 0x40}, 0, {}, 0},
        {"get status with a parameter", {}, {0x01, {0x00}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"set location with two parameters", {}, {0x02, {0x00, 0x02}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"set mode without a parameter", {}, {0x0E, {}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"set filter with one parameter", {}, {0x0D, {0x01}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"test without a parameter", {}, {0x19, {}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"get track start without a parameter", {}, {0x14, {}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"play with two parameters", {}, {0x03, {0x01, 0x02}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"pause with a parameter", {}, {0x09, {0x00}}, 5, {(uint8_t)(st | 1), 0x20}, 0, {}, 0},
        {"set location 00:02:1A", {}, {0x02, {0x00, 0x02, 0x1A}}, 5, {(uint8_t)(st | 1), 0x10}, 0, {}, 0},
        {"set location A0:00:00", {}, {0x02, {0xA0, 0x00, 0x00}}, 5, {(uint8_t)(st | 1), 0x10}, 0, {}, 0},
        {"set location 00:0F:00", {}, {0x02, {0x00, 0x0F, 0x00}}, 5, {(uint8_t)(st | 1), 0x10}, 0, {}, 0},
        {"mute", {}, {0x0B, {}}, 3, {st}, 0, {}, 0},
        {"demute", {}, {0x0C, {}}, 3, {st}, 0, {}, 0},
        {"pause", {}, {0x09, {}}, 3, {st}, 2, {st}, 10000},
        {"init", {}, {0x0A, {}}, 3, {st}, 2, {st}, 50000},
        {"stop", {}, {0x08, {}}, 3, {st}, 2, {(uint8_t)(st & 0x1D)}, 30000},
        {"read table of contents", {}, {0x1E, {}}, 3, {st}, 2, {st}, 100000},
        {"get logical position after reset", {}, {0x10, {}}, 3, {0, 0, 0, 2, 0, 0, 0, 0}, 0, {}, 0},
        {"get physical position at the target", {near_b}, {0x11, {}}, 3, {1, 1, 0, 0, 0x05, 0, 0x02, 0x05}, 0, {}, 0},
    };
    if (disc) {
        r.push_back({"get track count", {}, {0x13, {}}, 3, {st, 0x01, 0x02}, 0, {}, 0});
        r.push_back({"get track start 02", {}, {0x14, {0x02}}, 3, {st, t2_ms[0], t2_ms[1]}, 0, {}, 0});
        r.push_back({"get track start AA", {}, {0x14, {0xAA}}, 3, {st, end_ms[0], end_ms[1]}, 0, {}, 0});
        r.push_back({"get track start 00", {}, {0x14, {0x00}}, 3, {st, end_ms[0], end_ms[1]}, 0, {}, 0});
        // A track past the disc's last one is a bad parameter.
        r.push_back({"get track start 09 (none)", {}, {0x14, {0x09}}, 5, {(uint8_t)(st | 1), 0x10}, 0, {}, 0});
        r.push_back({"get track start 03 (none)", {}, {0x14, {0x03}}, 5, {(uint8_t)(st | 1), 0x10}, 0, {}, 0});
        r.push_back({"get ID", {}, {0x1A, {}}, 3, {st}, 2, {st, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'E'}, 30000});
        r.push_back({"read", {}, {0x06, {}}, 3, {0x22}, kReading, {}, 0});
        r.push_back({"read with XA", {}, {0x1B, {}}, 3, {0x22}, kReading, {}, 0});
        r.push_back({"motor on while running", {}, {0x07, {}}, 5, {0x03, 0x20}, 0, {}, 0});
        r.push_back({"play", {}, {0x03, {}}, 3, {0x82}, 0, {}, 0});
        r.push_back({"seek near", {near_a, near_b}, {0x15, {}}, 3, {0x42}, 2, {0x02}, 2048});
        r.push_back({"seek far", {near_a, far}, {0x16, {}}, 3, {0x42}, 2, {0x02}, 1806336});
        r.push_back({"get physical position while reading", {near_b, {0x06, {}}}, {0x11, {}}, 3,
                     {1, 1, 0, 0, 0x05, 0, 0x02, 0x05}, kReading, {}, 0});
    } else {
        r.push_back({"get track count", {}, {0x13, {}}, 3, {st, 0x01, 0x01}, 0, {}, 0});
        r.push_back({"get track start 02", {}, {0x14, {0x02}}, 5, {0x11, 0x80}, 0, {}, 0});
        // The lid is open: get ID answers at once, and the commands that
        // need a disc report it not ready.
        r.push_back({"get ID", {}, {0x1A, {}}, 5, {0x11, 0x80}, 0, {}, 0});
        r.push_back({"read", {}, {0x06, {}}, 5, {0x11, 0x80}, 0, {}, 0});
        r.push_back({"read with XA", {}, {0x1B, {}}, 5, {0x11, 0x80}, 0, {}, 0});
        r.push_back({"motor on, lid open", {}, {0x07, {}}, 3, {0x10}, 2, {0x12}, 30000});
        r.push_back({"play", {}, {0x03, {}}, 5, {0x11, 0x80}, 0, {}, 0});
        r.push_back({"seek", {}, {0x15, {}}, 5, {0x11, 0x80}, 0, {}, 0});
        r.push_back({"seek (audio)", {}, {0x16, {}}, 5, {0x11, 0x80}, 0, {}, 0});
    }
    return r;
}

// Runs a one-part command to its acknowledged response.
void run_simple(Clock &clock, const Cmd &c) {
    send(c.code, c.params);
    drain();
    clock.tick(5000);
    ack();
}

void expect_row(const Row &row, const char *disc, const Speed &speed) {
    SCOPED_TRACE(std::string(row.name) + " / " + (disc && *disc ? disc : "no disc") + " / " + speed.name);
    fresh(disc, speed);
    Clock clock;
    for (const Cmd &c : row.before) run_simple(clock, c);
    g_psx_i_stat = 0;

    send(row.cmd.code, row.cmd.params);
    EXPECT_EQ(flag(), row.type1);
    EXPECT_EQ(drain(), row.resp1);
    clock.tick(4999);
    EXPECT_EQ(g_psx_i_stat, 0u);
    clock.tick(1);
    EXPECT_EQ(g_psx_i_stat, kCdromLine);
    g_psx_i_stat = 0;
    ack();
    EXPECT_EQ(flag(), 0);

    const uint64_t acked = clock.now;
    if (row.type2 == kReading) return;
    if (row.type2 == 0) {
        EXPECT_FALSE(clock.run_to_flag(4'000'000));
        return;
    }
    ASSERT_TRUE(clock.run_to_flag(4'000'000));
    EXPECT_EQ(clock.now - acked, scaled(row.base2, speed));
    EXPECT_EQ(flag(), row.type2);
    EXPECT_EQ(drain(), row.resp2);
    clock.tick(5000);
    EXPECT_EQ(g_psx_i_stat, kCdromLine);
    ack();
    EXPECT_FALSE(clock.run_to_flag(4'000'000));
}

TEST(CdromCommands, TranscriptOnTheKitDisc) {
    for (const Speed &s : kSpeeds)
        for (const Row &r : rows(DiscKind::Kit)) expect_row(r, discs().kit.cue.c_str(), s);
}

TEST(CdromCommands, TranscriptOnACueWithALateSecondTrack) {
    for (const Speed &s : kSpeeds)
        for (const Row &r : rows(DiscKind::Late)) expect_row(r, discs().cue_0512.c_str(), s);
}

TEST(CdromCommands, TranscriptWithoutADisc) {
    for (const Speed &s : kSpeeds)
        for (const Row &r : rows(DiscKind::None)) expect_row(r, "", s);
}

// The kit disc's own numbers, so a fault in the fixture cannot hide one in
// the controller: track 2 answers as written in the late cue.
TEST(CdromCommands, LateTrackStartIsFiveFourteen) {
    fresh(discs().cue_0512.c_str());
    send(0x14, {0x02});
    EXPECT_EQ(drain(), (Bytes{0x02, 0x05, 0x14}));
}

// A disc that fails to open leaves the lid open, and a later reset without a
// path keeps whatever disc is held.
TEST(CdromCommands, DiscThatFailsToOpenLeavesTheLidOpen) {
    fresh(discs().kit.cue.c_str());
    psx_cdrom_reset("/nonexistent/disc.cue");
    send(0x01);
    EXPECT_EQ(drain(), Bytes{0x10});
    fresh(discs().kit.cue.c_str());
    psx_cdrom_reset(nullptr);
    send(0x01);
    EXPECT_EQ(drain(), Bytes{0x02});
    CdromStatus s;
    psx_cdrom_get_status(&s);
    EXPECT_EQ(s.has_disc, 1u);
}

// A read command starts the read state at the seek target: status bit 5, a
// load in progress, the first sector due after two sector periods; pause
// ends it. No sector has been delivered, so no burst exists.
TEST(CdromCommands, ReadStartsAtTheSeekTarget) {
    struct Case {
        Speed speed;
        uint8_t mode;
        int32_t first;
    } cases[] = {
        {{1, 32, "1x"}, 0x00, 903168},
        {{1, 32, "1x"}, 0x80, 451584},
        {{2, 32, "2x"}, 0x00, 451584},
        {{0, 32, "instant/32"}, 0x80, 17640},
        {{0, 4096, "instant/4096"}, 0x00, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.speed.name);
        fresh(discs().kit.cue.c_str(), c.speed);
        Clock clock;
        run_simple(clock, {0x0E, {c.mode}});
        run_simple(clock, {0x02, {0x00, 0x02, 0x16}});
        EXPECT_EQ(psx_cdrom_load_active(), 0);
        send(0x06);
        CdromStatus st;
        psx_cdrom_get_status(&st);
        EXPECT_EQ(st.reading, 1u);
        EXPECT_EQ(st.read_cmd, 0x06);
        EXPECT_EQ(st.read_minute, 0u);
        EXPECT_EQ(st.read_second, 2u);
        EXPECT_EQ(st.read_frame, 16u);
        EXPECT_EQ(st.read_delay, c.first);
        EXPECT_EQ(st.stat, 0x22);
        EXPECT_EQ(psx_cdrom_load_active(), 1);
        EXPECT_EQ(psx_cdrom_xa_active(), 0);
        clock.tick(5000);
        ack();
        run_simple(clock, {0x09, {}});
        psx_cdrom_get_status(&st);
        EXPECT_EQ(st.reading, 0u);
        EXPECT_EQ(st.stat & 0x20, 0);
        EXPECT_EQ(psx_cdrom_load_active(), 0);
    }
    CdromBurst b[4];
    EXPECT_EQ(psx_cdrom_bursts_copy(b, 4), 0);
    EXPECT_EQ(psx_cdrom_bursts_copy(b, -1), 0);
    EXPECT_EQ(psx_cdrom_burst_count(), 0u);
    EXPECT_EQ(psx_cdrom_dataready_count(), 0u);
}

// Init leaves mode 0x20 (whole sectors), whatever was set before.
TEST(CdromCommands, InitSetsModeTwenty) {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    run_simple(clock, {0x0E, {0x80}});
    send(0x0A);
    EXPECT_EQ(drain(), Bytes{0x02});
    ack();
    ASSERT_TRUE(clock.run_to_flag(100000));
    EXPECT_EQ(flag(), 2);
    ack();
    send(0x0F);
    EXPECT_EQ(drain(), (Bytes{0x02, 0x20, 0x00, 0x00, 0x00}));
}

// Get status reports the motor as it is: stopped after a stop, spinning
// again once a read or a seek starts it.
TEST(CdromCommands, GetStatusAfterAStopShowsTheMotorOff) {
    for (const Cmd &restart : {Cmd{0x06, {}}, Cmd{0x15, {}}}) {
        SCOPED_TRACE(testing::Message() << "restart 0x" << std::hex << (int)restart.code);
        fresh(discs().kit.cue.c_str());
        Clock clock;
        send(0x08);
        EXPECT_EQ(drain(), Bytes{0x02});
        ack();
        ASSERT_TRUE(clock.run_to_flag(100000));
        EXPECT_EQ(flag(), 2);
        EXPECT_EQ(drain(), Bytes{0x00});
        ack();
        send(0x01);
        EXPECT_EQ(drain(), Bytes{0x00});
        ack();
        send(restart.code, restart.params);
        EXPECT_EQ(flag(), 3);
        EXPECT_EQ(drain(), Bytes{(uint8_t)(restart.code == 0x06 ? 0x22 : 0x42)});
    }
}

// Register 3 reads the interrupt enable (even indexes) or the flag (odd
// ones) with bits 5-7 set.
TEST(CdromCommands, InterruptRegisterReadsWithTheTopBitsSet) {
    fresh(discs().kit.cue.c_str());
    const struct {
        uint8_t enable;
        uint8_t read[4];  // index 0-3, no response posted
    } rows[] = {{0x1F, {0xFF, 0xE0, 0xFF, 0xE0}}, {0x05, {0xE5, 0xE0, 0xE5, 0xE0}}, {0x00, {0xE0, 0xE0, 0xE0, 0xE0}}};
    for (const auto &r : rows) {
        index(1);
        wr(2, r.enable);
        for (uint8_t i = 0; i < 4; i++) {
            index(i);
            EXPECT_EQ(rd(3), r.read[i]) << "enable " << (int)r.enable << " index " << (int)i;
        }
    }
    index(0);
    send(0x01);
    index(1);
    EXPECT_EQ(rd(3), 0xE3);
}

// Reads past a response give zeros up to the FIFO's 16 bytes, then the
// response again; the status keeps saying the FIFO is empty. A shorter
// response after a longer one shows none of the old bytes.
TEST(CdromCommands, ResponseReadsPadToSixteenBytesThenRepeat) {
    fresh(discs().kit.cue.c_str());
    send(0x19, {0x20});
    EXPECT_EQ(drain(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    Bytes more;
    for (int i = 0; i < 28; i++) more.push_back(rd(1));
    Bytes want(12, 0x00);
    for (int k = 0; k < 16; k++) want.push_back(k < 4 ? (Bytes{0x94, 0x09, 0x19, 0xC0})[k] : 0);
    EXPECT_EQ(more, want);
    EXPECT_EQ(status() & 0x20, 0);
    ack();
    send(0x01);
    EXPECT_EQ(drain(), Bytes{0x02});
    for (int i = 1; i < 16; i++) EXPECT_EQ(rd(1), 0x00) << i;
    EXPECT_EQ(rd(1), 0x02);
}

// ---- timing through the bus and the scheduler -------------------------------------

class CdromTiming : public ::testing::Test {
protected:
    void SetUp() override {
        test_support::reset_time_and_interrupts();
        fresh(discs().kit.cue.c_str());
    }
    static void bus_w(uint32_t reg, uint8_t v) { psx_mem_write8(kBase + reg, v); }
    static uint8_t bus_r(uint32_t reg) { return (uint8_t)psx_mem_read8(kBase + reg); }
    static uint64_t now() { return psx_sched_now(); }
};

// Posted at the command write, seen in I_STAT exactly 5000 cycles later,
// whatever the sizes of the charges in between.
TEST_F(CdromTiming, ResponseReachesIStatFiveThousandCyclesAfterPosting) {
    for (uint32_t chunk : {1u, 7u, 999u, 4999u}) {
        SCOPED_TRACE(chunk);
        fresh(discs().kit.cue.c_str());
        g_psx_i_stat = 0;
        bus_w(0, 0);
        bus_w(1, 0x01);
        const uint64_t posted = now();
        while (now() + chunk <= posted + 4999) psx_sched_add_cycles(chunk);
        psx_sched_add_cycles((uint32_t)(posted + 4999 - now()));
        EXPECT_EQ(g_psx_i_stat & kCdromLine, 0u);
        psx_sched_add_cycles(1);
        EXPECT_EQ(g_psx_i_stat & kCdromLine, kCdromLine);
        bus_w(0, 1);
        bus_w(3, 0x07);
    }
}

// Pause's complete response after the acknowledge, at the five speeds.
// Status polls between the charges see the controller as it is at their
// cycle: every poll's trace record shows the read delay run down by exactly
// the cycles since the read command (903168 at single speed, acknowledged at
// once), and the sector's INT1 reaches I_STAT 903168 + 5000 cycles after it,
// whatever the spacing of the polls.
TEST_F(CdromTiming, StatusPollsSeeTheDelaysOfTheirCycle) {
    for (uint32_t chunk : {1u, 7u, 999u, 16383u}) {
        SCOPED_TRACE(chunk);
        fresh(discs().kit.cue.c_str());
        g_psx_i_stat = 0;
        bus_w(0, 0);
        bus_w(2, 0x00);
        bus_w(2, 0x02);
        bus_w(2, 0x16);
        bus_w(1, 0x02);
        psx_sched_add_cycles(5000);
        bus_w(0, 1);
        bus_w(3, 0x07);
        g_psx_i_stat = 0;
        bus_w(0, 0);
        bus_w(1, 0x06);
        const uint64_t t0 = now();
        bus_w(0, 1);
        bus_w(3, 0x07);
        bus_w(0, 0);
        const uint64_t due = t0 + 903168 + 5000;
        while (now() + chunk < due) {
            psx_sched_add_cycles(chunk);
            bus_r(0);
            const CdromTraceEntry *ring = nullptr;
            const uint64_t n = psx_cdrom_trace_get(&ring);
            const CdromTraceEntry &e = ring[(n - 1) & (PSX_CDROM_TRACE_SIZE - 1)];
            ASSERT_EQ(e.kind, 'R');
            if (now() < t0 + 903168) {
                ASSERT_EQ((int64_t)e.read_delay, (int64_t)(t0 + 903168 - now())) << now() - t0;
            }
            ASSERT_EQ(g_psx_i_stat & kCdromLine, 0u) << now() - t0;
        }
        psx_sched_add_cycles((uint32_t)(due - 1 - now()));
        bus_r(0);
        EXPECT_EQ(g_psx_i_stat & kCdromLine, 0u);
        psx_sched_add_cycles(1);
        EXPECT_EQ(g_psx_i_stat & kCdromLine, kCdromLine);
    }
}

TEST_F(CdromTiming, PauseSecondResponseDelayAtEachSpeed) {
    const uint64_t want[] = {10000, 5000, 2500, 17640, 500};
    for (size_t i = 0; i < 5; i++) {
        SCOPED_TRACE(kSpeeds[i].name);
        fresh(discs().kit.cue.c_str(), kSpeeds[i]);
        bus_w(0, 0);
        bus_w(1, 0x09);
        psx_sched_add_cycles(5000);
        bus_w(0, 1);
        bus_w(3, 0x07);
        const uint64_t acked = now();
        psx_sched_add_cycles((uint32_t)want[i] - 1);
        EXPECT_EQ(bus_r(3) & 7, 0);
        psx_sched_add_cycles(1);
        EXPECT_EQ(bus_r(3) & 7, 2);
        EXPECT_EQ(now() - acked, want[i]);
        bus_w(3, 0x07);
    }
}

// Seek distances are measured from the previous target while no sector has
// been read: 16 sectors is near, 17 far.
TEST_F(CdromTiming, SeekDelayNearAndFar) {
    struct Case {
        Bytes target;
        uint64_t delay;
    } cases[] = {
        {{0x00, 0x02, 0x16}, 2048},      // LBA 16 from LBA 0
        {{0x00, 0x02, 0x17}, 1806336},   // LBA 17
        {{0x10, 0x00, 0x00}, 1806336},   // 10:00:00
        {{0x00, 0x01, 0x74}, 2048},      // LBA -1: one sector before
    };
    Clock clock;
    for (const Case &c : cases) {
        fresh(discs().kit.cue.c_str());
        run_simple(clock, {0x02, {0x00, 0x02, 0x00}});
        run_simple(clock, {0x02, c.target});
        send(0x15);
        clock.tick(5000);
        ack();
        const uint64_t acked = clock.now;
        ASSERT_TRUE(clock.run_to_flag(2'000'000));
        EXPECT_EQ(clock.now - acked, c.delay);
        EXPECT_EQ(drain(), Bytes{0x02});
        ack();
    }
}

// ---- acknowledge and queueing ------------------------------------------------------

const CdromTraceEntry &last_trace() {
    const CdromTraceEntry *ring = nullptr;
    const uint64_t total = psx_cdrom_trace_get(&ring);
    return ring[(total - 1) & (PSX_CDROM_TRACE_SIZE - 1)];
}
const CdromCommandRecord &last_command() {
    const CdromCommandRecord *ring = nullptr;
    const uint64_t total = psx_cdrom_command_history_get(&ring);
    return ring[(total - 1) & (PSX_CDROM_HISTORY_SIZE - 1)];
}

TEST(CdromProtocol, CommandWrittenWhileAResponseIsPostedQueues) {
    fresh(discs().kit.cue.c_str());
    send(0x01);
    send(0x19, {0x20});
    EXPECT_EQ(last_trace().kind, 'Q');
    EXPECT_EQ(last_trace().val, 0x19u);
    EXPECT_EQ(last_command().kind, 'Q');
    EXPECT_EQ(last_command().cmd, 0x19);
    EXPECT_EQ(last_command().param_count, 1);
    EXPECT_EQ(last_command().params[0], 0x20);
    EXPECT_EQ(status() & 0x88, 0x88);  // busy, and the parameters moved out
    EXPECT_EQ(drain(), Bytes{0x02});   // still the first command's answer

    ack(0x07);
    EXPECT_EQ(status() & 0x80, 0);
    EXPECT_EQ(flag(), 3);
    EXPECT_EQ(drain(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
    EXPECT_EQ(last_command().kind, 'C');
    EXPECT_EQ(last_command().cmd, 0x19);
}

TEST(CdromProtocol, LaterCommandReplacesAQueuedOne) {
    fresh(discs().kit.cue.c_str());
    send(0x01);
    send(0x19, {0x20});
    send(0x0E, {0x80});
    ack(0x07);
    EXPECT_EQ(drain(), Bytes{0x02});
    ack(0x07);
    send(0x0F);
    EXPECT_EQ(drain(), (Bytes{0x02, 0x80, 0x00, 0x00, 0x00}));
}

TEST(CdromProtocol, PartialAcknowledgeKeepsBlocking) {
    fresh(discs().kit.cue.c_str());
    send(0x01);
    ack(0x01);
    index(1);
    EXPECT_EQ(rd(3), 0xE2);
    send(0x19, {0x20});
    EXPECT_EQ(status() & 0x80, 0x80);
    ack(0x02);
    index(1);
    EXPECT_EQ(rd(3), 0xE3);  // the queued test ran at once
    EXPECT_EQ(drain(), (Bytes{0x94, 0x09, 0x19, 0xC0}));
}

// Bit 6 of an acknowledge empties the parameter FIFO, whether or not the
// acknowledge clears the flag.
TEST(CdromProtocol, AcknowledgeBitSixEmptiesTheParameters) {
    const std::pair<uint8_t, uint8_t> cases[] = {{0x40, 3}, {0x41, 2}, {0x47, 0}};
    for (const auto &[value, left] : cases) {
        SCOPED_TRACE(value);
        fresh(discs().kit.cue.c_str());
        send(0x01);
        index(0);
        wr(2, 1);
        wr(2, 2);
        EXPECT_EQ(status() & 0x08, 0);
        ack(value);
        EXPECT_EQ(status() & 0x08, 0x08);
        EXPECT_EQ(flag(), left);
    }
}

// With interrupt enable 0 nothing reaches I_STAT, the delay is not an
// event, and the response still blocks; enabling it delivers at the next
// step.
TEST(CdromProtocol, DisabledResponseIsNeverDelivered) {
    fresh(discs().kit.cue.c_str());
    g_psx_i_stat = 0;
    index(1);
    wr(2, 0x00);
    send(0x01);
    EXPECT_EQ(last_trace().kind, 'f');
    EXPECT_EQ(psx_cdrom_cycles_to_next_event(kCdromLine), kNone);
    Clock clock;
    clock.tick(1'000'000);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(flag(), 3);
    index(1);
    wr(2, 0x04);
    EXPECT_EQ(psx_cdrom_cycles_to_next_event(kCdromLine), 0u);
    clock.tick(1);
    EXPECT_EQ(g_psx_i_stat, kCdromLine);
    EXPECT_EQ(psx_cdrom_cycles_to_next_event(kCdromLine), kNone);
}

TEST(CdromProtocol, SeventeenthParameterIsDropped) {
    fresh(discs().kit.cue.c_str());
    index(0);
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(status() & 0x10, i < 16 ? 0x10 : 0) << i;
        wr(2, (uint8_t)(0x30 + i));
    }
    EXPECT_EQ(status() & 0x18, 0);  // neither empty nor room left
    wr(1, 0x0D);
    EXPECT_EQ(last_command().param_count, 16);
    for (int i = 0; i < 16; i++) EXPECT_EQ(last_command().params[i], 0x30 + i);
    EXPECT_EQ(status() & 0x08, 0x08);
}

// Registers at every index answer something defined; writes that mean
// nothing change nothing.
TEST(CdromProtocol, IgnoredRegisterWritesChangeNothing) {
    fresh(discs().kit.cue.c_str());
    const std::vector<uint8_t> before = snapshot();
    for (uint8_t i : {1, 2, 3}) {
        index(i);
        wr(1, 0x01);
        if (i != 1) wr(2, 0x55);
        if (i != 1) wr(3, 0x07);
    }
    index(0);
    std::vector<uint8_t> after = snapshot();
    EXPECT_EQ(after, before);
    EXPECT_EQ(rd(1), 0);  // empty response FIFO
    EXPECT_EQ(rd(2), 0);  // no data
    index(2);
    EXPECT_EQ(rd(3), 0xFF);  // the enable bits, bits 5-7 set
    index(3);
    EXPECT_EQ(rd(3), 0xE0);
}

// ---- slicing -------------------------------------------------------------------------

struct Raise {
    uint64_t cycle;
    uint32_t line;
    uint8_t type;
    bool operator==(const Raise &o) const { return cycle == o.cycle && line == o.line && type == o.type; }
};

// A guest that sends a script of commands, acknowledging each response 300
// cycles after it reaches I_STAT and writing the next command 200 cycles
// after the command's last response was acknowledged. The driver ticks
// single cycles (max_slice 1) or random slices that never pass the next
// event or the guest's next action.
std::vector<Raise> run_script(uint32_t max_slice, uint32_t seed) {
    fresh(discs().kit.cue.c_str());
    std::mt19937 rng(seed);
    struct Step {
        Cmd cmd;
        int responses;
    };
    const std::vector<Step> script = {{{0x01, {}}, 1}, {{0x1A, {}}, 2}, {{0x02, {0x00, 0x02, 0x00}}, 1},
                                      {{0x15, {}}, 2}, {{0x09, {}}, 2},  {{0x19, {0x20}}, 1},
                                      {{0x0A, {}}, 2}, {{0x1F, {}}, 1}};
    constexpr uint64_t kEnd = 400'000;
    std::vector<Raise> raises;
    uint64_t now = 0;
    size_t step = 0;
    int seen = 0;           // responses of the current step
    uint64_t act_at = 100;  // the guest's next action
    bool await_ack = false;
    while (now < kEnd) {
        if (now == act_at) {
            act_at = UINT64_MAX;
            if (await_ack) {
                ack();
                await_ack = false;
                if (seen == script[step].responses) {
                    step++;
                    seen = 0;
                    if (step < script.size()) act_at = now + 200;
                }
            } else {
                send(script[step].cmd.code, script[step].cmd.params);
            }
        }
        uint64_t n = psx_cdrom_cycles_to_next_event(kCdromLine);
        if (n == 0) n = 1;
        if (act_at != UINT64_MAX && act_at - now < n) n = act_at - now;
        n = max_slice > 1 ? std::min<uint64_t>(n, 1 + rng() % max_slice) : 1;
        n = std::min<uint64_t>(n, kEnd - now);
        psx_cdrom_tick((uint32_t)n);
        now += n;
        if (g_psx_i_stat & kCdromLine) {
            g_psx_i_stat = 0;
            raises.push_back({now, PSX_IRQ_CDROM, flag()});
            seen++;
            await_ack = true;
            act_at = now + 300;
        }
    }
    return raises;
}

TEST(CdromSlicing, RandomSlicesGiveTheSameRaisesAsSingleCycles) {
    const std::vector<Raise> reference = run_script(1, 0);
    ASSERT_EQ(reference.size(), 12u);  // 8 first responses, 4 second
    for (uint32_t seed = 1; seed <= 20; seed++) {
        const std::vector<Raise> sliced = run_script(seed % 2 ? 100000 : 3000, seed);
        ASSERT_EQ(sliced.size(), reference.size()) << seed;
        for (size_t i = 0; i < reference.size(); i++) {
            EXPECT_EQ(sliced[i].cycle, reference[i].cycle) << seed << " raise " << i;
            EXPECT_EQ(sliced[i].type, reference[i].type) << seed << " raise " << i;
        }
    }
}

}  // namespace
