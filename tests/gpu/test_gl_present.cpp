// OpenGL presentation: letterboxing, what reaches the window, the present
// ring, frame timing and the wide canvas read-out.
#include <cstring>
#include <functional>

#include "core/psx_core.h"
#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/gp0_words.h"
#include "tests/gpu/wide_setup.h"

namespace {

using gp0w::rgb15;
using GlPresent = GlScene;

void settle(SDL_Window *w) {
    for (int i = 0; i < 5; i++) {
        SDL_PumpEvents();
        SDL_Delay(10);
    }
    (void)w;
}

GlPresentEvent last_event() {
    GlPresentEvent e{};
    EXPECT_EQ(psx_gl_present_ring_get(psx_gl_present_ring_total() - 1, &e), 1);
    return e;
}

TEST(GlLetterbox, FitsTheAspectInsideTheDrawable) {
    struct Case {
        int32_t dw, dh, aw, ah;
        int32_t want[4];
    };
    const Case cases[] = {
        {1920, 1080, 4, 3, {240, 0, 1440, 1080}},
        {1280, 1024, 4, 3, {0, 32, 1280, 960}},
        {1920, 1080, 16, 9, {0, 0, 1920, 1080}},
        {640, 480, 4, 3, {0, 0, 640, 480}},
        {641, 481, 16, 9, {0, 60, 641, 360}},  // th = 641 * 9 / 16 = 360, (481 - 360) >> 1
        {0, 0, 4, 3, {0, 0, 0, 0}},
    };
    for (const Case &c : cases) {
        int32_t out[4];
        psx_gl_letterbox(c.dw, c.dh, c.aw, c.ah, out);
        for (int i = 0; i < 4; i++) EXPECT_EQ(out[i], c.want[i]) << c.dw << "x" << c.dh << " [" << i << "]";
    }
}

TEST_F(GlPresent, RedOverBlueShowsRedOnTopBetweenBlackBars) {
    gl_window::close(window_);
    window_ = gl_window::open(800, 480);
    ASSERT_NE(window_, nullptr);
    start(2);
    psx_render_fill_rect(0, 0, 320, 120, rgb15(31, 0, 0));
    psx_render_fill_rect(0, 120, 320, 120, rgb15(0, 0, 31));
    // The X server shows a swap once the window is mapped, and the windows
    // of tests running beside this one may cover any part of it: raise it
    // and present until every point read below holds the picture (an
    // unmapped or covered window reads otherwise), for at most some 10
    // seconds.
    auto arrived = [&] {
        return gl_window::pixel(window_, 400, 60) == 0xFF0000u && gl_window::pixel(window_, 400, 420) == 0x0000FFu &&
               gl_window::pixel(window_, 40, 240) == 0x000000u && gl_window::pixel(window_, 760, 240) == 0x000000u;
    };
    for (int i = 0; i < 200 && !arrived(); i++) {
        SDL_RaiseWindow(window_);
        psx_gl_present_vram(0, 0, 320, 240, 0, 1);
        g_gl.Finish();
        settle(window_);
    }
    // 800 x 480 at 4:3: a 640-wide picture from x 80.
    EXPECT_EQ(gl_window::pixel(window_, 400, 60), 0xFF0000u);
    EXPECT_EQ(gl_window::pixel(window_, 400, 420), 0x0000FFu);
    EXPECT_EQ(gl_window::pixel(window_, 40, 240), 0x000000u);
    EXPECT_EQ(gl_window::pixel(window_, 760, 240), 0x000000u);
    const GlPresentEvent e = last_event();
    EXPECT_EQ(e.kind, 0);
    EXPECT_EQ(e.viewport[0], 80);
    EXPECT_EQ(e.viewport[2], 640);
    EXPECT_EQ(e.probe, 1);
    EXPECT_EQ(e.fb_rgb[0], 0) << "the centre row 120 is blue";
    EXPECT_EQ(e.fb_rgb[2], 255);
    EXPECT_EQ(e.gl_error, 0);
}

TEST_F(GlPresent, RingViewportsFollowTheDrawable) {
    gl_window::close(window_);
    window_ = gl_window::open(1280, 1024);
    ASSERT_NE(window_, nullptr);
    start();
    psx_gl_present_vram(0, 0, 320, 240, 1, 1);
    GlPresentEvent e = last_event();
    EXPECT_EQ(e.viewport[0], 0);
    EXPECT_EQ(e.viewport[1], 32);
    EXPECT_EQ(e.viewport[2], 1280);
    EXPECT_EQ(e.viewport[3], 960);
    EXPECT_EQ(e.src[2], 320);
    psx_gl_set_present_aspect(16, 9);
    psx_gl_present_vram(0, 0, 320, 240, 0, 0);
    e = last_event();
    EXPECT_EQ(e.viewport[1], (1024 - 720) >> 1);
    EXPECT_EQ(e.viewport[3], 720);
    psx_gl_set_present_aspect(0, 5);  // back to 4:3
    psx_gl_present_vram(0, 0, 320, 240, 0, 0);
    EXPECT_EQ(last_event().viewport[3], 960);
    psx_gl_present_blank();
    e = last_event();
    EXPECT_EQ(e.kind, 3);
    EXPECT_EQ(e.viewport[2], 1280);
    EXPECT_EQ(e.back_rgb[0] | e.back_rgb[1] | e.back_rgb[2], 0);
}

TEST_F(GlPresent, WidePresentNeedsACanvasOfThatDisplay) {
    start();
    psx_gl_set_present_aspect(16, 9);
    const uint64_t before = psx_gl_present_ring_total();
    EXPECT_EQ(psx_gl_present_wide(0, 0, 240, 0), 0) << "no width";
    psx_render_wide_configure(426, 53);
    psx_render_wide_select(0);
    psx_render_wide_fill(0, 0, 240, rgb15(0, 31, 0));
    psx_render_wide_deselect();
    EXPECT_EQ(psx_gl_present_wide(320, 0, 240, 0), 0) << "an unknown key";
    EXPECT_EQ(psx_gl_present_ring_total(), before) << "nothing swapped";
    EXPECT_EQ(psx_gl_present_wide(0, 0, 240, 0), 1);
    const GlPresentEvent e = last_event();
    EXPECT_EQ(e.kind, 1);
    EXPECT_EQ(e.src[2], 426);
    EXPECT_EQ(e.back_rgb[1], 255);
    EXPECT_EQ(g_psx_ws_wide_w, 426);
    EXPECT_EQ(g_psx_ws_off, 53);
}

TEST_F(GlPresent, CpuFramesRedefineTheTextureOnlyWhenTheSizeChanges) {
    start();
    std::vector<uint32_t> a(320 * 240, 0xFF102030u), b(256 * 224, 0xFFC08040u);
    psx_gl_present_cpu_frame(a.data(), 320, 240, 0, 1);
    EXPECT_EQ(g_psx_gl_frame_w, 320);
    GlPresentEvent e = last_event();
    EXPECT_EQ(e.kind, 2);
    EXPECT_EQ(e.back_rgb[0], 0x10);
    EXPECT_EQ(e.back_rgb[1], 0x20);
    EXPECT_EQ(e.back_rgb[2], 0x30);
    psx_gl_present_cpu_frame(b.data(), 256, 224, 1, 1);
    EXPECT_EQ(g_psx_gl_frame_w, 256);
    EXPECT_EQ(g_psx_gl_frame_h, 224);
    EXPECT_EQ(last_event().back_rgb[0], 0xC0);
    std::fill(b.begin(), b.end(), 0xFF00FF00u);
    psx_gl_present_cpu_frame(b.data(), 256, 224, 0, 1);
    e = last_event();
    EXPECT_EQ(e.back_rgb[1], 0xFF);
    EXPECT_EQ(e.back_rgb[0], 0);
    EXPECT_EQ(e.gl_error, 0);
}

TEST_F(GlPresent, FramePerfSamplesLagThreePresents) {
    start();
    double out[18];
    for (int i = 1; i <= 4; i++) {
        psx_render_draw_rect_flat(0, 0, 4, 4, 1);
        psx_gl_present_vram(0, 0, 320, 240, 0, 1);
        EXPECT_EQ(psx_gl_frame_perf_stats(-1, out), 0) << "present " << i;
    }
    psx_render_draw_rect_flat(0, 0, 4, 4, 1);
    psx_render_draw_rect_flat(0, 0, 4, 4, 1);
    psx_gl_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(psx_gl_frame_perf_stats(-1, out), 1);
    EXPECT_EQ(out[0], 1.0);
    EXPECT_EQ(out[9], 2.0) << "the second present drew one rectangle of two triangles";
    EXPECT_EQ(psx_gl_frame_perf_stats(1, out), 0) << "no wide frame";
    EXPECT_EQ(psx_gl_frame_perf_stats(0, out), 1);
    double frac = -1;
    EXPECT_EQ(psx_gl_frame_perf_tex_frac(&frac), 12u);
    EXPECT_EQ(frac, 0.0);
}

// The wide canvas read-out against the software canvas: fills and flat
// rectangles (the full-width one included), top five bits of each channel.
TEST_F(GlPresent, WideCanvasReadsLikeTheSoftwareCanvas) {
    auto draw = [] {
        psx_render_wide_configure(368, 24);
        psx_render_set_draw_area(0, 0, 319, 239);
        psx_render_wide_select(0);
        psx_render_wide_fill(0, 0, 240, rgb15(2, 4, 8));
        psx_render_draw_rect_flat(-10, 10, 340, 20, rgb15(31, 0, 0));  // the full width
        psx_render_draw_rect_flat(100, 50, 30, 40, rgb15(0, 31, 0));
        psx_render_draw_rect_flat(300, 100, 40, 10, rgb15(0, 0, 31));  // into the right margin
        psx_render_draw_tri_flat(-20, 150, 20, 150, -20, 190, rgb15(9, 9, 9));
        psx_render_wide_deselect();
    };
    const int W = 368;
    std::vector<uint32_t> sw((size_t)W * 240), gl((size_t)W * 240);
    psx_render_select(PSX_RENDERER_SOFTWARE);
    psx_gpu_reset();
    draw();
    ASSERT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(sw.data()), W * 4, 0, 0, 240), W * 240);
    psx_render_wide_configure(0, 0);
    start();
    draw();
    ASSERT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(gl.data()), W * 4, 0, 0, 240), W * 240);
    int bad = 0;
    for (int y = 0; y < 240 && bad < 5; y++)
        for (int x = 0; x < W && bad < 5; x++) {
            const uint32_t a = sw[(size_t)y * W + x] & 0xF8F8F8u, b = gl[(size_t)y * W + x] & 0xF8F8F8u;
            if (a != b) {
                ADD_FAILURE() << x << "," << y << ": software " << std::hex << a << ", OpenGL " << b;
                bad++;
            }
        }
    // Canvas x = VRAM x + the margin: the green rectangle spans 124..153,
    // the full-width one clears the margins too, the fill shows elsewhere.
    auto at = [&](int x, int y) { return gl[(size_t)y * W + x] & 0xF8F8F8u; };
    EXPECT_EQ(at(124, 50), 0x00F800u);
    EXPECT_EQ(at(153, 89), 0x00F800u);
    EXPECT_EQ(at(154, 60), 0x102040u & 0xF8F8F8u);
    EXPECT_EQ(at(0, 15), 0xF80000u);
    EXPECT_EQ(at(367, 29), 0xF80000u);
    EXPECT_EQ(at(340, 105), 0x0000F8u) << "drawn into the right margin";
    // Rows past the bottom are cut.
    std::vector<uint32_t> tail((size_t)W * 20);
    EXPECT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(tail.data()), W * 4, 0, 500, 40), W * 12);
    EXPECT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(tail.data()), W * 4, 320, 0, 1), 0);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

// The widescreen scene through GP0 in native-wide mode at 16:9 with a
// 320-wide display: the canvas is 426 wide with a 53-column margin, and
// primitives from a tagged call are stretched by k = 426 / 320 about the
// display's centre column 160. Each backend's canvas (slot 34) is read; a
// pixel may differ only where an edge moved by one column.
TEST_F(GlPresent, TaggedPrimitivesStretchLikeTheSoftwareCanvas) {
    const int W = 426, H = 240;
    auto scene = [] {
        wide_setup::native_wide_16_9();
        psx_gpu_gp1_write(0x08000001);  // 320 wide, display X 0
        psx_gpu_gp1_write(0x05000000);
        gp0w::gp0({0xE3000000, 0xE4000000u | 239 << 10 | 319});
        gp0w::gp0({0x02401010, gp0w::vert(0, 0), 0x00F00140});       // the whole display: the canvas too
        gp0w::gp0({0x02FFFF00, gp0w::vert(512, 0), 0x01000100});     // a 15-bit page of one colour
        // Commands from 0x80050004 come from a tagged call with a0 0x80050000.
        CpuContext ctx;
        std::memset(&ctx, 0, sizeof(ctx));
        ctx.gpr[4] = 0x80050000;
        ctx.read32 = [](uint32_t) -> uint32_t { return 160; };
        psx_ws_sprite_tag(&ctx);
        auto tagged = [](std::initializer_list<uint32_t> words) {
            g_psx_gpu.gp0_next_source_addr = 0x80050004;
            gp0w::gp0(words);
        };
        using gp0w::vert;
        tagged({0xE1000108});
        tagged({0x65808080, vert(100, 20), 0x00000000, 0x000A0028});              // sprite, 40 wide
        tagged({0x600000FF, vert(60, 40), 0x000A0032});                           // flat rectangle, 50 wide
        tagged({0x2000FF00, vert(200, 60), vert(260, 60), vert(200, 100)});       // flat triangle
        tagged({0x2D000000, vert(20, 110), 0x00000000, vert(91, 110), 0x01080047, vert(20, 140),
                0x00001E00, vert(91, 140), 0x00001E47});                          // 1:1 textured quad
        tagged({0x7D000000, vert(250, 150), 0x00000000});                         // 16 x 16 sprite
        tagged({0x62FF00FF, vert(290, 170), 0x00140028});                         // semi, into the margin
        g_psx_gpu.gp0_next_source_addr = 0xFFFFFFFFu;
        gp0w::gp0({0x60FFFFFF, vert(150, 200), 0x000A001E});                      // untagged: shifted only
    };
    auto teardown = [] {
        wide_setup::widescreen_off();
        psx_render_wide_configure(0, 0);
    };
    std::vector<uint32_t> sw((size_t)W * H), gl((size_t)W * H);
    psx_render_select(PSX_RENDERER_SOFTWARE);
    psx_gpu_reset();
    scene();
    ASSERT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(sw.data()), W * 4, 0, 0, H), W * H);
    teardown();
    start();
    scene();
    ASSERT_EQ(psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(gl.data()), W * 4, 0, 0, H), W * H);
    teardown();
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);

    auto at = [&](const std::vector<uint32_t> &v, int x, int y) {
        return x < 0 || x >= W ? 0xFFFFFFFFu : v[(size_t)y * W + x] & 0xF8F8F8u;
    };
    int bad = 0, moved = 0;
    for (int y = 0; y < H; y++)
        for (int x = 0; x < W; x++) {
            const uint32_t a = at(sw, x, y), b = at(gl, x, y);
            if (a == b) continue;
            // An edge one column apart: each value is next to it in the other image.
            const bool edge = (at(gl, x - 1, y) == a || at(gl, x + 1, y) == a) &&
                              (at(sw, x - 1, y) == b || at(sw, x + 1, y) == b);
            if (edge) {
                moved++;
                continue;
            }
            if (bad++ < 5) ADD_FAILURE() << x << "," << y << ": software " << std::hex << a << ", OpenGL " << b;
        }
    EXPECT_EQ(bad, 0);
    // 126 rows of tagged primitives, two edges each at most.
    EXPECT_LE(moved, 2 * 126) << "edges only";

    // First and last column of colour c in row y.
    auto span = [&](const std::vector<uint32_t> &v, int y, uint32_t c) {
        int first = -1, last = -1;
        for (int x = 0; x < W; x++)
            if (at(v, x, y) == c) {
                if (first < 0) first = x;
                last = x;
            }
        return std::make_pair(first, last);
    };
    // Columns map to 160 + (x - 160) * 1.33125 + 53: the rectangle's 60..110
    // to 79.875..146.4375, the sprite's 100..140 to 133.125..186.375; which
    // column an edge lands in is each backend's sampling rule.
    struct Edge {
        int y;
        uint32_t colour;
        int first, last;
    };
    for (const Edge &e : {Edge{45, 0xF80000u, 80, 146}, Edge{25, 0x00F8F8u, 133, 186}}) {
        const auto rs = span(sw, e.y, e.colour), rg = span(gl, e.y, e.colour);
        EXPECT_NEAR(rs.first, e.first, 1) << e.y;
        EXPECT_NEAR(rs.second, e.last, 1) << e.y;
        EXPECT_NEAR(rg.first, rs.first, 1) << e.y;
        EXPECT_NEAR(rg.second, rs.second, 1) << e.y;
    }
    // The untagged one is shifted by the margin only: 150..179 -> 203..232.
    EXPECT_EQ(span(gl, 205, 0xF8F8F8u), std::make_pair(203, 232));
    EXPECT_EQ(span(sw, 205, 0xF8F8F8u), std::make_pair(203, 232));
}

}  // namespace

// The drawable size query, stubbed so a test can give the size a minimised
// window reports; linked in with --wrap, so the presents call it as usual.
extern "C" {
void __real_SDL_GL_GetDrawableSize(SDL_Window *window, int *w, int *h);
int g_drawable_zero = 0;
void __wrap_SDL_GL_GetDrawableSize(SDL_Window *window, int *w, int *h) {
    if (g_drawable_zero) {
        if (w) *w = 0;
        if (h) *h = 0;
        return;
    }
    __real_SDL_GL_GetDrawableSize(window, w, h);
}
}

namespace {

// A minimised window has a 0 x 0 drawable: every present clears, blits
// nothing, reads no back-buffer pixel and swaps without a GL error.
TEST_F(GlPresent, ZeroDrawablePresentsNothing) {
    start(2);
    psx_render_fill_rect(0, 0, 320, 240, rgb15(31, 0, 0));
    psx_render_wide_configure(368, 24);
    psx_render_wide_select(0);
    psx_render_wide_fill(0, 0, 240, rgb15(0, 31, 0));
    psx_render_wide_deselect();
    psx_gl_set_present_aspect(16, 9);
    g_drawable_zero = 1;
    const std::vector<uint32_t> frame(64 * 32, 0xFF00FF00u);
    struct Step {
        const char *name;
        uint8_t kind;
        std::function<void()> run;
    };
    const Step steps[] = {
        {"vram", 0, [] { psx_gl_present_vram(0, 0, 320, 240, 1, 1); }},
        {"wide", 1, [] { EXPECT_EQ(psx_gl_present_wide(0, 0, 240, 0), 1); }},
        {"cpu frame", 2, [&] { psx_gl_present_cpu_frame(frame.data(), 64, 32, 0, 0); }},
        {"blank", 3, [] { psx_gl_present_blank(); }},
    };
    for (const Step &s : steps) {
        const uint64_t before = psx_gl_present_ring_total();
        s.run();
        ASSERT_EQ(psx_gl_present_ring_total(), before + 1) << s.name;
        const GlPresentEvent e = last_event();
        EXPECT_EQ(e.kind, s.kind) << s.name;
        for (int i = 0; i < 4; i++) EXPECT_EQ(e.viewport[i], 0) << s.name << " [" << i << "]";
        EXPECT_EQ(e.back_rgb[0] | e.back_rgb[1] | e.back_rgb[2], 0) << s.name;
        EXPECT_EQ(e.gl_error, 0) << s.name;
        EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR) << s.name;
    }
    // The VRAM present still probes its own framebuffer: red in the centre.
    GlPresentEvent e{};
    ASSERT_EQ(psx_gl_present_ring_get(psx_gl_present_ring_total() - 4, &e), 1);
    EXPECT_EQ(e.probe, 1);
    EXPECT_EQ(e.fb_rgb[0], 255);
    g_drawable_zero = 0;
    // Restored, the next present shows the picture again.
    psx_gl_present_vram(0, 0, 320, 240, 0, 1);
    EXPECT_EQ(last_event().viewport[2], 640);
    EXPECT_EQ(last_event().back_rgb[0], 255);
}

}  // namespace
