// Software read-out and internal scale (the backend stays at scale 1).
#include <cstring>
#include <vector>

#include "soft_scene.h"

namespace {

class SoftReadout : public SoftScene {};

TEST_F(SoftReadout, PixelsWidenToEightBitChannels) {
    struct Case {
        uint16_t c;
        uint32_t rgba;
    };
    // Each channel: (v << 3) | (v >> 2); bit 15 ignored.
    const Case cases[] = {
        {0x7FFF, 0xFFFFFFFF}, {0x001F, 0xFFFF0000}, {0x8000, 0xFF000000}, {0x03E0, 0xFF00FF00},
        {0x7C00, 0xFF0000FF}, {0x0001, 0xFF080000},  // 1 -> 8
        {0x0010, 0xFF840000},                        // 16 -> 128 | 4
        {0x8C63, 0xFF181818},                        // 3 -> 24 | 0 in every channel
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); i++) set_px((int)i, 0, cases[i].c);
    uint32_t out[8] = {};
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), sizeof(out), 0, 0, 8, 1), 8);
    for (size_t i = 0; i < 8; i++) EXPECT_EQ(out[i], cases[i].rgba) << i;
    view(0, 0, 8, 2);
}

TEST_F(SoftReadout, RowsFollowStrideAndWrap) {
    // Columns 1022, 1023, 0 of rows 511 and 0.
    set_px(1022, 511, 0x001F);
    set_px(1023, 511, 0x03E0);
    set_px(0, 511, 0x7C00);
    set_px(1022, 0, 0x7FFF);
    const int stride = 5 * 4;  // two padding words per row stay untouched
    std::vector<uint32_t> out(10, 0xDEADBEEF);
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out.data()), stride, 1022, 511, 3, 2), 6);
    const std::vector<uint32_t> expected = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xDEADBEEF, 0xDEADBEEF,
                                            0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xDEADBEEF, 0xDEADBEEF};
    EXPECT_EQ(out, expected);
}

TEST_F(SoftReadout, EmptyRequestsWriteNothing) {
    uint32_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), 16, 0, 0, 0, 4), 0);
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(out), 16, 0, 0, 4, -1), 0);
    EXPECT_EQ(psx_soft_read_rgba(nullptr, 16, 0, 0, 4, 1), 0);
    EXPECT_EQ(out[0], 1u);
    EXPECT_EQ(out[3], 4u);
}

TEST_F(SoftReadout, ScaledReadoutAtScaleOneIsTheNativeOne) {
    for (int i = 0; i < 16; i++) set_px(100 + i, 7, (uint16_t)(i * 0x0843));
    uint32_t a[16 * 2], b[16 * 2];
    std::memset(a, 0, sizeof(a));
    std::memset(b, 0, sizeof(b));
    EXPECT_EQ(psx_soft_read_rgba(reinterpret_cast<uint8_t *>(a), 64, 100, 6, 16, 2), 32);
    EXPECT_EQ(psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(b), 64, 100, 6, 16, 2), 32);
    EXPECT_EQ(std::memcmp(a, b, sizeof(a)), 0);
}

TEST_F(SoftReadout, ScaleStaysOne) {
    // Without a supersampled surface the factor in force is 1 whatever is asked.
    for (int32_t asked : {0, 1, 2, 4, 9, -3}) {
        psx_soft_set_scale(asked);
        EXPECT_EQ(psx_soft_get_scale(), 1) << asked;
    }
    // Drawing still lands in native VRAM.
    psx_soft_set_scale(3);
    psx_soft_draw_rect_flat(0, 0, 2, 2, 0x7FFF);
    EXPECT_EQ(count_nonzero(), 4);
}

}  // namespace
