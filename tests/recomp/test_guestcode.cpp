// Code as other toolchains and kernels write it, run translated (through
// the dispatcher, with the words the translator leaves behind handed on)
// and interpreted (the reference: every page in the block runner). The
// programs check themselves; the expected values are worked out by hand in
// testrom/recomp/guestcode.S.
#include <gtest/gtest.h>

#include "core/interp.h"
#include "diagnostics/trace.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

constexpr uint32_t kTramp = 0x180000;  // physical address of the trampolines

enum : uint32_t { a0 = 4, s1 = 17, s2 = 18, s3 = 19, s4, s5, s6, s7, t8, t9, t6 = 14, t7 = 15 };

// Interpreted executions of the instruction at a physical address.
uint64_t interp_count(uint32_t phys) {
    psx_interp_pc_counts_sync();
    for (const InterpPcHashEntry &e : g_psx_interp_pc_hash)
        if (e.pc == phys) return e.count;
    return 0;
}

Outcome translated(const Program &p, const char *entry) {
    CpuContext ctx{};
    reset_machine(ctx, p);
    return run_dispatched(ctx, p.at(entry));
}

Outcome interpreted(const char *entry) {
    const auto ref = run_reference(RECOMP_DIR, "recomp_guestcode", {entry});
    const auto it = ref.find(entry);
    if (it == ref.end()) {
        Outcome o;
        o.error = "the interpreted run failed";
        return o;
    }
    return it->second;
}

TEST(BranchInDelaySlot, PairsRunAsOnTheConsoleInBothTiers) {
    const Program p = load_program(RECOMP_DIR, "recomp_guestcode");
    ASSERT_NE(p.at("slot_main"), 0u);
    const Outcome t = translated(p, "slot_main");
    const Outcome i = interpreted("slot_main");
    for (const Outcome *o : {&t, &i}) {
        ASSERT_TRUE(o->finished) << (o == &t ? "translated: " : "interpreted: ") << o->error;
        // 20 + 12 + 17 + 3 + 20 + 17 + 12; a failed check would have ended
        // the run with BREAK.
        // The links of the JALs in slots are checked by the program.
        EXPECT_EQ(o->gpr[s3], 101u);
    }
    EXPECT_EQ(t.ram_crc, i.ram_crc);
    // The translator left the pairs to the block runner.
    EXPECT_GT(g_psx_dirty_insns, 0u);
}

TEST(Trampoline, RunTimeTrampolinesKeepTheirDelaySlotInBothTiers) {
    const Program p = load_program(RECOMP_DIR, "recomp_guestcode");
    ASSERT_NE(p.at("tramp_main"), 0u);
    g_psx_dirty_insns = 0;
    const Outcome t = translated(p, "tramp_main");
    ASSERT_TRUE(t.finished) << t.error;
    EXPECT_EQ(mailbox_word(0), 7u);  // j handler; addiu a0, $zero, 7
    EXPECT_EQ(mailbox_word(1), 9u);  // jr t0; addiu a0, $zero, 9
    EXPECT_EQ(mailbox_word(2), 5u);  // j handler; nop: a0 as the caller left it
    EXPECT_EQ(t.gpr[s2], 3u);
    EXPECT_EQ(t.gpr[a0], 5u);
    // The two pairs with work in the slot ran in the interpreter, once each;
    // the NOP one was followed at once, as before, and none was a miss.
    EXPECT_EQ(interp_count(kTramp + 4), 1u);
    EXPECT_EQ(interp_count(kTramp + 20), 1u);
    EXPECT_EQ(interp_count(kTramp + 32), 0u);
    EXPECT_EQ(interp_count(kTramp + 36), 0u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);

    const Outcome i = interpreted("tramp_main");
    ASSERT_TRUE(i.finished) << i.error;
    EXPECT_EQ(i.gpr[s2], 3u);
    EXPECT_EQ(i.ram_crc, t.ram_crc);
}

// Polled fast or slowly, GPUSTAT bit 31 changes 240 times between two
// VBlanks: lines 16 to 255 alternate 0, 1, ... (line 16 even, like the
// blanking before it), and the last one, odd, falls back to 0 at VBlank.
TEST(GpuLineParity, EdgesOverAFrameCountTheVisibleLinesInBothTiers) {
    const Program p = load_program(RECOMP_DIR, "recomp_guestcode");
    ASSERT_NE(p.at("lines_main"), 0u);
    const Outcome t = translated(p, "lines_main");
    const Outcome i = interpreted("lines_main");
    for (const Outcome *o : {&t, &i}) {
        ASSERT_TRUE(o->finished) << (o == &t ? "translated: " : "interpreted: ") << o->error;
        EXPECT_EQ(o->gpr[s1], 240u) << (o == &t ? "translated" : "interpreted");
        EXPECT_EQ(o->gpr[s2], 240u) << (o == &t ? "translated" : "interpreted");
    }
}

// Byte, halfword, SWL and SWR stores to DICR, a CHCR and an SPU voice
// register, read back with LW and LH (the values are derived in the
// program's comments from the bus word each store drives).
TEST(PartialIoWrite, NarrowStoresLatchWhatTheBusCarriesInBothTiers) {
    const Program p = load_program(RECOMP_DIR, "recomp_guestcode");
    ASSERT_NE(p.at("partial_main"), 0u);
    const Outcome t = translated(p, "partial_main");
    const Outcome i = interpreted("partial_main");
    const struct {
        uint32_t reg, value;
    } want[] = {
        {s1, 0x00880000}, {s2, 0x00010000}, {s3, 0x00000041}, {s4, 0x00220000},  // DICR
        {s5, 0x00070301}, {s6, 0x00710000}, {s7, 0x00000071},                    // CHCR 1
        {t6, 0x1234},     {t7, 0xAB001234}, {t8, 0xAB00005A}, {t9, 0x7700005A},  // voice 0 ADSR
    };
    for (const Outcome *o : {&t, &i}) {
        ASSERT_TRUE(o->finished) << (o == &t ? "translated: " : "interpreted: ") << o->error;
        for (const auto &w : want)
            EXPECT_EQ(o->gpr[w.reg], w.value) << (o == &t ? "translated r" : "interpreted r") << w.reg;
    }
}

}  // namespace
