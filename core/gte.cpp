// Geometry transformation engine: the register file in its packed form in the
// CPU context, the four register moves and the 22 commands.
//
// Every command and register write unpacks the 64 stored words into working
// fields of the hardware's widths, works on those, and packs all 64 words back.
// The stored words are therefore always in the form a program reads, no matter
// how translated code stored them, and one register file serves translated
// code, the interpreter, overlay libraries and snapshots alike.
#include "core/gte.h"

#include <cstdint>
#include <cstdio>

#include "core/traps.h"
#include "frontend/frame.h"
#include "gpu/widescreen.h"

uint64_t g_psx_gte_command_count = 0;
uint64_t g_psx_gte_last_rtp_frame = (uint64_t)-1000;
uint8_t g_psx_gte_unr_table[257];
int32_t g_psx_gte_ws_num = 1;
int32_t g_psx_gte_ws_den = 1;
int32_t g_psx_gte_far_z = 900;
int32_t g_psx_gte_far_gate = 0;

namespace {

bool g_unr_table_built = false;

// Far-Z gate statistics, reset whenever they are read.
int32_t g_far_min = 0x7FFFFFFF;
int32_t g_far_max = 0;
uint64_t g_far_count = 0;
uint64_t g_far_beyond = 0;

struct GteWork {
    int16_t v[3][3];   // V0..V2: X, Y, Z
    uint32_t rgbc;
    uint16_t otz;
    int16_t ir[4];     // IR0..IR3
    int16_t sxy[3][2]; // SXY0..SXY2: X, Y (SXYP mirrors SXY2)
    uint16_t sz[4];
    uint32_t rgb[3];
    uint32_t res1;
    int32_t mac[4];
    uint32_t lzcs;
    int16_t rt[3][3];
    int16_t llm[3][3];
    int16_t lcm[3][3];
    int32_t tr[3];
    int32_t bk[3];
    int32_t fc[3];
    int32_t ofx, ofy;
    uint16_t h;
    int16_t dqa;
    int32_t dqb;
    int16_t zsf3, zsf4;
    uint32_t flag;
};

inline int16_t lo16(uint32_t w) { return (int16_t)(uint16_t)w; }
inline int16_t hi16(uint32_t w) { return (int16_t)(uint16_t)(w >> 16); }
inline uint32_t pair16(int16_t lo, int16_t hi) { return (uint32_t)(uint16_t)lo | (uint32_t)(uint16_t)hi << 16; }
inline uint32_t sext16(int16_t v) { return (uint32_t)(int32_t)v; }

// A 3x3 matrix is five words: elements in row-major order, two per word with
// the first one low; the ninth alone in the low half of the fifth word.
void unpack_matrix(const uint32_t *c, int16_t m[3][3]) {
    m[0][0] = lo16(c[0]);
    m[0][1] = hi16(c[0]);
    m[0][2] = lo16(c[1]);
    m[1][0] = hi16(c[1]);
    m[1][1] = lo16(c[2]);
    m[1][2] = hi16(c[2]);
    m[2][0] = lo16(c[3]);
    m[2][1] = hi16(c[3]);
    m[2][2] = lo16(c[4]);
}

void pack_matrix(uint32_t *c, const int16_t m[3][3]) {
    c[0] = pair16(m[0][0], m[0][1]);
    c[1] = pair16(m[0][2], m[1][0]);
    c[2] = pair16(m[1][1], m[1][2]);
    c[3] = pair16(m[2][0], m[2][1]);
    c[4] = sext16(m[2][2]);
}

// Each of IR1..IR3 divided by 0x80 and clamped to 0..31, as 5:5:5.
uint32_t packed_colour(int16_t ir1, int16_t ir2, int16_t ir3) {
    auto c = [](int16_t v) -> uint32_t {
        int32_t x = v >> 7;
        return x < 0 ? 0u : x > 31 ? 31u : (uint32_t)x;
    };
    return c(ir3) << 10 | c(ir2) << 5 | c(ir1);
}

// Leading bits equal to bit 31, counted from bit 31 down.
uint32_t leading_count(uint32_t v) {
    if (v & 0x80000000u) v = ~v;
    return v == 0 ? 32u : (uint32_t)__builtin_clz(v);
}

// Registers 15 (SXYP), 28 (IRGB), 29 (ORGB) and 31 (LZCR) are not read: they
// are derived from the others when the file is packed.
void unpack(const CpuContext *ctx, GteWork &w) {
    const uint32_t *d = ctx->gte_data;
    const uint32_t *c = ctx->gte_ctrl;
    for (int i = 0; i < 3; i++) {
        w.v[i][0] = lo16(d[2 * i]);
        w.v[i][1] = hi16(d[2 * i]);
        w.v[i][2] = lo16(d[2 * i + 1]);
    }
    w.rgbc = d[6];
    w.otz = (uint16_t)d[7];
    for (int i = 0; i < 4; i++) w.ir[i] = lo16(d[8 + i]);
    for (int i = 0; i < 3; i++) {
        w.sxy[i][0] = lo16(d[12 + i]);
        w.sxy[i][1] = hi16(d[12 + i]);
    }
    for (int i = 0; i < 4; i++) w.sz[i] = (uint16_t)d[16 + i];
    for (int i = 0; i < 3; i++) w.rgb[i] = d[20 + i];
    w.res1 = d[23];
    for (int i = 0; i < 4; i++) w.mac[i] = (int32_t)d[24 + i];
    w.lzcs = d[30];

    unpack_matrix(c + 0, w.rt);
    unpack_matrix(c + 8, w.llm);
    unpack_matrix(c + 16, w.lcm);
    for (int i = 0; i < 3; i++) {
        w.tr[i] = (int32_t)c[5 + i];
        w.bk[i] = (int32_t)c[13 + i];
        w.fc[i] = (int32_t)c[21 + i];
    }
    w.ofx = (int32_t)c[24];
    w.ofy = (int32_t)c[25];
    w.h = (uint16_t)c[26];
    w.dqa = lo16(c[27]);
    w.dqb = (int32_t)c[28];
    w.zsf3 = lo16(c[29]);
    w.zsf4 = lo16(c[30]);
    w.flag = c[31];
}

void pack(CpuContext *ctx, const GteWork &w) {
    uint32_t *d = ctx->gte_data;
    uint32_t *c = ctx->gte_ctrl;
    for (int i = 0; i < 3; i++) {
        d[2 * i] = pair16(w.v[i][0], w.v[i][1]);
        d[2 * i + 1] = sext16(w.v[i][2]);
    }
    d[6] = w.rgbc;
    d[7] = w.otz;
    for (int i = 0; i < 4; i++) d[8 + i] = sext16(w.ir[i]);
    for (int i = 0; i < 3; i++) d[12 + i] = pair16(w.sxy[i][0], w.sxy[i][1]);
    d[15] = d[14];
    for (int i = 0; i < 4; i++) d[16 + i] = w.sz[i];
    for (int i = 0; i < 3; i++) d[20 + i] = w.rgb[i];
    d[23] = w.res1;
    for (int i = 0; i < 4; i++) d[24 + i] = (uint32_t)w.mac[i];
    d[28] = d[29] = packed_colour(w.ir[1], w.ir[2], w.ir[3]);
    d[30] = w.lzcs;
    d[31] = leading_count(w.lzcs);

    pack_matrix(c + 0, w.rt);
    pack_matrix(c + 8, w.llm);
    pack_matrix(c + 16, w.lcm);
    for (int i = 0; i < 3; i++) {
        c[5 + i] = (uint32_t)w.tr[i];
        c[13 + i] = (uint32_t)w.bk[i];
        c[21 + i] = (uint32_t)w.fc[i];
    }
    c[24] = (uint32_t)w.ofx;
    c[25] = (uint32_t)w.ofy;
    c[26] = sext16((int16_t)w.h);  // unsigned to the divider, yet read sign-extended
    c[27] = sext16(w.dqa);
    c[28] = (uint32_t)w.dqb;
    c[29] = sext16(w.zsf3);
    c[30] = sext16(w.zsf4);
    c[31] = w.flag;
}

// ---------------------------------------------------------------------------
// Saturation and the flags it sets.

const uint32_t kIrFlag[4] = {PSX_GTE_FLAG_IR0, PSX_GTE_FLAG_IR1, PSX_GTE_FLAG_IR2, PSX_GTE_FLAG_IR3};
const uint32_t kMacPosFlag[4] = {PSX_GTE_FLAG_MAC0_POS, PSX_GTE_FLAG_MAC1_POS, PSX_GTE_FLAG_MAC2_POS,
                                 PSX_GTE_FLAG_MAC3_POS};
const uint32_t kMacNegFlag[4] = {PSX_GTE_FLAG_MAC0_NEG, PSX_GTE_FLAG_MAC1_NEG, PSX_GTE_FLAG_MAC2_NEG,
                                 PSX_GTE_FLAG_MAC3_NEG};
const uint32_t kColourFlag[3] = {PSX_GTE_FLAG_COLOR_R, PSX_GTE_FLAG_COLOR_G, PSX_GTE_FLAG_COLOR_B};

inline int32_t clamp_flag(int64_t v, int32_t lo, int32_t hi, uint32_t bit, uint32_t &flag) {
    if (v < lo) {
        flag |= bit;
        return lo;
    }
    if (v > hi) {
        flag |= bit;
        return hi;
    }
    return (int32_t)v;
}

// The shape of a command's result: sf shifts the sums right by 12, lm clamps
// IR1..IR3 at 0 instead of -0x8000.
struct Mode {
    int shift;
    bool lm;
};

// MAC1..MAC3 accumulate in a signed 44-bit adder: every partial sum outside
// that range sets the component's overflow flag, and the sum wraps.
constexpr int64_t kMacMax = (1LL << 43) - 1;
constexpr int64_t kMacMin = -(1LL << 43);

inline int64_t acc(GteWork &w, int i, int64_t v) {
    if (v > kMacMax) w.flag |= kMacPosFlag[i];
    else if (v < kMacMin) w.flag |= kMacNegFlag[i];
    return (int64_t)((uint64_t)v << 20) >> 20;
}

// MAC0 is 32 bits wide; its flags report a result outside that range.
inline void check_mac0(GteWork &w, int64_t v) {
    if (v > 0x7FFFFFFFLL) w.flag |= PSX_GTE_FLAG_MAC0_POS;
    else if (v < -0x80000000LL) w.flag |= PSX_GTE_FLAG_MAC0_NEG;
}

inline int16_t ir_of(GteWork &w, int i, int32_t mac, bool lm) {
    return (int16_t)clamp_flag(mac, lm ? 0 : -0x8000, 0x7FFF, kIrFlag[i], w.flag);
}

// MAC = the sum shifted and kept to 32 bits; IR = MAC saturated.
inline void set_mac_ir(GteWork &w, int i, int64_t sum, Mode m) {
    w.mac[i] = (int32_t)(sum >> m.shift);
    w.ir[i] = ir_of(w, i, w.mac[i], m.lm);
}

inline void set_mac_ir3(GteWork &w, const int64_t sum[3], Mode m) {
    for (int i = 0; i < 3; i++) set_mac_ir(w, i + 1, sum[i], m);
}

// One row of a matrix times a vector plus t * 0x1000, summed term by term.
inline int64_t row_sum(GteWork &w, int i, int64_t t, const int16_t row[3], const int16_t v[3]) {
    // Each product is within +-2^30: with t this far from the limits no
    // partial sum can leave 44 bits, and the checks can be skipped.
    if (t > -0x7FF00000LL && t < 0x7FF00000LL)
        return t * 0x1000 + (int64_t)row[0] * v[0] + (int64_t)row[1] * v[1] + (int64_t)row[2] * v[2];
    int64_t s = acc(w, i, t * 0x1000 + (int64_t)row[0] * v[0]);
    s = acc(w, i, s + (int64_t)row[1] * v[1]);
    return acc(w, i, s + (int64_t)row[2] * v[2]);
}

// The colour FIFO takes MAC1..MAC3 / 16 as bytes, with RGBC's CODE byte on top.
void push_colour(GteWork &w) {
    uint32_t rgb = w.rgbc & 0xFF000000u;
    for (int i = 0; i < 3; i++) {
        uint32_t c = (uint32_t)clamp_flag(w.mac[i + 1] >> 4, 0, 255, kColourFlag[i], w.flag);
        rgb |= c << (8 * i);
    }
    w.rgb[0] = w.rgb[1];
    w.rgb[1] = w.rgb[2];
    w.rgb[2] = rgb;
}

// ---------------------------------------------------------------------------
// Building blocks of the lighting and colour commands.

void light(GteWork &w, const int16_t v[3], Mode m) {
    int64_t sum[3];
    for (int i = 0; i < 3; i++) sum[i] = row_sum(w, i + 1, 0, w.llm[i], v);
    set_mac_ir3(w, sum, m);
}

void colour_matrix(GteWork &w, Mode m) {
    const int16_t ir[3] = {w.ir[1], w.ir[2], w.ir[3]};
    int64_t sum[3];
    for (int i = 0; i < 3; i++) sum[i] = row_sum(w, i + 1, w.bk[i], w.lcm[i], ir);
    set_mac_ir3(w, sum, m);
}

// R, G, B of RGBC times IR1..IR3, scaled by 16: the unshifted colour product.
void colour_product(const GteWork &w, int64_t out[3]) {
    for (int i = 0; i < 3; i++) out[i] = (int64_t)((w.rgbc >> (8 * i)) & 0xFF) * w.ir[i + 1] << 4;
}

// MAC + (FC - MAC) * IR0 on unshifted values. The difference passes through
// MAC and IR first (shifted, saturated as with lm 0, flags set), so a colour
// far from FC moves toward it by at most 0x7FFF steps of IR0.
void toward_far(GteWork &w, const int64_t in[3], Mode m) {
    int64_t sum[3];
    for (int i = 0; i < 3; i++) set_mac_ir(w, i + 1, acc(w, i + 1, ((int64_t)w.fc[i] << 12) - in[i]), {m.shift, false});
    for (int i = 0; i < 3; i++) sum[i] = acc(w, i + 1, (int64_t)w.ir[i + 1] * w.ir[0] + in[i]);
    set_mac_ir3(w, sum, m);
}

// CC's tail: the colour product alone (within +-2^27, it cannot overflow).
void colour_multiply(GteWork &w, Mode m) {
    int64_t p[3];
    colour_product(w, p);
    set_mac_ir3(w, p, m);
}

// The colour product, then the depth cue toward FC (NCDS, NCDT, CDP, DCPL).
void colour_depth_cue(GteWork &w, Mode m) {
    int64_t p[3];
    colour_product(w, p);
    toward_far(w, p, m);
}

// DPCS for the colour bytes of one word.
void depth_cue_colour(GteWork &w, uint32_t colour, Mode m) {
    int64_t c[3];
    for (int i = 0; i < 3; i++) c[i] = (int64_t)((colour >> (8 * i)) & 0xFF) << 16;
    toward_far(w, c, m);
    push_colour(w);
}

void ncs(GteWork &w, int n, Mode m) {
    light(w, w.v[n], m);
    colour_matrix(w, m);
    push_colour(w);
}

void nccs(GteWork &w, int n, Mode m) {
    light(w, w.v[n], m);
    colour_matrix(w, m);
    colour_multiply(w, m);
    push_colour(w);
}

void ncds(GteWork &w, int n, Mode m) {
    light(w, w.v[n], m);
    colour_matrix(w, m);
    colour_depth_cue(w, m);
    push_colour(w);
}

// ---------------------------------------------------------------------------
// Unsigned Newton-Raphson division.

void build_unr_table() {
    for (int i = 0; i < 257; i++) {
        int v = (0x40000 / (i + 0x100) + 1) / 2 - 0x101;
        g_psx_gte_unr_table[i] = (uint8_t)(v < 0 ? 0 : v);
    }
    g_unr_table_built = true;
}

// n / d as 1.16 fixed point; the caller guarantees d >= 1 and n < 2d.
uint32_t unr_divide(uint32_t n, uint32_t d) {
    if (!g_unr_table_built) build_unr_table();
    const int z = __builtin_clz(d) - 16;
    const int64_t n1 = (int64_t)n << z;
    const int64_t d1 = (int64_t)d << z;  // 0x8000..0xFFFF
    const int64_t u = g_psx_gte_unr_table[(d1 - 0x7FC0) >> 7] + 0x101;
    const int64_t e = (0x2000080 - d1 * u) >> 8;
    const int64_t r = (0x80 + e * u) >> 8;
    const int64_t q = (n1 * r + 0x8000) >> 16;
    return q > 0x1FFFF ? 0x1FFFFu : (uint32_t)q;
}

// ---------------------------------------------------------------------------
// Perspective transformation of one vector (RTPS, RTPT).

int64_t widescreen_x(int64_t x, uint16_t sz3) {
    if (g_psx_gte_ws_num == g_psx_gte_ws_den || psx_ws_is_suppressed()) return x;
    if (g_psx_gte_far_gate) {
        if (sz3 < g_far_min) g_far_min = sz3;
        if (sz3 > g_far_max) g_far_max = sz3;
        g_far_count++;
        if (sz3 >= g_psx_gte_far_z) {
            g_far_beyond++;
            return x;
        }
    }
    return x * g_psx_gte_ws_num / g_psx_gte_ws_den;
}

void perspective(GteWork &w, const int16_t v[3], bool last, Mode m) {
    int64_t sum[3];
    for (int i = 0; i < 3; i++) sum[i] = row_sum(w, i + 1, w.tr[i], w.rt[i], v);
    set_mac_ir(w, 1, sum[0], m);
    set_mac_ir(w, 2, sum[1], m);
    // IR3 saturates from MAC3, but without sf its flag and SZ3 follow the
    // sum shifted by 12, whatever MAC3 holds.
    w.mac[3] = (int32_t)(sum[2] >> m.shift);
    const int32_t z = (int32_t)(sum[2] >> 12);
    if (m.shift) {
        w.ir[3] = ir_of(w, 3, w.mac[3], m.lm);
    } else {
        uint32_t unused = 0;
        w.ir[3] = (int16_t)clamp_flag(w.mac[3], m.lm ? 0 : -0x8000, 0x7FFF, PSX_GTE_FLAG_IR3, unused);
        clamp_flag(z, -0x8000, 0x7FFF, PSX_GTE_FLAG_IR3, w.flag);
    }

    w.sz[0] = w.sz[1];
    w.sz[1] = w.sz[2];
    w.sz[2] = w.sz[3];
    w.sz[3] = (uint16_t)clamp_flag(z, 0, 0xFFFF, PSX_GTE_FLAG_SZ3_OTZ, w.flag);

    uint32_t q;
    if ((uint32_t)w.h < 2u * w.sz[3]) {
        q = unr_divide(w.h, w.sz[3]);
    } else {
        q = 0x1FFFF;
        w.flag |= PSX_GTE_FLAG_DIVIDE;
    }

    const int64_t x = widescreen_x((int64_t)w.ir[1] * q, w.sz[3]) + w.ofx;
    const int64_t y = (int64_t)w.ir[2] * q + w.ofy;
    check_mac0(w, x);
    check_mac0(w, y);
    w.sxy[0][0] = w.sxy[1][0];
    w.sxy[0][1] = w.sxy[1][1];
    w.sxy[1][0] = w.sxy[2][0];
    w.sxy[1][1] = w.sxy[2][1];
    w.sxy[2][0] = (int16_t)clamp_flag(x >> 16, -0x400, 0x3FF, PSX_GTE_FLAG_SX2, w.flag);
    w.sxy[2][1] = (int16_t)clamp_flag(y >> 16, -0x400, 0x3FF, PSX_GTE_FLAG_SY2, w.flag);

    if (!last) return;
    const int64_t p = (int64_t)q * w.dqa + w.dqb;
    check_mac0(w, p);
    w.mac[0] = (int32_t)(uint32_t)p;
    w.ir[0] = (int16_t)clamp_flag(p >> 12, 0, 0x1000, PSX_GTE_FLAG_IR0, w.flag);
}

// ---------------------------------------------------------------------------
// The remaining commands.

void nclip(GteWork &w) {
    const int64_t x0 = w.sxy[0][0], y0 = w.sxy[0][1];
    const int64_t x1 = w.sxy[1][0], y1 = w.sxy[1][1];
    const int64_t x2 = w.sxy[2][0], y2 = w.sxy[2][1];
    const int64_t v = x0 * (y1 - y2) + x1 * (y2 - y0) + x2 * (y0 - y1);
    check_mac0(w, v);
    w.mac[0] = (int32_t)(uint32_t)v;
}

void outer_product(GteWork &w, Mode m) {
    const int64_t d1 = w.rt[0][0], d2 = w.rt[1][1], d3 = w.rt[2][2];
    const int64_t ir1 = w.ir[1], ir2 = w.ir[2], ir3 = w.ir[3];
    // Differences of two products within +-2^30 stay far inside 44 bits.
    const int64_t sum[3] = {ir3 * d2 - ir2 * d3, ir1 * d3 - ir3 * d1, ir2 * d1 - ir1 * d2};
    set_mac_ir3(w, sum, m);
}

void mvmva(GteWork &w, uint32_t command, Mode m) {
    static const int32_t none[3] = {};
    const uint32_t cv = (command >> 13) & 3, vi = (command >> 15) & 3, mx = (command >> 17) & 3;
    // The fourth matrix selector reads a mix of other registers.
    const int16_t r16 = (int16_t)((w.rgbc & 0xFF) << 4);
    const int16_t mixed[3][3] = {{(int16_t)-r16, r16, w.ir[0]},
                                 {w.rt[0][2], w.rt[0][2], w.rt[0][2]},
                                 {w.rt[1][1], w.rt[1][1], w.rt[1][1]}};
    const int16_t(*mat)[3] = mx == 0 ? w.rt : mx == 1 ? w.llm : mx == 2 ? w.lcm : mixed;
    const int32_t *t = cv == 0 ? w.tr : cv == 1 ? w.bk : cv == 2 ? w.fc : none;
    int16_t v[3];
    for (int i = 0; i < 3; i++) v[i] = vi == 3 ? w.ir[i + 1] : w.v[vi][i];

    int64_t sum[3];
    if (cv == 2) {
        // With the far colour, FC and the first column only raise flags (IR
        // as with lm 0); the result is the other two columns alone.
        for (int i = 0; i < 3; i++) {
            const int64_t s = acc(w, i + 1, (int64_t)t[i] * 0x1000 + (int64_t)mat[i][0] * v[0]);
            clamp_flag((int32_t)(s >> m.shift), -0x8000, 0x7FFF, kIrFlag[i + 1], w.flag);
        }
        for (int i = 0; i < 3; i++) {
            const int64_t s = acc(w, i + 1, (int64_t)mat[i][1] * v[1]);
            sum[i] = acc(w, i + 1, s + (int64_t)mat[i][2] * v[2]);
        }
    } else {
        for (int i = 0; i < 3; i++) sum[i] = row_sum(w, i + 1, t[i], mat[i], v);
    }
    set_mac_ir3(w, sum, m);
}

void square(GteWork &w, Mode m) {
    int64_t sum[3];
    for (int i = 0; i < 3; i++) sum[i] = (int64_t)w.ir[i + 1] * w.ir[i + 1];  // at most 2^30
    set_mac_ir3(w, sum, m);
}

// MAC0 keeps the product itself; OTZ is the product / 0x1000.
void average_z(GteWork &w, int64_t zsf, int64_t zsum) {
    const int64_t p = zsf * zsum;
    check_mac0(w, p);
    w.mac[0] = (int32_t)(uint32_t)p;
    w.otz = (uint16_t)clamp_flag(p >> 12, 0, 0xFFFF, PSX_GTE_FLAG_SZ3_OTZ, w.flag);
}

void general_interpolation(GteWork &w, Mode m, bool base) {
    int64_t sum[3];
    for (int i = 0; i < 3; i++) {
        const int64_t start = base ? (int64_t)w.mac[i + 1] * (1LL << m.shift) : 0;
        sum[i] = acc(w, i + 1, start + (int64_t)w.ir[0] * w.ir[i + 1]);
    }
    set_mac_ir3(w, sum, m);
    push_colour(w);
}

[[noreturn]] void unknown_command(uint32_t command) {
    char line[96];
    std::snprintf(line, sizeof line, "GTE: unknown command 0x%02X (command word 0x%07X)", command & 0x3F,
                  command & 0x1FFFFFF);
    psx_crash_fatal(line);
}

}  // namespace

// ---------------------------------------------------------------------------
// Register moves.

uint32_t psx_gte_mfc2(CpuContext *ctx, uint32_t reg) {
    const uint32_t *d = ctx->gte_data;
    reg &= 31;
    switch (reg) {
    case 7:
    case 16: case 17: case 18: case 19:
        return d[reg] & 0xFFFF;
    case 1: case 3: case 5:
    case 8: case 9: case 10: case 11:
        return sext16(lo16(d[reg]));
    case 15:
        return d[14];
    case 28: case 29:
        return packed_colour(lo16(d[9]), lo16(d[10]), lo16(d[11]));
    case 31:
        return leading_count(d[30]);
    default:
        return d[reg];
    }
}

uint32_t psx_gte_cfc2(CpuContext *ctx, uint32_t reg) {
    const uint32_t *c = ctx->gte_ctrl;
    reg &= 31;
    switch (reg) {
    case 4: case 12: case 20: case 26: case 27: case 29: case 30:
        return sext16(lo16(c[reg]));
    default:
        return c[reg];
    }
}

void psx_gte_mtc2(CpuContext *ctx, uint32_t reg, uint32_t value) {
    GteWork w;
    unpack(ctx, w);
    reg &= 31;
    switch (reg) {
    case 0: case 2: case 4:
        w.v[reg / 2][0] = lo16(value);
        w.v[reg / 2][1] = hi16(value);
        break;
    case 1: case 3: case 5:
        w.v[reg / 2][2] = lo16(value);
        break;
    case 6: w.rgbc = value; break;
    case 7: w.otz = (uint16_t)value; break;
    case 8: case 9: case 10: case 11:
        w.ir[reg - 8] = lo16(value);
        break;
    case 12: case 13: case 14:
        w.sxy[reg - 12][0] = lo16(value);
        w.sxy[reg - 12][1] = hi16(value);
        break;
    case 15:
        w.sxy[0][0] = w.sxy[1][0];
        w.sxy[0][1] = w.sxy[1][1];
        w.sxy[1][0] = w.sxy[2][0];
        w.sxy[1][1] = w.sxy[2][1];
        w.sxy[2][0] = lo16(value);
        w.sxy[2][1] = hi16(value);
        break;
    case 16: case 17: case 18: case 19:
        w.sz[reg - 16] = (uint16_t)value;
        break;
    case 20: case 21: case 22:
        w.rgb[reg - 20] = value;
        break;
    case 24: case 25: case 26: case 27:
        w.mac[reg - 24] = (int32_t)value;
        break;
    case 28:
        w.ir[1] = (int16_t)((value & 0x1F) << 7);
        w.ir[2] = (int16_t)(((value >> 5) & 0x1F) << 7);
        w.ir[3] = (int16_t)(((value >> 10) & 0x1F) << 7);
        break;
    case 23: w.res1 = value; break;
    case 30: w.lzcs = value; break;
    default: break;  // 29 ORGB and 31 LZCR are read-only
    }
    pack(ctx, w);
}

void psx_gte_ctc2(CpuContext *ctx, uint32_t reg, uint32_t value) {
    // Every control register but FLAG is stored as written; packing then
    // narrows the 16-bit ones to their read form. FLAG keeps bits 12..30 and
    // sums them up in bit 31.
    reg &= 31;
    if (reg == 31) {
        value &= 0x7FFFF000u;
        if (value & PSX_GTE_FLAG_ERROR_MASK) value |= PSX_GTE_FLAG_ERROR;
    }
    ctx->gte_ctrl[reg] = value;
    GteWork w;
    unpack(ctx, w);
    pack(ctx, w);
}

// ---------------------------------------------------------------------------
// Commands.

void psx_gte_execute(CpuContext *ctx, uint32_t command) {
    command &= 0x1FFFFFF;
    g_psx_gte_command_count++;
    GteWork w;
    unpack(ctx, w);
    w.flag = 0;

    const Mode m = {(command & (1u << 19)) ? 12 : 0, (command & (1u << 10)) != 0};

    switch (command & 0x3F) {
    case 0x01:  // RTPS
        g_psx_gte_last_rtp_frame = g_psx_frame_count;
        perspective(w, w.v[0], true, m);
        break;
    case 0x06: nclip(w); break;
    case 0x0C: outer_product(w, m); break;
    case 0x10:  // DPCS
        depth_cue_colour(w, w.rgbc, m);
        break;
    case 0x11: {  // INTPL
        int64_t in[3];
        for (int i = 0; i < 3; i++) in[i] = (int64_t)w.ir[i + 1] << 12;
        toward_far(w, in, m);
        push_colour(w);
        break;
    }
    case 0x12: mvmva(w, command, m); break;
    case 0x13: ncds(w, 0, m); break;
    case 0x14:  // CDP
        colour_matrix(w, m);
        colour_depth_cue(w, m);
        push_colour(w);
        break;
    case 0x16:  // NCDT
        for (int n = 0; n < 3; n++) ncds(w, n, m);
        break;
    case 0x1B: nccs(w, 0, m); break;
    case 0x1C:  // CC
        colour_matrix(w, m);
        colour_multiply(w, m);
        push_colour(w);
        break;
    case 0x1E: ncs(w, 0, m); break;
    case 0x20:  // NCT
        for (int n = 0; n < 3; n++) ncs(w, n, m);
        break;
    case 0x28: square(w, m); break;
    case 0x29:  // DCPL
        colour_depth_cue(w, m);
        push_colour(w);
        break;
    case 0x2A: {  // DPCT: the three colours as they were before the first push
        const uint32_t before[3] = {w.rgb[0], w.rgb[1], w.rgb[2]};
        for (uint32_t colour : before) depth_cue_colour(w, colour, m);
        break;
    }
    case 0x2D: average_z(w, w.zsf3, (int64_t)w.sz[1] + w.sz[2] + w.sz[3]); break;
    case 0x2E: average_z(w, w.zsf4, (int64_t)w.sz[0] + w.sz[1] + w.sz[2] + w.sz[3]); break;
    case 0x30:  // RTPT
        g_psx_gte_last_rtp_frame = g_psx_frame_count;
        perspective(w, w.v[0], false, m);
        perspective(w, w.v[1], false, m);
        perspective(w, w.v[2], true, m);
        break;
    case 0x3D: general_interpolation(w, m, false); break;  // GPF
    case 0x3E: general_interpolation(w, m, true); break;   // GPL
    case 0x3F:  // NCCT
        for (int n = 0; n < 3; n++) nccs(w, n, m);
        break;
    default:
        unknown_command(command);
    }

    if (w.flag & PSX_GTE_FLAG_ERROR_MASK) w.flag |= PSX_GTE_FLAG_ERROR;
    pack(ctx, w);
    psx_timing_gte_start(ctx, psx_timing_gte_cycles(command));
}

// ---------------------------------------------------------------------------
// Knobs and counters.

uint64_t psx_gte_command_count(void) { return g_psx_gte_command_count; }

int32_t psx_gte_recent_frame(uint32_t n) { return g_psx_frame_count - g_psx_gte_last_rtp_frame <= n ? 1 : 0; }

void psx_gte_set_aspect(int32_t width, int32_t height) {
    g_psx_gte_ws_num = g_psx_gte_ws_den = 1;
    if (width <= 0 || height <= 0) return;
    int64_t num = 4 * (int64_t)height, den = 3 * (int64_t)width;
    int64_t a = num, b = den;
    while (b) {
        int64_t t = a % b;
        a = b;
        b = t;
    }
    num /= a;
    den /= a;
    // A ratio this lopsided is no display; keeping it would overflow the
    // 64-bit X product.
    if (num > INT32_MAX || den > INT32_MAX) {
        std::fprintf(stderr, "corvane runtime: GTE aspect %d:%d out of range, X scale stays 1/1\n", width, height);
        return;
    }
    g_psx_gte_ws_num = (int32_t)num;
    g_psx_gte_ws_den = (int32_t)den;
}

void psx_gte_set_far_threshold(int32_t z) { g_psx_gte_far_z = z; }

int32_t psx_gte_far_threshold(void) { return g_psx_gte_far_z; }

void psx_gte_far_stats(int32_t *min_out, int32_t *max_out, uint64_t *count_out, uint64_t *far_out) {
    if (min_out) *min_out = g_far_count ? g_far_min : 0;
    if (max_out) *max_out = g_far_max;
    if (count_out) *count_out = g_far_count;
    if (far_out) *far_out = g_far_beyond;
    g_far_min = 0x7FFFFFFF;
    g_far_max = 0;
    g_far_count = 0;
    g_far_beyond = 0;
}

void psx_gte_set_far_gate(int32_t on) { g_psx_gte_far_gate = on ? 1 : 0; }
