// CRT colour models. All colour science runs once per table build; the
// display read-out then costs one table read per pixel.
#include "gpu/crt.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// Builds the table in one pass: the model's phosphor primaries and the output's primaries each
// become an RGB-to-XYZ matrix, and the inverse of the second times the first converts tube light
// to output light. A colour then goes through gamma and gain, that matrix, a clamp, the black lift
// and the sRGB curve. A model outside 1..3 skips all this and gives plain expansion flagged as
// identity. The module keeps no state; the caller owns the table and returns it through
// psx_crt_free_lut.
static_assert(sizeof(ColourModelLut) == 98305, "three bytes per colour plus the identity flag");

namespace {

// red x, y, green x, y, blue x, y, white x, y, gamma, gain, black lift
struct ModelParams {
    // The first eight values are in the order psx_crt_primaries_to_xyz reads, so v is passed to it
    // as is.
    double v[11];
};

constexpr double kD65x = 0.3127, kD65y = 0.329;

// SMPTE C phosphors (crt, composite) and the Trinitron set, all with a D65 white.
ModelParams model_params(int32_t model, double strength) {
    // A negative strength picks the default, so composite gets gamma 2.4 + 0.4 * 0.25 = 2.5.
    // Strengths above 1 count as 1, which caps gamma at 2.8.
    const double s = strength < 0 ? (model == PSX_CRT_COMPOSITE ? 0.25 : 0.0) : strength;
    const double s1 = s < 1.0 ? s : 1.0;
    switch (model) {
        case PSX_CRT_CRT:
            return {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, kD65x, kD65y, 2.4 + 0.4 * s1, 0.92, 0.004}};
        case PSX_CRT_COMPOSITE:
            return {{0.63, 0.34, 0.31, 0.595, 0.155, 0.07, kD65x, kD65y, 2.4 + 0.4 * s1, 0.9, 0.012}};
        default:  // trinitron: strength has no effect
            return {{0.625, 0.34, 0.28, 0.595, 0.155, 0.07, kD65x, kD65y, 2.35, 0.95, 0.002}};
    }
}

void output_primaries(int32_t variant, double out[8]) {
    static const double kSrgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, kD65x, kD65y};
    static const double kP3[8] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, kD65x, kD65y};
    // The size comes from the table because out is only a pointer here.
    std::memcpy(out, variant == 1 ? kP3 : kSrgb, sizeof kSrgb);
}

// Computes a times b, row-major. out must not overlap a or b, which are still being read while it
// is filled.
void mul3(const double a[9], const double b[9], double out[9]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

// The sRGB transfer function, also used for the Display P3 variant.
double encode_srgb(double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055; }

// Rounds to nearest: 0.5 gives 127.5 + 0.5 = 128. The cap at 1 keeps the result at 255 or below.
uint8_t to_byte(double e) {
    if (e < 0) return 0;
    return (uint8_t)std::trunc((e < 1.0 ? e : 1.0) * 255.0 + 0.5);
}

// The top three bits refill the low ones, so 31 becomes 248 | 7 = 255 and 0 stays 0.
uint8_t expand5(uint32_t v) { return (uint8_t)((v << 3) | (v >> 2)); }

}  // namespace

int32_t psx_crt_parse_model(const char *text, int32_t *id) {
    if (!text || !id) return 0;
    // The position in this list is the id returned, so the order must follow the PSX_CRT_
    // constants.
    static const char *const kNames[] = {"raw", "crt", "composite", "trinitron"};
    for (int32_t i = 0; i < 4; i++)
        if (std::strcmp(text, kNames[i]) == 0) {
            *id = i;
            return 1;
        }
    return 0;
}

void psx_crt_primaries_to_xyz(const double p[8], double out[9]) {
    double P[9];
    for (int k = 0; k < 3; k++) {
        const double x = p[2 * k], y = p[2 * k + 1];
        // Column k is primary k in XYZ at Y = 1. A y of 0 makes the determinant non-finite, which
        // ends in the zero matrix below.
        P[0 * 3 + k] = x / y;
        P[1 * 3 + k] = 1.0;
        P[2 * 3 + k] = (1.0 - x - y) / y;
    }
    const double wx = p[6], wy = p[7];
    const double white[3] = {wx / wy, 1.0, (1.0 - wx - wy) / wy};
    double inv[9];
    if (!psx_crt_invert3(P, inv)) {
        std::memset(out, 0, 9 * sizeof(double));
        return;
    }
    // How much of each primary is needed for their sum to hit the white point.
    double S[3];
    for (int r = 0; r < 3; r++) S[r] = inv[r * 3] * white[0] + inv[r * 3 + 1] * white[1] + inv[r * 3 + 2] * white[2];
    // Scale each primary's column so that RGB (1, 1, 1) lands on the white with Y = 1.
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) out[r * 3 + k] = P[r * 3 + k] * S[k];
}

int32_t psx_crt_invert3(const double m[9], double out[9]) {
    // These three cofactors give the determinant and also the first column of the inverse. out is
    // written only after the determinant test and must not overlap m.
    const double c00 = m[4] * m[8] - m[5] * m[7];
    const double c01 = m[5] * m[6] - m[3] * m[8];
    const double c02 = m[3] * m[7] - m[4] * m[6];
    const double det = m[0] * c00 + m[1] * c01 + m[2] * c02;
    if (det == 0.0 || !std::isfinite(det)) return 0;
    const double d = 1.0 / det;
    out[0] = c00 * d;
    out[1] = (m[2] * m[7] - m[1] * m[8]) * d;
    out[2] = (m[1] * m[5] - m[2] * m[4]) * d;
    out[3] = c01 * d;
    out[4] = (m[0] * m[8] - m[2] * m[6]) * d;
    out[5] = (m[2] * m[3] - m[0] * m[5]) * d;
    out[6] = c02 * d;
    out[7] = (m[1] * m[6] - m[0] * m[7]) * d;
    out[8] = (m[0] * m[4] - m[1] * m[3]) * d;
    return 1;
}

ColourModelLut *psx_crt_build_lut(const ColourModelParams *params) {
    auto *lut = static_cast<ColourModelLut *>(std::calloc(1, sizeof(ColourModelLut)));
    if (!lut) return nullptr;
    // Null params become model 0 and leave through the identity branch, so params can be
    // dereferenced after it.
    const int32_t model = params ? params->model : 0;
    if (model < PSX_CRT_CRT || model > PSX_CRT_TRINITRON) {
        for (uint32_t c = 0; c < 32768; c++) {
            lut->rgb[3 * c + 0] = expand5(c & 31);
            lut->rgb[3 * c + 1] = expand5((c >> 5) & 31);
            lut->rgb[3 * c + 2] = expand5((c >> 10) & 31);
        }
        lut->identity = 1;
        return lut;
    }

    const ModelParams mp = model_params(model, params->strength);
    const double gamma = mp.v[8], gain = mp.v[9], lift = mp.v[10];
    double out_prim[8], src_xyz[9], dst_xyz[9], dst_inv[9], M[9];
    output_primaries(params->variant, out_prim);
    psx_crt_primaries_to_xyz(mp.v, src_xyz);
    psx_crt_primaries_to_xyz(out_prim, dst_xyz);
    // Both whites are D65, so no chromatic adaptation is needed.
    if (!psx_crt_invert3(dst_xyz, dst_inv)) {
        std::free(lut);
        return nullptr;
    }
    // Read right to left: tube RGB to XYZ, then XYZ to output RGB.
    mul3(dst_inv, src_xyz, M);

    // The 32 possible channel levels share one linearisation.
    double lin[32];
    for (int v = 0; v < 32; v++) {
        const double l = std::pow(v / 31.0, gamma) * gain;
        lin[v] = l < 1.0 ? l : 1.0;
    }
    for (uint32_t c = 0; c < 32768; c++) {
        const double L[3] = {lin[c & 31], lin[(c >> 5) & 31], lin[(c >> 10) & 31]};
        for (int k = 0; k < 3; k++) {
            double v = M[k * 3] * L[0] + M[k * 3 + 1] * L[1] + M[k * 3 + 2] * L[2];
            // Tube colours outside the output gamut come out below 0 or above 1 and are clipped
            // per channel.
            v = v < 0 ? 0 : (v > 1 ? 1 : v);
            // Squeezes 0..1 into lift..1. Composite black becomes 0.012, which encodes to byte 29.
            v = v * (1.0 - lift) + lift;
            lut->rgb[3 * c + k] = to_byte(encode_srgb(v));
        }
    }
    return lut;
}

int32_t psx_crt_lut_is_identity(const ColourModelLut *lut) { return lut ? lut->identity : 0; }

void psx_crt_lut_lookup(const ColourModelLut *lut, uint32_t colour, uint8_t *r, uint8_t *g, uint8_t *b) {
    const uint32_t c = colour & 0x7FFF;
    uint8_t out[3];
    if (lut) {
        std::memcpy(out, &lut->rgb[3 * c], 3);
    } else {
        // Unlike the identity table, the low bits stay zero here: 31 gives 248, not 255.
        out[0] = (uint8_t)((c & 31) << 3);
        out[1] = (uint8_t)(((c >> 5) & 31) << 3);
        out[2] = (uint8_t)(((c >> 10) & 31) << 3);
    }
    if (r) *r = out[0];
    if (g) *g = out[1];
    if (b) *b = out[2];
}

void psx_crt_free_lut(ColourModelLut *lut) { std::free(lut); }
