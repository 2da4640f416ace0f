// Hot keys in a real window (the test program runs under Xvfb): events
// pushed with SDL_PushEvent act like typed ones, since the handler takes
// the key and its modifiers from the event.
#include <gtest/gtest.h>

#include <SDL.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frontend/frame.h"
#include "frontend/host.h"

// The save-state requests, recorded (the link wraps the snapshot calls).
std::vector<std::string> g_requests;
// C linkage keeps the name unmangled, so it matches the symbol the linker's wrap option
// substitutes. The request is only recorded and not passed on to the real function.
extern "C" void __wrap_psx_snapshot_request_save(int32_t slot) { g_requests.push_back("save " + std::to_string(slot)); }
extern "C" void __wrap_psx_snapshot_request_load(int32_t slot) { g_requests.push_back("load " + std::to_string(slot)); }

namespace {

class HotKeys : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The list is global and outlives the fixture, so requests left by an earlier test would
        // otherwise show up in this one.
        g_requests.clear();
        ASSERT_TRUE(psx_frontend_host_setup("hot keys", -1, "corvane"));
        ASSERT_NE(g_psx_frontend_window, nullptr);
        // Handles what creating the window queued, so a test's first pump starts from its own
        // events.
        psx_frontend_pump_events();
    }
    void TearDown() override { psx_frontend_host_teardown(); }

    static void push_key(SDL_Keycode key, uint16_t mod) {
        SDL_Event ev;
        // Zeroing also leaves key.repeat at 0, so each push reads as a fresh press, not
        // auto-repeat.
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
        // The desktop flag is 0x1001 and contains the plain fullscreen bit 0x1. A nonzero test
        // would accept exclusive fullscreen too, hence the comparison with the whole mask.
        return (SDL_GetWindowFlags(g_psx_frontend_window) & SDL_WINDOW_FULLSCREEN_DESKTOP) ==
               SDL_WINDOW_FULLSCREEN_DESKTOP;
    }
};

TEST_F(HotKeys, ShiftF3ThenF3InOneFrameSaveThenLoadSlot2) {
    push_key(SDLK_F3, KMOD_LSHIFT);
    push_key(SDLK_F3, KMOD_NONE);
    // One pump takes both presses, so the expected order shows that each event kept its own
    // modifier.
    psx_frontend_pump_events();
    EXPECT_EQ(g_requests, (std::vector<std::string>{"save 2", "load 2"}));
}

TEST_F(HotKeys, AltReturnCtrlFAndGuiFToggleDesktopFullscreen) {
    const struct {
        SDL_Keycode key;
        uint16_t mod;
    } combos[] = {{SDLK_RETURN, KMOD_LALT}, {SDLK_f, KMOD_LCTRL}, {SDLK_f, KMOD_LGUI}};
    for (const auto &c : combos) {
        ASSERT_FALSE(fullscreen());
        push_key(c.key, c.mod);
        psx_frontend_pump_events();
        EXPECT_TRUE(fullscreen()) << c.key << " " << c.mod;
        // The second press returns to a window, which the next combination's opening assertion
        // relies on.
        push_key(c.key, c.mod);
        psx_frontend_pump_events();
        EXPECT_FALSE(fullscreen()) << c.key << " " << c.mod;
    }
    // Without the modifier nothing toggles.
    push_key(SDLK_RETURN, KMOD_NONE);
    // Shift is held here, so a handler accepting any modifier with F would fail.
    push_key(SDLK_f, KMOD_SHIFT);
    psx_frontend_pump_events();
    EXPECT_FALSE(fullscreen());
    EXPECT_TRUE(g_requests.empty());
}

TEST_F(HotKeys, WindowCloseExitsZero) {
    // This style runs the test binary again for the child, which goes through SetUp and gets its
    // own window and display connection instead of sharing a forked one.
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

}  // namespace
