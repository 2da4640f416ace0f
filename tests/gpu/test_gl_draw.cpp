// OpenGL drawing: coverage, batching, the mask bit in alpha and stencil,
// blending, fills and copies, and the faults mended in this renderer.
// Expected pixels come from the rules by hand.
#include <cstring>

#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/gp0_words.h"

namespace {

using gp0w::rgb15;

using GlDraw = GlScene;

constexpr uint16_t kPage15At512 = 0x100 | 8;  // 15-bit, page x 512
constexpr uint16_t kPage4At512 = 0x000 | 8;   // 4-bit, page x 512

uint16_t vram(int32_t x, int32_t y) { return psx_render_read_pixel(x, y); }

void write_pixels(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    std::vector<uint16_t> v((size_t)w * h, c);
    psx_render_write_rect(x, y, w, h, v.data());
}

TEST_F(GlDraw, TriangleCoverageSamplesJustPastThePixelCorner) {
    start();
    // (0,0),(4,0),(0,4): the sample (x + 1/64, y + 1/64) is inside when
    // x + y <= 3: 4 + 3 + 2 + 1 pixels.
    psx_render_draw_tri_flat(10, 10, 14, 10, 10, 14, 0x7FFF);
    int n = 0;
    for (int y = 8; y < 17; y++)
        for (int x = 8; x < 17; x++) {
            const bool in = x >= 10 && y >= 10 && (x - 10) + (y - 10) <= 3;
            EXPECT_EQ(vram(x, y), in ? 0x7FFF : 0) << x << "," << y;
            n += vram(x, y) != 0;
        }
    EXPECT_EQ(n, 10);
    // A rectangle covers exactly w x h pixels; its two triangles share the
    // diagonal without drawing it twice (mode 1 would show a double add).
    psx_render_set_semi(1, 1);
    psx_render_draw_rect_flat(30, 30, 5, 3, 0x0421);
    for (int y = 29; y < 35; y++)
        for (int x = 29; x < 36; x++) {
            const bool in = x >= 30 && x < 35 && y >= 30 && y < 33;
            EXPECT_EQ(vram(x, y), in ? 0x0421 : 0) << x << "," << y;
        }
}

TEST_F(GlDraw, ScaledCoverageFollowsTheSameRule) {
    start(2);
    psx_render_draw_rect_flat(3, 4, 2, 1, 0x001F);
    EXPECT_EQ(fb_rgba(6, 8), 0xF8000000u);
    EXPECT_EQ(fb_rgba(9, 9), 0xF8000000u);
    EXPECT_EQ(fb_rgba(10, 8), 0u);
    EXPECT_EQ(fb_rgba(6, 10), 0u);
}

TEST_F(GlDraw, OpaqueTexturedTrianglesShareOneFlush) {
    start();
    write_pixels(512, 0, 16, 16, 0x1234);
    psx_render_set_texture_colour(128, 128, 128, 1);
    auto tri = [](int32_t x) {
        psx_render_draw_tri_textured(x, 0, 0, 0, x + 8, 0, 8, 0, x, 8, 0, 8, 0, 0, kPage15At512);
    };
    tri(0);  // uploads the pending CPU writes first
    const uint32_t before = g_psx_gl_counters.flushes;
    tri(20);
    tri(40);
    psx_gl_flush_batch();
    EXPECT_EQ(g_psx_gl_counters.flushes - before, 1u);
    // A semi-transparent one in between: three flushes.
    const uint32_t mid = g_psx_gl_counters.flushes;
    tri(60);
    psx_render_set_semi(1, 0);
    tri(80);
    psx_render_set_semi(0, 0);
    tri(100);
    psx_gl_flush_batch();
    EXPECT_EQ(g_psx_gl_counters.flushes - mid, 3u);
    EXPECT_EQ(vram(101, 1), 0x1234);
}

TEST_F(GlDraw, ModulationFollowsTheConsoleAndOneHundredTwentyEightIsNeutral) {
    start();
    // Channel 30 multiplied by 128 / 128 stays 30 (a factor of 2 * 128 / 255
    // would store 248 and read 31).
    const uint16_t t = rgb15(30, 30, 30), u = rgb15(1, 15, 31);
    const uint16_t tex[2] = {t, u};
    psx_render_write_rect(512, 0, 2, 1, tex);
    psx_render_set_texture_colour(128, 128, 128, 0);
    psx_render_draw_rect_textured(0, 0, 2, 1, 0, 0, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 0), t);
    EXPECT_EQ(vram(1, 0), u);
    // Doubling: min(31, 2 * c) per channel.
    psx_render_set_texture_colour(255, 255, 255, 0);
    psx_render_draw_rect_textured(0, 1, 2, 1, 0, 0, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 1), rgb15(31, 31, 31));
    // (c * 255) >> 7 per channel, held to 31.
    EXPECT_EQ(vram(1, 1), rgb15(1, 29, 31));
    psx_render_set_texture_colour(100, 64, 1, 0);
    psx_render_draw_rect_textured(0, 2, 2, 1, 0, 0, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 2), rgb15(23, 15, 0));  // 30 * 100 >> 7, 30 * 64 >> 7, 30 >> 7
    EXPECT_EQ(vram(1, 2), rgb15(0, 7, 0));
}

TEST_F(GlDraw, TexelZeroIsSkippedAndBlackWithMaskIsDrawn) {
    start();
    const uint16_t tex[3] = {0x0000, 0x8000, rgb15(3, 4, 5)};
    psx_render_write_rect(512, 0, 3, 1, tex);
    write_pixels(0, 0, 3, 1, rgb15(9, 9, 9));
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(0, 0, 3, 1, 0, 0, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 0), rgb15(9, 9, 9));
    EXPECT_EQ(vram(1, 0), 0x8000);
    EXPECT_EQ(vram(2, 0), rgb15(3, 4, 5));
    EXPECT_EQ(fb_stencil(0, 0), 0);
    EXPECT_EQ(fb_stencil(1, 0), 1);
    EXPECT_EQ(fb_stencil(2, 0), 0);
}

TEST_F(GlDraw, StencilFollowsAlphaForEveryKindOfDrawing) {
    start(2);
    std::vector<uint16_t> tex(16);
    for (int i = 0; i < 16; i++) tex[i] = (uint16_t)((i & 1) << 15 | rgb15(i + 1, 2, 3));
    psx_render_write_rect(512, 0, 16, 1, tex.data());
    write_pixels(0, 10, 40, 1, 0x8001);
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(0, 0, 16, 4, 0, 0, 0, 0, kPage15At512);
    psx_render_set_semi(1, 1);
    psx_render_draw_rect_textured(0, 4, 16, 2, 0, 0, 0, 0, kPage15At512);
    psx_render_set_semi(0, 0);
    psx_render_set_mask(1, 0);
    psx_render_draw_tri_flat(20, 0, 30, 0, 20, 10, 0x03E0);
    psx_render_set_mask(0, 0);
    psx_render_copy_rect(0, 0, 40, 0, 16, 11);
    psx_render_fill_rect(8, 10, 4, 1, 0x7FFF);
    for (int y = 0; y < 24; y++)
        for (int x = 0; x < 120; x++) {
            const uint32_t a = fb_rgba(x, y) & 0xFF;
            ASSERT_TRUE(a == 0 || a == 255) << x << "," << y;
            EXPECT_EQ(fb_stencil(x, y) & 1, a ? 1 : 0) << x << "," << y;
        }
}

TEST_F(GlDraw, MaskCheckProtectsMaskedPixelsFromAllButFills) {
    start();
    write_pixels(0, 0, 64, 8, 0x8000 | rgb15(1, 1, 1));
    write_pixels(0, 8, 64, 8, 0x8000 | rgb15(1, 1, 1));
    write_pixels(512, 0, 8, 8, rgb15(20, 0, 0));
    psx_render_set_mask(0, 1);
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(0, 0, 8, 8, 0, 0, 0, 0, kPage15At512);
    psx_render_draw_tri_flat(10, 0, 18, 0, 10, 8, 0x7FFF);
    psx_render_draw_line_flat(20, 0, 28, 0, 0x7FFF);
    psx_render_copy_rect(512, 0, 30, 0, 8, 8);
    for (int x = 0; x < 40; x++) EXPECT_EQ(vram(x, 0), 0x8000 | rgb15(1, 1, 1)) << x;
    psx_render_fill_rect(0, 8, 4, 4, 0x0003);
    EXPECT_EQ(vram(0, 8), 0x0003);
    // With the bit cleared, drawing gets through again.
    psx_render_draw_rect_flat(0, 8, 2, 2, 0x7C00);
    EXPECT_EQ(vram(1, 9), 0x7C00);
    EXPECT_EQ(vram(2, 9), 0x0003);
}

TEST_F(GlDraw, SemiTransparencyModes) {
    start();
    struct Case {
        int32_t mode;
        uint16_t back, front, want;
    };
    // B + F, B - F, B + F / 4, (B + F) / 2 per 5-bit channel (8-bit stored
    // values, so within one step where halves and quarters round).
    const Case cases[] = {
        {2, 0x7FFF, 0x7FFF, 0x0000},
        {1, rgb15(10, 20, 30), rgb15(5, 5, 5), rgb15(15, 25, 31)},
        {3, rgb15(0, 10, 31), rgb15(16, 8, 4), rgb15(4, 12, 31)},
        {0, rgb15(0, 10, 30), rgb15(20, 20, 10), rgb15(10, 15, 20)},
    };
    int i = 0;
    for (const Case &c : cases) {
        write_pixels(i * 4, 0, 4, 4, c.back);
        psx_render_set_semi(1, c.mode);
        psx_render_draw_rect_flat(i * 4, 0, 4, 4, c.front);
        EXPECT_EQ(vram(i * 4 + 1, 1), c.want) << c.mode;
        i++;
    }
}

TEST_F(GlDraw, FillsWrapAndIgnoreTheDrawArea) {
    start();
    psx_render_set_draw_area(0, 0, 10, 10);
    psx_render_fill_rect(1000, 508, 100, 6, 0x1F);
    int n = 0;
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 1024; x++) {
            const bool in = (x >= 1000 || x < 76) && (y >= 508 || y < 2);
            if (in) n++;
            if ((vram(x, y) == 0x1F) != in) ADD_FAILURE() << x << "," << y;
        }
    EXPECT_EQ(n, 100 * 6);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlDraw, CopiesWrapLikeTheConsole) {
    // A copy from x 1000 with w 100 copies all 100 columns: 24 from the
    // right edge and 76 from column 0 on, to a destination that wraps too.
    start(2);
    std::vector<uint16_t> src(1024 * 3);
    for (int i = 0; i < 1024 * 3; i++) src[i] = (uint16_t)(1 + i % 1024 + (i / 1024) * 0x1000);
    psx_render_write_rect(0, 510, 1024, 3, src.data());  // rows 510, 511, 0
    psx_render_copy_rect(1000, 510, 980, 100, 100, 3);
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 100; i++) {
            const uint16_t want = src[(size_t)r * 1024 + (1000 + i) % 1024];
            ASSERT_EQ(vram((980 + i) & 1023, 100 + r), want) << i << "," << r;
        }
    EXPECT_EQ(vram(56, 100), 0) << "past the copy";
    EXPECT_EQ(vram(979, 100), 0);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlDraw, GpuResetDrawsQueuedTrianglesInTheOldDrawArea) {
    start();
    write_pixels(512, 0, 64, 64, rgb15(3, 6, 9));
    psx_render_set_draw_area(0, 0, 31, 31);
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(0, 0, 64, 64, 0, 0, 0, 0, kPage15At512);  // still queued
    psx_gpu_gp1_write(0x00000000);
    EXPECT_EQ(vram(31, 31), rgb15(3, 6, 9));
    EXPECT_EQ(vram(32, 5), 0) << "outside the draw area the triangles were queued under";
    EXPECT_EQ(vram(5, 40), 0);
}

TEST_F(GlDraw, WrappedPagesAndCluts) {
    start();
    // A 15-bit page at x 960 reads columns 960..1023 and then 0..191: GPU
    // drawing at columns 0..63 must be packed before the sprite samples it.
    psx_render_draw_rect_flat(0, 0, 64, 4, rgb15(7, 8, 9));
    psx_render_set_texture_colour(128, 128, 128, 1);
    const uint16_t page15_960 = 0x100 | 15;
    psx_render_draw_rect_textured(200, 200, 8, 2, 64, 0, 0, 0, page15_960);
    EXPECT_EQ(vram(200, 200), rgb15(7, 8, 9));
    EXPECT_EQ(vram(207, 201), rgb15(7, 8, 9));
    // An 8-bit CLUT at x 1008 reads entries 16.. from columns 0..: index 20
    // is column 4 of the CLUT row.
    psx_render_draw_rect_flat(0, 300, 64, 1, rgb15(21, 22, 23));
    write_pixels(512, 0, 4, 4, 0x1414);  // 8-bit texels, index 20 each
    const uint16_t page8_512 = 0x80 | 8;
    psx_render_draw_rect_textured(300, 200, 4, 4, 0, 0, 1008, 300, page8_512);
    EXPECT_EQ(vram(300, 200), rgb15(21, 22, 23));
    EXPECT_EQ(vram(303, 203), rgb15(21, 22, 23));
}

TEST_F(GlDraw, APageOverlappingTheBatchPacksBeforeItIsQueued) {
    start();
    write_pixels(512, 0, 16, 16, rgb15(1, 2, 3));
    psx_render_set_texture_colour(128, 128, 128, 1);
    // The first sprite draws into the page the second one reads.
    psx_render_draw_rect_textured(600, 0, 4, 4, 0, 0, 0, 0, kPage15At512);
    psx_render_draw_rect_textured(0, 0, 4, 4, 88, 0, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 0), rgb15(1, 2, 3));
    EXPECT_EQ(vram(3, 3), rgb15(1, 2, 3));
}

TEST_F(GlDraw, SpriteMappingNeverSamplesItsLargestU) {
    start();
    for (int r = 0; r < 5; r++) {
        const uint16_t tex[3] = {rgb15(1, 0, 0), rgb15(2, 0, 0), rgb15(3, 0, 0)};
        psx_render_write_rect(512, r, 3, 1, tex);
    }
    psx_render_set_texture_colour(128, 128, 128, 1);
    // u runs 0..2 over two columns of a triangle pair; u 2 is never read.
    psx_render_draw_tri_textured(0, 0, 0, 0, 2, 0, 2, 0, 0, 4, 0, 4, 0, 0, kPage15At512);
    psx_render_draw_tri_textured(2, 0, 2, 0, 0, 4, 0, 4, 2, 4, 2, 4, 0, 0, kPage15At512);
    EXPECT_EQ(vram(0, 1), rgb15(1, 0, 0));
    EXPECT_EQ(vram(1, 1), rgb15(2, 0, 0));
    EXPECT_EQ(vram(2, 1), 0);
}

TEST_F(GlDraw, DrawOffsetFlushesAndChangesNothingElse) {
    start();
    write_pixels(512, 0, 4, 4, rgb15(5, 5, 5));
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(0, 0, 4, 4, 0, 0, 0, 0, kPage15At512);
    const uint32_t before = g_psx_gl_counters.flushes;
    psx_render_set_draw_offset(10, 10);
    EXPECT_EQ(g_psx_gl_counters.flushes - before, 1u);
    psx_render_set_draw_offset(10, 10);
    EXPECT_EQ(g_psx_gl_counters.flushes - before, 1u);
    EXPECT_EQ(vram(3, 3), rgb15(5, 5, 5));
}

TEST_F(GlDraw, HostileCoordinatesRaiseNoError) {
    start(2);
    psx_render_set_draw_area(-50, -50, 5000, 5000);
    psx_render_draw_tri_flat(-100000, -100000, 100000, 0, 0, 100000, 0x7FFF);
    psx_render_draw_line_flat(-5000, 3, 5000, 3, 0x1F);
    psx_render_fill_rect(-1, -1, 5000, 5000, 0x1F);
    psx_render_copy_rect(-1, -1, 1023, 511, 4000, 4000);
    psx_render_set_texture_colour(128, 128, 128, 0);
    psx_render_draw_rect_textured(1020, 510, 300, 300, 250, 250, 1023, 511, 0x0F | 0x10);
    psx_render_draw_tri_textured(0, 0, 1000, -1000, 5, 0, 255, 255, 0, 5, -7, 99999, 4095, 511, 0xFFFF);
    uint16_t dst[4];
    EXPECT_EQ(psx_gl_fbo_peek(1020, 0, 8, 1, dst), 0);
    EXPECT_EQ(psx_gl_fbo_peek(-1, 0, 1, 1, dst), 0);
    EXPECT_EQ(psx_gl_fbo_peek(0, 0, 0, 1, dst), 0);
    EXPECT_EQ(psx_render_read_pixel(0, 0), 0x1F);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

}  // namespace
