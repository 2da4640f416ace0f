// The screenshot commands: the displayed frame as a PNG beneath the output
// folder, written whole or not at all.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "debugport/cmd_shot.h"
#include "debugport/debug.h"
#include "debugport/outfile.h"
#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "frontend/frame.h"
#include "tests/gpu/gp0_words.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using gp0w::rgb15;

namespace {

// Runs a command directly on the calling thread, with no server or pump, and copies the reply by
// its length.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// Builds the exact failure line a command answers with; the text goes in unescaped, so it must not
// contain quotes or backslashes.
std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

class DebugVideoShot : public TempTree {
protected:
    // Sits one level below the temporary root, so a path with "../" lands in a place the tests can
    // still inspect.
    fs::path out;
    void SetUp() override {
        TempTree::SetUp();
        out = root / "out";
        fs::create_directory(out);
        ASSERT_EQ(psx_debug_out_set_folder(out.c_str()), 0);
        psx_gpu_reset();
        unsetenv("PSX_SCREEN");
        // Display on, 320 x 240, 15-bit, starting at VRAM (0, 0).
        psx_gpu_gp1_write(0x03000000);
        psx_gpu_gp1_write(0x08000001);
        psx_gpu_gp1_write(0x05000000);
        // VRAM rows are 1024 pixels wide, so this is x 3, y 4. A five-bit channel comes out
        // shifted left by three: 31, 16 and 1 become 248, 128 and 8.
        g_psx_vram[4 * 1024 + 3] = rgb15(31, 16, 1);    // 248, 128, 8
        g_psx_vram[239 * 1024 + 319] = rgb15(0, 2, 31);  // 0, 16, 248: the last pixel
    }
};

TEST_F(DebugVideoShot, ScreenshotSavesTheDisplayedPixels) {
    EXPECT_EQ(run(R"({"cmd":"screenshot","id":1,"path":"shot.png"})"),
              "{\"id\":1,\"ok\":true,\"path\":\"shot.png\",\"width\":320,\"height\":240}\n");
    const std::string png = slurp(out / "shot.png");
    int w = 0, h = 0, n = 0;
    // Asking for 3 channels gives packed RGB whatever the file holds, which the offsets below rely
    // on.
    unsigned char *px = stbi_load_from_memory((const unsigned char *)png.data(), (int)png.size(), &w, &h, &n, 3);
    ASSERT_NE(px, nullptr);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // Holds the two painted pixels and two black ones. Position (4, 3) is the painted (3, 4) with
    // its coordinates swapped, so a transposed image fails.
    struct Pixel {
        int x, y;
        unsigned char r, g, b;
    } pixels[] = {{0, 0, 0, 0, 0}, {3, 4, 248, 128, 8}, {319, 239, 0, 16, 248}, {4, 3, 0, 0, 0}};
    for (const Pixel &p : pixels) {
        // Rows are 320 pixels of 3 bytes without padding: (3, 4) starts at byte (4 * 320 + 3) * 3
        // = 3849.
        const unsigned char *q = px + ((size_t)p.y * 320 + p.x) * 3;
        EXPECT_EQ(q[0], p.r) << p.x << "," << p.y;
        EXPECT_EQ(q[1], p.g) << p.x << "," << p.y;
        EXPECT_EQ(q[2], p.b) << p.x << "," << p.y;
    }
    stbi_image_free(px);
    // The second row name runs the same command; the default name sits in the
    // output folder.
    EXPECT_EQ(run(R"({"cmd":"screenshot_file","id":2})"),
              "{\"id\":2,\"ok\":true,\"path\":\"psx_screenshot.png\",\"width\":320,\"height\":240}\n");
    // The display has not changed in between, so both files must match byte for byte.
    EXPECT_EQ(slurp(out / "psx_screenshot.png"), png);
}

TEST_F(DebugVideoShot, RefusalsAndFailuresLeaveNoFile) {
    // These two files lie outside the output folder, one reachable by "../" and one through the
    // link. Their text must survive the refused commands.
    std::ofstream(root / "shot.png") << "keep";
    std::ofstream(root / "target.png") << "keep";
    fs::create_symlink(root / "target.png", out / "link.png");
    const std::string overlong(600, 'a');
    // The last path is inside the folder but its parent does not exist, so it passes the path
    // check and fails at opening; the directory is not created for it.
    struct Case {
        std::string path;
        const char *error;
    } cases[] = {
        {"../shot.png", "path refused"},
        {"link.png", "path refused"},
        {overlong + ".png", "path refused"},  // cut by its getter: never a different file
        {"nosuch/x.png", "cannot open file"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(run(R"({"cmd":"screenshot","id":3,"path":")" + c.path + "\"}"), err(3, c.error)) << c.path;
    EXPECT_EQ(slurp(root / "shot.png"), "keep");
    EXPECT_EQ(slurp(root / "target.png"), "keep");
    EXPECT_TRUE(fs::is_symlink(out / "link.png"));

    // Forces the encoder to fail. The switch is cleared right after, or the next screenshot could
    // fail for this reason instead of the disabled display.
    psx_debug_shot_fail_encode(1);
    EXPECT_EQ(run(R"({"cmd":"screenshot","id":4,"path":"bad.png"})"), err(4, "png encode failed"));
    psx_debug_shot_fail_encode(0);

    psx_gpu_gp1_write(0x03000001);  // display off
    EXPECT_EQ(run(R"({"cmd":"screenshot","id":5,"path":"off.png"})"), err(5, "display disabled"));
    // Nothing but the link was written into the output folder.
    size_t entries = 0;
    // Adds 1 for every name other than the link, so a leftover from the encode failure or the
    // disabled display would be counted too.
    for (const auto &e : fs::directory_iterator(out)) entries += e.path().filename() != "link.png";
    EXPECT_EQ(entries, 0u);
}

// Both commands get a valid path, so the refusal comes from the missing wide picture, and the
// folder must stay empty.
TEST_F(DebugVideoShot, WideCommandsWithoutAWideFrame) {
    // Software rendering of a 4:3 frame: no wide surface to save.
    EXPECT_EQ(run(R"({"cmd":"wide_shot","id":6,"path":"w.png"})"),
              err(6, "native-wide not engaged (extra=0; need a wide game frame)"));
    EXPECT_EQ(run(R"({"cmd":"wide_full","id":7,"path":"f.png"})"),
              err(7, "no wide surface (SW backend? native-wide engaged?)"));
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(DebugVideoShot, CensusOnOffAndDumpBeneathTheOutputFolder) {
    // Only the exact action names switch; any other falls to the dump path.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":1,"action":"ON"})"), err(1, "missing start/end (or action on|off)"));
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":1,"action":"on"})"), "{\"id\":1,\"ok\":true,\"on\":1,\"seq\":0}\n");
    g_psx_gpu.draw_area_left = 0;
    g_psx_gpu.gp0_cmd_source_addr = 0x00012340;
    // The position word has y in its high half and x in its low half, both signed: 0xFFFE0005
    // gives y = -2 and x = 5.
    struct Row {
        uint64_t frame;
        uint32_t xy;
    } rows[] = {{3, 0xFFFE0005u}, {4, 0x00010007u}, {9, 0x00000000u}};  // (5,-2), (7,1), (0,0)
    for (const Row &r : rows) {
        // Each census row takes its frame number from this counter, so it is set before the call.
        g_psx_frame_count = r.frame;
        const uint32_t words[2] = {0x68000000u, r.xy};  // a 1 x 1 rectangle
        psx_gpu_trace_census(words);
    }
    // Switching off keeps the three recorded rows, and the dump below still reads them.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":1,"action":"off"})"), "{\"id\":1,\"ok\":true,\"on\":0,\"seq\":3}\n");
    // Both ends of the range are included: frames 3 and 4 give two rows, frame 9 is left out, and
    // seq still counts all three. A rectangle one pixel wide has equal xmin and xmax.
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":2,"start":3,"end":4,"out":"c.csv"})"),
              "{\"id\":2,\"ok\":true,\"rows\":2,\"path\":\"c.csv\",\"seq\":3}\n");
    EXPECT_EQ(slurp(out / "c.csv"),
              "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode\n"
              "3,0x00012340,0,0,5,-2,5,5,0,0x68\n"
              "4,0x00012340,0,0,7,1,7,7,0,0x68\n");
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":3,"start":0,"end":9,"out":"../c.csv"})"), err(3, "path refused"));
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":3,"start":0,"end":9,"out":"nosuch/c.csv"})"),
              err(3, "census dump: cannot open file"));
    EXPECT_EQ(run(R"({"cmd":"ws_census","id":3,"start":0})"), err(3, "missing start/end (or action on|off)"));
    // The dump refused for its "../" path must not have left a file above the output folder.
    EXPECT_FALSE(fs::exists(root / "c.csv"));
}

}  // namespace
