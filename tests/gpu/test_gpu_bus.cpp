// A guest's view: GP1 and GP0 words stored through the memory bus draw a
// scene with the software backend, and the display read-out shows the pixels
// the drawing rules give. Set CORVANE_TEST_PNG_DIR to keep the frame as a PNG.
#include <gtest/gtest.h>

#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "diagnostics/trace.h"
#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "tests/gpu/gp0_words.h"

using gp0w::rgb15;
using gp0w::vert;

namespace {

constexpr uint32_t kGp0 = 0x1F801810, kGp1 = 0x1F801814;

void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) psx_mem_write32(kGp0, w);
}
void gp1(uint32_t w) { psx_mem_write32(kGp1, w); }

// Texel (i, j) of the 8 x 8 test texture; never 0, which would be transparent.
uint16_t texel(int i, int j) { return rgb15(4 * i + 1, 4 * j + 1, 20); }

// The display read-out of a 15-bit pixel without a colour table: v << 3 per channel.
constexpr uint32_t argb(int r5, int g5, int b5) {
    return 0xFF000000u | (uint32_t)(r5 << 3) << 16 | (uint32_t)(g5 << 3) << 8 | (uint32_t)(b5 << 3);
}

void save_png(const DisplayInfo &info) {
    const char *dir = std::getenv("CORVANE_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    std::vector<uint8_t> rgba((size_t)info.width * info.height * 4);
    for (int y = 0; y < info.height; y++)
        for (int x = 0; x < info.width; x++) {
            const uint32_t p = psx_gpu_display_pixel_argb(&info, x, y);
            uint8_t *o = &rgba[((size_t)y * info.width + x) * 4];
            o[0] = (uint8_t)(p >> 16);
            o[1] = (uint8_t)(p >> 8);
            o[2] = (uint8_t)p;
            o[3] = 255;
        }
    const std::string path = std::string(dir) + "/GpuBus.GuestDrawsAScene.png";
    EXPECT_NE(stbi_write_png(path.c_str(), info.width, info.height, 4, rgba.data(), info.width * 4), 0) << path;
}

TEST(GpuBus, GuestDrawsAScene) {
    psx_render_select(PSX_RENDERER_SOFTWARE);
    psx_gpu_reset();

    // Display: 320 x 240 at VRAM (0, 0), switched on.
    gp1(0x00000000);
    gp1(0x08000001);
    gp1(0x05000000);
    gp1(0x03000000);
    // Texture page at X 640 (10 x 64), 15-bit texels, semi-transparency mode 1 (B + F);
    // draw area 0,0 .. 319,239; no offset; no mask.
    gp0({0xE100012A, 0xE3000000, 0xE403BD3F, 0xE5000000, 0xE6000000});

    // Background: 0x402010 -> (2, 4, 8). Width (320 + 15) & 0x7F0 = 320.
    gp0({0x02402010, 0x00000000, 0x00F00140});
    // Red 40 x 20 rectangle at (20, 30).
    gp0({0x600000F8, vert(20, 30), 0x00140028});
    // Green quad (100, 20) .. (180, 100).
    gp0({0x2800F800, vert(100, 20), vert(180, 20), vert(100, 100), vert(180, 100)});
    // Blue triangle with its right angle at (200, 20).
    gp0({0x20F80000, vert(200, 20), vert(300, 20), vert(200, 120)});
    // An 8 x 8 texture uploaded to (640, 0): 32 words, two texels each, row by row.
    gp0({0xA0000000, 0x00000280, 0x00080008});
    for (int k = 0; k < 32; k++) {
        const int p = 2 * k;
        psx_mem_write32(kGp0, (uint32_t)texel(p % 8, p / 8) | (uint32_t)texel((p + 1) % 8, (p + 1) / 8) << 16);
    }
    // Raw 8 x 8 sprite at (20, 100) from texel (0, 0).
    gp0({0x75000000, vert(20, 100), 0x00000000});
    // White line along row 200 from x 20 to 120.
    gp0({0x40FFFFFF, vert(20, 200), vert(120, 200)});
    // Semi-transparent grey (0x404040 -> 8, 8, 8) 30 x 30 at (250, 150), blended B + F.
    gp0({0x62404040, vert(250, 150), 0x001E001E});

    DisplayInfo info;
    psx_gpu_get_display_info(&info);
    EXPECT_EQ(info.x, 0);
    EXPECT_EQ(info.y, 0);
    EXPECT_EQ(info.width, 320);
    EXPECT_EQ(info.height, 240);
    EXPECT_EQ(info.depth24, 0);
    EXPECT_EQ(info.disabled, 0);
    save_png(info);

    const uint32_t bg = argb(2, 4, 8), red = argb(31, 0, 0), green = argb(0, 31, 0), blue = argb(0, 0, 31);
    const uint32_t white = argb(31, 31, 31), blended = argb(2 + 8, 4 + 8, 8 + 8);
    const struct {
        int x, y;
        uint32_t want;
    } points[] = {
        {0, 0, bg},        {319, 239, bg},    {5, 5, bg},
        {20, 30, red},     {59, 49, red},     {60, 30, bg},     {20, 50, bg},   {19, 30, bg},
        {140, 60, green},  {101, 21, green},  {190, 60, bg},
        {210, 30, blue},   {240, 50, blue},   {290, 110, bg},
        {28, 100, bg},     {20, 108, bg},
        {20, 200, white},  {70, 200, white},  {120, 200, white}, {121, 200, bg}, {70, 201, bg},
        {250, 150, blended}, {279, 179, blended}, {280, 150, bg}, {250, 180, bg},
    };
    for (const auto &p : points)
        EXPECT_EQ(psx_gpu_display_pixel_argb(&info, p.x, p.y), p.want) << p.x << "," << p.y;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) {
            const uint16_t t = texel(i, j);
            EXPECT_EQ(psx_gpu_display_pixel_argb(&info, 20 + i, 100 + j), argb(t & 31, (t >> 5) & 31, t >> 10))
                << i << "," << j;
        }
}

TEST(GpuBus, GpuReadAndStatusThroughTheBus) {
    psx_gpu_reset();
    g_psx_vram[5 * 1024 + 7] = 0x1234;
    g_psx_vram[5 * 1024 + 8] = 0x5678;
    gp0({0xC0000000, 0x00050007, 0x00010002});
    EXPECT_EQ(psx_mem_read32(kGp1) & 0x08000000, 0x08000000u);
    EXPECT_EQ(psx_mem_read32(kGp0), 0x56781234u);
    EXPECT_EQ(psx_mem_read32(kGp1) & 0x08000000, 0u);
}

// The BIOS routine at ROM 0xBFC38B1C sends a packet whose address is in a0;
// its words carry that packet's RAM address, as DMA-sent words do.
TEST(GpuBus, BiosGp0StoreCarriesThePacketAddress) {
    psx_gpu_reset();
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[4] = 0x80051004;
    psx_trace_set_cpu(&ctx);
    g_psx_last_store_pc = 0xBFC38B1C;
    gp0({0x680000F8, vert(1, 1)});
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, (0x80051004u - 4) & 0x1FFFFC);
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x51000u);
    std::vector<Gp0TraceEntry> e(8);
    const uint32_t n = psx_gpu_frame_dump(0, e.data(), (uint32_t)e.size());
    ASSERT_GT(n, 0u);
    EXPECT_EQ(e[n - 1].src, 0x51000u);
    EXPECT_EQ(e[n - 1].pc, 0xBFC38B1Cu);

    // Any other store pc: the port address.
    g_psx_last_store_pc = 0xBFC38B20;
    gp0({0xE1000000});
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x1F801810u);
    // The BIOS pc without a registered context: the port address too.
    psx_trace_set_cpu(nullptr);
    g_psx_last_store_pc = 0xBFC38B1C;
    gp0({0xE1000000});
    EXPECT_EQ(g_psx_gpu.gp0_cmd_source_addr, 0x1F801810u);
}

}  // namespace
