// Windows in process (the test program runs under Xvfb): hot keys, where
// events pushed with SDL_PushEvent act like typed ones since the handler
// takes the key and its modifiers from the event; the present's blank frame
// and slow-present fallback; and the launcher's window.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/pacer.h"
#include "gpu/gpu.h"
#include "tests/support/snapshot_requests.h"


namespace {

class GameWindow : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        g_snapshot_requests.clear();
        ASSERT_TRUE(psx_frontend_host_setup("hot keys", -1, "corvane"));
        ASSERT_NE(g_psx_frontend_window, nullptr);
        psx_frontend_pump_events();
    }
    void TearDown() override {
        if (!keep_sdl_) psx_frontend_host_teardown();
    }
    // Presents load the GL driver's state, which SDL_Quit would unload while
    // its allocations are still referenced from it: the leak checker would
    // report them. Those tests leave SDL up until the process ends.
    bool keep_sdl_ = false;

    static void push_key(SDL_Keycode key, uint16_t mod) {
        SDL_Event ev;
        std::memset(&ev, 0, sizeof ev);
        ev.type = SDL_KEYDOWN;
        ev.key.windowID = SDL_GetWindowID(g_psx_frontend_window);
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.sym = key;
        ev.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        ev.key.keysym.mod = mod;
        ASSERT_EQ(SDL_PushEvent(&ev), 1);
    }
    static bool fullscreen() {
        return (SDL_GetWindowFlags(g_psx_frontend_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
               SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
};

TEST_F(GameWindow, ShiftF3ThenF3InOneFrameSaveThenLoadSlot2) {
    push_key(SDLK_F3, KMOD_LSHIFT);
    push_key(SDLK_F3, KMOD_NONE);
    psx_frontend_pump_events();
    EXPECT_EQ(g_snapshot_requests, (std::vector<std::string>{"save 2", "load 2"}));
}

TEST_F(GameWindow, AltReturnCtrlFAndGuiFToggleDesktopFullscreen) {
    const struct {
        SDL_Keycode key;
        uint16_t mod;
    } combos[] = {{SDLK_RETURN, KMOD_LALT}, {SDLK_f, KMOD_LCTRL}, {SDLK_f, KMOD_LGUI}};
    for (const auto &c : combos) {
        ASSERT_FALSE(fullscreen());
        push_key(c.key, c.mod);
        psx_frontend_pump_events();
        EXPECT_TRUE(fullscreen()) << c.key << " " << c.mod;
        push_key(c.key, c.mod);
        psx_frontend_pump_events();
        EXPECT_FALSE(fullscreen()) << c.key << " " << c.mod;
    }
    // Without the modifier nothing toggles.
    push_key(SDLK_RETURN, KMOD_NONE);
    push_key(SDLK_f, KMOD_SHIFT);
    psx_frontend_pump_events();
    EXPECT_FALSE(fullscreen());
    EXPECT_TRUE(g_snapshot_requests.empty());
}

TEST_F(GameWindow, WindowCloseExitsZero) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            SDL_Event ev;
            std::memset(&ev, 0, sizeof ev);
            ev.type = SDL_QUIT;
            SDL_PushEvent(&ev);
            psx_frontend_pump_events();
        },
        ::testing::ExitedWithCode(0), "");
}

// A disabled display shows one blank frame, then nothing until a frame can
// be shown again.
TEST_F(GameWindow, BlankFrameOnceWhileTheDisplayIsOff) {
    keep_sdl_ = true;
    psx_gpu_reset();  // display off
    g_psx_blank_presented = 0;
    psx_frontend_present();
    EXPECT_EQ(g_psx_blank_presented, 1);
    psx_frontend_present();
    EXPECT_EQ(g_psx_blank_presented, 1);
    psx_gpu_gp1_write(0x03000000);  // display on
    psx_frontend_present();
    EXPECT_EQ(g_psx_blank_presented, 0);
}

// Every present takes 300 ms on this clock: the third turns vsync off.
uint64_t g_ticks = 0;
uint64_t slow_frequency() { return 1000; }
uint64_t slow_counter() { return g_ticks += 300; }
void no_delay(uint32_t) {}
const FrameClock kSlow = {slow_frequency, slow_counter, no_delay};

TEST_F(GameWindow, ThirdSlowPresentTurnsVsyncOff) {
    keep_sdl_ = true;
    psx_gpu_reset();
    psx_gpu_gp1_write(0x03000000);
    g_psx_frame_clock = &kSlow;
    g_psx_present_slow_count = 0;
    g_psx_present_vsync_disabled = 0;
    for (int n = 1; n <= 2; n++) {
        psx_frontend_present();
        EXPECT_EQ(g_psx_present_slow_count, (uint32_t)n);
        EXPECT_EQ(g_psx_present_vsync_disabled, 0);
    }
    psx_frontend_present();
    EXPECT_EQ(g_psx_present_slow_count, 3u);
    EXPECT_EQ(g_psx_present_vsync_disabled, 1);
    psx_frontend_present();  // once off, slow presents are not counted
    EXPECT_EQ(g_psx_present_slow_count, 3u);
    g_psx_frame_clock = &g_psx_sdl_frame_clock;
}

// The launcher's window on the 1280 x 1024 screen: 1280 x 960 with an
// OpenGL 3.3 context current, titled after the game.
TEST(LauncherWindow, SizeTitleAndContext) {
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    SDL_Window *w = nullptr;
    void *ctx = nullptr;
    ASSERT_TRUE(psx_frontend_launcher_window_setup("", &w, &ctx)) << SDL_GetError();
    EXPECT_STREQ(SDL_GetWindowTitle(w), "PSX - Launcher");
    int ww = 0, wh = 0;
    SDL_GetWindowSize(w, &ww, &wh);
    EXPECT_EQ(ww, 1280);
    EXPECT_EQ(wh, 960);
    EXPECT_EQ(SDL_GL_GetCurrentContext(), ctx);
    int major = 0, minor = 0;
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, &major);
    SDL_GL_GetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, &minor);
    EXPECT_EQ(major * 10 + minor, 33);
    SDL_GL_DeleteContext(ctx);
    SDL_DestroyWindow(w);
    SDL_Quit();
}

}  // namespace
