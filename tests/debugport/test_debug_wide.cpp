// wide_full and wide_shot with the software renderer's wide canvases: a
// 320-wide display at 16:9 gets a margin of 53 on each side, a 426-wide
// canvas, and canvas column c shows native x c - 53.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "gpu/renderer.h"
#include "tests/gpu/gp0_words.h"
#include "tests/gpu/soft_scene.h"
#include "tests/gpu/wide_setup.h"

namespace fs = std::filesystem;
using gp0w::gp0;
using gp0w::vert;

namespace {

// Gives the reply as a string of its own, newline included, to compare with the full expected
// text.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

class DebugVideoWide : public SoftScene {
protected:
    fs::path out;
    void SetUp() override {
        SoftScene::SetUp();
        // The process number keeps test processes that run side by side in separate folders. A
        // folder left by an earlier process with the same number is removed before use.
        out = fs::temp_directory_path() / ("dbg_wide_" + std::to_string(getpid()));
        fs::remove_all(out);
        fs::create_directories(out);
        // The requests name bare files such as full.png; this sets the folder they are written to.
        ASSERT_EQ(psx_debug_out_set_folder(out.c_str()), 0);
        psx_gpu_reset();
        wide_setup::native_wide_16_9();
        // 320 wide, display on at X 0, draw area (0,0)-(319,239).
        psx_gpu_gp1_write(0x03000000);
        psx_gpu_gp1_write(0x08000001);
        psx_gpu_gp1_write(0x05000000);
        // The bottom right corner is inclusive and packed as Y in bits 10 and up and X below: 239
        // << 10 | 319.
        gp0({0xE3000000, 0xE4000000u | 239 << 10 | 319});
    }
    void TearDown() override {
        SoftScene::TearDown();
        wide_setup::widescreen_off();
        fs::remove_all(out);
    }
};

TEST_F(DebugVideoWide, WideFullSavesTheCanvasAtItsSize) {
    // The size word holds the height in its upper half and the width in its lower half: 0x0004
    // rows by 0x0064 = 100 columns.
    gp0({0x60FFFFFF, vert(10, 5), 0x00040064});  // white 100 x 4 at native (10, 5)
    EXPECT_EQ(run(R"({"cmd":"wide_full","id":1,"path":"full.png"})"),
              "{\"id\":1,\"ok\":true,\"path\":\"full.png\",\"width\":426,\"height\":512}\n");
    int w = 0, h = 0, n = 0;
    // The last argument asks for three bytes per pixel whatever the file holds, so the index below
    // can step by 3.
    unsigned char *px = stbi_load((out / "full.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 426);
    EXPECT_EQ(h, 512);
    // Native columns 10 to 109 land on canvas columns 63 to 162, and the rows are 5 to 8. The
    // samples sit just inside and just outside these edges, so a shift by one pixel fails.
    struct Pixel {
        int x, y;
        unsigned char v;
    } pixels[] = {{63, 5, 255}, {62, 5, 0}, {162, 8, 255}, {163, 8, 0}, {63, 9, 0}};
    for (const Pixel &p : pixels)
        for (int c = 0; c < 3; c++) EXPECT_EQ(px[((size_t)p.y * 426 + p.x) * 3 + c], p.v) << p.x << "," << p.y;
    stbi_image_free(px);
    // Another display X base keeps no canvas.
    EXPECT_EQ(run(R"({"cmd":"wide_full","id":2,"base_x":512,"path":"none.png"})"),
              "{\"id\":2,\"ok\":false,\"error\":\"no wide surface (SW backend? native-wide engaged?)\"}\n");
    // A refused request must not leave an empty or partial file behind.
    EXPECT_FALSE(fs::exists(out / "none.png"));
}

TEST_F(DebugVideoWide, WideShotSavesTheComposedWideFrame) {
    gp0({0x60FFFFFF, vert(10, 5), 0x00040064});
    // 320 + 2 x 53 columns by the display's 240 rows at scale 1.
    EXPECT_EQ(run(R"({"cmd":"wide_shot","id":3,"path":"wide.png"})"),
              "{\"id\":3,\"ok\":true,\"path\":\"wide.png\",\"width\":426,\"height\":240}\n");
    int w = 0, h = 0, n = 0;
    unsigned char *px = stbi_load((out / "wide.png").c_str(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 426);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(px[((size_t)5 * 426 + 63) * 3], 255);
    EXPECT_EQ(px[((size_t)5 * 426 + 62) * 3], 0);
    stbi_image_free(px);

    // A backend whose table lacks the wide read.
    static RendererOps no_wide;
    const RendererOps *saved = g_psx_render_ops;
    // Starts from a copy of the working table, so the missing wide read is the single difference
    // and the error can have no other cause.
    no_wide = *saved;
    no_wide.wide_read_rgba = nullptr;
    g_psx_render_ops = &no_wide;
    EXPECT_EQ(run(R"({"cmd":"wide_shot","id":4,"path":"none.png"})"),
              "{\"id\":4,\"ok\":false,\"error\":\"active backend has no wide compositor\"}\n");
    // Put back before the test ends, because TearDown and later tests use the global renderer
    // table.
    g_psx_render_ops = saved;
    EXPECT_FALSE(fs::exists(out / "none.png"));
}

}  // namespace
