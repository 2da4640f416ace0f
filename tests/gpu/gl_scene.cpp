/*
 * Runs test scenes against the OpenGL backend and reads the results back from the GPU. SetUp opens
 * the window, and a test then calls start() before it draws. The two single-pixel readers flush
 * batched draws first, and afterwards leave the read framebuffer binding at 0.
 */
#include "tests/gpu/gl_scene.h"

#include <cstdio>
#include <cstring>

#include "gpu/gl_renderer.h"

void GlScene::SetUp() {
    window_ = gl_window::open();
    ASSERT_NE(window_, nullptr) << "no window: run the tests inside xvfb-run -a";
}

void GlScene::TearDown() {
    // The pipeline was started on window_, so it is shut down while that window is still open.
    psx_gl_shutdown();
    psx_render_select(PSX_RENDERER_SOFTWARE);
    gl_window::close(window_);
}

void GlScene::start(int32_t s) {
    captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    psx_gpu_reset();
    psx_render_set_scale(s);
    int32_t ok = 0;
    const std::string log = captured([&] { ok = psx_gl_init(window_); });
    // ASSERT leaves only start(): on failure the draw area stays unset and the calling test
    // carries on unless it checks for fatal failures.
    ASSERT_EQ(ok, 1) << log;
    ASSERT_EQ(g_psx_gl_scale, s);
    // The reset leaves the draw area at the one pixel (0, 0): scenes draw
    // anywhere in VRAM.
    psx_render_set_draw_area(0, 0, 1023, 511);
}

std::vector<uint16_t> GlScene::gpu_vram() {
    std::vector<uint16_t> v(1024 * 512);
    EXPECT_EQ(psx_gl_fbo_peek(0, 0, 1024, 512, v.data()), 1);
    return v;
}

uint32_t GlScene::fb_rgba(int32_t x, int32_t y) {
    psx_gl_flush_batch();
    uint8_t px[4] = {};
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_gl.ReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, px);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return (uint32_t)px[0] << 24 | (uint32_t)px[1] << 16 | (uint32_t)px[2] << 8 | px[3];
}

uint8_t GlScene::fb_stencil(int32_t x, int32_t y) {
    psx_gl_flush_batch();
    // Preset so that a read which writes nothing shows up as 0xEE, not as a plausible 0.
    uint8_t s = 0xEE;
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(x, y, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &s);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return s;
}

std::vector<std::string> GlScene::coh_events(uint64_t from) {
    std::vector<std::string> out;
    GlCoherenceEvent e;
    for (uint64_t i = from; i < psx_gl_coh_ring_total(); i++) {
        // An index the ring does not return is skipped, so the list can be shorter than the range.
        if (!psx_gl_coh_ring_get(i, &e)) continue;
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%s %u,%u,%u,%u", psx_gl_coh_kind_name(e.kind), e.x0, e.y0, e.x1, e.y1);
        out.push_back(buf);
    }
    return out;
}
