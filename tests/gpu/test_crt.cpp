// CRT colour models. Black and white come from the models' own published
// values; other colours are checked against an independent computation in
// this file (Gauss-Jordan inversion, the grey-axis shortcut, a published
// conversion matrix), never against the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>

#include "gpu/crt.h"

namespace {

struct LutFree {
    void operator()(ColourModelLut *l) const { psx_crt_free_lut(l); }
};
using Lut = std::unique_ptr<ColourModelLut, LutFree>;

Lut build(int32_t model, double strength = -1.0, int32_t variant = 0) {
    const ColourModelParams p = {model, strength, variant};
    return Lut(psx_crt_build_lut(&p));
}

struct Rgb {
    int r, g, b;
};

Rgb lookup(const ColourModelLut *l, uint32_t c) {
    uint8_t r = 0, g = 0, b = 0;
    psx_crt_lut_lookup(l, c, &r, &g, &b);
    return {r, g, b};
}

constexpr uint32_t rgb15(uint32_t r, uint32_t g, uint32_t b) { return r | g << 5 | b << 10; }

TEST(CrtParse, NamesAreExactAndCaseSensitive) {
    const struct {
        const char *text;
        int32_t ok, id;
    } cases[] = {
        {"raw", 1, 0},       {"crt", 1, 1},       {"composite", 1, 2}, {"trinitron", 1, 3},
        {"CRT", 0, 99},      {"Raw", 0, 99},      {"crt ", 0, 99},     {"", 0, 99},
        {"trinitron2", 0, 99},
    };
    for (const auto &c : cases) {
        int32_t id = 99;
        EXPECT_EQ(psx_crt_parse_model(c.text, &id), c.ok) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
    }
    int32_t id = 99;
    EXPECT_EQ(psx_crt_parse_model(nullptr, &id), 0);
    EXPECT_EQ(id, 99);
    EXPECT_EQ(psx_crt_parse_model("crt", nullptr), 0);
}

TEST(CrtLut, IdentityTableIsThePlainExpansion) {
    Lut tables[2] = {Lut(psx_crt_build_lut(nullptr)), build(0)};
    for (const Lut &l : tables) {
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(psx_crt_lut_is_identity(l.get()), 1);
        // (v << 3) | (v >> 2): 31 -> 255, 16 -> 132, 1 -> 8, 0 -> 0.
        const Rgb c = lookup(l.get(), rgb15(31, 16, 1));
        EXPECT_EQ(c.r, 255);
        EXPECT_EQ(c.g, 132);
        EXPECT_EQ(c.b, 8);
        const Rgb z = lookup(l.get(), 0);
        EXPECT_EQ(z.r + z.g + z.b, 0);
    }
    EXPECT_EQ(sizeof(ColourModelLut), 98305u);
}

TEST(CrtLut, BlackAndWhitePerModel) {
    // Black: the black lift through the sRGB curve; white: gain below 1, neutral.
    const struct {
        int32_t model;
        int black, white;
    } cases[] = {{1, 13, 246}, {2, 29, 244}, {3, 7, 249}};
    for (const auto &c : cases) {
        for (int32_t variant : {0, 1}) {
            Lut l = build(c.model, -1.0, variant);
            ASSERT_NE(l, nullptr);
            EXPECT_EQ(psx_crt_lut_is_identity(l.get()), 0);
            const Rgb k = lookup(l.get(), 0x0000), w = lookup(l.get(), 0x7FFF);
            EXPECT_EQ(k.r, c.black) << c.model << "/" << variant;
            EXPECT_EQ(k.g, c.black);
            EXPECT_EQ(k.b, c.black);
            EXPECT_EQ(w.r, c.white) << c.model << "/" << variant;
            EXPECT_EQ(w.g, c.white);
            EXPECT_EQ(w.b, c.white);
        }
    }
}

// On the grey axis the conversion matrix drops out: both whites are D65, so
// each row of M sums to 1 and (L, L, L) maps to itself. A grey level v then
// gives byte(encode(min(1, (v/31)^gamma * gain) * (1 - lift) + lift)).
TEST(CrtLut, GreysFollowGammaGainAndLift) {
    const struct {
        int32_t model;
        double gamma, gain, lift;
    } models[] = {{1, 2.4, 0.92, 0.004}, {2, 2.5, 0.9, 0.012}, {3, 2.35, 0.95, 0.002}};
    auto encode = [](double v) { return v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055; };
    for (const auto &m : models) {
        Lut l = build(m.model);
        for (uint32_t v = 0; v < 32; v++) {
            const double lin = std::fmin(1.0, std::pow(v / 31.0, m.gamma) * m.gain);
            const double e = encode(lin * (1 - m.lift) + m.lift);
            const int want = e < 0 ? 0 : (int)std::trunc(std::fmin(e, 1.0) * 255 + 0.5);
            const Rgb c = lookup(l.get(), rgb15(v, v, v));
            EXPECT_NEAR(c.r, want, 1) << m.model << " grey " << v;
            EXPECT_EQ(c.r, c.g) << m.model << " grey " << v;
            EXPECT_EQ(c.g, c.b) << m.model << " grey " << v;
        }
    }
    // By hand for crt, v = 16: (16/31)^2.4 = 0.20448; x 0.92 = 0.18813;
    // x 0.996 + 0.004 = 0.19137; ^(1/2.4) = 0.50210; x 1.055 - 0.055 = 0.47472;
    // x 255 + 0.5 = 121.55 -> 121.
    EXPECT_EQ(lookup(build(1).get(), rgb15(16, 16, 16)).r, 121);
}

// Pure red under crt through the published SMPTE C to sRGB matrix (both D65):
// row R 0.9395 0.0502 0.0103, row G 0.0178 0.9658 0.0164, row B -0.0016 -0.0044 1.0060.
// L = (1 * 0.92, 0, 0) gives r 0.86434, g 0.016376, b -0.0015 -> 0.
// r: 0.86434 x 0.996 + 0.004 = 0.86488 -> 0.93808 -> 239.7 -> 239 (+/- 1 for
// the matrix's four digits); g: 0.020311 -> 0.15307 -> 39; b: lift only -> 13.
TEST(CrtLut, SaturatedRedUnderCrtMatchesThePublishedMatrix) {
    Lut l = build(1);
    const Rgb c = lookup(l.get(), rgb15(31, 0, 0));
    EXPECT_NEAR(c.r, 239, 1);
    EXPECT_NEAR(c.g, 39, 1);
    EXPECT_EQ(c.b, 13);
}

// ---- an independent model of the table ----

// Gauss-Jordan inverse with partial pivoting.
void gj_inverse(const double in[9], double out[9]) {
    double a[3][6];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 6; c++) a[r][c] = c < 3 ? in[r * 3 + c] : (c - 3 == r ? 1.0 : 0.0);
    for (int col = 0; col < 3; col++) {
        int piv = col;
        for (int r = col + 1; r < 3; r++)
            if (std::fabs(a[r][col]) > std::fabs(a[piv][col])) piv = r;
        for (int c = 0; c < 6; c++) std::swap(a[col][c], a[piv][c]);
        const double d = a[col][col];
        for (int c = 0; c < 6; c++) a[col][c] /= d;
        for (int r = 0; r < 3; r++) {
            if (r == col) continue;
            const double f = a[r][col];
            for (int c = 0; c < 6; c++) a[r][c] -= f * a[col][c];
        }
    }
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r * 3 + c] = a[r][c + 3];
}

// Columns: each primary's XYZ (x/y, 1, z/y), scaled so that RGB 1,1,1 is D65 with Y = 1.
void rgb_to_xyz(const double prim[6], double out[9]) {
    double P[9], inv[9];
    for (int k = 0; k < 3; k++) {
        const double x = prim[2 * k], y = prim[2 * k + 1];
        P[k] = x / y;
        P[3 + k] = 1;
        P[6 + k] = (1 - x - y) / y;
    }
    const double W[3] = {0.3127 / 0.329, 1, (1 - 0.3127 - 0.329) / 0.329};
    gj_inverse(P, inv);
    for (int k = 0; k < 3; k++) {
        const double s = inv[k * 3] * W[0] + inv[k * 3 + 1] * W[1] + inv[k * 3 + 2] * W[2];
        for (int r = 0; r < 3; r++) out[r * 3 + k] = P[r * 3 + k] * s;
    }
}

Rgb model_colour(int model, int variant, uint32_t c) {
    static const double smpte_c[6] = {0.63, 0.34, 0.31, 0.595, 0.155, 0.07};
    static const double trin[6] = {0.625, 0.34, 0.28, 0.595, 0.155, 0.07};
    static const double srgb[6] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06};
    static const double p3[6] = {0.68, 0.32, 0.265, 0.69, 0.15, 0.06};
    const double gamma = model == 1 ? 2.4 : model == 2 ? 2.5 : 2.35;
    const double gain = model == 1 ? 0.92 : model == 2 ? 0.9 : 0.95;
    const double lift = model == 1 ? 0.004 : model == 2 ? 0.012 : 0.002;
    double src[9], dst[9], dinv[9];
    rgb_to_xyz(model == 3 ? trin : smpte_c, src);
    rgb_to_xyz(variant == 1 ? p3 : srgb, dst);
    gj_inverse(dst, dinv);
    double L[3];
    for (int k = 0; k < 3; k++) L[k] = std::fmin(1.0, std::pow(((c >> (5 * k)) & 31) / 31.0, gamma) * gain);
    int out[3];
    for (int r = 0; r < 3; r++) {
        // dinv x src x L, multiplied out in the other order from the code's M = dinv x src.
        double xyz[3];
        for (int i = 0; i < 3; i++) xyz[i] = src[i * 3] * L[0] + src[i * 3 + 1] * L[1] + src[i * 3 + 2] * L[2];
        double v = dinv[r * 3] * xyz[0] + dinv[r * 3 + 1] * xyz[1] + dinv[r * 3 + 2] * xyz[2];
        v = std::fmin(1.0, std::fmax(0.0, v)) * (1 - lift) + lift;
        const double e = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
        out[r] = e < 0 ? 0 : (int)std::trunc(std::fmin(e, 1.0) * 255 + 0.5);
    }
    return {out[0], out[1], out[2]};
}

TEST(CrtLut, EveryModelAndVariantAgreesWithAnIndependentComputation) {
    for (int model = 1; model <= 3; model++)
        for (int variant = 0; variant <= 1; variant++) {
            Lut l = build(model, -1.0, variant);
            int off_by_one = 0, checked = 0;
            for (uint32_t c = 0; c < 32768; c += 37) {
                const Rgb got = lookup(l.get(), c), want = model_colour(model, variant, c);
                EXPECT_NEAR(got.r, want.r, 1) << model << "/" << variant << " colour " << c;
                EXPECT_NEAR(got.g, want.g, 1) << model << "/" << variant << " colour " << c;
                EXPECT_NEAR(got.b, want.b, 1) << model << "/" << variant << " colour " << c;
                off_by_one += (got.r != want.r) + (got.g != want.g) + (got.b != want.b);
                checked += 3;
            }
            // Rounding order may move a value across a .5 boundary, but rarely.
            EXPECT_LT(off_by_one * 100, checked) << model << "/" << variant;
        }
}

TEST(CrtLut, StrengthRules) {
    const uint32_t grey = rgb15(16, 16, 16);
    // crt: default strength 0 (gamma 2.4); strength 1 gives gamma 2.8; above 1 is capped.
    EXPECT_EQ(lookup(build(1, -1).get(), grey).r, lookup(build(1, 0).get(), grey).r);
    EXPECT_LT(lookup(build(1, 1).get(), grey).r, lookup(build(1, 0).get(), grey).r);
    EXPECT_EQ(lookup(build(1, 5).get(), grey).r, lookup(build(1, 1).get(), grey).r);
    // composite: default strength 0.25 (gamma 2.5).
    EXPECT_EQ(lookup(build(2, -1).get(), grey).r, lookup(build(2, 0.25).get(), grey).r);
    EXPECT_NE(lookup(build(2, 0).get(), grey).r, lookup(build(2, 0.25).get(), grey).r);
    // trinitron ignores it.
    Lut a = build(3, 0), b = build(3, 1);
    EXPECT_EQ(std::memcmp(a.get(), b.get(), sizeof(ColourModelLut)), 0);
}

TEST(CrtLut, LookupIgnoresBitFifteenAndToleratesMissingPieces) {
    Lut l = build(1);
    const Rgb a = lookup(l.get(), 0x8000), b = lookup(l.get(), 0x0000);
    EXPECT_EQ(a.r, b.r);
    EXPECT_EQ(a.g, b.g);
    EXPECT_EQ(a.b, b.b);
    // Without a table: c5 << 3.
    const Rgb p = lookup(nullptr, rgb15(31, 16, 1));
    EXPECT_EQ(p.r, 248);
    EXPECT_EQ(p.g, 128);
    EXPECT_EQ(p.b, 8);
    psx_crt_lut_lookup(l.get(), 5, nullptr, nullptr, nullptr);
    EXPECT_EQ(psx_crt_lut_is_identity(nullptr), 0);
    psx_crt_free_lut(nullptr);
}

// The sRGB primaries give the published sRGB-to-XYZ matrix (4 digits).
TEST(CrtMatrix, PrimariesToXyzMatchesTheSrgbStandard) {
    const double srgb[8] = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.329};
    double m[9];
    psx_crt_primaries_to_xyz(srgb, m);
    const double want[9] = {0.4124, 0.3576, 0.1805, 0.2126, 0.7152, 0.0722, 0.0193, 0.1192, 0.9505};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(m[i], want[i], 6e-4) << i;
    EXPECT_NEAR(m[3] + m[4] + m[5], 1.0, 1e-12) << "white has Y = 1";
}

TEST(CrtMatrix, InverseTimesMatrixIsIdentityAndSingularIsRefused) {
    const double m[9] = {2, 1, 0, 1, 3, 1, 0, 1, 4};
    double inv[9];
    ASSERT_EQ(psx_crt_invert3(m, inv), 1);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            const double v = m[r * 3] * inv[c] + m[r * 3 + 1] * inv[3 + c] + m[r * 3 + 2] * inv[6 + c];
            EXPECT_NEAR(v, r == c ? 1.0 : 0.0, 1e-12) << r << "," << c;
        }
    // det = 2(12 - 1) - 1(4 - 0) = 18; inverse[0][0] = 11/18.
    EXPECT_NEAR(inv[0], 11.0 / 18, 1e-12);
    const double singular[9] = {1, 2, 3, 2, 4, 6, 0, 1, 1};
    double out[9] = {7, 7, 7, 7, 7, 7, 7, 7, 7};
    EXPECT_EQ(psx_crt_invert3(singular, out), 0);
    EXPECT_EQ(out[0], 7);
}

}  // namespace
