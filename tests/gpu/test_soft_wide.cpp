// Wide canvases driven through GP0 in native-wide mode at 16:9 with a
// 320-wide display: M = (36 + 12 * 320) / 72 = 53 and the canvas is
// 320 + 2 * 53 = 426 wide. Canvas column c shows native x c - 53 (origin 0).
// full_2d keeps widescreen on: these scenes run no GTE.
#include <cstring>
#include <vector>

#include "frontend/frame.h"
#include "gpu/widescreen.h"
#include "soft_scene.h"
#include "tests/gpu/gp0_words.h"

namespace {

using gp0w::gp0;
using gp0w::vert;

class SoftWide : public SoftScene {
protected:
    void SetUp() override {
        SoftScene::SetUp();
        psx_gpu_reset();
        g_psx_frame_count = 100;
        std::memset(g_psx_ws_tags, 0, sizeof(g_psx_ws_tags));
        psx_ws_configure(16, 9, 0x80001000, 0, 2);
        psx_ws_set_full_2d(1);
        g_psx_ws_stretch_on = 1;
        g_psx_ws_stretch_pct = 0;
    }
    void TearDown() override {
        SoftScene::TearDown();
        psx_ws_configure(4, 3, 0, 0, 0);
        psx_ws_set_full_2d(0);
        psx_soft_wide_configure(0, 0);
        psx_soft_set_scale(1);
    }

    // 320 wide, display X 0, draw area (0,0)-(319,239).
    static void displayed_buffer() {
        psx_gpu_gp1_write(0x08000001);
        psx_gpu_gp1_write(0x05000000);
        gp0({0xE3000000, 0xE4000000u | 239 << 10 | 319});
    }

    // First and last lit column of canvas row y (native rows), or {-1, -1}.
    static std::pair<int, int> lit(int32_t key, int32_t y) {
        const int s = psx_soft_get_scale(), w = psx_soft_wide_width() * s;
        std::vector<uint32_t> row((size_t)w * s);
        if (psx_soft_wide_read_rgba(reinterpret_cast<uint8_t *>(row.data()), w * 4, key, y, 1) != w * s)
            return {-2, -2};
        int first = -1, last = -1;
        for (int c = 0; c < w; c++)
            if (row[(size_t)c] != 0xFF000000u) {
                if (first < 0) first = c;
                last = c;
            }
        return {first, last};
    }
};

TEST_F(SoftWide, DrawAreaOnTheDisplayConfiguresAndSelects) {
    displayed_buffer();
    EXPECT_EQ(psx_soft_wide_width(), 426);
    EXPECT_EQ(lit(0, 0), std::make_pair(-1, -1));  // a canvas for key 0, black
    // A fill of the displayed buffer fills all 426 columns of rows 0-239.
    gp0({0x02FFFFFF, vert(0, 0), 0x00F00140});
    EXPECT_EQ(lit(0, 0), std::make_pair(0, 425));
    EXPECT_EQ(lit(0, 239), std::make_pair(0, 425));
    EXPECT_EQ(lit(0, 240), std::make_pair(-1, -1));
    // Read-outs above the canvas repeat row 0.
    std::vector<uint32_t> rows(426 * 6);
    EXPECT_EQ(psx_soft_wide_read_rgba(reinterpret_cast<uint8_t *>(rows.data()), 426 * 4, 0, -5, 6), 426 * 6);
    for (uint32_t p : rows) ASSERT_EQ(p, 0xFFFFFFFFu);
}

TEST_F(SoftWide, RectanglesShiftByTheMargin) {
    struct Case {
        int32_t offset_x, x, w, first, last;
    };
    const Case cases[] = {
        {0, 10, 100, 63, 162},
        {-40, 0, 20, 13, 32},  // nothing natively
        {0, 0, 320, 0, 425},   // the whole display: the margins too
        {0, 300, 100, 353, 425},
    };
    for (const Case &c : cases) {
        SetUp();
        displayed_buffer();
        gp0({gp0w::offset(c.offset_x, 0), 0x60FFFFFF, vert(c.x, 5), 0x00040000u | (uint32_t)c.w});
        EXPECT_EQ(lit(0, 6), std::make_pair(c.first, c.last)) << c.x << " " << c.w;
        if (c.offset_x == -40) {
            EXPECT_EQ(count_nonzero(), 0);
        }
        TearDown();
    }
}

TEST_F(SoftWide, TaggedSpriteStretchesOverTheCanvas) {
    struct Case {
        int32_t pct, first, last;
    };
    // k = 426 / 320 about c = 160: 0 -> -53, 320 -> 373, plus the margin.
    // pct 125: 0 -> -40, 320 -> 360.
    const Case cases[] = {{0, 0, 425}, {125, 13, 412}};
    for (const Case &c : cases) {
        SetUp();
        displayed_buffer();
        gp0({0x02404040, vert(512, 0), 0x01000100});  // a 15-bit page of one colour
        // The command at 0x80050004 comes from a tagged call with a0 0x80050000.
        CpuContext ctx;
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.gpr[4] = 0x80050000;
        ctx.read32 = [](uint32_t) -> uint32_t { return 160; };
        psx_ws_sprite_tag(&ctx);
        g_psx_ws_stretch_pct = c.pct;
        gp0({0xE1000108});
        g_psx_gpu.gp0_next_source_addr = 0x80050004;
        gp0({0x65808080, vert(0, 20), 0x00000000, 0x00100140});
        EXPECT_EQ(lit(0, 21), std::make_pair(c.first, c.last)) << c.pct;
        // Untagged: shifted only.
        g_psx_gpu.gp0_next_source_addr = 0xFFFFFFFFu;
        gp0({0x65808080, vert(0, 40), 0x00000000, 0x00100140});
        EXPECT_EQ(lit(0, 41), std::make_pair(53, 372)) << c.pct;
        TearDown();
    }
}

TEST_F(SoftWide, FourCanvasesAtMostAndFourThreeIsDisplayWide) {
    displayed_buffer();
    for (int32_t x : {0, 320, 640, 960}) psx_soft_wide_select(x);
    psx_soft_wide_select(100);  // a fifth key: nothing selected
    psx_soft_draw_rect_flat(0, 0, 10, 10, 0x7FFF);
    EXPECT_EQ(lit(100, 0), std::make_pair(-2, -2));
    EXPECT_EQ(lit(960, 0), std::make_pair(-1, -1));
    // A change of margin alone keeps the canvases; a new width drops them.
    psx_soft_wide_configure(426, 10);
    EXPECT_EQ(lit(960, 0), std::make_pair(-1, -1));
    psx_soft_wide_configure(300, 10);
    EXPECT_EQ(lit(960, 0), std::make_pair(-2, -2));
    // At 4:3 the canvas is the display's width.
    psx_ws_configure(4, 3, 0, 0, 2);
    displayed_buffer();
    EXPECT_EQ(psx_soft_wide_width(), 320);
}

TEST_F(SoftWide, AtScaleTwoEveryPositionDoubles) {
    psx_soft_set_scale(2);
    displayed_buffer();
    gp0({0x60FFFFFF, vert(10, 5), 0x00040064});
    EXPECT_EQ(lit(0, 6), std::make_pair(126, 325));
    // Export: the whole canvas, 852 x 1024.
    std::vector<uint32_t> all((size_t)852 * 1024);
    int32_t w = 0, h = 0;
    EXPECT_EQ(psx_soft_wide_export(all.data(), (int32_t)all.size() - 1, &w, &h, 0), 0);
    EXPECT_EQ(psx_soft_wide_export(all.data(), (int32_t)all.size(), &w, &h, 0), 852 * 1024);
    EXPECT_EQ(w, 852);
    EXPECT_EQ(h, 1024);
    EXPECT_EQ(all[(size_t)10 * 852 + 126], 0xFFFFFFFFu);
    EXPECT_EQ(all[(size_t)10 * 852 + 125], 0xFF000000u);
    EXPECT_EQ(psx_soft_wide_export(all.data(), (int32_t)all.size(), &w, &h, 320), 0);
}

}  // namespace
