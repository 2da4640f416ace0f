// Software texturing: texel addressing, CLUTs, texture windows, transparency,
// modulation, blending and mask bits of textured pixels, texture coordinates
// over primitives, and the bilinear filter with its clamp bounds.
#include <vector>

#include "soft_scene.h"

namespace {

class SoftTexture : public SoftScene {};

// Texture page attribute: page x base in 64-pixel units, y base 0/256, depth.
constexpr uint16_t tpage(int page_x, int page_y, int depth) {
    return (uint16_t)(page_x | page_y << 4 | depth << 7);
}
constexpr int kDepth4 = 0, kDepth8 = 1, kDepth15 = 2;

// ---- texel addressing ----

TEST_F(SoftTexture, TexelAddressing) {
    struct Case {
        const char *name;
        int u, v;
        uint16_t page, clut_x, clut_y;
        int word_x, word_y;  // halfword the page lookup reads
        uint16_t word;
        int texel_x, texel_y;  // where the texel comes from
    };
    const Case cases[] = {
        // Direct colour: column base_x + u. Page 15 -> x 960; 960 + 100 wraps to 36.
        {"15-bit wraps", 100, 7, tpage(15, 0, kDepth15), 0, 0, 36, 7, 0, 36, 7},
        {"15-bit lower page", 3, 7, tpage(1, 1, kDepth15), 0, 0, 67, 263, 0, 67, 263},
        {"depth 3 is direct", 3, 7, tpage(1, 0, 3), 0, 0, 67, 7, 0, 67, 7},
        // 8-bit: halfword base_x + u/2, byte u&1. Page 2 -> x 128; u 5 -> x 130,
        // high byte 0xAB = 171; CLUT (320, 480) + 171 -> (491, 480).
        {"8-bit high byte", 5, 9, tpage(2, 0, kDepth8), 320, 480, 130, 9, 0xAB12, 491, 480},
        {"8-bit low byte", 4, 9, tpage(2, 0, kDepth8), 320, 480, 130, 9, 0xAB12, 320 + 0x12, 480},
        // CLUT x wraps: 1008 + 200 = 1208 -> 184.
        {"8-bit clut wraps", 0, 0, tpage(0, 0, kDepth8), 1008, 5, 0, 0, 200, 184, 5},
        // 8-bit page wraps: 960 + 255/2 = 1087 -> 63, high byte.
        {"8-bit page wraps", 255, 1, tpage(15, 0, kDepth8), 0, 2, 63, 1, 0x0700, 7, 2},
        // 4-bit: halfword base_x + u/4, nibble u&3. Page 3 -> x 192; u 5 reads
        // bits 4-7 of x 193: (0x4321 >> 4) & 15 = 2 -> CLUT (16, 2) + 2.
        {"4-bit nibble 1", 5, 3, tpage(3, 0, kDepth4), 16, 2, 193, 3, 0x4321, 18, 2},
        {"4-bit nibble 3", 7, 3, tpage(3, 0, kDepth4), 16, 2, 193, 3, 0x4321, 20, 2},
        {"4-bit nibble 0", 4, 3, tpage(3, 0, kDepth4), 16, 2, 193, 3, 0x4321, 17, 2},
        // Page y 256 + v 255 = 511; CLUT row keeps 9 bits (512 + 4 -> row 4).
        {"4-bit lower page, clut row masked", 0, 255, tpage(0, 1, kDepth4), 32, 516, 0, 511, 0x000F, 47, 4},
    };
    for (const auto &c : cases) {
        SetUp();
        if (c.word) set_px(c.word_x, c.word_y, c.word);
        set_px(c.texel_x, c.texel_y, 0x1234);
        EXPECT_EQ(psx_soft_fetch_texel(c.u, c.v, c.page, c.clut_x, c.clut_y), 0x1234) << c.name;
    }
}

TEST_F(SoftTexture, TextureWindowMasksAndOffsets) {
    // Row v of a direct page at x 0 holds value = column + 1 + 256 * row.
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 256; u++) set_px(u, v, (uint16_t)(u + 1 + 256 * v));
    auto texel = [](int u, int v) { return (uint16_t)(u + 1 + 256 * v); };
    const uint16_t page = tpage(0, 0, kDepth15);

    // Mask x 31, offset x 2: u -> (u & 7) | 16 for every u.
    psx_soft_set_texture_window(31 | 2 << 10);
    for (int u = 0; u < 256; u++)
        ASSERT_EQ(psx_soft_fetch_texel(u, 5, page, 0, 0), texel((u & 7) | 16, 5)) << u;

    // Mask y 3 (bits 3-4), offset y 1 (masked: 1 -> 8): v 30 = 11110b -> 00110b | 01000b = 14.
    // The x mask is zero, so u is unchanged.
    psx_soft_set_texture_window(3 << 5 | 1 << 15);
    EXPECT_EQ(psx_soft_fetch_texel(200, 30, page, 0, 0), texel(200, 14));
    // Offset bits outside the mask are ignored: offset x 6 under mask x 2 keeps only 2 -> 16.
    psx_soft_set_texture_window(2 | 6 << 10);
    EXPECT_EQ(psx_soft_fetch_texel(9, 0, page, 0, 0), texel((9 & ~16) | 16, 0));
    EXPECT_EQ(psx_soft_fetch_texel(25, 0, page, 0, 0), texel(25, 0));
}

// ---- per-pixel texture rules ----

// A 15-bit texture at page (page x 8 -> VRAM x 512, y 0); the texel for (u, v)
// is put there by the test.
constexpr uint16_t kPage = tpage(8, 0, kDepth15);

void put_texel(int u, int v, uint16_t t) { SoftScene::set_px(512 + u, v, t); }

TEST_F(SoftTexture, TransparentTexelAndKeptMaskBit) {
    struct Case {
        const char *name;
        uint16_t texel;
        int raw, semi, set;
        uint16_t old_px, expected;
    };
    const Case cases[] = {
        {"texel 0 is transparent", 0x0000, 0, 0, 0, 0x1234, 0x1234},
        {"texel 0 transparent even raw and set", 0x0000, 1, 1, 1, 0x1234, 0x1234},
        // 0x8000 is black with bit 15: drawn, and bit 15 stays.
        {"0x8000 drawn as black", 0x8000, 0, 0, 0, 0x1234, 0x8000},
        // Blended (mode 1, F = 0): B stays, with the texel's bit 15.
        {"0x8000 blended", 0x8000, 0, 1, 0, 0x1234, 0x9234},
        {"raw keeps bit 15", 0x8421, 1, 0, 0, 0, 0x8421},
        // Neutral modulation (16) returns the channels; bit 15 kept.
        {"modulated keeps bit 15", 0x8421, 0, 0, 0, 0, 0x8421},
        {"set mask adds bit 15", 0x0421, 0, 0, 1, 0, 0x8421},
        {"no bit 15 stays clear", 0x0421, 0, 0, 0, 0x8000, 0x0421},
    };
    for (const auto &c : cases) {
        SetUp();
        put_texel(0, 0, c.texel);
        psx_soft_set_texture_colour(128, 128, 128, c.raw);
        psx_soft_set_semi(c.semi, 1);
        psx_soft_set_mask(c.set, 0);
        set_px(0, 100, c.old_px);
        psx_soft_draw_rect_textured(0, 100, 1, 1, 0, 0, 0, 0, kPage);
        EXPECT_EQ(px(0, 100), c.expected) << c.name << " (rect)";
        // The same through a textured triangle whose pixel (0, 100) samples (0, 0).
        set_px(0, 100, c.old_px);
        psx_soft_draw_tri_textured(0, 100, 0, 0, 4, 100, 4, 0, 0, 104, 0, 4, 0, 0, kPage);
        EXPECT_EQ(px(0, 100), c.expected) << c.name << " (tri)";
    }
    view(0, 96, 8, 8);
}

TEST_F(SoftTexture, Modulation) {
    struct Case {
        int colour8;  // modulation channel: min(31, texel * colour8 >> 7)
        int texel5;
        int expected5;
    };
    const Case cases[] = {
        {128, 13, 13},  // unchanged
        {255, 31, 31},  // 7905 >> 7 = 61, capped
        {64, 20, 10},   // 1280 >> 7
        {192, 3, 4},    // 576 >> 7
        {7, 31, 1},     // 217 >> 7 (the low 3 bits of the colour count)
        {12, 31, 2},    // 372 >> 7
        {100, 3, 2},    // 300 >> 7
        {0, 31, 0},
        {136, 30, 31},  // 4080 >> 7 = 31
    };
    for (const auto &c : cases) {
        SetUp();
        // Each channel tested separately, the others black.
        const uint16_t texels[3] = {rgb15(c.texel5, 0, 0), rgb15(0, c.texel5, 0), rgb15(0, 0, c.texel5)};
        const uint16_t expect[3] = {rgb15(c.expected5, 0, 0), rgb15(0, c.expected5, 0),
                                    rgb15(0, 0, c.expected5)};
        for (int ch = 0; ch < 3; ch++) {
            put_texel(ch, 0, texels[ch]);
            psx_soft_set_texture_colour(ch == 0 ? c.colour8 : 128, ch == 1 ? c.colour8 : 128,
                                        ch == 2 ? c.colour8 : 128, 0);
            set_px(ch, 100, 0x7FFF);  // a zero result must still overwrite it
            psx_soft_draw_rect_textured(ch, 100, 1, 1, ch, 0, 0, 0, kPage);
            EXPECT_EQ(px(ch, 100), expect[ch]) << "colour " << c.colour8 << " channel " << ch;
        }
        // Raw ignores the modulation colour.
        psx_soft_set_texture_colour(c.colour8, c.colour8, c.colour8, 1);
        psx_soft_draw_rect_textured(5, 100, 1, 1, 0, 0, 0, 0, kPage);
        EXPECT_EQ(px(5, 100), texels[0]);
    }
    view(0, 96, 8, 8);
}

TEST_F(SoftTexture, BlendModesApplyOnlyToTexelsWithBit15) {
    // B = (20, 10, 31), texel F = (10, 20, 8), neutral modulation. Same
    // expectations as for flat colours; with bit 15 the result keeps it.
    const uint16_t b = rgb15(20, 10, 31), f = rgb15(10, 20, 8);
    const uint16_t blended[4] = {rgb15(15, 15, 19), rgb15(30, 30, 31), rgb15(10, 0, 23), rgb15(22, 15, 31)};
    for (int mode = 0; mode < 4; mode++) {
        SetUp();
        put_texel(0, 0, f);
        put_texel(1, 0, (uint16_t)(f | 0x8000));
        psx_soft_set_semi(1, mode);
        set_px(0, 100, b);
        set_px(1, 100, b);
        psx_soft_draw_rect_textured(0, 100, 2, 1, 0, 0, 0, 0, kPage);
        EXPECT_EQ(px(0, 100), f) << "no bit 15, mode " << mode;
        EXPECT_EQ(px(1, 100), blended[mode] | 0x8000) << "bit 15, mode " << mode;
        // Check mask: a protected background stays; an unprotected one blends.
        // Set mask: bit 15 also on the unblended texel.
        psx_soft_set_mask(1, 1);
        set_px(0, 101, b);
        set_px(1, 101, b);
        set_px(2, 101, (uint16_t)(b | 0x8000));
        put_texel(2, 0, (uint16_t)(f | 0x8000));
        psx_soft_draw_rect_textured(0, 101, 3, 1, 0, 0, 0, 0, kPage);
        EXPECT_EQ(px(0, 101), f | 0x8000) << "set mask, mode " << mode;
        EXPECT_EQ(px(1, 101), blended[mode] | 0x8000) << "set mask, bit 15, mode " << mode;
        EXPECT_EQ(px(2, 101), b | 0x8000) << "check mask, mode " << mode;
    }
    view(0, 96, 4, 8);
}

TEST_F(SoftTexture, MaskFlagsOnTexturedPixels) {
    struct Case {
        const char *name;
        int set, check, semi;
        uint16_t texel, old_px, expected;
    };
    const Case cases[] = {
        {"check protects", 0, 1, 0, 0x0011, 0x8001, 0x8001},
        {"check passes", 0, 1, 0, 0x0011, 0x0001, 0x0011},
        {"check protects blend", 1, 1, 1, 0x8011, 0x8001, 0x8001},
        // Mode 0 of B 1 and F 0x11 (r 17): (1 + 17) >> 1 = 9; bit 15 from texel.
        {"blend keeps texel bit", 0, 0, 1, 0x8011, 0x0001, 0x8009},
        {"set on unblended", 1, 0, 1, 0x0011, 0x0001, 0x8011},
        {"set on blended", 1, 0, 1, 0x8011, 0x0001, 0x8009},
    };
    for (const auto &c : cases) {
        SetUp();
        put_texel(0, 0, c.texel);
        psx_soft_set_mask(c.set, c.check);
        psx_soft_set_semi(c.semi, 0);
        set_px(0, 100, c.old_px);
        psx_soft_draw_rect_textured(0, 100, 1, 1, 0, 0, 0, 0, kPage);
        EXPECT_EQ(px(0, 100), c.expected) << c.name;
    }
    view(0, 96, 4, 8);
}

// ---- texture coordinates over primitives ----

// Texel (u, v) of the direct page at VRAM x 512 holds 1 + u + 32 * v
// (u < 32, v < 32), so a pixel names the texel it sampled.
void fill_coordinate_texture() {
    for (int v = 0; v < 32; v++)
        for (int u = 0; u < 32; u++) put_texel(u, v, (uint16_t)(1 + u + 32 * v));
}
uint16_t tex_id(int u, int v) { return (uint16_t)(1 + u + 32 * v); }

TEST_F(SoftTexture, TriangleTextureCoordinatesAtChosenPoints) {
    fill_coordinate_texture();
    // (0,200) uv (0,0), (8,200) uv (16,0), (0,208) uv (0,8). Area 64; u
    // gradient 16 * 8 * 4096 / 64 = 8192 in x, v gradient 4096 in y, so
    // u = 2x + 0.5 and v = n + 0.5. Row n covers x 0..7-n; x 8 - n, the
    // right edge, and row 8 are not drawn.
    psx_soft_draw_tri_textured(0, 200, 0, 0, 8, 200, 16, 0, 0, 208, 0, 8, 0, 0, kPage);
    struct {
        int x, n;
        uint16_t id;
    } const cases[] = {
        {0, 0, tex_id(0, 0)}, {3, 0, tex_id(6, 0)}, {7, 0, tex_id(14, 0)}, {8, 0, 0},
        {2, 4, tex_id(4, 4)}, {3, 4, tex_id(6, 4)}, {4, 4, 0}, {0, 7, tex_id(0, 7)}, {0, 8, 0},
    };
    for (const auto &c : cases) EXPECT_EQ(px(c.x, 200 + c.n), c.id) << c.x << "," << c.n;
    view(0, 192, 16, 16);
}

TEST_F(SoftTexture, TexelsDoNotDriftAcrossRows) {
    // A slanted triangle whose u, v equal its x, y: the planes' gradients are
    // exactly 1 and 0 (area 1500, 1500 * 4096 / 1500), so every covered
    // pixel (x, y) reads texel (x, y), whatever its row's edges.
    for (int v = 0; v < 64; v++)
        for (int u = 0; u < 64; u++) put_texel(u, v, (uint16_t)(1 + u + 64 * v));
    psx_soft_draw_tri_textured(0, 100, 0, 0, 40, 110, 40, 10, 10, 140, 10, 40, 0, 0, kPage);
    int drawn = 0;
    for (int y = 100; y < 141; y++)
        for (int x = 0; x < 41; x++) {
            if (px(x, y) == 0) continue;
            drawn++;
            ASSERT_EQ(px(x, y), 1 + x + 64 * (y - 100)) << x << "," << y;
        }
    EXPECT_GT(drawn, 600);  // the triangle's area is 750
    view(0, 96, 48, 48);
}

TEST_F(SoftTexture, CollinearTexturedTriangleDrawsNothing) {
    fill_coordinate_texture();
    psx_soft_draw_tri_textured(0, 0, 0, 0, 2, 2, 1, 1, 4, 4, 2, 2, 0, 0, kPage);
    psx_soft_draw_tri_shaded_textured(0, 0, 0, 0, 0x808080, 2, 2, 1, 1, 0x808080, 4, 4, 2, 2, 0x808080, 0, 0, kPage,
                                      0);
    // Vertical collinear too (a flat triangle would draw this line).
    psx_soft_draw_tri_textured(1, 0, 0, 0, 1, 3, 1, 1, 1, 5, 2, 2, 0, 0, kPage);
    EXPECT_EQ(coverage(0, 0, 6, 6), "......\n......\n......\n......\n......\n......\n");
}

TEST_F(SoftTexture, ShadedTexturedTriangleModulatesByVertexColours) {
    // Every texel is red 31 (plus the id in blue is not needed here).
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) put_texel(u, v, rgb15(31, 0, 0));
    // Red modulation: A(0,300) 0, B(8,300) 0x80, C(0,308) 0. Area 64, red
    // gradient 128 * 8 * 4096 / 64 = 65536: red = 16x + 0.5, so m = 16x.
    // Output red = min(31, 31 * m >> 7): x 2 -> 7; x 4 -> 15; x 7 -> 27.
    psx_soft_draw_tri_shaded_textured(0, 300, 0, 0, 0x000000, 8, 300, 8, 0, 0x000080, 0, 308, 0, 8, 0x000000, 0, 0,
                                      kPage, 0);
    EXPECT_EQ(px(2, 300), rgb15(7, 0, 0));
    EXPECT_EQ(px(4, 300), rgb15(15, 0, 0));
    EXPECT_EQ(px(7, 300), rgb15(27, 0, 0));
    // The channels of the 24-bit colours are bits 0-7, 8-15 and 16-23.
    SetUp();
    for (int v = 0; v < 16; v++)
        for (int u = 0; u < 16; u++) put_texel(u, v, rgb15(16, 16, 16));
    const uint32_t c24 = 0x40 << 16 | 0xF8 << 8 | 0x80;  // m = (128, 248, 64)
    psx_soft_draw_tri_shaded_textured(0, 300, 0, 0, c24, 8, 300, 8, 0, c24, 0, 308, 0, 8, c24, 0, 0, kPage, 0);
    // 16*128 >> 7 = 16, 16*248 >> 7 = 31, 16*64 >> 7 = 8.
    EXPECT_EQ(px(3, 302), rgb15(16, 31, 8));
    // raw 1: texels unmodulated.
    psx_soft_draw_tri_shaded_textured(0, 400, 0, 0, 0, 8, 400, 8, 0, 0, 0, 408, 0, 8, 0, 0, 0, kPage, 1);
    EXPECT_EQ(px(3, 402), rgb15(16, 16, 16));
    view(0, 296, 16, 16);
}

TEST_F(SoftTexture, SpriteReadsTexelsOneToOneAndWraps) {
    fill_coordinate_texture();
    psx_soft_draw_rect_textured(10, 20, 3, 2, 4, 5, 0, 0, kPage);
    for (int i = 0; i < 2; i++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(px(10 + k, 20 + i), tex_id(4 + k, 5 + i)) << k << "," << i;
    EXPECT_EQ(px(13, 20), 0);
    // u wraps at 256: u 254, width 4 reads 254, 255, 0, 1 (put ids there).
    put_texel(254, 0, 0x0AAA);
    put_texel(255, 0, 0x0BBB);
    psx_soft_draw_rect_textured(0, 50, 4, 1, 254, 0, 0, 0, kPage);
    EXPECT_EQ(px(0, 50), 0x0AAA);
    EXPECT_EQ(px(1, 50), 0x0BBB);
    EXPECT_EQ(px(2, 50), tex_id(0, 0));
    EXPECT_EQ(px(3, 50), tex_id(1, 0));
    // Clipping keeps the texel of each column: area starting at x 11.
    SetUp();
    fill_coordinate_texture();
    psx_soft_set_draw_area(11, 0, 1023, 511);
    psx_soft_draw_rect_textured(10, 20, 3, 1, 4, 5, 0, 0, kPage);
    EXPECT_EQ(px(10, 20), 0);
    EXPECT_EQ(px(11, 20), tex_id(5, 5));
    view(0, 16, 16, 40);
}

TEST_F(SoftTexture, ScaledSpriteStretchesAndMirrors) {
    fill_coordinate_texture();
    struct Case {
        const char *name;
        int w, u0, u1;
        std::vector<int> u;  // texel u per column: u0 + (j * (u1 - u0)) / w, toward zero
    };
    const Case cases[] = {
        {"stretch 4 over 8", 8, 0, 4, {0, 0, 1, 1, 2, 2, 3, 3}},
        {"shrink 8 over 4", 4, 0, 8, {0, 2, 4, 6}},
        // Mirrored: u0 > u1, u1 exclusive: 4, 3, 2, 1.
        {"mirror 4 over 4", 4, 4, 0, {4, 3, 2, 1}},
        // 4 + (j * -4) / 8: 4, 4 (-0.5 -> 0), 3, 3 (-1.5 -> -1), 2, 2, 1, 1.
        {"mirror 4 over 8", 8, 4, 0, {4, 4, 3, 3, 2, 2, 1, 1}},
    };
    int row = 0;
    for (const auto &c : cases) {
        // v0 3, v1 5 over h 2: rows read v 3 and 4.
        psx_soft_draw_rect_textured_scaled(0, 100 + row, c.w, 2, c.u0, 3, c.u1, 5, 0, 0, kPage);
        for (int j = 0; j < c.w; j++) {
            EXPECT_EQ(px(j, 100 + row), tex_id(c.u[j], 3)) << c.name << " column " << j;
            EXPECT_EQ(px(j, 101 + row), tex_id(c.u[j], 4)) << c.name << " column " << j;
        }
        EXPECT_EQ(px(c.w, 100 + row), 0) << c.name;
        row += 3;
    }
    // Zero size draws nothing.
    psx_soft_draw_rect_textured_scaled(0, 200, 0, 4, 0, 0, 4, 4, 0, 0, kPage);
    psx_soft_draw_rect_textured_scaled(0, 200, 4, 0, 0, 0, 4, 4, 0, 0, kPage);
    EXPECT_EQ(coverage(0, 200, 4, 4), "....\n....\n....\n....\n");
    view(0, 96, 16, 16);
}

// ---- bilinear filter ----

class SoftFilter : public SoftScene {};

TEST_F(SoftFilter, CentreAndEdgeSampling) {
    put_texel(5, 3, rgb15(10, 4, 0));
    put_texel(4, 3, rgb15(21, 0, 8));
    // At u + 0.5 (fu = 128) the neighbour weighs 0: texel (5, 3) alone.
    EXPECT_EQ(psx_soft_fetch_bilinear(5.5f, 3.5f, kPage, 0, 0), rgb15(10, 4, 0));
    // At the integer u 5 (fu = 0): texels 5 and 4 at 32768 each.
    // red (10 + 21) / 2 = 15, green 4/2 = 2, blue 8/2 = 4.
    EXPECT_EQ(psx_soft_fetch_bilinear(5.0f, 3.5f, kPage, 0, 0), rgb15(15, 2, 4));
    // fu = 192 (u 5.75): neighbour 6 (zero texel) weighs 64 * 256 and is dropped:
    // T = 192 * 256 >= 32768, result = texel 5 itself.
    EXPECT_EQ(psx_soft_fetch_bilinear(5.75f, 3.5f, kPage, 0, 0), rgb15(10, 4, 0));
}

TEST_F(SoftFilter, CoverageAndMaskVote) {
    // Only (5, 3) non-zero. At (5.0, 3.0) every texel weighs 128 * 128 = 16384:
    // T = 16384 < 32768 -> transparent.
    put_texel(5, 3, rgb15(8, 8, 8));
    EXPECT_EQ(psx_soft_fetch_bilinear(5.0f, 3.0f, kPage, 0, 0), 0);
    // Add (4, 3): T = 32768 -> drawn, (8 + 16) / 2 = 12 per channel.
    put_texel(4, 3, (uint16_t)(rgb15(16, 16, 16) | 0x8000));
    // Mask vote: the bit-15 texel has 16384 of 32768: 2 * 16384 >= 32768 -> set.
    EXPECT_EQ(psx_soft_fetch_bilinear(5.0f, 3.0f, kPage, 0, 0), rgb15(12, 12, 12) | 0x8000);
    // With (5, 2) also non-zero and without bit 15, the vote is 16384 of 49152.
    put_texel(5, 2, rgb15(8, 8, 8));
    // Channels (8 + 16 + 8) * 16384 / 49152 = 10 (32 / 3 truncated).
    EXPECT_EQ(psx_soft_fetch_bilinear(5.0f, 3.0f, kPage, 0, 0), rgb15(10, 10, 10));
}

TEST_F(SoftFilter, FilteredSpriteIsClampedToItsTexels) {
    put_texel(9, 3, rgb15(31, 0, 0));
    put_texel(10, 3, rgb15(0, 0, 20));
    put_texel(10, 2, rgb15(31, 31, 31));
    psx_soft_set_filter(1);
    // Sprite u 10..13, v 3..3: bounds u 10..13, v 3..3. Column 0 samples
    // (10.0, 3.0): neighbours 9 and row 2 are clamped back to 10 and 3, so
    // the pixel is texel (10, 3) itself.
    psx_soft_draw_rect_textured(0, 100, 4, 1, 10, 3, 0, 0, kPage);
    EXPECT_EQ(g_psx_soft_u_min, 10);
    EXPECT_EQ(g_psx_soft_u_max, 13);
    EXPECT_EQ(g_psx_soft_v_min, 3);
    EXPECT_EQ(g_psx_soft_v_max, 3);
    EXPECT_EQ(px(0, 100), rgb15(0, 0, 20));
    // With a texture window active nothing is clamped: window mask y 16 moves
    // no coordinate used here (bit 7 of v is 0). (10.5, 3.5) vs (10.0, 3.5):
    // the latter mixes texel 9 and 10 equally: red 15, blue 10.
    psx_soft_set_texture_window(16 << 5);
    EXPECT_EQ(psx_soft_fetch_bilinear(10.0f, 3.5f, kPage, 0, 0), rgb15(15, 0, 10));
    psx_soft_set_texture_window(0);
    EXPECT_EQ(psx_soft_fetch_bilinear(10.0f, 3.5f, kPage, 0, 0), rgb15(0, 0, 20));
    view(0, 96, 8, 8);
}

TEST_F(SoftFilter, UvBoundsOfPrimitives) {
    psx_soft_set_filter(1);
    struct Bounds {
        int u_min, v_min, u_max, v_max;
    };
    auto bounds = [] {
        return Bounds{g_psx_soft_u_min, g_psx_soft_v_min, g_psx_soft_u_max, g_psx_soft_v_max};
    };
    auto expect = [&](const char *name, Bounds want) {
        const Bounds got = bounds();
        EXPECT_EQ(got.u_min, want.u_min) << name;
        EXPECT_EQ(got.v_min, want.v_min) << name;
        EXPECT_EQ(got.u_max, want.u_max) << name;
        EXPECT_EQ(got.v_max, want.v_max) << name;
    };
    // Sprite u 250, w 10: u_max 259 crosses 256 -> whole page; v 7..8.
    psx_soft_draw_rect_textured(0, 0, 10, 2, 250, 7, 0, 0, kPage);
    expect("sprite crossing 256", {0, 7, 255, 8});
    // Zero width keeps u_max = u.
    psx_soft_draw_rect_textured(0, 0, 0, 2, 40, 7, 0, 0, kPage);
    expect("zero-width sprite", {40, 7, 40, 8});
    // Scaled, increasing: u1 exclusive -> 10..19; mirrored v: v0 30 >= v1 20 -> 20..30.
    psx_soft_draw_rect_textured_scaled(0, 0, 4, 4, 10, 30, 20, 20, 0, 0, kPage);
    expect("scaled", {10, 20, 19, 30});
    // Triangle (0,0)(4,0)(0,4) uv (0,0)(4,0)(0,4): the u x-sum
    // 0*(0-4) + 4*(0-0) + 0*(4-0) = 0, so both maxima drop by one.
    psx_soft_draw_tri_textured(0, 0, 0, 0, 4, 0, 4, 0, 0, 4, 0, 4, 0, 0, kPage);
    expect("triangle with a flat axis", {0, 0, 3, 3});
    // uv (0,0)(4,1)(1,4): sums u-x 4, u-y 16, v-x 16, v-y 4, none zero.
    psx_soft_draw_tri_textured(0, 0, 0, 0, 4, 0, 4, 1, 0, 4, 1, 4, 0, 0, kPage);
    expect("triangle without a flat axis", {0, 0, 4, 4});
    // Without the filter nothing is recomputed.
    psx_soft_set_filter(0);
    psx_soft_draw_rect_textured(0, 0, 2, 2, 100, 100, 0, 0, kPage);
    expect("unfiltered leaves bounds", {0, 0, 4, 4});
}

}  // namespace
