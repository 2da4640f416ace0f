// The frame callback's pieces one by one: the 1-in-30 gates, turbo loads,
// movie detection and skip, the stack profile, the frame composition (and
// its room for native-wide frames) and the hot keys' requests.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/mem.h"
#include "devices/sio.h"
#include "frontend/audio_out.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "tests/support/snapshot_requests.h"


namespace {

class FrameSteps : public ::testing::Test {
protected:
    void SetUp() override {
        psx_frontend_frame_reset();
        g_snapshot_requests.clear();
    }
};

TEST_F(FrameSteps, TabGateShowsOneFrameInThirty) {
    std::vector<int> shown;
    for (int call = 1; call <= 61; call++)
        if (psx_frontend_frame_gates(1, 0, 0)) shown.push_back(call);
    EXPECT_EQ(shown, (std::vector<int>{30, 60}));
    // Releasing Tab resets the phase: the next hold again waits 30 calls.
    EXPECT_EQ(psx_frontend_frame_gates(0, 0, 0), 1);
    EXPECT_EQ(g_psx_tab_skip_phase, 0);
    int first = 0;
    for (int call = 1; call <= 30 && !first; call++)
        if (psx_frontend_frame_gates(1, 0, 0)) first = call;
    EXPECT_EQ(first, 30);
}

TEST_F(FrameSteps, TurboAndMovieGatesCountTheirOwnPhases) {
    int shown = 0;
    for (int call = 1; call <= 90; call++) shown += psx_frontend_frame_gates(0, 1, 0);
    EXPECT_EQ(shown, 3);
    EXPECT_EQ(g_psx_turbo_frames, 90u);
    shown = 0;
    for (int call = 1; call <= 60; call++) shown += psx_frontend_frame_gates(0, 0, 1);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(g_psx_turbo_frames, 90u);
    // Tab passing on its 30th call still meets the turbo gate.
    g_psx_tab_skip_phase = 29;
    g_psx_turbo_skip_phase = 0;
    EXPECT_EQ(psx_frontend_frame_gates(1, 1, 0), 0);
    EXPECT_EQ(g_psx_turbo_skip_phase, 1);
}

TEST_F(FrameSteps, TurboStartsAtTheTwentiethLoadingFrame) {
    for (int frame = 1; frame <= 19; frame++) EXPECT_EQ(psx_frontend_turbo_step(1), 0) << frame;
    EXPECT_EQ(psx_frontend_turbo_step(1), 1);
    EXPECT_EQ(psx_frontend_turbo_step(0), 0);  // one quiet frame starts over
    EXPECT_EQ(g_psx_turbo_load_frames, 0);
    for (int frame = 1; frame <= 19; frame++) psx_frontend_turbo_step(1);
    EXPECT_EQ(psx_frontend_turbo_step(1), 1);
    // Past the cap the count stops, and turbo stays on.
    g_psx_turbo_load_frames = 0x100000;
    EXPECT_EQ(psx_frontend_turbo_step(1), 1);
    EXPECT_EQ(g_psx_turbo_load_frames, 0x100000);
}

TEST_F(FrameSteps, MovieHoldsForFourCalls) {
    g_psx_fmv_no_xa = 0;
    // Decodes without XA sound are not a movie.
    EXPECT_EQ(psx_frontend_movie_detect(1, 0), 0);
    EXPECT_EQ(psx_frontend_movie_detect(2, 0), 0);
    // With XA: detected, then held while decodes stop for 3 calls.
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 1);
    EXPECT_EQ(g_psx_fmv_hold, 4);
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 1);
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 1);
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 1);
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 0);  // the hold ran out
    EXPECT_EQ(psx_frontend_movie_detect(3, 1), 0);
    // A held movie whose sound stops is over at once.
    EXPECT_EQ(psx_frontend_movie_detect(4, 1), 1);
    EXPECT_EQ(psx_frontend_movie_detect(4, 0), 0);
    // Games without XA movies detect by decodes alone.
    g_psx_fmv_no_xa = 1;
    EXPECT_EQ(psx_frontend_movie_detect(5, 0), 1);
    g_psx_fmv_no_xa = 0;
}

TEST_F(FrameSteps, MovieSkipEndsTheMovieOrPressesStart) {
    g_psx_frontend_audio_dev = 0;
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    psx_sio_reset();
    g_psx_fmv_total_table = 0;
    psx_pad_set_buttons(0, 0xFFFF);
    psx_frontend_movie_skip();
    EXPECT_EQ(psx_pad_get_buttons(0), 0xFFF7);
    EXPECT_EQ(g_psx_audio_muted, 1);
    EXPECT_EQ(g_psx_audio_mute_hold, 8);

    // With the movie table: the halfword of movie 3 becomes the end total.
    psx_pad_set_buttons(0, 0xFFFF);
    g_psx_fmv_total_table = 0x80010000u;
    g_psx_fmv_movie_id_addr = 0x80020000u;
    g_psx_fmv_end_total = 0xABCD1234u;
    g_psx_ram[0x20000] = 3;
    psx_frontend_movie_skip();
    EXPECT_EQ(g_psx_ram[0x10006], 0x34);
    EXPECT_EQ(g_psx_ram[0x10007], 0x12);
    EXPECT_EQ(psx_pad_get_buttons(0), 0xFFFF);
    g_psx_fmv_total_table = 0;
    g_psx_fmv_movie_id_addr = 0;
    g_psx_fmv_end_total = 3;
}

TEST_F(FrameSteps, StackProfile) {
    char buf[24576];
    int32_t n = psx_frontend_stack_profile_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"now\":{\"f\":0,\"kb\":0},\"max_kb\":0,\"stride\":128,\"count\":0,\"samples\":[]}");
    EXPECT_EQ(n, (int32_t)std::strlen(buf));
    psx_frontend_stack_sample(127, 9);
    psx_frontend_stack_sample(128, 7);
    psx_frontend_stack_sample(256, 8);
    n = psx_frontend_stack_profile_json(buf, sizeof buf);
    EXPECT_STREQ(buf, "{\"now\":{\"f\":256,\"kb\":8},\"max_kb\":9,\"stride\":128,\"count\":2,\"samples\":[{\"f\":128,"
                      "\"kb\":7},{\"f\":256,\"kb\":8}]}");
    // After 514 samples: the newest 512, oldest first.
    for (uint32_t i = 3; i <= 514; i++) psx_frontend_stack_sample(128ull * i, 1);
    psx_frontend_stack_profile_json(buf, sizeof buf);
    const std::string s = buf;
    EXPECT_NE(s.find("\"count\":512,\"samples\":[{\"f\":384,"), std::string::npos) << s.substr(0, 120);
    EXPECT_NE(s.find("{\"f\":65792,\"kb\":1}]}"), std::string::npos);
    // A small buffer stays terminated and the samples stop early.
    char small[120];
    n = psx_frontend_stack_profile_json(small, sizeof small);
    EXPECT_LT(std::strlen(small), sizeof small);
    EXPECT_GT(n, 0);
}

TEST_F(FrameSteps, FmvSettingsAndNativeWide) {
    const char *path = "x";
    int32_t skip = -1;
    uint32_t table = 1, id = 1;
    g_psx_game_config_path = nullptr;
    psx_frontend_get_fmv_skip(&skip, &table, &id, &path);
    EXPECT_STREQ(path, "(null)");
    EXPECT_EQ(skip, g_psx_fmv_auto_skip);
    EXPECT_EQ(table, 0u);
    psx_frontend_get_fmv_skip(nullptr, nullptr, nullptr, nullptr);
    psx_frontend_set_native_wide(5);
    EXPECT_EQ(psx_frontend_get_native_wide(), 1);
    psx_frontend_set_native_wide(0);
    EXPECT_EQ(psx_frontend_get_native_wide(), 0);
}

// A backend whose read-outs record their calls and paint their frame.
struct Read {
    std::string op;
    int32_t stride, h;
};
std::vector<Read> g_reads;
int32_t g_scale = 1;
int32_t g_wide_width = 0;
int32_t fake_get_scale() { return g_scale; }
int32_t fake_read_scaled(uint8_t *dst, int32_t stride, int32_t, int32_t, int32_t w, int32_t h) {
    g_reads.push_back({"scaled", stride, h});
    for (int32_t r = 0; r < h * g_scale; r++)
        for (int32_t c = 0; c < w * g_scale; c++) std::memcpy(dst + r * stride + c * 4, "\x11\x22\x33\xFF", 4);
    return w * h * g_scale * g_scale;
}
bool g_no_canvas = false;  // the wide read finds no canvas for the display
int32_t fake_wide_read(uint8_t *dst, int32_t stride, int32_t, int32_t, int32_t h) {
    g_reads.push_back({"wide", stride, h});
    if (g_no_canvas) return 0;
    const int32_t cw = g_wide_width * g_scale;
    for (int32_t r = 0; r < h * g_scale; r++)
        for (int32_t c = 0; c < cw; c++) std::memcpy(dst + r * stride + c * 4, "\x44\x55\x66\xFF", 4);
    return cw * h * g_scale;
}

TEST_F(FrameSteps, ComposedFramesFitTheStagingBuffer) {
    RendererOps ops = g_psx_soft_ops;
    ops.get_scale = fake_get_scale;
    ops.read_rgba_scaled = fake_read_scaled;
    ops.wide_read_rgba = fake_wide_read;
    const RendererOps *saved = g_psx_render_ops;
    g_psx_render_ops = &ops;
    psx_gpu_reset();
    g_psx_vram[0] = 0x001F;  // red 31: the GPU's read-out gives 31 << 3

    const DisplayInfo info = {0, 0, 640, 480, 0, 0};
    const int32_t M = psx_frontend_wide_margin_640(16, 9);
    struct Row {
        const char *what;
        int32_t scale, buf_w, buf_h, wide;
        const char *read;
        int32_t fw, fh;
    } rows[] = {
        {"native-wide 16:9 fits the widened buffer", 1, 640 + 2 * M, 512, 1, "wide", 854, 480},
        {"native-wide at scale 2", 2, (640 + 2 * M) * 2, 1024, 1, "wide", 1708, 960},
        {"too wide for a 4:3 buffer: composed at 4:3", 1, 640, 512, 1, "", 640, 480},
        {"scaled read-out", 2, 1280, 1024, 0, "scaled", 1280, 960},
        {"scale 1: the GPU's own read-out", 1, 640, 512, 0, "", 640, 480},
    };
    for (const Row &r : rows) {
        g_reads.clear();
        g_scale = r.scale;
        g_wide_width = 640 + 2 * M;
        // A guard row past the buffer catches any write beyond it.
        std::vector<uint32_t> buf((size_t)r.buf_w * (r.buf_h + 1), 0xDEADBEEFu);
        int32_t fw = 0, fh = 0;
        const int32_t got_wide = psx_frontend_compose_frame(&info, r.wide, r.wide ? 640 + 2 * M : 640, buf.data(),
                                                            r.buf_w, r.buf_h, r.scale, &fw, &fh);
        EXPECT_EQ(got_wide, std::string(r.read) == "wide" ? 1 : 0) << r.what;
        EXPECT_EQ(fw, r.fw) << r.what;
        EXPECT_EQ(fh, r.fh) << r.what;
        if (*r.read) {
            ASSERT_EQ(g_reads.size(), 1u) << r.what;
            EXPECT_EQ(g_reads[0].op, r.read) << r.what;
            EXPECT_EQ(g_reads[0].stride, r.fw * 4) << r.what;
        } else {
            EXPECT_TRUE(g_reads.empty()) << r.what;
            EXPECT_EQ(buf[0], 0xFFF80000u) << r.what;
        }
        for (size_t i = (size_t)r.buf_w * r.buf_h; i < buf.size(); i++)
            ASSERT_EQ(buf[i], 0xDEADBEEFu) << r.what << " wrote past the buffer at " << i;
    }
    // No canvas for the display (its drawing area was set before the
    // widescreen engaged): the wide read gives 0 and the 4:3 frame is
    // composed instead, which the present then pillarboxes.
    g_reads.clear();
    g_scale = 1;
    g_no_canvas = true;
    std::vector<uint32_t> buf((size_t)(640 + 2 * M) * 512, 0xDEADBEEFu);
    int32_t fw = 0, fh = 0;
    EXPECT_EQ(psx_frontend_compose_frame(&info, 1, 640 + 2 * M, buf.data(), 640 + 2 * M, 512, 1, &fw, &fh), 0);
    g_no_canvas = false;
    EXPECT_EQ(fw, 640);
    EXPECT_EQ(fh, 480);
    ASSERT_EQ(g_reads.size(), 1u);
    EXPECT_EQ(g_reads[0].op, "wide");
    EXPECT_EQ(buf[0], 0xFFF80000u);
    g_psx_render_ops = saved;
}

// The row read-out the composition uses gives what the GPU's pixel read-out
// gives, for both depths, every screen model and areas that wrap in VRAM.
TEST_F(FrameSteps, RowReadOutMatchesThePixelReadOut) {
    psx_gpu_reset();
    uint32_t seed = 12345;
    for (uint32_t i = 0; i < 1024u * 512u; i++) {
        seed = seed * 1103515245u + 12345u;
        g_psx_vram[i] = (uint16_t)(seed >> 12);
    }
    std::vector<uint32_t> row(700);
    for (int32_t model = 0; model < 4; model++) {
        psx_gpu_set_screen_model(model);
        for (const DisplayInfo info : {DisplayInfo{0, 0, 640, 480, 0, 0}, DisplayInfo{1000, 500, 640, 480, 0, 0},
                                       DisplayInfo{0, 0, 640, 480, 1, 0}, DisplayInfo{700, 505, 368, 240, 1, 0}}) {
            for (int32_t y : {0, 7, 11, 479}) {
                psx_gpu_display_row_argb(&info, y, info.width, row.data());
                for (int32_t x = 0; x < info.width; x++)
                    ASSERT_EQ(row[x], psx_gpu_display_pixel_argb(&info, x, y))
                        << "model " << model << " depth24 " << info.depth24 << " at " << info.x << "," << info.y
                        << " pixel " << x << "," << y;
            }
        }
    }
    psx_gpu_set_screen_model(0);
}

SDL_Event key_event(SDL_Keycode key, uint16_t mod) {
    SDL_Event ev;
    std::memset(&ev, 0, sizeof ev);
    ev.type = SDL_KEYDOWN;
    ev.key.keysym.sym = key;
    ev.key.keysym.mod = mod;
    return ev;
}

TEST_F(FrameSteps, SaveStateKeys) {
    const struct {
        SDL_Keycode key;
        uint16_t mod;
    } keys[] = {{SDLK_F3, KMOD_LSHIFT}, {SDLK_F3, KMOD_NONE}, {SDLK_F1, KMOD_RSHIFT}, {SDLK_F12, KMOD_CTRL},
                {SDLK_F13, KMOD_NONE},   {SDLK_a, KMOD_SHIFT}};
    for (const auto &k : keys) {
        const SDL_Event ev = key_event(k.key, k.mod);
        psx_frontend_handle_event(&ev);
    }
    EXPECT_EQ(g_snapshot_requests, (std::vector<std::string>{"save 2", "load 2", "save 0", "load 11"}));
}

}  // namespace
