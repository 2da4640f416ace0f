// The Controls page: a device and a pad mode per port, the stick dead zone,
// and keyboard rebinding by capture (a chip is clicked, the next key binds).
// Key bindings go straight into the binding table and "keybinds.ini".
#pragma once

#include <string>
#include <vector>

#include "launcher/model.h"

// None, Keyboard, then every connected SDL game controller (SDL's game
// controller part must be up).
std::vector<LauncherDevice> psx_launcher_list_devices(void);

// The index of the device a saved text names: "" and "none" give 0,
// "keyboard" 1, a GUID its controller; a GUID not present is appended as
// "Saved controller (offline)".
int32_t psx_launcher_find_device(std::vector<LauncherDevice> &devices, const std::string &text);

// "DualShock (analog)", "digital pad", or the hybrid text.
const char *psx_launcher_mode_text(int32_t mode);
// The port's label, status and dot from its device and mode; an index
// outside the list becomes 0 (None).
void psx_launcher_build_device_menu(LauncherModel &m, int port, const std::vector<LauncherDevice> &devices);

// Starts a capture for the action of the edited player, ending any other.
void psx_launcher_on_chip_click(LauncherState &st, int32_t action);
// Ends a pending capture without binding.
void psx_launcher_cancel_rebind(LauncherState &st);
// A key-down while a capture is pending: Escape cancels, scancode 0 is
// ignored, any other key is taken from every other action of both players,
// bound, and "keybinds.ini" written.
void psx_launcher_capture_key(LauncherState &st, int32_t keysym, uint32_t scancode);
// The chip's text for an action of the edited player: the key's name,
// "None", or "Press a key..." while it captures.
std::string psx_launcher_chip_text(const LauncherState &st, int32_t action);

// Handlers.
void psx_launcher_on_open_dd(LauncherState &st, const int32_t *args, int32_t nargs);
void psx_launcher_on_close_dd(LauncherState &st);
void psx_launcher_on_pick_device(LauncherState &st, const int32_t *args, int32_t nargs);
void psx_launcher_on_set_mode(LauncherState &st, int port, const int32_t *args, int32_t nargs);
void psx_launcher_on_cycle_deadzone(LauncherState &st);
void psx_launcher_on_cfg_player(LauncherState &st, int player_index);
void psx_launcher_on_rebind_reset(LauncherState &st);
