// Display information and the display pixel read-out: 15-bit and 24-bit
// modes, VRAM wrapping, and the screen colour models with the PSX_SCREEN
// switch (read once per process, so each test that sets it runs alone).
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "tests/gpu/gp0_words.h"

using gp0w::rgb15;

namespace {

void start() {
    psx_gpu_reset();
    unsetenv("PSX_SCREEN");
}

bool operator==(const DisplayInfo &a, const DisplayInfo &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST(GpuDisplayInfo, WidthHeightDepthAndStart) {
    const struct {
        const char *name;
        std::vector<uint32_t> gp1;
        DisplayInfo info;
    } cases[] = {
        {"reset", {}, {0, 0, 256, 240, 0, 1}},
        {"hres1 1", {0x08000001}, {0, 0, 320, 240, 0, 1}},
        {"hres1 2", {0x08000002}, {0, 0, 512, 240, 0, 1}},
        {"hres1 3", {0x08000003}, {0, 0, 640, 240, 0, 1}},
        {"hres2", {0x08000040}, {0, 0, 368, 240, 0, 1}},
        {"hres2 wins over hres1", {0x08000043}, {0, 0, 368, 240, 0, 1}},
        // The vertical resolution bit gives 480 lines only with vertical
        // interlace (bit 5) on; alone it leaves 240 (these rows without
        // interlace gave 480 and 512 before).
        {"vres alone", {0x08000004}, {0, 0, 256, 240, 0, 1}},
        {"vres and interlace double", {0x08000024}, {0, 0, 256, 480, 0, 1}},
        {"interlace alone", {0x08000020}, {0, 0, 256, 240, 0, 1}},
        {"y2 equal to y1", {0x07000000 | 100 << 10 | 100}, {0, 0, 256, 240, 0, 1}},
        {"y2 equal to y1, vres", {0x07000000 | 100 << 10 | 100, 0x08000004}, {0, 0, 256, 240, 0, 1}},
        {"y2 equal to y1, vres and interlace", {0x07000000 | 100 << 10 | 100, 0x08000024}, {0, 0, 256, 480, 0, 1}},
        {"y2 below y1", {0x07000000 | 100 << 10 | 200}, {0, 0, 256, 240, 0, 1}},
        {"300 lines, vres alone", {0x07000000 | 300 << 10, 0x08000004}, {0, 0, 256, 300, 0, 1}},
        {"300 lines doubled, capped", {0x07000000 | 300 << 10, 0x08000024}, {0, 0, 256, 512, 0, 1}},
        {"1023 lines capped", {0x07000000 | 0x3FF << 10}, {0, 0, 256, 512, 0, 1}},
        {"24-bit, enabled, start", {0x08000011, 0x03000000, 0x05000000 | 17 << 10 | 640}, {640, 17, 320, 240, 1, 0}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (uint32_t w : c.gp1) psx_gpu_gp1_write(w);
        DisplayInfo info;
        std::memset(&info, 0x5A, sizeof info);
        psx_gpu_get_display_info(&info);
        EXPECT_TRUE(info == c.info) << info.x << " " << info.y << " " << info.width << " " << info.height << " "
                                    << info.depth24 << " " << info.disabled;
    }
    psx_gpu_get_display_info(nullptr);  // tolerated
}

// Without a colour table each 5-bit channel v becomes v << 3 (no low-bit fill).
TEST(GpuDisplayPixel, FifteenBitWithoutTable) {
    start();
    const DisplayInfo info = {100, 50, 320, 240, 0, 0};
    g_psx_vram[54 * 1024 + 103] = rgb15(31, 16, 1);
    g_psx_vram[54 * 1024 + 104] = 0xFFFF;  // the mask bit is not colour
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 3, 4), 0xFFF88008u);
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 4, 4), 0xFFF8F8F8u);
    uint8_t r = 1, g = 1, b = 1;
    psx_gpu_display_pixel_rgb(&info, 3, 4, &r, &g, &b);
    EXPECT_EQ(r, 248);
    EXPECT_EQ(g, 128);
    EXPECT_EQ(b, 8);
}

TEST(GpuDisplayPixel, FifteenBitWrapsAroundVram) {
    start();
    const DisplayInfo info = {1020, 510, 320, 240, 0, 0};
    g_psx_vram[1 * 1024 + 1] = rgb15(1, 2, 3);
    // (1020 + 5) & 0x3FF = 1, (510 + 3) & 0x1FF = 1.
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 5, 3), 0xFF081018u);
    // Coordinates the caller got wrong still land inside VRAM.
    const DisplayInfo odd = {-1, -1, 320, 240, 0, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&odd, 2, 2), 0xFF081018u);
    EXPECT_EQ(psx_gpu_display_pixel_argb(nullptr, 0, 0), 0xFF000000u);
    // (0x7FFFFFFF + 1) & 0x3FF = 0 and & 0x1FF = 0, without signed overflow.
    g_psx_vram[0] = rgb15(3, 2, 1);
    const DisplayInfo far = {INT32_MAX, INT32_MAX, 320, 240, 0, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&far, 1, 1), 0xFF181008u);
    const DisplayInfo far24 = {INT32_MAX, INT32_MAX, 320, 240, 1, 0};
    psx_gpu_display_pixel_argb(&far24, INT32_MAX, 1);
}

TEST(GpuDisplayPixel, TwentyFourBitReadsThreeBytesPerPixel) {
    start();
    // Row 0 bytes: 11 22 33 44 55 66.
    g_psx_vram[0] = 0x2211;
    g_psx_vram[1] = 0x4433;
    g_psx_vram[2] = 0x6655;
    const DisplayInfo info = {0, 0, 320, 240, 1, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), 0xFF112233u);
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 1, 0), 0xFF445566u);
    // Display X counts 16-bit units: start 1 begins at byte 2.
    const DisplayInfo shifted = {1, 0, 320, 240, 1, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&shifted, 0, 0), 0xFF334455u);
}

TEST(GpuDisplayPixel, TwentyFourBitBytesWrapWithinTheRow) {
    start();
    // Start 1023: bytes 2046, 2047 of row 3, then byte 0 of the same row.
    g_psx_vram[3 * 1024 + 1023] = 0xBBAA;
    g_psx_vram[3 * 1024 + 0] = 0x2211;
    const DisplayInfo info = {1023, 511, 320, 240, 1, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 4), 0xFFAABB11u);
}

TEST(GpuDisplayPixel, TwentyFourBitBypassesTheColourModel) {
    start();
    psx_gpu_set_screen_model(1);
    g_psx_vram[0] = 0x0000;
    g_psx_vram[1] = 0x0000;
    const DisplayInfo info = {0, 0, 320, 240, 1, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), 0xFF000000u);
}

// Black and white per model, as the colour-model rules give them.
TEST(GpuScreenModel, ModelsApplyToFifteenBitPixels) {
    start();
    g_psx_vram[0] = 0x0000;
    g_psx_vram[1] = 0x7FFF;
    const DisplayInfo info = {0, 0, 320, 240, 0, 0};
    const struct {
        int32_t model;
        uint32_t black, white;
    } cases[] = {
        {1, 0xFF0D0D0D, 0xFFF6F6F6},  // crt: 13, 246
        {2, 0xFF1D1D1D, 0xFFF4F4F4},  // composite: 29, 244
        {3, 0xFF070707, 0xFFF9F9F9},  // trinitron: 7, 249
        {0, 0xFF000000, 0xFFF8F8F8},  // raw: v << 3
        {1, 0xFF0D0D0D, 0xFFF6F6F6},
        {7, 0xFF000000, 0xFFF8F8F8},  // 4 and above select raw
        {2, 0xFF1D1D1D, 0xFFF4F4F4},
        {-3, 0xFF000000, 0xFFF8F8F8},
    };
    for (const auto &c : cases) {
        psx_gpu_set_screen_model(c.model);
        EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), c.black) << c.model;
        EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 1, 0), c.white) << c.model;
    }
    psx_gpu_set_screen_model(7);
    EXPECT_EQ(g_psx_gpu_screen_model, 0);
}

TEST(GpuScreenModel, EnvironmentSwitchOverridesARawConfiguration) {
    psx_gpu_reset();
    setenv("PSX_SCREEN", "trinitron", 1);
    psx_gpu_set_screen_model(0);
    const DisplayInfo info = {0, 0, 320, 240, 0, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), 0xFF070707u);
}

TEST(GpuScreenModel, EnvironmentSwitchRawTurnsTheModelOff) {
    psx_gpu_reset();
    setenv("PSX_SCREEN", "raw", 1);
    psx_gpu_set_screen_model(1);
    g_psx_vram[0] = 0x7FFF;
    const DisplayInfo info = {0, 0, 320, 240, 0, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), 0xFFF8F8F8u);
}

TEST(GpuScreenModel, UnknownEnvironmentNameIsIgnored) {
    psx_gpu_reset();
    setenv("PSX_SCREEN", "CRT", 1);
    psx_gpu_set_screen_model(1);
    const DisplayInfo info = {0, 0, 320, 240, 0, 0};
    EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 0, 0), 0xFF0D0D0Du);
}

}  // namespace
