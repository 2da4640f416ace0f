// MDEC protocol (status word, commands, tables, underrun, control reset) and
// decoded values worked by hand from the dequantisation, the two-pass
// transform and the colour rules.
#include <array>

#include "frontend/frame.h"
#include "tests/devices/mdec_test_util.h"

using namespace mdectest;

namespace {

// After reset the console reads 0x80040000: output empty, current block 4,
// depth 0, bits 0-15 zero (no command yet).
TEST(MdecProtocol, StatusWordThroughACommand) {
    psx_mdec_reset();
    EXPECT_EQ(status(), 0x80040000u);
    psx_mdec_write32(kCtrl, 0x60000000u);
    EXPECT_EQ(status(), 0x90040000u);
    cmd(mdeckit::scale_command(mdeckit::scale_table()));
    // A depth-2 decode of 16 words, waiting for its first word.
    psx_mdec_write32(kData, 0x30000010u);
    EXPECT_EQ(status(), 0xB404000Fu);
    // One colour macroblock: Cr, Cb DC 0, Y1 DC 64, the rest 0; padded.
    const uint32_t words[16] = {0xFE000000u, 0xFE000000u, 0xFE000040u, 0xFE000000u, 0xFE000000u,
                                0xFE000000u, 0xFE00FE00u, 0xFE00FE00u, 0xFE00FE00u, 0xFE00FE00u,
                                0xFE00FE00u, 0xFE00FE00u, 0xFE00FE00u, 0xFE00FE00u, 0xFE00FE00u,
                                0xFE00FE00u};
    for (int i = 0; i < 8; i++) psx_mdec_write32(kData, words[i]);
    EXPECT_EQ(status(), 0xB4040007u);
    EXPECT_EQ(psx_mdec_dma_in_ready(), 1);
    for (int i = 8; i < 16; i++) psx_mdec_write32(kData, words[i]);
    EXPECT_EQ(status(), 0x4C04FFFFu);
    EXPECT_EQ(mstatus().last_status, 0x4C04FFFFu);
    EXPECT_EQ(mstatus().output_size, 768u);
    EXPECT_EQ(psx_mdec_dma_in_ready(), 0);
    EXPECT_EQ(psx_mdec_dma_out_ready(), 1);
    // The padding after the macroblock starts one that the input cannot finish.
    EXPECT_EQ(mstatus().decode_macroblocks, 1u);
    EXPECT_EQ(mstatus().decode_stop_reason, 3u);
    EXPECT_EQ(psx_mdec_decode_count(), 1u);
}

// Halfwords 0x5A82 and 0xA57E become 2896 and -2897 (the sign kept through
// the shift). With S[0][0] = 2896, S[0][1] = -2897 and the rest 0, a DC of
// 29 x 25 x 16 - 8 = 11592 gives T[0][0] = 1024, T[1][0] = -1025, and then
// P[0][0] = 91, P[0][1] = -91 (-90 were the entry -2896), P[1][0] = -91,
// P[1][1] = 91, every other pixel 0.
//
// At depth 0 two pixels share a byte, the left one in the low four bits,
// each the top four bits of its 8-bit value: signed 91 (0x5B) and -91 (0xA5)
// pack as 0xA5 (pixels 0, 1) and 0x5A (pixels 8, 9); unsigned (bit 7
// flipped: 0xDB, 0x25, 0x80) as 0x2D, 0xD2 and 0x88 elsewhere.
TEST_F(MdecTest, ScaleTableKeepsTheSignOfEachEntry) {
    std::array<uint16_t, 64> s{};
    s[0] = 0x5A82u;
    s[1] = 0xA57Eu;
    cmd(mdeckit::scale_command(s));
    mdeckit::Table luma = mdeckit::flat_table(1);
    luma[0] = 25;
    std::vector<uint32_t> q = mdeckit::quant_command(luma, luma);
    q[0] = 0x40000000u;  // luma only
    q.resize(17);
    cmd(q);
    decode({0x001D, 0xFE00}, 1, true);
    const std::vector<uint8_t> out = drain();
    ASSERT_EQ(out.size(), 64u);
    for (int i = 0; i < 64; i++) {
        const int8_t want = i == 0 || i == 9 ? 91 : i == 1 || i == 8 ? -91 : 0;
        EXPECT_EQ((int8_t)out[i], want) << "pixel " << i;
    }
    for (bool is_signed : {true, false}) {
        decode({0x001D, 0xFE00}, 0, is_signed);
        for (bool cpu : {false, true}) {
            const std::vector<uint8_t> packed = drain(cpu);
            ASSERT_EQ(packed.size(), 32u);
            for (int i = 0; i < 32; i++) {
                const uint8_t rest = is_signed ? 0x00 : 0x88;
                const uint8_t want = i == 0 ? (is_signed ? 0xA5 : 0x2D) : i == 4 ? (is_signed ? 0x5A : 0xD2) : rest;
                EXPECT_EQ(packed[i], want) << "byte " << i << " signed " << is_signed;
            }
            if (!cpu) decode({0x001D, 0xFE00}, 0, is_signed);
        }
    }
}

// Both table commands, seen through decodes with the standard scale table:
// a DC of 64 at Q 1, 2, 3 gives the pixel 8, 16, 24.
TEST_F(MdecTest, QuantisationTableCommands) {
    auto mono_dc64 = [] {
        decode({0x0040, 0xFE00}, 1);
        return drain().at(0);
    };
    // Cr DC 64 and nothing else: R = (Cr 359 + 128) >> 8, G from -183 Cr.
    auto colour_cr64 = [] {
        decode({0x0040, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00}, 2);
        const std::vector<uint8_t> out = drain();
        return std::array<uint8_t, 3>{out.at(0), out.at(1), out.at(2)};
    };
    mdeckit::Table luma = mdeckit::flat_table(1), chroma = mdeckit::flat_table(1);
    luma[0] = 3;
    chroma[0] = 2;
    cmd(mdeckit::quant_command(luma, chroma));
    EXPECT_EQ(mono_dc64(), 0x98u);  // 24
    // Cr 16: R 22, G -11, B 0.
    EXPECT_EQ(colour_cr64(), (std::array<uint8_t, 3>{0x96, 0x75, 0x80}));

    // Luma only: chroma becomes a copy, so Cr 24: R 34, G -17.
    std::vector<uint32_t> q = mdeckit::quant_command(luma, luma);
    q[0] = 0x40000000u;
    q.resize(17);
    cmd(q);
    EXPECT_EQ(mono_dc64(), 0x98u);
    EXPECT_EQ(colour_cr64(), (std::array<uint8_t, 3>{0xA2, 0x6F, 0x80}));
}

// Reading past the output: 0, an underrun, and the status shows output empty.
TEST_F(MdecTest, ReadingPastTheOutputCountsAnUnderrun) {
    decode({0x0040, 0xFE00}, 1);
    EXPECT_EQ(status() & 0xC0000000u, 0x40000000u);
    for (int i = 0; i < 16; i++) EXPECT_EQ(psx_mdec_read32(kData), 0x88888888u);
    EXPECT_EQ(status() & 0xC0000000u, 0x80000000u);
    EXPECT_EQ(mstatus().output_size, 0u);
    EXPECT_EQ(psx_mdec_read32(kData), 0u);
    EXPECT_EQ(psx_mdec_read32(kData), 0u);
    EXPECT_EQ(mstatus().dma_read_underflows, 2u);
    EXPECT_EQ(mstatus().dma_out_words, 16u);
    EXPECT_EQ(status() & 0x80000000u, 0x80000000u);
    // Kinds 10 (drained) and 11 (underflow, once for the run of empty reads).
    std::vector<MdecTraceEntry> t(PSX_MDEC_TRACE_CAPACITY);
    const uint32_t n = psx_mdec_trace_copy(0, UINT64_MAX, t.data(), (uint32_t)t.size());
    ASSERT_GE(n, 2u);
    EXPECT_EQ(t[n - 2].kind, (uint32_t)PSX_MDEC_TR_OUTPUT_DRAINED);
    EXPECT_EQ(t[n - 1].kind, (uint32_t)PSX_MDEC_TR_READ_UNDERFLOW);
    EXPECT_EQ(t[n - 1].underruns, 1u);
}

// Control bit 31 ends the command in progress and resets the format, but
// the tables, the scale matrix and the buffers stay.
TEST_F(MdecTest, ControlResetKeepsTablesAndBuffers) {
    mdeckit::Table luma = mdeckit::flat_table(1);
    luma[0] = 3;
    cmd(mdeckit::quant_command(luma, luma));
    psx_mdec_write32(kData, 0x30000010u);
    psx_mdec_write32(kData, 0xFE000040u);
    psx_mdec_write32(kCtrl, 0x80000000u);
    EXPECT_EQ(status(), 0x80040000u);
    EXPECT_EQ(mstatus().busy, 0u);
    decode({0x0040, 0xFE00}, 1);
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x98));
}

// Decodes of no words are refused; commands 0 and 4-7 do nothing but show
// their bits 0-15 in status bits 0-15 (no minus one) and their bits 25-28
// in status bits 23-26 as every command does. Nothing waits for parameters.
TEST_F(MdecTest, RefusedAndNoOpCommands) {
    struct Row {
        uint32_t word, status;
    } rows[] = {
        {0x20000000u, 0x8004FFFFu},
        {0x30000000u, 0x8404FFFFu},
        {0x00000000u, 0x80040000u},
        {0x80000000u, 0x80040000u},
        {0xE0000005u, 0x80040005u},
        {0x00001234u, 0x80041234u},
        {0x9E00ABCDu, 0x8784ABCDu},
        {0xFFFFFFFFu, 0x8784FFFFu},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.word);
        psx_mdec_write32(kData, r.word);
        EXPECT_EQ(mstatus().busy, 0u);
        EXPECT_EQ(mstatus().expected_halfwords, 0u);
        EXPECT_EQ(status(), r.status);
    }
    EXPECT_EQ(psx_mdec_decode_count(), 0u);
    // The next word is a command again.
    decode({0x0040, 0xFE00}, 1);
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x88));
}

// ---- values -----------------------------------------------------------------------

// DC 64 with Q 1: 64 x 16 - 8 = 1016; T = (2896 x 1016 + 0x4000) >> 15 = 90,
// P = (90 x 2896 + 0x4000) >> 15 = 8, unsigned 0x88.
TEST_F(MdecTest, MonoDcBlock) {
    decode({0x0040, 0xFE00}, 1);
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x88));
    EXPECT_EQ(mstatus().decode_blocks, 1u);
    EXPECT_EQ(mstatus().decode_stop_reason, 1u);
    // Depth 1 is a byte a pixel too; signed output leaves the value as it is.
    decode({0x0040, 0xFE00}, 1, true);
    EXPECT_EQ(drain(), std::vector<uint8_t>(64, 0x08));
}

// Cr, Cb DC 0 and Y1..Y4 DC 64, 128, -64, 0 give Y = 8, 16, -8, 0 in the
// four quadrants (R = G = B = Y).
TEST_F(MdecTest, QuadrantsAtBothColourDepths) {
    const std::vector<uint16_t> mb = {0x0000, 0xFE00, 0x0000, 0xFE00, 0x0040, 0xFE00,
                                      0x0080, 0xFE00, 0x03C0, 0xFE00, 0x0000, 0xFE00};
    struct Row {
        uint32_t depth;
        bool is_signed, bit15;
        uint32_t bytes;
        uint32_t q[4];  // top left, top right, bottom left, bottom right
    };
    const Row rows[] = {
        {2, false, false, 768, {0x88, 0x90, 0x78, 0x80}},
        {2, true, false, 768, {0x08, 0x10, 0xF8, 0x00}},
        // 5-bit channel (u + 4) >> 3: 136 -> 17, 144 -> 18, 120 -> 15, 128 -> 16.
        {3, false, false, 512, {0x4631, 0x4A52, 0x3DEF, 0x4210}},
        {3, false, true, 512, {0xC631, 0xCA52, 0xBDEF, 0xC210}},
        {3, true, false, 512, {0x0421, 0x0842, 0x7FFF, 0x0000}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "depth " << r.depth << " signed " << r.is_signed << " bit15 " << r.bit15);
        decode(mb, r.depth, r.is_signed, r.bit15);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), r.bytes);
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                const uint32_t want = r.q[(y >> 3) * 2 + (x >> 3)];
                const size_t i = (size_t)(y * 16 + x);
                if (r.depth == 2) {
                    for (int c = 0; c < 3; c++) ASSERT_EQ(out[i * 3 + c], want) << x << "," << y;
                } else {
                    ASSERT_EQ((uint32_t)(out[i * 2] | out[i * 2 + 1] << 8), want) << x << "," << y;
                }
            }
    }
}

// CPU reads of the data port give a colour macroblock as its four 8x8
// blocks in turn (top left, top right, bottom left, bottom right), each row
// by row; channel 1 gives the 16x16 rows. With the quadrants of the test
// above, the CPU sees 64 pixels of each quadrant's value in that order.
TEST_F(MdecTest, CpuReadsGiveEightByEightBlocks) {
    const std::vector<uint16_t> mb = {0x0000, 0xFE00, 0x0000, 0xFE00, 0x0040, 0xFE00,
                                      0x0080, 0xFE00, 0x03C0, 0xFE00, 0x0000, 0xFE00};
    decode(mb, 2);
    std::vector<uint8_t> out = drain_cpu();
    ASSERT_EQ(out.size(), 768u);
    const uint8_t q24[4] = {0x88, 0x90, 0x78, 0x80};
    for (size_t i = 0; i < out.size(); i++) ASSERT_EQ(out[i], q24[i / 192]) << "byte " << i;
    decode(mb, 3);
    out = drain_cpu();
    ASSERT_EQ(out.size(), 512u);
    const uint16_t q15[4] = {0x4631, 0x4A52, 0x3DEF, 0x4210};
    for (size_t i = 0; i < out.size(); i += 2) ASSERT_EQ(out[i] | out[i + 1] << 8, q15[i / 128]) << "byte " << i;

    // Within a block, rows of eight: two macroblocks of an image whose pixels
    // all differ, read both ways.
    const mdeckit::Stream st =
        mdeckit::encode(mdeckit::smooth_image(32, 16), mdeckit::flat_table(2), mdeckit::flat_table(2), 8);
    cmd(mdeckit::quant_command(st.luma, st.chroma));
    for (uint32_t depth : {2u, 3u}) {
        const uint32_t bpp = depth == 2 ? 3 : 2;
        decode(st.halfwords, depth);
        const std::vector<uint8_t> dma = drain();
        decode(st.halfwords, depth);
        const std::vector<uint8_t> cpu = drain_cpu();
        ASSERT_EQ(dma.size(), 2u * 256u * bpp);
        ASSERT_EQ(cpu.size(), dma.size());
        size_t k = 0;
        for (uint32_t m = 0; m < 2; m++)
            for (uint32_t blk = 0; blk < 4; blk++)
                for (uint32_t y = 0; y < 8; y++)
                    for (uint32_t x = 0; x < 8; x++)
                        for (uint32_t c = 0; c < bpp; c++, k++) {
                            const uint32_t px = (blk & 1) * 8 + x, py = (blk >> 1) * 8 + y;
                            ASSERT_EQ(cpu[k], dma[m * 256 * bpp + (py * 16 + px) * bpp + c])
                                << "depth " << depth << " macroblock " << m << " block " << blk << " at " << x << ","
                                << y;
                        }
    }
}

// A lone AC coefficient at scan 1 is the first horizontal frequency: rows
// are equal and vary along x; at scan 2 the first vertical one: columns.
TEST_F(MdecTest, LoneAcCoefficientsVaryAlongOneAxis) {
    for (uint16_t ac : {(uint16_t)0x0014, (uint16_t)0x0414}) {
        // No end word: the input ends with the block.
        decode({0x2000, ac}, 1, true);
        const std::vector<uint8_t> out = drain();
        ASSERT_EQ(out.size(), 64u);
        const bool along_x = ac == 0x0014;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) {
                const uint8_t ref = along_x ? out[x] : out[y * 8];
                EXPECT_EQ(out[y * 8 + x], ref) << "ac " << ac << " at " << x << "," << y;
            }
        const int first = (int8_t)out[0], last = (int8_t)(along_x ? out[7] : out[56]);
        EXPECT_GT(first, 0);
        EXPECT_EQ(first, -last);  // odd symmetry of the first basis function
    }
}

TEST_F(MdecTest, InputEndingAfterCbDropsTheMacroblock) {
    decode({0x0040, 0xFE00, 0x0040, 0xFE00}, 2);
    EXPECT_EQ(mstatus().output_size, 0u);
    EXPECT_EQ(mstatus().decode_macroblocks, 0u);
    EXPECT_EQ(mstatus().decode_blocks, 2u);
    EXPECT_EQ(mstatus().decode_stop_reason, 4u);
    EXPECT_EQ(status() & 0x80000000u, 0x80000000u);
}

TEST_F(MdecTest, RecentColourDecodeWindow) {
    g_psx_frame_count = 100;
    EXPECT_FALSE(psx_mdec_used_within(10));
    decode({0x0040, 0xFE00}, 0);  // mono does not count
    EXPECT_FALSE(psx_mdec_used_within(10));
    decode({0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00, 0x0000, 0xFE00}, 3);
    EXPECT_TRUE(psx_mdec_used_within(0));
    g_psx_frame_count = 105;
    EXPECT_TRUE(psx_mdec_used_within(5));
    EXPECT_FALSE(psx_mdec_used_within(4));
}

// A decode word count of 0xFFFF: bounded input, every halfword consumed.
TEST_F(MdecTest, LargestDecodeIsBounded) {
    psx_mdec_write32(kData, mdeckit::decode_command(0xFFFF, 0));
    for (uint32_t i = 0; i < 0xFFFF; i++) psx_mdec_write32(kData, 0x0001FE00u);
    EXPECT_EQ(mstatus().busy, 0u);
    EXPECT_EQ(mstatus().decode_input_pos, 0x1FFFEu);
    EXPECT_EQ(mstatus().output_size, mstatus().decode_blocks * 32u);  // 4 bits a pixel
}


// ---- snapshot section -----------------------------------------------------------

std::vector<uint8_t> save_section() {
    std::vector<uint8_t> b(psx_mdec_snapshot_size());
    psx_mdec_snapshot_save(b.data());
    return b;
}

void put32(std::vector<uint8_t> &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (8 * i));
}

// A decode cut in the middle of its parameters, saved, overwritten by other
// work and restored, ends with the bytes of the uninterrupted decode; so
// does output saved half read.
TEST_F(MdecTest, SnapshotSectionResumesADecode) {
    const mdeckit::Stream st =
        mdeckit::encode(mdeckit::smooth_image(32, 16), mdeckit::typical_table(), mdeckit::flat_table(3), 8);
    const std::vector<uint32_t> words = mdeckit::pack(st.halfwords);
    cmd(mdeckit::quant_command(st.luma, st.chroma));
    psx_mdec_write32(kCtrl, 0x60000000u);
    psx_mdec_write32(kData, mdeckit::decode_command((uint32_t)words.size(), 2));
    cmd(words);
    const std::vector<uint8_t> whole = drain_cpu();
    ASSERT_EQ(whole.size(), 2u * 768u);

    psx_mdec_write32(kData, mdeckit::decode_command((uint32_t)words.size(), 2));
    const size_t half = words.size() / 2;
    for (size_t i = 0; i < half; i++) psx_mdec_write32(kData, words[i]);
    const uint32_t status_before = status();
    const std::vector<uint8_t> mid = save_section();
    EXPECT_EQ(mid.size(), 296u + 4u * half);
    // Other tables, another command and a reset in between.
    psx_mdec_reset();
    cmd(mdeckit::quant_command(mdeckit::flat_table(9), mdeckit::flat_table(9)));
    psx_mdec_write32(kData, 0x30000040u);
    ASSERT_EQ(psx_mdec_snapshot_restore(mid.data(), (uint32_t)mid.size()), 1);
    EXPECT_EQ(status(), status_before);
    for (size_t i = half; i < words.size(); i++) psx_mdec_write32(kData, words[i]);
    std::vector<uint8_t> got;
    for (int k = 0; k < 100; k++) {
        const uint32_t w = psx_mdec_read32(kData);
        for (int b = 0; b < 4; b++) got.push_back((uint8_t)(w >> (8 * b)));
    }
    // Output half read: 400 bytes gone, the rest after a restore.
    const std::vector<uint8_t> out_mid = save_section();
    EXPECT_EQ(out_mid.size(), 296u + 2u * 768u);
    psx_mdec_reset();
    ASSERT_EQ(psx_mdec_snapshot_restore(out_mid.data(), (uint32_t)out_mid.size()), 1);
    const std::vector<uint8_t> rest = drain_cpu();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == whole);
    // Drained: the section is the fixed part alone, with the tables.
    EXPECT_EQ(save_section().size(), 296u);
}

// A refused blob changes nothing: every field out of range, and sizes that
// do not match the counts.
TEST_F(MdecTest, SnapshotSectionRefusals) {
    psx_mdec_write32(kData, 0x30000010u);  // 32 halfwords expected
    for (int i = 0; i < 3; i++) psx_mdec_write32(kData, 0xFE000000u);
    const std::vector<uint8_t> good = save_section();
    ASSERT_EQ(good.size(), 296u + 12u);
    struct Bad {
        const char *what;
        size_t off;
        uint32_t value;
    } bad[] = {
        {"receiving 2", 4, 2},
        {"expected not the command's", 8, 30},
        {"received all expected", 12, 32},
        {"dma-in enable 2", 16, 2},
        {"dma-out enable 2", 20, 2},
        {"idle status above 16 bits", 24, 0x10000},
        {"depth 4", 28, 4},
        {"output size not whole blocks", 32, 4},
        {"output position past the size", 36, 4},
        {"command without parameters", 0, 0x80000010u},
    };
    auto refused = [&](const std::vector<uint8_t> &blob, const char *what) {
        EXPECT_EQ(psx_mdec_snapshot_restore(blob.data(), (uint32_t)blob.size()), 0) << what;
        EXPECT_TRUE(save_section() == good) << what;
    };
    for (const Bad &b : bad) {
        std::vector<uint8_t> blob = good;
        put32(blob, b.off, b.value);
        refused(blob, b.what);
    }
    {
        // Not receiving, yet halfwords held.
        std::vector<uint8_t> blob = good;
        put32(blob, 4, 0);
        refused(blob, "idle with halfwords");
    }
    {
        // A scale entry no halfword shifted down by 3 gives.
        std::vector<uint8_t> blob = good;
        blob[168] = 0x00;
        blob[169] = 0x10;  // 4096
        refused(blob, "scale 4096");
    }
    {
        // Output of one 4-bit block claimed, none present.
        std::vector<uint8_t> blob = good;
        put32(blob, 32, 32);
        refused(blob, "output bytes missing");
        blob.resize(blob.size() + 32, 0);
        put32(blob, 36, 2);
        refused(blob, "position inside a word");
        put32(blob, 36, 4);
        EXPECT_EQ(psx_mdec_snapshot_restore(blob.data(), (uint32_t)blob.size()), 1);
        ASSERT_EQ(psx_mdec_snapshot_restore(good.data(), (uint32_t)good.size()), 1);
    }
    std::vector<uint8_t> blob = good;
    blob.push_back(0);
    refused(blob, "one byte too many");
    blob.resize(good.size() - 1);
    refused(blob, "one byte short");
    refused(std::vector<uint8_t>(good.begin(), good.begin() + 295), "shorter than the fixed part");
    EXPECT_EQ(psx_mdec_snapshot_restore(nullptr, 296), 0);
    EXPECT_EQ(psx_mdec_snapshot_restore(good.data(), (uint32_t)good.size()), 1);
}

}  // namespace
