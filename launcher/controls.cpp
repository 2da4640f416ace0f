// The Controls page: devices per port, pad modes, the dead zone, and key
// rebinding. A key drives at most one action of one player: binding it
// takes it from every other action of both. Escape cannot be bound here.
#include "launcher/controls.h"

#include <SDL.h>

#include "frontend/keybinds.h"

namespace {

// Turns clicks and key-downs into changes of the launcher model and the key binding table. A
// device choice is a position in a list that starts with None and Keyboard; picking a device or a
// mode stores a number in the model, then rebuilds that port's texts from it. Rebinding is a small
// state machine: a chip click arms a capture, the next usable key-down writes and saves the table,
// and a cancel disarms it. The capture remembers the action but not the player, so switching the
// edited player cancels it first, or the key would go to the wrong one.
enum { kNone = 0, kKeyboard = 1, kController = 2 };

constexpr int32_t kDeadzoneStep = 5;
constexpr int32_t kDeadzoneTop = 50;

// The key name of an action of a player, "None" when unbound.
std::string key_name(int player, int32_t action) {
    const uint32_t code = psx_input_keybinds_get(player, action);
    // Code 0 means unbound and skips the lookup. SDL returns an empty string, not null, for a
    // scancode it has no name for, so that case also ends as "None".
    const char *name = code != 0 ? SDL_GetScancodeName(static_cast<SDL_Scancode>(code)) : nullptr;
    return name && *name ? name : "None";
}

// The model counts players from 0 and the binding table from 1: cfg_player 1 edits player 2.
int edited_player(const LauncherState &st) { return st.model.cfg_player + 1; }

}  // namespace

std::vector<LauncherDevice> psx_launcher_list_devices(void) {
    // These two must stay first and in this order, since psx_launcher_find_device returns 0 and 1
    // for them without searching.
    std::vector<LauncherDevice> list = {{kNone, "", "None"}, {kKeyboard, "", "Keyboard"}};
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; i++) {
        // Skipping plain joysticks makes list positions differ from SDL's indices: with a plain
        // joystick at 0 and a controller at 1, the controller becomes entry 2.
        if (!SDL_IsGameController(i)) continue;
        char guid[40];
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        const char *name = SDL_GameControllerNameForIndex(i);
        list.push_back({kController, guid, name ? name : "Controller"});
    }
    return list;
}

// May grow the list, so a reference into it must not be held across the call. The appended entry
// carries the saved GUID, so looking up the same text again finds it instead of adding another.
int32_t psx_launcher_find_device(std::vector<LauncherDevice> &devices, const std::string &text) {
    if (text.empty() || text == "none") return 0;
    if (text == "keyboard") return 1;
    for (size_t i = 0; i < devices.size(); i++)
        if (devices[i].kind == kController && devices[i].guid == text) return static_cast<int32_t>(i);
    // Not plugged in: it stays selectable and is written back unchanged.
    devices.push_back({kController, text, "Saved controller (offline)"});
    return static_cast<int32_t>(devices.size() - 1);
}

const char *psx_launcher_mode_text(int32_t mode) {
    if (mode == 1) return "DualShock (analog)";
    if (mode == 2) return "digital pad";
    return "hybrid (auto analog/d-pad)";
}

void psx_launcher_build_device_menu(LauncherModel &m, int port, const std::vector<LauncherDevice> &devices) {
    int32_t &index = port == 0 ? m.p1_device_index : m.p2_device_index;
    const int32_t mode = port == 0 ? m.p1_mode : m.p2_mode;
    std::string &label = port == 0 ? m.p1_dev_label : m.p2_dev_label;
    std::string &status = port == 0 ? m.p1_status : m.p2_status;
    std::string &dot = port == 0 ? m.p1_dot : m.p2_dot;
    // The index is a reference, so a bad value is repaired in the model itself. With an empty list
    // even 0 is out of range, which is why kEmpty stands in below.
    if (index < 0 || static_cast<size_t>(index) >= devices.size()) index = 0;
    static const LauncherDevice kEmpty = {kNone, "", "None"};
    const LauncherDevice &d = devices.empty() ? kEmpty : devices[static_cast<size_t>(index)];
    label = d.label;
    dot.clear();
    if (d.kind == kNone) {
        status = "No device \xE2\x80\x94 port empty";
        dot = "off";
    } else if (d.kind == kKeyboard) {
        status = std::string("Keyboard \xE2\x80\x94 ") + psx_launcher_mode_text(mode);
    } else {
        status = d.label + " \xE2\x80\x94 " + psx_launcher_mode_text(mode);
    }
}

void psx_launcher_on_chip_click(LauncherState &st, int32_t action) {
    if (action < 0 || action >= psx_input_keybinds_count()) return;
    psx_launcher_cancel_rebind(st);
    st.capture.capture_active = true;
    st.capture.capture_action = action;
    st.capture.capture_chip_id = std::string("kb-") + psx_input_keybinds_action_name(action);
}

void psx_launcher_cancel_rebind(LauncherState &st) {
    if (!st.capture.capture_active) return;
    st.capture.capture_active = false;
    st.capture.capture_chip_id.clear();
}

void psx_launcher_capture_key(LauncherState &st, int32_t keysym, uint32_t scancode) {
    if (!st.capture.capture_active) return;
    // Escape is matched by its keysym, which follows the keyboard layout, while bindings store
    // scancodes, which name the physical key.
    if (keysym == SDLK_ESCAPE) {
        psx_launcher_cancel_rebind(st);
        return;
    }
    // SDL's "unknown key" would unbind the action: wait for a real one.
    if (scancode == SDL_SCANCODE_UNKNOWN) return;
    const int player = edited_player(st);
    const int32_t action = st.capture.capture_action;
    const int count = psx_input_keybinds_count();
    // Setting 0 unbinds. If player 1 gives action 3 a key that player 2 has on action 5, player
    // 2's action 5 becomes 0 before the key is stored for player 1.
    for (int p = 1; p <= 2; p++)
        for (int a = 0; a < count; a++)
            if (psx_input_keybinds_get(p, a) == scancode && !(p == player && a == action))
                psx_input_keybinds_set(p, a, 0);
    psx_input_keybinds_set(player, action, scancode);
    // A failed write is reported by the writer; the screen goes on.
    psx_input_keybinds_save();
    psx_launcher_cancel_rebind(st);
}

std::string psx_launcher_chip_text(const LauncherState &st, int32_t action) {
    // Cancelling leaves capture_action at its last value, so it means something only while
    // capture_active is set.
    if (st.capture.capture_active && st.capture.capture_action == action) return "Press a key...";
    return key_name(edited_player(st), action);
}

void psx_launcher_on_open_dd(LauncherState &st, const int32_t *args, int32_t nargs) {
    const char *which = nargs >= 1 && args[0] != 0 ? "p2" : "p1";
    // Clicking the open port's menu closes it; clicking the other port's switches straight to that
    // one.
    st.model.dd_open = st.model.dd_open == which ? "" : which;
}

void psx_launcher_on_close_dd(LauncherState &st) { st.model.dd_open.clear(); }

void psx_launcher_on_pick_device(LauncherState &st, const int32_t *args, int32_t nargs) {
    if (nargs < 2) return;
    const int port = args[0] != 0 ? 1 : 0;
    (port == 0 ? st.model.p1_device_index : st.model.p2_device_index) = args[1];
    // The picked index was stored unchecked; this call turns one outside the list into 0.
    psx_launcher_build_device_menu(st.model, port, st.devices);
    st.model.dd_open.clear();
}

void psx_launcher_on_set_mode(LauncherState &st, int port, const int32_t *args, int32_t nargs) {
    if (nargs < 1) return;
    (port == 0 ? st.model.p1_mode : st.model.p2_mode) = args[0];
    psx_launcher_build_device_menu(st.model, port, st.devices);
}

void psx_launcher_on_cycle_deadzone(LauncherState &st) {
    // The sum is made in 64 bits so that a huge stored value cannot overflow. 45 goes to 50, and
    // 50 gives 55, which is past the top and wraps to 0.
    const int64_t next = int64_t{st.model.deadzone_pct} + kDeadzoneStep;
    st.model.deadzone_pct = next > kDeadzoneTop ? 0 : static_cast<int32_t>(next);
}

void psx_launcher_on_cfg_player(LauncherState &st, int player_index) {
    psx_launcher_cancel_rebind(st);
    st.model.cfg_player = player_index;
    st.model.cfg_player_label = player_index == 0 ? "1" : "2";
}

void psx_launcher_on_rebind_reset(LauncherState &st) {
    psx_launcher_cancel_rebind(st);
    psx_input_keybinds_reset(edited_player(st));
    psx_input_keybinds_save();
}
