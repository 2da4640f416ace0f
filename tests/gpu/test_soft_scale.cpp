// Software read-out and the supersampled copy. Expected pixels follow from
// the block rule (native pixel (x, y) is the s x s block at (s*x, s*y)) and
// from the coverage rule applied at the scaled size, by hand.
#include <cstring>
#include <string>
#include <vector>

#include "soft_scene.h"
#include "tests/gpu/gp0_words.h"
#include "tests/gpu/scale_scenes.h"

namespace {

class SoftReadout : public SoftScene {
protected:
    void TearDown() override {
        SoftScene::TearDown();
        psx_soft_set_scale(1);
    }
};

TEST_F(SoftReadout, PixelsWidenToEightBitChannels) {
    struct Case {
        uint16_t c;
        uint32_t rgba;
    };
    // Each channel: (v << 3) | (v >> 2); bit 15 ignored.
    const Case cases[] = {
        {0x7FFF, 0xFFFFFFFF}, {0x001F, 0xFFFF0000}, {0x8000, 0xFF000000}, {0x03E0, 0xFF00FF00},
        {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000},  // 1 -> 8
        {0x0010, 0xFF840000},                        // 16 -> 128 | 4
        {0x8C63, 0xFF181818},                        // 3 -> 24 | 0 in every channel
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) set_px((int)i, 0, cases[i].c);
    uint32_t out[8] = {};
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), sizeof(out), 0, 0, 8, 1), 8);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(out[i], cases[i].rgba) << i;
    view(0, 0, 8, 2);
}

TEST_F(SoftReadout, RowsFollowStrideAndWrap) {
    // Columns 1022, 1023, 0 of rows 511 and 0.
    set_px(1022, 511, 0x001F);
    set_px(1023, 511, 0x03E0);
    set_px(0, 511, 0x7C00);
    set_px(1022, 0, 0x7FFF);
    const int stride = 5 * 4;  // two padding words per row stay untouched
    std::vector<uint32_t> out(10, 0xDEADBEEF);
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out.data()), stride, 1022, 511, 3, 2), 6);
    const std::vector<uint32_t> expected = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xDEADBEEF, 0xDEADBEEF,
                                            0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(out, expected);
}

TEST_F(SoftReadout, EmptyRequestsWriteNothing) {
    uint32_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), 16, 0, 0, 0, 4), 0);
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), 16, 0, 0, 4, -1), 0);
    EXPECT_EQ(psx_soft_read_rgba(nullptr, 16, 0, 0, 4, 1), 0);
    psx_soft_set_scale(2);
    EXPECT_EQ(psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(out), 16, 0, 0, 0, 4), 0);
    EXPECT_EQ(psx_soft_read_rgba_scaled(nullptr, 16, 0, 0, 4, 1), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[3], 4u);
}

TEST_F(SoftReadout, ScaledReadoutAtScaleOneIsTheNativeOne) {
    for (int i = 0; i < 16; i++) set_px(100 + i, 7, (uint16_t)(i * 0x0843));
    uint32_t a[16 * 2], b[16 * 2];
    std::memset(a, 0, sizeof(a));
    std::memset(b, 0, sizeof(b));
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(a), 64, 100, 6, 16, 2), 32);
    EXPECT_EQ(psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(b), 64, 100, 6, 16, 2), 32);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

TEST_F(SoftReadout, ScaleIsClampedAndTheCopyStartsBlack) {
    struct Case {
        int32_t asked, scale;
    };
    const Case cases[] = {{7, 4}, {0, 1}, {-3, 1}, {1, 1}, {2, 2}, {3, 3}, {4, 4}};
    for (const Case &c : cases) {
        psx_soft_set_scale(c.asked);
        EXPECT_EQ(psx_soft_get_scale(), c.scale) << c.asked;
        EXPECT_EQ(g_psx_soft_ss != nullptr, c.scale > 1) << c.asked;
    }
    // The copy is not seeded from VRAM: what was there before reads black.
    set_px(5, 5, 0x7FFF);
    psx_soft_set_scale(2);
    uint32_t out[4];
    EXPECT_EQ(psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(out), 8, 5, 5, 1, 1), 4);
    for (uint32_t o : out) EXPECT_EQ(o, 0xFF000000u);
}

TEST_F(SoftReadout, WritePixelAtScaleThreeSetsItsBlock) {
    psx_soft_set_scale(3);
    psx_soft_write_pixel(1, 2, 0x1234);
    EXPECT_EQ(px(1, 2), 0x1234);
    for (int y = 0; y < 12; y++)
        for (int x = 0; x < 9; x++)
            EXPECT_EQ(g_psx_soft_ss[y * 3072 + x], x >= 3 && x <= 5 && y >= 6 && y <= 8 ? 0x1234 : 0)
                << x << "," << y;
}

TEST_F(SoftReadout, ScaledReadoutOfAWrappingArea) {
    // A 320 x 240 area at x 960, y 400 at scale 2: 640 x 480 pixels, the
    // columns past scaled 2047 continuing at 0, the rows past 1023 at 0.
    psx_soft_set_scale(2);
    psx_soft_write_pixel(1023, 400, 0x001F);  // output columns 126, 127
    psx_soft_write_pixel(0, 400, 0x03E0);     // output columns 128, 129
    psx_soft_write_pixel(960, 0, 0x7C00);     // output rows 224, 225
    psx_soft_write_pixel(1000, 511, 0x7FFF);  // output rows 222, 223
    const int w = 320, h = 240, ow = 640, oh = 480;
    std::vector<uint32_t> out((size_t)ow * oh + 7, 0xDEADBEEF);
    EXPECT_EQ(psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(out.data()), ow * 4, 960, 400, w, h), ow * oh);
    auto at = [&](int x, int y) { return out[(size_t)y * ow + x]; };
    for (int y : {0, 1}) {
        EXPECT_EQ(at(125, y), 0xFF000000u);
        EXPECT_EQ(at(126, y), 0xFFFF0000u);
        EXPECT_EQ(at(127, y), 0xFFFF0000u);
        EXPECT_EQ(at(128, y), 0xFF00FF00u);
        EXPECT_EQ(at(129, y), 0xFF00FF00u);
        EXPECT_EQ(at(130, y), 0xFF000000u);
    }
    EXPECT_EQ(at(126, 2), 0xFF000000u);
    for (int y : {224, 225}) EXPECT_EQ(at(0, y), 0xFF0000FFu);
    EXPECT_EQ(at(0, 226), 0xFF000000u);
    for (int y : {222, 223}) EXPECT_EQ(at(80, y), 0xFFFFFFFFu);
    EXPECT_EQ(out[(size_t)ow * oh], 0xDEADBEEFu);  // nothing past the frame
}

// ---- the scene table ----

class ScaleAgreement : public SoftScene {
protected:
    void TearDown() override {
        SoftScene::TearDown();
        psx_soft_set_scale(1);
    }

    // Runs a scene at scale s from a cleared VRAM and returns native VRAM.
    static std::vector<uint16_t> run(const scale_scenes::Scene &sc, int32_t s) {
        std::memset(g_psx_vram, 0, sizeof(g_psx_vram));
        psx_soft_init(g_psx_vram);
        psx_gpu_reset();
        psx_soft_set_scale(s);
        gp0w::gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
        for (uint32_t w : sc.words) psx_gpu_gp0_write(w);
        return std::vector<uint16_t>(g_psx_vram, g_psx_vram + 1024 * 512);
    }
};

TEST_F(ScaleAgreement, EveryBlockEqualsItsNativePixel) {
    for (const scale_scenes::Scene &sc : scale_scenes::table()) {
        const std::vector<uint16_t> native = run(sc, 1);
        int drawn = 0;
        for (uint16_t p : native) drawn += p != 0;
        EXPECT_GT(drawn, 0) << sc.name << " draws nothing";
        dump_png(std::string("ScaleAgreement.") + sc.name, 0, 0, 64, 48);
        for (int32_t s : {2, 4}) {
            const std::vector<uint16_t> v = run(sc, s);
            ASSERT_EQ(psx_soft_get_scale(), s);
            dump_png(std::string("ScaleAgreement.") + sc.name, 0, 0, 64, 48);
            EXPECT_TRUE(v == native) << sc.name << ": native VRAM differs at scale " << s;
            int bad = 0;
            for (int y = 0; y < 512 * s && bad < 3; y++)
                for (int x = 0; x < 1024 * s && bad < 3; x++) {
                    const uint16_t want = native[(size_t)(y / s) * 1024 + x / s];
                    const uint16_t got = g_psx_soft_ss[(size_t)y * 1024 * s + x];
                    if (got != want) {
                        ADD_FAILURE() << sc.name << " at scale " << s << ": scaled (" << x << "," << y << ") is "
                                      << got << ", native " << want;
                        bad++;
                    }
                }
        }
    }
}

TEST_F(ScaleAgreement, TrianglesGainResolution) {
    // The triangle (0,0), (4,0), (0,4) drawn at scale s is the triangle
    // (0,0), (4s,0), (0,4s): rows 0..4s-1, row r covering 0..4s-1-r (the
    // hypotenuse and the bottom edge are not covered).
    for (int32_t s : {1, 2, 4}) {
        scale_scenes::Scene sc{"tri", scale_scenes::Check::Blocks,
                               {0x20FFFFFF, gp0w::vert(0, 0), gp0w::vert(4, 0), gp0w::vert(0, 4)}};
        run(sc, s);
        const uint16_t *img = s == 1 ? g_psx_vram : g_psx_soft_ss;
        const int stride = 1024 * s;
        for (int y = 0; y < 4 * s + 2; y++)
            for (int x = 0; x < 4 * s + 2; x++)
                EXPECT_EQ(img[y * stride + x] != 0, y < 4 * s && x <= 4 * s - 1 - y)
                    << "scale " << s << " at " << x << "," << y;
    }
}

TEST_F(ScaleAgreement, StretchedAndMirroredSpritesKeepTheTopLeftOfEachBlock) {
    // The stretched sprite has no GP0 form of its own: it is drawn directly.
    struct Case {
        int32_t w, u0, u1;
    };
    const Case cases[] = {{24, 0, 16}, {10, 16, 0}, {7, 3, 40}};
    for (const Case &c : cases) {
        std::vector<uint16_t> native;
        for (int32_t s : {1, 2, 4}) {
            scale_scenes::Scene sc{"tex", scale_scenes::Check::Blocks, scale_scenes::textures()};
            run(sc, s);
            psx_soft_draw_rect_textured_scaled(3, 4, c.w, 9, c.u0, 2, c.u1, 20, 0, 480, 8);
            if (s == 1) {
                native.assign(g_psx_vram, g_psx_vram + 1024 * 512);
                continue;
            }
            for (int y = 0; y < 16; y++)
                for (int x = 0; x < 40; x++)
                    EXPECT_EQ(g_psx_soft_ss[(size_t)(y * s) * 1024 * s + x * s], native[(size_t)y * 1024 + x])
                        << "w " << c.w << " u " << c.u0 << ".." << c.u1 << " scale " << s << " at " << x << "," << y;
        }
    }
}

TEST_F(ScaleAgreement, FarCoordinatesStayInsideTheCopy) {
    // Vertices at the ends of the 11-bit range with extreme offsets, a draw
    // area past VRAM and 1024-wide fills and copies at scale 4.
    scale_scenes::Scene sc{"far", scale_scenes::Check::Blocks,
                           {0xE3000000u | 511 << 10 | 1023, 0xE4000000u | 0x7FFFF, gp0w::offset(1023, -1024),
                            0x20FFFFFF, gp0w::vert(-1024, -1024), gp0w::vert(1023, -1024), gp0w::vert(1023, 1023),
                            gp0w::offset(-1024, 1023), 0x60FF00FF, gp0w::vert(1023, 1023), 0x01FF03FF,
                            0x50FFFFFF, gp0w::vert(-1024, 1023), 0x0000FF00, gp0w::vert(1023, -1024),
                            0x02FFFFFF, 0x01FF03F0, 0x01FF03FF, 0x80000000, 0x01FF03FF, 0x00000001, 0x01FF03FF}};
    const std::vector<uint16_t> native = run(sc, 1);
    const std::vector<uint16_t> v = run(sc, 4);
    EXPECT_TRUE(v == native);
}

// A textured triangle in a scaled target reuses a texel (and its colour)
// while the whole-texel coordinates stay the same. The same triangle in a
// target marked scale 1 samples every pixel afresh: the two must agree
// pixel for pixel, under every texel depth, modulation, blending, mask and
// texture window.
TEST_F(ScaleAgreement, ScaledTexturedTrianglesMatchPerPixelSampling) {
    run(scale_scenes::Scene{"tex", scale_scenes::Check::Blocks, scale_scenes::textures()}, 1);
    struct Case {
        const char *name;
        uint16_t tpage, clut_y;
        int32_t raw, semi, mode, check, set;
        uint32_t window;
    };
    const Case cases[] = {
        {"4-bit", 8, 480, 0, 0, 0, 0, 0, 0},
        {"4-bit raw", 8, 480, 1, 0, 0, 0, 0, 0},
        {"8-bit semi 1", 8 | 1 << 7, 481, 0, 1, 1, 0, 0, 0},
        {"15-bit semi 3 mask", 8 | 2 << 7, 0, 1, 1, 3, 1, 1, 0},
        {"4-bit window", 8, 480, 0, 0, 0, 0, 1, 0x3 | 0x1 << 5 | 0x2 << 10 | 0x1 << 15},
    };
    for (const Case &c : cases) {
        std::vector<uint16_t> a(256 * 256), b(256 * 256);
        for (size_t i = 0; i < a.size(); i++) a[i] = b[i] = (uint16_t)(i * 0x9E37 >> 3);  // some with bit 15
        psx_soft_set_semi(c.semi, c.mode);
        psx_soft_set_mask(c.set, c.check);
        psx_soft_set_texture_window(c.window);
        psx_soft_set_texture_colour(0x60, 0xA0, 0xC0, c.raw);
        const SoftTarget scaled{a.data(), 256, 256, 4, 0, 0, 255, 255};
        const SoftTarget plain{b.data(), 256, 256, 1, 0, 0, 255, 255};
        for (const SoftTarget *t : {&scaled, &plain}) {
            psx_soft_raster_tri_textured(t, 3, 5, 0, 0, 250, 20, 63, 10, 40, 240, 5, 63, 0, c.clut_y, c.tpage);
            psx_soft_raster_tri_textured(t, 250, 20, 63, 10, 40, 240, 5, 63, 255, 255, 60, 60, 0, c.clut_y, c.tpage);
        }
        int differ = 0;
        for (size_t i = 0; i < a.size(); i++) differ += a[i] != b[i];
        EXPECT_EQ(differ, 0) << c.name;
    }
    psx_soft_init(g_psx_vram);
}

}  // namespace
