// Interrupt lines, the poll and service bookkeeping, and the VBlank timer
// with its holds (exception handler running, memory-card transfer).
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "diagnostics/lockstep.h"
#include "gpu/gpu.h"
#include "tests/support/time_fakes.h"

using timefakes::Raise;

namespace {

int g_frames = 0;
void count_frame() { g_frames++; }

// Charges in pieces of at most `piece` cycles until g_psx_cycles reaches `until`.
void run_until(uint64_t until, uint32_t piece) {
    while (g_psx_cycles < until) {
        uint64_t left = until - g_psx_cycles;
        psx_sched_add_cycles(left < piece ? (uint32_t)left : piece);
    }
}

// Each VBlank is recorded twice at the same cycle: by the timer, and by the
// GPU's VBlank hook, which raises the line again. One entry per VBlank.
std::vector<uint64_t> vblank_cycles() {
    std::vector<uint64_t> all, out;
    for (const Raise &r : timefakes::raises())
        if (r.line == PSX_IRQ_VBLANK) all.push_back(r.cycles);
    EXPECT_EQ(all.size() % 2, 0u);
    for (size_t i = 0; i + 1 < all.size(); i += 2) {
        EXPECT_EQ(all[i], all[i + 1]);
        out.push_back(all[i]);
    }
    return out;
}

void quiet_devices() {
    timefakes::sio().record_ticks = timefakes::cdrom().record_ticks = timefakes::dma().record_ticks = false;
}

}  // namespace

TEST(Irq, RaiseSetsTheLineAndTracesIt) {
    psx_irq_raise(PSX_IRQ_DMA, 0x33);
    psx_irq_raise(PSX_IRQ_SIO0, 1);
    psx_irq_raise(32 + PSX_IRQ_CDROM, 9);  // the line number is taken modulo 32
    EXPECT_EQ(g_psx_i_stat, (1u << PSX_IRQ_DMA) | (1u << PSX_IRQ_SIO0) | (1u << PSX_IRQ_CDROM));
    const std::vector<Raise> want = {{PSX_IRQ_DMA, 0x33, 0}, {PSX_IRQ_SIO0, 1, 0}, {32 + PSX_IRQ_CDROM, 9, 0}};
    EXPECT_EQ(timefakes::raises(), want);
    // The guest acknowledges through the bus.
    psx_mem_write32(0xBF801070, ~(1u << PSX_IRQ_DMA));
    EXPECT_EQ(g_psx_i_stat, (1u << PSX_IRQ_SIO0) | (1u << PSX_IRQ_CDROM));
}

TEST(VBlank, TenFramesOfChargedCyclesGiveTenVBlanks) {
    psx_gpu_set_frame_callback(count_frame);
    quiet_devices();
    run_until(10ull * PSX_VBLANK_PERIOD, 777);
    std::vector<uint64_t> want;
    for (uint64_t k = 1; k <= 10; k++) want.push_back(k * PSX_VBLANK_PERIOD);
    EXPECT_EQ(vblank_cycles(), want);
    EXPECT_EQ(g_frames, 10);
    EXPECT_EQ(g_psx_vblank_raise_count, 10u);
    EXPECT_EQ(g_psx_vblank_budget, 0);
    EXPECT_TRUE(g_psx_i_stat & 1u);
}

TEST(VBlank, CyclesLeft) {
    const struct {
        int32_t budget;
        uint32_t left;
    } cases[] = {{0, 564480}, {1, 564479}, {564479, 1}, {564480, 0}, {2 * 564480 + 5, 0}};
    for (const auto &c : cases) {
        g_psx_vblank_budget = c.budget;
        EXPECT_EQ(psx_vblank_cycles_left(), c.left) << c.budget;
    }
}

TEST(VBlank, HeldWhileAHandlerRunsThenRunBackToBackAtTheNextPoll) {
    psx_gpu_set_frame_callback(count_frame);
    quiet_devices();
    CpuContext ctx{};
    g_psx_irq_in_handler = 1;
    run_until(2ull * PSX_VBLANK_PERIOD + 10, 1000);
    EXPECT_EQ(g_frames, 0);
    EXPECT_EQ(g_psx_vblank_budget, 2 * PSX_VBLANK_PERIOD + 10);
    psx_irq_poll(&ctx, 0x80012340);  // still inside: nothing
    EXPECT_EQ(g_frames, 0);

    g_psx_irq_in_handler = 0;
    psx_irq_poll(&ctx, 0x80012340);
    EXPECT_EQ(g_frames, 2);
    EXPECT_EQ(g_psx_vblank_raise_count, 2u);
    EXPECT_EQ(g_psx_vblank_budget, 10);
    EXPECT_EQ(vblank_cycles(), (std::vector<uint64_t>{2 * 564480 + 10, 2 * 564480 + 10}));
}

namespace {
// Serial bytes move every 100000 cycles until cycle 1000000, then stop.
uint32_t bytes_until_one_million() {
    return (uint32_t)(std::min<uint64_t>(g_psx_cycles, 1000000) / 100000);
}
}  // namespace

TEST(VBlank, HeldDuringACardTransferUntilTheBytesStopForTenFrames) {
    psx_gpu_set_frame_callback(count_frame);
    quiet_devices();
    timefakes::card_busy = 1;
    timefakes::byte_seq_fn = bytes_until_one_million;
    psx_irq_reset();

    run_until(7000000, 1000);

    // The last byte moved at cycle 1000000; VBlank resumes ten frames later,
    // at 6644800, running the 11 VBlanks due by then (11 x 564480 = 6209280)
    // back to back; the 12th falls due on time at 12 x 564480 = 6773760.
    std::vector<uint64_t> want(11, 6644800);
    want.push_back(6773760);
    EXPECT_EQ(vblank_cycles(), want);
    EXPECT_EQ(g_frames, 12);
    EXPECT_EQ(g_psx_card_activity_cycle, 1000000u);
    EXPECT_EQ(g_psx_card_activity_seq, 10u);
}

TEST(VBlank, NotHeldWhenNoCardCommandIsInProgress) {
    psx_gpu_set_frame_callback(count_frame);
    quiet_devices();
    timefakes::byte_seq_fn = bytes_until_one_million;  // pads keep the port busy
    run_until(3ull * PSX_VBLANK_PERIOD, 1000);
    EXPECT_EQ(vblank_cycles(), (std::vector<uint64_t>{564480, 2 * 564480, 3 * 564480}));
}

TEST(VBlank, AQuietCardCommandHoldsOnlyTenFramesAfterReset) {
    psx_gpu_set_frame_callback(count_frame);
    quiet_devices();
    timefakes::card_busy = 1;  // never moves a byte
    psx_irq_reset();
    run_until(5644800 + 1, 1000);
    // Ten frames after the reset's stamp (cycle 0) all ten VBlanks run at once.
    EXPECT_EQ(vblank_cycles(), std::vector<uint64_t>(10, 5644800));
}

TEST(IrqService, ServicePcAndCycle) {
    CpuContext ctx{};
    g_psx_cycles = 1234;
    g_psx_dirty_safe_resume_pc = 0x80001000;
    psx_irq_service(&ctx);  // a direct call with the interpreter's safe pc set
    EXPECT_EQ(g_psx_irq_service_pc, 0x80001000u);
    EXPECT_EQ(g_psx_irq_service_cycle, 1234u);

    g_psx_irq_poll_pc = 0x80005555;
    psx_irq_poll(&ctx, 0x80012340);  // a poll names its own pc
    EXPECT_EQ(g_psx_irq_service_pc, 0x80012340u);
    EXPECT_EQ(g_psx_dirty_safe_resume_pc, 0x80001000u);
    EXPECT_EQ(g_psx_irq_poll_pc, 0x80005555u);

    g_psx_dirty_safe_resume_pc = 0;
    g_psx_irq_poll_pc = 0;
    psx_irq_service(&ctx);  // outside any poll
    EXPECT_EQ(g_psx_irq_service_pc, 0u);
    EXPECT_EQ(g_psx_hook_bypass_depth, 0);
    EXPECT_EQ(g_psx_irq_service_count, 3u);
}

TEST(IrqService, IdleChecksCountServicesSinceTheLatestVBlank) {
    CpuContext ctx{};
    for (int i = 0; i < 5; i++) psx_irq_poll(&ctx, 0x80010000);
    EXPECT_EQ(g_psx_irq_idle_checks, 5);
    g_psx_irq_in_handler = 1;
    psx_irq_poll(&ctx, 0x80010000);
    EXPECT_EQ(g_psx_irq_idle_checks, 5);
    g_psx_irq_in_handler = 0;
    psx_sched_add_cycles(PSX_VBLANK_PERIOD);
    EXPECT_EQ(g_psx_irq_idle_checks, 0);
    psx_irq_poll(&ctx, 0x80010000);
    EXPECT_EQ(g_psx_irq_idle_checks, 1);
}

TEST(IrqService, EverySixteenThousandThreeHundredEightyFourthServicePumpsTheDebugPort) {
    CpuContext ctx{};
    for (int i = 1; i < 16384; i++) psx_irq_poll(&ctx, 0x80010000);
    EXPECT_EQ(timefakes::heartbeats, 0u);
    psx_irq_poll(&ctx, 0x80010000);
    EXPECT_EQ(timefakes::heartbeats, 1u);
    for (int i = 0; i < 16384; i++) psx_irq_service(&ctx);
    EXPECT_EQ(timefakes::heartbeats, 2u);
}

TEST(IrqService, ResetRestartsTheVBlankTimer) {
    timefakes::byte_seq = 42;
    g_psx_cycles = 777;
    g_psx_vblank_budget = 5000;
    g_psx_irq_idle_checks = 3;
    g_psx_irq_service_count = 9;
    g_psx_irq_in_handler = 1;
    psx_irq_reset();
    EXPECT_EQ(g_psx_vblank_budget, 0);
    EXPECT_EQ(g_psx_irq_idle_checks, 0);
    EXPECT_EQ(g_psx_irq_service_count, 0u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(g_psx_card_activity_seq, 42u);
    EXPECT_EQ(g_psx_card_activity_cycle, 777u);
}

TEST(VBlank, BudgetSaturatesInsteadOfWrapping) {
    // A VBlank held for about an hour of guest time must not wrap the 32-bit
    // budget into a negative number (which would stop VBlank for good).
    psx_gpu_set_frame_callback(count_frame);
    g_psx_irq_in_handler = 1;
    g_psx_vblank_budget = INT32_MAX - 10;
    psx_vblank_add_cycles(100);
    EXPECT_EQ(g_psx_vblank_budget, INT32_MAX);
    EXPECT_EQ(psx_vblank_cycles_left(), 0u);
    g_psx_irq_in_handler = 0;
    g_psx_vblank_budget = 2 * PSX_VBLANK_PERIOD;
    psx_vblank_poll();
    EXPECT_EQ(g_frames, 2);
}
