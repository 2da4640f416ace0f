/*
 * Gives each software renderer test an empty VRAM and, after it, optional pictures of what was
 * drawn. SetUp clears the global g_psx_vram and hands it to the backend. TearDown passes the view
 * rectangle to dump_png, which writes the native view, then the scaled copy, then the wide
 * canvases. The coverage and count helpers read g_psx_vram directly, so they need no image.
 */
#include "soft_scene.h"

#include <stb_image_write.h>

#include <cstdlib>
#include <cstring>
#include <vector>

void SoftScene::SetUp() {
    std::memset(g_psx_vram, 0, sizeof(g_psx_vram));
    psx_soft_init(g_psx_vram);
}

void SoftScene::TearDown() {
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    dump_png(std::string(info->test_suite_name()) + "." + info->name(), view_x_, view_y_, view_w_, view_h_);
}

void SoftScene::dump_png(std::string name, int32_t view_x_, int32_t view_y_, int32_t view_w_, int32_t view_h_) {
    const char *dir = std::getenv("CORVANE_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    // Parameterised tests have slashes in their names, which would otherwise be taken as folders
    // in the path.
    for (char &ch : name)
        if (ch == '/') ch = '_';

    std::vector<uint32_t> words((size_t)view_w_ * view_h_);
    g_psx_soft_ops.read_rgba(reinterpret_cast<uint8_t *>(words.data()), view_w_ * 4, view_x_, view_y_, view_w_,
                             view_h_);
    // Small scenes are enlarged so single pixels stay visible.
    const int longest = view_w_ > view_h_ ? view_w_ : view_h_;
    // Whole-number zoom: a 64 x 48 view gets 256 / 64 = 4 and becomes 256 x 192, while a longest
    // side of 100 gets 2.
    const int zoom = longest >= 256 ? 1 : 256 / longest;
    const int out_w = view_w_ * zoom, out_h = view_h_ * zoom;
    std::vector<uint8_t> rgba((size_t)out_w * out_h * 4);
    for (int y = 0; y < out_h; y++)
        for (int x = 0; x < out_w; x++) {
            // Integer division repeats each source pixel over a zoom x zoom block: at zoom 4, x
            // from 4 to 7 reads column 1.
            const uint32_t w = words[(size_t)(y / zoom) * view_w_ + x / zoom];
            uint8_t *o = &rgba[((size_t)y * out_w + x) * 4];
            o[0] = (uint8_t)(w >> 16);
            o[1] = (uint8_t)(w >> 8);
            o[2] = (uint8_t)w;
            o[3] = 255;
        }
    const std::string path = std::string(dir) + "/" + name + ".png";
    // EXPECT lets the later images be written even when this one fails. The folder must already
    // exist.
    EXPECT_NE(stbi_write_png(path.c_str(), out_w, out_h, 4, rgba.data(), out_w * 4), 0) << path;

    // The supersampled copy of the same view, when there is one.
    const int s = psx_soft_get_scale();
    if (s > 1) {
        const int sw = view_w_ * s, sh = view_h_ * s;
        std::vector<uint32_t> big((size_t)sw * sh);
        psx_soft_read_rgba_scaled(reinterpret_cast<uint8_t *>(big.data()), sw * 4, view_x_, view_y_, view_w_,
                                  view_h_);
        write_words_png(std::string(dir) + "/" + name + ".x" + std::to_string(s) + ".png", big.data(), sw, sh);
    }

    // Every wide canvas, whole, named after its display x. A canvas's key is
    // a VRAM x, so trying each finds them all.
    if (psx_soft_wide_width() <= 0) return;
    const int32_t cw = psx_soft_wide_width() * s, ch = 512 * s;
    // One buffer of full canvas size, reused for every key.
    std::vector<uint32_t> canvas((size_t)cw * ch);
    for (int32_t key = 0; key < 1024; key++) {
        int32_t w = 0, h = 0;
        if (psx_soft_wide_export(canvas.data(), (int32_t)canvas.size(), &w, &h, key) <= 0) continue;
        write_words_png(std::string(dir) + "/" + name + ".canvas" + std::to_string(key) + ".png", canvas.data(), w, h);
    }
}

void SoftScene::write_words_png(const std::string &path, const uint32_t *words, int32_t w, int32_t h) {
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        rgba[i * 4] = (uint8_t)(words[i] >> 16);
        rgba[i * 4 + 1] = (uint8_t)(words[i] >> 8);
        rgba[i * 4 + 2] = (uint8_t)words[i];
        rgba[i * 4 + 3] = 255;
    }
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
}

std::string SoftScene::coverage(int32_t x, int32_t y, int32_t w, int32_t h) {
    std::string s;
    for (int32_t r = 0; r < h; r++) {
        // px wraps at 1024 and 512, so the rectangle may cross the VRAM edge. A black pixel with
        // only bit 15 set still counts as '#'.
        for (int32_t c = 0; c < w; c++) s += px(x + c, y + r) ? '#' : '.';
        s += '\n';
    }
    return s;
}

int SoftScene::count_nonzero() {
    int n = 0;
    for (uint16_t p : g_psx_vram) n += p != 0;
    return n;
}
