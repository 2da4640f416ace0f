// A guest program under the stand-in BIOS draws the semi-transparent
// rectangles scene through GP0; under OpenGL VRAM must end as the software
// renderer leaves it for the same scene (each 5-bit channel within one,
// the mask bit exact), translated and interpreted alike.
#include <cstring>

#include "gpu/gl_renderer.h"
#include "tests/bios/standin_run.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/scale_scenes.h"

namespace {

using namespace standin_run;

class GlGuest : public GlScene {
protected:
    // Value-initialised, and googletest builds a new fixture for each test, so no register state
    // carries over.
    CpuContext ctx{};
};

// Replays the scene's GP0 words directly, without a guest, and returns a copy of VRAM, since later
// drawing may change the global array. Leaves the software renderer selected; an unknown scene
// name gives an empty vector.
std::vector<uint16_t> software_reference() {
    for (const scale_scenes::Scene &s : scale_scenes::table()) {
        if (std::string(s.name) != "rects_semi1") continue;
        psx_render_select(PSX_RENDERER_SOFTWARE);
        psx_gpu_reset();
        // Opens the draw area from (0,0) to (1023,511), all of VRAM, so that it clips nothing.
        gp0w::gp0({0xE3000000, 0xE4000000 | 511 << 10 | 1023});
        for (uint32_t w : s.words) psx_gpu_gp0_write(w);
        return std::vector<uint16_t>(g_psx_vram, g_psx_vram + 1024 * 512);
    }
    ADD_FAILURE() << "no rects_semi1 scene";
    return {};
}

// The reference comes first because making it selects the software renderer and resets the GPU;
// OpenGL must then be selected and initialised before the guest runs.
void run(GlGuest &t, CpuContext &ctx, SDL_Window *window) {
    const std::vector<uint16_t> want = software_reference();
    ASSERT_FALSE(want.empty());
    GlScene::captured([] { psx_render_select(PSX_RENDERER_OPENGL); });
    power_on(ctx, rom("standin_gl_scene"));
    int32_t ok = 0;
    const std::string log = GlScene::captured([&] { ok = psx_gl_init(window); });
    ASSERT_EQ(ok, 1) << log;
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(mb(STANDIN_MB_GPU_DONE), (uint32_t)STANDIN_GL_SCENE_DONE);
    EXPECT_EQ(mb(STANDIN_MB_GPU_WORDS), 5u + 64 * 48 / 2 + 15);
    std::vector<uint16_t> got(1024 * 512);
    psx_render_read_rect(0, 0, 1024, 512, got.data());
    int bad = 0, drawn = 0;
    // Stops after five bad pixels, so drawn covers the whole image only when fewer are found.
    for (size_t i = 0; i < got.size() && bad < 5; i++) {
        drawn += want[i] != 0;
        // The XOR keeps bit 15 only where the mask bits differ.
        bool close = !((got[i] ^ want[i]) & 0x8000);
        for (int sh = 0; sh < 15; sh += 5) {
            // Channels are compared as numbers: 16 against 15 passes, although all five bits
            // differ.
            const int d = ((got[i] >> sh) & 31) - ((want[i] >> sh) & 31);
            close = close && d >= -1 && d <= 1;
        }
        if (!close) {
            ADD_FAILURE() << "(" << i % 1024 << "," << i / 1024 << ") OpenGL " << std::hex << got[i] << ", software "
                          << want[i];
            bad++;
        }
    }
    // Counts non-zero reference pixels, so two blank images cannot pass as a match.
    EXPECT_GT(drawn, 64 * 48 / 2);
    EXPECT_EQ(g_gl.GetError(), (GLenum)GL_NO_ERROR);
    (void)t;
}

#ifndef STANDIN_INTERPRETED
TEST_F(GlGuest, Translated) { run(*this, ctx, window_); }
#else
TEST_F(GlGuest, Interpreted) {
    // Must precede run, which starts the guest; the variable stays set for the rest of the
    // process.
    setenv("PSX_FORCE_INTERP", "1", 1);
    run(*this, ctx, window_);
}
#endif

}  // namespace
