// VRAM coherence under the OpenGL renderer: dirty rectangles, the pack box,
// readback and the diagnostics.
#include <cstring>

#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/gp0_words.h"

namespace {

using gp0w::rgb15;
using GlCoherence = GlScene;

// Copies only the first g_psx_gl_dirty_count entries, in list order, so the expected strings below
// also fix the order in which entries are opened.
std::vector<GlDirtyRect> dirty() {
    return std::vector<GlDirtyRect>(g_psx_gl_dirty_rects, g_psx_gl_dirty_rects + g_psx_gl_dirty_count);
}

// Corners are inclusive: a single pixel at (5,5) prints as "(5,5)-(5,5) ". Each entry ends in a
// space, so the expected strings do too.
std::string str(const std::vector<GlDirtyRect> &v) {
    std::string s;
    for (const GlDirtyRect &r : v)
        s += "(" + std::to_string(r.x0) + "," + std::to_string(r.y0) + ")-(" + std::to_string(r.x1) + "," +
             std::to_string(r.y1) + ") ";
    return s;
}

TEST_F(GlCoherence, DirtyRectanglesMergeAlongRowsAndColumnsOnly) {
    start();
    psx_render_fill_rect(0, 0, 1, 1, 0);  // uploads the start-up rectangle
    ASSERT_EQ(g_psx_gl_dirty_count, 0);
    psx_render_write_pixel(5, 5, 1);
    psx_render_write_pixel(6, 5, 1);
    EXPECT_EQ(str(dirty()), "(5,5)-(6,5) ");
    // (5,6) has another row and another x span than (5,5)-(6,5), so it opens a second entry, which
    // (6,6) then widens. The two finished rows now share an x span but are not merged with each
    // other.
    psx_render_write_pixel(5, 6, 1);
    psx_render_write_pixel(6, 6, 1);
    EXPECT_EQ(str(dirty()), "(5,5)-(6,5) (5,6)-(6,6) ");
    // A fill is a GPU operation: it uploads the pending entries and empties the list, so the 2x2
    // write below starts from nothing.
    psx_render_fill_rect(0, 0, 1, 1, 0);
    const uint16_t four[4] = {1, 2, 3, 4};
    psx_render_write_rect(5, 5, 2, 2, four);
    EXPECT_EQ(str(dirty()), "(5,5)-(6,6) ");
    // A column of single pixels is one entry too.
    psx_render_write_pixel(100, 7, 1);
    psx_render_write_pixel(100, 8, 1);
    // Growth works at both ends: y 8 extended the entry downwards, y 6 now extends it upwards.
    psx_render_write_pixel(100, 6, 1);
    EXPECT_EQ(str(dirty()), "(5,5)-(6,6) (100,6)-(100,8) ");
}

TEST_F(GlCoherence, AFullListUploadsWhileActive) {
    start();
    psx_render_fill_rect(0, 0, 1, 1, 0);
    // Steps of 10 and 3 keep the pixels from touching, so none merge. The first 16 fill the list;
    // the 17th, i = 16 at (160,48), forces the upload and is the only entry left.
    for (int i = 0; i < 17; i++) psx_render_write_pixel(10 * i, 3 * i, (uint16_t)(i + 1));
    EXPECT_EQ(str(dirty()), "(160,48)-(160,48) ");
    EXPECT_EQ(psx_render_read_pixel(10, 3), 2);
    uint16_t v = 0;
    // The peek looks at the framebuffer rather than the CPU copy. (150,45) is i = 15, the last
    // pixel to fit in the list, with value 16.
    ASSERT_EQ(psx_gl_fbo_peek(150, 45, 1, 1, &v), 1);
    EXPECT_EQ(v, 16) << "uploaded with the full list";
}

TEST_F(GlCoherence, AFullListBecomesTheirUnionWhileInactive) {
    // OpenGL is selected but never initialised, so a full list has nowhere to upload to and has to
    // collapse into one bounding box.
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    g_psx_gl_dirty_count = 0;
    // The union runs from i = 0 at (1,2) to i = 16 at (161,50).
    for (int i = 0; i < 17; i++) psx_render_write_pixel(10 * i + 1, 3 * i + 2, 1);
    EXPECT_EQ(str(dirty()), "(1,2)-(161,50) ");
    // The list is global, so it is emptied by hand; no renderer is running that would consume it.
    g_psx_gl_dirty_count = 0;
}

TEST_F(GlCoherence, WrappedWritesSplitAndRecordOneUploadEvent) {
    start();
    psx_render_fill_rect(0, 0, 1, 1, 0);
    const uint64_t from = psx_gl_coh_ring_total();
    std::vector<uint16_t> px(16, 0x4321);
    // Columns 1020 to 1027 pass the right edge at 1024, so the dirty list gets 1020..1023 and
    // 0..3. The event keeps the unsplit range, with 1020 + 8 - 1 = 1027 as its right edge.
    psx_render_write_rect(1020, 10, 8, 2, px.data());
    EXPECT_EQ(str(dirty()), "(1020,10)-(1023,11) (0,10)-(3,11) ");
    // A zero width still records an event, whose right edge 0 + 0 - 1 shows as 65535 in 16 bits,
    // but adds no dirty entry.
    psx_render_write_rect(0, 0, 0, 5, px.data());
    EXPECT_EQ(coh_events(from), (std::vector<std::string>{"upload 1020,10,1027,11", "upload 0,0,65535,4"}));
    EXPECT_EQ(g_psx_gl_dirty_count, 2);
    uint16_t v[2];
    // (2,11) lies in the wrapped half. Both entries were still pending just above, yet the peek
    // returns their pixels.
    ASSERT_EQ(psx_gl_fbo_peek(2, 11, 2, 1, v), 1);
    EXPECT_EQ(v[0], 0x4321);
    EXPECT_EQ(v[1], 0x4321);
}

TEST_F(GlCoherence, ReadbackHappensOnceAndKeepsLaterCpuWrites) {
    start();
    psx_render_draw_rect_flat(0, 0, 4, 4, 0x001F);
    // This pixel lies inside the rectangle just drawn, so a readback that copied the whole
    // framebuffer over the CPU copy would lose it.
    psx_render_write_pixel(1, 1, 0x7C00);  // after the draw, before any read
    uint64_t from = psx_gl_coh_ring_total();
    EXPECT_EQ(psx_render_read_pixel(0, 0), 0x001F);
    std::vector<std::string> ev = coh_events(from);
    ASSERT_FALSE(ev.empty());
    // Reading one pixel brings back the whole VRAM, which is why the later read at (2,2) causes no
    // event.
    EXPECT_EQ(ev.back(), "ensure 0,0,1023,511");
    EXPECT_EQ(psx_render_read_pixel(1, 1), 0x7C00);
    from = psx_gl_coh_ring_total();
    EXPECT_EQ(psx_render_read_pixel(2, 2), 0x001F);
    EXPECT_TRUE(coh_events(from).empty()) << "the second read finds nothing newer";
    int32_t count = -1, box[4];
    int32_t pos[16];
    uint32_t val[8];
    EXPECT_EQ(psx_gl_vram_diff(&count, box, pos, val), 1);
    EXPECT_EQ(count, 0);
    // With no differing pixel the box stays inverted: its left edge is 1024, past the last column,
    // and its bottom edge is -1.
    EXPECT_EQ(box[0], 1024);
    EXPECT_EQ(box[3], -1);
}

TEST_F(GlCoherence, ATexturedPrimitiveSamplesAFillOverItsPage) {
    start();
    // CLUT entry 1 and a 4-bit page at 512 of index 1 everywhere.
    psx_render_write_pixel(0, 480, 0);
    psx_render_write_pixel(1, 480, rgb15(1, 1, 1));
    // Each halfword holds four 4-bit texels of index 1, so 16 of them make a row 64 texels wide.
    std::vector<uint16_t> idx(16 * 4, 0x1111);
    psx_render_write_rect(512, 0, 16, 4, idx.data());
    psx_render_fill_rect(0, 480, 2, 1, rgb15(30, 2, 4));  // the fill rewrites entry 1 (and 0)
    psx_render_set_texture_colour(128, 128, 128, 1);
    psx_render_draw_rect_textured(100, 100, 4, 4, 0, 0, 0, 480, 8);
    EXPECT_EQ(g_psx_vram[480 * 1024 + 1], rgb15(1, 1, 1)) << "the CPU copy waits for a read";
    // The drawn colour proves the palette came from the fill on the GPU side, as the CPU copy
    // still held the old entry. This read also triggers the readback that the next line checks.
    EXPECT_EQ(psx_render_read_pixel(101, 101), rgb15(30, 2, 4));
    EXPECT_EQ(g_psx_vram[480 * 1024 + 1], rgb15(30, 2, 4));
}

TEST_F(GlCoherence, DiagnosticsRefuseBadArgumentsAndWorkWithoutThePipeline) {
    uint16_t v[4];
    int32_t count = 0;
    EXPECT_EQ(psx_gl_fbo_peek(0, 0, 1, 1, v), 0) << "inactive";
    EXPECT_EQ(psx_gl_vram_diff(&count, nullptr, nullptr, nullptr), 0);
    start();
    EXPECT_EQ(psx_gl_fbo_peek(0, 0, 1025, 1, v), 0);
    // Row 511 is the last one, so a height of 2 leaves VRAM; the peek refuses instead of wrapping.
    EXPECT_EQ(psx_gl_fbo_peek(0, 511, 1, 2, v), 0);
    EXPECT_EQ(psx_gl_fbo_peek(0, -1, 1, 1, v), 0);
    GlCoherenceEvent e;
    // The total is one past the newest event's index, so it never names a stored event.
    EXPECT_EQ(psx_gl_coh_ring_get(psx_gl_coh_ring_total(), &e), 0);
    EXPECT_STREQ(psx_gl_coh_kind_name(0), "?");
    EXPECT_STREQ(psx_gl_coh_kind_name(12), "?");
    EXPECT_STREQ(psx_gl_coh_kind_name(6), "pack");
    int32_t gpu_dirty = -1, pending[5], pack[5];
    psx_render_draw_rect_flat(10, 20, 2, 2, 1);
    psx_gl_dirty_state(&gpu_dirty, pending, pack);
    EXPECT_EQ(gpu_dirty, 1);
    EXPECT_EQ(pending[0], 0);
    // The first element tells whether a box exists; the other four are x0, y0, x1, y1. Width 2 at
    // x 10 covers 10 and 11, but the box reaches 12.
    EXPECT_EQ(pack[0], 1);
    EXPECT_EQ(pack[1], 10);
    EXPECT_EQ(pack[2], 20);
    EXPECT_EQ(pack[3], 12) << "inclusive of the far vertex";
    EXPECT_EQ(pack[4], 22);
    psx_gl_dirty_state(nullptr, nullptr, nullptr);
}

TEST_F(GlCoherence, ScaledReadoutsMatchTheSoftwareBackend) {
    // Compared on the top five bits of each channel: the GPU side keeps
    // 8-bit stored values.
    for (int32_t s : {1, 2}) {
        // From x 960, 320 columns run past 1024, and from y 300, 240 rows run past 512, so the
        // read-out wraps on both axes.
        for (int32_t x : {0, 960}) {
            start(s);
            std::vector<uint16_t> pix(1024 * 512);
            for (size_t i = 0; i < pix.size(); i++) pix[i] = (uint16_t)(i * 0x9E37u >> 3);
            psx_render_write_rect(0, 0, 1024, 512, pix.data());
            // Drawn by the GPU only, so the CPU copy lacks it until psx_gl_sync_vram below.
            psx_render_draw_rect_flat(1000, 300, 60, 20, rgb15(3, 30, 17));
            const int32_t w = 320 * s, h = 240 * s;
            std::vector<uint32_t> got((size_t)w * h), want((size_t)w * h);
            // Position and size are in native pixels, while the pitch is in bytes of the scaled
            // output and the result counts scaled pixels.
            ASSERT_EQ(psx_render_read_rgba_scaled(reinterpret_cast<uint8_t *>(got.data()), w * 4, x, 300, 320, 240),
                      w * h);
            // The reference: the software read-out of the same VRAM at scale 1,
            // each pixel an s x s block.
            psx_gl_sync_vram();
            std::vector<uint32_t> native(320 * 240);
            psx_soft_read_rgba(reinterpret_cast<uint8_t *>(native.data()), 320 * 4, x, 300, 320, 240);
            int bad = 0;
            for (int yy = 0; yy < h && bad < 5; yy++)
                for (int xx = 0; xx < w && bad < 5; xx++) {
                    const uint32_t a = got[(size_t)yy * w + xx] & 0xFFF8F8F8u;
                    // Integer division finds the source pixel: at scale 2, output (5,3) comes from
                    // native (2,1).
                    const uint32_t b = native[(size_t)(yy / s) * 320 + xx / s] & 0xFFF8F8F8u;
                    if (a != b) {
                        ADD_FAILURE() << "scale " << s << " x " << x << " at " << xx << "," << yy << ": " << std::hex
                                      << a << " vs " << b;
                        bad++;
                    }
                }
            // The scale is taken up at start-up, so each round must shut down before the next
            // start(s).
            psx_gl_shutdown();
        }
    }
}

}  // namespace
