// DMA timing across tick sizes and across a snapshot: the same RAM, MADRs
// and completion cycles whether the scheduler ticks one cycle at a time or
// in random slices bounded by the next-event answer, and a run restored
// mid-transfer goes on exactly as the original. Bad snapshot blobs change
// nothing.
#include <random>
#include <vector>

#include "tests/devices/dma_test_util.h"
#include "tests/support/mdec_kit.h"

using namespace dmatest;

namespace {

constexpr uint32_t kMdecOutAddr = 0x40000, kCdAddr = 0x20000, kGpuAddr = 0x30000, kSpuAddr = 0x38000;

void mdec_cmd(const std::vector<uint32_t> &words) {
    for (uint32_t w : words) psx_mdec_write32(0x1F801820u, w);
}

// Two depth-3 macroblocks of the smooth image waiting in the MDEC: 256 words.
void mdec_decode_frame() {
    mdec_cmd(mdeckit::scale_command(mdeckit::scale_table()));
    mdec_cmd(mdeckit::quant_command(mdeckit::flat_table(2), mdeckit::flat_table(3)));
    const mdeckit::Stream s =
        mdeckit::encode(mdeckit::smooth_image(32, 16), mdeckit::flat_table(2), mdeckit::flat_table(3), 8);
    const std::vector<uint32_t> words = mdeckit::pack(s.halfwords);
    psx_mdec_write32(0x1F801820u, mdeckit::decode_command((uint32_t)words.size(), 3));
    mdec_cmd(words);
}

struct Outcome {
    std::vector<uint8_t> ram;
    uint32_t madr[7];
    uint64_t done_at[7];
    std::vector<uint8_t> blob;
};

class DmaTiming : public DmaTest {
protected:
    uint64_t done_at[7];

    void SetUp() override {
        DmaTest::SetUp();
        for (uint64_t &d : done_at) d = 0;
    }

    // MDEC out after its decode, a CD-ROM sector with `fifo_words` of it
    // waiting, a GPU block of gpu_words words and 16 SPU words.
    void start_all(uint32_t fifo_words, uint32_t gpu_words) {
        wr(kDpcr, kAllEnabled);
        wr(kDicr, 0x00FF0000u | 0x00800000u);
        for (uint32_t i = 0; i < gpu_words; i++) set_ram(kGpuAddr + 4 * i, 0x01000000u + i);
        for (uint32_t i = 0; i < 16; i++) set_ram(kSpuAddr + 4 * i, 0x5000u + i);
        mdec_decode_frame();
        wr(madr(1), kMdecOutAddr);
        wr(bcr(1), 0x00100010u);
        wr(chcr(1), 0x01000200u);
        dmafakes::cd_fill(0xCD000000u, fifo_words);
        wr(madr(3), kCdAddr);
        wr(bcr(3), 0x00010200u);
        wr(chcr(3), 0x11000000u);
        wr(madr(2), kGpuAddr);
        wr(bcr(2), 0x00010000u | gpu_words);
        wr(chcr(2), 0x01000201u);
        wr(madr(4), kSpuAddr);
        wr(bcr(4), 0x00010010u);
        wr(chcr(4), 0x01000201u);
    }

    void note_completions() {
        for (int ch = 0; ch < 7; ch++)
            if (!done_at[ch] && (rd(kDicr) >> (24 + ch) & 1u)) done_at[ch] = g_psx_cycles;
    }

    // Runs until `until` (exclusive of nothing: stops exactly there), in
    // single cycles or random slices no longer than the next DMA event.
    void run_to(uint64_t until, std::mt19937 *rng) {
        while (g_psx_cycles < until) {
            uint64_t slice = 1;
            if (rng) {
                uint32_t next = psx_dma_cycles_to_next_event(0x8);
                if (next == 0) next = 1;
                slice = 1 + (*rng)() % next;
            }
            if (slice > until - g_psx_cycles) slice = until - g_psx_cycles;
            tick((uint32_t)slice);
            note_completions();
        }
    }

    Outcome outcome() {
        Outcome o;
        o.ram.assign(g_psx_ram, g_psx_ram + PSX_RAM_SIZE);
        for (int ch = 0; ch < 7; ch++) {
            o.madr[ch] = rd(madr(ch));
            o.done_at[ch] = done_at[ch];
        }
        o.blob.resize(PSX_DMA_SNAPSHOT_SIZE);
        psx_dma_snapshot_save(o.blob.data());
        return o;
    }
};

void expect_same(const Outcome &a, const Outcome &b) {
    EXPECT_TRUE(a.ram == b.ram);
    for (int ch = 0; ch < 7; ch++) {
        EXPECT_EQ(a.madr[ch], b.madr[ch]) << "channel " << ch;
        EXPECT_EQ(a.done_at[ch], b.done_at[ch]) << "channel " << ch;
    }
    EXPECT_TRUE(a.blob == b.blob);
}

TEST_F(DmaTiming, SingleCyclesAndRandomSlicesAgree) {
    start_all(512, 100);
    run_to(5000, nullptr);
    const Outcome single = outcome();
    // Worked by hand: CD-ROM one word a cycle, GPU one cycle a word, SPU 48
    // cycles a word, MDEC out 14 cycles a word.
    EXPECT_EQ(single.done_at[3], 512u);
    EXPECT_EQ(single.done_at[2], 100u);
    EXPECT_EQ(single.done_at[4], 768u);
    EXPECT_EQ(single.done_at[1], 256u * 14u);
    EXPECT_EQ(single.madr[1], kMdecOutAddr + 1024u);
    EXPECT_EQ(single.madr[3], kCdAddr);  // manual mode: MADR stays as written

    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
        test_support::reset_time_and_interrupts();
        psx_dma_reset();
        psx_mdec_reset();
        dmafakes::reset();
        for (uint64_t &d : done_at) d = 0;
        start_all(512, 100);
        run_to(5000, &rng);
        expect_same(single, outcome());
    }
}

// Snapshot at cycle 1792: MDEC out half drained, the CD-ROM transfer half
// moved and waiting for the rest of its sector, the GPU timer pending.
TEST_F(DmaTiming, SnapshotMidTransferContinuesIdentically) {
    constexpr uint64_t kSnap = 1792;
    start_all(256, 2000);
    run_to(kSnap, nullptr);
    DmaStatus st;
    psx_dma_get_status(&st);
    ASSERT_EQ(st.ch[1].remaining_words, 128u);
    ASSERT_EQ(st.ch[3].remaining_words, 256u);
    ASSERT_EQ(st.ch[2].active, 1u);
    ASSERT_EQ(st.ch[2].cycles_accum, 208u);
    std::vector<uint8_t> blob(psx_dma_snapshot_size());
    psx_dma_snapshot_save(blob.data());
    const std::vector<uint8_t> ram(g_psx_ram, g_psx_ram + PSX_RAM_SIZE);
    uint64_t done_before[7];
    std::memcpy(done_before, done_at, sizeof done_at);

    dmafakes::cd_fill(0xCD000000u + 256, 256);
    run_to(6000, nullptr);
    const Outcome original = outcome();
    EXPECT_EQ(original.done_at[2], 2000u);
    EXPECT_EQ(original.done_at[3], kSnap + 256u);
    EXPECT_EQ(original.done_at[1], 256u * 14u);

    // The restoring run: a fresh machine; the MDEC is not in the snapshot, so
    // it is brought to the same point by the same decode and drain.
    psx_dma_reset();
    psx_mdec_reset();
    dmafakes::reset();
    std::memset(g_psx_ram, 0xAA, PSX_RAM_SIZE);
    mdec_decode_frame();
    for (int i = 0; i < 128; i++) psx_mdec_dma_out_word();
    std::memcpy(g_psx_ram, ram.data(), PSX_RAM_SIZE);
    ASSERT_EQ(psx_dma_snapshot_restore(blob.data(), (uint32_t)blob.size()), 1);
    g_psx_cycles = kSnap;
    std::memcpy(done_at, done_before, sizeof done_at);
    dmafakes::cd_fill(0xCD000000u + 256, 256);
    run_to(6000, nullptr);
    expect_same(original, outcome());
    // No history record for the restored transfer.
    EXPECT_EQ(psx_dma_cd_history_get(nullptr), 0u);
}

TEST_F(DmaTiming, SnapshotRoundTripAndRefusals) {
    start_all(300, 2000);
    run_to(1000, nullptr);
    std::vector<uint8_t> good(PSX_DMA_SNAPSHOT_SIZE);
    psx_dma_snapshot_save(good.data());
    ASSERT_EQ(psx_dma_snapshot_restore(good.data(), (uint32_t)good.size()), 1);
    std::vector<uint8_t> again(PSX_DMA_SNAPSHOT_SIZE);
    psx_dma_snapshot_save(again.data());
    EXPECT_TRUE(again == good);

    auto refused_unchanged = [&](const std::vector<uint8_t> &bad, uint32_t size) {
        EXPECT_EQ(psx_dma_snapshot_restore(bad.data(), size), 0);
        std::vector<uint8_t> after(PSX_DMA_SNAPSHOT_SIZE);
        psx_dma_snapshot_save(after.data());
        EXPECT_TRUE(after == good);
    };
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    refused_unchanged(good, 235);
    refused_unchanged(longer, 237);
    EXPECT_EQ(psx_dma_snapshot_restore(nullptr, PSX_DMA_SNAPSHOT_SIZE), 0);

    struct Patch {
        uint32_t offset;
        uint32_t value;  // little-endian word, or a byte when `byte`
        bool byte;
    };
    const Patch patches[] = {
        {92, 2, true},   {93, 2, true},   {94, 1, true},  {110, 1, true}, {108, 1, true},   // MDEC in
        {112, 7, true},  {113, 2, true},  {115, 1, true}, {128, 9, false},                  // MDEC out
        {132, 2, true},  {133, 1, true},  {135, 1, true},                                    // CD-ROM
        {100, 0xFFFFFFFFu, false},  // MDEC-in words left above its total
        {140, 0x100000u, false},    // CD-ROM words left above its total
        {148, 0x00200000u, false},  {148, 0x00000002u, false}, {148, 0x80000000u, false},  // destination
        {152, 2, true},  {153, 1, true},  {152 + 12 * 6, 0xFF, true}, {152 + 12 * 6 + 3, 1, true},  // timers
        {88, 0x80000000u, false},  {88, 0x00000100u, false},  // DICR bits no save writes
    };
    for (const Patch &p : patches) {
        SCOPED_TRACE(testing::Message() << "offset " << p.offset << " value " << p.value);
        std::vector<uint8_t> bad = good;
        if (p.byte) {
            bad[p.offset] = (uint8_t)p.value;
        } else {
            for (int i = 0; i < 4; i++) bad[p.offset + i] = (uint8_t)(p.value >> (8 * i));
        }
        refused_unchanged(bad, PSX_DMA_SNAPSHOT_SIZE);
    }
}

}  // namespace
