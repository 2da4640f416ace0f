// Images through the kit's encoder and the MDEC, against the float reference
// decoder and against the source.
#include <cstdio>
#include <cstdlib>

#include "tests/devices/mdec_test_util.h"

using namespace mdectest;

namespace {

// The tables go in before the stream because its coefficients were quantised with them; sending
// them on each call keeps a decode independent of the tables an earlier one loaded.
std::vector<uint8_t> mdec_decode(const mdeckit::Stream &s, uint32_t depth) {
    cmd(mdeckit::quant_command(s.luma, s.chroma));
    decode(s.halfwords, depth);
    return drain();
}

struct Case {
    const char *name;
    mdeckit::Image img;
};

// Both images are 64x48, so 4 x 3 = 12 macroblocks, the count behind the size checks below.
std::vector<Case> images() {
    return {{"smooth", mdeckit::smooth_image(64, 48)},
            {"checkerboard", mdeckit::checkerboard(64, 48, 8, 0xE03020u, 0x2080C0u)}};
}

TEST_F(MdecTest, AgainstTheReferenceDecoder) {
    mdeckit::Table chroma = mdeckit::typical_table();
    // Every chroma entry differs from its luma counterpart, so mixing up the two tables would show
    // in the comparison.
    for (uint8_t &q : chroma) q = (uint8_t)(q + 4);
    for (const Case &c : images()) {
        SCOPED_TRACE(c.name);
        const mdeckit::Stream s = mdeckit::encode(c.img, mdeckit::typical_table(), chroma, 2);
        const std::vector<uint8_t> got2 = mdec_decode(s, 2);
        const std::vector<uint8_t> ref2 = mdeckit::reference_decode(s, 2);
        // At depth 2 a macroblock is 16 x 16 pixels of 3 bytes, 768 in all; at depth 3 it is 2
        // bytes a pixel, 512.
        ASSERT_EQ(got2.size(), 12u * 768u);
        ASSERT_EQ(ref2.size(), got2.size());
        const double p = mdeckit::psnr(got2, ref2);
        EXPECT_GE(p, 45.0);
        // PSNR averages the error over the image, so this also bounds the worst single byte.
        EXPECT_LE(mdeckit::max_diff(got2, ref2), 3);
        std::printf("%s: depth 2 against the reference %.1f dB, largest difference %d\n", c.name, p,
                    mdeckit::max_diff(got2, ref2));

        const std::vector<uint8_t> got3 = mdec_decode(s, 3);
        const std::vector<uint8_t> ref3 = mdeckit::reference_decode(s, 3);
        ASSERT_EQ(got3.size(), 12u * 512u);
        ASSERT_EQ(ref3.size(), got3.size());
        // Pixels are little-endian halfwords with three 5-bit channels: 0x7C1F splits into 31, 0,
        // 31. Bit 15 is not compared.
        for (size_t i = 0; i < got3.size(); i += 2) {
            const uint32_t g = got3[i] | got3[i + 1] << 8, r = ref3[i] | ref3[i + 1] << 8;
            for (int ch = 0; ch < 3; ch++)
                ASSERT_LE(std::abs((int)((g >> (5 * ch)) & 31) - (int)((r >> (5 * ch)) & 31)), 1) << "pixel " << i / 2;
        }
    }
}

TEST_F(MdecTest, AgainstTheSource) {
    for (const Case &c : images()) {
        SCOPED_TRACE(c.name);
        const mdeckit::Stream s = mdeckit::encode(c.img, mdeckit::flat_table(2), mdeckit::flat_table(2), 8);
        const std::vector<uint8_t> got = mdec_decode(s, 2);
        ASSERT_EQ(got.size(), 12u * 768u);
        // The bound is lower than against the reference because the encoder's own quantisation
        // loss counts here too.
        const double p = mdeckit::psnr(got, mdeckit::source_layout(c.img));
        EXPECT_GE(p, 35.0);
        std::printf("%s: against the source %.1f dB\n", c.name, p);
    }
}

}  // namespace
