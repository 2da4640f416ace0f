// GP1 commands, GPUSTAT, GPUREAD and the VBlank hook, against a recording
// backend.
#include <gtest/gtest.h>


#include <cstring>
#include <string>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "gpu/gpu.h"
#include "tests/gpu/gp0_words.h"
#include "tests/support/gpu_recorder.h"

using gp0w::gp0;
using gpurec::Call;

namespace {

void start() {
    gpurec::install();
    psx_gpu_reset();
    gpurec::calls().clear();
}

// After a reset: field bit 13 (1 while interlace is off), display disabled
// (bit 23), ready for commands (26) and DMA blocks (28).
constexpr uint32_t kResetStatus = 0x14802000;

TEST(GpuStatus, BitsFromEachRegister) {
    const struct {
        const char *name;
        std::vector<uint32_t> gp0_words;
        std::vector<uint32_t> gp1_words;
        uint32_t status;
    } cases[] = {
        {"reset", {}, {}, kResetStatus},
        {"draw mode page, semi, depth, dither, draw to display", {0xE10007FF}, {}, kResetStatus | 0x7FF},
        // Bit 15 needs GP1(09) first (this row read 0x8000 before).
        {"texture disable not allowed", {0xE1000800}, {}, kResetStatus},
        {"mask set", {0xE6000001}, {}, kResetStatus | 0x0800},
        {"mask check", {0xE6000002}, {}, kResetStatus | 0x1000},
        // hres1 3 (17-18), vres (19), video mode (20), 24-bit (21), interlace (22).
        {"display mode bits 0-5", {}, {0x0800003F}, kResetStatus | 0x007E0000},
        {"hres2", {}, {0x08000040}, kResetStatus | 0x00010000},
        {"reverse flag", {}, {0x08000080}, kResetStatus | 0x00004000},
        {"display enabled", {}, {0x03000000}, kResetStatus & ~0x00800000u},
        {"display enable takes bit 0 only", {}, {0x03FFFFFE}, kResetStatus & ~0x00800000u},
        {"bits 30-31 of a GP1 word are ignored", {}, {0xC3000000}, kResetStatus & ~0x00800000u},
        {"DMA direction 0", {}, {0x04000000}, kResetStatus},
        {"DMA direction 1", {}, {0x04000001}, kResetStatus | 0x02000000 | 0x20000000},
        {"DMA direction 2", {}, {0x04000002}, kResetStatus | 0x02000000 | 0x40000000},
        // Bit 25 follows the direction: 0 never; 1 the FIFO not full; 2 a
        // copy of bit 28; 3 a copy of bit 27, so 0 with no download armed
        // (this row read 0x02000000 before).
        {"DMA direction 3", {}, {0x04FFFFFF}, kResetStatus | 0x60000000},
        {"DMA direction 3, download armed", {0xC0000000, 0, 0x00010001}, {0x04000003},
         kResetStatus | 0x02000000 | 0x08000000 | 0x60000000},
        {"DMA direction 2, download armed", {0xC0000000, 0, 0x00010001}, {0x04000002},
         kResetStatus | 0x02000000 | 0x08000000 | 0x40000000},
        {"download armed", {0xC0000000, 0, 0x00010001}, {}, kResetStatus | 0x08000000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        for (uint32_t w : c.gp0_words) psx_gpu_gp0_write(w);
        for (uint32_t w : c.gp1_words) psx_gpu_gp1_write(w);
        EXPECT_EQ(psx_gpu_read_status(), c.status);
    }
}

TEST(GpuStatus, GpuInterruptFlag) {
    start();
    g_psx_gpu.irq1_flag = 1;
    EXPECT_EQ(psx_gpu_read_status(), kResetStatus | 0x01000000);
    psx_gpu_gp1_write(0x02000000);
    EXPECT_EQ(g_psx_gpu.irq1_flag, 0u);
    EXPECT_EQ(psx_gpu_read_status(), kResetStatus);
}

TEST(GpuStatus, InterlaceFieldBitFollowsTheFrames) {
    start();
    // Interlace off: bit 13 reads 1 whatever the field.
    psx_gpu_gp1_write(0x08000000);
    for (int f = 0; f < 3; f++) {
        EXPECT_EQ((psx_gpu_read_status() >> 13) & 1, 1u) << f;
        psx_gpu_vblank();
    }
    // 480 lines, interlaced (hres1 0, vres 1, interlace 1): bit 13 changes
    // at every VBlank and is the opposite of bit 31 while lines are shown
    // (mid-frame); bit 31 is 0 in VBlank.
    psx_gpu_gp1_write(0x08000024);
    uint32_t last = (psx_gpu_read_status() >> 13) & 1;
    for (int f = 0; f < 4; f++) {
        psx_gpu_vblank();
        g_psx_vblank_budget = 0;
        EXPECT_EQ(psx_gpu_read_status() >> 31, 0u) << f;
        g_psx_vblank_budget = PSX_VBLANK_PERIOD / 2;
        const uint32_t st = psx_gpu_read_status();
        EXPECT_NE((st >> 13) & 1, last) << f;
        EXPECT_NE((st >> 13) & 1, st >> 31) << f;
        last = (st >> 13) & 1;
    }
    g_psx_vblank_budget = 0;
    // Back to progressive: 1 again.
    psx_gpu_gp1_write(0x08000000);
    EXPECT_EQ((psx_gpu_read_status() >> 13) & 1, 1u);
}

// GPUSTAT bit 31 from the VBlank timer's position in the frame (263 lines of
// PSX_VBLANK_PERIOD / 263 cycles, the VBlank interrupt at the start): the
// blanking until the display range's lines begin, then each line's parity,
// or the field when interlaced. Not from how often it is read.
TEST(GpuLineParity, BitFollowsTheLineOnDisplay) {
    constexpr int64_t kLine = PSX_VBLANK_PERIOD / 263;  // 2146 cycles, rounded down
    const struct {
        const char *name;
        uint32_t gp1_08, y1, y2;  // display mode; range 0 means the reset one (16-256)
        uint32_t field;           // lcf
        int64_t at;               // cycles since the VBlank
        uint32_t bit;
    } rows[] = {
        // 240 lines shown: 23 blank lines first, then lines 16..255.
        {"blank start", 0x08000000, 0, 0, 0, 0, 0},
        {"last blank line", 0x08000000, 0, 0, 0, 23 * kLine - 200, 0},
        {"line 16", 0x08000000, 0, 0, 0, 23 * kLine + 200, 0},
        {"line 17", 0x08000000, 0, 0, 0, 24 * kLine + 200, 1},
        {"line 18", 0x08000000, 0, 0, 0, 25 * kLine + 200, 0},
        {"line 255", 0x08000000, 0, 0, 0, PSX_VBLANK_PERIOD - 1, 1},
        {"held VBlank", 0x08000000, 0, 0, 0, PSX_VBLANK_PERIOD + 5, 0},
        // Range 21..261 (240 lines): line 21 first, odd.
        {"odd first line", 0x08000000, 21, 261, 0, 23 * kLine + 200, 1},
        // 200 lines shown (40..240): 63 blank lines.
        {"short range blank", 0x08000000, 40, 240, 0, 62 * kLine + 200, 0},
        {"short range line 41", 0x08000000, 40, 240, 0, 64 * kLine + 200, 1},
        // Interlaced: the field on every shown line, 0 in VBlank.
        {"interlaced odd field", 0x08000024, 0, 0, 1, 24 * kLine + 200, 1},
        {"interlaced odd field, next line", 0x08000024, 0, 0, 1, 25 * kLine + 200, 1},
        {"interlaced even field", 0x08000024, 0, 0, 0, 24 * kLine + 200, 0},
        {"interlaced VBlank", 0x08000024, 0, 0, 1, 10 * kLine, 0},
    };
    for (const auto &r : rows) {
        start();
        psx_gpu_gp1_write(r.gp1_08);
        if (r.y2) psx_gpu_gp1_write(0x07000000 | r.y1 | r.y2 << 10);
        g_psx_gpu.lcf = r.field;
        g_psx_vblank_budget = (int32_t)r.at;
        // Reading does not move it.
        int other = 0;
        for (int k = 0; k < 3000; k++) other += (psx_gpu_read_status() >> 31) != r.bit;
        EXPECT_EQ(other, 0) << r.name;
    }
    g_psx_vblank_budget = 0;
}

TEST(Gp1, DisplayRegisters) {
    start();
    psx_gpu_gp1_write(0x05FFFFFF);
    EXPECT_EQ(g_psx_gpu.display_area_x, 1023u);
    EXPECT_EQ(g_psx_gpu.display_area_y, 511u);
    psx_gpu_gp1_write(0x05000000 | 100 << 10 | 64);
    EXPECT_EQ(g_psx_gpu.display_area_x, 64u);
    EXPECT_EQ(g_psx_gpu.display_area_y, 100u);
    psx_gpu_gp1_write(0x06ABC123);
    EXPECT_EQ(g_psx_gpu.h_display_x1, 0x123u);
    EXPECT_EQ(g_psx_gpu.h_display_x2, 0xABCu);
    psx_gpu_gp1_write(0x07FFFFFF);
    EXPECT_EQ(g_psx_gpu.v_display_y1, 0x3FFu);
    EXPECT_EQ(g_psx_gpu.v_display_y2, 0x3FFu);
    psx_gpu_gp1_write(0x07000000 | 250 << 10 | 20);
    EXPECT_EQ(g_psx_gpu.v_display_y1, 20u);
    EXPECT_EQ(g_psx_gpu.v_display_y2, 250u);
    psx_gpu_gp1_write(0x080000A5);  // hres1 1, vres 1, video mode 0, 24-bit 0, interlace 1, hres2 0, reverse 1
    EXPECT_EQ(g_psx_gpu.hres1, 1u);
    EXPECT_EQ(g_psx_gpu.vres, 1u);
    EXPECT_EQ(g_psx_gpu.video_mode, 0u);
    EXPECT_EQ(g_psx_gpu.display_depth, 0u);
    EXPECT_EQ(g_psx_gpu.vertical_interlace, 1u);
    EXPECT_EQ(g_psx_gpu.hres2, 0u);
    EXPECT_EQ(g_psx_gpu.reverse_flag, 1u);
}

TEST(Gp1, DisplayStartHistoryKeepsFourDistinctValues) {
    start();
    for (uint32_t x : {0u, 320u, 0u, 640u, 960u, 128u}) psx_gpu_gp1_write(0x05000000 | x);
    EXPECT_EQ(g_psx_gpu_display_x_history.count, 4u);
    const uint32_t want[4] = {320, 640, 960, 128};
    for (int i = 0; i < 4; i++) EXPECT_EQ(g_psx_gpu_display_x_history.x[i], want[i]) << i;
    // A reset leaves the history alone.
    psx_gpu_gp1_write(0x00000000);
    EXPECT_EQ(g_psx_gpu_display_x_history.count, 4u);
    EXPECT_EQ(g_psx_gpu_display_x_history.x[3], 128u);
}

TEST(Gp1, InformationLatchedForGpuRead) {
    start();
    gp0({0xE2012345, 0xE3001C05, 0xE403BD3F, gp0w::offset(-1, -2)});
    const struct {
        uint32_t gp1;
        uint32_t latch;
    } cases[] = {
        {0x10000002, 0x12345},
        {0x10000003, 7 << 10 | 5},
        {0x10000004, 239 << 10 | 319},
        // (-2 << 11) & 0x3FF800 = 0x3FF000; -1 & 0x7FF = 0x7FF.
        {0x10000005, 0x3FF7FF},
        {0x10000007, 2},
        {0x10000008, 0},
        {0x1F000017, 2},  // every command 0x10-0x1F; bits 0-3 select
        {0x10000006, 2},  // unchanged
        {0x1000000F, 2},  // unchanged
        {0x10000000, 2},  // unchanged
    };
    for (const auto &c : cases) {
        psx_gpu_gp1_write(c.gp1);
        EXPECT_EQ(psx_gpu_read_data(), c.latch) << std::hex << c.gp1;
    }
}

TEST(Gp1, ResetRestoresTheRegistersButKeepsVram) {
    start();
    gp0({0xE1000FFF, 0xE2000123, 0xE3000401, 0xE4000401, gp0w::offset(3, 4), 0xE6000003, 0x20000000});
    psx_gpu_gp1_write(0x03000000);
    psx_gpu_gp1_write(0x04000002);
    psx_gpu_gp1_write(0x05000140);
    psx_gpu_gp1_write(0x0800007F);
    psx_gpu_vblank();
    g_psx_vram[5] = 0x1234;
    gpurec::calls().clear();

    psx_gpu_gp1_write(0x00FFFFFF);
    // The backend also gets the zeroed draw area (this list held init alone before).
    EXPECT_EQ(gpurec::calls(), (std::vector<Call>{{"init", {1}}, {"set_draw_area", {0, 0, 0, 0}}}));
    EXPECT_EQ(g_psx_vram[5], 0x1234) << "GP1(00) does not clear VRAM";
    EXPECT_EQ(psx_gpu_read_status(), kResetStatus);
    const GpuState &s = g_psx_gpu;
    EXPECT_EQ(s.gp0_state, 0u);
    EXPECT_EQ(s.gp0_words_collected, 0u);
    EXPECT_EQ(s.gp0_words_needed, 0u);
    EXPECT_EQ(s.texture_window_value, 0u);
    EXPECT_EQ(s.draw_area_left, 0u);
    EXPECT_EQ(s.draw_area_bottom, 0u);
    EXPECT_EQ(s.draw_offset_x, 0);
    EXPECT_EQ(s.draw_offset_y, 0);
    EXPECT_EQ(s.display_area_x, 0u);
    EXPECT_EQ(s.h_display_x1, 0x200u);
    EXPECT_EQ(s.h_display_x2, 0xC00u);
    EXPECT_EQ(s.v_display_y1, 16u);
    EXPECT_EQ(s.v_display_y2, 256u);
    EXPECT_EQ(s.gpuread_latch, 0u);
}

TEST(Gp1, StartupResetClearsVram) {
    gpurec::install();
    g_psx_vram[777] = 0x4321;
    psx_gpu_reset();
    EXPECT_EQ(g_psx_vram[777], 0);
    EXPECT_EQ(gpurec::calls(), (std::vector<Call>{{"init", {1}}, {"set_draw_area", {0, 0, 0, 0}}}));
    EXPECT_EQ(psx_gpu_read_status(), kResetStatus);
}

TEST(Gp1, ResetCommandBufferAbandonsACommandButKeepsDrawingState) {
    start();
    gp0({0xE1000353, gp0w::offset(10, -5), 0x20000000, gp0w::vert(0, 0)});
    psx_gpu_gp1_write(0x01000000);
    EXPECT_EQ(g_psx_gpu.gp0_state, 0u);
    EXPECT_EQ(g_psx_gpu.gp0_words_collected, 0u);
    EXPECT_EQ(g_psx_gpu.gp0_words_needed, 0u);
    EXPECT_EQ(g_psx_gpu.texpage_x, 3u);
    EXPECT_EQ(g_psx_gpu.draw_offset_x, 10);
    gpurec::calls().clear();
    gp0({0x680000F8, gp0w::vert(1, 1)});
    EXPECT_EQ(gpurec::drawing(), (std::vector<Call>{{"set_semi", {0, 2}}, {"draw_rect_flat", {11, -4, 1, 1, 0x1F}}}));
}

// ---- GPUREAD ----

TEST(GpuRead, DownloadsPixelsTwoPerWord) {
    start();
    gpurec::px(10, 20) = 0x1111;
    gpurec::px(11, 20) = 0x2222;
    gpurec::px(12, 20) = 0x3333;
    gp0({0xC0000000, 0x0014000A, 0x00010002});
    EXPECT_EQ(psx_gpu_read_data(), 0x22221111u);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 0u);
    EXPECT_EQ(psx_gpu_read_data(), 0x22221111u) << "after the download the latch is read";

    gp0({0xC0000000, 0x0014000A, 0x00010003});
    EXPECT_EQ(psx_gpu_read_status() & 0x08000000, 0x08000000u);
    EXPECT_EQ(psx_gpu_read_data(), 0x22221111u);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 1u);
    // The third pixel alone, in the low half.
    EXPECT_EQ(psx_gpu_read_data(), 0x00003333u);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 0u);
    EXPECT_EQ(psx_gpu_read_status() & 0x08000000, 0u);
    // The GP0 state never changed: a command may follow at once.
    EXPECT_EQ(g_psx_gpu.gp0_state, 0u);
}

TEST(GpuRead, DownloadWrapsAroundVram) {
    start();
    gpurec::px(1023, 511) = 1;
    gpurec::px(0, 511) = 2;
    gpurec::px(1023, 0) = 3;
    gpurec::px(0, 0) = 4;
    gp0({0xC0000000, 0x01FF03FF, 0x00020002});
    EXPECT_EQ(psx_gpu_read_data(), 0x00020001u);
    EXPECT_EQ(psx_gpu_read_data(), 0x00040003u);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 0u);
    EXPECT_EQ(gpurec::calls_of("read_pixel"), (std::vector<Call>{{"read_pixel", {1023, 511}},
                                                                 {"read_pixel", {0, 511}},
                                                                 {"read_pixel", {1023, 0}},
                                                                 {"read_pixel", {0, 0}}}));
}

TEST(GpuRead, ZeroSizeMeansWholeVram) {
    start();
    gp0({0xC0000000, 0, 0});
    EXPECT_EQ(g_psx_gpu.vram_read_w, 1024);
    EXPECT_EQ(g_psx_gpu.vram_read_h, 512);
    EXPECT_EQ(g_psx_gpu.vram_read_active, 1u);
}

// ---- VBlank ----

int g_frames = 0;
uint32_t g_lcf_seen = 0, g_istat_seen = 0;
void on_frame() {
    g_frames++;
    g_lcf_seen = g_psx_gpu.lcf;
    g_istat_seen = g_psx_i_stat;
}

TEST(GpuVBlank, TogglesTheFieldRaisesLineZeroThenRunsTheCallback) {
    start();
    g_psx_i_stat = 0;
    psx_gpu_vblank();  // no callback registered yet
    EXPECT_EQ(g_psx_gpu.lcf, 1u);
    psx_gpu_set_frame_callback(on_frame);
    g_psx_i_stat = 0;
    psx_gpu_vblank();
    EXPECT_EQ(g_frames, 1);
    EXPECT_EQ(g_lcf_seen, 0u);
    EXPECT_EQ(g_istat_seen, 1u << PSX_IRQ_VBLANK) << "the callback runs last";
    psx_gpu_vblank();
    EXPECT_EQ(g_frames, 2);
    EXPECT_EQ(g_lcf_seen, 1u);
}

TEST(GpuVBlank, DrivenByTheVBlankTimerOncePerFrame) {
    start();
    psx_gpu_set_frame_callback(on_frame);
    psx_vblank_add_cycles(PSX_VBLANK_PERIOD - 1);
    EXPECT_EQ(g_frames, 0);
    psx_vblank_add_cycles(1);
    EXPECT_EQ(g_frames, 1);
    EXPECT_EQ(g_psx_gpu.lcf, 1u);
    psx_vblank_add_cycles(2 * PSX_VBLANK_PERIOD);
    EXPECT_EQ(g_frames, 3);
    EXPECT_EQ(g_psx_gpu.lcf, 1u);
}

// ---- commands the console ignores ----

TEST(Gp1Ignored, UnusedCommandsChangeNothingAndNeverEndTheProgram) {
    // 0x0A-0x0F and 0x20-0x3F (bit 29 set), also with bits 30-31 set.
    const uint32_t words[] = {0x0A000000, 0x0F123456, 0x4F000000, 0x20000000, 0x60000000,
                              0x3FABCDEF, 0xE0000001, 0xFFFFFFFF, 0x2A000001};
    for (uint32_t w : words) {
        SCOPED_TRACE(w);
        start();
        gp0({0xE1000123});
        const uint32_t status = psx_gpu_read_status();
        const GpuState before = g_psx_gpu;
        psx_gpu_gp1_write(w);
        EXPECT_EQ(psx_gpu_read_status(), status);
        EXPECT_EQ(std::memcmp(&before, &g_psx_gpu, sizeof before), 0);
        EXPECT_TRUE(gpurec::drawing().empty());
    }
    // A command repeats every 0x40: 0x43 is GP1(03).
    start();
    psx_gpu_gp1_write(0x43000000);
    EXPECT_EQ(g_psx_gpu.display_disabled, 0u);
}

TEST(Gp1Ignored, TextureDisablePermission) {
    start();
    // Not allowed: E1 bit 11 and a page attribute's bit 11 store 0.
    gp0({0xE1000800});
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u);
    // Allowed (GP1(09) bit 0; 0x49 is the same command): both store the bit.
    psx_gpu_gp1_write(0x49000001);
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u) << "the permission alone changes nothing";
    gp0({0xE1000800});
    EXPECT_EQ(g_psx_gpu.texture_disable, 1u);
    gp0({0xE1000000});
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u);
    // Textured triangle with page attribute bit 11 (word bit 27).
    gp0({0x24808080, 0, 0, gp0w::vert(4, 0), 0x08000000, gp0w::vert(0, 4), 0});
    EXPECT_EQ(g_psx_gpu.texture_disable, 1u);
    // Clearing the permission keeps the stored bit; later words store 0.
    psx_gpu_gp1_write(0x09000000);
    EXPECT_EQ(g_psx_gpu.texture_disable, 1u);
    EXPECT_EQ(psx_gpu_read_status() & 0x8000, 0x8000u);
    gp0({0xE1000800});
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u);
    // GP1(00) clears the permission.
    psx_gpu_gp1_write(0x09000001);
    psx_gpu_gp1_write(0x00000000);
    gp0({0xE1000800});
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u);
    EXPECT_EQ(g_psx_gpu_texture_disable_allowed, 0u);
}

}  // namespace
