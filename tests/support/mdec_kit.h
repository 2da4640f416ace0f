// MDEC test kit: images, an encoder that writes the decoder's input stream
// (forward DCT in double, each coefficient set to the value whose
// dequantisation is nearest, zigzag, run-length halfwords ending 0xFE00,
// padded with 0xFE00 to whole 32-word blocks), the command words, and a float
// reference decoder.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace mdeckit {

using Table = std::array<uint8_t, 64>;  // indexed by scan position

// Scan position -> row-major index.
extern const uint8_t kZigzag[64];

// Halfword 8r + c = round(32768 c_r cos((2c + 1) r pi / 16)), c_0 = 1/sqrt(2).
std::array<uint16_t, 64> scale_table();
// The usual intra table of movie streams, in scan order.
Table typical_table();
Table flat_table(uint8_t v);

// Command words with their parameters.
std::vector<uint32_t> scale_command(const std::array<uint16_t, 64> &s);
std::vector<uint32_t> quant_command(const Table &luma, const Table &chroma);
uint32_t decode_command(uint32_t words, uint32_t depth, bool is_signed = false, bool bit15 = false);
// Halfwords packed low first into words (an odd count gets 0xFE00 after it).
std::vector<uint32_t> pack(const std::vector<uint16_t> &halfwords);

struct Image {
    int w = 0, h = 0;
    std::vector<uint8_t> rgb;  // 3 bytes a pixel, row-major
};
Image smooth_image(int w, int h);
// Squares of `cell` pixels in alternating colours a and b (0xRRGGBB).
Image checkerboard(int w, int h, int cell, uint32_t a, uint32_t b);

// One block as the encoder chose it: scale field and the 10-bit values by
// scan position.
struct Block {
    uint32_t qs = 0;
    std::array<int32_t, 64> e{};
};

struct Stream {
    std::vector<uint16_t> halfwords;  // padded to whole 32-word blocks
    std::vector<Block> blocks;        // Cr, Cb, Y1..Y4 per macroblock
    Table luma{}, chroma{};
    int mb_w = 0, mb_h = 0;           // macroblocks across and down (row by row)
};
// Macroblocks row by row; qs is the quantiser scale of every AC word.
Stream encode(const Image &img, const Table &luma, const Table &chroma, uint32_t qs);
// Halfwords of the stream without its padding.
std::vector<uint16_t> halfwords_of(const Block &b);

// The dequantised coefficient of value e at scan position k.
int32_t dequantise(int32_t e, uint32_t k, uint32_t qs, const Table &q);
// The reference decode, macroblock after macroblock as the decoder lays them
// out: depth 2 gives 768 bytes each, depth 3 512.
std::vector<uint8_t> reference_decode(const Stream &s, uint32_t depth);
// The source image in the decoder's layout at depth 2.
std::vector<uint8_t> source_layout(const Image &img);

// The frame the guest program decodes: the smooth 64 x 48 image, the
// typical table for luma and a coarser one for chroma, quantiser scale 2.
Stream guest_frame();

double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);
int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b);

}  // namespace mdeckit
