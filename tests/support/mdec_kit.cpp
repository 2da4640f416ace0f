/*
 * Turns RGB images into the run-length input stream of the MDEC and works out, in floating point,
 * the pixels that stream should decode to. encode cuts an image into 16 x 16 macroblocks, and
 * encode_block picks each coefficient value by trying candidates through dequantise, the function
 * reference_decode also uses, so both ends agree on rounding. The reference reads the stream's
 * blocks and not its halfwords, so it says nothing about the run-length packing. source_layout
 * puts the original pixels in the same order, ready for psnr and max_diff.
 */
#include "tests/support/mdec_kit.h"

#include <algorithm>
#include <cmath>

namespace mdeckit {

// Index 3 holds 16, which is row 2, column 0: the high three bits give the vertical frequency and
// the low three the horizontal one.
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

namespace {
constexpr double kPi = 3.14159265358979323846;
// The weight for frequency 0 makes the basis orthonormal, so one basis serves both the forward
// transform and the inverse.
inline double cr(int r) { return r == 0 ? 1.0 / std::sqrt(2.0) : 1.0; }
// Orthonormal DCT basis value of frequency u at sample x.
inline double basis(int u, int x) { return 0.5 * cr(u) * std::cos((2 * x + 1) * u * kPi / 16.0); }
inline int32_t clampi(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
inline double clampd(double v, double lo, double hi) { return v < lo ? lo : v > hi ? hi : v; }
// Moves v by 8 against the given sign, half of a whole coefficient unit of 16; sign 0 leaves v as
// it is.
inline int32_t round_mag(int32_t v, int32_t sign) { return v + (sign < 0 ? 8 : sign > 0 ? -8 : 0); }
}  // namespace

// Row 0 is 23170 throughout and the largest magnitude elsewhere is 32138, so every entry fits a
// signed halfword.
std::array<uint16_t, 64> scale_table() {
    std::array<uint16_t, 64> s{};
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            s[8 * r + c] = (uint16_t)(int16_t)std::lround(32768.0 * cr(r) * std::cos((2 * c + 1) * r * kPi / 16.0));
    return s;
}

Table typical_table() {
    static const uint8_t natural[64] = {8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37,
                                        19, 22, 26, 27, 29, 34, 34, 38, 22, 22, 26, 27, 29, 34, 37, 40,
                                        22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32, 35, 40, 48, 58,
                                        26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};
    Table t{};
    // The numbers above are row-major, but dequantise indexes by scan position: t[3] takes
    // natural[16], which is 19.
    for (int k = 0; k < 64; k++) t[k] = natural[kZigzag[k]];
    return t;
}

Table flat_table(uint8_t v) {
    Table t;
    t.fill(v);
    return t;
}

std::vector<uint32_t> scale_command(const std::array<uint16_t, 64> &s) {
    std::vector<uint32_t> w{0x60000000u};
    for (int i = 0; i < 64; i += 2) w.push_back((uint32_t)s[i] | (uint32_t)s[i + 1] << 16);
    return w;
}

// Luma has to come first, since both tables travel as one run of 128 bytes, lowest index in the
// low byte; with the command that makes 33 words.
std::vector<uint32_t> quant_command(const Table &luma, const Table &chroma) {
    std::vector<uint32_t> w{0x40000001u};
    uint8_t bytes[128];
    std::copy(luma.begin(), luma.end(), bytes);
    std::copy(chroma.begin(), chroma.end(), bytes + 64);
    for (int i = 0; i < 128; i += 4)
        w.push_back((uint32_t)bytes[i] | (uint32_t)bytes[i + 1] << 8 | (uint32_t)bytes[i + 2] << 16 |
                    (uint32_t)bytes[i + 3] << 24);
    return w;
}

// Depth sits in bits 27 and 28, and words is cut to 16 bits. With words 0x20, depth 3 and both
// flags false the result is 0x38000020.
uint32_t decode_command(uint32_t words, uint32_t depth, bool is_signed, bool bit15) {
    return 0x20000000u | (depth & 3u) << 27 | (is_signed ? 1u << 26 : 0u) | (bit15 ? 1u << 25 : 0u) | (words & 0xFFFFu);
}

std::vector<uint32_t> pack(const std::vector<uint16_t> &hw) {
    std::vector<uint32_t> w;
    for (size_t i = 0; i < hw.size(); i += 2)
        w.push_back((uint32_t)hw[i] | (uint32_t)(i + 1 < hw.size() ? hw[i + 1] : 0xFE00u) << 16);
    return w;
}

// The three waves stay within 38..218, 40..160 and 70..210, so the byte casts do not wrap.
Image smooth_image(int w, int h) {
    Image img{w, h, std::vector<uint8_t>((size_t)w * h * 3)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t *p = &img.rgb[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)std::lround(128 + 90 * std::sin(x * 0.09) * std::cos(y * 0.05));
            p[1] = (uint8_t)std::lround(100 + 60 * std::cos((x + y) * 0.06));
            p[2] = (uint8_t)std::lround(140 + 70 * std::sin(y * 0.08 + 1.0));
        }
    return img;
}

// The cell holding pixel (0, 0) gets colour a; cell must not be zero, as it divides both
// coordinates.
Image checkerboard(int w, int h, int cell, uint32_t a, uint32_t b) {
    Image img{w, h, std::vector<uint8_t>((size_t)w * h * 3)};
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint32_t c = ((x / cell + y / cell) & 1) ? b : a;
            uint8_t *p = &img.rgb[((size_t)y * w + x) * 3];
            p[0] = (uint8_t)(c >> 16);
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)c;
        }
    return img;
}

// The result is 16 times the coefficient. For k above 0, e 3 with table entry 16 and qs 2 gives d
// 32, then 96 >> 3 = 12, times 16 is 192, less 8 is 184, or 11.5. Position 0 ignores qs. A zero
// divisor gives e * 32 without rounding.
int32_t dequantise(int32_t e, uint32_t k, uint32_t qs, const Table &q) {
    int32_t v;
    if (k == 0) {
        v = q[0] ? round_mag(e * q[0] * 16, e) : e * 32;
    } else {
        const int32_t d = q[k] * (int32_t)qs;
        v = d ? round_mag(((e * d) >> 3) * 16, e) : e * 32;
    }
    return clampi(v, -0x4000, 0x3FFF);
}

namespace {

// Signed samples (about -128..127) of one 8x8 block -> chosen values.
Block encode_block(const double f[64], const Table &q, uint32_t qs) {
    Block b;
    b.qs = qs;
    for (int k = 0; k < 64; k++) {
        const int u = kZigzag[k] >> 3, v = kZigzag[k] & 7;
        double F = 0;
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++) F += f[y * 8 + x] * basis(u, y) * basis(v, x);
        // Scaled by 16 to compare directly with what dequantise returns.
        const double target = 16.0 * F;
        // What one step of e adds before rounding: (e * d >> 3) * 16 is about 2 * e * d. The 32
        // mirrors dequantise's fallback and keeps the division below from having a zero divisor.
        const double step = k == 0 ? (q[0] ? 16.0 * q[0] : 32.0) : (q[k] * qs != 0 ? 2.0 * q[k] * qs : 32.0);
        const int32_t e0 = (int32_t)std::lround(target / step);
        int32_t best = 0;
        double best_err = 1e300;
        // The division ignores the shift and the 8 taken off, so neighbours up to 2 away are tried
        // as well; a tie keeps the lower value.
        for (int32_t e = e0 - 2; e <= e0 + 2; e++) {
            // -512 with the largest scale field would read as the end word.
            const int32_t ec = clampi(e, -511, 511);
            const double err = std::fabs(dequantise(ec, (uint32_t)k, qs, q) - target);
            if (err < best_err) {
                best_err = err;
                best = ec;
            }
        }
        b.e[k] = best;
    }
    return b;
}

double to_signed_y(const uint8_t *p) { return 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2] - 128.0; }

}  // namespace

// The first halfword carries the scale and value 0. Each later one carries the count of zeros
// skipped and a non-zero value: if e[3] = 5 is the first after position 0, it becomes 2 << 10 | 5
// = 0x805. Zeros at the tail are covered by the end word. qs must fit six bits.
std::vector<uint16_t> halfwords_of(const Block &b) {
    std::vector<uint16_t> hw;
    hw.push_back((uint16_t)(b.qs << 10 | ((uint32_t)b.e[0] & 0x3FFu)));
    int prev = 0;
    for (int k = 1; k < 64; k++) {
        if (b.e[k] == 0) continue;
        hw.push_back((uint16_t)((uint32_t)(k - prev - 1) << 10 | ((uint32_t)b.e[k] & 0x3FFu)));
        prev = k;
    }
    hw.push_back(0xFE00u);
    return hw;
}

// Pixels right of or below the last whole macroblock are dropped.
Stream encode(const Image &img, const Table &luma, const Table &chroma, uint32_t qs) {
    Stream s;
    s.luma = luma;
    s.chroma = chroma;
    s.mb_w = img.w / 16;
    s.mb_h = img.h / 16;
    auto px = [&](int x, int y) { return &img.rgb[((size_t)y * img.w + x) * 3]; };
    for (int my = 0; my < s.mb_h; my++)
        for (int mx = 0; mx < s.mb_w; mx++) {
            double cr_s[64], cb_s[64], y_s[4][64];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    double r = 0, g = 0, b = 0;
                    for (int dy = 0; dy < 2; dy++)
                        for (int dx = 0; dx < 2; dx++) {
                            // Each chroma sample averages a 2 x 2 pixel square, so one 8 x 8 block
                            // spans the macroblock.
                            const uint8_t *p = px(mx * 16 + 2 * x + dx, my * 16 + 2 * y + dy);
                            r += p[0];
                            g += p[1];
                            b += p[2];
                        }
                    r /= 4;
                    g /= 4;
                    b /= 4;
                    const double Y = 0.299 * r + 0.587 * g + 0.114 * b;
                    // Divides by the factors reference_decode multiplies by, so the colour
                    // conversion cancels out.
                    cr_s[y * 8 + x] = (r - Y) / (359.0 / 256.0);
                    cb_s[y * 8 + x] = (b - Y) / (454.0 / 256.0);
                }
            for (int q = 0; q < 4; q++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        y_s[q][y * 8 + x] = to_signed_y(px(mx * 16 + (q & 1) * 8 + x, my * 16 + (q >> 1) * 8 + y));
            // The order Cr, Cb, then the four luma blocks is what reference_decode relies on when
            // it picks tables and samples by index.
            s.blocks.push_back(encode_block(cr_s, chroma, qs));
            s.blocks.push_back(encode_block(cb_s, chroma, qs));
            for (int q = 0; q < 4; q++) s.blocks.push_back(encode_block(y_s[q], luma, qs));
        }
    for (const Block &b : s.blocks) {
        const std::vector<uint16_t> hw = halfwords_of(b);
        s.halfwords.insert(s.halfwords.end(), hw.begin(), hw.end());
    }
    while (s.halfwords.size() % 64) s.halfwords.push_back(0xFE00u);
    return s;
}

std::vector<uint8_t> reference_decode(const Stream &s, uint32_t depth) {
    std::vector<uint8_t> out;
    // An incomplete group of six blocks at the end is ignored.
    for (size_t m = 0; m + 6 <= s.blocks.size(); m += 6) {
        double pix[6][64];
        for (int i = 0; i < 6; i++) {
            const Block &b = s.blocks[m + i];
            const Table &q = i < 2 ? s.chroma : s.luma;
            double c[64] = {};
            for (int k = 0; k < 64; k++) c[kZigzag[k]] = dequantise(b.e[k], (uint32_t)k, b.qs, q) / 16.0;
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    double v = 0;
                    for (int u = 0; u < 8; u++)
                        for (int w = 0; w < 8; w++) v += c[u * 8 + w] * basis(u, y) * basis(w, x);
                    // Clamped before the colour conversion, so overshoot in one block is cut
                    // before it can mix with the others.
                    pix[i][y * 8 + x] = clampd(v, -128, 127);
                }
        }
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++) {
                // Pixel (9, 3) reads luma block 3 at sample 3 * 8 + 1 = 25 and both chroma blocks
                // at 1 * 8 + 4 = 12, each chroma sample serving four pixels.
                const double Y = pix[2 + (y >> 3) * 2 + (x >> 3)][(y & 7) * 8 + (x & 7)];
                const double Cr = pix[0][(y >> 1) * 8 + (x >> 1)], Cb = pix[1][(y >> 1) * 8 + (x >> 1)];
                const double rgb[3] = {Y + Cr * 359.0 / 256.0, Y - Cb * 88.0 / 256.0 - Cr * 183.0 / 256.0,
                                       Y + Cb * 454.0 / 256.0};
                if (depth == 2) {
                    for (double v : rgb) out.push_back((uint8_t)(clampi((int32_t)std::lround(v), -128, 127) + 128));
                } else {
                    uint32_t hw = 0;
                    for (int c = 0; c < 3; c++) {
                        // Full brightness is 255 / 8 = 31.875, which rounds to 32, so the clamp to
                        // 31 keeps it from spilling into the next colour's bits.
                        const double u = clampd(rgb[c], -128, 127) + 128.0;
                        hw |= (uint32_t)clampi((int32_t)std::lround(u / 8.0), 0, 31) << (5 * c);
                    }
                    out.push_back((uint8_t)hw);
                    out.push_back((uint8_t)(hw >> 8));
                }
            }
    }
    return out;
}

std::vector<uint8_t> source_layout(const Image &img) {
    std::vector<uint8_t> out;
    for (int my = 0; my < img.h / 16; my++)
        for (int mx = 0; mx < img.w / 16; mx++)
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 16; x++) {
                    const uint8_t *p = &img.rgb[((size_t)(my * 16 + y) * img.w + mx * 16 + x) * 3];
                    out.insert(out.end(), p, p + 3);
                }
    return out;
}

Stream guest_frame() {
    Table chroma = typical_table();
    // The largest typical entry is 83, so adding 4 stays within a byte.
    for (uint8_t &q : chroma) q = (uint8_t)(q + 4);
    return encode(smooth_image(64, 48), typical_table(), chroma, 2);
}

// Compares just the common length, so callers must check sizes themselves. Equal or empty input
// gives 99 in place of an infinite ratio; a mean squared error of 1 gives about 48.1.
double psnr(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    const size_t n = std::min(a.size(), b.size());
    double se = 0;
    for (size_t i = 0; i < n; i++) {
        const double d = (double)a[i] - b[i];
        se += d * d;
    }
    if (n == 0 || se == 0) return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 / (se / n));
}

int max_diff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    int m = 0;
    for (size_t i = 0; i < std::min(a.size(), b.size()); i++) m = std::max(m, std::abs((int)a[i] - (int)b[i]));
    return m;
}

}  // namespace mdeckit
