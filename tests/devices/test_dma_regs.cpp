// DMA registers: reset values, the DICR write rule and its interrupt, the
// masked write path, DPCR enables.
#include "tests/devices/dma_test_util.h"

using namespace dmatest;

TEST_F(DmaTest, ResetValuesAndUnusedOffsets) {
    EXPECT_EQ(rd(kDpcr), 0x07654321u);
    EXPECT_EQ(rd(kDicr), 0u);
    for (int ch = 0; ch < 7; ch++) {
        wr(madr(ch), 0x80010000u + (uint32_t)ch);
        wr(bcr(ch), 0x00100000u + (uint32_t)ch);
        wr(madr(ch) + 0xC, 0xFFFFFFFFu);
    }
    for (int ch = 0; ch < 7; ch++) {
        EXPECT_EQ(rd(madr(ch)), 0x00010000u + (uint32_t)ch);  // 24 bits kept: the top byte reads 0
        EXPECT_EQ(rd(bcr(ch)), 0x00100000u + (uint32_t)ch);
        EXPECT_EQ(rd(madr(ch) + 0xC), 0u);
    }
    EXPECT_EQ(rd(0x1F8010F8u), 0u);
    EXPECT_EQ(rd(0x1F8010FCu), 0u);
    EXPECT_EQ(psx_dma_read_dpcr(), 0x07654321u);
}

// One DICR write each, from a seeded stored value.
TEST_F(DmaTest, DicrWriteRule) {
    struct Row {
        uint32_t seed, value, mask;
        uint32_t read_after;
        uint32_t raises;
        uint32_t detail;
    };
    const Row rows[] = {
        // Flag 24 with its enable and the master: master flag set; no write.
        {0x01810000u, 0, 0, 0x81810000u, 0, 0},
        // Acknowledging the flag keeps the enables; the master flag falls, nothing raised.
        {0x01810000u, 0x01810000u, 0xFFFFFFFFu, 0x00810000u, 0, 0},
        // Force bit from nothing: one raise.
        {0, 0x00008000u, 0xFFFFFFFFu, 0x80008000u, 1, 0},
        // Every bit: flags written as 1 only acknowledge; bits 7-14 keep 0.
        {0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x80FF807Fu, 1, 0},
        // Bits 7-14 are never taken from a write.
        {0, 0x00007F80u, 0xFFFFFFFFu, 0, 0, 0},
        // Enabling the master while an enabled flag stands raises with the flags as detail.
        {0x05050000u, 0x00850000u, 0xFFFFFFFFu, 0x85850000u, 1, 0x05},
        // Bit 31 counts only flags whose enable is set: flags 24 and 26 without
        // their enables stay, and the master enable alone raises nothing.
        {0x05000000u, 0x00800000u, 0xFFFFFFFFu, 0x05800000u, 0, 0},
        // Clearing the one enable of a standing flag drops bit 31.
        {0x01810000u, 0x00800000u, 0xFFFFFFFFu, 0x01800000u, 0, 0},
        // A flag without bit 23 is no master flag.
        {0x05000000u, 0x00050000u, 0xFFFFFFFFu, 0x05050000u, 0, 0},
        // A byte 0x04 into the top lane acknowledges flag 26 only.
        {0x7FFF0000u, 0x04000000u, 0xFF000000u, 0xFBFF0000u, 0, 0},
        // A halfword into the low lanes leaves the enables and flags alone.
        {0x01810000u, 0x0000807Fu, 0x0000FFFFu, 0x8181807Fu, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << "seed " << r.seed << " value " << r.value);
        psx_dma_reset();
        dmafakes::reset();
        seed_dicr(r.seed);
        if (r.mask) psx_dma_write_masked(kDicr, r.value, r.mask);
        EXPECT_EQ(rd(kDicr), r.read_after);
        EXPECT_EQ(psx_dma_read_dicr(), r.read_after);
        ASSERT_EQ(dma_raises(), r.raises);
        if (r.raises) {
            EXPECT_EQ(dmafakes::raises().back().detail, r.detail);
        }
    }
}

TEST_F(DmaTest, ForceBitRaisesOnceWhileItStays) {
    wr(kDicr, 0x00008000u);
    wr(kDicr, 0x00008000u);
    EXPECT_EQ(dma_raises(), 1u);
    EXPECT_EQ(g_psx_i_stat & 0x8u, 0x8u);
    // Dropped and set again: a new raise.
    wr(kDicr, 0);
    wr(kDicr, 0x00008000u);
    EXPECT_EQ(dma_raises(), 2u);
}

// A byte store latches the whole bus word (0x04000000): it acknowledges the
// one flag, and the enables of the lower lanes take the word's zeros.
TEST_F(DmaTest, ByteWriteThroughTheBusAcknowledgesOneFlag) {
    seed_dicr(0x7F800000u);
    psx_mem_write8(0x1F8010F7u, 0x04);
    EXPECT_EQ(rd(kDicr), 0x7B000000u);
    // The same lane read back through the bus.
    EXPECT_EQ(psx_mem_read8(0x1F8010F7u), 0x7Bu);
}

TEST_F(DmaTest, CompletionSetsItsFlagAndRaisesOnlyFromAClearMaster) {
    wr(kDpcr, kAllEnabled);
    wr(kDicr, 0x00840000u);
    set_ram(0x100, 0x00FFFFFFu);
    wr(madr(2), 0x100);
    wr(chcr(2), 0x01000401u);
    tick(1);
    EXPECT_EQ(rd(kDicr), 0x84840000u);
    EXPECT_EQ(dma_raises(), 1u);
    EXPECT_EQ(dmafakes::raises().back().detail, 0x04u);
    // Again while the flag stands: no second raise.
    wr(madr(2), 0x100);
    wr(chcr(2), 0x01000401u);
    tick(1);
    EXPECT_EQ(dma_raises(), 1u);

    // A fresh controller with the given DICR runs channel 2 to its end.
    const auto run_from_fresh = [&](uint32_t dicr) {
        psx_dma_reset();
        dmafakes::reset();
        wr(kDpcr, kAllEnabled);
        wr(kDicr, dicr);
        wr(madr(2), 0x100);
        wr(chcr(2), 0x01000401u);
        tick(1);
        EXPECT_FALSE(busy(2));
    };

    // Enable without bit 23: the channel's enable alone sets its flag, but
    // bit 31 stays 0 and nothing is raised...
    run_from_fresh(0x00040000u);
    EXPECT_EQ(rd(kDicr), 0x04040000u);
    EXPECT_EQ(dma_raises(), 0u);
    // ...until the master enable is set with the flag standing.
    wr(kDicr, 0x00840000u);
    EXPECT_EQ(rd(kDicr), 0x84840000u);
    EXPECT_EQ(dma_raises(), 1u);
    EXPECT_EQ(dmafakes::raises().back().detail, 0x04u);

    // No enable for the channel: no flag.
    run_from_fresh(0x00800000u);
    EXPECT_EQ(rd(kDicr), 0x00800000u);
    EXPECT_EQ(dma_raises(), 0u);
}

// The OTC channel's CHCR keeps only bits 24, 28 and 30 of a write and always
// reads bit 1 (addresses decreasing); the other channels keep what was written.
TEST_F(DmaTest, OtcChcrKeepsThreeBitsAndReadsBitOne) {
    const struct {
        uint32_t written, read;
    } rows[] = {
        {0x00000000u, 0x00000002u},
        {0xFFFFFFFFu & ~0x01000000u, 0x50000002u},
        {0x40000701u, 0x40000002u},
        {0x2E8F0000u, 0x00000002u},
    };
    for (const auto &r : rows) {
        wr(chcr(6), r.written);
        EXPECT_EQ(rd(chcr(6)), r.read) << std::hex << r.written;
    }
    // A byte lane write is masked the same way.
    psx_dma_write_masked(chcr(6), 0x00000700u, 0x0000FF00u);
    EXPECT_EQ(rd(chcr(6)), 0x00000002u);
    wr(chcr(4), 0x40000701u);
    EXPECT_EQ(rd(chcr(4)), 0x40000701u);
}

// A channel requested while its DPCR enable is clear stays requested; a DPCR
// write alone never starts it, a CHCR write afterwards does.
TEST_F(DmaTest, DpcrEnableGatesTheStart) {
    wr(madr(6), 0x1000);
    wr(bcr(6), 2);
    wr(chcr(6), 0x11000002u);
    EXPECT_EQ(rd(chcr(6)), 0x11000002u);
    EXPECT_EQ(ram(0x1000), 0u);
    wr(kDpcr, 0x08000000u);
    EXPECT_EQ(ram(0x1000), 0u);
    EXPECT_TRUE(busy(6));
    wr(chcr(6), 0x11000002u);
    EXPECT_EQ(ram(0x1000), 0xFFCu);
    EXPECT_EQ(ram(0xFFC), 0xFFFFFFu);
    EXPECT_EQ(rd(chcr(6)), 0x00000002u);  // bits 24 and 28 cleared
    // Another channel's enable does not start channel 2.
    set_ram(0x100, 0x00FFFFFFu);
    wr(madr(2), 0x100);
    wr(chcr(2), 0x01000401u);
    EXPECT_EQ(dmafakes::gp0().size(), 0u);
    EXPECT_TRUE(busy(2));
}

// A write that does not cover bit 24 neither starts nor cancels; one that
// covers it does.
TEST_F(DmaTest, MaskedChcrWriteStartsOnlyWhenItCoversBit24) {
    wr(madr(6), 0x2000);
    wr(bcr(6), 1);
    wr(chcr(6), 0x01000002u);  // requested, channel disabled
    wr(kDpcr, kAllEnabled);
    psx_dma_write_masked(chcr(6), 0x0002, 0xFFFF);  // low half only
    EXPECT_EQ(ram(0x2000), 0u);
    EXPECT_EQ(rd(chcr(6)), 0x01000002u);
    psx_dma_write_masked(chcr(6), 0x01000000, 0xFF000000);  // the byte holding bit 24
    EXPECT_EQ(ram(0x2000), 0xFFFFFFu);
    EXPECT_FALSE(busy(6));
}

TEST_F(DmaTest, WritesLeaveATraceRecord) {
    wr(kDpcr, kAllEnabled);
    g_psx_last_store_pc = 0x80012344u;
    wr(kDicr, 0x00C00000u);
    wr(madr(6), 0x100);
    wr(bcr(6), 1);
    wr(chcr(6), 0x11000002u);
    const DmaTraceEntry *ring = nullptr;
    const uint64_t n = psx_dma_trace_get(&ring);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(ring[0].kind, PSX_DMA_TRACE_WRITE);
    EXPECT_EQ(ring[0].ch, -1);
    EXPECT_EQ(ring[0].reg_addr, kDicr);
    EXPECT_EQ(ring[0].value, 0x00C00000u);
    EXPECT_EQ(ring[0].byte_mask, 0xFFFFFFFFu);
    EXPECT_EQ(ring[0].dicr_before, 0u);
    EXPECT_EQ(ring[0].dicr_after, 0x00C00000u);
    EXPECT_EQ(ring[0].pc, 0x80012344u);
    EXPECT_EQ(ring[1].kind, PSX_DMA_TRACE_START);
    EXPECT_EQ(ring[1].ch, 6);
    EXPECT_EQ(ring[1].words, 1u);
    EXPECT_EQ(ring[1].chcr, 0x01000002u);  // bit 28 already cleared
    EXPECT_EQ(ring[2].kind, PSX_DMA_TRACE_COMPLETE);
    EXPECT_EQ(ring[2].dicr_before, 0x00C00000u);
    EXPECT_EQ(ring[2].dicr_after, 0xC0C00000u);
    EXPECT_EQ(ring[2].i_stat_before & 8u, 0u);
    EXPECT_EQ(ring[2].i_stat_after & 8u, 8u);
    psx_dma_trace_clear();
    EXPECT_EQ(psx_dma_trace_get(&ring), 0u);
}
