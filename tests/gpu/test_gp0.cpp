// GP0 command processor against a recording backend: word counts, the
// backend calls of every command with their arguments, polylines, fills,
// uploads, source tagging, native-wide routing, culling and the commands
// that do nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "tests/gpu/gp0_words.h"
#include "tests/support/gpu_recorder.h"

using gp0w::gp0;
using gp0w::rgb15;
using gp0w::vert;
using gpurec::Call;

namespace {

// The fixture's drawing state: offset (10, -5); draw mode with page X 3,
// page Y 1, semi-transparency 2, 15-bit colour depth and dithering, so the
// current texture page reads 3 | 1 << 4 | 2 << 5 | 2 << 7 = 0x153.
constexpr int32_t kOx = 10, kOy = -5;
constexpr uint32_t kDrawMode = 0xE1000353;
constexpr uint16_t kPage = 0x153;

// A VRAM copy whose call does not depend on any state: after a command it
// shows that the command took exactly its own words.
const std::vector<uint32_t> kProbe = {0x80000000, 0x00020001, 0x00040003, 0x00060005};
const Call kProbeCall = {"copy_rect", {1, 2, 3, 4, 5, 6}};

void start() {
    gpurec::install();
    psx_gpu_reset();
    gp0({gp0w::offset(kOx, kOy), kDrawMode});
    gpurec::calls().clear();
}

void feed(const std::vector<uint32_t> &words) {
    for (uint32_t w : words) psx_gpu_gp0_write(w);
}

struct Row {
    const char *name;
    std::vector<uint32_t> words;
    std::vector<Call> calls;
};

// Colour words used below and their 15-bit forms (each channel >> 3):
// 0xFF8040: R 0x40 -> 8, G 0x80 -> 16, B 0xFF -> 31: 8 | 16 << 5 | 31 << 10 = 0x7E08.
// 0x102030: R 0x30 -> 6, G 0x20 -> 4, B 0x10 -> 2: 0x886.
// 0x0000F8 -> 0x001F, 0x00F800 -> 0x03E0, 0xF80000 -> 0x7C00, 0xFFFFFF -> 0x7FFF.
// CLUT word 0x7802 in bits 16-31: X = (0x7802 & 0x3F) * 16 = 32, Y = 0x7802 >> 6 = 480.
const std::vector<Row> &rows() {
    static const std::vector<Row> r = {
        {"flat triangle",
         {0x20FF8040, vert(0, 0), vert(100, 0), vert(0, 50)},
         {{"set_semi", {0, 2}}, {"draw_tri_flat", {10, -5, 110, -5, 10, 45, 0x7E08}}}},
        // Vertices 2047 apart are beyond the console's reach: culled (this row
        // drew the triangle before the culling rule).
        {"flat triangle, semi-transparent, extreme vertices",
         {0x220000F8, vert(-1024, 1023), vert(-1, -1), vert(1023, -1024)},
         {{"set_semi", {1, 2}}}},
        {"flat triangle, semi-transparent, widest vertices",
         {0x220000F8, vert(-1024, 510), vert(-1, -1), vert(-1, 0)},
         {{"set_semi", {1, 2}}, {"draw_tri_flat", {-1014, 505, 9, -6, 9, -5, 0x1F}}}},
        // Vertex bits 11-15 and 27-31 are not part of the coordinates.
        {"flat quad",
         {0x28102030, vert(0, 0), 0xF800F800 | vert(5, 6), vert(0, 20), vert(30, 20)},
         {{"set_semi", {0, 2}},
          {"draw_tri_flat", {10, -5, 15, 1, 10, 15, 0x886}},
          {"draw_tri_flat", {10, 15, 15, 1, 40, 15, 0x886}}}},
        // Page attribute 0xF5 (bits 16-24 of word 4): X 5, Y 1, semi 3, depth 1.
        {"textured triangle",
         {0x24302010, vert(0, 0), 0x78021122, vert(64, 0), 0xFEF54433, vert(0, 64), 0xFFFF6655},
         {{"set_texture_colour", {0x10, 0x20, 0x30, 0}},
          {"set_semi", {0, 3}},
          {"draw_tri_textured", {10, -5, 0x22, 0x11, 74, -5, 0x33, 0x44, 10, 59, 0x55, 0x66, 32, 480, 0xF5}}}},
        {"textured triangle, raw and semi-transparent",
         {0x27FFFFFF, vert(0, 0), 0, vert(1, 0), 0, vert(0, 1), 0},
         {{"set_texture_colour", {255, 255, 255, 1}},
          {"set_semi", {1, 0}},
          {"draw_tri_textured", {10, -5, 0, 0, 11, -5, 0, 0, 10, -4, 0, 0, 0, 0, 0}}}},
        {"textured quad as two triangles",
         {0x2C808080, vert(0, 0), 0x00001000, vert(32, 0), 0x00121020, vert(0, 32), 0x3000, vert(32, 40), 0x3020},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 0}},
          {"draw_tri_textured", {10, -5, 0, 16, 42, -5, 32, 16, 10, 27, 0, 48, 0, 0, 0x12}},
          {"draw_tri_textured", {10, 27, 0, 48, 42, -5, 32, 16, 42, 35, 32, 48, 0, 0, 0x12}}}},
        // CLUT field 0x41: X 16, Y 1; page 0x100 (15-bit).
        {"textured quad that is a 1:1 sprite",
         {0x2C808080, vert(0, 0), 0x00410000, vert(16, 0), 0x01000010, vert(0, 8), 0x0800, vert(16, 8), 0x0810},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 0}},
          {"draw_rect_textured", {10, -5, 16, 8, 0, 0, 16, 1, 0x100}}}},
        {"textured quad sprite listed right to left",
         {0x2C808080, vert(16, 0), 0x00410010, vert(0, 0), 0x01000000, vert(16, 8), 0x0810, vert(0, 8), 0x0800},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 0}},
          {"draw_rect_textured", {10, -5, 16, 8, 0, 0, 16, 1, 0x100}}}},
        // Mirrored U: u_right - u_left = 0 - 16, not 16. A sprite cannot show
        // the triangles' picture, so the quad is drawn as its two triangles
        // (these rows used the stretched sprite call before).
        {"textured quad sprite with mirrored U",
         {0x2C808080, vert(0, 0), 0x00410010, vert(16, 0), 0x01000000, vert(0, 8), 0x0810, vert(16, 8), 0x0800},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 0}},
          {"draw_tri_textured", {10, -5, 16, 0, 26, -5, 0, 0, 10, 3, 16, 8, 16, 1, 0x100}},
          {"draw_tri_textured", {10, 3, 16, 8, 26, -5, 0, 0, 26, 3, 0, 8, 16, 1, 0x100}}}},
        {"textured quad sprite with texture twice as wide",
         {0x2C808080, vert(0, 0), 0x00410000, vert(16, 0), 0x01000020, vert(0, 8), 0x0800, vert(16, 8), 0x0820},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 0}},
          {"draw_tri_textured", {10, -5, 0, 0, 26, -5, 32, 0, 10, 3, 0, 8, 16, 1, 0x100}},
          {"draw_tri_textured", {10, 3, 0, 8, 26, -5, 32, 0, 26, 3, 32, 8, 16, 1, 0x100}}}},
        // Both triangles are collinear: dropped (this row drew them before).
        {"textured quad with zero height draws nothing",
         {0x2C808080, vert(0, 0), 0x00410000, vert(16, 0), 0x01000010, vert(0, 0), 0x0000, vert(16, 0), 0x0010},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}}, {"set_semi", {0, 0}}}},
        // Colours pass as 24-bit words (this row passed 15-bit colours, and
        // its vertices (1,2), (3,4), (5,6) were collinear, now dropped).
        {"shaded triangle",
         {0x300000F8, vert(1, 2), 0x0000F800, vert(3, 4), 0x00F80000, vert(5, 7)},
         {{"set_semi", {0, 2}}, {"draw_tri_shaded", {11, -3, 0xF8, 13, -1, 0xF800, 15, 2, 0xF80000}}}},
        {"shaded triangle, collinear",
         {0x300000F8, vert(1, 2), 0x0000F800, vert(3, 4), 0x00F80000, vert(5, 6)},
         {{"set_semi", {0, 2}}}},
        {"shaded quad, semi-transparent",
         {0x3A0000F8, vert(0, 0), 0x0000F800, vert(8, 0), 0x00F80000, vert(0, 8), 0x00FFFFFF, vert(8, 8)},
         {{"set_semi", {1, 2}},
          {"draw_tri_shaded", {10, -5, 0xF8, 18, -5, 0xF800, 10, 3, 0xF80000}},
          {"draw_tri_shaded", {10, 3, 0xF80000, 18, -5, 0xF800, 18, 3, 0xFFFFFF}}}},
        // Page attribute 0xA5: X 5, Y 0, semi 1, depth 1. Colours pass as 24-bit words.
        {"shaded textured triangle",
         {0x34112233, vert(0, 0), 0x78021122, 0x00445566, vert(10, 0), 0x00A53344, 0xFF778899, vert(0, 10), 0x6655},
         {{"set_semi", {0, 1}},
          {"draw_tri_shaded_textured",
           {10, -5, 0x22, 0x11, 0x112233, 20, -5, 0x44, 0x33, 0x445566, 10, 5, 0x55, 0x66, 0x778899, 32, 480, 0xA5,
            0}}}},
        {"shaded textured quad, raw",
         {0x3D010203, vert(0, 0), 0x0000, 0x040506, vert(4, 0), 0x01FF0004, 0x070809, vert(0, 4), 0x0400, 0x0A0B0C,
          vert(4, 4), 0x0404},
         {{"set_semi", {0, 3}},
          {"draw_tri_shaded_textured",
           {10, -5, 0, 0, 0x010203, 14, -5, 4, 0, 0x040506, 10, -1, 0, 4, 0x070809, 0, 0, 0x1FF, 1}},
          {"draw_tri_shaded_textured",
           {10, -1, 0, 4, 0x070809, 14, -5, 4, 0, 0x040506, 14, -1, 4, 4, 0x0A0B0C, 0, 0, 0x1FF, 1}}}},
        {"flat line",
         {0x40FFFFFF, vert(0, 0), vert(50, 25)},
         {{"set_semi", {0, 2}}, {"draw_line_flat", {10, -5, 60, 20, 0x7FFF}}}},
        {"flat line 0x47",
         {0x47000000, vert(1, 1), vert(2, 2)},
         {{"set_semi", {1, 2}}, {"draw_line_flat", {11, -4, 12, -3, 0}}}},
        // 24-bit colours (these rows passed 15-bit colours before).
        {"shaded line",
         {0x500000F8, vert(1, 1), 0x00F80000, vert(2, 2)},
         {{"set_semi", {0, 2}}, {"draw_line_shaded", {11, -4, 0xF8, 12, -3, 0xF80000}}}},
        {"shaded line 0x57",
         {0x57000000, vert(0, 0), 0x00FFFFFF, vert(3, 0)},
         {{"set_semi", {1, 2}}, {"draw_line_shaded", {10, -5, 0, 13, -5, 0xFFFFFF}}}},
        // Width is word 2 & 0x3FF and height (word 2 >> 16) & 0x1FF: 1024
        // wide and 512 high become 0 and draw nothing (these rows gave 1023
        // and 511 before).
        {"flat rectangle, variable, width 1024",
         {0x60000000, vert(5, 5), 0x00100400},
         {{"set_semi", {0, 2}}, {"draw_rect_flat", {15, 0, 0, 16, 0}}}},
        {"flat rectangle, variable, height 512",
         {0x620000F8, vert(0, 0), 0x02000020},
         {{"set_semi", {1, 2}}, {"draw_rect_flat", {10, -5, 32, 0, 0x1F}}}},
        {"flat rectangle, variable, bits above the size",
         {0x600000F8, vert(0, 0), 0xFE05FC07},
         {{"set_semi", {0, 2}}, {"draw_rect_flat", {10, -5, 7, 5, 0x1F}}}},
        {"flat rectangle, variable, 1023 x 511",
         {0x600000F8, vert(0, 0), 0x01FF03FF},
         {{"set_semi", {0, 2}}, {"draw_rect_flat", {10, -5, 1023, 511, 0x1F}}}},
        {"flat 1x1", {0x680000F8, vert(-10, -20)}, {{"set_semi", {0, 2}}, {"draw_rect_flat", {0, -25, 1, 1, 0x1F}}}},
        {"flat 8x8", {0x7000F800, vert(0, 0)}, {{"set_semi", {0, 2}}, {"draw_rect_flat", {10, -5, 8, 8, 0x3E0}}}},
        {"flat 16x16, semi-transparent",
         {0x7BF80000, vert(0, 0)},
         {{"set_semi", {1, 2}}, {"draw_rect_flat", {10, -5, 16, 16, 0x7C00}}}},
        // The textured variant masks its size: width 0x400 & 0x3FF = 0.
        {"textured rectangle, variable, width 0",
         {0x64808080, vert(3, 4), 0x78021122, 0x00100400},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 2}},
          {"draw_rect_textured", {13, -1, 0, 16, 0x22, 0x11, 32, 480, kPage}}}},
        {"textured rectangle, variable",
         {0x67102030, vert(3, 4), 0x78021122, 0x00200010},
         {{"set_texture_colour", {0x30, 0x20, 0x10, 1}},
          {"set_semi", {1, 2}},
          {"draw_rect_textured", {13, -1, 16, 32, 0x22, 0x11, 32, 480, kPage}}}},
        {"textured 1x1",
         {0x6C808080, vert(0, 0), 0x78021122},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {0, 2}},
          {"draw_rect_textured", {10, -5, 1, 1, 0x22, 0x11, 32, 480, kPage}}}},
        {"textured 8x8",
         {0x75808080, vert(0, 0), 0x78021122},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 1}},
          {"set_semi", {0, 2}},
          {"draw_rect_textured", {10, -5, 8, 8, 0x22, 0x11, 32, 480, kPage}}}},
        {"textured 16x16",
         {0x7E808080, vert(0, 0), 0x78021122},
         {{"set_texture_colour", {0x80, 0x80, 0x80, 0}},
          {"set_semi", {1, 2}},
          {"draw_rect_textured", {10, -5, 16, 16, 0x22, 0x11, 32, 480, kPage}}}},
        // Zero sizes mean 1024 x 512; source Y keeps bits 16-24.
        {"VRAM copy with zero size",
         {0x80000000, 0xFFFFFFFF, 0x01230456, 0x00000000},
         {{"copy_rect", {1023, 511, 86, 291, 1024, 512}}}},
        {"VRAM copy 0x9F", {0x9F000000, 0x00100020, 0x00300040, 0x00080010}, {{"copy_rect", {32, 16, 64, 48, 16, 8}}}},
        // X 0x11 & 0x3F0 = 16, width (1 + 15) & 0x7F0 = 16; no offset, no semi call.
        {"fill", {0x02FF8040, 0x02010011, 0x00080001}, {{"fill_rect", {16, 1, 16, 8, 0x7E08}}}},
        // (1023 + 15) & 0x7F0 = 1024; height 0x200 & 0x1FF = 0; X 0x3FF & 0x3F0 = 1008.
        {"fill of the full width", {0x02000000, 0x000003FF, 0x020003FF}, {{"fill_rect", {1008, 0, 1024, 0, 0}}}},
        {"fill width 0x11 rounds up", {0x02000000, 0, 0x00010011}, {{"fill_rect", {0, 0, 32, 1, 0}}}},
        {"fill width 0", {0x02000000, 0, 0x00010000}, {{"fill_rect", {0, 0, 0, 1, 0}}}},
        {"texture window", {0xE2FFFFFF}, {{"set_texture_window", {0xFFFFF}}}},
        {"draw area top left", {0xE3FFFFFF}, {{"set_draw_area", {1023, 1023, 0, 0}}, {"wide_deselect", {}}}},
        // 239 << 10 | 319 = 0x3BD3F.
        {"draw area bottom right", {0xE403BD3F}, {{"set_draw_area", {0, 0, 319, 239}}, {"wide_deselect", {}}}},
        {"draw offset", {0xE52003FF}, {{"set_draw_offset", {1023, -1024}}}},
        {"mask set", {0xE6000001}, {{"set_mask", {1, 0}}}},
        {"mask check", {0xE6000002}, {{"set_mask", {0, 1}}}},
        {"mask bits above 1 ignored", {0xE6FFFFFC}, {{"set_mask", {0, 0}}}},
        {"draw mode", {0xE1FFFFFF}, {}},
        {"nop 0x00", {0x00FFFFFF}, {}},
        {"nop 0x01", {0x01000000}, {}},
        {"ignored 0x03", {0x03000000}, {}},
        {"ignored 0x1E", {0x1E000000}, {}},
        {"ignored 0xE0", {0xE0000000}, {}},
        {"ignored 0xE7", {0xE7000000}, {}},
        {"ignored 0xEF", {0xEF000000}, {}},
        {"ignored 0xFF", {0xFFFFFFFF}, {}},
        // Neither ends the program (both were fatal before).
        {"ignored 0xF0", {0xF0123456}, {}},
        {"ignored 0xFE", {0xFEFFFFFF}, {}},
        {"interrupt request 0x1F", {0x1F00ABCD}, {}},
    };
    return r;
}

TEST(Gp0Decode, EveryCommandCallsTheBackendAfterItsLastWordOnly) {
    for (const Row &row : rows()) {
        SCOPED_TRACE(row.name);
        start();
        const std::vector<uint32_t> head(row.words.begin(), row.words.end() - 1);
        feed(head);
        EXPECT_TRUE(gpurec::drawing().empty()) << "called before its last word";
        psx_gpu_gp0_write(row.words.back());
        EXPECT_EQ(gpurec::drawing(), row.calls);
        EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
        gpurec::calls().clear();
        feed(kProbe);
        EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall}) << "the command took a wrong number of words";
    }
}

// Words per command from the command table; 0 for the open-ended polylines.
uint32_t expected_words(uint32_t op) {
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x23) return 4;
    if (op <= 0x27) return 7;
    if (op <= 0x2B) return 5;
    if (op <= 0x2F) return 9;
    if (op <= 0x33) return 6;
    if (op <= 0x37) return 9;
    if (op <= 0x3B) return 8;
    if (op <= 0x3F) return 12;
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return 0;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return 0;
    if (op <= 0x63) return 3;
    if (op <= 0x67) return 4;
    if (op <= 0x6B) return 2;
    if (op <= 0x6F) return 3;
    if (op <= 0x73) return 2;
    if (op <= 0x77) return 3;
    if (op <= 0x7B) return 2;
    if (op <= 0x7F) return 3;
    if (op <= 0x9F) return 4;
    if (op <= 0xDF) return 3;
    return 1;
}

TEST(Gp0Decode, WordCountOfEveryOpcode) {
    for (uint32_t op = 0; op < 256; op++) {
        SCOPED_TRACE(op);
        start();
        psx_gpu_gp0_write(op << 24);
        const uint32_t want = expected_words(op);
        if (want == 0) {
            EXPECT_EQ(g_psx_gpu.gp0_state, (op & 0x10) ? PSX_GP0_POLYLINE_SHADED : PSX_GP0_POLYLINE_FLAT);
            continue;
        }
        uint32_t n = 1;
        while (g_psx_gpu.gp0_state == PSX_GP0_COLLECTING && n < 20) {
            psx_gpu_gp0_write(0);
            n++;
        }
        EXPECT_EQ(n, want);
        // Uploads go on to take pixel data; everything else is done.
        EXPECT_EQ(g_psx_gpu.gp0_state, op >= 0xA0 && op <= 0xBF ? PSX_GP0_UPLOAD : PSX_GP0_IDLE);
    }
}

TEST(Gp0Decode, TexturedPolygonPageUpdatesTheDrawMode) {
    start();
    // Page attribute 0xF5: X 5, Y 1, semi 3, depth 1; the E1-only fields stay.
    feed({0x24302010, vert(0, 0), 0x78021122, vert(64, 0), 0xFEF54433, vert(0, 64), 0xFFFF6655});
    EXPECT_EQ(g_psx_gpu.texpage_x, 5u);
    EXPECT_EQ(g_psx_gpu.texpage_y, 1u);
    EXPECT_EQ(g_psx_gpu.semi_transparency, 3u);
    EXPECT_EQ(g_psx_gpu.texpage_colors, 1u);
    EXPECT_EQ(g_psx_gpu.dither_enabled, 1u);
    // A textured rectangle then uses that page: 5 | 1 << 4 | 3 << 5 | 1 << 7 = 0xF5.
    gpurec::calls().clear();
    feed({0x6C808080, vert(0, 0), 0});
    EXPECT_EQ(gpurec::calls_of("draw_rect_textured"),
              (std::vector<Call>{{"draw_rect_textured", {10, -5, 1, 1, 0, 0, 0, 0, 0xF5}}}));
}

TEST(Gp0Decode, DrawModeWord) {
    start();
    psx_gpu_gp1_write(0x09000001);  // texture disable allowed
    gp0({0xE1000E7B});  // X 11, Y 1, semi 3, depth 0, dither 1, draw to display 1, texture disable 1
    EXPECT_EQ(g_psx_gpu.texpage_x, 11u);
    EXPECT_EQ(g_psx_gpu.texpage_y, 1u);
    EXPECT_EQ(g_psx_gpu.semi_transparency, 3u);
    EXPECT_EQ(g_psx_gpu.texpage_colors, 0u);
    EXPECT_EQ(g_psx_gpu.dither_enabled, 1u);
    EXPECT_EQ(g_psx_gpu.draw_to_display, 1u);
    EXPECT_EQ(g_psx_gpu.texture_disable, 1u);
}

// ---- polylines ----

TEST(Gp0Polyline, FlatDrawsEachSegmentAndEndsOnATerminator) {
    const struct {
        const char *name;
        std::vector<uint32_t> words;
        std::vector<Call> calls;
    } cases[] = {
        {"three vertices",
         {0x4A0000F8, vert(0, 0), vert(10, 0), vert(10, 10), 0x55555555},
         {{"set_semi", {1, 2}},
          {"draw_line_flat", {10, -5, 20, -5, 0x1F}},
          {"draw_line_flat", {20, -5, 20, 5, 0x1F}}}},
        // Any word with 0x5xxx5xxx ends it, also the first vertex position.
        {"terminator first", {0x48000000, 0x50005000}, {{"set_semi", {0, 2}}}},
        {"terminator 0x5FFF5ABC",
         {0x48FFFFFF, vert(0, 0), vert(1, 1), 0x5FFF5ABC},
         {{"set_semi", {0, 2}}, {"draw_line_flat", {10, -5, 11, -4, 0x7FFF}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        feed(c.words);
        EXPECT_EQ(gpurec::drawing(), c.calls);
        EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
        gpurec::calls().clear();
        feed(kProbe);
        EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall});
    }
}

TEST(Gp0Polyline, ShadedAlternatesColourAndVertex) {
    const struct {
        const char *name;
        std::vector<uint32_t> words;
        std::vector<Call> calls;
    } cases[] = {
        // Colours pass as 24-bit words (these rows passed 15-bit ones).
        {"two segments",
         {0x580000F8, vert(0, 0), 0x0000F800, vert(10, 0), 0x00F80000, vert(10, 10), 0x50005000},
         {{"set_semi", {0, 2}},
          {"draw_line_shaded", {10, -5, 0xF8, 20, -5, 0xF800}},
          {"draw_line_shaded", {20, -5, 0xF800, 20, 5, 0xF80000}}}},
        // The first vertex is taken without a terminator test: 0x50005000 is (0, 0).
        {"first vertex looks like a terminator",
         {0x5AFFFFFF, 0x50005000, 0x000000FF, vert(4, 0), 0x55555555},
         {{"set_semi", {1, 2}}, {"draw_line_shaded", {10, -5, 0xFFFFFF, 14, -5, 0xFF}}}},
        // A vertex after a colour is never a terminator either.
        {"vertex after a colour looks like a terminator",
         {0x58000000, vert(1, 1), 0x000000F8, 0x50005000, 0x55555555},
         {{"set_semi", {0, 2}}, {"draw_line_shaded", {11, -4, 0, 10, -5, 0xF8}}}},
        // A segment 1024 wide is culled; the polyline goes on from its end.
        {"culled segment",
         {0x58000000, vert(-512, 0), 0x000000F8, vert(512, 0), 0x0000F800, vert(512, 1), 0x55555555},
         {{"set_semi", {0, 2}}, {"draw_line_shaded", {522, -5, 0xF8, 522, -4, 0xF800}}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        feed(c.words);
        EXPECT_EQ(gpurec::drawing(), c.calls);
        EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
        gpurec::calls().clear();
        feed(kProbe);
        EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall});
    }
}

TEST(Gp0Polyline, Gp1ResetCommandBufferAbandonsIt) {
    start();
    feed({0x48000000, vert(0, 0)});
    psx_gpu_gp1_write(0x01000000);
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
    gpurec::calls().clear();
    feed(kProbe);
    EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall});
}

// ---- uploads ----

TEST(Gp0Upload, ThreeByOneTakesTwoWordsAndCallsTheHookOnce) {
    start();
    feed({0xA0000000, 0x00C80064, 0x00010003, 0x22221111});
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_UPLOAD);
    EXPECT_TRUE(gpurec::uploads().empty());
    psx_gpu_gp0_write(0x44443333);
    EXPECT_EQ(gpurec::px(100, 200), 0x1111);
    EXPECT_EQ(gpurec::px(101, 200), 0x2222);
    EXPECT_EQ(gpurec::px(102, 200), 0x3333);
    EXPECT_EQ(gpurec::px(103, 200), 0) << "the upper half of the last word is discarded";
    EXPECT_EQ(gpurec::uploads(), (std::vector<gpurec::Rect>{{100, 200, 3, 1}}));
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
    EXPECT_EQ(g_psx_gpu.vram_write_remaining, 0u);
    // Pixels go one by one; no rectangle call and no reads without mask checking.
    EXPECT_TRUE(gpurec::drawing().empty());
    EXPECT_EQ(gpurec::calls_of("write_pixel").size(), 3u);
    EXPECT_TRUE(gpurec::calls_of("read_pixel").empty());
    feed(kProbe);
    EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall});
}

TEST(Gp0Upload, OddRectangleWrapsAroundVram) {
    start();
    // 3 x 3 at (1022, 511): (9 + 1) / 2 = 5 words; pixel k carries value k + 1.
    feed({0xA0000000, 0x01FF03FE, 0x00030003});
    EXPECT_EQ(g_psx_gpu.vram_write_remaining, 5u);
    for (uint32_t k = 0; k < 5; k++) psx_gpu_gp0_write((2 * k + 2) << 16 | (2 * k + 1));
    const int32_t xs[3] = {1022, 1023, 0}, ys[3] = {511, 0, 1};
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_EQ(gpurec::px(xs[c], ys[r]), 3 * r + c + 1) << r << "," << c;
    EXPECT_EQ(gpurec::uploads(), (std::vector<gpurec::Rect>{{1022, 511, 3, 3}}));
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
}

TEST(Gp0Upload, CommandWordsDuringAnUploadArePixels) {
    start();
    const GpuState before = g_psx_gpu;
    feed({0xA0000000, 0, 0x00010002, kDrawMode ^ 0x00000FFF});
    EXPECT_EQ(gpurec::px(0, 0), (kDrawMode ^ 0xFFF) & 0xFFFF);
    EXPECT_EQ(gpurec::px(1, 0), 0xE100);
    EXPECT_EQ(g_psx_gpu.texpage_x, before.texpage_x);
    EXPECT_EQ(g_psx_gpu.dither_enabled, before.dither_enabled);
    EXPECT_EQ(g_psx_gpu.semi_transparency, before.semi_transparency);
}

TEST(Gp0Upload, MaskCheckAndMaskSet) {
    start();
    gpurec::px(0, 0) = 0x8001;  // protected
    gpurec::px(1, 0) = 0x0002;
    feed({0xE6000003, 0xA0000000, 0, 0x00010002});
    gpurec::calls().clear();
    psx_gpu_gp0_write(0x00340012);
    EXPECT_EQ(gpurec::px(0, 0), 0x8001);
    EXPECT_EQ(gpurec::px(1, 0), 0x8034);
    EXPECT_EQ(gpurec::calls(),
              (std::vector<Call>{{"read_pixel", {0, 0}}, {"read_pixel", {1, 0}}, {"write_pixel", {1, 0, 0x8034}}}));
}

TEST(Gp0Upload, ZeroSizeMeansWholeVramAndGp1AbandonsIt) {
    start();
    feed({0xA0000000, 0xFFFFFFFF, 0xFC00FC00});
    EXPECT_EQ(g_psx_gpu.vram_write_x, 0x3FF);
    EXPECT_EQ(g_psx_gpu.vram_write_y, 0x1FF);
    EXPECT_EQ(g_psx_gpu.vram_write_w, 1024);
    EXPECT_EQ(g_psx_gpu.vram_write_h, 512);
    EXPECT_EQ(g_psx_gpu.vram_write_remaining, 262144u);
    psx_gpu_gp0_write(0x00020001);
    psx_gpu_gp1_write(0x01000000);
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
    EXPECT_EQ(g_psx_gpu.vram_write_remaining, 0u);
    EXPECT_TRUE(gpurec::uploads().empty());
    // Draw mode and offset survive GP1(01).
    EXPECT_EQ(g_psx_gpu.draw_offset_x, kOx);
    EXPECT_EQ(g_psx_gpu.texpage_x, 3u);
}

TEST(Gp0Upload, RunningOutOfWordsAlsoEndsIt) {
    start();
    // A state restored with one word left although the rectangle is not full.
    g_psx_gpu.gp0_state = PSX_GP0_UPLOAD;
    g_psx_gpu.vram_write_x = 8;
    g_psx_gpu.vram_write_y = 9;
    g_psx_gpu.vram_write_w = 4;
    g_psx_gpu.vram_write_h = 4;
    g_psx_gpu.vram_write_col = 0;
    g_psx_gpu.vram_write_row = 0;
    g_psx_gpu.vram_write_remaining = 1;
    psx_gpu_gp0_write(0x00070006);
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
    EXPECT_EQ(gpurec::uploads(), (std::vector<gpurec::Rect>{{8, 9, 4, 4}}));
    EXPECT_EQ(gpurec::px(8, 9), 6);
    EXPECT_EQ(gpurec::px(9, 9), 7);
}

// ---- source tagging ----

TEST(Gp0Source, CommandKeepsTheSourceOfItsFirstWord) {
    EXPECT_EQ(g_psx_gpu.gp0_next_source_addr, 0xFFFFFFFFu);
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0xFFFFFFFFu);
    start();
    psx_gpu_set_source_addr(0x00012340);
    psx_gpu_gp0_write(0x20000000);
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x00012340u);
    for (uint32_t k = 0; k < 3; k++) {
        psx_gpu_set_source_addr(0x1F801810);
        psx_gpu_gp0_write(0);
    }
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x00012340u);
    EXPECT_EQ(g_psx_gpu.gp0_next_source_addr, 0x1F801810u);
    psx_gpu_set_source_addr(0x00056780);
    psx_gpu_gp0_write(0xE6000000);
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x00056780u);
    psx_gpu_set_source_addr(0x00011110);
    psx_gpu_gp0_write(0x48000000);
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x00011110u);
}

// ---- native-wide routing (widescreen mode 2) ----

TEST(Gp0Wide, DrawAreaOnADisplayedBufferSelectsItsCanvas) {
    start();
    psx_gpu_gp1_write(0x08000001);  // 320 wide
    psx_gpu_gp1_write(0x05000140);  // display X 320
    g_psx_ws_mode = 2;
    psx_ws_set_full_2d(1);  // no GTE runs here, which would suppress widescreen
    gpurec::calls().clear();
    gp0({0xE3000140});  // left 320
    gp0({0xE3000000});  // left 0: not displayed
    // At 4:3 the margin is 0, so the canvas is as wide as the display.
    EXPECT_EQ(gpurec::drawing(), (std::vector<Call>{{"set_draw_area", {320, 0, 0, 0}},
                                                    {"wide_configure", {320, 0}},
                                                    {"wide_select", {320}},
                                                    {"set_draw_area", {0, 0, 0, 0}},
                                                    {"wide_configure", {320, 0}},
                                                    {"wide_deselect", {}}}));
}

TEST(Gp0Wide, FillOfADisplayedBufferAlsoFillsItsCanvas) {
    start();
    psx_gpu_gp1_write(0x05000140);
    g_psx_ws_mode = 2;
    psx_ws_set_full_2d(1);
    gpurec::calls().clear();
    gp0({0x020000F8, 0x00100140, 0x00200010});
    gp0({0x020000F8, 0x00100000, 0x00200010});
    EXPECT_EQ(gpurec::drawing(), (std::vector<Call>{{"fill_rect", {320, 16, 16, 32, 0x1F}},
                                                    {"wide_fill", {320, 16, 32, 0x1F}},
                                                    {"fill_rect", {0, 16, 16, 32, 0x1F}}}));
    // Widescreen off: no canvas traffic at all.
    g_psx_ws_mode = 0;
    gpurec::calls().clear();
    gp0({0x020000F8, 0x00100140, 0x00200010});
    EXPECT_EQ(gpurec::drawing(), (std::vector<Call>{{"fill_rect", {320, 16, 16, 32, 0x1F}}}));
}

// ---- culling ----

TEST(Gp0Cull, PrimitivesBeyondTheConsolesReachAreDropped) {
    // More than 1023 apart horizontally or 511 vertically between any two
    // vertices (the offset moves all of them alike); each triangle of a quad
    // on its own; lines likewise.
    const struct {
        const char *name;
        std::vector<uint32_t> words;
        std::vector<std::string> drawn;
    } cases[] = {
        {"triangle 1023 wide", {0x20000000, vert(-512, 0), vert(511, 0), vert(0, 1)}, {"draw_tri_flat"}},
        {"triangle 1024 wide", {0x20000000, vert(-512, 0), vert(512, 0), vert(0, 1)}, {}},
        {"triangle 511 high", {0x20000000, vert(0, -256), vert(1, 255), vert(0, 0)}, {"draw_tri_flat"}},
        {"triangle 512 high", {0x20000000, vert(0, -256), vert(1, 256), vert(0, 0)}, {}},
        {"triangle 512 high between two other vertices", {0x20000000, vert(0, 0), vert(5, -256), vert(9, 256)}, {}},
        {"quad whose second triangle is 1024 wide",
         {0x28000000, vert(-512, 0), vert(-511, 0), vert(-512, 1), vert(512, 1)},
         {"draw_tri_flat"}},
        {"shaded quad 512 high",
         {0x38000000, vert(0, -256), 0, vert(1, -256), 0, vert(0, 256), 0, vert(1, 256)},
         {}},
        {"textured quad 1024 wide is no sprite",
         {0x2C808080, vert(-512, 0), 0, vert(512, 0), 0, vert(-512, 8), 0, vert(512, 8), 0},
         {}},
        {"shaded textured triangle 1024 wide",
         {0x34000000, vert(-512, 0), 0, 0, vert(512, 0), 0, 0, vert(0, 8), 0},
         {}},
        {"line 1023 x 511", {0x40000000, vert(-512, -256), vert(511, 255)}, {"draw_line_flat"}},
        {"line 1024 wide", {0x40000000, vert(-512, 0), vert(512, 0)}, {}},
        {"line 512 high", {0x50000000, vert(0, -256), 0, vert(0, 256)}, {}},
        {"polyline segment 512 high", {0x48000000, vert(0, -256), vert(0, 256), 0x55555555}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        feed(c.words);
        std::vector<std::string> drawn;
        for (const Call &call : gpurec::drawing())
            if (call.op.rfind("draw_", 0) == 0) drawn.push_back(call.op);
        EXPECT_EQ(drawn, c.drawn);
    }
}

// ---- commands that do nothing the program can see fail ----

TEST(Gp0Quiet, UnknownWordsAndTheInterruptRequestDoNotEndTheProgram) {
    start();
    for (uint32_t op = 0xF0; op <= 0xFE; op++) psx_gpu_gp0_write(op << 24 | 0x123456);
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
    EXPECT_TRUE(gpurec::drawing().empty());
    // GP0(1F): GPUSTAT bit 24 and interrupt 1, until GP1(02).
    g_psx_i_stat = 0;
    psx_gpu_gp0_write(0x1F00ABCD);
    EXPECT_EQ(g_psx_gpu.irq1_flag, 1u);
    EXPECT_EQ(psx_gpu_read_status() & 0x01000000, 0x01000000u);
    EXPECT_EQ(g_psx_i_stat, 1u << PSX_IRQ_GPU);
    psx_gpu_gp1_write(0x02000000);
    EXPECT_EQ(psx_gpu_read_status() & 0x01000000, 0u);
    feed(kProbe);
    EXPECT_EQ(gpurec::drawing(), std::vector<Call>{kProbeCall});
}

TEST(Gp0Quiet, DataWordsThatLookUnknownAreNotCommands) {
    start();
    feed({0x68000000, 0xF5000000});          // vertex word
    feed({0xA0000000, 0, 0x00010002, 0xF5F5F5F5});  // upload data
    feed({0x48000000, 0xF5000000, 0x55555555});     // polyline vertex
    EXPECT_EQ(g_psx_gpu.gp0_state, PSX_GP0_IDLE);
}

}  // namespace
