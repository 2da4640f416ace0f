/*
 * Turns the host's controllers and keyboard into the state of two PSX pads. Loading the mapping
 * file fills one button map shared by both slots, configuring a slot picks its device and mode,
 * and opening attaches controllers and announces the pads. Each poll then reads the slots in use,
 * builds a button word and four stick bytes for each, and passes them to the psx_pad functions.
 * SDL has to be running before controllers are opened. Key bindings are loaded and evaluated by
 * the psx_input_keybinds functions; this code only supplies the key states.
 */
#include "frontend/input.h"

#include <SDL.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "devices/sio.h"
#include "frontend/regular_file.h"
#include "frontend/data_paths.h"
#include "platform/file_replace.h"

// By kind, a slot is empty (0), keyboard (1) or controller (2). Mode 1 is always analog, mode 0
// switches between analog and digital, other modes stay digital.
HostPadSlot g_psx_host_pads[2];
int32_t g_psx_pad_deadzone = 12000;

// Each mask is a bit of the pad's active-low button word, so cross pressed alone gives 0xBFFF.
// kDefaultSources follows this order entry by entry, and the names are the lower-case keys of the
// mapping section.
PadButtonMap g_psx_pad_button_map[PSX_PAD_MAPPED_BUTTONS] = {
    {0x0010, "up", {}},       {0x0040, "down", {}},    {0x0080, "left", {}},     {0x0020, "right", {}},
    {0x4000, "cross", {}},    {0x2000, "circle", {}},  {0x8000, "square", {}},   {0x1000, "triangle", {}},
    {0x0400, "l1", {}},       {0x0800, "r1", {}},      {0x0100, "l2", {}},       {0x0200, "r2", {}},
    {0x0008, "start", {}},    {0x0001, "select", {}},
};

namespace {

// Default sources, by table entry.
const char *const kDefaultSources[PSX_PAD_MAPPED_BUTTONS] = {
    "dpup,lefty-", "dpdown,lefty+", "dpleft,leftx-", "dpright,leftx+", "a",           "b",             "x",
    "y",           "leftshoulder",  "rightshoulder", "lefttrigger",     "righttrigger", "start",        "back",
};

// Written out when no file exists. That first run uses kDefaultSources and later runs read this
// text, so the two must list the same sources for behaviour to stay the same.
const char kDefaultIni[] =
    "; Corvane input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger,righttrigger,dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 12000\n"
    "\n"
    "[mapping]\n"
    "up = dpup,lefty-\n"
    "down = dpdown,lefty+\n"
    "left = dpleft,leftx-\n"
    "right = dpright,leftx+\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "start = start\n"
    "select = back\n";

enum { kButton = 1, kAxisPos = 2, kAxisNeg = 3 };

// The numbers are SDL's game controller button and axis values. Several names can share one
// binding, and l1, l2, start or select here mean host controls, not the PSX buttons of the same
// name.
const struct {
    const char *name;
    PadBinding binding;
} kSourceNames[] = {
    {"a", {kButton, 0}},
    {"b", {kButton, 1}},
    {"x", {kButton, 2}},
    {"y", {kButton, 3}},
    {"back", {kButton, 4}},
    {"view", {kButton, 4}},
    {"select", {kButton, 4}},
    {"guide", {kButton, 5}},
    {"start", {kButton, 6}},
    {"menu", {kButton, 6}},
    {"leftstick", {kButton, 7}},
    {"rightstick", {kButton, 8}},
    {"leftshoulder", {kButton, 9}},
    {"lb", {kButton, 9}},
    {"l1", {kButton, 9}},
    {"rightshoulder", {kButton, 10}},
    {"rb", {kButton, 10}},
    {"r1", {kButton, 10}},
    {"dpup", {kButton, 11}},
    {"dpadup", {kButton, 11}},
    {"dpdown", {kButton, 12}},
    {"dpaddown", {kButton, 12}},
    {"dpleft", {kButton, 13}},
    {"dpadleft", {kButton, 13}},
    {"dpright", {kButton, 14}},
    {"dpadright", {kButton, 14}},
    {"lefttrigger", {kAxisPos, 4}},
    {"lt", {kAxisPos, 4}},
    {"l2", {kAxisPos, 4}},
    {"righttrigger", {kAxisPos, 5}},
    {"rt", {kAxisPos, 5}},
    {"r2", {kAxisPos, 5}},
    {"leftx+", {kAxisPos, 0}},
    {"lsright", {kAxisPos, 0}},
    {"leftx-", {kAxisNeg, 0}},
    {"lsleft", {kAxisNeg, 0}},
    {"lefty+", {kAxisPos, 1}},
    {"lsdown", {kAxisPos, 1}},
    {"lefty-", {kAxisNeg, 1}},
    {"lsup", {kAxisNeg, 1}},
    {"rightx+", {kAxisPos, 2}},
    {"rsright", {kAxisPos, 2}},
    {"rightx-", {kAxisNeg, 2}},
    {"rsleft", {kAxisNeg, 2}},
    {"righty+", {kAxisPos, 3}},
    {"rsdown", {kAxisPos, 3}},
    {"righty-", {kAxisNeg, 3}},
    {"rsup", {kAxisNeg, 3}},
};

const uint8_t *sdl_keyboard_state() { return SDL_GetKeyboardState(nullptr); }
const uint8_t *(*s_keyboard_source)(void) = sdl_keyboard_state;

std::string lower(std::string s) {
    for (char &c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

void clear_sources() {
    for (PadButtonMap &e : g_psx_pad_button_map) e.sources.clear();
}

bool source_pressed(SDL_GameController *gc, const PadBinding &b) {
    if (b.kind == kButton) return SDL_GameControllerGetButton(gc, (SDL_GameControllerButton)b.index) != 0;
    const int v = SDL_GameControllerGetAxis(gc, (SDL_GameControllerAxis)b.index);
    // The comparison is strict: at a deadzone of 12000, 12000 is released and 12001 is pressed.
    return b.kind == kAxisPos ? v > g_psx_pad_deadzone : v < -g_psx_pad_deadzone;
}

uint16_t controller_buttons(const HostPadSlot &s) {
    uint16_t word = 0xFFFF;
    if (!s.controller) return word;
    for (const PadButtonMap &e : g_psx_pad_button_map)
        for (const PadBinding &b : e.sources)
            if (source_pressed(s.controller, b)) {
                word &= (uint16_t)~e.mask;
                break;
            }
    return word;
}

bool dpad_pressed(SDL_GameController *gc) {
    return SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_LEFT) ||
           SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT) ||
           SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_UP) ||
           SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_DOWN);
}

// Only the left stick counts, so moving the right one does not bring a hybrid pad back to analog.
bool left_stick_deflected(SDL_GameController *gc) {
    const int x = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(gc, SDL_CONTROLLER_AXIS_LEFTY);
    const int dz = g_psx_pad_deadzone;
    return x > dz || x < -dz || y > dz || y < -dz;
}

// Hands over a free controller: the one with the slot's saved GUID, else the
// first one the other slot does not hold.
void open_for_slot(int slot) {
    HostPadSlot &s = g_psx_host_pads[slot];
    const HostPadSlot &other = g_psx_host_pads[slot ^ 1];
    int chosen = -1, fallback = -1;
    const int n = SDL_NumJoysticks();
    for (int i = 0; i < n; i++) {
        if (!SDL_IsGameController(i)) continue;
        char guid[40] = {};
        SDL_JoystickGetGUIDString(SDL_JoystickGetDeviceGUID(i), guid, sizeof guid);
        const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(i);
        // Two controllers of one model can share a GUID, so the one in use is ruled out before
        // GUIDs are compared.
        if (other.controller && other.instance_id == id) continue;
        if (s.guid[0] && std::strcmp(s.guid, guid) == 0) {
            chosen = i;
            break;
        }
        if (fallback < 0) fallback = i;
    }
    // A saved controller that is not attached gives way to the first free one.
    if (chosen < 0) chosen = fallback;
    if (chosen < 0) return;
    SDL_GameController *gc = SDL_GameControllerOpen(chosen);
    if (!gc) return;
    s.controller = gc;
    SDL_Joystick *js = SDL_GameControllerGetJoystick(gc);
    s.instance_id = js ? SDL_JoystickInstanceID(js) : -1;
    const char *name = SDL_GameControllerName(gc);
    std::printf("corvane runtime: opened controller for slot: %s\n", name ? name : "(unnamed)");
    std::fflush(stdout);
}

}  // namespace

// Records the choice only; psx_input_open_controllers acts on it. Device text other than the known
// words is taken as a GUID and keeps its case, because open_for_slot compares it exactly.
void psx_input_configure_slot(int slot, const std::string &device, int32_t mode) {
    if (slot < 0 || slot > 1) return;
    HostPadSlot &s = g_psx_host_pads[slot];
    s.mode = mode;
    s.analog_latch = 1;
    s.guid[0] = 0;
    const std::string trimmed = psx_config_trim_string(device);
    const std::string name = lower(trimmed);
    if (name.empty() || name == "none") {
        s.kind = 0;
    } else if (name == "keyboard") {
        s.kind = 1;
    } else {
        s.kind = 2;
        if (name != "auto" && name != "gamepad" && name != "controller")
            std::snprintf(s.guid, sizeof s.guid, "%s", trimmed.c_str());
    }
}

// Turns a comma-separated list into bindings, in list order: "A, lefty-" gives button 0 and the
// negative half of axis 1. Empty items, none and disabled add nothing, unknown names are dropped
// without a message, and a null list gives an empty result.
std::vector<PadBinding> psx_input_parse_binding_list(const char *list) {
    std::vector<PadBinding> out;
    if (!list) return out;
    const std::string text = list;
    size_t start = 0;
    for (;;) {
        const size_t comma = text.find(',', start);
        const std::string item =
            lower(psx_config_trim_string(text.substr(start, comma == std::string::npos ? comma : comma - start)));
        if (!item.empty() && item != "none" && item != "disabled") {
            bool known = false;
            for (const auto &n : kSourceNames)
                if (item == n.name) {
                    out.push_back(n.binding);
                    known = true;
                    break;
                }
            if (!known) {
                const SDL_GameControllerButton b = SDL_GameControllerGetButtonFromString(item.c_str());
                if (b != SDL_CONTROLLER_BUTTON_INVALID) {
                    out.push_back({kButton, (int32_t)b});
                } else {
                    const SDL_GameControllerAxis a = SDL_GameControllerGetAxisFromString(item.c_str());
                    // An axis named without a sign, such as leftx, means its positive half.
                    if (a != SDL_CONTROLLER_AXIS_INVALID) out.push_back({kAxisPos, (int32_t)a});
                }
            }
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return out;
}

// Replaces the button's sources instead of adding to them, so the last line for a button wins and
// an empty list unbinds it. The name must already be lower case; an unknown one is ignored.
void psx_input_parse_mapping_line(const char *name, const char *list) {
    if (!name) return;
    for (PadButtonMap &e : g_psx_pad_button_map)
        if (std::strcmp(name, e.name) == 0) {
            e.sources = psx_input_parse_binding_list(list);
            return;
        }
}

void psx_input_load_ini(const char *argv0) { psx_input_load_ini_in(psx_frontend_exe_dir(argv0).c_str()); }

// Defaults go in first, so a button the file does not mention keeps its default. The deadzone is
// not reset and changes only if the file sets it. Each way out also loads the key bindings from
// the same folder.
void psx_input_load_ini_in(const char *dir) {
    clear_sources();
    for (int i = 0; i < PSX_PAD_MAPPED_BUTTONS; i++)
        psx_input_parse_mapping_line(g_psx_pad_button_map[i].name, kDefaultSources[i]);
    const std::filesystem::path file = std::filesystem::path(dir) / "input.ini";
    // A regular file only: a FIFO in its place would block start-up, and a
    // folder or a device is none of ours to replace.
    std::string text, why;
    const int e = psx_config_read_regular(file, &text, &why);
    if (e == ENOENT) {
        platform_file_replace(file.c_str(), kDefaultIni, sizeof kDefaultIni - 1, nullptr, 0);  // silent
        psx_input_keybinds_load(dir);
        return;
    }
    if (e != 0) {
        std::fprintf(stderr, "corvane: %s ignored, defaults used: %s\n", file.c_str(), why.c_str());
        psx_input_keybinds_load(dir);
        return;
    }
    std::istringstream in(text);
    bool enabled = true;
    std::string section, line;
    while (std::getline(in, line)) {
        // Comments may start anywhere in a line: "cross = a ; jump" is read as "cross = a".
        const size_t cut = line.find_first_of(";#");
        if (cut != std::string::npos) line.resize(cut);
        line = psx_config_trim_string(line);
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            section = lower(psx_config_trim_string(line.substr(1, line.size() - 2)));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = lower(psx_config_trim_string(line.substr(0, eq)));
        const std::string value = psx_config_trim_string(line.substr(eq + 1));
        if (section == "controller") {
            if (key == "enabled") {
                const std::string v = lower(value);
                if (v == "1" || v == "true" || v == "yes" || v == "on") enabled = true;
                else if (v == "0" || v == "false" || v == "no" || v == "off") enabled = false;
            } else if (key == "deadzone") {
                // atoi without its overflow: digits past the range clamp.
                const long long v = std::strtoll(value.c_str(), nullptr, 10);
                // 99999 becomes 32767, while a negative number or text without digits becomes 0.
                g_psx_pad_deadzone = (int32_t)std::clamp<long long>(v, 0, 32767);
            }
        } else if (section == "mapping") {
            psx_input_parse_mapping_line(key.c_str(), value.c_str());
        }
    }
    // Done after the whole file is read, so the place of the enabled line does not matter. Key
    // bindings are not touched.
    if (!enabled) clear_sources();
    psx_input_keybinds_load(dir);
}

// May be called again after slots change: it opens what is missing and closes what a slot no
// longer uses. Slot 0 chooses first.
void psx_input_open_controllers(void) {
    for (int slot = 0; slot < 2; slot++) {
        HostPadSlot &s = g_psx_host_pads[slot];
        if (s.kind == 2 && !s.controller) open_for_slot(slot);
        if (s.kind != 2 && s.controller) {
            SDL_GameControllerClose(s.controller);
            s.controller = nullptr;
            s.instance_id = -1;
        }
        // Follows the configuration and not the hardware: a controller slot with nothing attached
        // is still a connected pad, with no button pressed.
        psx_pad_set_connected(slot, s.kind != 0);
        psx_pad_set_analog(slot, s.mode == 0 || s.mode == 1, 0x80, 0x80, 0x80, 0x80);
        psx_pad_set_dualshock(slot, s.mode != 2);
    }
}

// Fills out with left x, left y, right x, right y, where 0x80 is the centre. Without a controller
// out is left untouched, so the caller presets it.
void psx_input_read_controller_sticks(int slot, uint8_t out[4], int dpad_override) {
    if (slot < 0 || slot > 1 || !out) return;
    SDL_GameController *gc = g_psx_host_pads[slot].controller;
    if (!gc) return;
    const int dz = g_psx_pad_deadzone;
    for (int k = 0; k < 4; k++) {
        const int v = SDL_GameControllerGetAxis(gc, (SDL_GameControllerAxis)(SDL_CONTROLLER_AXIS_LEFTX + k));
        const int m = v < 0 ? -v : v;
        if (m <= dz) {
            out[k] = 0x80;
            continue;
        }
        // Stretches the travel beyond the deadzone over the full range, so output starts smoothly
        // from the centre. At a deadzone of 12000, 22000 gives 10000 * 32767 / 20767 = 15778, and
        // the shift below makes it 0xBD. The inner bound avoids dividing by zero at a deadzone of
        // 32767; the outer one catches -32768, whose magnitude is one too large.
        int c = std::min((m - dz) * 32767 / std::max(32767 - dz, 1), 32767);
        if (v < 0) c = -c;
        out[k] = (uint8_t)((c + 32768) >> 8);
    }
    // The d-pad overwrites the left stick with full deflection; when opposite directions are both
    // held, right and down win as they are tested last.
    if (dpad_override) {
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_LEFT)) out[0] = 0x00;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_RIGHT)) out[0] = 0xFF;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_UP)) out[1] = 0x00;
        if (SDL_GameControllerGetButton(gc, SDL_CONTROLLER_BUTTON_DPAD_DOWN)) out[1] = 0xFF;
    }
}

void psx_input_poll_pads(void) {
    const uint8_t *keys = nullptr;
    for (int slot = 0; slot < 2; slot++) {
        HostPadSlot &s = g_psx_host_pads[slot];
        if (s.kind == 0) continue;
        const bool keyboard = s.kind == 1;
        const int player = slot + 1;
        // Fetched once and shared, so two keyboard slots see the same key states.
        if (keyboard && !keys) keys = s_keyboard_source();
        psx_pad_set_buttons(slot, keyboard ? (uint16_t)psx_input_keybinds_buttons(keys, player) : controller_buttons(s));

        uint8_t sticks[4] = {0x80, 0x80, 0x80, 0x80};
        bool analog = false;
        if (s.mode == 1) {
            // Always analog, so the controller's d-pad has to act through the left stick.
            if (keyboard) psx_input_keybinds_sticks(keys, player, sticks);
            else psx_input_read_controller_sticks(slot, sticks, 1);
            analog = true;
        } else if (s.mode == 0) {
            // Hybrid: the stick picks analog, the d-pad digital.
            if (keyboard) {
                if (psx_input_keybinds_dpad_active(keys, player)) s.analog_latch = 0;
            } else if (s.controller) {
                // The stick wins when both are used, and with neither the last choice holds.
                if (left_stick_deflected(s.controller)) s.analog_latch = 1;
                else if (dpad_pressed(s.controller)) s.analog_latch = 0;
            }
            if (s.analog_latch) {
                if (keyboard) psx_input_keybinds_sticks(keys, player, sticks);
                else psx_input_read_controller_sticks(slot, sticks, 0);
                analog = true;
            }
        }
        psx_pad_set_axes(slot, sticks[0], sticks[1], sticks[2], sticks[3]);
        psx_pad_request_analog(slot, analog ? 1 : 0);
    }
}

// Null brings the SDL keyboard back.
void psx_input_set_keyboard_source(const uint8_t *(*source)(void)) {
    s_keyboard_source = source ? source : sdl_keyboard_state;
}

// Strips white space at both ends and keeps it inside; text of white space alone comes back empty.
std::string psx_config_trim_string(const std::string &text) {
    size_t a = 0, b = text.size();
    while (a < b && std::isspace((unsigned char)text[a])) a++;
    while (b > a && std::isspace((unsigned char)text[b - 1])) b--;
    return text.substr(a, b - a);
}
