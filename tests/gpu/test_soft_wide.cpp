// Wide canvases driven through GP0 in native-wide mode at 16:9 with a
// 320-wide display: M = (36 + 12 * 320) / 72 = 53 and the canvas is
// 320 + 2 * 53 = 426 wide. Canvas column c shows native x c - 53 (origin 0).
// full_2d keeps widescreen on: these scenes run no GTE.
#include <cstring>
#include <vector>

#include "core/mem.h"
#include "frontend/frame.h"
#include "gpu/reveal.h"
#include "gpu/widescreen.h"
#include "soft_scene.h"
#include "tests/gpu/gp0_words.h"
#include "tests/gpu/wide_setup.h"

namespace {

using gp0w::gp0;
using gp0w::vert;

class SoftWide : public SoftScene {
protected:
    void SetUp() override {
        SoftScene::SetUp();
        psx_gpu_reset();
        wide_setup::native_wide_16_9();
    }
    void TearDown() override {
        SoftScene::TearDown();
        wide_setup::widescreen_off();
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

// Lines go into the canvas point by point, shifted by the margin and never
// stretched; points left of the display survive there.
TEST_F(SoftWide, LinesReachTheMargins) {
    for (int32_t scale : {1, 2}) {
        SetUp();
        psx_soft_set_scale(scale);
        displayed_buffer();
        // Flat, from x -40 to 10 on row 10: natively 0-10, in the canvas
        // columns 13-63 (times the scale).
        gp0({0x40FFFFFF, vert(-40, 10), vert(10, 10)});
        EXPECT_EQ(coverage(0, 10, 12, 1), "###########.\n");
        EXPECT_EQ(lit(0, 10), std::make_pair(13 * scale, 64 * scale - 1)) << scale;
        EXPECT_EQ(lit(0, 11), std::make_pair(-1, -1));
        // Shaded, right to left past the right edge: each canvas block holds
        // the colour of the native point it stands for.
        gp0({0x50FF0000, vert(360, 20), 0x000000FF, vert(300, 20)});
        const int w = 426 * scale;
        std::vector<uint32_t> row((size_t)w * scale);
        ASSERT_EQ(psx_soft_wide_read_rgba(reinterpret_cast<uint8_t *>(row.data()), w * 4, 0, 20, 1), w * scale);
        for (int32_t x = 300; x < 320; x++) {
            const uint16_t p = px(x, 20);
            const uint32_t want = 0xFF000000u | ((p & 31) << 3 | (p & 31) >> 2) << 16 |
                                  (((p >> 5) & 31) << 3 | ((p >> 5) & 31) >> 2) << 8 |
                                  (((p >> 10) & 31) << 3 | ((p >> 10) & 31) >> 2);
            for (int32_t k = 0; k < scale; k++) ASSERT_EQ(row[(size_t)((x + 53) * scale + k)], want) << x;
        }
        EXPECT_EQ(lit(0, 20), std::make_pair(353 * scale, 414 * scale - 1)) << scale;
        // The drawing area's rows still limit the canvas.
        gp0({0x40FFFFFF, vert(0, 250), vert(100, 250)});
        EXPECT_EQ(lit(0, 250), std::make_pair(-1, -1));
        TearDown();
    }
}

// Far lines at scale 4 with extreme offsets: every point lands inside the
// canvas or nowhere (the sanitizer build checks).
TEST_F(SoftWide, FarLinesStayInsideTheCanvas) {
    psx_soft_set_scale(4);
    displayed_buffer();
    for (int32_t off : {-1024, 1023})
        for (int32_t v : {-1023, 1023}) {
            gp0({gp0w::offset(off, off), 0x40FFFFFF, vert(v, v), vert(-v, v)});
            gp0({0x50FF0000, vert(v, -v), 0x000000FF, vert(0, v)});
        }
    // The offset-free long diagonal reaches the canvas's last row drawn.
    gp0({gp0w::offset(0, 0), 0x40FFFFFF, vert(-53, 0), vert(372, 239)});
    EXPECT_EQ(lit(0, 0).first, 0);
    EXPECT_EQ(lit(0, 239).second, 426 * 4 - 1);
}

// ---- the backdrop reveal on synthetic guest memory ----
//
// Layer 0 is scrolled by (20, 8): cx 1, fx 4, cy 0, fy 8. With M = 53 there
// are (53 + 15) / 16 = 4 tile columns per side: on the left at screen X
// -64 - 4 + 16k, canvas x -15, 1, 17, 33; on the right at 336 - 4 + 16k,
// canvas x 385, 401, 417, 433. Rows start at the fill's y - 8.
// Every map entry of layer 0 is tile 1, whose attribute names CLUT column 2,
// row 486 + 3 = 489, and texture column 1 (U 16) of a 15-bit page at x 640
// (clear of both display buffers)
// whose texel (16 + k, v) is (k + 1) | v << 5.

void put_ram(uint32_t address, uint32_t value, int bytes) {
    uint8_t *base = (address & 0x1FFFFFFFu) >= 0x1F800000u ? g_psx_scratchpad + (address & 0x3FF)
                                                           : g_psx_ram + (address & (PSX_RAM_SIZE - 1));
    for (int i = 0; i < bytes; i++) base[i] = (uint8_t)(value >> (8 * i));
}

constexpr uint32_t kTileAttr = 0x00013200;  // CLUT column 2, row 489, U 16, V 0
constexpr uint32_t kSeenClut = 2 | 489 << 6;

class Reveal : public SoftWide {
protected:
    void SetUp() override {
        SoftWide::SetUp();
        std::memset(g_psx_ram, 0, sizeof(g_psx_ram));
        std::memset(g_psx_scratchpad, 0, sizeof(g_psx_scratchpad));
        psx_ws_zeph9_reveal_set_enabled(1);
        for (uint32_t i = 0; i < 3; i++) put_ram(0x80097202 + 84 * i + 72, 0xFF, 1);  // no parents
        put_ram(0x80097202, 20, 2);
        put_ram(0x80097206, 8, 2);
        put_ram(0x1F80000C, 0x80100000, 4);
        put_ram(0x80100004, kTileAttr, 4);
        for (uint32_t i = 0; i < 64 * 32; i++) put_ram(0x800A21B8 + 2 * i, 1, 2);
        for (int v = 0; v < 16; v++)
            for (int k = 0; k < 16; k++) set_px(640 + 16 + k, v, (uint16_t)((k + 1) | v << 5));
    }
    void TearDown() override {
        psx_ws_zeph9_reveal_set_enabled(0);
        SoftWide::TearDown();
    }

    // A raw 16x16 sprite (0x7D) from the backdrop's command range, on a
    // 15-bit page at x 640, drawn below the drawing area.
    static void seed_clut(uint32_t clut) {
        gp0({0xE100010A});
        g_psx_gpu.gp0_next_source_addr = 0x800B91C0;
        gp0({0x7D808080, vert(0, 400), clut << 16});
        g_psx_gpu.gp0_next_source_addr = 0xFFFFFFFFu;
    }
    static void fill_display() { gp0({0x02000000, vert(0, 0), 0x00F00140}); }

    static std::vector<uint32_t> canvas_row(int32_t key, int32_t y) {
        const int w = psx_soft_wide_width();
        std::vector<uint32_t> row((size_t)w);
        EXPECT_EQ(psx_soft_wide_read_rgba(reinterpret_cast<uint8_t *>(row.data()), w * 4, key, y, 1), w);
        return row;
    }
    static uint32_t rgba(uint16_t c) {
        auto w = [](uint32_t c5) { return (c5 << 3) | (c5 >> 2); };
        return 0xFF000000u | w(c & 31) << 16 | w((c >> 5) & 31) << 8 | w((c >> 10) & 31);
    }
    // Canvas row r as the reveal of layer 0 draws it over a black fill.
    static uint32_t expected(int32_t c, int32_t r) {
        const int32_t v = (r + 8) % 16;
        if (c <= 48) return rgba((uint16_t)(((c + 15) % 16 + 1) | v << 5));
        if (c >= 385) return rgba((uint16_t)(((c - 385) % 16 + 1) | v << 5));
        return rgba(0);
    }
};

TEST_F(Reveal, DrawsTheMarginColumnsOfEachLayer) {
    displayed_buffer();
    EXPECT_EQ(psx_ws_zeph9_reveal_active(), 1);
    EXPECT_EQ(psx_ws_zeph9_reveal_clut_cached(), 0);
    seed_clut(kSeenClut);
    EXPECT_EQ(psx_ws_zeph9_reveal_clut_cached(), 1);
    fill_display();
    EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls(), 1);
    EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), 8 * 16);  // 8 columns of 16 tiles
    for (int32_t r : {0, 7, 8, 100, 239}) {
        const std::vector<uint32_t> row = canvas_row(0, r);
        for (int32_t c = 0; c < 426; c++) ASSERT_EQ(row[(size_t)c], expected(c, r)) << c << ", " << r;
    }
    for (uint32_t p : canvas_row(0, 240)) ASSERT_EQ(p, 0xFF000000u);
    // Nothing reaches native VRAM.
    EXPECT_EQ(count_nonzero(), 16 * 16);

    // A second pass counts again and starts its tile count afresh.
    fill_display();
    EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls(), 2);
    EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), 128);
}

// The screen X of a column is relative to the display: the buffer at x 320
// gets the same margins in its own canvas.
TEST_F(Reveal, SecondBufferGetsTheSameMargins) {
    displayed_buffer();
    psx_gpu_gp1_write(0x05000140);
    seed_clut(kSeenClut);
    gp0({0x02000000, vert(320, 0), 0x00F00140});
    EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), 128);
    const std::vector<uint32_t> row = canvas_row(320, 20);
    for (int32_t c = 0; c < 426; c++) ASSERT_EQ(row[(size_t)c], expected(c, 20)) << c;
}

TEST_F(Reveal, DrawsNothingItCannotPlace) {
    struct Case {
        const char *name;
        uint32_t attr, clut;
        bool wide_display;
        int64_t calls, tiles;
        int32_t cached;
    };
    // The cache lives as long as the process: the case that caches nothing
    // comes first, the others see the one CLUT.
    const Case cases[] = {
        {"512 wide", kTileAttr, kSeenClut, true, 0, 0, 0},
        {"attribute 0xFF", 0xFF000000u | kTileAttr, kSeenClut, false, 1, 0, 1},
        {"CLUT not seen", kTileAttr + 0x100, kSeenClut, false, 1, 0, 1},  // column 3
    };
    for (const Case &c : cases) {
        SetUp();
        displayed_buffer();
        if (c.wide_display) psx_gpu_gp1_write(0x08000002);
        put_ram(0x80100004, c.attr, 4);
        seed_clut(c.clut);
        EXPECT_EQ(psx_ws_zeph9_reveal_clut_cached(), c.cached) << c.name;
        const int64_t calls = psx_ws_zeph9_reveal_emit_calls();
        fill_display();
        EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls() - calls, c.calls) << c.name;
        EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), c.tiles) << c.name;
        for (uint32_t p : canvas_row(0, 10)) ASSERT_EQ(p, 0xFF000000u) << c.name;
        TearDown();
    }
    // Off, or without an attribute table, no pass is made at all.
    SetUp();
    displayed_buffer();
    seed_clut(kSeenClut);
    const int64_t calls = psx_ws_zeph9_reveal_emit_calls();
    put_ram(0x1F80000C, 0, 4);
    fill_display();
    psx_ws_zeph9_reveal_set_enabled(0);
    EXPECT_EQ(psx_ws_zeph9_reveal_active(), 0);
    put_ram(0x1F80000C, 0x80100000, 4);
    fill_display();
    EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls(), calls);
}

// An attribute base in the GPU's registers is read as 0 from no device: a
// pending VRAM read keeps its first word.
TEST_F(Reveal, AttributeBaseOnGpureadConsumesNothing) {
    displayed_buffer();
    set_px(0, 300, 0x1111);
    set_px(1, 300, 0x2222);
    seed_clut(kSeenClut);
    seed_clut(486 << 6);  // the CLUT an attribute of 0 names
    put_ram(0x1F80000C, 0x1F801810, 4);
    gp0({0xC0000000, vert(0, 300), 0x00010002});
    fill_display();
    EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls(), 1);
    EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), 128);  // every tile, with attribute 0
    EXPECT_EQ(psx_gpu_read_data(), 0x22221111u);
}

// The pass selects the filled buffer's canvas; afterwards drawing goes where
// it went before.
TEST_F(Reveal, SelectionAndOriginAreRestored) {
    displayed_buffer();
    psx_gpu_gp1_write(0x05000140);  // buffers at 0 and 320 both displayed
    gp0({0xE3000000u | 320, 0xE4000000u | 239 << 10 | 639});
    seed_clut(kSeenClut);
    fill_display();  // buffer 0, while 320 is drawn into
    EXPECT_EQ(psx_ws_zeph9_reveal_last_emit_tiles(), 128);
    gp0({0x60FFFFFF, vert(330, 100), 0x00010005});
    EXPECT_EQ(lit(320, 100), std::make_pair(63, 67));
    // Canvas 0 about origin 0 would have taken it at 383-387.
    EXPECT_EQ(canvas_row(0, 100)[383], rgba(0));

    // Drawing off-screen at x 640: no canvas is selected before the pass,
    // nor after it, so a rectangle clipped away natively lands nowhere.
    gp0({0xE3000000u | 640, 0xE4000000u | 239 << 10 | 959});
    fill_display();
    gp0({0x60FFFFFF, vert(100, 120), 0x00010005});
    const std::vector<uint32_t> row = canvas_row(0, 120);
    for (int32_t c = 49; c < 385; c++) ASSERT_EQ(row[(size_t)c], 0xFF000000u) << c;
    EXPECT_EQ(lit(320, 120), std::make_pair(-1, -1));
}

// Garbage everywhere at scale 4: tiles go anywhere the maps say, never
// outside the canvas (the sanitizer build checks).
TEST_F(Reveal, GarbageMemoryAtScaleFour) {
    psx_soft_set_scale(4);
    displayed_buffer();
    uint32_t x = 0x12345678;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    // CLUTs among those a tile attribute can name (rows 486-517).
    for (uint32_t i = 0; i < 64; i++) seed_clut((next() & 15) | ((486 + (next() & 31)) % 512) << 6);
    for (size_t i = 0; i < sizeof(g_psx_ram); i += 4) put_ram(0x80000000u + (uint32_t)i, next(), 4);
    for (size_t i = 0; i < sizeof(g_psx_scratchpad); i += 4) put_ram(0x1F800000u + (uint32_t)i, next(), 4);
    put_ram(0x1F80000C, 0x80000000u | (next() & 0x1FFFFF), 4);
    for (int32_t y : {0, 256, 511}) gp0({0x02000000, vert(0, y), 0x00F00140});
    EXPECT_EQ(psx_ws_zeph9_reveal_emit_calls(), 3);
    int32_t bad = -1;
    const int32_t total = psx_ws_zeph9_freshfix_validate(&bad);
    EXPECT_LE(total, 3 * 21 * 18);
    EXPECT_GE(bad, 0);
    EXPECT_LE(bad, total);
}

// The tile-map check: every layer at scroll 0 compares 21 columns of 17
// rows. Block columns 0-3 and rows 0-1 of a 4 x 2 block map; layer 0's
// blocks are 1 and 2 on row 0 and 0 below, the other layers' all 0.
TEST_F(Reveal, FreshfixCountsPlantedMismatches) {
    put_ram(0x1F800104, 0x80110000, 4);  // block map
    put_ram(0x1F800108, 0x80120000, 4);  // block tiles, 512 bytes a block
    put_ram(0x800CD338, 4, 1);
    put_ram(0x800CD339, 2, 1);
    put_ram(0x8008EC10, 8, 2);  // layer stride in the block map
    put_ram(0x80110000, 1, 1);
    put_ram(0x80110001, 2, 1);
    std::memset(g_psx_ram + 0xA21B8, 0, 3 * 4096);  // maps agree with the zero blocks
    for (uint32_t i = 0; i < 3; i++) {
        put_ram(0x80097202 + 84 * i, 0, 2);
        put_ram(0x80097206 + 84 * i, 0, 2);
        put_ram(0x80097202 + 84 * i + 67, 0, 1);
        put_ram(0x80097202 + 84 * i + 68, 3, 1);
    }
    int32_t bad = -1;
    EXPECT_EQ(psx_ws_zeph9_freshfix_validate(&bad), 3 * 21 * 17);
    EXPECT_EQ(bad, 0);
    // Block 2, column 0, row 5: X 256 (block column 1, map column 16).
    put_ram(0x80120000 + 5 * 32 + 2 * 512, 7, 2);
    // Map column 1, row 16: block row 1 of layer 0 is block 0, which is 0.
    put_ram(0x800A21B8 + 2 + 16 * 128, 0x55, 2);
    // A map entry equal to its source is no mismatch: block 1, column 3, row 2.
    put_ram(0x80120000 + 3 * 2 + 2 * 32 + 512, 0x1234, 2);
    put_ram(0x800A21B8 + 3 * 2 + 2 * 128, 0x1234, 2);
    EXPECT_EQ(psx_ws_zeph9_freshfix_validate(&bad), 3 * 21 * 17);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(psx_ws_zeph9_freshfix_validate(nullptr), 3 * 21 * 17);

    // First block column 1 at scroll 0: block column 0 ((1 - 1) * 256 >= 0)
    // is skipped, so layer 0 keeps only X 256-320 (5 columns), and only the
    // first mismatch. With sy 20 each column compares 18 rows from row 4.
    put_ram(0x80097202 + 67, 1, 1);
    EXPECT_EQ(psx_ws_zeph9_freshfix_validate(&bad), 5 * 17 + 2 * 21 * 17);
    EXPECT_EQ(bad, 1);
    put_ram(0x80097206, 20, 2);
    EXPECT_EQ(psx_ws_zeph9_freshfix_validate(&bad), 5 * 18 + 2 * 21 * 17);
}

TEST(RevealSwitches, StoreTruthValues) {
    EXPECT_EQ(psx_ws_zeph9_reveal_set_enabled(5), 1);
    EXPECT_EQ(psx_ws_zeph9_reveal_enabled(), 1);
    EXPECT_EQ(psx_ws_zeph9_reveal_set_enabled(0), 0);
    EXPECT_EQ(psx_ws_zeph9_reveal_set_reloc(-3), 1);
    EXPECT_EQ(psx_ws_zeph9_freshfix_set_enabled(2), 1);
    EXPECT_EQ(psx_ws_zeph9_freshfix_enabled(), 1);
    EXPECT_EQ(psx_ws_zeph9_freshfix_last_refill_cols(), 0);
    EXPECT_EQ(psx_ws_zeph9_reveal_clut_cached(), 0);  // no cache yet
}

}  // namespace
