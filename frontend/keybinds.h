// Keyboard bindings: 24 pad actions per player (the 16 buttons of the pad
// word, L3 and R3 included, and eight stick directions) bound to SDL
// scancodes, kept in "keybinds.ini", and turned into the pad word and the
// stick bytes from SDL's keyboard state. Main thread only.
#pragma once

#include <cstdint>

struct KeybindAction {
    const char *name;   // the "keybinds.ini" key
    const char *label;  // what the launcher shows
    uint64_t offset;    // byte offset of the row in a player's table (4 * row)
    uint16_t pad_bit;   // bit of the pad word; 0 for the stick directions
};

enum { PSX_KEYBIND_ACTIONS = 24 };

// Scancodes by action, 0 = unbound; player 2's table follows player 1's.
struct KeybindTable {
    uint32_t player[2][PSX_KEYBIND_ACTIONS];
};
extern KeybindTable g_psx_keybinds;

// Player arguments: 2 selects player 2, anything else player 1. Actions
// outside 0..23 (negatives included) are refused as each call says.
int psx_input_keybinds_count(void);
const char *psx_input_keybinds_action_name(int action);   // "?" outside the table
const char *psx_input_keybinds_action_label(int action);  // "?" outside the table
uint32_t psx_input_keybinds_get(int player, int action);  // 0 outside the table
void psx_input_keybinds_set(int player, int action, uint32_t scancode);
void psx_input_keybinds_reset(int player);  // player 1: defaults; player 2: unbound
uint32_t *psx_input_keybinds_table(void);   // player 1's 24 entries, then player 2's

// Derives "keybinds.ini" in the folder that `dir_or_file` names (a folder,
// or a file in it). Returns 0 when the path is refused for being too long;
// then loads and saves do nothing until a good path is set.
int psx_input_keybinds_set_path(const char *dir_or_file);
// Derives the path, then reads the file, or writes it from the current
// tables when there is none.
void psx_input_keybinds_load(const char *dir_or_file);
// Writes both tables to the current path ("keybinds.ini" in the working
// folder when none was derived). Returns 0, or an errno value.
int psx_input_keybinds_save(void);

// From SDL's keyboard state (SDL_NUM_SCANCODES entries; null = no keys):
// the active-low pad word in the low 16 bits.
int psx_input_keybinds_buttons(const uint8_t *state, int player);
// Left X, left Y, right X, right Y, pre-set by the caller to 0x80.
void psx_input_keybinds_sticks(const uint8_t *state, int player, uint8_t sticks[4]);
// 1 when a key bound to up, down, left or right is held.
int psx_input_keybinds_dpad_active(const uint8_t *state, int player);

// Strips leading and trailing white space in place.
void psx_input_trim_in_place(char *text);
