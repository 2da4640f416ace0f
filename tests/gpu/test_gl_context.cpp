// OpenGL start-up, failure paths, scale rules, swap interval, wide canvases
// and shut-down.
#include <cstring>

#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gl_scene.h"

namespace {

using GlContext = GlScene;

TEST_F(GlContext, StartsWithItsLogLinesAndABlackFramebuffer) {
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    // Written straight into the CPU array before start-up, so it can only reach the framebuffer
    // through the first upload.
    g_psx_vram[7 * 1024 + 5] = 0x801F;  // red with the mask bit, seeded before start
    int32_t ok = 0;
    const std::string log = captured([&] { ok = psx_gl_init(window_); });
    ASSERT_EQ(ok, 1) << log;
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(log.rfind("corvane: OpenGL context created (", 0), 0u) << log;
    EXPECT_NE(log.find(")\ncorvane: GL GPU pipeline ready (internal scale 1x, mask-bit stencil, texture window, GPU "
                       "copy/upload)\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(g_psx_gl_active, 1);
    // Black with alpha 0 and stencil 0 until the first GPU operation...
    EXPECT_EQ(fb_rgba(5, 7), 0u);
    EXPECT_EQ(fb_stencil(5, 7), 0);
    int32_t pending[5], pack[5], dirty = -1;
    psx_gl_dirty_state(&dirty, pending, pack);
    EXPECT_EQ(dirty, 0);
    // One pending entry covers all of VRAM, while the pack box is empty because nothing has been
    // drawn.
    EXPECT_EQ(pending[0], 1);
    EXPECT_EQ(pending[3], 1023);
    EXPECT_EQ(pending[4], 511);
    EXPECT_EQ(pack[0], 0);
    // ...which uploads the whole CPU VRAM.
    const uint64_t from = psx_gl_coh_ring_total();
    psx_render_fill_rect(100, 100, 4, 4, 0x7FFF);
    const std::vector<std::string> ev = coh_events(from);
    ASSERT_EQ(ev.size(), 2u);
    // The order matters: if the upload came after the fill, old CPU pixels would overwrite the
    // filled ones.
    EXPECT_EQ(ev[0], "flush 0,0,1023,511");
    EXPECT_EQ(ev[1], "fill 100,100,103,103");
    // Red 31 becomes 31 << 3 = 0xF8 in the top byte. The mask bit shows up twice, as alpha 0xFF
    // and as stencil 1.
    EXPECT_EQ(fb_rgba(5, 7), 0xF80000FFu);
    EXPECT_EQ(fb_stencil(5, 7), 1);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlContext, ScaleRequestsApplyAtTheNextStart) {
    struct Case {
        int32_t asked, scale;
    };
    // Requests are clamped to 1..4: 0 and -5 give 1, and 9 gives 4. Asking for 2 straight after 9
    // shows that no earlier scale lingers.
    const Case cases[] = {{0, 1}, {9, 4}, {2, 2}, {-5, 1}, {3, 3}};
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    EXPECT_EQ(psx_render_get_scale(), 1);
    for (const Case &c : cases) {
        psx_gpu_reset();
        psx_render_set_scale(c.asked);
        EXPECT_EQ(psx_soft_get_scale(), 1) << "the software mirror stays native";
        int32_t ok = 0;
        const std::string log = captured([&] { ok = psx_gl_init(window_); });
        ASSERT_EQ(ok, 1) << log;
        EXPECT_NE(log.find("(internal scale " + std::to_string(c.scale) + "x,"), std::string::npos) << log;
        EXPECT_EQ(psx_render_get_scale(), c.scale) << c.asked;
        // A request made while running must change neither the live scale nor what
        // psx_render_get_scale reports, since the framebuffer already has its size.
        psx_render_set_scale(1);  // waits for the next start
        EXPECT_EQ(psx_render_get_scale(), c.scale) << c.asked;
        psx_gl_shutdown();
    }
}

TEST_F(GlContext, NoContextLeavesOneLineAndSoftwareDrawing) {
    gl_window::close(window_);
    window_ = gl_window::open(640, 480, 9, 0);
    ASSERT_NE(window_, nullptr);
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    // Starts at 1 so that the 0 expected below can only come from psx_gl_init.
    int32_t ok = 1;
    const std::string log = captured([&] { ok = psx_gl_init(window_); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(log.rfind("corvane: GL context creation failed (", 0), 0u) << log;
    // The first newline is also the last character, so exactly one line was logged.
    EXPECT_EQ(log.find('\n'), log.size() - 1) << "one line only: " << log;
    EXPECT_EQ(g_psx_gl_context, nullptr);
    EXPECT_EQ(g_psx_gl_active, 0);
    EXPECT_EQ(captured([] { psx_render_select(PSX_RENDERER_SOFTWARE); }), "");
    psx_render_fill_rect(0, 0, 2, 2, 0x1234);
    // Index 1025 is 1 * 1024 + 1, the far corner of the 2x2 fill.
    EXPECT_EQ(g_psx_vram[1025], 0x1234);
}

TEST_F(GlContext, ShaderFailureLogsTheCompileLineThenTheFallback) {
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    g_psx_gl_fault_shader = 1;
    int32_t ok = 1;
    const std::string log = captured([&] { ok = psx_gl_init(window_); });
    // The fault switch is global; it is cleared right after the attempt so that no later start-up
    // fails on it.
    g_psx_gl_fault_shader = 0;
    EXPECT_EQ(ok, 0);
    const size_t compile = log.find("corvane: GL shader compile failed: ");
    // The escapes are the UTF-8 bytes of a dash. The space after \x94 must stay: a hex escape
    // takes in every hex digit that follows, and the f of "falling" is one.
    const size_t fallback = log.find("corvane: GL pipeline init failed \xE2\x80\x94 falling back to software renderer\n");
    EXPECT_NE(compile, std::string::npos) << log;
    EXPECT_NE(fallback, std::string::npos) << log;
    EXPECT_LT(compile, fallback);
    EXPECT_EQ(g_psx_gl_context, nullptr);
    EXPECT_EQ(g_psx_gl_active, 0);
    // Drawing carries on in software.
    psx_render_fill_rect(0, 0, 1, 1, 0x0042);
    EXPECT_EQ(g_psx_vram[0], 0x0042);
}

TEST_F(GlContext, RefusedSwapIntervals) {
    // This driver refuses every interval: adaptive falls back to vsync and
    // is stored as such; a refused 0 stays 0.
    psx_gl_set_swap_interval(-1);
    start();
    EXPECT_EQ(g_psx_gl_swap_interval, 1);
    psx_gl_set_swap_interval(0);
    EXPECT_EQ(g_psx_gl_swap_interval, 0);
    // Repeats the fallback with a live context, and from a stored 0, so the 1 cannot be left over
    // from start-up.
    psx_gl_set_swap_interval(-1);
    EXPECT_EQ(g_psx_gl_swap_interval, 1);
}

TEST_F(GlContext, WideCanvasesAreKeyedByDisplayX) {
    start(2);
    EXPECT_EQ(psx_gl_wide_fbo_for(0), 0u) << "no width configured";
    psx_render_wide_configure(368, 24);
    const uint32_t a = psx_gl_wide_fbo_for(0);
    EXPECT_NE(a, 0u);
    // Asking again with the same x returns the existing canvas and uses up no further slot.
    EXPECT_EQ(psx_gl_wide_fbo_for(0), a);
    EXPECT_NE(psx_gl_wide_fbo_for(320), 0u);
    EXPECT_NE(psx_gl_wide_fbo_for(640), 0u);
    // The key is the exact x: 1 is not folded into 0 but takes the fourth and last slot, which is
    // why 960 is refused next.
    EXPECT_NE(psx_gl_wide_fbo_for(0 + 1), 0u);
    EXPECT_EQ(psx_gl_wide_fbo_for(960), 0u) << "a fifth canvas";
    psx_render_wide_configure(400, 40);  // a new width drops every canvas
    EXPECT_EQ(g_psx_gl_wide_slots[0].fbo, 0u);
    // The same x that was refused above now succeeds, because the new width freed the slots.
    EXPECT_NE(psx_gl_wide_fbo_for(960), 0u);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
}

TEST_F(GlContext, TableHasEverySlot) {
    const RendererOps *ops = psx_gl_get_ops();
    // Views the table as a plain array of pointers. This holds only while its first 35 members are
    // all pointer-sized, so a member of another size among them would break the loop.
    const void *const *slots = reinterpret_cast<const void *const *>(ops);
    for (int i = 0; i <= 34; i++) EXPECT_NE(slots[i], nullptr) << i;
    EXPECT_STREQ(ops->name, "opengl");
}

TEST_F(GlContext, ShutdownLeavesTheFinalImageInVram) {
    // At scale 2 the framebuffer is larger than VRAM, so the final image also has to be brought
    // back to native size.
    start(2);
    psx_render_fill_rect(10, 20, 3, 2, 0x7C00);
    psx_render_draw_rect_flat(40, 40, 4, 4, 0x001F);
    EXPECT_EQ(g_psx_vram[20 * 1024 + 10], 0) << "the CPU copy waits for a read";
    // The readback must happen before the context is destroyed, as the drawn pixels exist only on
    // the GPU until then.
    psx_gl_shutdown();
    EXPECT_EQ(g_psx_gl_active, 0);
    EXPECT_EQ(g_psx_gl_context, nullptr);
    EXPECT_EQ(g_psx_vram[20 * 1024 + 10], 0x7C00);
    EXPECT_EQ(g_psx_vram[21 * 1024 + 12], 0x7C00);
    // The 4x4 rectangle covers 40..43 on both axes, so (43,43) is its last pixel and (44,44) must
    // stay untouched.
    EXPECT_EQ(g_psx_vram[43 * 1024 + 43], 0x001F);
    EXPECT_EQ(g_psx_vram[44 * 1024 + 44], 0);
}

}  // namespace
