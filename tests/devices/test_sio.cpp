// Serial port 0 and the pads: poll transcripts byte for byte, the analog and
// configuration commands, the port's timing to the cycle, and the snapshot
// section with its refused fields.
#include "tests/devices/sio_test_util.h"

#include <cstring>

namespace {

using namespace sio_test;

class Sio : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        power_on();
        psx_card_open_default(dir.path().c_str());
        psx_pad_set_legacy_config(0);
        psx_pad_set_dualshock(0, 1);
        psx_pad_set_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
        psx_pad_connect(0);
        psx_pad_set_buttons(0, 0xFFFE);
        psx_sio_write(kCtrl, 0x40);  // port reset
    }
};

const std::vector<uint8_t> kPoll = {0x01, 0x42, 0x00, 0x00, 0x00};
const std::vector<uint8_t> kPollAnalog = {0x01, 0x42, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

TEST_F(Sio, DigitalPollAndAbsentPad) {
    Exchange x = transfer(kPoll);
    EXPECT_EQ(hex(x.rx), "FF 41 5A FE FF ");
    EXPECT_EQ(x.ack, acks_but_last(5));

    // Port 2 has no pad: FF, no acknowledge, no interrupt.
    x = transfer({0x01}, kSelect2);
    EXPECT_EQ(hex(x.rx), "FF ");
    EXPECT_EQ(x.ack, std::vector<bool>{false});
    EXPECT_EQ(psx_sio_stat() & 0x80, 0);
}

// The byte trace and the interrupt log of the debug port, for one poll. The
// rings and counters run on across resets: what this poll added is read
// against the totals before it.
TEST_F(Sio, PollIsTracedAndItsInterruptsLogged) {
    g_psx_ram[0x7514] = 0x5C;
    const uint32_t trace0 = psx_sio_trace_get(nullptr, nullptr);
    const uint32_t irq0 = psx_sio_irq_log_get(nullptr, nullptr);
    const uint32_t seq0 = psx_sio_byte_seq();
    SioArmAudit audit0;
    psx_sio_arm_audit_get(&audit0);
    transfer(kPoll);
    const SioByteTraceEntry *trace = nullptr;
    uint32_t pos = 0;
    ASSERT_EQ(psx_sio_trace_get(&trace, &pos), trace0 + 5);
    ASSERT_NE(trace, nullptr);
    EXPECT_EQ(pos, (trace0 + 5) & (PSX_SIO_TRACE_RING - 1));
    auto traced = [&](uint32_t k) -> const SioByteTraceEntry & { return trace[(trace0 + k) & (PSX_SIO_TRACE_RING - 1)]; };
    const uint8_t rx[5] = {0xFF, 0x41, 0x5A, 0xFE, 0xFF};
    for (uint32_t k = 0; k < 5; k++) {
        EXPECT_EQ(traced(k).seq, trace0 + k);
        EXPECT_EQ(traced(k).tx, kPoll[k]);
        EXPECT_EQ(traced(k).rx, rx[k]);
        EXPECT_EQ(traced(k).dev_post, 1u);  // the pad
        EXPECT_EQ(traced(k).ctr, 0x5C);
    }
    EXPECT_EQ(traced(0).dev_pre, 0u);
    const SioIrqLogEntry *log = nullptr;
    ASSERT_EQ(psx_sio_irq_log_get(&log, &pos), irq0 + 4);
    for (uint32_t k = 0; k < 4; k++) {
        const SioIrqLogEntry &e = log[(irq0 + k) & (PSX_SIO_IRQ_LOG_RING - 1)];
        EXPECT_EQ(e.seq, irq0 + k);
        EXPECT_EQ(e.src, 2u);
        EXPECT_EQ(e.delay, 0xAAu);
        EXPECT_EQ(e.byte_seq, seq0 + k + 1);
        EXPECT_EQ(e.i_stat_after & kSioLine, kSioLine);
    }
    SioArmAudit audit;
    psx_sio_arm_audit_get(&audit);
    EXPECT_EQ(audit.pad.tx_total - audit0.pad.tx_total, 5u);
    EXPECT_EQ(audit.pad.armed - audit0.pad.armed, 4u);
    EXPECT_EQ(audit.pad.no_ack - audit0.pad.no_ack, 1u);
}

TEST_F(Sio, AnalogPollSendsRightStickFirst) {
    psx_pad_set_analog(0, 1, 0x10, 0x20, 0x30, 0x40);
    const Exchange x = transfer(kPollAnalog);
    EXPECT_EQ(hex(x.rx), "FF 73 5A FE FF 30 40 10 20 ");
    EXPECT_EQ(x.ack, acks_but_last(9));
}

// Config mode, analog selection with lock, the status query, leaving config
// mode; a pending request waits for both config mode and the lock.
TEST_F(Sio, ConfigurationSequence) {
    struct Step {
        std::vector<uint8_t> tx;
        const char *rx;
        bool last_acked = false;  // the reply goes on past the bytes sent
    } steps[] = {
        {{0x01, 0x43, 0x00, 0x01, 0x00}, "FF 41 5A FE FF "},
        {kPollAnalog, "FF F3 5A FE FF 80 80 80 80 "},
        {{0x01, 0x44, 0x00, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 00 00 00 00 00 00 "},
        // The analog pad's type 01, the LED (analog: on) at byte 4.
        {{0x01, 0x45, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 01 02 01 02 01 00 "},
        {{0x01, 0x46, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 00 00 01 02 00 0A "},
        {{0x01, 0x47, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 00 00 02 00 01 00 "},
        {{0x01, 0x4C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 00 00 00 04 00 00 "},
        {{0x01, 0x43, 0x00, 0x00, 0x00}, "FF F3 5A 00 00 ", true},
    };
    for (const Step &s : steps) {
        const Exchange x = transfer(s.tx);
        EXPECT_EQ(hex(x.rx), s.rx) << hex(s.tx);
        std::vector<bool> want = acks_but_last(s.tx.size());
        want.back() = s.last_acked;
        EXPECT_EQ(x.ack, want) << hex(s.tx);
    }
    EXPECT_TRUE(psx_pad_is_analog(0));
    // Locked: a request for digital mode waits.
    psx_pad_request_analog(0, 0);
    EXPECT_EQ(hex(transfer(kPollAnalog).rx), "FF 73 5A FE FF 80 80 80 80 ");
    // Unlock from config mode; the request is taken at the next select once
    // config mode is left too.
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    transfer({0x01, 0x44, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00});
    psx_pad_request_analog(0, 0);
    EXPECT_EQ(hex(transfer(kPollAnalog).rx), "FF F3 5A FE FF 80 80 80 80 ");
    transfer({0x01, 0x43, 0x00, 0x00, 0x00});
    EXPECT_EQ(hex(transfer(kPoll).rx), "FF 41 5A FE FF ");
    EXPECT_FALSE(psx_pad_is_analog(0));
}

TEST_F(Sio, CommandsOutsideConfigModeAndRefusals) {
    struct Row {
        int legacy, dualshock;
        std::vector<uint8_t> tx;
        const char *rx;
        std::vector<bool> ack;
    } rows[] = {
        // Legacy replies: 0x43 answers F3 and never enters config mode; 0x44 has no answer.
        {1, 1, {0x01, 0x43, 0x00, 0x01, 0x00}, "FF F3 5A 00 00 ", {true, true, true, true, true}},
        {1, 1, {0x01, 0x44}, "FF FF ", {true, false}},
        {1, 1, {0x01, 0x45, 0x00, 0x00}, "FF F3 5A 03 ", {true, true, true, true}},
        // Refused configuration commands.
        {0, 0, {0x01, 0x43}, "FF FF ", {true, false}},
        // Config-only commands outside config mode.
        {0, 1, {0x01, 0x44}, "FF FF ", {true, false}},
        {0, 1, {0x01, 0x4D}, "FF FF ", {true, false}},
        // An unknown first byte.
        {0, 1, {0x02}, "FF ", {false}},
    };
    for (const Row &r : rows) {
        psx_pad_set_legacy_config(r.legacy);
        psx_pad_set_dualshock(0, r.dualshock);
        const Exchange x = transfer(r.tx);
        EXPECT_EQ(hex(x.rx), r.rx) << hex(r.tx);
        EXPECT_EQ(x.ack, r.ack) << hex(r.tx);
        // Never in config mode afterwards: the next poll is digital.
        EXPECT_EQ(hex(transfer(kPoll).rx), "FF 41 5A FE FF ") << hex(r.tx);
    }
}

// Configuration commands in config mode, as the analog pad answers them:
// 0x45 its type and LED, 0x46 and 0x4C by their parameter (byte 3 sent),
// 0x4D the mapping it had and keeps the one sent, the unused commands F3 5A
// and zeros (0x48 with 01 at byte 6). Rows run in order on one pad.
TEST_F(Sio, ConfigModeCommandsAnswerAsTheAnalogPad) {
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    struct Row {
        std::vector<uint8_t> tx;
        const char *rx;
    } rows[] = {
        {{0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 01 02 00 02 01 00 "},
        {{0x01, 0x46, 0, 0x00, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 01 02 00 0A "},
        {{0x01, 0x46, 0, 0x01, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 01 01 01 14 "},
        {{0x01, 0x46, 0, 0x02, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4C, 0, 0x00, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 04 00 00 "},
        {{0x01, 0x4C, 0, 0x01, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 07 00 00 "},
        {{0x01, 0x4C, 0, 0xFF, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4D, 0, 0x00, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, "FF F3 5A FF FF FF FF FF FF "},
        {{0x01, 0x4D, 0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, "FF F3 5A 00 01 FF FF FF FF "},
        {{0x01, 0x4D, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x40, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x41, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x48, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 01 00 "},
        {{0x01, 0x49, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4A, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4B, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4E, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        {{0x01, 0x4F, 0, 0, 0, 0, 0, 0, 0}, "FF F3 5A 00 00 00 00 00 00 "},
        // Not a configuration command.
        {{0x01, 0x50}, "FF FF "},
    };
    for (const Row &r : rows) {
        const Exchange x = transfer(r.tx);
        EXPECT_EQ(hex(x.rx), r.rx) << hex(r.tx);
        EXPECT_EQ(x.ack, acks_but_last(r.tx.size())) << hex(r.tx);
    }
    // Still in config mode and digital; a power-on brings the mapping back to FF.
    EXPECT_EQ(hex(transfer(kPoll).rx), "FF F3 5A FE FF ");
    EXPECT_FALSE(psx_pad_is_analog(0));
    SetUp();
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    EXPECT_EQ(hex(transfer({0x01, 0x4D, 0, 0, 0, 0, 0, 0, 0}).rx), "FF F3 5A FF FF FF FF FF FF ");
}

// Command 0x44: LED byte 00 digital, 01 analog, anything higher leaves the
// mode; key 03 locks, 00-02 unlock, a key above 03 counts modulo 4. A lock
// shows as a request for the other mode that waits.
TEST_F(Sio, AnalogModeCommandLedAndKey) {
    struct Row {
        uint8_t led, key;
        bool analog, locked;
    } rows[] = {
        {0x01, 0x03, true, true},   {0x00, 0x02, false, false}, {0x02, 0x07, false, true},
        {0x01, 0x04, true, false},  {0xFF, 0x00, true, false},  {0x00, 0xFF, false, true},
        {0x80, 0x01, false, false}, {0x01, 0x0B, true, true},   {0x01, 0x06, true, false},
    };
    for (const Row &r : rows) {
        transfer({0x01, 0x43, 0x00, 0x01, 0x00});
        const Exchange x = transfer({0x01, 0x44, 0x00, r.led, r.key, 0x00, 0x00, 0x00, 0x00});
        EXPECT_EQ(hex(x.rx), "FF F3 5A 00 00 00 00 00 00 ");
        // 0x45 shows the LED.
        EXPECT_EQ(transfer({0x01, 0x45, 0, 0, 0, 0, 0, 0, 0}).rx.at(5), r.analog ? 1 : 0);
        transfer({0x01, 0x43, 0x00, 0x00, 0x00});
        EXPECT_EQ(psx_pad_is_analog(0) != 0, r.analog) << (int)r.led << " " << (int)r.key;
        psx_pad_request_analog(0, r.analog ? 0 : 1);
        transfer(kPoll);
        EXPECT_EQ(psx_pad_is_analog(0) != 0, r.locked ? r.analog : !r.analog) << (int)r.led << " " << (int)r.key;
        // Back to the row's mode for the next row.
        psx_pad_request_analog(0, r.analog ? 1 : 0);
        transfer(kPoll);
    }
}

TEST_F(Sio, AnalogRequestWaitsForIdleAndUnlocked) {
    psx_pad_request_analog(0, 1);
    EXPECT_EQ(hex(transfer(kPollAnalog).rx), "FF 73 5A FE FF 80 80 80 80 ");
    // A request for the mode already on is no request.
    psx_pad_request_analog(0, 1);
    transfer({0x01, 0x43, 0x00, 0x01, 0x00});
    psx_pad_request_analog(0, 0);
    EXPECT_EQ(hex(transfer(kPollAnalog).rx), "FF F3 5A FE FF 80 80 80 80 ");
    transfer({0x01, 0x43, 0x00, 0x00, 0x00});
    EXPECT_EQ(hex(transfer(kPoll).rx), "FF 41 5A FE FF ");
}

// ---- timing -----------------------------------------------------------------

// The cycle (from now) at which interrupt 7 is raised, within limit.
uint64_t cycles_to_irq(uint64_t limit, uint32_t *seed = nullptr) {
    const uint64_t t0 = g_t;
    while (g_t - t0 < limit && !(g_psx_i_stat & kSioLine)) {
        uint64_t e = psx_sio_cycles_to_next_event(0xFFFFFFFFu);
        if (e > limit - (g_t - t0)) e = limit - (g_t - t0);
        advance(e, 0xFFFFFFFFu, seed);
    }
    return g_t - t0;
}

TEST_F(Sio, PadByteIsExchangedAtOnceAndAcknowledged1258Later) {
    psx_sio_write(kCtrl, kSelect1);
    const uint32_t seq0 = psx_sio_byte_seq();
    psx_sio_write(kData, 0x01);
    EXPECT_EQ(psx_sio_byte_seq(), seq0 + 1);
    // Bits 0 and 2 stay clear until the next write; bit 1 says RX waits.
    EXPECT_EQ(psx_sio_stat() & 0x87, 0x02);
    EXPECT_EQ(psx_sio_read(kData), 0xFF);
    EXPECT_EQ(psx_sio_stat() & 0x02, 0);
    advance(1257);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(psx_sio_stat() & 0x80, 0);
    advance(1);
    EXPECT_EQ(g_psx_i_stat, kSioLine);
    EXPECT_EQ(psx_sio_stat() & 0x280, 0x280);
    // Exactly two STAT reads see /ACK.
    EXPECT_EQ(psx_sio_read(kStat) & 0x80, 0x80);
    EXPECT_EQ(psx_sio_read(kStat) & 0x80, 0x80);
    EXPECT_EQ(psx_sio_read(kStat) & 0x80, 0);
    // The next pad byte answers at once.
    psx_sio_write(kCtrl, kSelect1 | 0x10);
    psx_sio_write(kData, 0x42);
    EXPECT_EQ(psx_sio_read(kData), 0x41);
}

// Card bytes: exchanged 1088 cycles after the write, interrupt 170 later; a
// second byte waits in the buffer, a third is dropped. The same cycles under
// random slices.
TEST_F(Sio, CardBytesArePacedAndBuffered) {
    for (uint32_t seed : {0u, 1u, 77u, 12345u}) {
        SetUp();
        uint32_t s = seed;
        uint32_t *rnd = seed ? &s : nullptr;
        psx_sio_write(kCtrl, kSelect1);
        const uint32_t seq0 = psx_sio_byte_seq();
        SioPaceState pace;
        psx_sio_get_pace(&pace);
        const uint64_t dropped0 = pace.dropped_busy;
        psx_sio_write(kData, 0x81);
        advance(10, 0xFFFFFFFFu, rnd);
        psx_sio_write(kData, 0x53);
        psx_sio_write(kData, 0x00);  // dropped
        psx_sio_get_pace(&pace);
        EXPECT_EQ(pace.dropped_busy, dropped0 + 1);
        EXPECT_EQ(pace.tx_buffered, 1u);
        advance(1077, 0xFFFFFFFFu, rnd);
        EXPECT_EQ(psx_sio_byte_seq(), seq0) << seed;
        advance(1, 0xFFFFFFFFu, rnd);
        EXPECT_EQ(psx_sio_byte_seq(), seq0 + 1) << seed;  // t+1088
        EXPECT_EQ(cycles_to_irq(5000, rnd), 170u) << seed;  // t+1258
        g_psx_i_stat = 0;
        advance(2176 - 1258 - 1, 0xFFFFFFFFu, rnd);
        EXPECT_EQ(psx_sio_byte_seq(), seq0 + 1) << seed;
        advance(1, 0xFFFFFFFFu, rnd);
        EXPECT_EQ(psx_sio_byte_seq(), seq0 + 2) << seed;  // t+2176
        EXPECT_EQ(cycles_to_irq(5000, rnd), 170u) << seed;  // t+2346
        g_psx_i_stat = 0;
        advance(5000, 0xFFFFFFFFu, rnd);
        EXPECT_EQ(psx_sio_byte_seq(), seq0 + 2) << seed;
        EXPECT_EQ(g_psx_i_stat, 0u);
        EXPECT_EQ(g_psx_sio_timing_active, 0);
        psx_sio_write(kCtrl, 0);
    }
}

TEST_F(Sio, ClearingTxEnableCancelsTheShiftingByte) {
    psx_sio_write(kCtrl, kSelect1);
    const uint32_t seq0 = psx_sio_byte_seq();
    psx_sio_write(kData, 0x81);
    advance(500);
    psx_sio_write(kCtrl, kSelect1 & ~1u);
    advance(5000);
    EXPECT_EQ(psx_sio_byte_seq(), seq0);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(psx_sio_stat() & 0x05, 0x05);
    EXPECT_EQ(psx_sio_cycles_to_next_event(0xFFFFFFFFu), 0xFFFFFFFFu);
    // A write while TX is disabled does nothing but count.
    const int32_t gated0 = psx_sio_tx_gated();
    psx_sio_write(kData, 0x81);
    advance(5000);
    EXPECT_EQ(psx_sio_byte_seq(), seq0);
    EXPECT_EQ(psx_sio_tx_gated(), gated0 + 1);
}

TEST_F(Sio, NextEventOnlyForTheSerialLine) {
    psx_sio_write(kCtrl, kSelect1);
    const uint32_t seq0 = psx_sio_byte_seq();
    psx_sio_write(kData, 0x81);
    EXPECT_EQ(psx_sio_cycles_to_next_event(0x80), 1088u);
    EXPECT_EQ(psx_sio_cycles_to_next_event(0x7F), 0xFFFFFFFFu);
    // One large tick fires the shift and the ACK in order.
    psx_sio_tick(3000);
    EXPECT_EQ(g_psx_i_stat, kSioLine);
    EXPECT_EQ(psx_sio_byte_seq(), seq0 + 1);
}

TEST_F(Sio, RegistersAndReset) {
    psx_sio_write(kMode, 0x000D);
    psx_sio_write(kBaud, 0x0088);
    psx_sio_write(kCtrl, 0x2002);
    EXPECT_EQ(psx_sio_read(kMode), 0x000D);
    EXPECT_EQ(psx_sio_read(kBaud), 0x0088);
    EXPECT_EQ(psx_sio_read(kCtrl), 0x2002);
    EXPECT_EQ(psx_sio_read(0x1F801050), 0);
    psx_sio_write(kCtrl, 0x40);
    EXPECT_EQ(psx_sio_read(kStat), 5);
    EXPECT_EQ(psx_sio_read(kMode), 0);
    EXPECT_EQ(psx_sio_read(kCtrl), 0);
    EXPECT_EQ(psx_sio_read(kBaud), 0);
    // Pad setters ignore other ports.
    psx_pad_set_buttons(2, 0x1234);
    psx_pad_set_connected(-1, 1);
    EXPECT_EQ(psx_pad_get_buttons(2), -1);
    EXPECT_EQ(psx_pad_is_connected(2), 0);
    psx_pad_set_buttons0(0xBEEF);
    EXPECT_EQ(psx_pad_buttons0(), 0xBEEF);
}

// ---- snapshot section ------------------------------------------------------------

TEST_F(Sio, SnapshotRoundTripAndRefusedFields) {
    ASSERT_EQ(psx_sio_snapshot_size(), 549u);
    // Mid-poll state: pad protocol replying.
    psx_sio_write(kCtrl, kSelect1);
    Exchange x;
    byte(x, 0x01);
    byte(x, 0x42);
    std::vector<uint8_t> good(549);
    psx_sio_snapshot_save(good.data());
    // The layout, field by field, for this state: pad replying after 01 42.
    struct Field {
        uint32_t off;
        uint8_t value;
    } fields[] = {
        {1, 0x41},               // RX
        {6, 0x13}, {7, 0x10},    // CTRL 0x1013 (the acknowledge bit is stored)
        {12, 0x01},              // connected mask
        {13, 2},                 // pad state: replying
        {21, 0x41}, {22, 0x5A}, {23, 0xFE}, {24, 0xFF},
        {29, 4}, {30, 1}, {31, 0x42},
        {34, 0xFF}, {35, 0xFF},  // no pending requests
        {182, 0x08},             // card flag
        {183 + 145, 0x08}, {183 + 148 + 145, 0x08},
        {479, 1},                // device: pad
        {521, 2},                // pad-immediate selection
        {525, 2},                // two bytes in it
    };
    for (const Field &f : fields) EXPECT_EQ(good[f.off], f.value) << f.off;
    // Offsets and the values that must be refused.
    struct Bad {
        uint32_t off;
        uint32_t value;
        int width;
    } bad[] = {
        {29, 9, 1},             // reply length above 8
        {30, 5, 1},             // position above the length (4)
        {13, 3, 4},             // pad state
        {17, 2, 4},             // selected port
        {40, 2, 4},             // card port
        {479, 3, 4},            // device
        {521, 4, 4},            // transfer kind
        {36, 24, 4},            // card state (23 is the identify's 5D)
        {177, 129, 4},          // card byte index
        {183 + 140, 129, 4},    // parked index, port 1's record (the first)
        {183 + 148, 24, 4},     // parked state, port 2's record (the second)
        {12, 4, 1},             // connected mask
        {10, 2, 1},             // analog mode
        {34, 2, 1},             // pending request
        {487, 2, 4},            // shift active
        {529, 7, 4},            // countdown pending
        {533, 0x80000000u, 4},  // a negative access countdown
        {533, 0xFFFFFFFFu, 4},
    };
    for (const Bad &b : bad) {
        std::vector<uint8_t> blob = good;
        for (int k = 0; k < b.width; k++) blob[b.off + k] = (uint8_t)(b.value >> (8 * k));
        EXPECT_EQ(psx_sio_snapshot_restore(blob.data(), 549), 0) << b.off;
        std::vector<uint8_t> after(549);
        psx_sio_snapshot_save(after.data());
        EXPECT_EQ(after, good) << b.off;
    }
    // Index 128 is refused in the two data states only.
    for (uint32_t state : {10u, 13u}) {
        std::vector<uint8_t> blob = good;
        blob[36] = (uint8_t)state;
        blob[177] = 128;
        EXPECT_EQ(psx_sio_snapshot_restore(blob.data(), 549), 0) << state;
        blob[36 + 0] = 11;
        EXPECT_EQ(psx_sio_snapshot_restore(blob.data(), 549), 1) << state;
        ASSERT_EQ(psx_sio_snapshot_restore(good.data(), 549), 1);
    }
    // Wrong sizes.
    EXPECT_EQ(psx_sio_snapshot_restore(good.data(), 548), 0);
    EXPECT_EQ(psx_sio_snapshot_restore(nullptr, 549), 0);

    // The poll continues identically after a restore over a different state.
    const Exchange rest1 = [&] {
        Exchange r;
        for (int k = 0; k < 3; k++) byte(r, 0x00);
        return r;
    }();
    psx_sio_write(kCtrl, 0x40);
    ASSERT_EQ(psx_sio_snapshot_restore(good.data(), 549), 1);
    Exchange rest2;
    for (int k = 0; k < 3; k++) byte(rest2, 0x00);
    EXPECT_EQ(hex(rest1.rx), "5A FE FF ");
    EXPECT_EQ(hex(rest2.rx), hex(rest1.rx));
    EXPECT_EQ(rest2.ack, rest1.ack);
}

}  // namespace

// ---- memory cards through the registers ---------------------------------------------

namespace {

const std::vector<uint8_t> kIdentify = {0x81, 0x53, 0, 0, 0, 0, 0, 0, 0, 0};

std::vector<uint8_t> read_cmd(uint16_t sector) {
    std::vector<uint8_t> tx = {0x81, 0x52, 0x00, 0x00, (uint8_t)(sector >> 8), (uint8_t)sector, 0, 0, 0, 0};
    tx.resize(140, 0x00);
    return tx;
}

std::vector<uint8_t> write_cmd(uint16_t sector, const std::vector<uint8_t> &data, uint8_t checksum) {
    std::vector<uint8_t> tx = {0x81, 0x57, 0x00, 0x00, (uint8_t)(sector >> 8), (uint8_t)sector};
    tx.insert(tx.end(), data.begin(), data.end());
    tx.push_back(checksum);
    tx.insert(tx.end(), {0x00, 0x00, 0x00});
    return tx;
}

// The answer to a complete read: header, echoed sector, data, checksum, end.
std::vector<uint8_t> read_answer(uint8_t flag, uint16_t sector, const std::vector<uint8_t> &data, uint8_t checksum,
                                 uint8_t end) {
    std::vector<uint8_t> rx = {0xFF, flag, 0x5A, 0x5D, 0x00, 0x00, 0x5C, 0x5D, (uint8_t)(sector >> 8),
                               (uint8_t)sector};
    rx.insert(rx.end(), data.begin(), data.end());
    rx.push_back(checksum);
    rx.push_back(end);
    return rx;
}

std::vector<uint8_t> write_answer(uint8_t flag, uint8_t end) {
    std::vector<uint8_t> rx = {0xFF, flag, 0x5A, 0x5D, 0x00, 0x00};
    rx.resize(6 + 128 + 1, 0x00);
    rx.insert(rx.end(), {0x5C, 0x5D, end});
    return rx;
}

// Frame 0 of a blank card: "MC", zeros, and the XOR of bytes 0-126 (0x4D ^ 0x43).
std::vector<uint8_t> blank_frame0() {
    std::vector<uint8_t> f(128, 0);
    f[0] = 'M';
    f[1] = 'C';
    f[127] = 0x0E;
    return f;
}

std::vector<uint8_t> ramp() {
    std::vector<uint8_t> d(128);
    for (int k = 0; k < 128; k++) d[k] = (uint8_t)k;
    return d;
}

}  // namespace

// Get ID answers ten bytes. The flag's bit 3 (a new card) survives reads and
// identifies; the first accepted write clears it (the write's own answer
// still shows it), on that port alone, and only a power-on sets it again.
TEST_F(Sio, CardIdentifyThenFlagCleared) {
    Exchange x = transfer(kIdentify);
    EXPECT_EQ(hex(x.rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
    EXPECT_EQ(x.ack, acks_but_last(10));
    EXPECT_EQ(transfer(read_cmd(0)).rx.at(1), 0x08);
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
    // Refused writes: a wrong checksum, a sector past the card.
    EXPECT_EQ(transfer(write_cmd(64, ramp(), 0x41)).rx, write_answer(0x08, 'N'));
    EXPECT_EQ(transfer(write_cmd(0x400, ramp(), 0x04)).rx, write_answer(0x08, 0xFF));
    EXPECT_EQ(transfer(write_cmd(64, ramp(), 0x40)).rx, write_answer(0x08, 'G'));
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 00 5A 5D 5C 5D 04 00 00 80 ");
    // Two commands in one selection, and the port's reset bit between: still clear.
    x = Exchange{};
    psx_sio_write(kCtrl, kSelect1);
    for (int k = 0; k < 2; k++)
        for (uint8_t b : kIdentify) byte(x, b);
    psx_sio_write(kCtrl, 0x40);
    EXPECT_EQ(hex(x.rx), "FF 00 5A 5D 5C 5D 04 00 00 80 FF 00 5A 5D 5C 5D 04 00 00 80 ");
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 00 5A 5D 5C 5D 04 00 00 80 ");
    // Port 2 keeps its own flag byte.
    EXPECT_EQ(hex(transfer(kIdentify, kSelect2).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
    psx_sio_reset();
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
}

// A first byte that is neither a pad nor a card select on port 2 reads port
// 2's parked record; port 1's flag byte must not take port 2's value at the
// next select on port 1.
TEST_F(Sio, CardFlagByteStaysWithItsPort) {
    EXPECT_EQ(transfer(write_cmd(64, ramp(), 0x40)).rx, write_answer(0x08, 'G'));
    Exchange x = transfer({0x00}, kSelect2);
    EXPECT_EQ(hex(x.rx), "FF ");
    EXPECT_EQ(x.ack, std::vector<bool>{false});
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 00 5A 5D 5C 5D 04 00 00 80 ");
    EXPECT_EQ(hex(transfer(kIdentify, kSelect2).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
    // And the other way round: from power-on, port 2's card written, a stray
    // byte on port 1.
    psx_sio_reset();
    EXPECT_EQ(transfer(write_cmd(65, ramp(), 0x41), kSelect2).rx, write_answer(0x08, 'G'));
    EXPECT_EQ(hex(transfer({0x00}).rx), "FF ");
    EXPECT_EQ(hex(transfer(kIdentify, kSelect2).rx), "FF 00 5A 5D 5C 5D 04 00 00 80 ");
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
}

TEST_F(Sio, CardReadWriteAndChecksums) {
    const int32_t reads0 = psx_sio_mc_read_done();
    // Frame 0 of the fresh card: checksum 0x00 ^ 0x00 ^ 'M' ^ 'C' ^ 0x0E = 0.
    Exchange x = transfer(read_cmd(0));
    EXPECT_EQ(x.rx, read_answer(0x08, 0, blank_frame0(), 0x00, 'G'));
    EXPECT_EQ(x.ack, acks_but_last(140));

    // Frame 64 written as 00..7F: 0x00 ^ 0x40 ^ (XOR of 0..127 = 0) = 0x40. The
    // file holds it before the end byte is sent.
    const std::string card = dir / "card1.mcd";
    const std::vector<uint8_t> tx = write_cmd(64, ramp(), 0x40);
    psx_sio_write(kCtrl, kSelect1);
    x = Exchange{};
    for (size_t k = 0; k + 1 < tx.size(); k++) byte(x, tx[k]);
    std::vector<uint8_t> disk = read_file(card);
    ASSERT_EQ(disk.size(), 131072u);
    EXPECT_EQ(std::vector<uint8_t>(disk.begin() + 64 * 128, disk.begin() + 65 * 128), ramp());
    byte(x, tx.back());
    psx_sio_write(kCtrl, 0);
    // The read left the new-card flag; this accepted write clears it.
    EXPECT_EQ(x.rx, write_answer(0x08, 'G'));
    EXPECT_EQ(x.ack, acks_but_last(138));

    // A wrong checksum: "N", nothing stored.
    std::vector<uint8_t> other(128, 0x55);
    x = transfer(write_cmd(64, other, 0x41));
    EXPECT_EQ(x.rx, write_answer(0x00, 'N'));
    uint8_t frame[128];
    ASSERT_EQ(psx_card_read_frame(0, 64, frame), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 128), ramp());

    // Sector 0x400: 128 bytes of FF, checksum 0x04 ^ 0x00, end FF; a write there is not stored.
    x = transfer(read_cmd(0x400));
    EXPECT_EQ(x.rx, read_answer(0x00, 0x400, std::vector<uint8_t>(128, 0xFF), 0x04, 0xFF));
    x = transfer(write_cmd(0x400, ramp(), 0x04));
    EXPECT_EQ(x.rx, write_answer(0x00, 0xFF));
    EXPECT_EQ(read_file(card), disk);

    // The read of frame 64 gives it back.
    x = transfer(read_cmd(64));
    EXPECT_EQ(x.rx, read_answer(0x00, 64, ramp(), 0x40, 'G'));
    EXPECT_EQ(psx_sio_mc_read_done(), reads0 + 3);
}

TEST_F(Sio, NoCardAndUnknownCommand) {
    const CardSlotConfig cfg[2] = {{nullptr, 1}, {nullptr, 0}};
    ASSERT_EQ(psx_card_open_slots(dir.path().c_str(), cfg), 1);
    Exchange x = transfer({0x81, 0x52}, kSelect2);
    EXPECT_EQ(hex(x.rx), "FF FF ");
    EXPECT_EQ(x.ack, (std::vector<bool>{false, false}));
    x = transfer({0x81, 0x99, 0x00});
    EXPECT_EQ(hex(x.rx), "FF FF FF ");
    EXPECT_EQ(x.ack, (std::vector<bool>{true, false, false}));
    EXPECT_FALSE(psx_sio_card_busy());
}

TEST_F(Sio, DeselectInTheMiddleOfAWriteChangesNothing) {
    const std::vector<uint8_t> disk = read_file(dir / "card1.mcd");
    std::vector<uint8_t> tx = write_cmd(64, ramp(), 0x40);
    tx.resize(6 + 64);
    transfer(tx);
    EXPECT_FALSE(psx_sio_card_busy());
    uint8_t frame[128];
    ASSERT_EQ(psx_card_read_frame(0, 64, frame), 0);
    EXPECT_EQ(std::vector<uint8_t>(frame, frame + 128), std::vector<uint8_t>(128, 0xFF));
    EXPECT_EQ(read_file(dir / "card1.mcd"), disk);
    // The next select starts afresh; no write was accepted, so the card is still new.
    EXPECT_EQ(hex(transfer(kIdentify).rx), "FF 08 5A 5D 5C 5D 04 00 00 80 ");
}

// A pad poll inside a card read: the guest cancels the byte in flight (TX
// enable off), polls the pad, and sends the byte again; the read goes on.
TEST_F(Sio, CardReadSurvivesAPadPollInsideIt) {
    const std::vector<uint8_t> tx = read_cmd(0);
    psx_sio_write(kCtrl, kSelect1);
    Exchange x;
    for (size_t k = 0; k < 20; k++) byte(x, tx[k]);
    psx_sio_write(kData, tx[20]);
    advance(500);
    psx_sio_write(kCtrl, kSelect1 & ~1u);
    psx_sio_write(kCtrl, kSelect1);
    EXPECT_TRUE(psx_sio_card_busy());
    Exchange pad;
    for (uint8_t b : kPoll) byte(pad, b);
    EXPECT_EQ(hex(pad.rx), "FF 41 5A FE FF ");
    for (size_t k = 20; k < tx.size(); k++) byte(x, tx[k]);
    psx_sio_write(kCtrl, 0);
    EXPECT_EQ(x.rx, read_answer(0x08, 0, blank_frame0(), 0x00, 'G'));
    EXPECT_FALSE(psx_sio_card_busy());
}

// A snapshot after 60 data bytes of a read continues the transcript identically.
TEST_F(Sio, SnapshotInsideACardRead) {
    psx_card_write_frame(0, 5, ramp().data());
    const std::vector<uint8_t> tx = read_cmd(5);
    psx_sio_write(kCtrl, kSelect1);
    Exchange head;
    for (size_t k = 0; k < 10 + 60; k++) byte(head, tx[k]);
    std::vector<uint8_t> snap(549);
    psx_sio_snapshot_save(snap.data());
    Exchange tail1, tail2;
    for (size_t k = 70; k < tx.size(); k++) byte(tail1, tx[k]);
    psx_sio_write(kCtrl, 0x40);
    ASSERT_EQ(psx_sio_snapshot_restore(snap.data(), 549), 1);
    EXPECT_TRUE(psx_sio_card_busy());
    for (size_t k = 70; k < tx.size(); k++) byte(tail2, tx[k]);
    Exchange whole = head;
    whole.rx.insert(whole.rx.end(), tail1.rx.begin(), tail1.rx.end());
    EXPECT_EQ(whole.rx, read_answer(0x08, 5, ramp(), 0x05, 'G'));
    EXPECT_EQ(tail2.rx, tail1.rx);
    EXPECT_EQ(tail2.ack, tail1.ack);
}

TEST_F(Sio, ResetMidTransferIsCountedAsAnAbort) {
    const std::vector<uint8_t> tx = read_cmd(0);
    const int32_t aborts0 = psx_sio_mc_aborts();
    const uint32_t txns0 = psx_card_txn_get(nullptr, nullptr, nullptr);
    psx_sio_write(kCtrl, kSelect1);
    Exchange x;
    for (size_t k = 0; k < 12; k++) byte(x, tx[k]);
    EXPECT_TRUE(psx_sio_card_busy());
    psx_sio_write(kCtrl, 0x40);
    EXPECT_FALSE(psx_sio_card_busy());
    EXPECT_EQ(psx_sio_mc_aborts(), aborts0 + 1);
    EXPECT_EQ(psx_sio_mc_abort_state(), 10);
    const CardTxn *ring = nullptr;
    uint32_t pos = 0;
    int32_t armed = 1;
    ASSERT_EQ(psx_card_txn_get(&ring, &pos, &armed), txns0 + 1);
    EXPECT_EQ(armed, 0);
    const CardTxn &last = ring[txns0 & (PSX_CARD_TXN_RING - 1)];
    EXPECT_EQ(last.end_reason, 3);
    EXPECT_EQ(last.command, 0x52);
    EXPECT_EQ(last.byte_count, 12);
}
