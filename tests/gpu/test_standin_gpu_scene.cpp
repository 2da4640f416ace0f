// A guest program under the stand-in BIOS draws a semi-transparent quad mesh
// and a Gouraud strip through GP0; VRAM must hold the image derived by hand
// from the console's coverage and shading rules, translated and interpreted
// alike. The scene is written as a PNG when CORVANE_TEST_PNG_DIR is set.
#include "tests/bios/standin_run.h"
#include "tests/gpu/soft_scene.h"

namespace {

using namespace standin_run;

class GpuSceneRun : public SoftScene {
protected:
    CpuContext ctx{};
};

// Background (20, 10, 31) over 64 x 32; the mesh blends (10, 20, 8) in
// mode 0 once per pixel of [0,16) x [0,16): (15, 15, 19). The strip's red
// plane is 0.5 + 7.75 x in both quads of rows 20-21 (gradient
// 124 * 2 * 4096 / 32 = 31744, and 124 * 4096 = 16 * 31744 where the second
// quad starts), i.e. (2 + 31 x) / 4 in 8 bits; green is 0x40 (8).
uint16_t expected(int x, int y) {
    if (x < 16 && y < 16) return rgb15(15, 15, 19);
    if ((y == 20 || y == 21) && x < 32) return rgb15(((2 + 31 * x) / 4) >> 3, 8, 0);
    return rgb15(20, 10, 31);
}

void run_scene(CpuContext &ctx) {
    power_on(ctx, rom("standin_gpu_scene"));
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(mb(STANDIN_MB_GPU_DONE), (uint32_t)STANDIN_GPU_SCENE_DONE);
    EXPECT_EQ(mb(STANDIN_MB_GPU_WORDS), 44u);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) ASSERT_EQ(SoftScene::px(x, y), expected(x, y)) << x << "," << y;
    // Spot checks of the ramp: x 1 -> 8 (1), x 3 -> 23 (2), x 31 -> 240 (30).
    EXPECT_EQ(SoftScene::px(1, 20), rgb15(1, 8, 0));
    EXPECT_EQ(SoftScene::px(3, 21), rgb15(2, 8, 0));
    EXPECT_EQ(SoftScene::px(31, 20), rgb15(30, 8, 0));
}

#ifndef STANDIN_INTERPRETED
TEST_F(GpuSceneRun, Translated) {
    view(0, 0, 64, 32);
    run_scene(ctx);
}
#else
TEST_F(GpuSceneRun, Interpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    view(0, 0, 64, 32);
    run_scene(ctx);
}
#endif

}  // namespace
