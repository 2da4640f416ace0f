// Host pads: which device feeds each console pad port, the controller
// mapping file "input.ini", opening game controllers (by saved GUID, again
// on hot-plug), and the per-frame poll that hands the pad model its button
// word and stick bytes. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frontend/keybinds.h"

typedef struct _SDL_GameController SDL_GameController;

// One per player: index 0 feeds port 0, index 1 port 1.
struct HostPadSlot {
    int32_t kind = 0;           // 0 none, 1 keyboard, 2 game controller
    char guid[40] = {};         // the wanted controller's GUID; empty = any free one
    int32_t mode = 0;           // 0 hybrid, 1 analog, 2 digital
    uint8_t analog_latch = 1;   // hybrid mode's current choice: 1 analog, 0 digital
    SDL_GameController *controller = nullptr;
    int32_t instance_id = -1;   // joystick instance id of `controller`, -1 when none
};
extern HostPadSlot g_psx_host_pads[2];

// The axis dead zone (0..32767) shared by button polling and sticks.
extern int32_t g_psx_pad_deadzone;

// A controller source: 1 button, 2 axis positive, 3 axis negative; `index`
// is SDL's game-controller button or axis number.
struct PadBinding {
    int32_t kind;
    int32_t index;
};

// The fourteen buttons a controller can press, in "input.ini" order.
struct PadButtonMap {
    uint64_t mask;
    const char *name;
    std::vector<PadBinding> sources;
};
enum { PSX_PAD_MAPPED_BUTTONS = 14 };
extern PadButtonMap g_psx_pad_button_map[PSX_PAD_MAPPED_BUTTONS];

// Binds slot 0 or 1 to a device name ("none", "keyboard", "auto", or a
// controller GUID) and a pad mode. Touches neither SDL nor the pad model.
void psx_input_configure_slot(int slot, const std::string &device, int32_t mode);

// Resets the mapping, reads or creates "input.ini" beside the executable,
// then loads the keyboard bindings from the same folder.
void psx_input_load_ini(const char *argv0);
// The same with "input.ini" and "keybinds.ini" in the folder `dir`.
void psx_input_load_ini_in(const char *dir);
// Replaces the sources of the button called `name`; other names do nothing.
void psx_input_parse_mapping_line(const char *name, const char *list);
std::vector<PadBinding> psx_input_parse_binding_list(const char *list);

// Opens or closes controllers to match each slot's kind, then pushes the
// slots' connection, analog and configuration state to the pad model.
// Called after set-up and on controller added / removed events.
void psx_input_open_controllers(void);

// Once per frame after the event queue is drained: button words, stick
// bytes and analog requests for both ports.
void psx_input_poll_pads(void);
// Left X, left Y, right X, right Y of the slot's controller; with
// `dpad_override` the d-pad pins the left stick. Nothing without one.
void psx_input_read_controller_sticks(int slot, uint8_t out[4], int dpad_override);

// Where the poll reads the keyboard: SDL_GetKeyboardState unless a test
// puts its own array behind it (null restores SDL's).
void psx_input_set_keyboard_source(const uint8_t *(*source)(void));

// A copy without leading and trailing white space.
std::string psx_config_trim_string(const std::string &text);
