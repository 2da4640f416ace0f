// Cycle scheduler: charging, stepping devices in slices that end on their
// events, the horizon, I/O synchronisation, fine-step mode and the watchdog
// pacing. The serial port, CD-ROM and DMA are controllable fakes; the root
// counters and the VBlank timer are the real ones.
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
using timefakes::Tick;

namespace {

using ChargeFn = void (*)(uint32_t);

struct ChargePath {
    const char *name;
    ChargeFn fn;
};

void charge_inline(uint32_t n) { psx_sched_add_cycles_inline(n); }

// Both forms of the charge must behave alike.
const ChargePath kPaths[] = {
    {"out-of-line", psx_sched_add_cycles},
    {"inline", charge_inline},
};

uint32_t timer_value(uint32_t i) {
    uint16_t v[3];
    psx_timer_save(v, nullptr, nullptr, nullptr, nullptr);
    return v[i];
}

}  // namespace

TEST(Sched, ChargeOfZeroChangesNothingNotEvenTheAccumulators) {
    for (const ChargePath &p : kPaths) {
        SCOPED_TRACE(p.name);
        // The horizon starts at 0, so any nonzero charge would step the devices.
        ASSERT_EQ(g_psx_sched_horizon, 0u);
        p.fn(0);
        EXPECT_EQ(g_psx_cycles, 0u);
        EXPECT_EQ(g_psx_sched_synced, 0u);
        EXPECT_EQ(g_psx_sched_horizon, 0u);
        EXPECT_EQ(g_psx_sched_starve_acc, 0u);
        EXPECT_EQ(g_psx_sched_sample_acc, 0u);
        EXPECT_TRUE(timefakes::sio().ticks.empty());
    }
}

TEST(Sched, LockstepReplayChargesNothing) {
    for (const ChargePath &p : kPaths) {
        SCOPED_TRACE(p.name);
        g_psx_lockstep_replaying = 1;
        p.fn(100);
        g_psx_lockstep_replaying = 0;
        EXPECT_EQ(g_psx_cycles, 0u);
        EXPECT_EQ(g_psx_sched_starve_acc, 0u);
        EXPECT_EQ(g_psx_sched_sample_acc, 0u);
        EXPECT_TRUE(timefakes::sio().ticks.empty());
    }
}

TEST(Sched, WithNoEventPendingTheHorizonLies16384Ahead) {
    for (const ChargePath &p : kPaths) {
        SCOPED_TRACE(p.name);
        timefakes::reset();
        const uint64_t t0 = g_psx_cycles;
        g_psx_sched_horizon = 0;

        p.fn(1);  // horizon 0: steps the devices by 1 and looks ahead
        EXPECT_EQ(g_psx_sched_synced, t0 + 1);
        EXPECT_EQ(g_psx_sched_horizon, t0 + 1 + 16384);

        p.fn(16383);  // lands one short of the horizon: nothing is stepped
        EXPECT_EQ(g_psx_cycles, t0 + 16384);
        EXPECT_EQ(g_psx_sched_synced, t0 + 1);

        p.fn(1);  // reaches it: one slice up to the current cycle
        const std::vector<Tick> want = {{1, t0 + 1}, {16384, t0 + 16385}};
        EXPECT_EQ(timefakes::sio().ticks, want);
        EXPECT_EQ(timefakes::cdrom().ticks, want);
        EXPECT_EQ(timefakes::dma().ticks, want);
        EXPECT_EQ(g_psx_sched_horizon, t0 + 16385 + 16384);
    }
}

// A read that moves no event nearer (an SPU register) steps every device
// to its cycle in one slice and keeps the horizon, also one cycle short of
// an event.
TEST(Sched, ReadWithoutTimingEffectsKeepsTheHorizon) {
    timefakes::reset();
    psx_sched_resync();
    const uint64_t t0 = g_psx_cycles;
    psx_sched_add_cycles(1);
    psx_sched_add_cycles(100);
    psx_sched_sync_read();
    psx_sched_sync_read();
    const std::vector<Tick> want = {{1, t0 + 1}, {100, t0 + 101}};
    EXPECT_EQ(timefakes::sio().ticks, want);
    EXPECT_EQ(timefakes::cdrom().ticks, want);
    EXPECT_EQ(timefakes::dma().ticks, want);
    EXPECT_EQ(g_psx_sched_synced, t0 + 101);
    EXPECT_EQ(g_psx_sched_horizon, t0 + 1 + 16384);

    timefakes::dma().schedule_in(50);
    psx_sched_sync();  // the new event is seen at the next charge
    psx_sched_add_cycles(10);
    EXPECT_EQ(g_psx_sched_horizon, t0 + 111 + 40);
    psx_sched_add_cycles(39);
    psx_sched_sync_read();
    EXPECT_EQ(timefakes::sio().ticks.back(), (Tick{39, t0 + 150}));
    EXPECT_EQ(g_psx_sched_horizon, t0 + 151);
}

// A CD-ROM register read with no event due steps the CD-ROM alone and keeps
// the horizon; the next slice gives it only the cycles it has not seen.
TEST(Sched, CdromReadStepsTheCdromAloneUntilTheNextSlice) {
    timefakes::reset();
    psx_sched_resync();
    const uint64_t t0 = g_psx_cycles;
    psx_sched_add_cycles(1);  // horizon 0: everyone to t0 + 1, then 16384 ahead
    psx_sched_add_cycles(100);
    psx_sched_sync_cdrom_read();
    psx_sched_sync_cdrom_read();  // up to date already: nothing more
    EXPECT_EQ(timefakes::cdrom().ticks, (std::vector<Tick>{{1, t0 + 1}, {100, t0 + 101}}));
    EXPECT_EQ(timefakes::sio().ticks, (std::vector<Tick>{{1, t0 + 1}}));
    EXPECT_EQ(timefakes::dma().ticks, (std::vector<Tick>{{1, t0 + 1}}));
    EXPECT_EQ(g_psx_sched_synced, t0 + 1);
    EXPECT_EQ(g_psx_sched_horizon, t0 + 1 + 16384);

    psx_sched_add_cycles(50);
    psx_sched_sync();
    EXPECT_EQ(timefakes::cdrom().ticks, (std::vector<Tick>{{1, t0 + 1}, {100, t0 + 101}, {50, t0 + 151}}));
    EXPECT_EQ(timefakes::sio().ticks, (std::vector<Tick>{{1, t0 + 1}, {150, t0 + 151}}));
    EXPECT_EQ(timefakes::dma().ticks, (std::vector<Tick>{{1, t0 + 1}, {150, t0 + 151}}));
    EXPECT_EQ(g_psx_sched_synced, t0 + 151);

    // With a DMA transfer in flight (channel 3 may be draining the FIFO, with
    // no event before its end) a read brings every device along.
    timefakes::dma().schedule_in(1000);
    psx_sched_add_cycles(20);  // the sync dropped the horizon: everyone to t0 + 171
    psx_sched_add_cycles(30);
    psx_sched_sync_cdrom_read();
    EXPECT_EQ(timefakes::sio().ticks.back(), (Tick{30, t0 + 201}));
    EXPECT_EQ(timefakes::cdrom().ticks.back(), (Tick{30, t0 + 201}));
    EXPECT_EQ(g_psx_sched_synced, t0 + 201);
}

TEST(Sched, ChargePastAnEventIsSlicedAtTheEvent) {
    struct Case {
        const char *name;
        uint64_t first, period;
        std::vector<Tick> ticks;
        std::vector<uint64_t> raised_at;
    };
    const Case cases[] = {
        // One event 10 cycles ahead: 10, then the rest.
        {"single", 10, 0, {{10, 10}, {90, 100}}, {10}},
        // Every 30 cycles from 10: each slice ends on the next event.
        {"periodic", 10, 30, {{10, 10}, {30, 40}, {30, 70}, {30, 100}}, {10, 40, 70, 100}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        g_psx_cycles = 0;
        psx_sched_resync();
        psx_irq_reset();
        timefakes::reset();
        timefakes::cdrom().schedule_in(c.first);
        timefakes::cdrom().period = c.period;

        psx_sched_add_cycles(100);

        EXPECT_EQ(timefakes::cdrom().ticks, c.ticks);
        EXPECT_EQ(timefakes::sio().ticks, c.ticks);  // every device sees every slice
        std::vector<uint64_t> raised;
        for (const Raise &r : timefakes::raises()) {
            EXPECT_EQ(r.line, PSX_IRQ_CDROM);
            raised.push_back(r.cycles);
        }
        EXPECT_EQ(raised, c.raised_at);
        EXPECT_EQ(g_psx_cycles, 100u);
        EXPECT_EQ(g_psx_sched_synced, 100u);
        EXPECT_TRUE(g_psx_i_stat & (1u << PSX_IRQ_CDROM));
    }
}

TEST(Sched, DevicesTickInTheFixedOrder) {
    // Serial port, CD-ROM, DMA, root counters, VBlank timer: five events due at
    // cycle 1000 are raised in that order.
    timefakes::sio().schedule_in(1000);
    timefakes::cdrom().schedule_in(1000);
    timefakes::dma().schedule_in(1000);
    psx_timer_write(0x1F801108, 1000);    // target
    psx_timer_write(0x1F801104, 0x0058);  // reset + irq on target, repeat
    g_psx_vblank_budget = PSX_VBLANK_PERIOD - 1000;

    psx_sched_add_cycles(1500);

    const std::vector<Raise> want = {
        {PSX_IRQ_SIO0, 0xFA, 1000}, {PSX_IRQ_CDROM, 0xFA, 1000}, {PSX_IRQ_DMA, 0xFA, 1000},
        {PSX_IRQ_TIMER0, 0, 1000},  {PSX_IRQ_VBLANK, 0, 1000},
        {PSX_IRQ_VBLANK, 0, 1000},  // the GPU's VBlank hook raises the line again
    };
    EXPECT_EQ(timefakes::raises(), want);
}

TEST(Sched, HorizonIsTheNearestEventAndNeverMoreThan16384Ahead) {
    timefakes::cdrom().schedule_in(7001);
    timefakes::cdrom().period = 7001;
    timefakes::dma().schedule_in(40000);
    timefakes::dma().period = 40000;
    timefakes::sio().record_ticks = timefakes::cdrom().record_ticks = timefakes::dma().record_ticks = false;
    psx_timer_write(0x1F801108, 3000);
    psx_timer_write(0x1F801104, 0x0058);

    std::mt19937 rng(7);
    std::uniform_int_distribution<uint32_t> size(1, 600);
    int steps = 0;
    for (int i = 0; i < 20000; i++) {
        const uint64_t synced_before = g_psx_sched_synced;
        psx_sched_add_cycles(size(rng));
        if (g_psx_sched_synced == synced_before) continue;
        steps++;
        // Just stepped: the horizon is the nearest device event, clamped to 1..16384.
        uint64_t e = psx_vblank_cycles_left();
        e = std::min<uint64_t>(e, psx_timer_cycles_to_next_event(0xFFFFFFFF));
        e = std::min<uint64_t>(e, timefakes::cdrom().event_at - timefakes::cdrom().time);
        e = std::min<uint64_t>(e, timefakes::dma().event_at - timefakes::dma().time);
        e = std::min<uint64_t>(std::max<uint64_t>(e, 1), 16384);
        ASSERT_EQ(g_psx_sched_synced, g_psx_cycles);
        ASSERT_EQ(g_psx_sched_horizon, g_psx_cycles + e) << "step " << i;
    }
    EXPECT_GT(steps, 100);
}

TEST(Sched, IoAccessBringsTheDevicesUpToDateAndResetsTheHorizon) {
    psx_sched_add_cycles(1);
    psx_sched_add_cycles(500);  // below the horizon: not stepped
    ASSERT_EQ(g_psx_sched_synced, 1u);

    (void)psx_mem_read32(0xBF801104);  // root counter 0's mode: its read clears bits
    EXPECT_EQ(g_psx_sched_synced, 501u);
    EXPECT_EQ(g_psx_sched_horizon, 0u);

    psx_sched_add_cycles(1);  // horizon 0: the next charge always steps
    const std::vector<Tick> want = {{1, 1}, {500, 501}, {1, 502}};
    EXPECT_EQ(timefakes::dma().ticks, want);
    EXPECT_EQ(g_psx_sched_horizon, 502u + 16384);

    // An access with nothing to catch up steps nothing but still clears the horizon.
    psx_mem_write32(0xBF801074, 0);
    EXPECT_EQ(timefakes::dma().ticks.size(), 3u);
    EXPECT_EQ(g_psx_sched_horizon, 0u);
}

// Polled registers whose reads move no event nearer (I_STAT, I_MASK, the
// serial port's status, DMA, a root counter's value, GPUSTAT) bring the
// devices up to the read's cycle in one slice and keep the horizon; a root
// counter's mode and the MDEC's status clear it as any access does.
TEST(Sched, PolledReadsKeepTheHorizon) {
    struct Case {
        uint32_t address;
        bool keeps;
    };
    const Case cases[] = {{0xBF801070, true},  {0xBF801074, true},  {0xBF801044, true}, {0xBF8010F0, true},
                          {0xBF801120, true},  {0xBF801814, true},  {0xBF801104, false}, {0xBF801124, false},
                          {0xBF801824, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.address);
        timefakes::reset();
        psx_sched_resync();
        const uint64_t t0 = g_psx_cycles;
        psx_sched_add_cycles(1);  // horizon 0: stepped, then 16384 ahead
        psx_sched_add_cycles(200);
        if (c.address == 0xBF801044)
            (void)psx_mem_read16(c.address);
        else
            (void)psx_mem_read32(c.address);
        EXPECT_EQ(g_psx_sched_synced, t0 + 201);
        EXPECT_EQ(timefakes::dma().ticks, (std::vector<Tick>{{1, t0 + 1}, {200, t0 + 201}}));
        EXPECT_EQ(g_psx_sched_horizon, c.keeps ? t0 + 1 + 16384 : 0u);
    }
}

TEST(Sched, ResyncDeclaresTheDevicesSyncedAtTheCurrentCycle) {
    psx_sched_add_cycles(1);
    g_psx_sched_stepping = 1;
    g_psx_cycles = 5000;  // as after restoring a snapshot's cycle count
    psx_sched_resync();
    EXPECT_EQ(g_psx_sched_synced, 5000u);
    EXPECT_EQ(g_psx_sched_horizon, 0u);
    EXPECT_EQ(g_psx_sched_stepping, 0);
    psx_sched_add_cycles(10);
    const std::vector<Tick> want = {{1, 1}, {10, 5010}};
    EXPECT_EQ(timefakes::sio().ticks, want);
}

TEST(Sched, WatchdogHooksFireOnTheChargesThatCrossTheirThresholds) {
    for (const ChargePath &p : kPaths) {
        SCOPED_TRACE(p.name);
        timefakes::reset();
        g_psx_sched_starve_acc = g_psx_sched_sample_acc = 0;
        const uint64_t t0 = g_psx_cycles;

        // 65535 cycles do not reach the check; the next cycle does, and the
        // accumulator restarts from 0.
        p.fn(60000);
        p.fn(5535);
        EXPECT_TRUE(timefakes::starvation_checks().empty());
        p.fn(1);
        ASSERT_EQ(timefakes::starvation_checks().size(), 1u);
        EXPECT_EQ(timefakes::starvation_checks()[0], t0 + 65536);
        EXPECT_EQ(g_psx_sched_starve_acc, 0u);

        // The pc sample: 1048576 accumulated cycles. 65536 are in already;
        // 15 charges of 65536 make 1048576, each one also a starvation check.
        for (int i = 0; i < 14; i++) p.fn(0x10000);
        EXPECT_TRUE(timefakes::pc_samples().empty());
        EXPECT_EQ(g_psx_sched_sample_acc, 0xF0000u);
        p.fn(0xFFFF);  // 0xFFFFF in total: still not past the limit
        EXPECT_TRUE(timefakes::pc_samples().empty());
        p.fn(1);
        ASSERT_EQ(timefakes::pc_samples().size(), 1u);
        EXPECT_EQ(timefakes::pc_samples()[0], t0 + 0x100000);
        EXPECT_EQ(g_psx_sched_sample_acc, 0u);
        // 1 + 14 full periods, then 0xFFFF and 1 complete the 16th.
        EXPECT_EQ(timefakes::starvation_checks().size(), 16u);
    }
}

TEST(Sched, FineStepTicksEveryDeviceOneCycleAtATime) {
    g_psx_sched_fine_step = 1;
    psx_sched_add_cycles(5);
    const std::vector<Tick> want = {{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}};
    EXPECT_EQ(timefakes::sio().ticks, want);
    EXPECT_EQ(timefakes::dma().ticks, want);
    EXPECT_EQ(timer_value(0), 5u);
    EXPECT_EQ(g_psx_sched_horizon, 0u);
    EXPECT_EQ(g_psx_sched_synced, 5u);
    EXPECT_EQ(g_psx_sched_starve_acc, 5u);
}

TEST(Sched, FineStepAlsoHoldsForTheInlineChargeAndTheStep) {
    g_psx_sched_fine_step = 1;
    psx_sched_add_cycles_inline(2);
    CpuContext ctx{};
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    psx_insn_step(&ctx, 0);
    const std::vector<Tick> want = {{1, 1}, {1, 2}, {1, 3}};
    EXPECT_EQ(timefakes::cdrom().ticks, want);
    EXPECT_EQ(g_psx_sched_synced, 3u);
}

TEST(Sched, FineStepFirstHandsOverCyclesChargedBeforeTheSwitch) {
    psx_sched_add_cycles(1);
    psx_sched_add_cycles(100);  // not yet stepped
    g_psx_sched_fine_step = 1;
    psx_sched_add_cycles(2);
    const std::vector<Tick> want = {{1, 1}, {100, 101}, {1, 102}, {1, 103}};
    EXPECT_EQ(timefakes::cdrom().ticks, want);
    EXPECT_EQ(timer_value(0), 103u);  // the root counters lost no time
}

namespace {
int g_frames = 0;
void frame_turns_fine_step_off() {
    g_frames++;
    g_psx_sched_fine_step = 0;
}
}  // namespace

TEST(Sched, FineStepSwitchedOffMidChargeJumpsFromVBlankToVBlank) {
    psx_gpu_set_frame_callback(frame_turns_fine_step_off);
    g_psx_vblank_budget = PSX_VBLANK_PERIOD - 3;
    g_psx_sched_fine_step = 1;

    psx_sched_add_cycles(1000000);

    // Single cycles until the VBlank at cycle 3 switches fine stepping off;
    // then to the next VBlank (564480 later), then the rest in one go.
    const std::vector<Tick> want = {{1, 1}, {1, 2}, {1, 3}, {564480, 564483}, {435517, 1000000}};
    EXPECT_EQ(timefakes::sio().ticks, want);
    EXPECT_EQ(g_frames, 2);
    EXPECT_EQ(g_psx_sched_synced, 1000000u);
    EXPECT_EQ(g_psx_sched_horizon, 0u);
}

TEST(Sched, CyclesToNextEventHonoursIMask) {
    timefakes::cdrom().schedule_in(300);
    psx_timer_write(0x1F801108, 1000);
    psx_timer_write(0x1F801104, 0x0010);  // interrupt on target, system clock
    struct Case {
        uint32_t imask, want;
    } cases[] = {
        {0x000, 0xFFFFFFFFu},
        {0x001, (uint32_t)PSX_VBLANK_PERIOD},
        {0x004, 300},
        {0x010, 1000},
        {0x011, 1000},
        {0x015, 300},
        {0x020, 0xFFFFFFFFu},  // counter 1 raises nothing
        {0x080, 0xFFFFFFFFu},  // the serial port has no event
    };
    for (const Case &c : cases) {
        g_psx_i_mask = c.imask;
        EXPECT_EQ(psx_sched_cycles_to_next_event(), c.want) << std::hex << c.imask;
    }
}
