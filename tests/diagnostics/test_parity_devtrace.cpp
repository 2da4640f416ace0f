// The parity trace and the device-event trace, in process: the thread
// filter, the trigger, the watched words' last writers through the bus's
// store path, side-effect-free reads, and the device-event ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/function_entry.h"
#include "core/irq.h"
#include "core/mem.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/parity.h"
#include "frontend/frame.h"
#include "tests/devices/cdrom_test_util.h"
#include "tests/support/guest_context.h"

extern "C" uint64_t g_psx_cycles;

namespace {

constexpr uint32_t kPcb = 0x80001000u;
constexpr uint32_t kTcbA = 0x80002000u;
constexpr uint32_t kTcbB = 0x800020C0u;

// The kernel's tables as the stand-in BIOS lays them out: [0x108] -> PCB,
// whose first word is the current TCB.
void set_current(uint32_t tcb) {
    psx_mem_write32_raw(0x108, kPcb);
    psx_mem_write32_raw(kPcb & 0x1FFFFFu, tcb);
}

int g_reader_calls = 0;
uint32_t counting_reader(CpuContext *, uint32_t) {
    g_reader_calls++;
    return 0;
}

std::vector<ParityEvent> events() {
    std::vector<ParityEvent> v(16);
    v.resize(psx_parity_copy(v.data(), (uint32_t)v.size()));
    return v;
}

TEST(ParityTrace, FilterTriggerAndNames) {
    const uint32_t watch[] = {0x80003000u, 0, 0x80003008u};
    psx_parity_configure(kTcbA, 0x80040000u, 136, 0, watch, 3);
    psx_parity_set_armed(1);
    ASSERT_EQ(psx_parity_armed(), 1);
    EXPECT_EQ(g_psx_entry_armed, 1u);
    EXPECT_NE(g_psx_mem_slow & PSX_MEM_SLOW_PARITY, 0);
    psx_mem_write32_raw(0x3000, 0x11111111);
    psx_mem_write32_raw(0x3008, 0x33333333);
    psx_mem_write32_raw((kTcbA & 0x1FFFFFu) + 136, 0x80012340);  // the thread's EPC
    g_psx_frame_count = 4;
    g_psx_cycles = 900;

    struct Case { uint32_t pcb_word; uint32_t current; uint32_t target; uint64_t total; } cases[] = {
        {0, 0, 0x80010000, 0},         // tables not built yet: nothing
        {kPcb, kTcbB, 0x80010000, 0},  // another thread
        {kPcb, kTcbA, 0x80010000, 1},  // the filtered thread
        {kPcb, kTcbA, 0x80040000, 2},  // the trigger: recorded, then frozen
        {kPcb, kTcbA, 0x80010004, 2},
    };
    for (const Case &c : cases) {
        set_current(c.current);
        psx_mem_write32_raw(0x108, c.pcb_word);
        psx_parity_record(0, c.target, 0x80011111, 0x801FFF00, c.target, counting_reader, nullptr);
        EXPECT_EQ(psx_parity_total(), c.total) << std::hex << c.target;
    }
    EXPECT_EQ(g_reader_calls, 0);  // the trace never reads through the context
    EXPECT_EQ(psx_parity_frozen(), 1);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[0].seq, 0u);
    EXPECT_EQ(ev[0].kind, 0u);
    EXPECT_EQ(ev[0].frame, 4u);
    EXPECT_EQ(ev[0].cycle, 900u);
    EXPECT_EQ(ev[0].cur_tcb, kTcbA);
    EXPECT_EQ(ev[0].pc, 0x80010000u);
    EXPECT_EQ(ev[0].ra, 0x80011111u);
    EXPECT_EQ(ev[0].sp, 0x801FFF00u);
    EXPECT_EQ(ev[0].epc, 0x80012340u);
    EXPECT_EQ(ev[0].w[0], 0x11111111u);
    EXPECT_EQ(ev[0].w[1], 0u);  // address 0: not read
    EXPECT_EQ(ev[0].w[2], 0x33333333u);
    EXPECT_EQ(ev[1].kind, 6u);
    EXPECT_STREQ(psx_parity_kind_name(ev[1].kind), "trigger");
    EXPECT_STREQ(psx_parity_kind_name(3), "yield");
    EXPECT_STREQ(psx_parity_kind_name(7), "?");

    // A clear unfreezes and empties.
    psx_parity_clear();
    EXPECT_EQ(psx_parity_frozen(), 0);
    EXPECT_EQ(psx_parity_total(), 0u);
    psx_parity_record(3, 0x80010008, 0, 0, 0x80010008, counting_reader, nullptr);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].seq, 0u);
    EXPECT_EQ(events()[0].kind, 3u);

    // Without a filter any thread records; no reader, nothing.
    psx_parity_configure(0, 0, 136, 0, watch, 3);
    psx_mem_write32_raw(0x108, 0);
    psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, counting_reader, nullptr);
    psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, nullptr, nullptr);
    EXPECT_EQ(psx_parity_total(), 2u);
    EXPECT_EQ(events().back().epc, 0u);

    psx_parity_set_armed(0);
    EXPECT_EQ(g_psx_mem_slow & PSX_MEM_SLOW_PARITY, 0);
    psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, counting_reader, nullptr);
    EXPECT_EQ(psx_parity_total(), 2u);
}

TEST(ParityTrace, WatchedWordWritersThroughTheStorePath) {
    CpuContext ctx{};
    test_support::init_context(ctx);
    const uint32_t watch[] = {0x80003000u, 0x80003010u};
    psx_parity_configure(0, 0, 136, 0, watch, 2);
    psx_parity_set_armed(1);
    set_current(kTcbB);
    psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, counting_reader, nullptr);  // remembers the TCB
    struct Case { uint32_t width; uint32_t addr; bool hits_first; uint32_t pc; } cases[] = {
        {2, 0x80002FFE, false, 0x80050000},  // ends at the word's first byte
        {1, 0x80003004, false, 0x80050004},  // just after it
        {1, 0x80003002, true, 0x80050008},   // a byte inside it
        {4, 0xA0003000, true, 0x8005000C},   // another segment, the same word
    };
    uint64_t cycle = 100;
    uint32_t last_pc = 0;
    for (const Case &c : cases) {
        g_psx_last_store_pc = c.pc;
        g_psx_cycles = ++cycle;
        g_psx_frame_count = cycle + 1000;
        if (c.width == 1) ctx.write8(c.addr, 0xEE);
        else if (c.width == 2) ctx.write16(c.addr, 0xEEEE);
        else ctx.write32(c.addr, 0xEEEEEEEE);
        if (c.hits_first) last_pc = c.pc;
        psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, counting_reader, nullptr);
        const ParityEvent e = events().back();
        EXPECT_EQ(e.wwpc[0], last_pc) << std::hex << c.addr;
        if (c.hits_first) {
            EXPECT_EQ(e.wwcy[0], cycle) << std::hex << c.addr;
            EXPECT_EQ(e.wwfr[0], (uint32_t)(cycle + 1000)) << std::hex << c.addr;
            EXPECT_EQ(e.wwtcb[0], kTcbB) << std::hex << c.addr;
        }
        EXPECT_EQ(e.wwpc[1], 0u);  // the other word was never written
    }
    EXPECT_EQ(events().back().w[0], 0xEEEEEEEEu);

    // The watch-hit ring: the first watched word the 4 bytes overlap.
    psx_parity_watch_hit(0x80003010, 0x1234, 0x80060000);
    psx_parity_watch_hit(0x80009000, 0x1, 0x80060004);  // no watched word
    ASSERT_EQ(psx_parity_watch_hit_total(), 1u);
    ParityEvent hit{};
    ASSERT_EQ(psx_parity_watch_hit_copy(&hit, 1), 1u);
    EXPECT_EQ(hit.pc, 0x80060000u);
    EXPECT_EQ(hit.epc, 0x80003010u);
    EXPECT_EQ(hit.target, 0x1234u);
    EXPECT_EQ(hit.w[1], 0x1234u);
    EXPECT_EQ(hit.w[0], 0u);
}

// A watched I/O word reads 0 and leaves the device alone: the CD-ROM's
// response stays whole for the guest.
TEST(ParityTrace, WatchedRegisterLeavesTheFifoWhole) {
    using namespace cdrom_test;
    fresh(nullptr);
    Clock clock;
    send(0x01);  // GetStat: a one-byte response
    ASSERT_TRUE(clock.run_to_flag(1000000));
    index(0);
    const uint32_t watch[] = {0x1F801801u, 0xBF801800u};
    psx_parity_configure(0, 0, 136, 0, watch, 2);
    psx_parity_set_armed(1);
    psx_parity_record(0, 0x80010000, 0, 0, 0x80010000, counting_reader, nullptr);
    psx_parity_record(0, 0x80010004, 0, 0, 0x80010004, counting_reader, nullptr);
    const auto ev = events();
    ASSERT_EQ(ev.size(), 2u);
    EXPECT_EQ(ev[1].w[0], 0u);
    EXPECT_EQ(ev[1].w[1], 0u);
    EXPECT_EQ(drain().size(), 1u);
}

TEST(DevTrace, RecordsRaisesWhileArmed) {
    EXPECT_EQ(psx_devtrace_armed(), 0);
    psx_irq_raise(PSX_IRQ_CDROM, 5);  // disarmed: nothing
    EXPECT_EQ(psx_devtrace_total(), 0u);
    psx_devtrace_set_armed(1);
    ASSERT_EQ(psx_devtrace_armed(), 1);
    struct Case { uint32_t line, detail; uint64_t cycle; uint64_t frame; } cases[] = {
        {PSX_IRQ_CDROM, 3, 100, 0x100000002ull}, {4, 0, 150, 3}, {PSX_IRQ_DMA, 0x44, 150, 3},
    };
    for (const Case &c : cases) {
        g_psx_cycles = c.cycle;
        g_psx_frame_count = c.frame;
        psx_irq_raise(c.line, c.detail);
    }
    ASSERT_EQ(psx_devtrace_total(), 3u);
    DevTraceEntry e[8];
    ASSERT_EQ(psx_devtrace_copy(e, 2), 2u);  // the newest two, oldest first
    EXPECT_EQ(e[0].seq, 1u);
    EXPECT_EQ(e[0].irq, 4u);
    EXPECT_EQ(e[1].irq, (uint32_t)PSX_IRQ_DMA);
    EXPECT_EQ(e[1].detail, 0x44u);
    ASSERT_EQ(psx_devtrace_copy(e, 8), 3u);
    EXPECT_EQ(e[0].cycle, 100u);
    EXPECT_EQ(e[0].frame, 2u);
    EXPECT_EQ(e[0].detail, 3u);
    const char *names[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1", "timer2", "sio0", "sio1", "spu", "pio"};
    for (uint32_t i = 0; i < 11; i++) EXPECT_STREQ(psx_devtrace_kind_name(i), names[i]);
    EXPECT_STREQ(psx_devtrace_kind_name(11), "?");
    psx_devtrace_clear();
    EXPECT_EQ(psx_devtrace_total(), 0u);
    EXPECT_EQ(psx_devtrace_copy(e, 8), 0u);
    psx_devtrace_set_armed(0);
    psx_irq_raise(PSX_IRQ_CDROM, 1);
    EXPECT_EQ(psx_devtrace_total(), 0u);
}

}  // namespace
