// Root counters: register access, counting with the prescalers, target and
// overflow interrupts in pulse, toggle and one-shot modes, the next-event
// query and the snapshot section. Raises are seen through the device-event
// trace recorder.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/timers.h"
#include "tests/support/time_fakes.h"

namespace {

constexpr uint32_t kBase = 0x1F801100;

uint32_t reg(uint32_t counter, uint32_t offset) { return kBase + counter * 0x10 + offset; }
uint32_t value_of(uint32_t i) { return psx_timer_read(reg(i, 0)); }
void set_mode(uint32_t i, uint32_t mode) { psx_timer_write(reg(i, 4), mode); }
void set_target(uint32_t i, uint32_t t) { psx_timer_write(reg(i, 8), t); }

// Mode without clearing its reached bits, as the snapshot sees it.
uint32_t raw_mode(uint32_t i) {
    uint32_t m[3];
    psx_timer_save(nullptr, m, nullptr, nullptr, nullptr);
    return m[i];
}

uint32_t raw_remainder(uint32_t i) {
    uint32_t r[3];
    psx_timer_save(nullptr, nullptr, nullptr, nullptr, r);
    return r[i];
}

size_t raises_of(uint32_t line) {
    size_t n = 0;
    for (const auto &r : timefakes::raises()) n += r.line == line;
    return n;
}

}  // namespace

TEST(Timers, RegisterAccess) {
    set_target(1, 0x12345);  // 16 bits kept
    psx_timer_write(reg(1, 0), 0xABCDE);
    EXPECT_EQ(psx_timer_read(reg(1, 8)), 0x2345u);
    EXPECT_EQ(psx_timer_read(reg(1, 0)), 0xBCDEu);

    // A mode write keeps bits 0-9, sets bit 10 and restarts the count.
    set_mode(1, 0xFFFF);
    EXPECT_EQ(raw_mode(1), 0x7FFu);
    EXPECT_EQ(value_of(1), 0u);

    // Other offsets and addresses outside the block read 0 and ignore writes.
    psx_timer_write(reg(1, 0xC), 0x55);
    EXPECT_EQ(psx_timer_read(reg(1, 0xC)), 0u);
    EXPECT_EQ(psx_timer_read(reg(1, 2)), 0u);
    psx_timer_write(0x1F801130, 0x1234);
    EXPECT_EQ(psx_timer_read(0x1F801130), 0u);
    EXPECT_EQ(psx_timer_read(0x1F8010FC), 0u);
    EXPECT_EQ(raw_mode(0), 0u);
    EXPECT_EQ(raw_mode(2), 0u);
}

TEST(Timers, RepeatPulseTargetWithReset) {
    set_target(0, 100);
    set_mode(0, 0x0058);  // reset on target, irq on target, repeat, pulse
    psx_timer_advance(99);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 0u);
    EXPECT_EQ(value_of(0), 99u);
    psx_timer_advance(1);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 1u);
    EXPECT_TRUE(g_psx_i_stat & (1u << PSX_IRQ_TIMER0));
    EXPECT_EQ(value_of(0), 0u);
    EXPECT_EQ(raw_mode(0), 0x0058u | 0x400u | 0x800u);  // bit 10 back at 1, bit 11 set
    psx_timer_advance(100);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 2u);
    // Several targets inside one tick are all counted.
    psx_timer_advance(1000);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 12u);
    uint64_t count = 0;
    psx_timer_peek(0, nullptr, nullptr, nullptr, &count);
    EXPECT_EQ(count, 12u);
    EXPECT_EQ(timefakes::raises()[0].source, 0u);  // the counter's index is the source
}

// One-shot mode holds back further interrupts until the mode is written
// again; the enable bits read back as written.
TEST(Timers, OneShotRaisesOnceAndKeepsItsIrqBits) {
    set_target(0, 100);
    set_mode(0, 0x0018);  // as above without repeat
    psx_timer_advance(100);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 1u);
    EXPECT_EQ(raw_mode(0) & 0x30u, 0x10u);
    psx_timer_advance(1000);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 1u);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0xFFFFFFFF), 0xFFFFFFFFu);
    // Writing back the mode as read (0x0C18: bits 10 and 11 set) re-arms it.
    const uint32_t m = psx_timer_read(reg(0, 4));
    EXPECT_EQ(m, 0x0C18u);
    set_mode(0, m);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0xFFFFFFFF), 100u);
    psx_timer_advance(100);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 2u);
}

// A spent one shot survives a snapshot: the section's byte 6 carries it.
TEST(Timers, SpentOneShotTravelsInTheSnapshot) {
    set_target(2, 10);
    set_mode(2, 0x0018);
    psx_timer_advance(10);
    ASSERT_EQ(raises_of(PSX_IRQ_TIMER2), 1u);
    std::array<uint8_t, 52> blob{};
    psx_timer_snapshot_save(blob.data());
    EXPECT_EQ(blob[6], 0x04u);  // bit 2: counter 2
    psx_timer_reset();
    ASSERT_EQ(psx_timer_snapshot_restore(blob.data(), 52), 1);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0xFFFFFFFF), 0xFFFFFFFFu);
    psx_timer_advance(100);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER2), 1u);
    // Without the flag the counter interrupts at its next target.
    blob[6] = 0;
    ASSERT_EQ(psx_timer_snapshot_restore(blob.data(), 52), 1);
    psx_timer_advance(10);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER2), 2u);
}

// The reached bits are cleared by a mode read only: a mode write keeps them.
TEST(Timers, ModeWriteKeepsTheReachedBits) {
    set_target(1, 20);
    set_mode(1, 0x0008);  // reset on target, no interrupt
    psx_timer_write(reg(1, 0), 0xFFF0);
    psx_timer_advance(0x10 + 20);  // passes 0xFFFF, then reaches 20
    ASSERT_EQ(raw_mode(1), 0x1C08u);
    set_mode(1, 0x0050);
    EXPECT_EQ(raw_mode(1), 0x1C50u);
    EXPECT_EQ(value_of(1), 0u);
    EXPECT_EQ(psx_timer_read(reg(1, 4)), 0x1C50u);
    EXPECT_EQ(raw_mode(1), 0x0450u);
}

TEST(Timers, ToggleRaisesOnEveryOtherTargetHit) {
    set_target(1, 10);
    set_mode(1, 0x00D8);  // reset on target, irq on target, repeat, toggle
    // hit:        1  2  3  4  5  6
    // raised:     y  n  y  n  y  n
    // bit 10:     0  1  0  1  0  1
    const bool raised[] = {true, false, true, false, true, false};
    size_t want = 0;
    for (int hit = 0; hit < 6; hit++) {
        psx_timer_advance(10);
        want += raised[hit];
        EXPECT_EQ(raises_of(PSX_IRQ_TIMER1), want) << "hit " << hit + 1;
        EXPECT_EQ((raw_mode(1) >> 10) & 1u, raised[hit] ? 0u : 1u) << "hit " << hit + 1;
    }
    // Every hit is an event, raised or not.
    uint64_t count = 0;
    psx_timer_peek(1, nullptr, nullptr, nullptr, &count);
    EXPECT_EQ(count, 6u);
    // A mode write resets the toggle state: the first hit after it raises again.
    set_mode(1, 0x00D8);
    psx_timer_advance(10);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER1), 4u);
}

TEST(Timers, OverflowInterrupt) {
    set_target(2, 0x8000);
    set_mode(2, 0x0060);  // irq on overflow, repeat; no reset on target
    psx_timer_write(reg(2, 0), 0xFFF0);
    psx_timer_advance(0xF);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER2), 0u);
    EXPECT_EQ(value_of(2), 0xFFFFu);
    psx_timer_advance(1);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER2), 1u);
    EXPECT_EQ(value_of(2), 0u);
    EXPECT_EQ(raw_mode(2) & 0x1800u, 0x1000u);  // passed 0xFFFF, target not reached
}

TEST(Timers, HblankCountsEvery2146Cycles) {
    set_mode(1, 0x0100);
    psx_timer_advance(2145);
    EXPECT_EQ(value_of(1), 0u);
    psx_timer_advance(1);
    EXPECT_EQ(value_of(1), 1u);
    EXPECT_EQ(raw_remainder(1), 0u);
    // Without bit 8 the counter runs on the system clock.
    set_mode(1, 0x0000);
    psx_timer_advance(2146);
    EXPECT_EQ(value_of(1), 2146u);
}

TEST(Timers, Prescalers) {
    struct Case {
        uint32_t counter, mode, cycles, value, remainder;
    } cases[] = {
        {2, 0x0200, 15, 1, 7},     // /8: one tick, 7 left over
        {2, 0x0200, 16, 2, 0},
        {2, 0x0000, 15, 15, 0},
        {0, 0x0100, 12, 2, 2},     // dot clock /5
        {0, 0x0100, 4, 0, 4},
        {2, 0x0100, 15, 15, 0},    // bit 8 means nothing to counter 2
        {0, 0x0200, 15, 15, 0},    // nor bit 9 to counter 0
    };
    for (const Case &c : cases) {
        set_mode(c.counter, c.mode);
        psx_timer_advance(c.cycles);
        EXPECT_EQ(value_of(c.counter), c.value) << c.counter << " " << std::hex << c.mode;
        EXPECT_EQ(raw_remainder(c.counter), c.remainder) << c.counter << " " << std::hex << c.mode;
    }
}

TEST(Timers, ReadingTheModeClearsTheReachedBits) {
    set_target(0, 5);
    set_mode(0, 0x0008);  // reset on target, no interrupt
    psx_timer_advance(5);
    EXPECT_EQ(psx_timer_read(reg(0, 4)) & 0x800u, 0x800u);
    EXPECT_EQ(psx_timer_read(reg(0, 4)) & 0x800u, 0u);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 0u);
}

TEST(Timers, TargetZeroIsReachedTogetherWithTheOverflow) {
    set_target(0, 0);
    set_mode(0, 0x0070);  // irq on target and overflow, repeat, no reset
    EXPECT_EQ(psx_timer_cycles_to_next_event(0xFFFFFFFF), 0x10000u);
    psx_timer_advance(0xFFFF);
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 0u);
    psx_timer_advance(1);
    // Both conditions at one tick: target first, then overflow.
    EXPECT_EQ(raises_of(PSX_IRQ_TIMER0), 2u);
    EXPECT_EQ(raw_mode(0) & 0x1800u, 0x1800u);
    EXPECT_EQ(value_of(0), 0u);
}

TEST(Timers, NextEvent) {
    struct Setup {
        uint32_t counter, mode, target, value, remainder;
    };
    struct Case {
        const char *name;
        Setup s;
        uint32_t mask, want;
    } cases[] = {
        // (100 - 10) ticks x 5 cycles - 3 already counted = 447.
        {"dot clock", {0, 0x0110, 100, 10, 3}, 0xFFFFFFFF, 447},
        {"line masked", {0, 0x0110, 100, 10, 3}, 0xFFFFFFEF, 0xFFFFFFFF},
        {"no irq bits", {0, 0x0100, 100, 10, 3}, 0xFFFFFFFF, 0xFFFFFFFF},
        {"system clock", {1, 0x0010, 100, 10, 0}, 0xFFFFFFFF, 90},
        // Target behind the value: around through 0xFFFF.
        {"target behind", {1, 0x0010, 5, 10, 0}, 0xFFFFFFFF, 0x10000 - 5},
        {"overflow only", {1, 0x0020, 5, 0xFFF0, 0}, 0xFFFFFFFF, 0x10},
        {"overflow nearer", {1, 0x0030, 5, 0xFFF0, 0}, 0xFFFFFFFF, 0x10},
        {"target nearer", {1, 0x0030, 0xFFF8, 0xFFF0, 0}, 0xFFFFFFFF, 8},
        {"hblank", {1, 0x0110, 3, 1, 2000}, 0xFFFFFFFF, 2 * 2146 - 2000},
        {"div 8", {2, 0x0210, 3, 1, 7}, 0x40, 2 * 8 - 7},
        // Remainder not smaller than the distance: due now.
        {"remainder covers", {2, 0x0210, 3, 2, 9}, 0x40, 0},
        // A full turn of horizontal blanks: 65536 x 2146 = 140640256 cycles.
        {"long hblank", {1, 0x0110, 0, 0, 0}, 0xFFFFFFFF, 0x10000u * 2146u},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        psx_timer_reset();
        uint16_t values[3] = {0, 0, 0}, targets[3] = {0, 0, 0};
        uint32_t modes[3] = {0, 0, 0}, states[3] = {0, 0, 0}, rems[3] = {0, 0, 0};
        values[c.s.counter] = (uint16_t)c.s.value;
        targets[c.s.counter] = (uint16_t)c.s.target;
        modes[c.s.counter] = c.s.mode;
        rems[c.s.counter] = c.s.remainder;
        psx_timer_restore(values, modes, targets, states, rems);
        EXPECT_EQ(psx_timer_cycles_to_next_event(c.mask), c.want);
        // The prediction is exact: one cycle short raises nothing, the next cycle does.
        if (c.want != 0xFFFFFFFFu && c.want > 0 && c.mask == 0xFFFFFFFF) {
            timefakes::raises().clear();
            psx_timer_advance(c.want - 1);
            EXPECT_TRUE(timefakes::raises().empty());
            psx_timer_advance(1);
            EXPECT_EQ(timefakes::raises().size(), 1u);
        }
    }
}

TEST(Timers, NextEventIsTheNearestOverTheSelectedCounters) {
    set_target(0, 500);
    set_mode(0, 0x0010);
    set_target(1, 200);
    set_mode(1, 0x0010);
    set_target(2, 300);
    set_mode(2, 0x0010);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0x70), 200u);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0x50), 300u);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0x10), 500u);
    EXPECT_EQ(psx_timer_cycles_to_next_event(0x0F), 0xFFFFFFFFu);
}

TEST(Timers, SnapshotSectionRoundTrip) {
    const uint16_t values[3] = {0x1234, 0xBEEF, 7};
    const uint32_t modes[3] = {0x0558, 0x1D8F, 0x0A60};
    const uint16_t targets[3] = {0x00FF, 0x8001, 0xFFFF};
    const uint32_t states[3] = {0, 1, 0};
    const uint32_t rems[3] = {4, 2145, 7};
    psx_timer_restore(values, modes, targets, states, rems);

    ASSERT_EQ(psx_timer_snapshot_size(), 52u);
    std::array<uint8_t, 52> blob;
    blob.fill(0xCC);
    psx_timer_snapshot_save(blob.data());
    // The little-endian layout, byte by byte.
    const std::array<uint8_t, 52> want = {
        0x34, 0x12, 0xEF, 0xBE, 0x07, 0x00, 0x00, 0x00,                          // values, pad
        0x58, 0x05, 0x00, 0x00, 0x8F, 0x1D, 0x00, 0x00, 0x60, 0x0A, 0x00, 0x00,  // modes
        0xFF, 0x00, 0x01, 0x80, 0xFF, 0xFF, 0x00, 0x00,                          // targets, pad
        0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // irq states
        0x04, 0x00, 0x00, 0x00, 0x61, 0x08, 0x00, 0x00, 0x07, 0x00, 0x00, 0x00,  // remainders
    };
    EXPECT_EQ(blob, want);

    psx_timer_reset();
    // Padding is not interpreted (byte 6 holds the spent one shots, none here).
    blob[7] = blob[26] = blob[27] = 0x5A;
    ASSERT_EQ(psx_timer_snapshot_restore(blob.data(), 52), 1);
    uint16_t v[3], t[3];
    uint32_t m[3], s[3], r[3];
    psx_timer_save(v, m, t, s, r);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(v[i], values[i]);
        EXPECT_EQ(m[i], modes[i]);
        EXPECT_EQ(t[i], targets[i]);
        EXPECT_EQ(s[i], states[i]);
        EXPECT_EQ(r[i], rems[i]);
    }
}

using Section = std::array<uint8_t, 52>;

// Counter 1 running toward a target: the state a refused restore must keep.
Section running_section() {
    set_target(1, 77);
    set_mode(1, 0x0158);
    psx_timer_advance(5000);
    Section s;
    psx_timer_snapshot_save(s.data());
    return s;
}

TEST(Timers, SnapshotRestoreOfTheWrongSizeChangesNothing) {
    const Section before = running_section();

    std::vector<uint8_t> other(64, 0xAB);
    for (uint32_t size : {0u, 51u, 53u, 64u})
        EXPECT_EQ(psx_timer_snapshot_restore(other.data(), size), 0) << size;
    EXPECT_EQ(psx_timer_snapshot_restore(nullptr, 52), 0);

    std::array<uint8_t, 52> after;
    psx_timer_snapshot_save(after.data());
    EXPECT_EQ(before, after);
}

// Fields no counter can hold refuse the whole section and change nothing.
TEST(Timers, SnapshotRestoreRefusesImpossibleState) {
    const Section before = running_section();

    // A valid section to spoil: counter 0 on the dot clock (5 cycles a tick),
    // counter 1 on the system clock, counter 2 divided by 8.
    std::array<uint8_t, 52> good{};
    good[8 + 1] = 0x01;  // counter 0 mode 0x0100
    good[16 + 1] = 0x02;  // counter 2 mode 0x0200
    struct Case {
        const char *what;
        uint32_t offset;
        uint8_t byte;
    } cases[] = {
        {"irq state 2", 28 + 4, 2},
        {"irq state in a high byte", 28 + 3, 1},
        {"dot-clock remainder of 5", 40, 5},
        {"system-clock remainder of 1", 40 + 4, 1},
        {"divide-by-8 remainder of 8", 40 + 8, 8},
        {"mode bit 13", 8 + 4 + 1, 0x20},
    };
    ASSERT_EQ(psx_timer_snapshot_restore(good.data(), 52), 1);  // the unspoilt section is taken
    ASSERT_EQ(psx_timer_snapshot_restore(before.data(), 52), 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::array<uint8_t, 52> bad = good;
        bad[c.offset] = c.byte;
        EXPECT_EQ(psx_timer_snapshot_restore(bad.data(), 52), 0);
        std::array<uint8_t, 52> after;
        psx_timer_snapshot_save(after.data());
        EXPECT_EQ(after, before);
    }
    // The largest remainders still fit: 4 on the dot clock, 7 divided by 8.
    std::array<uint8_t, 52> edge = good;
    edge[40] = 4;
    edge[40 + 8] = 7;
    EXPECT_EQ(psx_timer_snapshot_restore(edge.data(), 52), 1);
}

TEST(Timers, PeekIsOptionalAndBounded) {
    set_target(2, 9);
    set_mode(2, 0x0018);
    psx_timer_advance(4);
    uint16_t value = 0, target = 0;
    uint32_t mode = 0;
    uint64_t count = 99;
    psx_timer_peek(2, &value, &target, &mode, &count);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(target, 9u);
    EXPECT_EQ(mode, 0x0418u);
    EXPECT_EQ(count, 0u);
    psx_timer_peek(2, nullptr, nullptr, nullptr, nullptr);
    value = 0xAAAA;
    psx_timer_peek(3, &value, nullptr, nullptr, nullptr);  // no such counter
    EXPECT_EQ(value, 0xAAAAu);
}

TEST(Timers, GuestAccessThroughTheBus) {
    // Mode write over the bus, then counting through the scheduler's ticks.
    psx_mem_write32(0xBF801118, 50);       // counter 1 target
    psx_mem_write16(0xBF801114, 0x0058);   // counter 1 mode
    psx_timer_advance(60);
    EXPECT_EQ(psx_mem_read16(0xBF801110), 10u);
    EXPECT_EQ(psx_mem_read32(0xBF801114) & 0xC00u, 0xC00u);
    EXPECT_EQ(psx_mem_read32(0xBF801114) & 0x800u, 0u);
}
