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
