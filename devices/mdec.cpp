// MDEC: run-length coded macroblocks in, pixels out.
//
// A command collects its parameter halfwords from guest writes or DMA
// channel 0; a decode runs to its end inside the write of its last word and
// leaves the whole picture in the output buffer, which guest reads or DMA
// channel 1 drain. The buffer holds colour output in 16x16 macroblock order,
// which is what channel 1 delivers; CPU reads of the data port see each
// macroblock as its four 8x8 blocks in turn. Mono output is 8x8 blocks
// either way: a byte a pixel at depth 1, two pixels a byte at depth 0.
#include "devices/mdec.h"

#include <initializer_list>
#include <stdlib.h>
#include <string.h>

#include "frontend/frame.h"

#if defined(__SSE2__) && !defined(CORVANE_MDEC_SCALAR)
#include <emmintrin.h>
#define MDEC_SSE2 1
#else
#define MDEC_SSE2 0
#endif

namespace {

enum : uint32_t { kCmdDecode = 1, kCmdQuant = 2, kCmdScale = 3 };
constexpr uint16_t kEndOfBlock = 0xFE00u;

// Scan position -> row-major index of the 8x8 coefficient matrix.
constexpr uint8_t kZigzag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

struct Mdec {
    uint32_t command_word;
    uint32_t bit15, is_signed, depth, command;
    uint32_t receiving, expected, received;
    uint32_t block_field;
    uint32_t dma_in_en, dma_out_en;
    uint8_t q_luma[64], q_chroma[64];
    int32_t scale[64];  // S[r][c] at 8r + c
    uint32_t output_size, output_pos;
    uint32_t decode_count, macroblocks, blocks, stop_reason, input_pos, input_end;
    uint32_t out_words, underruns, dma_in_words;
    uint32_t last_status;
    // Status bits 0-15 while no parameter is awaited: 0 after a reset,
    // 0xFFFF after a command, a no-op command's own low bits.
    uint32_t idle_low;
    uint32_t out_depth;  // the depth the waiting output was decoded at
    bool underrun_traced;
};

Mdec g_m;
int64_t g_last_colour_frame = -1000;

// Kept across resets and commands: a movie frame costs no allocation after
// the first.
uint16_t *g_in = nullptr;
uint32_t g_in_cap = 0;
uint8_t *g_out = nullptr;
uint32_t g_out_cap = 0;

MdecTraceEntry g_trace[PSX_MDEC_TRACE_CAPACITY];
uint64_t g_trace_total = 0;

void trace(uint32_t kind, uint32_t value) {
    MdecTraceEntry &e = g_trace[g_trace_total & (PSX_MDEC_TRACE_CAPACITY - 1)];
    e.seq = g_trace_total++;
    e.frame = (uint32_t)g_psx_frame_count;
    e.kind = kind;
    e.value = value;
    e.command = g_m.command_word;
    e.input_count = g_m.received;
    e.expected_halfwords = g_m.expected;
    e.output_size = g_m.output_size;
    e.output_pos = g_m.output_pos;
    e.macroblocks = g_m.macroblocks;
    e.blocks = g_m.blocks;
    e.stop_reason = g_m.stop_reason;
    e.underruns = g_m.underruns;
}

bool grow_input(uint32_t halfwords) {
    if (halfwords <= g_in_cap) return true;
    uint32_t cap = g_in_cap ? g_in_cap : 256u;
    while (cap < halfwords) cap *= 2;
    void *p = realloc(g_in, (size_t)cap * sizeof(uint16_t));
    if (!p) return false;
    g_in = (uint16_t *)p;
    g_in_cap = cap;
    return true;
}

// Output capacity of at least need bytes; false when memory runs out.
bool grow_output(uint64_t need) {
    if (need <= g_out_cap) return true;
    uint64_t cap = g_out_cap ? g_out_cap : 4096u;
    while (cap < need) cap *= 2;
    if (cap > 0xFFFFFFFFu) return false;
    void *p = realloc(g_out, (size_t)cap);
    if (!p) return false;
    g_out = (uint8_t *)p;
    g_out_cap = (uint32_t)cap;
    return true;
}

// Room for n more output bytes; false (the bytes are dropped) when memory runs out.
bool reserve_output(uint32_t n) { return grow_output((uint64_t)g_m.output_size + n); }

inline int32_t sext10(uint32_t h) { return (int32_t)(h << 22) >> 22; }
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }
// Low 9 bits as a signed number, then the signed byte range.
inline int32_t to_pixel(int32_t v) { return clamp((int32_t)((uint32_t)v << 23) >> 23, -128, 127); }
inline int32_t round_mag(int32_t v, int32_t sign) { return v + (sign < 0 ? 8 : sign > 0 ? -8 : 0); }

#if MDEC_SSE2
// The scale matrix in the forms the transform's 16-bit multiply-adds take:
// for each pair of rows (2p, 2p + 1) of S, the two rows interleaved (lanes
// 0-3 and 4-7), and for each column i the pair (S[2p][i], S[2p+1][i]).
alignas(16) __m128i g_srow_lo[4], g_srow_hi[4];
int32_t g_scol_pair[4][8];

void prepare_scale() {
    for (int p = 0; p < 4; p++) {
        alignas(16) int16_t a[8], b[8];
        for (int j = 0; j < 8; j++) {
            a[j] = (int16_t)g_m.scale[(2 * p) * 8 + j];
            b[j] = (int16_t)g_m.scale[(2 * p + 1) * 8 + j];
        }
        const __m128i ra = _mm_load_si128((const __m128i *)a), rb = _mm_load_si128((const __m128i *)b);
        g_srow_lo[p] = _mm_unpacklo_epi16(ra, rb);
        g_srow_hi[p] = _mm_unpackhi_epi16(ra, rb);
        for (int i = 0; i < 8; i++) g_scol_pair[p][i] = (int32_t)((uint32_t)(uint16_t)a[i] | (uint32_t)(uint16_t)b[i] << 16);
    }
}

// T = (S^T C + 0x4000) >> 15, then P = (T S + 0x4000) >> 15, a row of eight
// 16-bit lanes at a time; pairs of coefficient rows (and of T's columns)
// that are all zero are skipped. T fits 16 bits: |S| <= 4096 and |C| <= 16384
// bound each sum of eight products by 2^29.
void idct(const int16_t *c, uint32_t rows, uint32_t cols, int8_t *out) {
    const __m128i round = _mm_set1_epi32(0x4000);
    __m128i acc_lo[8], acc_hi[8];
    for (int i = 0; i < 8; i++) acc_lo[i] = acc_hi[i] = _mm_setzero_si128();
    for (int p = 0; p < 4; p++) {
        if (!((rows >> (2 * p)) & 3u)) continue;
        const __m128i ra = _mm_load_si128((const __m128i *)(c + 16 * p));
        const __m128i rb = _mm_load_si128((const __m128i *)(c + 16 * p + 8));
        const __m128i lo = _mm_unpacklo_epi16(ra, rb), hi = _mm_unpackhi_epi16(ra, rb);
        for (int i = 0; i < 8; i++) {
            const __m128i sp = _mm_set1_epi32(g_scol_pair[p][i]);
            acc_lo[i] = _mm_add_epi32(acc_lo[i], _mm_madd_epi16(lo, sp));
            acc_hi[i] = _mm_add_epi32(acc_hi[i], _mm_madd_epi16(hi, sp));
        }
    }
    for (int i = 0; i < 8; i++) {
        const __m128i t = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(acc_lo[i], round), 15),
                                          _mm_srai_epi32(_mm_add_epi32(acc_hi[i], round), 15));
        __m128i plo = _mm_setzero_si128(), phi = _mm_setzero_si128();
        // Lane p of t (as 32 bits) holds the pair (T[i][2p], T[i][2p+1]).
#define MDEC_PAIR(p)                                                            \
        if ((cols >> (2 * p)) & 3u) {                                           \
            const __m128i tp = _mm_shuffle_epi32(t, (p) * 0x55);                \
            plo = _mm_add_epi32(plo, _mm_madd_epi16(g_srow_lo[p], tp));         \
            phi = _mm_add_epi32(phi, _mm_madd_epi16(g_srow_hi[p], tp));         \
        }
        MDEC_PAIR(0)
        MDEC_PAIR(1)
        MDEC_PAIR(2)
        MDEC_PAIR(3)
#undef MDEC_PAIR
        // Low 9 bits as a signed number; the byte pack clamps to -128..127.
        plo = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(plo, round), 15), 23), 23);
        phi = _mm_srai_epi32(_mm_slli_epi32(_mm_srai_epi32(_mm_add_epi32(phi, round), 15), 23), 23);
        const __m128i w = _mm_packs_epi32(plo, phi);
        _mm_storel_epi64((__m128i *)(out + 8 * i), _mm_packs_epi16(w, w));
    }
}
#else
void prepare_scale() {}

// T = (S^T C + 0x4000) >> 15, then P = (T S + 0x4000) >> 15, row by row;
// coefficient rows that are all zero are skipped.
void idct(const int16_t *c, uint32_t rows, uint32_t, int8_t *out) {
    const int32_t *s = g_m.scale;
    int32_t t[64];
    for (int i = 0; i < 8; i++) {
        int32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (uint32_t r = rows; r; r &= r - 1) {
            const int kr = __builtin_ctz(r);
            const int32_t f = s[kr * 8 + i];
            for (int j = 0; j < 8; j++) acc[j] += f * c[kr * 8 + j];
        }
        for (int j = 0; j < 8; j++) t[i * 8 + j] = (int16_t)((acc[j] + 0x4000) >> 15);
    }
    for (int i = 0; i < 8; i++) {
        int32_t acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        for (int kk = 0; kk < 8; kk++) {
            const int32_t f = t[i * 8 + kk];
            for (int j = 0; j < 8; j++) acc[j] += f * s[kk * 8 + j];
        }
        for (int j = 0; j < 8; j++) out[i * 8 + j] = (int8_t)to_pixel((acc[j] + 0x4000) >> 15);
    }
}
#endif

// One 8x8 block from the halfword stream at *pos (< end): dequantise with q,
// inverse transform with the scale matrix, pixels -128..127 row-major.
void psx_mdec_decode_block(uint32_t *pos, uint32_t end, const uint8_t *q, int8_t *out) {
    alignas(16) int16_t c[64];
    memset(c, 0, sizeof c);
    uint32_t rows = 0, cols = 0;  // rows and columns holding a nonzero coefficient
    uint32_t p = *pos;
    while (p + 1 < end && g_in[p] == kEndOfBlock) p++;
    const uint32_t dc = g_in[p++];
    const int32_t a = sext10(dc);
    const int32_t qs = (int32_t)(dc >> 10);
    int32_t v = q[0] ? round_mag(a * q[0] * 16, a) : a * 32;
    c[0] = (int16_t)clamp(v, -0x4000, 0x3FFF);
    if (c[0]) rows = cols = 1u;
    uint32_t k = 0;
    while (p < end && k < 63) {
        const uint32_t h = g_in[p++];
        if (h == kEndOfBlock) break;
        k += (h >> 10) + 1;
        if (k > 63) break;
        const int32_t e = sext10(h);
        const int32_t d = q[k] * qs;
        v = d ? round_mag(((e * d) >> 3) * 16, e) : e * 32;
        const uint32_t z = kZigzag[k];
        c[z] = (int16_t)clamp(v, -0x4000, 0x3FFF);
        if (c[z]) {
            rows |= 1u << (z >> 3);
            cols |= 1u << (z & 7);
        }
    }
    *pos = p;
    idct(c, rows, cols, out);
}

#if MDEC_SSE2
// Colour conversion of one row of 8 pixels, in 16-bit lanes: the products
// are split so that none leaves 16 bits (359 = 256 + 103, 454 = 256 + 198,
// and G's terms, multiples of 8, shifted down by 3 before they are added).
inline void colour8(__m128i y, __m128i cr, __m128i cb, __m128i *r, __m128i *g, __m128i *b) {
    const __m128i k128 = _mm_set1_epi16(128);
    *r = _mm_add_epi16(_mm_add_epi16(cr, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cr, _mm_set1_epi16(103)), k128), 8)), y);
    const __m128i gb = _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(cb, _mm_set1_epi16(-88)), _mm_set1_epi16(~31)), 3);
    const __m128i gr = _mm_srai_epi16(_mm_and_si128(_mm_mullo_epi16(cr, _mm_set1_epi16(-183)), _mm_set1_epi16(~7)), 3);
    *g = _mm_add_epi16(_mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(gb, gr), _mm_set1_epi16(16)), 5), y);
    *b = _mm_add_epi16(_mm_add_epi16(cb, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(cb, _mm_set1_epi16(198)), k128), 8)), y);
    // Low 9 bits as a signed number, then the signed byte range.
    for (__m128i *v : {r, g, b})
        *v = _mm_max_epi16(_mm_min_epi16(_mm_srai_epi16(_mm_slli_epi16(*v, 7), 7), _mm_set1_epi16(127)), _mm_set1_epi16(-128));
}

inline __m128i widen8(const int8_t *p) {
    const __m128i b = _mm_loadl_epi64((const __m128i *)p);
    return _mm_srai_epi16(_mm_unpacklo_epi8(b, b), 8);
}

inline __m128i five_bits(__m128i v) {
    return _mm_min_epi16(_mm_srai_epi16(_mm_add_epi16(v, _mm_set1_epi16(132)), 3), _mm_set1_epi16(31));
}
#endif

void append_macroblock(const int8_t blk[6][64]) {
    const uint32_t bytes = g_m.depth == 2 ? 768u : 512u;
    if (!reserve_output(bytes)) return;
    uint8_t *o = g_out + g_m.output_size;
    const int8_t *cr = blk[0], *cb = blk[1];
    const uint32_t flip8 = g_m.is_signed ? 0u : 0x80u;
    const uint32_t xor15 = (g_m.bit15 ? 0x8000u : 0u) ^ (g_m.is_signed ? 0x4210u : 0u);
#if MDEC_SSE2
    for (int y = 0; y < 16; y++) {
        const __m128i crw = widen8(cr + (y >> 1) * 8), cbw = widen8(cb + (y >> 1) * 8);
        for (int half = 0; half < 2; half++) {
            const __m128i yv = widen8(blk[2 + ((y >> 3) << 1) + half] + (y & 7) * 8);
            const __m128i crv = half ? _mm_unpackhi_epi16(crw, crw) : _mm_unpacklo_epi16(crw, crw);
            const __m128i cbv = half ? _mm_unpackhi_epi16(cbw, cbw) : _mm_unpacklo_epi16(cbw, cbw);
            __m128i r, g, b;
            colour8(yv, crv, cbv, &r, &g, &b);
            if (g_m.depth == 2) {
                alignas(16) int16_t rr[8], gg[8], bb[8];
                _mm_store_si128((__m128i *)rr, r);
                _mm_store_si128((__m128i *)gg, g);
                _mm_store_si128((__m128i *)bb, b);
                for (int x = 0; x < 8; x++) {
                    o[0] = (uint8_t)((uint32_t)(rr[x] & 0xFF) ^ flip8);
                    o[1] = (uint8_t)((uint32_t)(gg[x] & 0xFF) ^ flip8);
                    o[2] = (uint8_t)((uint32_t)(bb[x] & 0xFF) ^ flip8);
                    o += 3;
                }
            } else {
                __m128i hw = _mm_or_si128(five_bits(r), _mm_slli_epi16(five_bits(g), 5));
                hw = _mm_or_si128(hw, _mm_slli_epi16(five_bits(b), 10));
                hw = _mm_xor_si128(hw, _mm_set1_epi16((int16_t)xor15));
                _mm_storeu_si128((__m128i *)o, hw);
                o += 16;
            }
        }
    }
#else
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            const int8_t *yb = blk[2 + ((y >> 3) << 1) + (x >> 3)];
            const int32_t Y = yb[(y & 7) * 8 + (x & 7)];
            const int32_t R_ = cr[(y >> 1) * 8 + (x >> 1)];
            const int32_t B_ = cb[(y >> 1) * 8 + (x >> 1)];
            const int32_t r = to_pixel(((R_ * 359 + 128) >> 8) + Y);
            const int32_t g = to_pixel(((((B_ * -88) & ~31) + ((R_ * -183) & ~7) + 128) >> 8) + Y);
            const int32_t b = to_pixel(((B_ * 454 + 128) >> 8) + Y);
            if (g_m.depth == 2) {
                o[0] = (uint8_t)((uint32_t)(r & 0xFF) ^ flip8);
                o[1] = (uint8_t)((uint32_t)(g & 0xFF) ^ flip8);
                o[2] = (uint8_t)((uint32_t)(b & 0xFF) ^ flip8);
                o += 3;
            } else {
                auto five = [](int32_t v) {
                    const uint32_t f = ((uint32_t)(v + 128) + 4) >> 3;
                    return f > 31 ? 31u : f;
                };
                const uint32_t hw = (five(r) | five(g) << 5 | five(b) << 10) ^ xor15;
                o[0] = (uint8_t)hw;
                o[1] = (uint8_t)(hw >> 8);
                o += 2;
            }
        }
    }
#endif
    g_m.output_size += bytes;
}

void psx_mdec_decode_macroblocks() {
    g_m.output_size = g_m.output_pos = 0;
    g_m.decode_count++;
    g_m.macroblocks = g_m.blocks = g_m.stop_reason = 0;
    g_m.underrun_traced = false;
    const uint32_t end = g_m.received;
    g_m.input_end = end;
    uint32_t pos = 0;
    g_m.out_depth = g_m.depth;
    if (g_m.depth < 2) {
        int8_t blk[64];
        const uint32_t flip = g_m.is_signed ? 0u : 0x80u;
        const uint32_t bytes = g_m.depth == 0 ? 32u : 64u;
        while (pos < end) {
            psx_mdec_decode_block(&pos, end, g_m.q_luma, blk);
            g_m.blocks++;
            if (!reserve_output(bytes)) continue;
            uint8_t *o = g_out + g_m.output_size;
            if (g_m.depth == 0) {
                // The top four bits of each byte, the left pixel low.
                for (int i = 0; i < 32; i++)
                    o[i] = (uint8_t)((((uint32_t)(uint8_t)blk[2 * i] ^ flip) >> 4) |
                                     (((uint32_t)(uint8_t)blk[2 * i + 1] ^ flip) & 0xF0u));
            } else {
                for (int i = 0; i < 64; i++) o[i] = (uint8_t)((uint32_t)(uint8_t)blk[i] ^ flip);
            }
            g_m.output_size += bytes;
        }
        g_m.stop_reason = 1;
    } else {
        int8_t blk[6][64];
        g_m.stop_reason = 1;
        while (pos < end) {
            int n = 0;
            for (; n < 6 && pos < end; n++) psx_mdec_decode_block(&pos, end, n < 2 ? g_m.q_chroma : g_m.q_luma, blk[n]);
            g_m.blocks += (uint32_t)n;
            if (n < 6) {
                g_m.stop_reason = 2u + (uint32_t)n;  // input ran out after n blocks
                break;
            }
            g_m.macroblocks++;
            append_macroblock(blk);
        }
        g_last_colour_frame = (int64_t)g_psx_frame_count;
    }
    g_m.input_pos = pos;
    trace(PSX_MDEC_TR_DECODE_DONE, g_m.output_size);
}

void run_command() {
    const uint32_t n = g_m.received;
    switch (g_m.command) {
    case kCmdQuant: {
        uint8_t bytes[128];
        for (uint32_t i = 0; i < n * 2 && i < 128; i++) bytes[i] = (uint8_t)(g_in[i / 2] >> ((i & 1) * 8));
        memcpy(g_m.q_luma, bytes, 64);
        memcpy(g_m.q_chroma, (g_m.command_word & 1u) ? bytes + 64 : bytes, 64);
        break;
    }
    case kCmdScale:
        for (int i = 0; i < 64; i++) g_m.scale[i] = (int16_t)g_in[i] >> 3;
        prepare_scale();
        break;
    case kCmdDecode: psx_mdec_decode_macroblocks(); break;
    default: break;
    }
}

// Parameter halfwords a command takes; 0 for a refused one or a no-op.
uint32_t expected_for(uint32_t word) {
    switch (word >> 29) {
    case kCmdDecode: return (word & 0xFFFFu) * 2u;
    case kCmdQuant: return (word & 1u) ? 64u : 32u;
    case kCmdScale: return 64u;
    default: return 0;
    }
}

void psx_mdec_command_write(uint32_t word) {
    if (g_m.receiving) {
        for (int half = 0; half < 2 && g_m.received < g_m.expected; half++)
            g_in[g_m.received++] = (uint16_t)(word >> (16 * half));
        if (g_m.received < g_m.expected) return;
        run_command();
        g_m.receiving = g_m.expected = g_m.received = 0;
        g_m.idle_low = 0xFFFFu;
        trace(PSX_MDEC_TR_CMD_DONE, word);
        return;
    }
    g_m.command_word = word;
    g_m.bit15 = (word >> 25) & 1u;
    g_m.is_signed = (word >> 26) & 1u;
    g_m.depth = (word >> 27) & 3u;
    g_m.command = word >> 29;
    g_m.block_field = 4;
    g_m.received = 0;
    if (g_m.command == 0 || g_m.command > kCmdScale) {
        // Commands 0 and 4-7 do nothing but show their low bits in the status.
        g_m.receiving = g_m.expected = 0;
        g_m.idle_low = word & 0xFFFFu;
        trace(PSX_MDEC_TR_CMD_DONE, word);
        return;
    }
    const uint32_t expected = expected_for(word);
    g_m.idle_low = 0xFFFFu;
    if (expected == 0 || !grow_input(expected)) {
        g_m.receiving = g_m.expected = 0;
        trace(PSX_MDEC_TR_CMD_DONE, word);
        return;
    }
    g_m.expected = expected;
    g_m.receiving = 1;
    trace(PSX_MDEC_TR_CMD_BEGIN, word);
}

inline bool output_waiting() { return g_m.output_pos < g_m.output_size; }

uint32_t status_word() {
    uint32_t s = 0;
    if (g_m.receiving && g_m.received < g_m.expected) s = (((g_m.expected + 1u - g_m.received) >> 1) - 1u) & 0xFFFFu;
    else s = g_m.idle_low & 0xFFFFu;
    const bool out = output_waiting();
    s |= (g_m.block_field & 7u) << 16;
    s |= g_m.bit15 << 23;
    s |= g_m.is_signed << 24;
    s |= g_m.depth << 25;
    if (g_m.dma_out_en && out) s |= 1u << 27;
    if (g_m.dma_in_en && !out) s |= 1u << 28;
    if (g_m.receiving) s |= 1u << 29;
    if (out) s |= 1u << 30;
    else s |= 1u << 31;
    g_m.last_status = s;
    return s;
}

// Control reset: the tables, the scale matrix and both buffers stay.
void control_reset() {
    Mdec keep = g_m;
    g_m = Mdec{};
    memcpy(g_m.q_luma, keep.q_luma, 64);
    memcpy(g_m.q_chroma, keep.q_chroma, 64);
    memcpy(g_m.scale, keep.scale, sizeof g_m.scale);
    g_m.block_field = 4;
    trace(PSX_MDEC_TR_RESET, 0);
}

// Where the byte at CPU read position q sits in the buffer: colour output
// goes block by block (top left, top right, bottom left, bottom right).
inline uint32_t cpu_order(uint32_t q) {
    if (g_m.out_depth < 2) return q;
    const uint32_t bpp = g_m.out_depth == 2 ? 3u : 2u;
    const uint32_t mb_bytes = 256u * bpp, blk_bytes = 64u * bpp;
    const uint32_t o = q % mb_bytes, blk = o / blk_bytes, w = o % blk_bytes, p = w / bpp;
    const uint32_t x = (blk & 1u) * 8u + (p & 7u), y = (blk >> 1) * 8u + (p >> 3);
    return q - o + (y * 16u + x) * bpp + w % bpp;
}

// The next up to four output bytes, little-endian; the CPU's order or the
// buffer's (channel 1).
uint32_t out_word(bool cpu) {
    if (!output_waiting()) {
        g_m.underruns++;
        if (!g_m.underrun_traced) {
            g_m.underrun_traced = true;
            trace(PSX_MDEC_TR_READ_UNDERFLOW, 0);
        }
        return 0;
    }
    const uint32_t left = g_m.output_size - g_m.output_pos;
    const uint32_t n = left < 4 ? left : 4;
    uint32_t w = 0;
    for (uint32_t i = 0; i < n; i++) {
        const uint32_t q = g_m.output_pos + i;
        w |= (uint32_t)g_out[cpu ? cpu_order(q) : q] << (8 * i);
    }
    g_m.output_pos += n;
    g_m.out_words++;
    if (g_m.output_pos >= g_m.output_size) {
        g_m.output_size = g_m.output_pos = 0;
        g_m.underrun_traced = false;
        trace(PSX_MDEC_TR_OUTPUT_DRAINED, w);
    }
    return w;
}

}  // namespace

uint32_t psx_mdec_read32(uint32_t address) {
    if ((address & 7u) == 0) return out_word(true);
    return status_word();
}

void psx_mdec_write32(uint32_t address, uint32_t value) {
    if ((address & 7u) == 0) {
        psx_mdec_command_write(value);
        return;
    }
    if (value & 0x80000000u) control_reset();
    g_m.dma_in_en = (value >> 30) & 1u;
    g_m.dma_out_en = (value >> 29) & 1u;
    trace(PSX_MDEC_TR_CTRL_WRITE, value);
}

void psx_mdec_dma_in_word(uint32_t word) { psx_mdec_command_write(word); }

uint32_t psx_mdec_dma_out_word(void) { return out_word(false); }

int psx_mdec_dma_in_ready(void) {
    return !output_waiting() && (!g_m.receiving || g_m.received < g_m.expected);
}
int psx_mdec_dma_out_ready(void) { return output_waiting(); }

void psx_mdec_reset(void) {
    g_m = Mdec{};
    memset(g_m.q_luma, 1, 64);
    memset(g_m.q_chroma, 1, 64);
    prepare_scale();
    g_m.block_field = 4;
    psx_mdec_trace_clear();
}

uint32_t psx_mdec_decode_count(void) { return g_m.decode_count; }

int psx_mdec_used_within(uint32_t frames) {
    return (int64_t)frames >= (int64_t)g_psx_frame_count - g_last_colour_frame;
}

void psx_mdec_get_status(MdecStatus *out) {
    if (!out) return;
    out->command = g_m.command_word;
    out->expected_halfwords = g_m.expected;
    out->input_count = g_m.received;
    out->output_size = g_m.output_size;
    out->output_pos = g_m.output_pos;
    out->output_depth = g_m.depth;
    out->output_signed = g_m.is_signed;
    out->output_bit15 = g_m.bit15;
    out->busy = g_m.receiving;
    out->input_full = output_waiting();
    out->enable_dma_in = g_m.dma_in_en;
    out->enable_dma_out = g_m.dma_out_en;
    out->last_status = g_m.last_status;
    out->decode_macroblocks = g_m.macroblocks;
    out->decode_blocks = g_m.blocks;
    out->decode_stop_reason = g_m.stop_reason;
    out->decode_input_pos = g_m.input_pos;
    out->decode_input_end = g_m.input_end;
    out->dma_in_words = g_m.dma_in_words;
    out->dma_out_words = g_m.out_words;
    out->dma_read_underflows = g_m.underruns;
}

uint64_t psx_mdec_trace_count(void) { return g_trace_total; }

uint32_t psx_mdec_trace_copy(uint64_t from, uint64_t to, MdecTraceEntry *dst, uint32_t max) {
    if (!dst) return 0;
    const uint64_t oldest = g_trace_total > PSX_MDEC_TRACE_CAPACITY ? g_trace_total - PSX_MDEC_TRACE_CAPACITY : 0;
    if (from < oldest) from = oldest;
    if (to > g_trace_total) to = g_trace_total;
    uint32_t n = 0;
    for (uint64_t s = from; s < to && n < max; s++) dst[n++] = g_trace[s & (PSX_MDEC_TRACE_CAPACITY - 1)];
    return n;
}

void psx_mdec_trace_clear(void) {
    memset(g_trace, 0, sizeof g_trace);
    g_trace_total = 0;
}

void psx_mdec_trace_dma_in_start(uint32_t address, uint32_t) { trace(PSX_MDEC_TR_DMA_IN_START, address); }
void psx_mdec_trace_dma_in_done(uint32_t address, uint32_t words) {
    g_m.dma_in_words += words;
    trace(PSX_MDEC_TR_DMA_IN_END, address);
}
void psx_mdec_trace_dma_out_start(uint32_t address, uint32_t) { trace(PSX_MDEC_TR_DMA_OUT_START, address); }
void psx_mdec_trace_dma_out_done(uint32_t address, uint32_t) { trace(PSX_MDEC_TR_DMA_OUT_END, address); }

// ---- snapshot section ------------------------------------------------------------
//
// Little-endian: u32 command word, receiving, expected halfwords, received
// halfwords, DMA-in enable, DMA-out enable, idle status bits, output depth,
// output size, output read position; the luma and chroma tables (64 bytes
// each); the scale matrix (64 x s16); the received halfwords; the output
// bytes. The format fields follow from the command word.

namespace {

constexpr uint32_t kSnapFixed = PSX_MDEC_SNAPSHOT_FIXED_SIZE;
// The largest output a decode can leave: 131070 halfwords of one-word
// colour blocks make 21845 macroblocks of 768 bytes.
constexpr uint32_t kMaxOutput = 16u << 20;

inline uint32_t le32(const uint8_t *p) {
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}
inline void put32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}

// Bytes one unit of output takes at a depth: a mono block or a macroblock.
inline uint32_t output_unit(uint32_t depth) {
    static const uint32_t units[4] = {32u, 64u, 768u, 512u};
    return units[depth & 3u];
}

}  // namespace

uint32_t psx_mdec_snapshot_size(void) { return kSnapFixed + 2u * g_m.received + g_m.output_size; }

void psx_mdec_snapshot_save(uint8_t *dst) {
    if (!dst) return;
    const uint32_t fixed[10] = {g_m.command_word, g_m.receiving, g_m.expected,  g_m.received,    g_m.dma_in_en,
                                g_m.dma_out_en,   g_m.idle_low,  g_m.out_depth, g_m.output_size, g_m.output_pos};
    for (int i = 0; i < 10; i++) put32(dst + 4 * i, fixed[i]);
    memcpy(dst + 40, g_m.q_luma, 64);
    memcpy(dst + 104, g_m.q_chroma, 64);
    for (int i = 0; i < 64; i++) {
        const uint16_t v = (uint16_t)(int16_t)g_m.scale[i];
        dst[168 + 2 * i] = (uint8_t)v;
        dst[169 + 2 * i] = (uint8_t)(v >> 8);
    }
    uint8_t *p = dst + kSnapFixed;
    for (uint32_t i = 0; i < g_m.received; i++) {
        p[2 * i] = (uint8_t)g_in[i];
        p[2 * i + 1] = (uint8_t)(g_in[i] >> 8);
    }
    if (g_m.output_size) memcpy(p + 2u * g_m.received, g_out, g_m.output_size);
}

int32_t psx_mdec_snapshot_restore(const uint8_t *src, uint32_t size) {
    if (!src || size < kSnapFixed) return 0;
    uint32_t f[10];
    for (int i = 0; i < 10; i++) f[i] = le32(src + 4 * i);
    const uint32_t word = f[0], receiving = f[1], expected = f[2], received = f[3];
    const uint32_t depth = f[7], out_size = f[8], out_pos = f[9];
    // Every field in range and the sizes agreeing before anything is allocated.
    if (receiving > 1 || f[4] > 1 || f[5] > 1 || f[6] > 0xFFFFu || depth > 3) return 0;
    if (receiving) {
        if (expected == 0 || expected != expected_for(word) || received >= expected) return 0;
    } else if (expected != 0 || received != 0) {
        return 0;
    }
    if (out_size > kMaxOutput || out_size % output_unit(depth) != 0) return 0;
    if (out_size ? (out_pos >= out_size || (out_pos & 3u) != 0) : out_pos != 0) return 0;
    if ((uint64_t)size != (uint64_t)kSnapFixed + 2ull * received + out_size) return 0;
    for (int i = 0; i < 64; i++) {
        const int16_t v = (int16_t)(src[168 + 2 * i] | src[169 + 2 * i] << 8);
        if (v < -4096 || v > 4095) return 0;  // a halfword shifted down by 3
    }
    // Growing the buffers changes nothing the guest sees.
    if (!grow_input(expected) || !grow_output(out_size)) return 0;

    Mdec m = g_m;
    m.command_word = word;
    m.bit15 = (word >> 25) & 1u;
    m.is_signed = (word >> 26) & 1u;
    m.depth = (word >> 27) & 3u;
    m.command = word >> 29;
    m.block_field = 4;
    m.receiving = receiving;
    m.expected = expected;
    m.received = received;
    m.dma_in_en = f[4];
    m.dma_out_en = f[5];
    m.idle_low = f[6];
    m.out_depth = depth;
    m.output_size = out_size;
    m.output_pos = out_pos;
    m.underrun_traced = false;
    memcpy(m.q_luma, src + 40, 64);
    memcpy(m.q_chroma, src + 104, 64);
    for (int i = 0; i < 64; i++) m.scale[i] = (int16_t)(src[168 + 2 * i] | src[169 + 2 * i] << 8);
    g_m = m;
    const uint8_t *p = src + kSnapFixed;
    for (uint32_t i = 0; i < received; i++) g_in[i] = (uint16_t)(p[2 * i] | p[2 * i + 1] << 8);
    if (out_size) memcpy(g_out, p + 2u * received, out_size);
    prepare_scale();
    return 1;
}
