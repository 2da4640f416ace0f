// Backend table, selection with its log lines, the forwarding layer and the
// OpenGL table's software fallback.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "gpu/vk_renderer.h"

namespace {

// The flush happens while the capture is still on, so text waiting in the stdio buffer ends up in
// the result and not in a later test's output.
std::string select_and_capture(int32_t type) {
    testing::internal::CaptureStdout();
    psx_render_select(type);
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

TEST(RendererSelect, SoftwareIsActiveBeforeAnySelection) {
    // The assertion stops the test before the name is read through a null pointer. It must run
    // before anything in the process has changed the table, as it checks the initial value.
    ASSERT_NE(g_psx_render_ops, nullptr);
    EXPECT_EQ(g_psx_render_ops, &g_psx_soft_ops);
    EXPECT_STREQ(g_psx_render_ops->name, "software");
}

TEST(RendererSelect, TypesAndLogLines) {
    struct Case {
        int32_t type;
        const char *active;
        const char *log;
    };
    // The order matters: OpenGL is selected again before 0, 2 and 7, so ending on software proves
    // a real switch and not a leftover. Unknown types fall back silently, and only the Vulkan
    // request logs its fallback. The escaped bytes are a UTF-8 dash, as the text is compared byte
    // for byte.
    const Case cases[] = {
        {1, "opengl", "corvane: renderer = opengl (opengl)\n"},
        {0, "software", ""},
        {1, "opengl", "corvane: renderer = opengl (opengl)\n"},
        {2, "software", "corvane: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n"},
        {1, "opengl", "corvane: renderer = opengl (opengl)\n"},
        {7, "software", ""},
        {-1, "software", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(select_and_capture(c.type), c.log) << c.type;
        EXPECT_STREQ(g_psx_render_ops->name, c.active) << c.type;
    }
}

TEST(RendererSelect, TablesFillEveryRequiredSlot) {
    for (const RendererOps *ops : {&g_psx_soft_ops, psx_gl_get_ops()}) {
        // Reads the table as a plain array of pointers, which holds only while RendererOps
        // consists of pointer-sized members. Slot 0 is the name and slots 1 to 29 run from init to
        // set_draw_offset. The five wide slots after them may be null and are not checked, so a
        // member added before them means a new limit here.
        const void *const *slots = reinterpret_cast<const void *const *>(ops);
        for (int i = 0; i <= 29; i++) EXPECT_NE(slots[i], nullptr) << ops->name << " slot " << i;
    }
    EXPECT_STREQ(g_psx_soft_ops.name, "software");
    EXPECT_STREQ(psx_gl_get_ops()->name, "opengl");
    // There is no Vulkan table at all, in line with type 2 ending on software in the test above.
    EXPECT_EQ(psx_vk_get_ops(), nullptr);
}

// ---- forwarding ----

struct Rec {
    std::string slot;
    // 64 bits hold both signed and unsigned 32-bit arguments without change, so -1 and 0xFFFFFFFF
    // stay different.
    std::vector<int64_t> args;
};
std::vector<Rec> g_rec;
// Only its address matters: the recording slots compare pointers with it and never touch the
// contents.
uint16_t g_vram_probe[4];

// Appends to one shared list, so the order of calls is checked along with their arguments. A test
// has to clear g_rec before it starts.
void rec(const char *slot, std::vector<int64_t> args) { g_rec.push_back({slot, std::move(args)}); }

// The entries are matched to RendererOps by position, so they must follow the order of its
// members. The slots whose results are checked return distinct values (3, 41, 77, 0xBEEF, 55),
// which shows that each result comes back from the right slot.
const RendererOps kRecording = {
    "recording",
    [](uint16_t *v) { rec("init", {v == g_vram_probe}); },
    [](int32_t f) { rec("set_scale", {f}); },
    [] { rec("get_scale", {}); return (int32_t)3; },
    [](int32_t on) { rec("set_filter", {on}); return (int32_t)41; },
    [] { rec("get_filter", {}); return (int32_t)0; },
    [](int32_t e, int32_t m) { rec("set_semi", {e, m}); },
    [](int32_t s, int32_t c) { rec("set_mask", {s, c}); },
    [](uint32_t v) { rec("set_texture_window", {v}); },
    [](int32_t r, int32_t g, int32_t b, int32_t raw) { rec("set_texture_colour", {r, g, b, raw}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) { rec("fill_rect", {x, y, w, h, c}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t w, int32_t h) { rec("copy_rect", {a, b, c, d, w, h}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, uint16_t col) {
        rec("draw_tri_flat", {a, b, c, d, e, f, col});
    },
    [](int32_t a, int32_t b, uint32_t c0, int32_t c, int32_t d, uint32_t c1, int32_t e, int32_t f, uint32_t c2) {
        // The colours are the unsigned third, sixth and ninth arguments, one after each vertex.
        rec("draw_tri_shaded", {a, b, c0, c, d, c1, e, f, c2});
    },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j,
       int32_t k, int32_t l, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("draw_tri_textured", {a, b, c, d, e, f, g, h, i, j, k, l, cx, cy, tp});
    },
    [](int32_t a, int32_t b, int32_t c, int32_t d, uint32_t c0, int32_t e, int32_t f, int32_t g, int32_t h,
       uint32_t c1, int32_t i, int32_t j, int32_t k, int32_t l, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp,
       int32_t raw) {
        rec("draw_tri_shaded_textured", {a, b, c, d, c0, e, f, g, h, c1, i, j, k, l, c2, cx, cy, tp, raw});
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) { rec("draw_rect_flat", {x, y, w, h, c}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("draw_rect_textured", {x, y, w, h, u, v, cx, cy, tp});
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint16_t cx,
       uint16_t cy, uint16_t tp) { rec("draw_rect_textured_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, uint16_t col) { rec("draw_line_flat", {a, b, c, d, col}); },
    [](int32_t a, int32_t b, uint32_t c0, int32_t c, int32_t d, uint32_t c1) {
        rec("draw_line_shaded", {a, b, c0, c, d, c1});
    },
    [](uint8_t *, int32_t s, int32_t x, int32_t y, int32_t w, int32_t h) {
        // The destination pointer is left unnamed and unrecorded here; the scaled variant below
        // records whether it was null.
        rec("read_rgba", {s, x, y, w, h});
        return (int32_t)0;
    },
    [](uint8_t *d, int32_t s, int32_t x, int32_t y, int32_t w, int32_t h) {
        // Buffer pointers differ from run to run, so only a flag is recorded: 1 for a buffer, 0
        // for null.
        rec("read_rgba_scaled", {d != nullptr, s, x, y, w, h});
        return (int32_t)77;
    },
    [](int32_t x, int32_t y, uint16_t c) { rec("write_pixel", {x, y, c}); },
    [](int32_t x, int32_t y) { rec("read_pixel", {x, y}); return (uint16_t)0xBEEF; },
    [](int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *s) {
        rec("write_rect", {x, y, w, h, s == g_vram_probe});
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *d) { rec("read_rect", {x, y, w, h, d == g_vram_probe}); },
    [](int32_t l, int32_t t, int32_t r, int32_t b) { rec("set_draw_area", {l, t, r, b}); },
    [](int32_t *, int32_t *, int32_t *, int32_t *) { rec("get_draw_area", {}); },
    [](int32_t x, int32_t y) { rec("set_draw_offset", {x, y}); },
    [](int32_t w, int32_t m) { rec("wide_configure", {w, m}); },
    [](int32_t x) { rec("wide_select", {x}); },
    [] { rec("wide_deselect", {}); },
    [](int32_t x, int32_t y, int32_t h, uint16_t c) { rec("wide_fill", {x, y, h, c}); },
    [](uint8_t *d, int32_t s, int32_t x, int32_t y, int32_t h) {
        rec("wide_read_rgba", {d != nullptr, s, x, y, h});
        return (int32_t)55;
    },
};

TEST(RendererForward, EveryCallReachesItsSlotWithArgumentsUnchanged) {
    // This table has static storage, so the pointer stays valid after the test ends; the next test
    // puts its own table in place.
    g_psx_render_ops = &kRecording;
    uint8_t buf[4];
    g_rec.clear();
    psx_render_init(g_vram_probe);
    // A scale of -2 must arrive as it is. The forwarding layer does not limit values; the OpenGL
    // table does that itself, as its test below shows.
    psx_render_set_scale(-2);
    EXPECT_EQ(psx_render_get_scale(), 3);
    EXPECT_EQ(psx_render_set_filter(9), 41);
    psx_render_set_semi(1, 3);
    psx_render_set_mask(0, 1);
    psx_render_set_texture_window(0xABCDE);
    psx_render_set_texture_colour(1, 2, 3, 1);
    psx_render_fill_rect(-1, 2, 3, 4, 0x8001);
    psx_render_copy_rect(1, 2, 3, 4, 5, 6);
    psx_render_draw_tri_flat(1, 2, 3, 4, 5, 6, 7);
    // Rising argument values give each position its own number, so two swapped arguments cannot
    // pass unnoticed.
    psx_render_draw_tri_shaded(1, 2, 3, 4, 5, 6, 7, 8, 9);
    psx_render_draw_tri_textured(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    psx_render_draw_tri_shaded_textured(1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19);
    psx_render_draw_rect_flat(1, 2, 3, 4, 5);
    psx_render_draw_rect_textured(1, 2, 3, 4, 5, 6, 7, 8, 9);
    psx_render_draw_rect_textured_scaled(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11);
    psx_render_draw_line_flat(1, 2, 3, 4, 5);
    psx_render_draw_line_shaded(1, 2, 3, 4, 5, 6);
    EXPECT_EQ(psx_render_read_rgba_scaled(buf, 8, 1, 2, 3, 4), 77);
    psx_render_write_pixel(1, 2, 0xFFFF);
    EXPECT_EQ(psx_render_read_pixel(3, 4), 0xBEEF);
    psx_render_write_rect(1, 2, 3, 4, g_vram_probe);
    psx_render_read_rect(5, 6, 7, 8, g_vram_probe);
    psx_render_set_draw_area(1, 2, 3, 4);
    psx_render_set_draw_offset(-5, 6);
    psx_render_wide_configure(368, 24);
    psx_render_wide_select(320);
    psx_render_wide_deselect();
    psx_render_wide_fill(1, 2, 3, 4);
    EXPECT_EQ(psx_render_wide_read_rgba(buf, 8, 1, 2, 3), 55);
    // This query is answered without calling a slot, so it has no entry in the expected list.
    EXPECT_EQ(psx_render_has_wide_compositor(), 1);

    const std::vector<Rec> expected = {
        {"init", {1}},
        {"set_scale", {-2}},
        {"get_scale", {}},
        {"set_filter", {9}},
        {"set_semi", {1, 3}},
        {"set_mask", {0, 1}},
        {"set_texture_window", {0xABCDE}},
        {"set_texture_colour", {1, 2, 3, 1}},
        {"fill_rect", {-1, 2, 3, 4, 0x8001}},
        {"copy_rect", {1, 2, 3, 4, 5, 6}},
        {"draw_tri_flat", {1, 2, 3, 4, 5, 6, 7}},
        {"draw_tri_shaded", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"draw_tri_textured", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"draw_tri_shaded_textured", {1, 2, 3, 4, 0xFFFFFF, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19}},
        {"draw_rect_flat", {1, 2, 3, 4, 5}},
        {"draw_rect_textured", {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"draw_rect_textured_scaled", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
        {"draw_line_flat", {1, 2, 3, 4, 5}},
        {"draw_line_shaded", {1, 2, 3, 4, 5, 6}},
        {"read_rgba_scaled", {1, 8, 1, 2, 3, 4}},
        {"write_pixel", {1, 2, 0xFFFF}},
        {"read_pixel", {3, 4}},
        {"write_rect", {1, 2, 3, 4, 1}},
        {"read_rect", {5, 6, 7, 8, 1}},
        {"set_draw_area", {1, 2, 3, 4}},
        {"set_draw_offset", {-5, 6}},
        {"wide_configure", {368, 24}},
        {"wide_select", {320}},
        {"wide_deselect", {}},
        {"wide_fill", {1, 2, 3, 4}},
        {"wide_read_rgba", {1, 8, 1, 2, 3}},
    };
    // Stops on a length mismatch, since the loop indexes both lists up to the expected size.
    ASSERT_EQ(g_rec.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_EQ(g_rec[i].slot, expected[i].slot) << i;
        EXPECT_EQ(g_rec[i].args, expected[i].args) << expected[i].slot;
    }
}

TEST(RendererForward, EmptyWideSlotsAreSkipped) {
    // A copy of the recording table with only the wide slots emptied, so a call sent to any other
    // slot by mistake would still be recorded.
    RendererOps no_wide = kRecording;
    no_wide.wide_configure = nullptr;
    no_wide.wide_select = nullptr;
    no_wide.wide_deselect = nullptr;
    no_wide.wide_fill = nullptr;
    no_wide.wide_read_rgba = nullptr;
    // Points at a local table. The selection in the loop below replaces it before no_wide goes out
    // of scope.
    g_psx_render_ops = &no_wide;
    g_rec.clear();
    uint8_t buf[4];
    psx_render_wide_configure(368, 24);
    psx_render_wide_select(0);
    psx_render_wide_deselect();
    psx_render_wide_fill(0, 0, 1, 1);
    // With no slot to call, the read reports 0 pixels, and the buffer is left out of it.
    EXPECT_EQ(psx_render_wide_read_rgba(buf, 4, 0, 0, 1), 0);
    EXPECT_EQ(psx_render_has_wide_compositor(), 0);
    EXPECT_TRUE(g_rec.empty());
    // The software table draws wide canvases; the OpenGL table draws none
    // without its pipeline.
    for (int32_t type : {0, 1}) {
        select_and_capture(type);
        // The marker shows whether the row was written at all: it must survive the OpenGL pass,
        // where nothing is read back.
        std::vector<uint32_t> row(368, 0xDEADBEEF);
        psx_render_wide_configure(368, 24);
        psx_render_wide_select(0);
        // The fill takes a start, a height and a colour but no width, so it runs to the end of the
        // canvas; that is why the last pixel, 367, is the one checked.
        psx_render_wide_fill(0, 0, 1, 0x001F);
        psx_render_wide_deselect();
        const int32_t n = psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(row.data()), 368 * 4, 0, 0, 1);
        EXPECT_EQ(n, type == 0 ? 368 : 0) << type;
        // The colour 0x001F is full red in 15-bit form, and the output has alpha in the top byte
        // and red below it. Red 31 becomes 255, which fits shifting left by 3 and filling the low
        // bits from the top: 248 + 7.
        EXPECT_EQ(row[367], type == 0 ? 0xFFFF0000u : 0xDEADBEEFu) << type;
        // Answers 1 for OpenGL too, although it drew nothing: filled slots count, not the ability
        // to draw at this moment.
        EXPECT_EQ(psx_render_has_wide_compositor(), 1) << type;
        // Puts the width back to zero before the next table is selected, so the 368-pixel setup
        // does not carry over.
        psx_render_wide_configure(0, 0);
    }
}

// ---- the OpenGL table without a context ----

TEST(RendererOpenGl, FallsBackToSoftwareUntilItsContextExists) {
    select_and_capture(1);
    // Cleared so that a pixel left undrawn reads as 0 in the checks below.
    std::memset(g_psx_vram, 0, sizeof(g_psx_vram));
    psx_render_init(g_psx_vram);
    // The shadow is the caller's array itself and not a copy, which is why drawing shows up in
    // g_psx_vram directly.
    EXPECT_EQ(g_psx_gl_vram_shadow, g_psx_vram);
    // State setters reach the software mirror.
    psx_render_set_mask(1, 0);
    // With this flag on, drawn pixels get bit 15, so the colour 0x0001 is read back as 0x8001
    // further down.
    EXPECT_EQ(g_psx_soft_mask_set, 1);
    EXPECT_EQ(psx_render_set_filter(1), 1);
    EXPECT_EQ(psx_soft_get_filter(), 1);
    psx_render_set_draw_area(0, 0, 3, 3);
    int32_t l, t, r, b;
    // Read through the table itself; the area set by the forwarded call must come back from it.
    psx_gl_get_ops()->get_draw_area(&l, &t, &r, &b);
    EXPECT_EQ(r, 3);
    EXPECT_EQ(b, 3);
    // Drawing lands in the CPU VRAM through the software rasterizer.
    psx_render_draw_rect_flat(0, 0, 10, 10, 0x0001);
    // The area's right and bottom edges are included: of the 10 x 10 rectangle, (3, 3) is drawn
    // and (4, 4) is clipped.
    EXPECT_EQ(psx_render_read_pixel(3, 3), 0x8001);
    EXPECT_EQ(psx_render_read_pixel(4, 4), 0);
    psx_render_write_pixel(9, 9, 0x1234);
    // A direct pixel write ignores the drawing area, as (9, 9) lies outside it, and does not add
    // the mask bit. The index is row times 1024 plus column.
    EXPECT_EQ(g_psx_vram[9 * 1024 + 9], 0x1234);
    uint32_t rgba = 0;
    EXPECT_EQ(psx_render_read_rgba_scaled(reinterpret_cast<uint8_t *>(&rgba), 4, 3, 3, 1, 1), 1);
    // Red 1 expands to 0x08 by the same rule as above: 1 << 3 plus 1 >> 2 gives 8. Alpha is full,
    // and bit 15 of the pixel does not show in the colour.
    EXPECT_EQ(rgba, 0xFF080000u);
    // The requested scale waits for a context; none exists, so 1 is in force.
    psx_render_set_scale(9);
    // Requests are limited to 1 through 4: 9 becomes 4, 0 becomes 1, and 3 is kept.
    EXPECT_EQ(g_psx_gl_scale_requested, 4);
    psx_render_set_scale(0);
    EXPECT_EQ(g_psx_gl_scale_requested, 1);
    psx_render_set_scale(3);
    EXPECT_EQ(g_psx_gl_scale_requested, 3);
    // The getter reports the scale in force and not the one requested, so the 3 above does not
    // show.
    EXPECT_EQ(psx_render_get_scale(), 1);
}

// ---- the Vulkan placeholder ----

TEST(RendererVulkan, PlaceholderPresentsNothing) {
    EXPECT_EQ(psx_vk_get_ops(), nullptr);
    EXPECT_EQ(psx_vk_init(nullptr), 0);
    EXPECT_EQ(psx_vk_present_vram(0, 0, 320, 240), 0);
    EXPECT_EQ(psx_vk_present_wide(0, 0, 240, 1), 0);
    // These calls return nothing to check. They only have to come back without a device, here even
    // with a null frame of zero size.
    psx_vk_present_cpu_frame(nullptr, 0, 0, 0);
    psx_vk_present_blank();
    psx_vk_sync_vram();
    psx_vk_set_swap_interval(1);

    char buf[8];
    std::memset(buf, 'x', sizeof(buf));
    // Three bytes are just enough for the two brackets and the terminator; the result is the
    // length without the terminator.
    EXPECT_EQ(psx_vk_perf_json(buf, 3), 2);
    EXPECT_STREQ(buf, "[]");
    std::memset(buf, 'x', sizeof(buf));
    // With one byte less the call returns 0 and leaves the buffer as it was, so no cut-off text
    // can be mistaken for a result.
    EXPECT_EQ(psx_vk_perf_json(buf, 2), 0);
    EXPECT_EQ(buf[0], 'x');
    // A null buffer gives 0 whatever size is claimed for it.
    EXPECT_EQ(psx_vk_perf_json(nullptr, 100), 0);
}

}  // namespace
