// The software backend driven through GP0 words: quads split into two
// triangles that share their diagonal, the sprite shortcut against the
// triangles it stands for, and texture coordinates across stretched quads.
// Expected pixels follow from the coverage and plane rules by hand.
#include <vector>

#include "soft_scene.h"
#include "tests/gpu/gp0_words.h"

namespace {

using gp0w::gp0;
using gp0w::vert;

class SoftGp0 : public SoftScene {
protected:
    void SetUp() override {
        SoftScene::SetUp();
        psx_gpu_reset();
        gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});  // whole VRAM
    }
};

// Word 2 / word 4 of a textured polygon: U, V and the CLUT or page field.
constexpr uint32_t uv(int u, int v, uint32_t field = 0) { return field << 16 | (uint32_t)(v << 8 | u); }

TEST_F(SoftGp0, QuadDiagonalIsBlendedOnceInEverySemiMode) {
    // Background B = (20, 10, 31); F = (10, 20, 8) as 0x40A050. Each pixel
    // of the 4 x 4 quad is blended exactly once; column 4 and row 4 (the
    // right and bottom edges) keep B.
    const uint16_t b = rgb15(20, 10, 31);
    const uint16_t expected[4] = {rgb15(15, 15, 19), rgb15(30, 30, 31), rgb15(10, 0, 23), rgb15(22, 15, 31)};
    for (int mode = 0; mode < 4; mode++) {
        for (int shaded = 0; shaded < 2; shaded++) {
            SetUp();
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++) set_px(x, y, b);
            gp0({0xE1000000u | (uint32_t)mode << 5});
            if (shaded)
                gp0({0x3A40A050, vert(0, 0), 0x40A050, vert(4, 0), 0x40A050, vert(0, 4), 0x40A050, vert(4, 4)});
            else
                gp0({0x2A40A050, vert(0, 0), vert(4, 0), vert(0, 4), vert(4, 4)});
            for (int y = 0; y < 6; y++)
                for (int x = 0; x < 6; x++)
                    EXPECT_EQ(px(x, y), x < 4 && y < 4 ? expected[mode] : b)
                        << "mode " << mode << (shaded ? " shaded" : " flat") << " at " << x << "," << y;
        }
    }
    view(0, 0, 8, 8);
}

// A 4-bit page at VRAM x 512 with a CLUT at (0, 480) whose odd entries
// carry bit 15, and a background pattern under the drawings.
void textured_scene() {
    for (int v = 0; v < 64; v++)
        for (int k = 0; k < 16; k++) SoftScene::set_px(512 + k, v, (uint16_t)(0x1234 * (v + 1) + 0x0F1E * k));
    for (int i = 0; i < 16; i++) SoftScene::set_px(i, 480, (uint16_t)((i & 1) << 15 | rgb15(2 * i, 31 - i, i)));
    // Rows 40 apart share the background.
    for (int y = 0; y < 120; y++)
        for (int x = 0; x < 64; x++) SoftScene::set_px(x, y, rgb15(x & 31, y % 40, 7));
}

TEST_F(SoftGp0, SpriteShortcutMatchesTheQuadsTriangles) {
    // Page 0x28: x 512, 4-bit, semi mode 1; CLUT field 480 << 6.
    const uint32_t clut = 480 << 6, page = 8 | 1 << 5;
    textured_scene();
    // Left to right (a sprite) at (10, 20); corners TR, BR, TL, BL at
    // (10, 60), which fails the sprite test and is drawn as the triangles
    // (TR, BR, TL) and (TL, BR, BL) over the same rectangle.
    gp0({0x2E806040, vert(10, 20), uv(8, 4, clut), vert(26, 20), uv(24, 4, page), vert(10, 28), uv(8, 12),
         vert(26, 28), uv(24, 12)});
    gp0({0x2E806040, vert(26, 60), uv(24, 4, clut), vert(26, 68), uv(24, 12, page), vert(10, 60), uv(8, 4),
         vert(10, 68), uv(8, 12)});
    // Listed right to left (still a sprite) at (40, 20); at (40, 60) the
    // corners TL, BL, TR, BR, split along the other diagonal.
    gp0({0x2E806040, vert(56, 20), uv(24, 4, clut), vert(40, 20), uv(8, 4, page), vert(56, 28), uv(24, 12),
         vert(40, 28), uv(8, 12)});
    gp0({0x2E806040, vert(40, 60), uv(8, 4, clut), vert(40, 68), uv(8, 12, page), vert(56, 60), uv(24, 4),
         vert(56, 68), uv(24, 12)});
    for (int x0 : {10, 40}) {
        for (int y = -1; y < 10; y++)
            for (int x = -1; x < 18; x++)
                ASSERT_EQ(px(x0 + x, 20 + y), px(x0 + x, 60 + y)) << x0 << ": " << x << "," << y;
        // The right column and bottom row are the background.
        EXPECT_EQ(px(x0 + 16, 20), rgb15((x0 + 16) & 31, 20, 7));
        EXPECT_EQ(px(x0, 28), rgb15(x0 & 31, 28, 7));
    }
    view(0, 0, 64, 80);
}

TEST_F(SoftGp0, StretchedQuadShowsEachTexelOverItsShareOfTheSpan) {
    // 15-bit page at x 512: texel 0 is A, texel 1 is B. A one-row quad 100
    // wide mapping u 0 to 1: u gradient 4096 / 100 truncated to 40, so
    // u = 2048 + 40 x reaches 4096 at x 52 (51.2).
    const uint16_t a = rgb15(31, 0, 0), b = rgb15(0, 31, 0);
    set_px(512, 0, a);
    set_px(513, 0, b);
    const uint32_t page = 8 | 2 << 7;
    gp0({0x2D808080, vert(0, 100), uv(0, 0), vert(100, 100), uv(1, 0, page), vert(0, 101), uv(0, 0),
         vert(100, 101), uv(1, 0)});
    for (int x = 0; x <= 51; x++) ASSERT_EQ(px(x, 100), a) << x;
    for (int x = 52; x <= 99; x++) ASSERT_EQ(px(x, 100), b) << x;
    EXPECT_EQ(px(100, 100), 0);
    EXPECT_EQ(px(0, 101), 0);
    view(0, 96, 104, 8);
}

TEST_F(SoftGp0, GouraudQuadRampFromRedToGreen) {
    // One row, 2 wide: red 255 to green 255. Pixel 1 is 255 * 4096 + 2048
    // - 522240 = 524288 (128) in both channels: 16 and 16.
    gp0({0x380000FF, vert(0, 0), 0x00FF00, vert(2, 0), 0x0000FF, vert(0, 1), 0x00FF00, vert(2, 1)});
    EXPECT_EQ(px(0, 0), rgb15(31, 0, 0));
    EXPECT_EQ(px(1, 0), rgb15(16, 16, 0));
    EXPECT_EQ(px(2, 0), 0);
    EXPECT_EQ(px(0, 1), 0);
    view(0, 0, 4, 2);
}

// GP1(00) and the start-up reset zero the draw area registers (E3 and E4):
// the area is the single pixel (0, 0) until the game sets another one.
TEST_F(SoftGp0, ResetLeavesTheDrawAreaAtOnePixel) {
    const uint16_t c = rgb15(31, 0, 0);
    for (int startup = 0; startup < 2; startup++) {
        SCOPED_TRACE(startup ? "start-up reset" : "GP1(00)");
        SetUp();
        if (startup)
            psx_gpu_reset();
        else
            psx_gpu_gp1_write(0x00000000);
        // A flat 4 x 4 rectangle, a triangle and a line over the corner.
        gp0({0x600000F8, vert(0, 0), 0x00040004, 0x200000F8, vert(0, 0), vert(8, 0), vert(0, 8), 0x400000F8,
             vert(0, 0), vert(6, 6)});
        for (int y = 0; y < 10; y++)
            for (int x = 0; x < 10; x++) ASSERT_EQ(px(x, y), x == 0 && y == 0 ? c : 0) << x << "," << y;
        // Once an area is set it applies as usual.
        gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023, 0x600000F8, vert(2, 2), 0x00020002});
        EXPECT_EQ(px(2, 2), c);
        EXPECT_EQ(px(3, 3), c);
    }
    view(0, 0, 10, 10);
}

// A 15-bit page at VRAM x 512 (page 8) whose 256 x 64 texels all differ
// and none is 0: texel (u, v) = (u & 31, v & 31, (u >> 5) + 1).
uint16_t flip_texel(int u, int v) { return rgb15(u & 31, v & 31, (u >> 5) + 1); }
void flip_page() {
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 256; u++) SoftScene::set_px(512 + u, v, flip_texel(u, v));
}

// GP0(E1) bit 12 mirrors textured rectangles in x and bit 13 in y: pixel
// (x + k, y + i) of the rectangle shows texel (u - k, v + i) with bit 12,
// (u + k, v - i) with bit 13, each coordinate wrapping within 0..255.
TEST_F(SoftGp0, FlipBitsMirrorTexturedRectangles) {
    const struct {
        const char *name;
        uint32_t flip;  // E1 bits 12-13
        std::vector<uint32_t> words;
        int w, h, u, v;
    } rows[] = {
        {"variable, no flip", 0, {0x65808080, vert(10, 10), 13 << 8 | 21, 4 << 16 | 5}, 5, 4, 21, 13},
        {"variable, x", 1, {0x65808080, vert(10, 10), 13 << 8 | 21, 4 << 16 | 5}, 5, 4, 21, 13},
        {"variable, y", 2, {0x65808080, vert(10, 10), 13 << 8 | 21, 4 << 16 | 5}, 5, 4, 21, 13},
        {"variable, x and y", 3, {0x65808080, vert(10, 10), 13 << 8 | 21, 4 << 16 | 5}, 5, 4, 21, 13},
        {"variable, x wraps below u 0", 1, {0x65808080, vert(10, 10), 7 << 8 | 3, 2 << 16 | 6}, 6, 2, 3, 7},
        {"8x8, x and y", 3, {0x75808080, vert(10, 10), 30 << 8 | 41}, 8, 8, 41, 30},
        {"16x16, x", 1, {0x7D808080, vert(10, 10), 40 << 8 | 33}, 16, 16, 33, 40},
        {"16x16, y wraps below v 0", 2, {0x7D808080, vert(10, 10), 5 << 8 | 33}, 16, 16, 33, 5},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        SetUp();
        flip_page();
        // Page 8, 15-bit, raw texels (the commands set bit 24).
        gp0({0xE1000108u | r.flip << 12});
        for (uint32_t w : r.words) psx_gpu_gp0_write(w);
        for (int i = -1; i <= r.h; i++)
            for (int k = -1; k <= r.w; k++) {
                uint16_t want = 0;
                if (i >= 0 && k >= 0 && i < r.h && k < r.w) {
                    const int tu = (r.flip & 1 ? r.u - k : r.u + k) & 255;
                    const int tv = (r.flip & 2 ? r.v - i : r.v + i) & 255;
                    // Rows 64 and above of the page hold nothing.
                    want = tv < 64 ? flip_texel(tu, tv) : 0;
                }
                ASSERT_EQ(px(10 + k, 10 + i), want) << k << "," << i;
            }
    }
    view(0, 0, 32, 32);
}

// Polygons never flip, and GP1(00) clears the bits.
TEST_F(SoftGp0, FlipBitsLeaveTexturedPolygonsAloneAndResetClearsThem) {
    flip_page();
    gp0({0xE1003108u});
    // A quad that is a 1:1 sprite, 4 x 2 from (20, 3), and a triangle.
    gp0({0x2D808080, vert(0, 0), uv(20, 3), vert(4, 0), uv(24, 3, 0x108), vert(0, 2), uv(20, 5), vert(4, 2),
         uv(24, 5)});
    gp0({0x25808080, vert(0, 10), uv(20, 3), vert(4, 10), uv(24, 3, 0x108), vert(0, 14), uv(20, 7)});
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 4; k++) EXPECT_EQ(px(k, i), flip_texel(20 + k, 3 + i)) << k << "," << i;
    // The triangle's top row: texels 20..23 of row 3.
    for (int k = 0; k < 4; k++) EXPECT_EQ(px(k, 10), flip_texel(20 + k, 3)) << k;

    // The page attribute left the flip bits as E1 set them: still flipped.
    gp0({0x65808080, vert(40, 0), 3 << 8 | 21, 1 << 16 | 3});
    for (int k = 0; k < 3; k++) EXPECT_EQ(px(40 + k, 0), flip_texel(21 - k, 3)) << k;

    // After GP1(00) the draw mode is 0 (page 0, 4-bit) with no flip: u 5,
    // 6, 7 read nibbles 1-3 of VRAM (1, 3), i.e. CLUT entries 5, 6, 7.
    psx_gpu_gp1_write(0x00000000);
    gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
    set_px(0, 3, 0xFEDC);
    set_px(1, 3, 0x7654);
    for (int n = 0; n < 16; n++) set_px(n, 480, rgb15(n, 31 - n, 1));
    gp0({0x65808080, vert(40, 20), 480u << 22 | 3 << 8 | 5, 1 << 16 | 3});
    for (int k = 0; k < 3; k++) EXPECT_EQ(px(40 + k, 20), rgb15(5 + k, 26 - k, 1)) << k;
    view(0, 0, 48, 24);
}

}  // namespace

namespace {

// Any word stream is drawn, dropped or ignored: none ends the program, and
// under the sanitizers none reaches outside VRAM. Words come from a fixed
// generator, biased toward drawing commands and small coordinates so that
// primitives reach the rasterizer.
TEST_F(SoftGp0, ArbitraryWordStreamsNeverEndTheProgram) {
    uint64_t state = 0x9E3779B97F4A7C15ull;
    auto next = [&state] {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return (uint32_t)(state >> 32);
    };
    for (int i = 0; i < 200000; i++) {
        const uint32_t r = next();
        switch (r & 7) {
            case 0: psx_gpu_gp1_write(next()); break;
            case 1:
            case 2: psx_gpu_gp0_write((0x20u + (r >> 8) % 0x60u) << 24 | (next() & 0xFFFFFF)); break;
            case 3: psx_gpu_gp0_write(vert((int32_t)(next() % 1400) - 200, (int32_t)(next() % 800) - 150)); break;
            default: psx_gpu_gp0_write(next()); break;
        }
        // Leave long uploads and downloads after a while.
        if ((i & 4095) == 0) psx_gpu_gp1_write(0x01000000);
    }
    SUCCEED();
}

}  // namespace
