// Exactness of guest time: the same machine run once with random charge
// sizes and once one cycle at a time must raise the same interrupts at the
// same cycles and end in the same state.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "gpu/gpu.h"
#include "tests/support/time_fakes.h"

using timefakes::Raise;

namespace {

struct Outcome {
    std::vector<Raise> raises;
    uint16_t values[3], targets[3];
    uint32_t modes[3], states[3], rems[3];
    int32_t vblank_budget;
    uint64_t vblank_raises;
    uint64_t cycles;
    uint64_t cdrom_time, dma_time;
    int frames;
};

int g_frames = 0;
void count_frame() { g_frames++; }

void power_on() {
    g_psx_cycles = 0;
    g_psx_sched_synced = 0;
    g_psx_sched_horizon = 0;
    g_psx_sched_stepping = 0;
    g_psx_sched_starve_acc = g_psx_sched_sample_acc = 0;
    g_psx_i_stat = 0;
    g_psx_vblank_raise_count = 0;
    g_frames = 0;
    timefakes::reset();
    timefakes::sio().record_ticks = timefakes::cdrom().record_ticks = timefakes::dma().record_ticks = false;
    psx_timer_reset();
    psx_irq_reset();
    psx_gpu_set_frame_callback(count_frame);

    // Counter 0: system clock, every 1234 cycles (reset on target, repeat, pulse).
    psx_timer_write(0x1F801108, 1234);
    psx_timer_write(0x1F801104, 0x0058);
    // Counter 1: horizontal blanks, target 3, toggle: a raise every 2 x 3 x 2146 cycles.
    psx_timer_write(0x1F801118, 3);
    psx_timer_write(0x1F801114, 0x01D8);
    // Counter 2: cycles / 8, target 777 and overflow, no reset, repeat.
    psx_timer_write(0x1F801128, 777);
    psx_timer_write(0x1F801124, 0x0270);
    // Two fake devices with events of their own.
    timefakes::cdrom().schedule_in(7919);
    timefakes::cdrom().period = 7919;
    timefakes::dma().schedule_in(100003);
    timefakes::dma().period = 33331;
}

Outcome finish() {
    psx_sched_sync();  // devices up to the last charged cycle
    Outcome o;
    o.raises = timefakes::raises();
    psx_timer_save(o.values, o.modes, o.targets, o.states, o.rems);
    o.vblank_budget = g_psx_vblank_budget;
    o.vblank_raises = g_psx_vblank_raise_count;
    o.cycles = g_psx_cycles;
    o.cdrom_time = timefakes::cdrom().time;
    o.dma_time = timefakes::dma().time;
    o.frames = g_frames;
    return o;
}

constexpr uint64_t kTotal = 3000000;  // a little over five frames

Outcome run_single_cycles() {
    power_on();
    for (uint64_t i = 0; i < kTotal; i++) psx_sched_add_cycles_inline(1);
    return finish();
}

Outcome run_random(uint32_t seed) {
    power_on();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> small(1, 120);
    std::uniform_int_distribution<uint32_t> large(1, 60000);
    std::uniform_int_distribution<int> pick(0, 99);
    while (g_psx_cycles < kTotal) {
        // Mostly instruction-sized charges, now and then one that crosses
        // several events at once.
        uint32_t n = pick(rng) < 97 ? small(rng) : large(rng);
        if (n > kTotal - g_psx_cycles) n = (uint32_t)(kTotal - g_psx_cycles);
        if (pick(rng) < 50) psx_sched_add_cycles(n);
        else psx_sched_add_cycles_inline(n);
    }
    return finish();
}

void expect_same(const Outcome &a, const Outcome &b) {
    ASSERT_EQ(a.raises.size(), b.raises.size());
    for (size_t i = 0; i < a.raises.size(); i++) ASSERT_EQ(a.raises[i], b.raises[i]) << "raise " << i;
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(a.values[i], b.values[i]) << i;
        EXPECT_EQ(a.modes[i], b.modes[i]) << i;
        EXPECT_EQ(a.targets[i], b.targets[i]) << i;
        EXPECT_EQ(a.states[i], b.states[i]) << i;
        EXPECT_EQ(a.rems[i], b.rems[i]) << i;
    }
    EXPECT_EQ(a.vblank_budget, b.vblank_budget);
    EXPECT_EQ(a.vblank_raises, b.vblank_raises);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.cdrom_time, b.cdrom_time);
    EXPECT_EQ(a.dma_time, b.dma_time);
    EXPECT_EQ(a.frames, b.frames);
}

size_t count_line(const Outcome &o, uint32_t line) {
    size_t n = 0;
    for (const Raise &r : o.raises) n += r.line == line;
    return n;
}

}  // namespace

TEST(SchedProperty, RandomChargeSizesRaiseTheSameInterruptsAtTheSameCycles) {
    const Outcome reference = run_single_cycles();

    // The reference itself follows the rules (derived by hand, not by the code):
    EXPECT_EQ(reference.cycles, kTotal);
    // VBlank every 564480 cycles: 5 in 3000000. Each is recorded twice: by the
    // timer, and by the GPU's VBlank hook, which raises the line again.
    EXPECT_EQ(reference.vblank_raises, 5u);
    EXPECT_EQ(count_line(reference, PSX_IRQ_VBLANK), 10u);
    // Counter 0 every 1234 cycles: floor(3000000 / 1234) = 2431.
    EXPECT_EQ(count_line(reference, PSX_IRQ_TIMER0), 2431u);
    // Counter 1 hits every 3 x 2146 = 6438 cycles: 465 hits (465 x 6438 =
    // 2993670); toggle raises on the odd ones: 233.
    EXPECT_EQ(count_line(reference, PSX_IRQ_TIMER1), 233u);
    // Counter 2 ticks every 8 cycles: 375000 ticks. Target 777 is reached at
    // 777 + 65536k and overflow at 65536k: 6 targets and 5 overflows.
    EXPECT_EQ(count_line(reference, PSX_IRQ_TIMER2), 11u);
    // The CD-ROM fake: floor(3000000 / 7919) = 378 events.
    EXPECT_EQ(count_line(reference, PSX_IRQ_CDROM), 378u);
    for (const Raise &r : reference.raises) {
        if (r.line == PSX_IRQ_TIMER0) {
            ASSERT_EQ(r.cycles % 1234, 0u);
        }
        if (r.line == PSX_IRQ_CDROM) {
            ASSERT_EQ(r.cycles % 7919, 0u);
        }
        if (r.line == PSX_IRQ_VBLANK) {
            ASSERT_EQ(r.cycles % PSX_VBLANK_PERIOD, 0u);
        }
    }

    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        expect_same(reference, run_random(seed));
    }
}
