// The GPU snapshot section: layout, round trip, refusal of blobs the command
// processor could never have produced, and the drawing state pushed to the
// backend after a restore.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "gpu/gpu.h"
#include "tests/gpu/gp0_words.h"
#include "tests/support/gpu_recorder.h"

using gp0w::gp0;
using gp0w::vert;
using gpurec::Call;

namespace {

using Blob = std::vector<uint8_t>;

void start() {
    gpurec::install();
    psx_gpu_reset();
    gpurec::calls().clear();
}

Blob save() {
    Blob b(psx_gpu_snapshot_size(), 0xEE);
    psx_gpu_snapshot_save(b.data());
    return b;
}

uint32_t get32(const Blob &b, size_t off) {
    return (uint32_t)b[off] | (uint32_t)b[off + 1] << 8 | (uint32_t)b[off + 2] << 16 | (uint32_t)b[off + 3] << 24;
}
uint16_t get16(const Blob &b, size_t off) { return (uint16_t)(b[off] | b[off + 1] << 8); }
void put32(Blob &b, size_t off, uint32_t v) {
    for (int i = 0; i < 4; i++) b[off + i] = (uint8_t)(v >> (8 * i));
}
void put16(Blob &b, size_t off, uint16_t v) {
    b[off] = (uint8_t)v;
    b[off + 1] = (uint8_t)(v >> 8);
}

// A GPU in the middle of things: drawing state set, display configured, a
// flat triangle half collected.
void busy_gpu() {
    gp0({0xE1000353, 0xE2012345, 0xE3004805, 0xE4043D3F, gp0w::offset(-7, 9), 0xE6000002});
    psx_gpu_gp1_write(0x03000000);
    psx_gpu_gp1_write(0x04000002);
    psx_gpu_gp1_write(0x05000000 | 20 << 10 | 320);
    psx_gpu_gp1_write(0x06C60260);
    psx_gpu_gp1_write(0x07000000 | 250 << 10 | 20);
    psx_gpu_gp1_write(0x08000029);
    psx_gpu_set_source_addr(0x00012340);
    gp0({0x220000F8, vert(1, 2)});
    psx_gpu_vblank();
}

TEST(GpuSnapshot, SizeAndLayout) {
    EXPECT_EQ(psx_gpu_snapshot_size(), 276u);
    start();
    busy_gpu();
    const Blob b = save();
    EXPECT_EQ(get32(b, 0x00), 3u);            // texpage_x
    EXPECT_EQ(get32(b, 0x08), 2u);            // semi_transparency
    EXPECT_EQ(get32(b, 0x1C), 0x12345u);      // texture_window_value
    EXPECT_EQ(get32(b, 0x24), 1u);            // check_mask_bit
    EXPECT_EQ(get32(b, 0x30), 5u);            // draw_area_left
    EXPECT_EQ(get32(b, 0x34), 18u);           // draw_area_top (0x4805 >> 10)
    EXPECT_EQ(get32(b, 0x38), 319u);          // draw_area_right
    EXPECT_EQ(get32(b, 0x3C), 271u);          // draw_area_bottom (0x43D3F >> 10)
    EXPECT_EQ(get32(b, 0x40), 0xFFFFFFF9u);   // draw_offset_x -7
    EXPECT_EQ(get32(b, 0x44), 9u);            // draw_offset_y
    EXPECT_EQ(get32(b, 0x48), 1u);            // hres1 (0x29: 1)
    EXPECT_EQ(get32(b, 0x5C), 1u);            // vertical_interlace (0x29 bit 5)
    EXPECT_EQ(get32(b, 0x60), 0u);            // display_disabled
    EXPECT_EQ(get32(b, 0x68), 2u);            // dma_direction
    EXPECT_EQ(get32(b, 0x6C), 1u);            // lcf after one VBlank
    EXPECT_EQ(get32(b, 0x70), 320u);          // display_area_x
    EXPECT_EQ(get32(b, 0x74), 20u);           // display_area_y
    EXPECT_EQ(get32(b, 0x78), 0x260u);        // h_display_x1
    EXPECT_EQ(get32(b, 0x7C), 0xC60u);        // h_display_x2
    EXPECT_EQ(get32(b, 0x80), 20u);           // v_display_y1
    EXPECT_EQ(get32(b, 0x84), 250u);          // v_display_y2
    EXPECT_EQ(get32(b, 0x8C), 1u);            // gp0_state: collecting
    EXPECT_EQ(get32(b, 0x90), 0x220000F8u);   // gp0_cmd_buf[0]
    EXPECT_EQ(get32(b, 0x94), vert(1, 2));    // gp0_cmd_buf[1]
    EXPECT_EQ(get32(b, 0xD0), 2u);            // gp0_words_collected
    EXPECT_EQ(get32(b, 0xD4), 4u);            // gp0_words_needed
    EXPECT_EQ(get32(b, 0xD8), 0x00012340u);   // gp0_next_source_addr
    EXPECT_EQ(get32(b, 0xDC), 0x00012340u);   // gp0_cmd_source_addr
}

TEST(GpuSnapshot, UnalignedPolylineAndTransferFields) {
    start();
    // Polyline colours are 24-bit in memory and 15-bit in the section
    // (this row stored a 15-bit 0x1234 before).
    g_psx_gpu.polyline_color = 0x1A2B3C;
    g_psx_gpu.polyline_prev_x = -300;
    g_psx_gpu.polyline_prev_y = 0x01020304;
    g_psx_gpu.polyline_prev_c = 0xF8F0E8;
    g_psx_gpu.polyline_semi_trans = 1;
    g_psx_gpu.polyline_has_prev = 2;
    g_psx_gpu.vram_write_x = 0x111;
    g_psx_gpu.vram_write_row = 0x66;
    g_psx_gpu.vram_write_h = 0x1FF;
    g_psx_gpu.vram_write_remaining = 0xABCDE;
    g_psx_gpu.vram_read_active = 1;
    g_psx_gpu.vram_read_x = 0x3FE;
    g_psx_gpu.vram_read_row = 0x77;
    g_psx_gpu.vram_read_h = 0x100;
    const Blob b = save();
    EXPECT_EQ(get16(b, 0xE0), 7 | 5 << 5 | 3 << 10);  // 0x3C, 0x2B, 0x1A >> 3
    EXPECT_EQ(get32(b, 0xE2), (uint32_t)-300);
    EXPECT_EQ(get32(b, 0xE6), 0x01020304u);
    EXPECT_EQ(get16(b, 0xEA), 29 | 30 << 5 | 31 << 10);  // 0xE8, 0xF0, 0xF8 >> 3
    EXPECT_EQ(get32(b, 0xEC), 1u);
    EXPECT_EQ(get32(b, 0xF0), 2u);
    EXPECT_EQ(get16(b, 0xF4), 0x111);
    EXPECT_EQ(get16(b, 0xFA), 0x1FF);
    EXPECT_EQ(get16(b, 0xFE), 0x66);
    EXPECT_EQ(get32(b, 0x100), 0xABCDEu);
    EXPECT_EQ(get32(b, 0x104), 1u);
    EXPECT_EQ(get16(b, 0x108), 0x3FE);
    EXPECT_EQ(get16(b, 0x10E), 0x100);
    EXPECT_EQ(get16(b, 0x112), 0x77);
}

TEST(GpuSnapshot, RoundTripResumesTheCommandInCollection) {
    start();
    busy_gpu();
    const Blob a = save();
    const GpuState before = g_psx_gpu;

    psx_gpu_reset();
    gpurec::calls().clear();
    ASSERT_EQ(psx_gpu_snapshot_restore(a.data(), (uint32_t)a.size()), 1);
    EXPECT_EQ(save(), a);
    EXPECT_EQ(std::memcmp(&g_psx_gpu, &before, sizeof before), 0);

    // The half-collected triangle finishes with the restored offset (-7, 9) and semi mode 2.
    gpurec::calls().clear();
    // (The third vertex was (5, 6), collinear and now dropped.)
    gp0({vert(3, 4), vert(5, 7)});
    EXPECT_EQ(gpurec::drawing(), (std::vector<Call>{{"set_semi", {1, 2}},
                                                    {"draw_tri_flat", {-6, 11, -4, 13, -2, 16, 0x1F}}}));
}

TEST(GpuSnapshot, RestoreInAPolylineWidensItsColours) {
    start();
    // Shaded polyline from 0x123456 at (0,0); its next colour 0x0000FF is read.
    gp0({0x58123456, vert(0, 0), 0x000000FF});
    const Blob a = save();
    psx_gpu_reset();
    ASSERT_EQ(psx_gpu_snapshot_restore(a.data(), (uint32_t)a.size()), 1);
    gpurec::calls().clear();
    gp0({vert(4, 0), 0x55555555});
    // 0x56, 0x34, 0x12 keep 10, 6, 2 in 5 bits and come back as 0x50, 0x30,
    // 0x10; 0xFF keeps 31 and comes back as 0xF8.
    EXPECT_EQ(gpurec::calls_of("draw_line_shaded"),
              (std::vector<Call>{{"draw_line_shaded", {0, 0, 0x103050, 4, 0, 0xF8}}}));
}

TEST(GpuSnapshot, RestorePushesTheDrawingStateToTheBackend) {
    start();
    busy_gpu();
    const Blob a = save();
    psx_gpu_reset();
    gpurec::calls().clear();
    ASSERT_EQ(psx_gpu_snapshot_restore(a.data(), (uint32_t)a.size()), 1);
    EXPECT_EQ(gpurec::calls(), (std::vector<Call>{{"set_draw_area", {5, 18, 319, 271}},
                                                  {"set_draw_offset", {-7, 9}},
                                                  {"set_mask", {0, 1}},
                                                  {"set_texture_window", {0x12345}}}));
}

TEST(GpuSnapshot, WrongSizeChangesNothing) {
    start();
    busy_gpu();
    const Blob a = save();
    const GpuState before = g_psx_gpu;
    gpurec::calls().clear();
    Blob other = a;
    put32(other, 0x00, 9);
    other.push_back(0);
    for (uint32_t size : {0u, 275u, 277u, 552u}) {
        EXPECT_EQ(psx_gpu_snapshot_restore(other.data(), size), 0) << size;
        EXPECT_EQ(std::memcmp(&g_psx_gpu, &before, sizeof before), 0) << size;
    }
    EXPECT_EQ(psx_gpu_snapshot_restore(nullptr, 276), 0);
    EXPECT_TRUE(gpurec::calls().empty());
}

TEST(GpuSnapshot, ImpossibleValuesAreRefusedWithNothingChanged) {
    struct Patch {
        size_t off;
        int width;
        uint32_t value;
    };
    const struct {
        const char *name;
        std::vector<Patch> patches;
    } cases[] = {
        {"gp0_state 5", {{0x8C, 4, 5}}},
        {"gp0_state huge", {{0x8C, 4, 0x80000001}}},
        {"gp0_words_needed 17", {{0xD4, 4, 17}}},
        {"collected beyond needed while collecting", {{0xD0, 4, 5}, {0xD4, 4, 4}}},
        // The next word would land in gp0_cmd_buf[16].
        {"collected equal to a needed count of 16 while collecting", {{0xD0, 4, 16}, {0xD4, 4, 16}}},
        {"polyline_has_prev 3", {{0xF0, 4, 3}}},
        {"hres1 4", {{0x48, 4, 4}}},
        {"dma_direction 4", {{0x68, 4, 4}}},
        {"write column beyond width", {{0xF8, 2, 4}, {0xFC, 2, 5}}},
        {"write row beyond height", {{0xFA, 2, 2}, {0xFE, 2, 3}}},
        {"read column beyond width", {{0x10C, 2, 1}, {0x110, 2, 2}}},
        {"read row beyond height", {{0x10E, 2, 0}, {0x112, 2, 1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        start();
        busy_gpu();
        Blob b = save();
        for (const Patch &p : c.patches) {
            if (p.width == 4)
                put32(b, p.off, p.value);
            else
                put16(b, p.off, (uint16_t)p.value);
        }
        const GpuState before = g_psx_gpu;
        gpurec::calls().clear();
        EXPECT_EQ(psx_gpu_snapshot_restore(b.data(), (uint32_t)b.size()), 0);
        EXPECT_EQ(std::memcmp(&g_psx_gpu, &before, sizeof before), 0);
        EXPECT_TRUE(gpurec::calls().empty());
    }
}

TEST(GpuSnapshot, ValuesAtTheirLimitsAreAccepted) {
    start();
    busy_gpu();
    Blob b = save();
    put32(b, 0x8C, 4);   // shaded polyline
    put32(b, 0xF0, 2);   // colour read, vertex awaited
    put32(b, 0x48, 3);   // hres1
    put32(b, 0x68, 3);   // dma_direction
    put32(b, 0xD0, 9);   // collected beyond needed, but not collecting
    put32(b, 0xD4, 16);
    put16(b, 0xF8, 4);   // a finished upload leaves row = height
    put16(b, 0xFA, 2);
    put16(b, 0xFC, 4);
    put16(b, 0xFE, 2);
    EXPECT_EQ(psx_gpu_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(g_psx_gpu.gp0_state, 4u);
    EXPECT_EQ(g_psx_gpu.hres1, 3u);
}

TEST(GpuSnapshot, RegistersAreMaskedToTheirWidths) {
    start();
    Blob b = save();
    put32(b, 0x00, 0xFFFFFFFF);  // texpage_x: 4 bits
    put32(b, 0x1C, 0xFFFFFFFF);  // texture_window_value: 20 bits
    put32(b, 0x20, 0x00000006);  // set_mask_bit: 1 bit
    put32(b, 0x30, 0x0000FFFF);  // draw_area_left: 10 bits
    put32(b, 0x40, 0x00000400);  // draw_offset_x: signed 11 bits, -1024
    put32(b, 0x44, 0xFFFFF7FF);  // draw_offset_y: 0x7FF is -1
    put32(b, 0x6C, 0x00000002);  // lcf: 1 bit
    put32(b, 0x74, 0xFFFFFFFF);  // display_area_y: 9 bits
    put32(b, 0x7C, 0xFFFFFFFF);  // h_display_x2: 12 bits
    put32(b, 0x84, 0xFFFFFFFF);  // v_display_y2: 10 bits
    put16(b, 0xE0, 0xFFFF);      // polyline_color: 15 bits
    put32(b, 0xEC, 0x00000003);  // polyline_semi_trans: 1 bit
    ASSERT_EQ(psx_gpu_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(g_psx_gpu.texpage_x, 0xFu);
    EXPECT_EQ(g_psx_gpu.texture_window_value, 0xFFFFFu);
    EXPECT_EQ(g_psx_gpu.set_mask_bit, 0u);
    EXPECT_EQ(g_psx_gpu.draw_area_left, 0x3FFu);
    EXPECT_EQ(g_psx_gpu.draw_offset_x, -1024);
    EXPECT_EQ(g_psx_gpu.draw_offset_y, -1);
    EXPECT_EQ(g_psx_gpu.lcf, 0u);
    EXPECT_EQ(g_psx_gpu.display_area_y, 0x1FFu);
    EXPECT_EQ(g_psx_gpu.h_display_x2, 0xFFFu);
    EXPECT_EQ(g_psx_gpu.v_display_y2, 0x3FFu);
    EXPECT_EQ(g_psx_gpu.polyline_color, 0xF8F8F8u);  // 15 bits, each channel << 3
    EXPECT_EQ(g_psx_gpu.polyline_semi_trans, 1u);
}

// The rectangle flip bits (draw mode bits 12-13) travel in the texture
// disable word at 0x18, above its bit 0: 1 for x, 2 for y, stored as << 1.
TEST(GpuSnapshot, RectangleFlipBitsTravelAboveTheTextureDisableBit) {
    start();
    gp0({0xE1002000});  // y flip only
    Blob b = save();
    EXPECT_EQ(get32(b, 0x18), 4u);
    psx_gpu_reset();
    ASSERT_EQ(g_psx_gpu_rect_flip, 0u);
    ASSERT_EQ(psx_gpu_snapshot_restore(b.data(), (uint32_t)b.size()), 1);
    EXPECT_EQ(g_psx_gpu_rect_flip, 2u);
    EXPECT_EQ(g_psx_gpu.texture_disable, 0u);

    const struct {
        uint32_t word;
        uint32_t flip, disable;
    } rows[] = {
        {0x00000001, 0, 1},  // a blob from before the flip bits: disable alone
        {0x00000002, 1, 0},
        {0xFFFFFFFF, 3, 1},
    };
    for (const auto &r : rows) {
        put32(b, 0x18, r.word);
        ASSERT_EQ(psx_gpu_snapshot_restore(b.data(), (uint32_t)b.size()), 1) << r.word;
        EXPECT_EQ(g_psx_gpu_rect_flip, r.flip) << r.word;
        EXPECT_EQ(g_psx_gpu.texture_disable, r.disable) << r.word;
    }
}

}  // namespace
