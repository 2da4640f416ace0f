// DMA channels by direct register writes: OTC, GPU lists and blocks, GPUREAD,
// SPU, CD-ROM from the FIFO, MDEC out pacing, cancel, the cache-isolation
// case and the two fatal exits.
#include <vector>

#include "tests/devices/dma_test_util.h"

using namespace dmatest;
using dmafakes::Gp0Word;

namespace {

class DmaChannels : public DmaTest {
protected:
    void SetUp() override {
        DmaTest::SetUp();
        wr(kDpcr, kAllEnabled);
        wr(kDicr, 0x00FF0000u | 0x00800000u);
    }
    // Cycles from now until channel ch completes (its CHCR bit 24 falls),
    // ticking one cycle at a time; 0 when it is already done.
    uint32_t cycles_until_done(int ch, uint32_t limit) {
        uint32_t n = 0;
        while (busy(ch) && n < limit) {
            tick(1);
            n++;
        }
        return n;
    }
    bool flag(int ch) { return (rd(kDicr) >> (24 + ch)) & 1u; }
};

// The one OTC case worked by hand: three entries down from the top of RAM.
TEST_F(DmaChannels, OtcClearsAnOrderingTableDownwards) {
    wr(madr(6), 0x801FFFFCu);
    wr(bcr(6), 3);
    wr(chcr(6), 0x11000002u);
    EXPECT_EQ(ram(0x1FFFFC), 0x1FFFF8u);
    EXPECT_EQ(ram(0x1FFFF8), 0x1FFFF4u);
    EXPECT_EQ(ram(0x1FFFF4), 0xFFFFFFu);
    EXPECT_EQ(ram(0x1FFFF0), 0u);
    EXPECT_EQ(rd(madr(6)), 0x001FFFFCu);  // not written back; the top byte reads 0
    EXPECT_FALSE(busy(6));
    EXPECT_TRUE(flag(6));
    EXPECT_EQ(dma_raises(), 1u);
}

TEST_F(DmaChannels, LinkedListWhoseFirstHeaderIsTheEndMarker) {
    set_ram(0x1000, 0x00FFFFFFu);
    wr(madr(2), 0x1000);
    wr(chcr(2), 0x01000401u);
    EXPECT_TRUE(dmafakes::gp0().empty());
    EXPECT_EQ(rd(madr(2)), 0x00FFFFFFu);
    EXPECT_EQ(cycles_until_done(2, 10), 1u);
    EXPECT_TRUE(flag(2));
}

// Nodes of 0, 2 and 255 payload words: every payload word reaches GP0 tagged
// with its RAM address; words moved = nodes + payload, the completion that
// many cycles after the start.
TEST_F(DmaChannels, LinkedListNodesOfZeroTwoAndMaximumPayload) {
    set_ram(0x100, 0x00000200u);
    set_ram(0x200, 0x02000300u);
    set_ram(0x204, 0xA0000001u);
    set_ram(0x208, 0xA0000002u);
    set_ram(0x300, 0xFFFFFFFFu);
    std::vector<Gp0Word> want = {{0x204, 0xA0000001u}, {0x208, 0xA0000002u}};
    for (uint32_t i = 0; i < 255; i++) {
        set_ram(0x304 + 4 * i, 0xB0000000u + i);
        want.push_back(Gp0Word{0x304 + 4 * i, 0xB0000000u + i});
    }
    wr(madr(2), 0x80000100u);
    wr(chcr(2), 0x01000401u);
    EXPECT_EQ(dmafakes::gp0(), want);
    EXPECT_EQ(rd(madr(2)), 0x00FFFFFFu);
    DmaStatus st;
    psx_dma_get_status(&st);
    EXPECT_EQ(st.ch[2].active, 1u);
    EXPECT_EQ(st.ch[2].remaining_words, 3u + 257u);
    EXPECT_EQ(cycles_until_done(2, 1000), 260u);
}

// The payload follows its header upwards and wraps inside RAM whatever the
// step bit says.
TEST_F(DmaChannels, LinkedListPayloadWrapsAfterAHeaderAtTheTopOfRam) {
    set_ram(0x1FFFFC, 0x02FFFFFFu);
    set_ram(0x000000, 0x11111111u);
    set_ram(0x000004, 0x22222222u);
    wr(madr(2), 0x1FFFFC);
    wr(chcr(2), 0x01000403u);  // step bit set: ignored by lists
    const std::vector<Gp0Word> want = {{0x0, 0x11111111u}, {0x4, 0x22222222u}};
    EXPECT_EQ(dmafakes::gp0(), want);
    EXPECT_EQ(cycles_until_done(2, 10), 3u);
}

// A node pointing at itself: the walk stops after 262145 nodes, MADR left at
// the node, every node's header and payload word counted.
TEST_F(DmaChannels, LinkedListLoopStopsAtTheNodeLimit) {
    set_ram(0x400, 0x01000400u);
    set_ram(0x404, 0x12345678u);
    wr(madr(2), 0x400);
    wr(chcr(2), 0x01000401u);
    ASSERT_EQ(dmafakes::gp0().size(), 262145u);
    EXPECT_EQ(dmafakes::gp0().back(), (Gp0Word{0x404, 0x12345678u}));
    EXPECT_EQ(rd(madr(2)), 0x400u);
    tick(524289);
    EXPECT_TRUE(busy(2));
    tick(1);
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaChannels, GpuBlockFromRamAndWithAZeroBlockCount) {
    for (uint32_t i = 0; i < 8; i++) set_ram(0x800 + 4 * i, 0xC0 + i);
    wr(madr(2), 0x800);
    wr(bcr(2), 0x00020004u);
    wr(chcr(2), 0x01000201u);
    ASSERT_EQ(dmafakes::gp0().size(), 8u);
    for (uint32_t i = 0; i < 8; i++) EXPECT_EQ(dmafakes::gp0()[i], (Gp0Word{0x800 + 4 * i, 0xC0 + i}));
    EXPECT_EQ(rd(madr(2)), 0x820u);
    EXPECT_EQ(cycles_until_done(2, 100), 8u);

    // Block count 0: no word, MADR masked, done at once.
    dmafakes::reset();
    wr(madr(2), 0x80000802u);
    wr(bcr(2), 0x00000010u);
    wr(chcr(2), 0x01000201u);
    EXPECT_TRUE(dmafakes::gp0().empty());
    EXPECT_EQ(rd(madr(2)), 0x800u);
    EXPECT_FALSE(busy(2));
}

TEST_F(DmaChannels, GpuReadIntoRamStepsDownwardsWithTheStepBit) {
    dmafakes::gpuread() = {0xAAAA0001u, 0xAAAA0002u, 0xAAAA0003u, 0xAAAA0004u};
    wr(madr(2), 0x900);
    wr(bcr(2), 0x00020002u);
    wr(chcr(2), 0x01000202u);  // to RAM, addresses decreasing
    EXPECT_EQ(ram(0x900), 0xAAAA0001u);
    EXPECT_EQ(ram(0x8FC), 0xAAAA0002u);
    EXPECT_EQ(ram(0x8F8), 0xAAAA0003u);
    EXPECT_EQ(ram(0x8F4), 0xAAAA0004u);
    EXPECT_EQ(rd(madr(2)), 0x8F0u);
    EXPECT_EQ(cycles_until_done(2, 100), 4u);
    // Manual mode to RAM moves nothing and completes at once.
    wr(madr(2), 0x900);
    wr(chcr(2), 0x01000000u);
    EXPECT_FALSE(busy(2));
    EXPECT_EQ(rd(madr(2)), 0x900u);
}

TEST_F(DmaChannels, SpuSixteenWordsCompleteAfter768Cycles) {
    for (uint32_t i = 0; i < 16; i++) set_ram(0x3000 + 4 * i, 0x5000 + i);
    wr(madr(4), 0x3000);
    wr(bcr(4), 0x00010010u);
    wr(chcr(4), 0x01000201u);
    ASSERT_EQ(dmafakes::spu_words().size(), 16u);
    EXPECT_EQ(dmafakes::spu_words()[15], 0x500Fu);
    EXPECT_EQ(rd(madr(4)), 0x3040u);
    tick(767);
    EXPECT_TRUE(busy(4));
    tick(1);
    EXPECT_FALSE(busy(4));
    EXPECT_TRUE(flag(4));

    // Towards RAM the words written are zeros.
    set_ram(0x3000, 0xFFFFFFFFu);
    set_ram(0x3004, 0xFFFFFFFFu);
    wr(madr(4), 0x3000);
    wr(bcr(4), 0x00010002u);
    wr(chcr(4), 0x01000200u);
    EXPECT_EQ(ram(0x3000), 0u);
    EXPECT_EQ(ram(0x3004), 0u);
}

TEST_F(DmaChannels, CdromTowardsTheDriveEndsWithoutAFlag) {
    dmafakes::cd_fill(1, 8);
    wr(madr(3), 0x4000);
    wr(bcr(3), 0x00010008u);
    wr(chcr(3), 0x11000001u);
    EXPECT_EQ(rd(chcr(3)), 0x00000001u);
    tick(100);
    EXPECT_FALSE(flag(3));
    EXPECT_EQ(dma_raises(), 0u);
    EXPECT_EQ(dmafakes::cd().words.size(), 8u);
}

// 512 words with the sector waiting: one word per cycle; the read log and
// the overlay capture see the finished block with its bytes.
TEST_F(DmaChannels, CdromSectorFromTheFifo) {
    // The read log survives resets.
    const uint32_t logged = psx_dma_cd_read_log_count();
    dmafakes::cd_fill(0xC0DE0000u, 512);
    dmafakes::cd().setloc_lba = 150;
    dmafakes::cd().status.last_sector_lba = 150;
    dmafakes::cd().status.sector_size = 2048;
    dmafakes::cd().status.sector_available = 2048;
    wr(madr(3), 0x80010000u);
    wr(bcr(3), 0x00010200u);
    wr(chcr(3), 0x11000000u);
    EXPECT_EQ(psx_dma_cdrom_armed(), 1);
    tick(256);
    EXPECT_EQ(rd(madr(3)), 0x10000u);  // manual mode: MADR stays as written
    EXPECT_TRUE(busy(3));
    EXPECT_EQ(ram(0x103FC), 0xC0DE00FFu);
    EXPECT_EQ(ram(0x10400), 0u);
    EXPECT_EQ(psx_dma_cycles_to_next_event(0x8), 256u);
    EXPECT_EQ(psx_dma_cycles_to_next_event(0x4), 0xFFFFFFFFu);
    tick(255);
    EXPECT_TRUE(busy(3));
    tick(1);
    EXPECT_FALSE(busy(3));
    EXPECT_TRUE(flag(3));
    EXPECT_EQ(psx_dma_cdrom_armed(), 0);
    EXPECT_EQ(rd(madr(3)), 0x10000u);
    EXPECT_EQ(ram(0x107FC), 0xC0DE01FFu);
    EXPECT_TRUE(psx_mem_page_must_interpret(0x10000));

    ASSERT_EQ(psx_dma_cd_read_log_count(), logged + 1);
    int32_t lba;
    uint32_t dest, size;
    psx_dma_cd_read_log_get(logged, &lba, &dest, &size);
    EXPECT_EQ(lba, 150);
    EXPECT_EQ(dest, 0x10000u);
    EXPECT_EQ(size, 2048u);
    psx_dma_cd_read_log_get(logged + 1, &lba, &dest, &size);
    EXPECT_EQ(lba, -1);

    ASSERT_EQ(dmafakes::captures().size(), 1u);
    const dmafakes::Capture &c = dmafakes::captures()[0];
    EXPECT_EQ(c.address, 0x10000u);
    EXPECT_EQ(c.size, 2048u);
    ASSERT_EQ(c.bytes.size(), 2048u);
    EXPECT_EQ(c.bytes[0], 0x00);
    EXPECT_EQ(c.bytes[3], 0xC0);
    EXPECT_EQ(c.bytes[2044], 0xFF);
    EXPECT_EQ(c.bytes[2045], 0x01);

    const DmaCdHistoryEntry *h = nullptr;
    ASSERT_EQ(psx_dma_cd_history_get(&h), 1u);
    EXPECT_EQ(h[0].start_addr, 0x10000u);
    EXPECT_EQ(h[0].final_addr, 0x10800u);
    EXPECT_EQ(h[0].requested_words, 512u);
    EXPECT_EQ(h[0].moved_words, 512u);
    EXPECT_EQ(h[0].completed, 1u);
    EXPECT_EQ(h[0].lba, 150);
    EXPECT_EQ(h[0].first_count, 16u);
    EXPECT_EQ(h[0].last_count, 16u);
    EXPECT_EQ(h[0].first_words[0], 0xC0DE0000u);
    EXPECT_EQ(h[0].first_words[15], 0xC0DE000Fu);
    EXPECT_EQ(h[0].last_words[0], 0xC0DE01F0u);
    EXPECT_EQ(h[0].last_words[15], 0xC0DE01FFu);
}

// A short transfer keeps min(moved, 16) words in each window; a BCR low
// field of 0 takes the controller's count; no read-log entry without a
// set-location target, but the capture still comes.
TEST_F(DmaChannels, CdromCountFromTheControllerAndShortWindows) {
    const uint32_t logged = psx_dma_cd_read_log_count();
    dmafakes::cd().word_count = 5;
    dmafakes::cd_fill(0x70, 5);
    wr(madr(3), 0x1BFFF0);
    wr(bcr(3), 0);
    wr(chcr(3), 0x11000000u);
    tick(5);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(psx_dma_cd_read_log_count(), logged);
    ASSERT_EQ(dmafakes::captures().size(), 1u);
    EXPECT_EQ(dmafakes::captures()[0].size, 20u);
    const DmaCdHistoryEntry *h = nullptr;
    ASSERT_EQ(psx_dma_cd_history_get(&h), 1u);
    EXPECT_EQ(h[0].first_count, 5u);
    EXPECT_EQ(h[0].last_count, 5u);
    EXPECT_EQ(h[0].last_words[4], 0x74u);
    // Destination at 0x1C0000 or above: no capture.
    dmafakes::cd_fill(0x80, 5);
    wr(madr(3), 0x1C0000);
    wr(chcr(3), 0x11000000u);
    tick(5);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(dmafakes::captures().size(), 1u);
}

// The FIFO running dry pauses the transfer without losing its place.
TEST_F(DmaChannels, CdromPausesWhileTheFifoIsEmpty) {
    dmafakes::cd_fill(0, 100);
    wr(madr(3), 0x5000);
    wr(bcr(3), 0x00010200u);
    wr(chcr(3), 0x11000000u);
    // MADR stays at the start in manual mode: the place kept is the words left.
    auto left = [] {
        DmaStatus st;
        psx_dma_get_status(&st);
        return st.ch[3].remaining_words;
    };
    tick(300);
    EXPECT_EQ(left(), 412u);
    tick(1000);
    EXPECT_EQ(left(), 412u);
    EXPECT_EQ(rd(madr(3)), 0x5000u);
    EXPECT_TRUE(busy(3));
    dmafakes::cd_fill(100, 412);
    tick(412);
    EXPECT_FALSE(busy(3));
    EXPECT_EQ(ram(0x5000 + 4 * 511), 511u);
}

TEST_F(DmaChannels, CancelStopsAPacedTransferAndATimer) {
    dmafakes::cd_fill(0, 512);
    wr(madr(3), 0x6000);
    wr(bcr(3), 0x00010200u);
    wr(chcr(3), 0x11000000u);
    tick(100);
    wr(chcr(3), 0x00000000u);
    EXPECT_EQ(rd(chcr(3)), 0u);
    tick(1000);
    EXPECT_EQ(rd(madr(3)), 0x6000u);
    EXPECT_FALSE(flag(3));
    const DmaCdHistoryEntry *h = nullptr;
    ASSERT_EQ(psx_dma_cd_history_get(&h), 1u);
    EXPECT_EQ(h[0].completed, 0u);
    EXPECT_EQ(h[0].moved_words, 100u);
    EXPECT_EQ(h[0].final_addr, 0x6000u + 400u);
    EXPECT_EQ(dmafakes::captures().size(), 0u);

    // A GPU timer cancelled: the channel never completes.
    set_ram(0x100, 0x00FFFFFFu);
    wr(madr(2), 0x100);
    wr(chcr(2), 0x01000401u);
    wr(chcr(2), 0x00000401u);
    tick(10);
    EXPECT_FALSE(flag(2));
    EXPECT_EQ(dma_raises(), 0u);
}

// The console's cache isolation swallows only the CPU's stores: a CD-ROM
// transfer that ends while SR bit 16 is set still lands in RAM.
TEST_F(DmaChannels, CdromWordsLandWhileTheCacheIsIsolated) {
    uint32_t sr = 0x00010000u;
    psx_mem_set_sr_ptr(&sr);
    psx_mem_write32(0x7000, 0xDEADBEEFu);
    EXPECT_EQ(ram(0x7000), 0u);  // the CPU's own store is dropped
    dmafakes::cd_fill(0x900, 4);
    wr(madr(3), 0x7000);
    wr(bcr(3), 0x00010004u);
    wr(chcr(3), 0x11000000u);
    tick(4);
    EXPECT_FALSE(busy(3));
    for (uint32_t i = 0; i < 4; i++) EXPECT_EQ(ram(0x7000 + 4 * i), 0x900 + i);
    psx_mem_set_sr_ptr(nullptr);
}

// MDEC out: a word costs 14 cycles; 13 move nothing but stay in the budget.
TEST_F(DmaChannels, MdecOutMovesOneWordPer14Cycles) {
    // Scale row 0 = 2896 (the rest 0) and an 8-bit mono block of DC 64: 64 bytes 0x88.
    psx_mdec_write32(0x1F801820u, 0x60000000u);
    for (int i = 0; i < 32; i++) psx_mdec_write32(0x1F801820u, i < 4 ? 0x5A825A82u : 0);
    psx_mdec_write32(0x1F801820u, 0x28000001u);
    psx_mdec_write32(0x1F801820u, 0xFE000040u);
    ASSERT_EQ(psx_mdec_dma_out_ready(), 1);
    wr(madr(1), 0x8000);
    wr(bcr(1), 0x00010010u);
    wr(chcr(1), 0x01000200u);
    tick(13);
    EXPECT_EQ(ram(0x8000), 0u);
    DmaStatus st;
    psx_dma_get_status(&st);
    EXPECT_EQ(st.ch[1].active, 1u);
    EXPECT_EQ(st.ch[1].remaining_words, 16u);
    EXPECT_EQ(st.ch[1].cycles_accum, 13u);
    tick(1);
    EXPECT_EQ(ram(0x8000), 0x88888888u);
    EXPECT_EQ(rd(madr(1)), 0x8004u);
    tick(14 * 15 - 1);
    EXPECT_TRUE(busy(1));
    tick(1);
    EXPECT_FALSE(busy(1));
    EXPECT_TRUE(flag(1));
    EXPECT_EQ(ram(0x803C), 0x88888888u);
    EXPECT_EQ(rd(madr(1)), 0x8040u);
    EXPECT_EQ(rd(bcr(1)), 0x00000010u);  // the one block done: BA 0, BS kept
}

// MDEC in: parameter words move at one per cycle and stop once the decode
// leaves output waiting.
TEST_F(DmaChannels, MdecInFeedsCommandsAndWaitsForTheOutputToDrain) {
    set_ram(0xA000, 0x60000000u);
    for (uint32_t i = 0; i < 32; i++) set_ram(0xA004 + 4 * i, i < 4 ? 0x5A825A82u : 0);
    set_ram(0xA084, 0x28000001u);  // 8-bit mono
    set_ram(0xA088, 0xFE000040u);
    set_ram(0xA08C, 0x28000001u);  // a second decode waiting behind the first
    set_ram(0xA090, 0xFE000040u);
    wr(madr(0), 0xA000);
    wr(bcr(0), 0x00010025u);
    wr(chcr(0), 0x01000201u);
    tick(1000);
    EXPECT_EQ(rd(madr(0)), 0xA08Cu);
    EXPECT_TRUE(busy(0));
    EXPECT_EQ(psx_mdec_decode_count(), 1u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(psx_mdec_read32(0x1F801820u), 0x88888888u);
    tick(2);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(psx_mdec_decode_count(), 2u);
    MdecStatus ms;
    psx_mdec_get_status(&ms);
    EXPECT_EQ(ms.dma_in_words, 0x25u);
}

// A channel started towards the wrong side of the MDEC completes at its
// first tick without moving anything.
TEST_F(DmaChannels, MdecChannelInTheWrongDirectionCompletes) {
    wr(madr(0), 0xB000);
    wr(bcr(0), 0x00010010u);
    wr(chcr(0), 0x01000200u);
    EXPECT_TRUE(busy(0));
    tick(1);
    EXPECT_FALSE(busy(0));
    EXPECT_EQ(rd(madr(0)), 0xB000u);
    EXPECT_TRUE(flag(0));
}

// MADR and BCR as a game reads them back after a transfer: MADR keeps 24
// bits; block mode leaves MADR past the last word and counts BA down to 0
// (BS kept); manual mode leaves both as written; OTC never writes them.
using DmaRegisterReadback = DmaChannels;

TEST_F(DmaRegisterReadback, MadrAndBcrAfterEachTransfer) {
    struct Row {
        const char *what;
        int ch;
        uint32_t madr, bcr, chcr;
        uint32_t madr_after, bcr_after;
    } rows[] = {
        // 4 x 3 words up from 0x100000.
        {"gpu block from ram", 2, 0x80100000u, 0x00030004u, 0x01000201u, 0x00100030u, 0x00000004u},
        // GPUREAD, 2 x 2 words down from 0x900.
        {"gpu block to ram", 2, 0x00000900u, 0x00020002u, 0x01000202u, 0x000008F0u, 0x00000002u},
        {"gpu manual", 2, 0xA0000800u, 0x00000005u, 0x01000001u, 0x00000800u, 0x00000005u},
        // 16 x 4 words up from 0x3000.
        {"spu block", 4, 0x00003000u, 0x00040010u, 0x01000201u, 0x00003100u, 0x00000010u},
        {"spu block, BA 0 taken as 1", 4, 0x00003000u, 0x00000010u, 0x01000201u, 0x00003040u, 0x00000010u},
        {"spu manual", 4, 0xFF003000u, 0x00000010u, 0x01000001u, 0x00003000u, 0x00000010u},
        {"otc", 6, 0x801FFFFCu, 0x00000100u, 0x11000002u, 0x001FFFFCu, 0x00000100u},
    };
    dmafakes::gpuread() = {1, 2, 3, 4};
    for (const Row &r : rows) {
        wr(madr(r.ch), r.madr);
        EXPECT_EQ(rd(madr(r.ch)), r.madr & 0x00FFFFFFu) << r.what;
        wr(bcr(r.ch), r.bcr);
        wr(chcr(r.ch), r.chcr);
        tick(0x1000);
        EXPECT_FALSE(busy(r.ch)) << r.what;
        EXPECT_EQ(rd(madr(r.ch)), r.madr_after) << r.what;
        EXPECT_EQ(rd(bcr(r.ch)), r.bcr_after) << r.what;
    }
}

// A linked list ends at a next address with bit 23 set. 0xFFFFFF is the
// usual end; any other such address lies outside RAM: the list ends there
// with a bus error, DICR bit 15, which forces bit 31 and raises interrupt 3
// on its edge. MADR holds the end value.
TEST_F(DmaRegisterReadback, LinkedListEndsAtBit23) {
    struct Row {
        uint32_t header;
        uint32_t dicr;  // DICR before the start
        bool bus_error;
        uint32_t raises;
    } rows[] = {
        {0x02FFFFFFu, 0x00FF0000u | 0x00800000u, false, 0},
        {0x02800000u, 0x00FF0000u | 0x00800000u, true, 1},
        {0x02C01234u, 0x00FF0000u | 0x00800000u, true, 1},
        {0x02800000u, 0, true, 1},  // forced with every enable off
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.header << " dicr " << r.dicr);
        psx_dma_reset();
        dmafakes::reset();
        wr(kDpcr, kAllEnabled);
        wr(kDicr, r.dicr);
        // The node's two words, and what lies at the address the old walk
        // went on to (0x800000 & 0x1FFFFC = 0): another node of four.
        set_ram(0x000, 0x04FFFFFFu);
        set_ram(0x100, r.header);
        set_ram(0x104, 0xA1u);
        set_ram(0x108, 0xA2u);
        wr(madr(2), 0x100);
        wr(chcr(2), 0x01000401u);
        const std::vector<Gp0Word> want = {{0x104, 0xA1u}, {0x108, 0xA2u}};
        EXPECT_EQ(dmafakes::gp0(), want);
        EXPECT_EQ(rd(madr(2)), r.header & 0x00FFFFFFu);
        EXPECT_EQ((rd(kDicr) >> 15) & 1u, r.bus_error ? 1u : 0u);
        EXPECT_EQ(rd(kDicr) >> 31, r.bus_error ? 1u : 0u);
        EXPECT_EQ(dma_raises(), r.raises);
        // Completion 3 cycles later: its flag, and no second edge.
        EXPECT_EQ(cycles_until_done(2, 10), 3u);
        EXPECT_EQ(dma_raises(), r.raises + (!r.bus_error && (r.dicr & 0x00800000u) ? 1u : 0u));
    }
    // Writing DICR with bit 15 clear drops the forced flag.
    wr(kDicr, 0);
    EXPECT_EQ(rd(kDicr), 0u);
}

using DmaDeath = DmaChannels;

TEST_F(DmaDeath, PioChannelIsFatal) {
    EXPECT_EXIT(wr(chcr(5), 0x01000000u), ::testing::ExitedWithCode(1),
                "DMA ch5: transfer triggered but not implemented \\(CHCR=0x01000000\\)");
}

TEST_F(DmaDeath, BlockLengthAboveTheBoundIsFatal) {
    wr(madr(4), 0);
    wr(bcr(4), 0x00090000u);
    EXPECT_EXIT(wr(chcr(4), 0x01000201u), ::testing::ExitedWithCode(1),
                "DMA ch4 insane transfer length 0x90000 words \\(MADR=0x00000000 BCR=0x00090000 CHCR=0x01000201\\)");
}

TEST_F(DmaDeath, CdromCountFromTheControllerAboveTheBoundIsFatal) {
    dmafakes::cd().word_count = 0x80001;
    wr(madr(3), 0);
    wr(bcr(3), 0);
    EXPECT_EXIT(wr(chcr(3), 0x01000000u), ::testing::ExitedWithCode(1),
                "DMA ch3 insane transfer length 0x80001 words");
}

TEST_F(DmaChannels, BlockLengthAtTheBoundIsNotFatal) {
    wr(madr(4), 0);
    wr(bcr(4), 0x00080000u);
    wr(chcr(4), 0x01000201u);
    EXPECT_EQ(dmafakes::spu_words().size(), 0x80000u);
    EXPECT_EQ(rd(madr(4)), 0u);  // 2 MB later: wrapped to the start
}

}  // namespace
