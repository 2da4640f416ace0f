// Software rasterizer: coverage, shading, lines, rectangles, fills, copies,
// transfers and the mask rules. Expected values follow from the console's
// rules by hand; derivations are in the comments. Coverage: pixel (x, y) is
// drawn when ceil(left crossing) <= x < ceil(right crossing) on rows
// top.y <= y < bottom.y. Shading: 8-bit planes through the vertices with
// gradients (a * 4096 / area, truncated), starting from the leftmost vertex
// plus one half; the 5-bit result drops the low 3 bits.
#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <vector>

#include "soft_scene.h"

namespace {

class SoftRaster : public SoftScene {};

constexpr uint16_t kWhite = 0x7FFF;

// ---- triangle coverage ----

TEST_F(SoftRaster, RightTriangleCoversTenPixelsInAnyVertexOrder) {
    // Rows 0..3 (the bottom vertex's row is the excluded bottom edge); row n
    // runs from the left edge x 0 up to the right edge 4 - n, exclusive.
    const std::string expected =
        "####..\n"
        "###...\n"
        "##....\n"
        "#.....\n"
        "......\n"
        "......\n";
    std::array<int, 3> order = {0, 1, 2};
    const int32_t vx[3] = {0, 4, 0}, vy[3] = {0, 0, 4};
    do {
        SetUp();
        psx_soft_draw_tri_flat(vx[order[0]], vy[order[0]], vx[order[1]], vy[order[1]], vx[order[2]], vy[order[2]],
                               kWhite);
        EXPECT_EQ(coverage(0, 0, 6, 6), expected) << order[0] << order[1] << order[2];
        EXPECT_EQ(count_nonzero(), 10);
    } while (std::next_permutation(order.begin(), order.end()));
    view(0, 0, 8, 8);
}

TEST_F(SoftRaster, EdgesUseExactCrossingsWithTheTopLeftRule) {
    struct Case {
        const char *name;
        int32_t x0, y0, x1, y1, x2, y2;
        std::string rows;
    };
    const Case cases[] = {
        // Left edge (0,0)-(1,3) crosses at n/3: ceil 0, 1, 1. Right edge
        // (3,0)-(1,3) at 3 - 2n/3 = 3, 2.33, 1.67: ends before 3, 3, 2.
        {"slanted both sides", 0, 0, 3, 0, 1, 3, "###..\n.##..\n.#...\n.....\n"},
        // (10,1) lies on the left edge (0,0)-(20,2), x = 10y: drawn. Row 0
        // runs 0..19 (x 20 is the right edge).
        {"point on a left edge", 0, 0, 20, 0, 20, 2,
         "####################.\n..........##########.\n.....................\n"},
        // Mirrored: (10,1) lies on the right edge (20,0)-(0,2): not drawn.
        {"point on a right edge", 0, 0, 20, 0, 0, 2,
         "####################.\n##########...........\n.....................\n"},
    };
    for (const auto &c : cases) {
        SetUp();
        psx_soft_draw_tri_flat(c.x0, c.y0, c.x1, c.y1, c.x2, c.y2, kWhite);
        const int w = (int)c.rows.find('\n');
        const int h = (int)(c.rows.size() / (w + 1));
        EXPECT_EQ(coverage(0, 0, w, h), c.rows) << c.name;
    }
    view(0, 0, 24, 4);
}

TEST_F(SoftRaster, TrianglesSharingAnEdgeNeverBothDrawIt) {
    // A 6 x 5 rectangle split along either diagonal, and a fan of three
    // triangles around (3,2): every pixel of [0,6) x [0,5) exactly once.
    struct Tri {
        int32_t x0, y0, x1, y1, x2, y2;
    };
    const std::vector<std::vector<Tri>> splits = {
        {{0, 0, 6, 0, 0, 5}, {0, 5, 6, 0, 6, 5}},
        {{0, 0, 6, 0, 6, 5}, {0, 0, 6, 5, 0, 5}},
        {{0, 0, 6, 0, 3, 2}, {6, 0, 6, 5, 3, 2}, {6, 5, 0, 5, 3, 2}, {0, 5, 0, 0, 3, 2}},
    };
    for (size_t k = 0; k < splits.size(); k++) {
        SetUp();
        // Additive blending of red 1 counts how often each pixel is drawn.
        psx_soft_set_semi(1, 1);
        for (const Tri &t : splits[k]) psx_soft_draw_tri_flat(t.x0, t.y0, t.x1, t.y1, t.x2, t.y2, rgb15(1, 0, 0));
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 7; x++)
                EXPECT_EQ(px(x, y), x < 6 && y < 5 ? rgb15(1, 0, 0) : 0) << "split " << k << " at " << x << "," << y;
    }
    view(0, 0, 8, 8);
}

TEST_F(SoftRaster, CollinearTrianglesDrawNothing) {
    // Three equal y, one vertical line, one slanted line.
    psx_soft_draw_tri_flat(0, 5, 3, 5, 9, 5, kWhite);
    psx_soft_draw_tri_flat(2, 0, 2, 3, 2, 5, kWhite);
    psx_soft_draw_tri_flat(0, 0, 2, 1, 6, 3, kWhite);
    psx_soft_draw_tri_shaded(2, 0, 0xF8, 2, 3, 0xF8, 2, 5, 0xF8);
    EXPECT_EQ(count_nonzero(), 0);
    view(0, 0, 10, 7);
}

TEST_F(SoftRaster, TriangleClippedToDrawingArea) {
    // (0,0), (8,0), (0,8): row n spans 0..7-n. Area x 2..5, y 2..5 keeps
    // row 2: 2..5, row 3: 2..4, row 4: 2..3, row 5: 2..2.
    psx_soft_set_draw_area(2, 2, 5, 5);
    psx_soft_draw_tri_flat(0, 0, 8, 0, 0, 8, kWhite);
    EXPECT_EQ(coverage(0, 0, 9, 9),
              ".........\n"
              ".........\n"
              "..####...\n"
              "..###....\n"
              "..##.....\n"
              "..#......\n"
              ".........\n"
              ".........\n"
              ".........\n");
    view(0, 0, 9, 9);
}

TEST_F(SoftRaster, TriangleOutsideVramIsClippedNotWrapped) {
    // (-2,-2), (6,-2), (-2,6): rows -2..5, row y ends before 6 - (y + 2), so
    // visible rows 0..3 span 0..3-y.
    psx_soft_draw_tri_flat(-2, -2, 6, -2, -2, 6, kWhite);
    EXPECT_EQ(coverage(0, 0, 6, 6),
              "####..\n"
              "###...\n"
              "##....\n"
              "#.....\n"
              "......\n"
              "......\n");
    EXPECT_EQ(count_nonzero(), 10);
    // Bottom-right corner: (1020,508), (1036,508), (1020,524) covers
    // columns 1020..1023 of rows 508..511 only.
    SetUp();
    psx_soft_draw_tri_flat(1020, 508, 1036, 508, 1020, 524, kWhite);
    EXPECT_EQ(coverage(1020, 508, 4, 4), "####\n####\n####\n####\n");
    EXPECT_EQ(count_nonzero(), 16);
    view(1008, 496, 16, 16);
}

TEST_F(SoftRaster, EmptyOrInvertedDrawingAreaDrawsNothing) {
    psx_soft_set_draw_area(10, 0, 5, 511);  // left > right
    psx_soft_draw_tri_flat(0, 0, 30, 0, 0, 30, kWhite);
    psx_soft_draw_rect_flat(0, 0, 30, 30, kWhite);
    psx_soft_draw_line_flat(0, 3, 30, 3, kWhite);
    psx_soft_draw_line_shaded(0, 4, 0, 30, 4, 0xFFFFFF);
    psx_soft_draw_tri_shaded(0, 0, 0xFFFFFF, 30, 0, 0xFFFFFF, 0, 30, 0xFFFFFF);
    EXPECT_EQ(count_nonzero(), 0);
}

// ---- shading ----

struct ShadeCase {
    int x, y, red5;
};

TEST_F(SoftRaster, ShadedTrianglesFollowTheEightBitPlane) {
    // (0,0) red 248, (3,0) and (0,3) red 0: area 9, both gradients
    // -248 * 3 * 4096 / 9 = -338602 (truncated). From the leftmost vertex
    // (0,0): 248 * 4096 + 2048 = 1017856, then 679254 (165) and 340652 (83)
    // one and two steps away; >> 3 gives 31, 20, 10.
    psx_soft_draw_tri_shaded(0, 0, 0xF8, 3, 0, 0, 0, 3, 0);
    const ShadeCase corner[] = {{0, 0, 31}, {1, 0, 20}, {2, 0, 10}, {0, 1, 20}, {1, 1, 10}, {0, 2, 10}};
    for (const auto &c : corner) EXPECT_EQ(px(c.x, c.y), rgb15(c.red5, 0, 0)) << c.x << "," << c.y;
    EXPECT_EQ(count_nonzero(), 6);

    // Slanted: (2,0) red 0, (0,4) red 128, (6,4) red 0. Area -24; red
    // gradients 512 * 4096 / -24 = -87381 in x and +87381 in y. From the
    // leftmost vertex (0,4): 526336 - 87381 x + 87381 (y - 4). Rows 1..3:
    // row 1 x 2, row 2 x 1..3, row 3 x 1..4 (left edge 2 - y/2, right 2 + y).
    SetUp();
    psx_soft_draw_tri_shaded(2, 0, 0, 0, 4, 0x80, 6, 4, 0);
    const ShadeCase slanted[] = {
        {2, 1, 2},   // 89431 -> 21
        {1, 2, 8},   // 264193 -> 64
        {2, 2, 5},   // 176812 -> 43
        {3, 2, 2},   // 89431 -> 21
        {1, 3, 10},  // 351574 -> 85
        {2, 3, 8},   // 264193 -> 64
        {3, 3, 5},   // 176812 -> 43
        {4, 3, 2},   // 89431 -> 21
    };
    for (const auto &c : slanted) EXPECT_EQ(px(c.x, c.y), rgb15(c.red5, 0, 0)) << c.x << "," << c.y;
    EXPECT_EQ(count_nonzero(), 8);

    // Ramp: red 0 at x 0 to 248 at x 32 over a 32 x 2 rectangle pair;
    // gradient 248 * 4096 / 32 = 31744 exactly, so red = 0.5 + 7.75 x.
    SetUp();
    psx_soft_draw_tri_shaded(0, 0, 0, 32, 0, 0xF8, 0, 2, 0);
    psx_soft_draw_tri_shaded(0, 2, 0, 32, 0, 0xF8, 32, 2, 0xF8);
    const ShadeCase ramp[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 1, 2}, {4, 1, 3}, {31, 0, 30}, {31, 1, 30}};
    for (const auto &c : ramp) EXPECT_EQ(px(c.x, c.y), rgb15(c.red5, 0, 0)) << c.x << "," << c.y;
    view(0, 0, 34, 6);
}

TEST_F(SoftRaster, ShadedLineSteps) {
    // k = 4, step 248 * 4096 / 4 = 253952 from 2048: >> 15 gives 0, 7, 15, 23, 31.
    psx_soft_draw_line_shaded(0, 0, 0, 4, 0, 0xF8);
    const uint16_t up[] = {0, 7, 15, 23, 31};
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 0), rgb15(up[k], 0, 0)) << k;
    // Down 248 -> 0: 1017856 - 253952 k gives 31, 23, 15, 7, 0.
    psx_soft_draw_line_shaded(0, 1, 0xF80000, 4, 1, 0);
    const uint16_t down[] = {31, 23, 15, 7, 0};
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 1), rgb15(0, 0, down[k])) << k;
    // Drawn right to left: the ends swap with their colours, so the same
    // ramp as the first line comes out.
    psx_soft_draw_line_shaded(4, 2, 0xF8, 0, 2, 0);
    for (int k = 0; k < 5; k++) EXPECT_EQ(px(k, 2), rgb15(up[k], 0, 0)) << k;
    // The half: 0 -> 255 over k = 2 steps by 522240; the middle point is
    // 524288 >> 15 = 16 (15 without the half).
    psx_soft_draw_line_shaded(0, 3, 0, 2, 3, 0xFF);
    EXPECT_EQ(px(1, 3), rgb15(16, 0, 0));
    EXPECT_EQ(px(2, 3), rgb15(31, 0, 0));
    view(0, 0, 5, 4);
}

// ---- lines ----

struct LineCase {
    const char *name;
    int32_t x0, y0, x1, y1;
    std::vector<std::pair<int, int>> points;
};

TEST_F(SoftRaster, LinesStepLikeTheConsole) {
    // k = max(|dx|, |dy|) steps of delta * 2^32 / k (away from zero) from
    // x0 + 0.5 - 1024/2^32 and y0 + 0.5 (less 1024/2^32 when y falls), after
    // swapping the ends so that x rises; points are the integer parts.
    const LineCase cases[] = {
        // y 0.5 + n/3 (step 1431655766): 0, 0, 1, 1.
        {"shallow", 0, 0, 3, 1, {{0, 0}, {1, 0}, {2, 1}, {3, 1}}},
        {"shallow reversed", 3, 1, 0, 0, {{3, 1}, {2, 1}, {1, 0}, {0, 0}}},
        {"steep", 0, 0, 1, 3, {{0, 0}, {0, 1}, {1, 2}, {1, 3}}},
        {"vertical", 1, 0, 1, 3, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
        {"single point", 5, 5, 5, 5, {{5, 5}}},
        // y 3.5 - e, 2.5 - e, ...: 3, 2, 1, 0.
        {"diagonal", 0, 3, 3, 0, {{0, 3}, {1, 2}, {2, 1}, {3, 0}}},
        // y-major, x 0.5 - e + n/2: 0, 0 (1 - e), 1. A midpoint rule would
        // take (1, 1).
        {"y-major half step", 0, 0, 1, 2, {{0, 0}, {0, 1}, {1, 2}}},
        // x-major falling: y 2.5 - e - n/2: 2, 1, 1, 0, 0; rising it is
        // 0.5 + n/2: 0, 1, 1, 2, 2.
        {"x-major falling", 0, 2, 4, 0, {{0, 2}, {1, 1}, {2, 1}, {3, 0}, {4, 0}}},
        {"x-major rising", 0, 0, 4, 2, {{0, 0}, {1, 1}, {2, 1}, {3, 2}, {4, 2}}},
        // Swapped to (0,4)-(2,0): x 0.5 - e + n/2, y 4.5 - e - n.
        {"y-major right to left", 2, 0, 0, 4, {{0, 4}, {0, 3}, {1, 2}, {1, 1}, {2, 0}}},
        // y 0.5 + 0.4 n (step 1717986919): 0, 0, 1, 1, 2, 2.
        {"x-major fifths", 0, 0, 5, 2, {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
    };
    for (const auto &c : cases) {
        SetUp();
        psx_soft_draw_line_flat(c.x0, c.y0, c.x1, c.y1, kWhite);
        for (auto [x, y] : c.points) EXPECT_EQ(px(x, y), kWhite) << c.name << " " << x << "," << y;
        EXPECT_EQ(count_nonzero(), (int)c.points.size()) << c.name;
    }
    view(0, 0, 8, 8);
}

TEST_F(SoftRaster, LinesClipToDrawingAreaAndVram) {
    psx_soft_set_draw_area(3, 0, 5, 511);
    psx_soft_draw_line_flat(0, 2, 9, 2, kWhite);
    EXPECT_EQ(coverage(0, 2, 10, 1), "...###....\n");
    // Points left of VRAM are dropped, not wrapped to the right edge.
    psx_soft_init(g_psx_vram);
    psx_soft_draw_line_flat(-2, 0, 2, 0, kWhite);
    EXPECT_EQ(coverage(0, 0, 4, 1), "###.\n");
    EXPECT_EQ(px(1022, 0), 0);
    EXPECT_EQ(px(1023, 0), 0);
    view(0, 0, 10, 4);
}

// ---- rectangles ----

TEST_F(SoftRaster, FlatRectangleCoversItsRowsAndColumns) {
    psx_soft_draw_rect_flat(2, 3, 4, 2, kWhite);
    EXPECT_EQ(coverage(0, 2, 8, 4),
              "........\n"
              "..####..\n"
              "..####..\n"
              "........\n");
    // Zero or negative sizes draw nothing.
    SetUp();
    psx_soft_draw_rect_flat(2, 3, 0, 2, kWhite);
    psx_soft_draw_rect_flat(2, 3, 4, -1, kWhite);
    EXPECT_EQ(count_nonzero(), 0);
    // Clipped to the drawing area and to VRAM.
    psx_soft_set_draw_area(1, 1, 3, 2);
    psx_soft_draw_rect_flat(-5, -5, 20, 20, kWhite);
    EXPECT_EQ(coverage(0, 0, 5, 4),
              ".....\n"
              ".###.\n"
              ".###.\n"
              ".....\n");
    EXPECT_EQ(count_nonzero(), 6);
    view(0, 0, 8, 8);
}

// ---- fills ----

TEST_F(SoftRaster, FillWrapsAtVramEdgesAndIgnoresDrawState) {
    // Draw area, check mask and semi-transparency do not apply to fills.
    psx_soft_set_draw_area(100, 100, 200, 200);
    psx_soft_set_mask(0, 1);
    psx_soft_set_semi(1, 1);
    set_px(1021, 510, 0x8001);
    psx_soft_fill_rect(1020, 510, 8, 4, 0x8123);
    // Columns 1020..1023 and 0..3 of rows 510, 511, 0, 1.
    for (int y : {510, 511, 0, 1}) {
        for (int x : {1020, 1021, 1022, 1023, 0, 1, 2, 3}) EXPECT_EQ(px(x, y), 0x8123) << x << "," << y;
    }
    EXPECT_EQ(count_nonzero(), 32);
    // Zero sizes fill nothing.
    psx_soft_fill_rect(10, 10, 0, 5, 1);
    psx_soft_fill_rect(10, 10, 5, 0, 1);
    EXPECT_EQ(count_nonzero(), 32);
    view(1008, 496, 32, 32);
}

TEST_F(SoftRaster, HugeFillCoversVramOnce) {
    psx_soft_fill_rect(5, 7, 0x7FFFFFFF, 0x7FFFFFFF, 0x1234);
    EXPECT_EQ(count_nonzero(), 1024 * 512);
    EXPECT_EQ(px(0, 0), 0x1234);
    EXPECT_EQ(px(1023, 511), 0x1234);
}

// ---- copies ----

TEST_F(SoftRaster, CopyMovesPixelsAndKeepsSourceMaskBit) {
    set_px(10, 20, 0x8421);
    set_px(11, 20, 0x0042);
    psx_soft_copy_rect(10, 20, 100, 50, 2, 1);
    EXPECT_EQ(px(100, 50), 0x8421);
    EXPECT_EQ(px(101, 50), 0x0042);
    // Set-mask forces bit 15 on every copied pixel.
    psx_soft_set_mask(1, 0);
    psx_soft_copy_rect(10, 20, 100, 51, 2, 1);
    EXPECT_EQ(px(100, 51), 0x8421);
    EXPECT_EQ(px(101, 51), 0x8042);
    // Check-mask protects destination pixels whose bit 15 is set.
    psx_soft_set_mask(0, 1);
    set_px(200, 0, 0x8000);
    set_px(201, 0, 0x7000);
    psx_soft_copy_rect(10, 20, 200, 0, 2, 1);
    EXPECT_EQ(px(200, 0), 0x8000);
    EXPECT_EQ(px(201, 0), 0x0042);
    view(0, 0, 256, 64);
}

TEST_F(SoftRaster, OverlappingCopiesFollowRowOrder) {
    // Column 0 rows 0..3 hold 1, 2, 3, 4.
    auto seed = [] {
        for (int r = 0; r < 4; r++) set_px(0, r, (uint16_t)(r + 1));
    };
    // Down by one: each row reads the row the previous iteration wrote.
    seed();
    psx_soft_copy_rect(0, 0, 0, 1, 1, 3);
    EXPECT_EQ((std::vector<uint16_t>{px(0, 0), px(0, 1), px(0, 2), px(0, 3)}),
              (std::vector<uint16_t>{1, 1, 1, 1}));
    // Up by one: rows are read before they are overwritten.
    seed();
    psx_soft_copy_rect(0, 1, 0, 0, 1, 3);
    EXPECT_EQ((std::vector<uint16_t>{px(0, 0), px(0, 1), px(0, 2), px(0, 3)}),
              (std::vector<uint16_t>{2, 3, 4, 4}));
    // Right by one within a row: the row buffer keeps the source intact.
    for (int i = 0; i < 4; i++) set_px(i, 10, (uint16_t)(i + 1));
    psx_soft_copy_rect(0, 10, 1, 10, 3, 1);
    EXPECT_EQ((std::vector<uint16_t>{px(0, 10), px(1, 10), px(2, 10), px(3, 10)}),
              (std::vector<uint16_t>{1, 1, 2, 3}));
    view(0, 0, 8, 12);
}

TEST_F(SoftRaster, CopyWrapsSourceAndDestination) {
    set_px(1022, 511, 1);
    set_px(1023, 511, 2);
    set_px(0, 511, 3);
    set_px(1022, 0, 4);
    psx_soft_copy_rect(1022, 511, 1023, 0, 3, 2);
    // Source columns 1022, 1023, 0 of rows 511 and 0 land on columns 1023, 0,
    // 1 of rows 0 and 1.
    EXPECT_EQ(px(1023, 0), 1);
    EXPECT_EQ(px(0, 0), 2);
    EXPECT_EQ(px(1, 0), 3);
    // Row 0 of the source was read after row 0 of the destination was written:
    // source (1022,0) = 4, (1023,0) = 1 (just written), (0,0) = 2.
    EXPECT_EQ(px(1023, 1), 4);
    EXPECT_EQ(px(0, 1), 1);
    EXPECT_EQ(px(1, 1), 2);
}

TEST_F(SoftRaster, CopyWiderThanVramIsSafe) {
    for (int i = 0; i < 1024; i++) set_px(i, 3, (uint16_t)(i + 1));
    psx_soft_copy_rect(0, 3, 0, 4, 5000, 1);
    for (int i = 0; i < 1024; i++) ASSERT_EQ(px(i, 4), i + 1) << i;
}

// ---- pixel write: blending and mask bits ----

TEST_F(SoftRaster, FourBlendModesOnFlatPrimitives) {
    // B = (20, 10, 31) in VRAM, F = (10, 20, 8) drawn.
    const uint16_t b = rgb15(20, 10, 31), f = rgb15(10, 20, 8);
    const uint16_t expected[4] = {
        rgb15(15, 15, 19),  // (B+F)>>1
        rgb15(30, 30, 31),  // B+F, 39 capped at 31
        rgb15(10, 0, 23),   // B-F, 10-20 floored at 0
        rgb15(22, 15, 31),  // B+F/4: 20+2, 10+5, 31+2 capped
    };
    for (int mode = 0; mode < 4; mode++) {
        SetUp();
        psx_soft_set_semi(1, mode);
        set_px(0, 0, b);  // rectangle
        set_px(5, 0, b);  // triangle (single pixel)
        set_px(9, 0, b);  // line
        psx_soft_draw_rect_flat(0, 0, 1, 1, f);
        psx_soft_draw_tri_flat(5, 0, 6, 0, 5, 1, f);
        psx_soft_draw_line_flat(9, 0, 9, 0, f);
        EXPECT_EQ(px(0, 0), expected[mode]) << "rect mode " << mode;
        EXPECT_EQ(px(5, 0), expected[mode]) << "tri mode " << mode;
        EXPECT_EQ(px(9, 0), expected[mode]) << "line mode " << mode;
        // Against the mask bit: set mask adds bit 15 to the blended result; check
        // mask keeps a protected background and blends an unprotected one.
        psx_soft_set_mask(1, 1);
        set_px(0, 1, b);
        set_px(1, 1, (uint16_t)(b | 0x8000));
        psx_soft_draw_rect_flat(0, 1, 2, 1, f);
        EXPECT_EQ(px(0, 1), expected[mode] | 0x8000) << "set mask, mode " << mode;
        EXPECT_EQ(px(1, 1), b | 0x8000) << "check mask, mode " << mode;
    }
    // Semi-transparency switched off draws F as it is; the mode is kept & 3.
    SetUp();
    psx_soft_set_semi(0, 1);
    set_px(0, 0, b);
    psx_soft_draw_rect_flat(0, 0, 1, 1, f);
    EXPECT_EQ(px(0, 0), f);
    psx_soft_set_semi(1, 5);  // 5 & 3 = 1, additive
    psx_soft_draw_rect_flat(0, 0, 1, 1, rgb15(1, 1, 1));
    EXPECT_EQ(px(0, 0), rgb15(11, 21, 9));
    view(0, 0, 12, 4);
}

TEST_F(SoftRaster, MaskBitRulesForDrawing) {
    struct Case {
        const char *name;
        int set, check, semi;
        uint16_t old_px, colour, expected;
    };
    const Case cases[] = {
        // Check mask keeps protected pixels whatever is drawn.
        {"check protects", 0, 1, 0, 0x8005, 0x001F, 0x8005},
        {"check passes clear pixel", 0, 1, 0, 0x0005, 0x001F, 0x001F},
        // Without set mask a drawn pixel loses the old bit 15.
        {"no set clears old bit", 0, 0, 0, 0x8005, 0x001F, 0x001F},
        {"set adds bit", 1, 0, 0, 0x0005, 0x001F, 0x801F},
        // An unblended flat colour is stored as passed, bit 15 included.
        {"flat colour bit kept", 0, 0, 0, 0x0000, 0x801F, 0x801F},
        // A blended result carries no bit 15 of its own; set mask adds it.
        {"blend drops bit", 0, 0, 1, 0x0002, 0x8004, 0x0003},
        {"blend then set", 1, 0, 1, 0x0002, 0x8004, 0x8003},
        {"check beats blend", 1, 1, 1, 0x8002, 0x0004, 0x8002},
    };
    for (const auto &c : cases) {
        SetUp();
        psx_soft_set_mask(c.set, c.check);
        psx_soft_set_semi(c.semi, 0);
        set_px(0, 0, c.old_px);
        set_px(3, 0, c.old_px);
        set_px(6, 0, c.old_px);
        psx_soft_draw_rect_flat(0, 0, 1, 1, c.colour);
        psx_soft_draw_tri_flat(3, 0, 4, 0, 3, 1, c.colour);
        psx_soft_draw_line_flat(6, 0, 6, 0, c.colour);
        EXPECT_EQ(px(0, 0), c.expected) << c.name << " (rect)";
        EXPECT_EQ(px(3, 0), c.expected) << c.name << " (tri)";
        EXPECT_EQ(px(6, 0), c.expected) << c.name << " (line)";
    }
    view(0, 0, 8, 2);
}

TEST_F(SoftRaster, ShadedPixelsCarryNoMaskBit) {
    // Red 255 everywhere: 255 >> 3 = 31, and nothing sets bit 15.
    set_px(0, 0, 0x8000);
    psx_soft_draw_tri_shaded(0, 0, 0xFF, 1, 0, 0xFF, 0, 1, 0xFF);
    EXPECT_EQ(px(0, 0), 0x001F);
    set_px(1, 0, 0x8000);
    psx_soft_draw_line_shaded(1, 0, 0xFF, 1, 0, 0xFF);
    EXPECT_EQ(px(1, 0), 0x001F);
    // With check mask the shaded triangle leaves a protected pixel alone.
    psx_soft_set_mask(0, 1);
    set_px(2, 0, 0x8000);
    psx_soft_draw_tri_shaded(2, 0, 0xFF, 3, 0, 0xFF, 2, 2, 0xFF);
    EXPECT_EQ(px(2, 0), 0x8000);
    EXPECT_EQ(px(2, 1), 0x001F);
    view(0, 0, 4, 3);
}

// With the mask bit set on drawing, every shaded pixel carries it over its
// colour: the ramp above (red 0.5 + 7.75 x), whole spans with no clamping.
TEST_F(SoftRaster, ShadedSpansSetTheMaskBitWhenAsked) {
    psx_soft_set_mask(1, 0);
    psx_soft_draw_tri_shaded(0, 0, 0, 32, 0, 0xF8, 0, 2, 0);
    const ShadeCase ramp[] = {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 1, 2}, {31, 0, 30}};
    for (const auto &c : ramp) EXPECT_EQ(px(c.x, c.y), 0x8000 | rgb15(c.red5, 0, 0)) << c.x << "," << c.y;
    EXPECT_EQ(px(32, 0), 0);  // the right edge is not drawn
    view(0, 0, 34, 3);
}

// ---- transfers ----

TEST_F(SoftRaster, PixelTransfersWrapAndIgnoreMaskFlags) {
    psx_soft_set_mask(0, 1);
    set_px(5, 0, 0x8000);
    psx_soft_write_pixel(1024 + 5, 512, 0x7ABC);  // wraps to (5, 0); check mask ignored
    EXPECT_EQ(px(5, 0), 0x7ABC);
    psx_soft_write_pixel(-1, -1, 0x8001);  // (1023, 511), all 16 bits stored
    EXPECT_EQ(px(1023, 511), 0x8001);
    EXPECT_EQ(psx_soft_read_pixel(1023 + 1024, 511 + 512), 0x8001);
    EXPECT_EQ(psx_soft_read_pixel(-1019, 0), 0x7ABC);
    view(0, 0, 8, 2);
}

TEST_F(SoftRaster, RectangleTransfersWrapRowMajor) {
    const uint16_t src[6] = {1, 2, 3, 4, 5, 0x8006};
    psx_soft_set_mask(1, 1);  // neither flag applies to transfers
    set_px(0, 0, 0x8000);
    psx_soft_write_rect(1022, 511, 3, 2, src);
    // k -> ((1022 + k%3) & 1023, (511 + k/3) & 511)
    EXPECT_EQ(px(1022, 511), 1);
    EXPECT_EQ(px(1023, 511), 2);
    EXPECT_EQ(px(0, 511), 3);
    EXPECT_EQ(px(1022, 0), 4);
    EXPECT_EQ(px(1023, 0), 5);
    EXPECT_EQ(px(0, 0), 0x8006);
    uint16_t back[6] = {};
    psx_soft_read_rect(1022, 511, 3, 2, back);
    EXPECT_TRUE(std::equal(back, back + 6, src));
    // Empty sizes and missing buffers change nothing.
    psx_soft_write_rect(0, 0, 0, 2, src);
    psx_soft_write_rect(0, 0, 2, 2, nullptr);
    psx_soft_read_rect(0, 0, 2, 2, nullptr);
    EXPECT_EQ(px(0, 0), 0x8006);
}

// ---- state ----

TEST_F(SoftRaster, DrawAreaIsClampedToVram) {
    psx_soft_set_draw_area(-5, 600, 2000, -1);
    int32_t l = -1, t = -1, r = -1, b = -1;
    psx_soft_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(l, 0);
    EXPECT_EQ(t, 511);
    EXPECT_EQ(r, 1023);
    EXPECT_EQ(b, 0);
    psx_soft_get_draw_area(nullptr, nullptr, nullptr, nullptr);  // tolerated
}

TEST_F(SoftRaster, InitResetsDrawStateButKeepsFilter) {
    psx_soft_set_draw_area(10, 10, 20, 20);
    psx_soft_set_semi(1, 2);
    psx_soft_set_mask(1, 1);
    psx_soft_set_texture_window(0xFFFFF);
    psx_soft_set_texture_colour(255, 0, 8, 1);
    psx_soft_set_filter(1);
    psx_soft_init(g_psx_vram);
    int32_t l, t, r, b;
    psx_soft_get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ((std::vector<int32_t>{l, t, r, b}), (std::vector<int32_t>{0, 0, 1023, 511}));
    EXPECT_EQ(g_psx_soft_semi_enabled, 0);
    EXPECT_EQ(g_psx_soft_mask_set, 0);
    EXPECT_EQ(g_psx_soft_mask_check, 0);
    EXPECT_EQ(g_psx_soft_twin_mask_x | g_psx_soft_twin_mask_y | g_psx_soft_twin_off_x | g_psx_soft_twin_off_y, 0);
    EXPECT_EQ(g_psx_soft_mod_r, 128);
    EXPECT_EQ(g_psx_soft_mod_g, 128);
    EXPECT_EQ(g_psx_soft_mod_b, 128);
    EXPECT_EQ(g_psx_soft_raw, 0);
    EXPECT_EQ(psx_soft_get_filter(), 1);
    // Drawing behaves as after a fresh reset: no mask check, no blending.
    set_px(0, 0, 0x8111);
    psx_soft_draw_rect_flat(0, 0, 1, 1, 0x0222);
    EXPECT_EQ(px(0, 0), 0x0222);
}

TEST_F(SoftRaster, InitAttachesTheGivenSurface) {
    static uint16_t other[1024 * 512];
    psx_soft_init(other);
    psx_soft_draw_rect_flat(1, 1, 2, 2, kWhite);
    psx_soft_init(g_psx_vram);
    EXPECT_EQ(count_nonzero(), 0);
    EXPECT_EQ(other[1 * 1024 + 1], kWhite);
    EXPECT_EQ(other[2 * 1024 + 2], kWhite);
}

TEST_F(SoftRaster, SetterArgumentsAreStoredAsGiven) {
    psx_soft_set_texture_window(31 | 7 << 5 | 2 << 10 | 30 << 15);
    EXPECT_EQ(g_psx_soft_twin_mask_x, 31);
    EXPECT_EQ(g_psx_soft_twin_mask_y, 7);
    EXPECT_EQ(g_psx_soft_twin_off_x, 2);
    EXPECT_EQ(g_psx_soft_twin_off_y, 30);
    // Modulation keeps all 8 bits of each channel.
    psx_soft_set_texture_colour(255, 128, 7, 1);
    EXPECT_EQ(g_psx_soft_mod_r, 255);
    EXPECT_EQ(g_psx_soft_mod_g, 128);
    EXPECT_EQ(g_psx_soft_mod_b, 7);
    EXPECT_EQ(g_psx_soft_raw, 1);
    EXPECT_EQ(psx_soft_set_filter(7), 1);
    EXPECT_EQ(psx_soft_get_filter(), 1);
    EXPECT_EQ(psx_soft_set_filter(0), 0);
}

}  // namespace

namespace {

// Coordinates far outside VRAM are clipped, and wrapped only where the rules
// wrap; nothing outside the 1024 x 512 array is touched.
TEST(SoftExtremes, FarCoordinatesStayInsideVram) {
    static uint16_t guarded[3][1024 * 512];  // VRAM between two guard copies
    std::memset(guarded, 0, sizeof(guarded));
    psx_soft_init(guarded[1]);
    const int32_t lo = INT32_MIN, hi = INT32_MAX;
    psx_soft_draw_tri_flat(lo, lo, hi, lo, lo, hi, 0x7FFF);
    psx_soft_draw_tri_shaded(lo, 0, 0x001F, hi, 5, 0x03E0, 0, hi, 0x7C00);
    psx_soft_draw_tri_textured(lo, lo, hi, lo, hi, lo, lo, hi, lo, hi, 0, 0, 0xFFFF, 0xFFFF, 0xFFFF);
    psx_soft_draw_tri_shaded_textured(lo, lo, 0, 0, 0xFFFFFFFF, hi, lo, hi, hi, 0, lo, hi, lo, lo, 0x808080, 1008,
                                      511, 0x1FF, 1);
    psx_soft_draw_rect_flat(lo, lo, hi, hi, 0x1234);
    psx_soft_draw_rect_textured(-5, -5, hi, hi, hi, lo, 0xFFFF, 0xFFFF, 0x100);
    psx_soft_draw_rect_textured_scaled(lo, lo, hi, hi, lo, hi, hi, lo, 0xFFFF, 0xFFFF, 0x80);
    psx_soft_draw_line_flat(-3000, -3000, 3000, 3000, 0x7FFF);
    psx_soft_draw_line_shaded(3000, -3000, 0, -3000, 3000, 0x7FFF);
    psx_soft_fill_rect(lo, hi, 3000, 3000, 0x4321);
    psx_soft_copy_rect(lo, lo, hi, hi, hi, 3);
    psx_soft_write_pixel(lo, hi, 1);
    (void)psx_soft_read_pixel(hi, lo);
    psx_soft_set_filter(1);
    psx_soft_draw_tri_textured(lo, lo, hi, lo, hi, lo, lo, hi, lo, hi, 0, 0, 0, 0, 0);
    psx_soft_draw_rect_textured_scaled(lo, lo, hi, hi, lo, hi, hi, lo, 0, 0, 0);
    psx_soft_draw_rect_textured(-5, -5, hi, hi, hi, hi, 0, 0, 0);
    psx_soft_init(g_psx_vram);
    for (int g : {0, 2})
        for (uint16_t p : guarded[g]) ASSERT_EQ(p, 0) << "guard " << g;
}

}  // namespace
