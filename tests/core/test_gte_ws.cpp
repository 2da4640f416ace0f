// The widescreen X scale of perspective projection, its far-Z gate and the
// aspect set-up, with the widescreen unit's own suppression of a frame.
#include <gtest/gtest.h>

#include <climits>

#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

// A 24-bit display (a movie or a still picture) is shown at 4:3, so the
// widescreen unit suppresses the frame; configuring takes a fresh verdict.
// full_2d keeps an idle GTE from suppressing it.
void set_suppressed(bool on) {
    g_psx_gpu.display_depth = on ? 1 : 0;
    psx_ws_set_full_2d(1);
    psx_ws_configure(16, 9, 0, 0, 2);
    ASSERT_EQ(psx_ws_is_suppressed(), on ? 1 : 0);
}

// Identity rotation, V0 = (x, 0, 0), Z from TRZ, OFX = 160 << 16.
// With Z = H = 0x100, q = 0x10000 and the unscaled SX is 160 + x.
// With Z = 0x400, q = 0x100*0x10000/0x400 = 0x4000 (d is a power of two, so
// UNR is exact) and the unscaled SX is 160 + x/4.
int16_t project_x(int16_t x, int32_t z = 0x100, uint16_t h = 0x100, int32_t ofx = 160 << 16) {
    CpuContext ctx;
    zero(ctx);
    set_matrix(ctx, RT11RT12, kIdentity);
    set_vector(ctx, 0, x, 0, 0);
    ctx.gte_ctrl[TRZ] = (uint32_t)z;
    ctx.gte_ctrl[H] = h;
    ctx.gte_ctrl[OFX] = (uint32_t)ofx;
    psx_gte_execute(&ctx, RTPS | kSf);
    return (int16_t)psx_gte_mfc2(&ctx, SXY2);
}

// The start-up state (every test runs in a fresh process under CTest).
TEST(GteWidescreen, NeutralByDefault) {
    EXPECT_EQ(g_psx_gte_far_gate, 0);
    EXPECT_EQ(g_psx_gte_far_z, 900);
    EXPECT_EQ(g_psx_gte_ws_num, 1);
    EXPECT_EQ(g_psx_gte_ws_den, 1);
    EXPECT_EQ(project_x(100), 260);
}

// Each test starts from neutral knobs, whatever ran before it.
class GteWidescreenScale : public ::testing::Test {
protected:
    void SetUp() override {
        psx_gte_set_aspect(0, 0);
        psx_gte_set_far_gate(0);
        psx_gte_set_far_threshold(900);
        psx_gte_far_stats(nullptr, nullptr, nullptr, nullptr);
        set_suppressed(false);
    }
};

TEST_F(GteWidescreenScale, AspectGivesTheScale) {
    const struct {
        int32_t w, h, num, den;
    } cases[] = {
        {16, 9, 3, 4},        // 4*9 = 36, 3*16 = 48, gcd 12
        {1920, 1080, 3, 4},   // 4320 / 5760, gcd 1440
        {21, 9, 4, 7},        // 36 / 63, gcd 9
        {5, 4, 16, 15},       // 16 / 15
        {4, 3, 1, 1},         // 12 / 12
        {0, 9, 1, 1},
        {16, 0, 1, 1},
        {-16, 9, 1, 1},
        {16, -9, 1, 1},
        // 4*0x7FFFFFFF / 3 do not reduce and do not fit 32 bits: left at 1/1.
        {1, INT32_MAX, 1, 1},
    };
    for (const auto &c : cases) {
        psx_gte_set_aspect(16, 9);  // a previous scale is always replaced
        psx_gte_set_aspect(c.w, c.h);
        EXPECT_EQ(g_psx_gte_ws_num, c.num) << c.w << ":" << c.h;
        EXPECT_EQ(g_psx_gte_ws_den, c.den) << c.w << ":" << c.h;
    }
}

// 3/4 about OFX: 100 from the centre becomes 75, -100 becomes -75.
TEST_F(GteWidescreenScale, ScalesAboutTheCentre) {
    psx_gte_set_aspect(16, 9);
    EXPECT_EQ(project_x(100), 235);
    EXPECT_EQ(project_x(-100), 85);
    EXPECT_EQ(project_x(0), 160);
}

// The scaled product truncates toward zero. H = 1, Z = 0x8000: q = 2, so
// X = -1*2 = -2; scaled -2*3/4 = -1.5 -> -1; SX = (-1 + 1) >> 16 = 0.
// Unscaled: (-2 + 1) >> 16 = -1.
TEST_F(GteWidescreenScale, ScaleTruncatesTowardZero) {
    EXPECT_EQ(project_x(-1, 0x8000, 1, 1), -1);
    psx_gte_set_aspect(16, 9);
    EXPECT_EQ(project_x(-1, 0x8000, 1, 1), 0);
}

TEST_F(GteWidescreenScale, SuppressedFrameIsNotScaled) {
    psx_gte_set_aspect(16, 9);
    set_suppressed(true);
    EXPECT_EQ(project_x(100), 260);
    set_suppressed(false);
    EXPECT_EQ(project_x(100), 235);
}

// Gate on, threshold 900: Z = 0x100 (256) is scaled, Z = 0x400 (1024) is not:
// 160 + 100/4 = 185 rather than 160 + 18.75 -> 178.
TEST_F(GteWidescreenScale, FarGate) {
    psx_gte_set_aspect(16, 9);
    psx_gte_set_far_gate(1);
    EXPECT_EQ(psx_gte_far_threshold(), 900);
    EXPECT_EQ(project_x(100, 0x100), 235);
    EXPECT_EQ(project_x(100, 0x400), 185);

    int32_t mn = -1, mx = -1;
    uint64_t count = 99, far = 99;
    psx_gte_far_stats(&mn, &mx, &count, &far);
    EXPECT_EQ(mn, 0x100);
    EXPECT_EQ(mx, 0x400);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(far, 1u);

    // Reading reset them; the minimum reads 0 with nothing counted.
    psx_gte_far_stats(&mn, &mx, &count, &far);
    EXPECT_EQ(mn, 0);
    EXPECT_EQ(mx, 0);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(far, 0u);

    psx_gte_set_far_threshold(2000);
    EXPECT_EQ(psx_gte_far_threshold(), 2000);
    EXPECT_EQ(project_x(100, 0x400), 178);
    psx_gte_far_stats(nullptr, nullptr, nullptr, nullptr);  // null outputs are allowed, and reset
    psx_gte_far_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);
}

// The gate counts only projections that would be scaled.
TEST_F(GteWidescreenScale, GateSeesOnlyScaledProjections) {
    psx_gte_set_far_gate(1);
    project_x(100);  // 1/1
    psx_gte_set_aspect(16, 9);
    set_suppressed(true);
    project_x(100);  // suppressed
    set_suppressed(false);
    psx_gte_set_far_gate(0);
    EXPECT_EQ(project_x(100, 0x400), 178);  // gate off: scaled whatever the depth
    uint64_t count = 99;
    psx_gte_far_stats(nullptr, nullptr, &count, nullptr);
    EXPECT_EQ(count, 0u);
}

}  // namespace
