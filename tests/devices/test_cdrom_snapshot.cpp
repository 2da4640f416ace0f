// The CD-ROM controller's trace ring, command history, sector dump and
// snapshot section: layout, round trips, and blobs refused whole.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/cdrom.h"
#include "tests/devices/cdrom_test_util.h"

namespace {

using namespace cdrom_test;
using Bytes = std::vector<uint8_t>;

void one_part(Clock &clock, uint8_t cmd, const Bytes &params = {}) {
    send(cmd, params);
    drain();
    clock.tick(5000);
    ack();
}

TEST(CdromTrace, RingWrapsAfter65536Entries) {
    fresh(discs().kit.cue.c_str());
    const CdromTraceEntry *ring = nullptr;
    ASSERT_EQ(psx_cdrom_trace_get(&ring), 1u);  // the reset's own entry
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring[0].kind, 'N');
    EXPECT_EQ(ring[0].val, 1u);
    for (int i = 0; i < 65536; i++) status();
    EXPECT_EQ(psx_cdrom_trace_get(&ring), 65537u);
    EXPECT_EQ(ring[0].seq, 65536u);
    EXPECT_EQ(ring[0].kind, 'R');
    EXPECT_EQ(ring[0].addr, kBase);
    EXPECT_EQ(ring[0].w, 1);
    EXPECT_EQ(ring[1].seq, 1u);
    psx_cdrom_trace_clear();
    EXPECT_EQ(psx_cdrom_trace_get(&ring), 0u);
    EXPECT_EQ(ring[0].seq, 0u);
    EXPECT_EQ(ring[0].kind, 0);
}

// What one command leaves in the trace: the write (before it takes
// effect), the command, the posting, and masked or delivered raises.
TEST(CdromTrace, CommandEntriesInOrder) {
    fresh(discs().kit.cue.c_str());
    psx_cdrom_trace_clear();
    index(0);
    wr(1, 0x01);
    Clock clock;
    clock.tick(5000);
    const CdromTraceEntry *ring = nullptr;
    ASSERT_EQ(psx_cdrom_trace_get(&ring), 5u);
    const char kinds[] = {'W', 'W', 'C', 'I', 'F'};
    for (int i = 0; i < 5; i++) EXPECT_EQ(ring[i].kind, kinds[i]) << i;
    EXPECT_EQ(ring[1].addr, kBase + 1);
    EXPECT_EQ(ring[1].val, 0x01u);
    EXPECT_EQ(ring[1].irq_flag, 0);  // before the command ran
    EXPECT_EQ(ring[2].val, 0x01u);
    EXPECT_EQ(ring[3].val, 3u);
    EXPECT_EQ(ring[3].irq_flag, 3);
    EXPECT_EQ(ring[3].resp_count, 1);
    EXPECT_EQ(ring[4].val, 3u);
}

// An executed command's record shows the state the command left (its first
// response posted); the ring keeps the newest 8192.
TEST(CdromTrace, CommandHistoryRecordsAndWraps) {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    one_part(clock, 0x02, {0x00, 0x02, 0x05});
    send(0x0E, {0x80});
    const CdromCommandRecord *ring = nullptr;
    ASSERT_EQ(psx_cdrom_command_history_get(&ring), 2u);
    const CdromCommandRecord &r = ring[1];
    EXPECT_EQ(r.seq, 1u);
    EXPECT_EQ(r.kind, 'C');
    EXPECT_EQ(r.cmd, 0x0E);
    EXPECT_EQ(r.param_count, 1);
    EXPECT_EQ(r.params[0], 0x80);
    EXPECT_EQ(r.params[1], 0);
    EXPECT_EQ(r.mode, 0x80);
    EXPECT_EQ(r.irq_flag, 3);
    EXPECT_EQ(r.stat, 0x02);
    EXPECT_EQ(r.seek_msf[2], 5);
    EXPECT_EQ(r.queued, 0);
    ack();
    for (int i = 0; i < 8191; i++) {
        send(0x01);
        ack();
    }
    EXPECT_EQ(psx_cdrom_command_history_get(&ring), 8193u);
    EXPECT_EQ(ring[0].seq, 8192u);
    EXPECT_EQ(ring[0].cmd, 0x01);
    EXPECT_EQ(ring[1].seq, 1u);
    psx_cdrom_command_history_clear();
    EXPECT_EQ(psx_cdrom_command_history_get(&ring), 0u);
    EXPECT_EQ(ring[1].cmd, 0);
    psx_cdrom_reset(nullptr);
    const CdromSectorRecord *sectors = nullptr;
    EXPECT_EQ(psx_cdrom_sector_history_get(&sectors), 0u);
    EXPECT_NE(sectors, nullptr);
}

TEST(CdromSnapshot, SectionAfterResetHoldsTheResetValues) {
    fresh(discs().kit.cue.c_str(), {2, 100, "2x"});
    const Bytes b = snapshot();
    ASSERT_EQ(b.size(), 4891u);
    EXPECT_EQ(b[0], 0);     // index
    EXPECT_EQ(b[1], 0x02);  // status: motor on
    EXPECT_EQ(b[3], 0x1F);  // interrupt enable
    EXPECT_EQ(b[4], 0);     // no response posted
    EXPECT_EQ(get32(b, 4757), 0xFFFFFFFFu);  // no sector read
    EXPECT_EQ(b[4828], 0xFF);
    EXPECT_EQ(b[4829], 0xFF);
    EXPECT_EQ(b[4830], 0xFF);
    EXPECT_EQ(get32(b, 4835), 2u);    // active speed
    EXPECT_EQ(get32(b, 4839), 2u);    // configured speed
    EXPECT_EQ(get32(b, 4843), 100u);  // instant rate
    EXPECT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(snapshot(), b);
}

// A state with a pending second response and a queued command: pause is
// posted and not acknowledged, then test 0x20 is written.
void busy_state() {
    fresh(discs().kit.cue.c_str());
    Clock clock;
    one_part(clock, 0x02, {0x00, 0x02, 0x05});
    one_part(clock, 0x0D, {0x01, 0x02});
    one_part(clock, 0x0E, {0x80});
    one_part(clock, 0x0B);
    send(0x09);
    send(0x19, {0x20});
}

TEST(CdromSnapshot, LayoutOfABusyController) {
    busy_state();
    const Bytes b = snapshot();
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[1], 0x02);
    EXPECT_EQ(b[4], 3);
    EXPECT_EQ(get32(b, 5), 0u);      // not delivered yet
    EXPECT_EQ(get32(b, 9), 5u);      // five responses posted
    EXPECT_EQ(get32(b, 17), 5000u);  // delivery delay
    EXPECT_EQ(get32(b, 37), 0u);     // parameters moved to the queue
    EXPECT_EQ(b[41], 0x02);
    EXPECT_EQ(get32(b, 57), 0u);
    EXPECT_EQ(get32(b, 61), 1u);
    EXPECT_EQ(b[4776], 0);
    EXPECT_EQ(b[4777], 2);
    EXPECT_EQ(b[4778], 5);
    EXPECT_EQ(get32(b, 4779), 5u);
    EXPECT_EQ(b[4803], 0x80);
    EXPECT_EQ(b[4809], 1);
    EXPECT_EQ(b[4810], 2);
    EXPECT_EQ(b[4811], 1);
    EXPECT_EQ(b[4847], 0x09);
    EXPECT_EQ(b[4848], 1);  // the location is set, not yet sought
    EXPECT_EQ(get32(b, 4851), 1u);
    EXPECT_EQ(get32(b, 4855), 10000u);
    EXPECT_EQ(get32(b, 4859), 1u);
    EXPECT_EQ(b[4863], 0x19);
    EXPECT_EQ(b[4864], 0x20);
    EXPECT_EQ(get32(b, 4883), 1u);
    EXPECT_EQ(get32(b, 4887), 1u);
}

// What the guest sees from now on: each posted response's cycle, type and
// bytes and each delivery's cycle, acknowledging 100 cycles after delivery.
std::vector<std::string> timeline() {
    std::vector<std::string> t;
    Clock clock;
    g_psx_i_stat = 0;
    while (clock.now < 200'000) {
        const uint8_t f = flag();
        if (f && !(g_psx_i_stat & kCdromLine)) {
            uint32_t e = psx_cdrom_cycles_to_next_event(kCdromLine);
            clock.tick(e == kNone || e == 0 ? 1 : e);
            continue;
        }
        if (f) {
            std::string s = std::to_string(clock.now) + " INT" + std::to_string(f);
            for (uint8_t b : drain()) s += " " + std::to_string(b);
            t.push_back(s);
            g_psx_i_stat = 0;
            clock.tick(100);
            ack();
            continue;
        }
        if (!clock.run_to_flag(200'000 - clock.now)) break;
    }
    return t;
}

TEST(CdromSnapshot, RestoreBetweenGetIdResponsesGivesTheSameTimeline) {
    for (int point = 0; point < 2; point++) {
        SCOPED_TRACE(point);
        fresh(discs().kit.cue.c_str());
        Clock clock;
        send(0x1A);
        clock.tick(1000);
        if (point == 1) {  // delivered, acknowledged, 12345 cycles into the delay
            clock.tick(4000);
            drain();
            ack();
            clock.tick(12345);
        }
        const Bytes blob = snapshot();
        const std::vector<std::string> want = timeline();
        ASSERT_FALSE(want.empty());

        // Something else entirely, then the blob.
        fresh(discs().kit.cue.c_str());
        Clock other;
        one_part(other, 0x0E, {0x80});
        send(0x09);
        other.tick(777);
        ASSERT_EQ(psx_cdrom_snapshot_restore(blob.data(), (uint32_t)blob.size()), 1);
        EXPECT_EQ(timeline(), want);
    }
}

TEST(CdromSnapshot, SectorDumpOfARestoredSector) {
    fresh(discs().kit.cue.c_str());
    Bytes b = snapshot();
    put32(b, 4757, 1234);
    put32(b, 4761, 2048);
    for (int i = 0; i < 2340; i++) b[2417 + i] = (uint8_t)(i * 7 + i / 256);
    ASSERT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);

    uint8_t out[100] = {};
    CdromSectorDumpInfo info;
    EXPECT_EQ(psx_cdrom_sector_dump(2000, 100, out, &info), 48u);
    for (int i = 0; i < 48; i++) EXPECT_EQ(out[i], b[2417 + 2000 + i]) << i;
    EXPECT_EQ(info.last_lba, 1234);
    EXPECT_EQ(info.last_size, 2048u);
    EXPECT_EQ(info.available, 0u);
    EXPECT_EQ(psx_cdrom_sector_dump(2048, 100, out, nullptr), 0u);
    EXPECT_EQ(psx_cdrom_sector_dump(0, 100, nullptr, &info), 0u);
    EXPECT_EQ(psx_cdrom_sector_dump(0, 3, out, nullptr), 3u);
}

struct Patch {
    const char *name;
    size_t at;
    int bytes;  // 1 or 4
    uint32_t value;
};

Bytes patched(Bytes b, const std::vector<Patch> &ps) {
    for (const Patch &p : ps) {
        if (p.bytes == 1) b[p.at] = (uint8_t)p.value;
        else put32(b, p.at, p.value);
    }
    return b;
}

// Each row's patches on the busy controller's blob: a taken blob is the
// state saved afterwards; a refused one leaves the busy state as it was.
void expect_restores(const std::vector<std::vector<Patch>> &rows, bool taken) {
    busy_state();
    const Bytes base = snapshot();
    for (const auto &ps : rows) {
        SCOPED_TRACE(ps[0].name);
        const Bytes b = patched(base, ps);
        EXPECT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), taken ? 1 : 0);
        EXPECT_EQ(snapshot(), taken ? b : base);
        ASSERT_EQ(psx_cdrom_snapshot_restore(base.data(), (uint32_t)base.size()), 1);
    }
}

TEST(CdromSnapshot, HostileBlobsAreRefusedAndChangeNothing) {
    const std::vector<std::vector<Patch>> refused = {
        {{"index 4", 0, 1, 4}},
        {{"interrupt enable 0x20", 3, 1, 0x20}},
        {{"interrupt flag 8", 4, 1, 8}},
        {{"parameter count 17", 37, 4, 17}},
        {{"parameter count -1", 37, 4, 0xFFFFFFFFu}},
        {{"response count 17", 61, 4, 17}},
        {{"queued count 17", 4883, 4, 17}},
        {{"response read 32", 57, 4, 32}},
        // Read positions no read reaches: negative fields, seconds or frames
        // past BCD 99, a sector number past 2^31 - 1.
        {{"read minute -1", 4791, 4, 0xFFFFFFFFu}},
        {{"read second -1", 4795, 4, 0xFFFFFFFFu}},
        {{"read frame -1", 4799, 4, 0xFFFFFFFFu}},
        {{"read second 100", 4795, 4, 100}},
        {{"read frame 100", 4799, 4, 100}},
        // A seek or read copies the target into the read position.
        {{"seek minute 100", 4776, 1, 100}},
        {{"seek second 200", 4777, 1, 200}},
        {{"seek frame 0xFF", 4778, 1, 0xFF}},
        {{"read minute 0x7FFFFFF0", 4791, 4, 0x7FFFFFF0u}, {"", 4787, 4, 1}},
        {{"read position 2^31", 4791, 4, 477218}, {"", 4795, 4, 35}, {"", 4799, 4, 23}},
        {{"data FIFO size 2047", 2413, 4, 2047}},
        {{"data FIFO size 2048", 2413, 4, 2048}, {"read position 2049", 2405, 4, 2049}},
        {{"read position -1", 2405, 4, 0xFFFFFFFFu}},
        {{"last-sector size 2341", 4761, 4, 2341}},
        {{"delivery delay -1", 17, 4, 0xFFFFFFFFu}},
        {{"read delay -1", 4805, 4, 0xFFFFFFFFu}},
        {{"second-response delay -1", 4855, 4, 0xFFFFFFFFu}},
        {{"instant rate 0", 4843, 4, 0}},
        {{"instant rate 4097", 4843, 4, 4097}},
        {{"active speed -1", 4835, 4, 0xFFFFFFFFu}},
        {{"configured speed -2", 4839, 4, 0xFFFFFFFEu}},
        {{"XA left newest 32768", 4812, 4, 32768}},
        {{"XA right previous -32769", 4824, 4, (uint32_t)-32769}},
        {{"pending get status", 4847, 1, 0x01}},
        {{"pending test", 4847, 1, 0x19}},
    };
    expect_restores(refused, false);
    const Bytes base = snapshot();
    for (uint32_t size : {0u, 4890u, 4892u}) {
        Bytes b = base;
        b.resize(4892);
        EXPECT_EQ(psx_cdrom_snapshot_restore(b.data(), size), 0) << size;
        EXPECT_EQ(snapshot(), base);
    }
    EXPECT_EQ(psx_cdrom_snapshot_restore(nullptr, 4891), 0);
    EXPECT_EQ(snapshot(), base);
}

// The edges of every range are still taken.
TEST(CdromSnapshot, BlobsAtTheEdgesOfTheRangesAreTaken) {
    const std::vector<std::vector<Patch>> taken = {
        {{"index 3", 0, 1, 3}, {"enable 0x1F", 3, 1, 0x1F}, {"flag 7", 4, 1, 7}},
        {{"counts 16", 37, 4, 16}, {"", 61, 4, 16}, {"", 57, 4, 16}, {"", 4883, 4, 16}},
        {{"response read round the FIFO", 57, 4, 31}},
        {{"read position 2^31 - 1", 4791, 4, 477218}, {"", 4795, 4, 35}, {"", 4799, 4, 22}},
        {{"read position 00:99:99", 4791, 4, 0}, {"", 4795, 4, 99}, {"", 4799, 4, 99}},
        {{"seek target 99:99:99", 4776, 1, 99}, {"", 4777, 1, 99}, {"", 4778, 1, 99}},
        {{"FIFO 2340 read to its end", 2413, 4, 2340}, {"", 2405, 4, 2340}},
        {{"FIFO 2060", 2413, 4, 2060}, {"", 2405, 4, 0}},
        {{"last size 2340", 4761, 4, 2340}},
        {{"rates", 4843, 4, 4096}, {"", 4835, 4, 0}, {"", 4839, 4, 0}},
        {{"rate 1", 4843, 4, 1}},
        {{"XA history edges", 4812, 4, 32767}, {"", 4816, 4, (uint32_t)-32768}},
        {{"no pending, any command", 4851, 4, 0}, {"", 4847, 1, 0x01}},
        {{"pending get ID", 4847, 1, 0x1A}},
    };
    expect_restores(taken, true);
}

// Restored positions far from any disc: distances and positions are
// computed without overflow and answer by the usual rules.
TEST(CdromSnapshot, ExtremeRestoredPositions) {
    fresh(discs().kit.cue.c_str());
    Bytes b = snapshot();
    put32(b, 4779, (uint32_t)INT_MIN);  // seek target LBA, no sector read
    ASSERT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    Clock clock;
    one_part(clock, 0x02, {0x10, 0x00, 0x00});
    send(0x15);
    clock.tick(5000);
    ack();
    const uint64_t acked = clock.now;
    ASSERT_TRUE(clock.run_to_flag(2'000'000));
    EXPECT_EQ(clock.now - acked, 1806336u);
    ack();

    // Last sector at LBA 2147483647: relative 477218:35:22, absolute
    // 2147483797 = 477218:37:22; BCD keeps the low byte of 47721 << 4 | 8.
    fresh(discs().kit.cue.c_str());
    b = snapshot();
    put32(b, 4757, (uint32_t)INT_MAX);
    put32(b, 4761, 2048);
    ASSERT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    send(0x11);
    EXPECT_EQ(drain(), (Bytes{0x01, 0x01, 0x98, 0x35, 0x22, 0x98, 0x37, 0x22}));
    ack();
    send(0x10);
    EXPECT_EQ(drain(), (Bytes{0x98, 0x37, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00}));
}

// Whatever a restored blob holds, the states a controller reaches from it
// save blobs that restore: a seek to the highest target, and a read that
// reaches the last sector number a position can hold.
TEST(CdromSnapshot, StatesReachedFromEdgeBlobsStillRestore) {
    fresh(discs().kit.cue.c_str());
    Bytes b = snapshot();
    for (size_t i = 0; i < 3; i++) b[4776 + i] = 99;
    ASSERT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    Clock clock;
    send(0x15);
    drain();
    clock.tick(5000);
    Bytes after = snapshot();
    for (size_t i = 0; i < 3; i++) EXPECT_EQ(get32(after, 4791 + 4 * i), 99u) << i;
    EXPECT_EQ(psx_cdrom_snapshot_restore(after.data(), (uint32_t)after.size()), 1);

    // 477218:35:22 is sector 2^31 - 1: the next sector has no number.
    fresh(discs().kit.cue.c_str());
    b = snapshot();
    put32(b, 4787, 1);  // reading
    put32(b, 4791, 477218);
    put32(b, 4795, 35);
    put32(b, 4799, 22);
    put32(b, 4805, 10);  // read delay
    ASSERT_EQ(psx_cdrom_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    for (int k = 0; k < 3; k++) {
        psx_cdrom_tick(50'000);
        ack();
    }
    after = snapshot();
    EXPECT_EQ(get32(after, 4787), 1u);
    EXPECT_EQ(get32(after, 4791), 477218u);
    EXPECT_EQ(get32(after, 4795), 35u);
    EXPECT_EQ(get32(after, 4799), 22u);
    EXPECT_EQ(psx_cdrom_snapshot_restore(after.data(), (uint32_t)after.size()), 1);
}

TEST(CdromStatusRecord, FieldsFollowTheController) {
    busy_state();
    CdromStatus s;
    psx_cdrom_get_status(&s);
    const CdromTraceEntry *ring = nullptr;
    EXPECT_EQ(s.seq, psx_cdrom_trace_get(&ring));
    EXPECT_EQ(s.stat, 0x02);
    EXPECT_EQ(s.irq_enable, 0x1F);
    EXPECT_EQ(s.irq_flag, 3);
    EXPECT_EQ(s.mode, 0x80);
    EXPECT_EQ(s.seek_frame, 5);
    EXPECT_EQ(s.pending_cmd, 0x09);
    EXPECT_EQ(s.queued_cmd, 0x19);
    EXPECT_EQ(s.queued_flag, 1);
    EXPECT_EQ(s.queued_param_count, 1);
    EXPECT_EQ(s.has_disc, 1u);
    EXPECT_EQ(s.response_count, 1u);
    EXPECT_EQ(s.filter_file, 1);
    EXPECT_EQ(s.filter_channel, 2);
    EXPECT_EQ(s.muted, 1);
    EXPECT_EQ(s.pending_active, 1u);
    EXPECT_EQ(s.pending_delay, 10000);
    EXPECT_EQ(s.pending_phase, 1u);
    EXPECT_EQ(s.last_sector_lba, -1);
    EXPECT_EQ(psx_cdrom_setloc_lba(), 5);
    psx_cdrom_get_status(nullptr);
}

}  // namespace
