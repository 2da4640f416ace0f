// Host pads as a guest sees them: padpoll reads port 1 every frame while the
// frame callback drives virtual controllers (SDL's dummy video driver) or a
// keyboard state, drains SDL's events and polls the host pads, translated
// and in the block runner.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "devices/sio.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/input.h"
#include "tests/bios/standin_run.h"
#include "tests/support/temp_tree.h"
#include "tests/support/virtual_pads.h"

namespace {

using namespace standin_run;

// What one frame looks like at the guest's poll.
struct Seen {
    uint32_t id;
    uint32_t buttons;
    uint32_t axes;  // right X, right Y, left X, left Y from the low byte up
};

// Called in the frame callback with the VBlank number, before the poll.
std::function<void(uint64_t)> g_drive;

void host_frame_callback() {
    g_callbacks++;
    g_psx_frame_count++;
    if (g_drive) g_drive(g_callbacks);
    virtual_pads::update();
    // Controllers come and go as the frame callback sees them.
    psx_frontend_pump_events();
    psx_input_poll_pads();
}

class HostPads : public TempTree {
protected:
    CpuContext ctx{};

    void SetUp() override {
        TempTree::SetUp();
        ASSERT_TRUE(virtual_pads::init_sdl()) << SDL_GetError();
        virtual_pads::release_keys();
        psx_input_set_keyboard_source(virtual_pads::keys);
    }
    void TearDown() override {
        g_drive = nullptr;
        psx_frontend_close_controllers();
        SDL_Quit();
        TempTree::TearDown();
    }

    // Powers on padpoll, reads the default mapping files from the tree.
    void boot() {
#ifdef STANDIN_INTERPRETED
        setenv("PSX_FORCE_INTERP", "1", 1);
#endif
        power_on(ctx, rom("standin_padpoll"));
        psx_gpu_set_frame_callback(host_frame_callback);
        ::testing::internal::CaptureStdout();
        psx_input_load_ini_in(root.c_str());
        ::testing::internal::GetCapturedStdout();
    }

    // Runs the program; what it saw, by VBlank number.
    std::map<uint32_t, Seen> run() {
        psx_sched_run(&ctx);
        std::map<uint32_t, Seen> seen;
        EXPECT_EQ(mb(STANDIN_MB_PP_DONE), (uint32_t)STANDIN_PP_DONE);
        for (uint32_t n = 0; n < STANDIN_PP_FRAMES; n++) {
            const uint32_t rec = STANDIN_MB_PP_FRAME(n);
            seen[mb(rec + STANDIN_PP_COUNT)] = {mb(rec + STANDIN_PP_ID), mb(rec + STANDIN_PP_BUTTONS),
                                                mb(rec + STANDIN_PP_AXES)};
        }
        return seen;
    }
};

constexpr uint32_t kCentred = 0x80808080;
// Left X at byte 2 of the axis word.
constexpr uint32_t left_x(uint8_t b) { return (kCentred & ~0x00FF0000u) | (uint32_t)b << 16; }

TEST_F(HostPads, HybridControllerSwitchesByWhatIsTouched) {
    const int a = virtual_pads::attach(0x1234, 1, "pad A");
    ASSERT_GE(a, 0) << SDL_GetError();
    psx_input_configure_slot(0, "auto", 0);
    psx_input_configure_slot(1, "none", 0);
    boot();
    ASSERT_EQ(g_psx_pad_deadzone, 12000);
    psx_input_open_controllers();
    ASSERT_NE(g_psx_host_pads[0].controller, nullptr);
    const SDL_JoystickID id = g_psx_host_pads[0].instance_id;
    using namespace virtual_pads;
    // By VBlank: A; the left stick left; the d-pad alone; nothing; the
    // stick again; stick and d-pad together.
    g_drive = [id](uint64_t vb) {
        button(id, SDL_CONTROLLER_BUTTON_A, vb == 2);
        axis(id, SDL_CONTROLLER_AXIS_LEFTX, vb == 3 || vb == 6 || vb == 7 ? -20000 : 0);
        button(id, SDL_CONTROLLER_BUTTON_DPAD_LEFT, vb == 4);
        button(id, SDL_CONTROLLER_BUTTON_DPAD_UP, vb == 7);
    };
    const std::map<uint32_t, Seen> want = {
        {1, {0x73, 0xFFFF, kCentred}},
        {2, {0x73, 0xBFFF, kCentred}},
        {3, {0x73, 0xFF7F, left_x(0x4E)}},
        {4, {0x41, 0xFF7F, 0}},
        {5, {0x41, 0xFFFF, 0}},
        {6, {0x73, 0xFF7F, left_x(0x4E)}},
        {7, {0x73, 0xFF6F, left_x(0x4E)}},  // the stick keeps it analog; no d-pad pin
        {8, {0x73, 0xFFFF, kCentred}},
    };
    const std::map<uint32_t, Seen> seen = run();
    for (const auto &[vb, w] : want) {
        ASSERT_TRUE(seen.count(vb)) << "no poll at VBlank " << vb;
        const Seen &s = seen.at(vb);
        EXPECT_EQ(s.id, w.id) << vb;
        EXPECT_EQ(s.buttons, w.buttons) << vb;
        if (w.id == 0x73) {
            EXPECT_EQ(s.axes, w.axes) << std::hex << s.axes << " at " << vb;
        }
    }
    EXPECT_EQ(psx_pad_get_buttons(1), 0xFFFF);  // slot 2 is nothing: its port was not touched
}

TEST_F(HostPads, SavedGuidWinsAndRemovalFallsBack) {
    ASSERT_EQ(virtual_pads::attach(0x1234, 1, "pad A"), 0);
    ASSERT_EQ(virtual_pads::attach(0x1234, 2, "pad B"), 1);
    const std::string guid_b = virtual_pads::guid_of(1);
    ASSERT_NE(guid_b, virtual_pads::guid_of(0));
    psx_input_configure_slot(0, guid_b, 2);
    psx_input_configure_slot(1, "auto", 2);
    boot();
    psx_input_open_controllers();
    ASSERT_NE(g_psx_host_pads[0].controller, nullptr);
    ASSERT_NE(g_psx_host_pads[1].controller, nullptr);
    EXPECT_STREQ(SDL_GameControllerName(g_psx_host_pads[0].controller), "pad B");
    EXPECT_STREQ(SDL_GameControllerName(g_psx_host_pads[1].controller), "pad A");
    const SDL_JoystickID id_a = g_psx_host_pads[1].instance_id;
    const SDL_JoystickID id_b = g_psx_host_pads[0].instance_id;
    using namespace virtual_pads;
    // A holds cross throughout, B holds circle until it is unplugged at
    // VBlank 4; from then on slot 1 has A and slot 2 nothing.
    button(id_a, SDL_CONTROLLER_BUTTON_A, true);
    button(id_b, SDL_CONTROLLER_BUTTON_B, true);
    uint16_t port2[9] = {};
    g_drive = [&](uint64_t vb) {
        if (vb == 4) SDL_JoystickDetachVirtual(1);  // B's device index
        if (vb > 1 && vb <= 9) port2[vb - 1] = (uint16_t)psx_pad_get_buttons(1);  // the previous frame's
    };
    const std::map<uint32_t, Seen> seen = run();
    for (uint32_t vb = 1; vb <= 8; vb++) {
        ASSERT_TRUE(seen.count(vb)) << vb;
        EXPECT_EQ(seen.at(vb).id, 0x41u) << vb;
        EXPECT_EQ(seen.at(vb).buttons, vb < 4 ? 0xDFFFu : 0xBFFFu) << vb;
    }
    for (int vb = 1; vb <= 2; vb++) EXPECT_EQ(port2[vb], 0xBFFF) << vb;
    EXPECT_EQ(g_psx_host_pads[0].instance_id, id_a);
    EXPECT_EQ(g_psx_host_pads[1].controller, nullptr);
    EXPECT_EQ(psx_pad_get_buttons(1), 0xFFFF);  // a controller slot without one presses nothing
}

TEST_F(HostPads, NoControllerPressesNothingWithCentredSticks) {
    psx_input_configure_slot(0, "gamepad", 1);
    boot();
    psx_input_open_controllers();
    EXPECT_EQ(g_psx_host_pads[0].controller, nullptr);
    const std::map<uint32_t, Seen> seen = run();
    for (const auto &[vb, s] : seen) {
        EXPECT_EQ(s.id, 0x73u) << vb;
        EXPECT_EQ(s.buttons, 0xFFFFu) << vb;
        EXPECT_EQ(s.axes, kCentred) << vb;
    }
    // A controller plugged in later is picked up.
    ASSERT_GE(virtual_pads::attach(0x1234, 1, "late pad"), 0);
    // Controllers come and go as the frame callback sees them.
    psx_frontend_pump_events();
    EXPECT_NE(g_psx_host_pads[0].controller, nullptr);
}

TEST_F(HostPads, KeyboardSlotHybrid) {
    psx_input_configure_slot(0, "keyboard", 0);
    boot();
    psx_input_open_controllers();
    using virtual_pads::g_keys;
    // X; X and Z; Return and Right Shift; Left (the stick's key too); Up
    // (a d-pad key: digital from then on); Left again.
    g_drive = [](uint64_t vb) {
        virtual_pads::release_keys();
        if (vb == 2 || vb == 3) g_keys[SDL_SCANCODE_X] = 1;
        if (vb == 3) g_keys[SDL_SCANCODE_Z] = 1;
        if (vb == 4) g_keys[SDL_SCANCODE_RETURN] = g_keys[SDL_SCANCODE_RSHIFT] = 1;
        if (vb == 5 || vb == 8) g_keys[SDL_SCANCODE_LEFT] = 1;
        if (vb == 6) g_keys[SDL_SCANCODE_UP] = 1;
    };
    const std::map<uint32_t, Seen> want = {
        {1, {0x73, 0xFFFF, kCentred}},     {2, {0x73, 0xBFFF, kCentred}}, {3, {0x73, 0x3FFF, kCentred}},
        {4, {0x73, 0xFFF6, kCentred}},     {5, {0x41, 0xFF7F, 0}},        {6, {0x41, 0xFFEF, 0}},
        {7, {0x41, 0xFFFF, 0}},            {8, {0x41, 0xFF7F, 0}},
    };
    const std::map<uint32_t, Seen> seen = run();
    for (const auto &[vb, w] : want) {
        ASSERT_TRUE(seen.count(vb)) << vb;
        EXPECT_EQ(seen.at(vb).id, w.id) << vb;
        EXPECT_EQ(seen.at(vb).buttons, w.buttons) << vb;
        if (w.id == 0x73) {
            EXPECT_EQ(seen.at(vb).axes, w.axes) << vb;
        }
    }
}

TEST_F(HostPads, KeyboardSlotAnalogSticks) {
    psx_input_configure_slot(0, "keyboard", 1);
    boot();
    psx_input_open_controllers();
    using virtual_pads::g_keys;
    psx_input_keybinds_set(1, 22, SDL_SCANCODE_J);  // rs_left
    g_drive = [](uint64_t vb) {
        virtual_pads::release_keys();
        if (vb == 2) g_keys[SDL_SCANCODE_LEFT] = g_keys[SDL_SCANCODE_DOWN] = g_keys[SDL_SCANCODE_J] = 1;
    };
    const std::map<uint32_t, Seen> seen = run();
    ASSERT_TRUE(seen.count(2));
    EXPECT_EQ(seen.at(2).id, 0x73u);
    EXPECT_EQ(seen.at(2).buttons, 0xFF3Fu);
    EXPECT_EQ(seen.at(2).axes, 0xFF008000u);  // left Y down, left X left, right X left
    EXPECT_EQ(seen.at(3).axes, kCentred);
}

}  // namespace
