// The VRAM inspection commands with the OpenGL renderer running (in the test
// window; run inside xvfb-run -a).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debugport/debug.h"
#include "gpu/gl_renderer.h"
#include "tests/gpu/gl_scene.h"
#include "tests/gpu/gp0_words.h"

namespace {

using nlohmann::json;

std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

class DebugVideoGl : public GlScene {};

TEST_F(DebugVideoGl, FillIsSeenOnTheCardInTheRingAndNotAsADifference) {
    start();
    psx_render_fill_rect(16, 8, 16, 4, gp0w::rgb15(31, 0, 0));
    const json peek = json::parse(run(R"({"cmd":"gl_fbo_peek","id":1,"x":16,"y":8,"w":2})"));
    EXPECT_EQ(peek["hex"], "001f001f");
    EXPECT_EQ(peek["pack"].size(), 5u);
    EXPECT_EQ(run(R"({"cmd":"gl_fbo_peek","id":1,"x":1020,"y":0,"w":8})"),
              "{\"id\":1,\"ok\":false,\"error\":\"GL pipeline inactive or rect out of range\"}\n");
    // The CPU copy takes the fill only when read: until then the 16 x 4
    // pixels differ, the first sample being the first pixel (card, CPU).
    EXPECT_EQ(run(R"({"cmd":"gl_vram_diff","id":2})"),
              "{\"id\":2,\"ok\":true,\"mismatches\":64,\"bbox\":[16,8,31,11],\"gpu_dirty\":1,"
              "\"samples_xy_fbo_cpu\":[[16,8,\"0x001F\",\"0x0000\"]]}\n");
    psx_gl_sync_vram();
    const json diff = json::parse(run(R"({"cmd":"gl_vram_diff","id":2})"));
    EXPECT_EQ(diff["mismatches"], 0);
    EXPECT_EQ(diff["bbox"], json::array({1024, 512, -1, -1}));
    EXPECT_EQ(diff["samples_xy_fbo_cpu"], json::array());
    const json ring = json::parse(run(R"({"cmd":"gl_coh_ring","id":3,"n":100000})"));
    ASSERT_GT(ring["events"].size(), 0u);
    bool fill = false;
    for (const json &e : ring["events"]) fill |= e[2] == "fill" && e[3] == 16 && e[4] == 8 && e[5] == 16 && e[6] == 4;
    EXPECT_TRUE(fill) << ring.dump();
    EXPECT_EQ(run(R"({"cmd":"vram_peek","id":4,"x":16,"y":8,"w":1})"),
              "{\"id\":4,\"ok\":true,\"x\":16,\"y\":8,\"w\":1,\"h\":1,\"hex\":\"001f\"}\n");
}

TEST_F(DebugVideoGl, PresentRingListsPresentedFrames) {
    start();
    for (int i = 0; i < 3; i++) {
        psx_gl_present_vram(0, 0, 320, 240, 0, 1);
        SDL_GL_SwapWindow(window_);
    }
    const json ring = json::parse(run(R"({"cmd":"gl_present_ring","id":5,"n":2})"));
    EXPECT_GE(ring["total"].get<uint64_t>(), 3u);
    ASSERT_EQ(ring["events"].size(), 2u);
    EXPECT_EQ(ring["events"][1][0].get<uint64_t>(), ring["total"].get<uint64_t>() - 1);
    EXPECT_EQ(ring["events"][1][2], "vram");
    const std::string perf = run(R"({"cmd":"frame_perf","id":6})");
    EXPECT_FALSE(json::parse(perf, nullptr, false).is_discarded()) << perf;
}

TEST_F(DebugVideoGl, WideShotOfAFourByThreeFrame) {
    start();
    psx_gpu_gp1_write(0x03000000);
    EXPECT_EQ(run(R"({"cmd":"wide_shot","id":7,"path":"w.png"})"),
              "{\"id\":7,\"ok\":false,\"error\":\"native-wide not engaged (extra=0; need a wide game frame)\"}\n");
}

}  // namespace
