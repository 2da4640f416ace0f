// The Controls page: devices with injected controllers, device menus, pad
// modes and the dead zone; key capture with "keybinds.ini" in the test's
// folder, read back after every change.
#include <SDL.h>
#include <gtest/gtest.h>

#include "frontend/keybinds.h"
#include "launcher/controls.h"
#include "tests/support/temp_tree.h"

using CorvaneV4::UserSettings;

namespace {

// Checks how the launcher turns saved settings and a device list into the Controls page, and how
// page events and key presses then change it. The first tests build a LauncherState with seeded(),
// drive it through send() and compare the texts in st.model. The LauncherCapture tests click a
// chip, feed one key and look at the chip text, the binding table and the ini file, since the
// three have to agree. That table is reached without the state and outlives a test, so SetUp puts
// it back to the defaults before it loads the new folder.
const char *const kPadGuid = "030000005e0400008e02000014010000";
const std::vector<LauncherDevice> kNoControllers = {{0, "", "None"}, {1, "", "Keyboard"}};
const std::vector<LauncherDevice> kOnePad = {{0, "", "None"}, {1, "", "Keyboard"}, {2, kPadGuid, "Pad <X> & \"Y\""}};

// The state keeps a device list of its own, which seeding may extend with an entry for an absent
// controller; the constants above stay as they are.
LauncherState seeded(const UserSettings &s, const std::vector<LauncherDevice> &devices) {
    LauncherState st;
    psx_launcher_seed(st, s, psx_launcher::GameInfo{}, devices);
    return st;
}

// An empty list goes out as a null pointer with count 0, so leaving args out is how a test sends
// an event whose arguments are missing.
bool send(LauncherState &st, const char *event, const std::vector<int32_t> &args = {}) {
    return psx_launcher_dispatch(st, event, args.empty() ? nullptr : args.data(), static_cast<int32_t>(args.size()));
}

TEST(LauncherControls, DevicesPlacedAtSeeding) {
    struct {
        const char *name;
        std::vector<LauncherDevice> devices;
        void (*settings)(UserSettings &);
        // The dot is "off" for an empty port and "" for a port with a device. A status is the
        // label, an em dash in UTF-8 and the mode text: mode 1 reads "DualShock (analog)", mode 2
        // "digital pad", an unset mode "hybrid".
        const char *p1_label, *p1_status, *p1_dot, *p2_label, *p2_status, *p2_dot;
    } rows[] = {
        {"no controller", kNoControllers, [](UserSettings &) {}, "Keyboard",
         "Keyboard \xE2\x80\x94 hybrid (auto analog/d-pad)", "", "None", "No device \xE2\x80\x94 port empty", "off"},
        {"a controller, player 1 unset", kOnePad, [](UserSettings &s) { s.has_p1_mode = true, s.p1_mode = 1; },
         "Pad <X> & \"Y\"", "Pad <X> & \"Y\" \xE2\x80\x94 DualShock (analog)", "", "None",
         "No device \xE2\x80\x94 port empty", "off"},
        {"a controller, player 1 on the keyboard", kOnePad,
         [](UserSettings &s) { s.has_p1_device = true, s.p1_device = "keyboard", s.has_p1_mode = true, s.p1_mode = 2; },
         "Keyboard", "Keyboard \xE2\x80\x94 digital pad", "", "None", "No device \xE2\x80\x94 port empty", "off"},
        {"player 2 on the present controller", kOnePad,
         [](UserSettings &s) { s.has_p2_device = true, s.p2_device = kPadGuid; }, "Pad <X> & \"Y\"",
         "Pad <X> & \"Y\" \xE2\x80\x94 hybrid (auto analog/d-pad)", "", "Pad <X> & \"Y\"",
         "Pad <X> & \"Y\" \xE2\x80\x94 hybrid (auto analog/d-pad)", ""},
        {"player 1 saved as none", kNoControllers, [](UserSettings &s) { s.has_p1_device = true, s.p1_device = "none"; },
         "None", "No device \xE2\x80\x94 port empty", "off", "None", "No device \xE2\x80\x94 port empty", "off"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // Settings start blank in each row, and the row's function sets a has_ flag along with
        // every value. Left unset, player 1 gets the controller if there is one and the keyboard
        // if not, while player 2 gets None.
        UserSettings s;
        r.settings(s);
        const LauncherState st = seeded(s, r.devices);
        EXPECT_EQ(st.model.p1_dev_label, r.p1_label);
        EXPECT_EQ(st.model.p1_status, r.p1_status);
        EXPECT_EQ(st.model.p1_dot, r.p1_dot);
        // The ports may share a device: in the row that saves the pad for player 2, player 1 is
        // unset and is given the same pad.
        EXPECT_EQ(st.model.p2_dev_label, r.p2_label);
        EXPECT_EQ(st.model.p2_status, r.p2_status);
        EXPECT_EQ(st.model.p2_dot, r.p2_dot);
        // No row names an absent controller, so seeding must not add an entry.
        EXPECT_EQ(st.devices.size(), r.devices.size());
    }
}

// SDL's list: None and Keyboard first, then only the joysticks SDL knows as
// game controllers, each by its GUID text and name.
TEST(LauncherControls, ListedFromSdl) {
    ASSERT_EQ(SDL_Init(SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
    // Type unknown, 2 axes and 3 buttons, so SDL has no controller mapping for it. The pad below
    // is declared a game controller with 6 axes and 15 buttons. Both calls return a device index,
    // or a negative number on failure.
    const int plain = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_UNKNOWN, 2, 3, 0);
    const int pad = SDL_JoystickAttachVirtual(SDL_JOYSTICK_TYPE_GAMECONTROLLER, 6, 15, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(pad, 0);
    // If SDL took this joystick for a controller, the list would have 4 entries and nothing would
    // show that plain joysticks are left out.
    ASSERT_FALSE(SDL_IsGameController(plain));
    // The GUID text is 32 hex digits and a closing zero, 33 bytes in all, so it fits uncut.
    char guid[40];
    SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(pad), guid, sizeof guid);
    const std::vector<LauncherDevice> list = psx_launcher_list_devices();
    // None, Keyboard and the virtual pad. The count assumes that no other game controller is
    // attached, as SDL would report that one too.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].kind, 0);
    EXPECT_EQ(list[0].label, "None");
    EXPECT_EQ(list[1].kind, 1);
    EXPECT_EQ(list[1].label, "Keyboard");
    EXPECT_EQ(list[2].kind, 2);
    EXPECT_EQ(list[2].guid, guid);
    EXPECT_EQ(list[2].guid.size(), 32u);
    EXPECT_EQ(list[2].label, SDL_GameControllerNameForIndex(pad));
    SDL_Quit();
}

// A saved controller that is not plugged in stays selectable and goes back
// to "settings.toml" as it came.
TEST(LauncherControls, SavedControllerOffline) {
    UserSettings s;
    s.has_p2_device = true, s.p2_device = "05000000aabbccdd0000000000000000";
    LauncherState st = seeded(s, kNoControllers);
    // Two devices went in. The saved GUID matched neither, so seeding appended a third entry, with
    // kind 2 like a controller that is plugged in.
    ASSERT_EQ(st.devices.size(), 3u);
    EXPECT_EQ(st.devices[2].label, "Saved controller (offline)");
    EXPECT_EQ(st.devices[2].kind, 2);
    EXPECT_EQ(st.model.p2_device_index, 2);
    EXPECT_EQ(st.model.p2_dev_label, "Saved controller (offline)");
    EXPECT_EQ(st.model.p2_status, "Saved controller (offline) \xE2\x80\x94 hybrid (auto analog/d-pad)");
    EXPECT_EQ(st.model.p1_dev_label, "Keyboard");
    // Write-back fills a copy of the loaded settings. Player 1 had no saved device, yet the one
    // seeding picked is written, as the word "keyboard"; a controller is written as its GUID.
    UserSettings w = s;
    psx_launcher_write_back(st, w);
    EXPECT_EQ(w.p2_device, "05000000aabbccdd0000000000000000");
    EXPECT_EQ(w.p1_device, "keyboard");
}

TEST(LauncherControls, FindDevice) {
    struct {
        const char *text;
        int32_t index;
        // Length of the list after the lookup: still 3 if the text was found, 4 if an entry had to
        // be added for it.
        size_t size;
    } rows[] = {
        {"", 0, 3},           {"none", 0, 3},     {"keyboard", 1, 3},
        {kPadGuid, 2, 3},     {"Keyboard", 3, 4},  // exact words only: anything else is a GUID
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Each row needs a fresh copy because the lookup may append to the list it is given.
        // "Keyboard" with a capital K becomes a new entry at index 3.
        std::vector<LauncherDevice> list = kOnePad;
        EXPECT_EQ(psx_launcher_find_device(list, r.text), r.index);
        EXPECT_EQ(list.size(), r.size);
    }
}

TEST(LauncherControls, DeviceMenuEvents) {
    LauncherState st = seeded(UserSettings{}, kOnePad);
    // Beyond the list: the port is empty.
    EXPECT_TRUE(send(st, "open_dd", {0}));
    // The arguments are the port and the list index. Index 9 is past the three entries and falls
    // back to 0, None. Picking also closes the menu that was opened just before.
    EXPECT_TRUE(send(st, "pick_device", {0, 9}));
    EXPECT_EQ(st.model.p1_device_index, 0);
    EXPECT_EQ(st.model.p1_dev_label, "None");
    EXPECT_EQ(st.model.p1_status, "No device \xE2\x80\x94 port empty");
    EXPECT_EQ(st.model.p1_dot, "off");
    EXPECT_EQ(st.model.dd_open, "");
    // Any port but 0 means player 2, as 7 does here, and a negative index falls back to None like
    // one that is too large.
    EXPECT_TRUE(send(st, "pick_device", {7, -1}));
    EXPECT_EQ(st.model.p2_device_index, 0);
    EXPECT_TRUE(send(st, "pick_device", {1, 1}));
    EXPECT_EQ(st.model.p2_status, "Keyboard \xE2\x80\x94 hybrid (auto analog/d-pad)");
    EXPECT_EQ(st.model.p2_dot, "");
    // Missing arguments: nothing.
    const LauncherModel before = st.model;
    // A true result does not mean that something changed: with one of two arguments the event is
    // accepted and the model stays equal.
    EXPECT_TRUE(send(st, "pick_device", {0}));
    EXPECT_TRUE(send(st, "set_mode_p1"));
    EXPECT_TRUE(st.model == before);

    struct {
        std::vector<int32_t> args;
        // The steps run in order on one state. The same port again closes its menu, and the other
        // port moves the open menu over. A missing argument reads as port 0, and 5 counts as
        // player 2.
        const char *open;
    } menu[] = {{{1}, "p2"}, {{1}, ""}, {{1}, "p2"}, {{0}, "p1"}, {{0}, ""}, {{}, "p1"}, {{5}, "p2"}};
    for (const auto &step : menu) {
        EXPECT_TRUE(send(st, "open_dd", step.args));
        EXPECT_EQ(st.model.dd_open, step.open);
    }
    EXPECT_TRUE(send(st, "close_dd"));
    EXPECT_EQ(st.model.dd_open, "");
}

TEST(LauncherControls, ModesAndDeadZone) {
    LauncherState st = seeded(UserSettings{}, kOnePad);
    EXPECT_EQ(st.model.p1_device_index, 2);
    EXPECT_TRUE(send(st, "set_mode_p1", {2}));
    EXPECT_EQ(st.model.p1_mode, 2);
    EXPECT_EQ(st.model.p1_status, "Pad <X> & \"Y\" \xE2\x80\x94 digital pad");
    // The mode is stored even while the port is empty, although the status does not show it. Once
    // the keyboard is picked below, the stored mode 1 appears as "DualShock (analog)".
    EXPECT_TRUE(send(st, "set_mode_p2", {1}));
    EXPECT_EQ(st.model.p2_mode, 1);
    EXPECT_EQ(st.model.p2_status, "No device \xE2\x80\x94 port empty");
    EXPECT_TRUE(send(st, "pick_device", {1, 1}));
    EXPECT_EQ(st.model.p2_status, "Keyboard \xE2\x80\x94 DualShock (analog)");

    // The value when none is saved. Each event adds 5, giving 42 and 47, but the step after 47
    // starts again at 0 instead of reaching 52.
    ASSERT_EQ(st.model.deadzone_pct, 37);
    for (const int32_t pct : {42, 47, 0, 5, 10}) {
        EXPECT_TRUE(send(st, "cycle_deadzone"));
        EXPECT_EQ(st.model.deadzone_pct, pct);
    }
    // A stored 100 % goes back to 0 at the first step.
    UserSettings s;
    // 32767 is the largest value of a signed 16-bit stick axis, so seeding turns the stored number
    // into 100 percent.
    s.has_deadzone = true, s.deadzone = 32767;
    st = seeded(s, kNoControllers);
    EXPECT_EQ(st.model.deadzone_pct, 100);
    EXPECT_TRUE(send(st, "cycle_deadzone"));
    EXPECT_EQ(st.model.deadzone_pct, 0);
}

// Key capture, with the bindings file in the test's folder.
class LauncherCapture : public TempTree {
protected:
    LauncherState st;
    std::string file;
    void SetUp() override {
        TempTree::SetUp();
        // Bindings left by an earlier test would change the defaults expected here. The load then
        // points saving at this test's folder, also after a test that had set another path.
        psx_input_keybinds_reset(1);
        psx_input_keybinds_reset(2);
        psx_input_keybinds_load(root.c_str());  // writes the defaults
        file = (root / "keybinds.ini").string();
        st = seeded(UserSettings{}, kNoControllers);
    }
    // Finds the index by name, so the tests do not depend on the order of the table. An unknown
    // name gives -1.
    static int action(const char *name) {
        for (int a = 0; a < psx_input_keybinds_count(); a++)
            if (std::string(psx_input_keybinds_action_name(a)) == name) return a;
        return -1;
    }
    // The file's "name = key" line of a player's section.
    std::string line_of(int player, const char *name) {
        const std::string text = slurp(file);
        const size_t section = text.find(player == 1 ? "[player1]" : "[player2]");
        if (section == std::string::npos) return "(no section)";
        // The section ends at the next line that starts with a bracket. For the last section this
        // is npos, the largest size_t, so the check below accepts a match anywhere after the
        // heading.
        const size_t end = text.find("\n[", section + 1);
        const std::string key = "\n" + std::string(name);
        // The newline in front and the blank behind make the name match whole and only at the
        // start of a line. Names are padded to 10 columns, so "circle" has 4 blanks before its "="
        // and "triangle" has 2.
        size_t at = text.find(key + " ", section);
        if (at == std::string::npos || at > end) return "(no line)";
        at++;
        // If the last line has no newline, find gives npos; the length is then larger than what is
        // left and substr stops at the end of the text.
        return text.substr(at, text.find('\n', at) - at);
    }
};

// Defaults: cross X, circle S, triangle A; player 2 unbound.
TEST_F(LauncherCapture, AKeyMovesFromPlayer2ToPlayer1) {
    const int cross = action("cross"), circle = action("circle");
    // Gives K an owner, so that the capture has someone to take it from.
    psx_input_keybinds_set(2, cross, SDL_SCANCODE_K);
    EXPECT_TRUE(send(st, "show_controls"));
    psx_launcher_on_chip_click(st, circle);
    EXPECT_TRUE(st.capture.capture_active);
    EXPECT_EQ(st.capture.capture_chip_id, "kb-circle");
    EXPECT_EQ(psx_launcher_chip_text(st, circle), "Press a key...");
    psx_launcher_capture_key(st, SDLK_k, SDL_SCANCODE_K);
    EXPECT_FALSE(st.capture.capture_active);
    EXPECT_EQ(psx_input_keybinds_get(1, circle), (uint32_t)SDL_SCANCODE_K);
    // 0 is SDL_SCANCODE_UNKNOWN and means no key; the chip and the file both write it as "None".
    EXPECT_EQ(psx_input_keybinds_get(2, cross), 0u);
    EXPECT_EQ(psx_launcher_chip_text(st, circle), "K");
    EXPECT_EQ(line_of(1, "circle"), "circle    = K");
    EXPECT_EQ(line_of(2, "cross"), "cross     = None");
    EXPECT_EQ(line_of(1, "cross"), "cross     = X");
    // Chip texts belong to the player being edited. After this event the same call shows player
    // 2's cross, which has just lost K.
    EXPECT_TRUE(send(st, "cfg_player_2"));
    EXPECT_EQ(psx_launcher_chip_text(st, cross), "None");
}

// A key taken from another action of the same player.
TEST_F(LauncherCapture, AKeyMovesWithinAPlayer) {
    const int triangle = action("triangle"), start = action("start");
    psx_launcher_on_chip_click(st, start);
    // A is triangle's default key. The move goes one way: triangle ends up unbound and does not
    // get start's former key in exchange.
    psx_launcher_capture_key(st, SDLK_a, SDL_SCANCODE_A);
    EXPECT_EQ(psx_input_keybinds_get(1, start), (uint32_t)SDL_SCANCODE_A);
    EXPECT_EQ(psx_input_keybinds_get(1, triangle), 0u);
    EXPECT_EQ(line_of(1, "triangle"), "triangle  = None");
    EXPECT_EQ(line_of(1, "start"), "start     = A");
}

TEST_F(LauncherCapture, EscapeAndUnknownKeys) {
    const int cross = action("cross");
    const std::string before = slurp(file);
    EXPECT_EQ(psx_launcher_chip_text(st, cross), "X");
    psx_launcher_on_chip_click(st, cross);
    psx_launcher_capture_key(st, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    EXPECT_FALSE(st.capture.capture_active);
    EXPECT_EQ(st.capture.capture_chip_id, "");
    EXPECT_EQ(psx_launcher_chip_text(st, cross), "X");
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_X);
    EXPECT_EQ(slurp(file), before);

    // A key SDL cannot name binds nothing; the capture waits on.
    psx_launcher_on_chip_click(st, cross);
    psx_launcher_capture_key(st, SDLK_UNKNOWN, SDL_SCANCODE_UNKNOWN);
    EXPECT_TRUE(st.capture.capture_active);
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_X);
    EXPECT_EQ(slurp(file), before);
    // The wait that the unnamed key left open is still the one for cross, so F lands there without
    // another click.
    psx_launcher_capture_key(st, SDLK_f, SDL_SCANCODE_F);
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_F);
    EXPECT_EQ(line_of(1, "cross"), "cross     = F");

    // No capture: keys do nothing.
    psx_launcher_capture_key(st, SDLK_g, SDL_SCANCODE_G);
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_F);
    // Actions outside the table start nothing.
    psx_launcher_on_chip_click(st, 24);
    // Valid indexes run from 0 to psx_input_keybinds_count() - 1, so the -1 that action() gives
    // for an unknown name starts no capture either.
    psx_launcher_on_chip_click(st, -1);
    EXPECT_FALSE(st.capture.capture_active);
}

// Whatever else the player does while a chip waits ends the wait unbound.
TEST_F(LauncherCapture, OtherActionsCancel) {
    const int cross = action("cross"), circle = action("circle");
    const std::vector<const char *> events = {"show_settings", "show_dashboard", "show_controls", "cfg_player_1",
                                              "cfg_player_2", "rebind_reset"};
    for (const char *e : events) {
        SCOPED_TRACE(e);
        psx_launcher_on_chip_click(st, cross);
        EXPECT_TRUE(send(st, e));
        EXPECT_FALSE(st.capture.capture_active);
        // Compared with the prompt and not with one key, because the text depends on the event:
        // after "cfg_player_2" the chip shows player 2's key.
        EXPECT_NE(psx_launcher_chip_text(st, cross), "Press a key...");
        psx_launcher_capture_key(st, SDLK_j, SDL_SCANCODE_J);
        EXPECT_NE(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_J);
        // Back to player 1 before the next round, since "cfg_player_2" leaves the page on the
        // other player.
        EXPECT_TRUE(send(st, "cfg_player_1"));
    }
    // A second chip: the first shows its key again, the second waits.
    psx_launcher_on_chip_click(st, cross);
    psx_launcher_on_chip_click(st, circle);
    EXPECT_EQ(psx_launcher_chip_text(st, cross), "X");
    EXPECT_EQ(psx_launcher_chip_text(st, circle), "Press a key...");
    EXPECT_EQ(st.capture.capture_chip_id, "kb-circle");
    EXPECT_EQ(st.model.cfg_player_label, "1");
}

// A bindings file that cannot be written: the key is bound all the same and
// the screen goes on.
TEST_F(LauncherCapture, AFailedWriteKeepsTheBinding) {
    const int cross = action("cross");
    const std::string before = slurp(file);
    // Setting the path succeeds although its folder does not exist; the failure comes only when
    // bindings are saved.
    ASSERT_EQ(psx_input_keybinds_set_path((root / "no-such-folder" / "keybinds.ini").c_str()), 1);
    psx_launcher_on_chip_click(st, cross);
    psx_launcher_capture_key(st, SDLK_f, SDL_SCANCODE_F);
    EXPECT_FALSE(st.capture.capture_active);
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_F);
    EXPECT_EQ(psx_launcher_chip_text(st, cross), "F");
    // Reset has to work in memory as well when its write fails, and neither write may create the
    // missing folder or fall back to the old file.
    EXPECT_TRUE(send(st, "rebind_reset"));
    EXPECT_EQ(psx_input_keybinds_get(1, cross), (uint32_t)SDL_SCANCODE_X);
    EXPECT_FALSE(std::filesystem::exists(root / "no-such-folder"));
    EXPECT_EQ(slurp(file), before);
}

TEST_F(LauncherCapture, ResetWritesTheDefaults) {
    const int cross = action("cross");
    psx_launcher_on_chip_click(st, cross);
    // Moves cross off its default first, so that the reset has something to undo.
    psx_launcher_capture_key(st, SDLK_f, SDL_SCANCODE_F);
    ASSERT_EQ(line_of(1, "cross"), "cross     = F");
    psx_input_keybinds_set(2, cross, SDL_SCANCODE_J);
    EXPECT_TRUE(send(st, "rebind_reset"));
    EXPECT_EQ(line_of(1, "cross"), "cross     = X");
    EXPECT_EQ(line_of(1, "select"), "select    = Right Shift");
    EXPECT_EQ(line_of(2, "cross"), "cross     = J");  // only the edited player
    EXPECT_TRUE(send(st, "cfg_player_2"));
    // cfg_player counts from 0 and its label from 1, while the keybinds functions take player 1 or
    // 2. Mixing them up would edit the wrong player.
    EXPECT_EQ(st.model.cfg_player, 1);
    EXPECT_EQ(st.model.cfg_player_label, "2");
    // Player 2 has no default for cross, so resetting that player removes J instead of putting X
    // there.
    EXPECT_TRUE(send(st, "rebind_reset"));
    EXPECT_EQ(line_of(2, "cross"), "cross     = None");
    EXPECT_EQ(line_of(1, "cross"), "cross     = X");
}

}  // namespace
