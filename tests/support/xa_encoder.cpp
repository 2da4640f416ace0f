/*
 * Turns 16-bit samples into sound groups by trying each filter and range on a unit and decoding
 * the result as it goes, so the error measured is the one a player would hear. The chosen unit's
 * decoded history feeds the next one, so units must be encoded in playing order. Stereo keeps a
 * history per channel, while mono runs one through both nibbles. Callers keep these histories
 * between sectors.
 */
#include "tests/support/xa_encoder.h"

#include <cstring>

namespace xa_encoder {
namespace {

// Predictor weights in 64ths: filter 2 predicts (115 * s1 - 52 * s2 + 32) >> 6.
constexpr int32_t kK0[4] = {0, 60, 115, 98};
constexpr int32_t kK1[4] = {0, 0, -52, -55};

int32_t clamp16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : (int32_t)v); }

// Encodes 28 samples (stride apart); writes nibbles into out (stride 1) and
// returns the header byte. The history advances as the decoder's will.
uint8_t encode_unit(const int16_t *x, int stride, int8_t *out, History &h) {
    // -1 means no candidate yet, so the first is taken whatever its error.
    int64_t best_err = -1;
    uint8_t best_header = 0;
    int8_t best[28];
    History best_h;
    for (int filter = 0; filter < 4; filter++) {
        for (int range = 0; range <= 12; range++) {
            // Range 12 gives a step of 1 and range 0 a step of 4096.
            const int shift = 12 - range;
            History t = h;
            int8_t n[28];
            int64_t err = 0;
            for (int i = 0; i < 28; i++) {
                const int32_t pred = (t.s1 * kK0[filter] + t.s2 * kK1[filter] + 32) >> 6;
                const int32_t want = x[i * stride] - pred;
                // Nearest step, rounded half away from zero.
                const int32_t step = 1 << shift;
                // With a step of 16, want = 24 gives 2 and -24 gives -2. The result is then held
                // to what a signed nibble can store.
                int32_t q = want >= 0 ? (want + step / 2) >> shift : -((-want + step / 2) >> shift);
                q = q < -8 ? -8 : (q > 7 ? 7 : q);
                const int32_t s = clamp16((int64_t)q * step + pred);
                const int64_t d = (int64_t)x[i * stride] - s;
                err += d * d;
                n[i] = (int8_t)q;
                t.s2 = t.s1;
                t.s1 = s;
            }
            // The strict comparison keeps the first of equal candidates, so silence with zero
            // history gets header 0.
            if (best_err < 0 || err < best_err) {
                best_err = err;
                best_header = (uint8_t)(range | filter << 4);
                std::memcpy(best, n, sizeof best);
                best_h = t;
            }
        }
    }
    std::memcpy(out, best, sizeof best);
    h = best_h;
    return best_header;
}

// Unit headers go at 4-11; the copies at 0-3 and 12-15 as the format has them.
void copy_headers(uint8_t *group) {
    std::memcpy(group, group + 4, 4);
    std::memcpy(group + 12, group + 8, 4);
}

}  // namespace

Groups encode_stereo(const int16_t *frames, History &left, History &right) {
    Groups g(18 * 128, 0);
    for (int grp = 0; grp < 18; grp++) {
        uint8_t *group = &g[grp * 128];
        for (int c = 0; c < 4; c++) {
            // A group takes 112 frames, 28 for each pair of units.
            const int16_t *f = frames + 2 * (grp * 112 + c * 28);
            int8_t l[28], r[28];
            group[4 + 2 * c] = encode_unit(f, 2, l, left);
            group[5 + 2 * c] = encode_unit(f + 1, 2, r, right);
            // Masking keeps the two's complement nibble: -3 is stored as 13.
            for (int i = 0; i < 28; i++) group[16 + c + 4 * i] = (uint8_t)((l[i] & 15) | (r[i] & 15) << 4);
        }
        copy_headers(group);
    }
    return g;
}

Groups encode_mono(const int16_t *samples, History &h) {
    Groups g(18 * 128, 0);
    for (int grp = 0; grp < 18; grp++) {
        uint8_t *group = &g[grp * 128];
        for (int c = 0; c < 4; c++) {
            const int16_t *s = samples + grp * 224 + c * 56;
            int8_t lo[28], hi[28];
            group[4 + 2 * c] = encode_unit(s, 1, lo, h);
            // This unit must follow the one above, whose final history it starts from.
            group[5 + 2 * c] = encode_unit(s + 28, 1, hi, h);
            for (int i = 0; i < 28; i++) group[16 + c + 4 * i] = (uint8_t)((lo[i] & 15) | (hi[i] & 15) << 4);
        }
        copy_headers(group);
    }
    return g;
}

Groups constant(uint8_t header, int nibble) {
    Groups g(18 * 128, 0);
    for (int grp = 0; grp < 18; grp++) {
        uint8_t *group = &g[grp * 128];
        std::memset(group, header, 16);
        // Both nibbles are equal, so 7 fills the data with 0x77.
        std::memset(group + 16, (nibble & 15) | (nibble & 15) << 4, 112);
    }
    return g;
}

std::vector<uint8_t> form2_data(const Groups &g) {
    std::vector<uint8_t> d(2324, 0);
    // The size check keeps a short Groups from being read past its end.
    std::memcpy(d.data(), g.data(), g.size() < 2304 ? g.size() : 2304);
    return d;
}

}  // namespace xa_encoder
