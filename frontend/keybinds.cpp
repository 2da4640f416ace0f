/*
 * Keeps a table of SDL scancodes for each of two players and carries it between the ini text, its
 * callers and the pad. Loading derives the file path first, then matches each key against the row
 * names in kActions; saving prints the same rows back, so that one list defines the format both
 * ways. The query functions test the bound scancodes against a keyboard state array the caller
 * passes in, and answer with an active-low word, stick bytes or a d-pad flag. Load and save share
 * the path state, and a refused path stops both before they touch a file. Everything lives in
 * plain globals without locking.
 */
#include "frontend/keybinds.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "frontend/regular_file.h"
#include "platform/file_replace.h"

namespace {

// The row number is the action index: the enums, the defaults and both player tables count on this
// order, so moving a row means changing them all. The offset is four times the row, as with
// "start" in row 14 at 56. A pad_bit of 0 makes the button word skip the stick rows.
const KeybindAction kActions[PSX_KEYBIND_ACTIONS] = {
    {"up", "Up", 0, 0x0010},
    {"down", "Down", 4, 0x0040},
    {"left", "Left", 8, 0x0080},
    {"right", "Right", 12, 0x0020},
    {"cross", "Cross (X)", 16, 0x4000},
    {"circle", "Circle (O)", 20, 0x2000},
    {"square", "Square", 24, 0x8000},
    {"triangle", "Triangle", 28, 0x1000},
    {"l1", "L1", 32, 0x0400},
    {"r1", "R1", 36, 0x0800},
    {"l2", "L2", 40, 0x0100},
    {"r2", "R2", 44, 0x0200},
    {"l3", "L3 (stick)", 48, 0x0002},
    {"r3", "R3 (stick)", 52, 0x0004},
    {"start", "Start", 56, 0x0008},
    {"select", "Select", 60, 0x0001},
    {"ls_up", "L-Stick Up", 64, 0},
    {"ls_down", "L-Stick Down", 68, 0},
    {"ls_left", "L-Stick Left", 72, 0},
    {"ls_right", "L-Stick Right", 76, 0},
    {"rs_up", "R-Stick Up", 80, 0},
    {"rs_down", "R-Stick Down", 84, 0},
    {"rs_left", "R-Stick Left", 88, 0},
    {"rs_right", "R-Stick Right", 92, 0},
};

enum { kUp = 0, kDown, kLeft, kRight };
// Stick rows start at 16, right after the sixteen buttons, and must match their places in
// kActions.
enum { kLsUp = 16, kLsDown, kLsLeft, kLsRight, kRsUp, kRsDown, kRsLeft, kRsRight };

// Up Down Left Right, X S Z A, Q W E R, L3 R3 unbound, Return, Right Shift,
// the left stick on the arrows, the right stick unbound.
constexpr uint32_t kPlayer1Defaults[PSX_KEYBIND_ACTIONS] = {82, 81, 80, 79, 27, 22, 29, 4,  20, 26, 8, 21,
                                                        0,  0,  40, 229, 82, 81, 80, 79, 0, 0,  0, 0};

// Names SDL does not know by these spellings.
const struct {
    // Must be in lower case, because the lookup lowers the typed value before comparing.
    const char *name;
    uint32_t scancode;
} kAliases[] = {
    {"enter", 40},     {"return", 40},  {"tab", 43},       {"space", 44},  {"lshift", 225},
    {"rshift", 229},   {"lctrl", 224},  {"rctrl", 228},    {"lalt", 226},  {"ralt", 230},
    {"backslash", 49}, {"escape", 41},  {"esc", 41},       {"backspace", 42},
};

// Every save writes this text afresh, so comments a player adds to the file do not survive one.
// Its lines start with "#" or are blank, which the loader skips.
const char kHeader[] =
    "# Corvane Keyboard Keybinds (keyboard -> DualShock).\n"
    "# Edit values and restart, or rebind live in the launcher's Controls page.\n"
    "# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,\n"
    "# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,\n"
    "# Backspace, Escape, Backslash. Use \"None\" to leave an input unbound.\n"
    "#\n"
    "# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,\n"
    "# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right\n"
    "# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).\n"
    "#\n"
    "# Player 2 is unbound by default \xE2\x80\x94 fill in keys to enable a second\n"
    "# keyboard player (route a port to \"Keyboard\" in the launcher).\n"
    "\n";

const char kFileName[] = "keybinds.ini";
constexpr size_t kPathCap = 1024;

// The bindings file: none derived yet (the working folder's file), a
// derived one, or a refused argument (loads and saves do nothing).
enum class PathState { unset, set, refused };
PathState s_path_state = PathState::unset;
// Holds a usable path only in the set state; a refusal empties it.
char s_path[kPathCap];

uint32_t *table_of(int player) { return g_psx_keybinds.player[player == 2 ? 1 : 0]; }

// The upper bound is needed because the setter and the raw table accept any 32-bit number, which
// would otherwise index past the state array.
bool held(const uint8_t *state, uint32_t scancode) {
    return scancode != 0 && scancode < SDL_NUM_SCANCODES && state[scancode] != 0;
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

const char *current_path() { return s_path_state == PathState::set ? s_path : kFileName; }

// SDL's own names are tried first, then the aliases: "lshift" means nothing to SDL and becomes 225
// here. A name neither knows gives 0, so a misspelt key is unbound.
uint32_t scancode_from_value(const char *value) {
    if (!*value) return 0;
    const SDL_Scancode sc = SDL_GetScancodeFromName(value);
    if (sc != SDL_SCANCODE_UNKNOWN) return (uint32_t)sc;
    // Longer values are cut to 31 characters, which cannot produce a false match since the longest
    // alias has nine.
    char lower[32];
    size_t n = 0;
    for (; n < sizeof lower - 1 && value[n]; n++) lower[n] = (char)std::tolower((unsigned char)value[n]);
    lower[n] = 0;
    for (const auto &a : kAliases)
        if (std::strcmp(lower, a.name) == 0) return a.scancode;
    return 0;
}

std::string file_text() {
    std::string out = kHeader;
    char line[96];
    for (int p = 0; p < 2; p++) {
        out += p == 0 ? "[player1]\n" : "[player2]\n";
        for (int a = 0; a < PSX_KEYBIND_ACTIONS; a++) {
            const uint32_t sc = g_psx_keybinds.player[p][a];
            const char *name = sc != 0 ? SDL_GetScancodeName((SDL_Scancode)sc) : nullptr;
            // A scancode without an SDL name is written as "None" too, so such a binding is lost
            // on the next load.
            if (!name || !*name) name = "None";
            std::snprintf(line, sizeof line, "%-9s = %s\n", kActions[a].name, name);
            out += line;
        }
        out += "\n";
    }
    return out;
}

// Applies one "key = value" line of the selected player's section.
void apply_line(char *line, uint32_t *table) {
    // Splitting at the first "=" lets the equals key itself be bound: "start = =" leaves "=" as
    // the value.
    char *eq = std::strchr(line, '=');
    // The table is null before the first section and inside an unknown one, so keys there are
    // dropped.
    if (!eq || !table) return;
    *eq = 0;
    char *key = line;
    char *value = eq + 1;
    psx_input_trim_in_place(key);
    psx_input_trim_in_place(value);
    for (char *c = key; *c; c++) *c = (char)std::tolower((unsigned char)*c);
    for (int a = 0; a < PSX_KEYBIND_ACTIONS; a++)
        if (std::strcmp(key, kActions[a].name) == 0) {
            // The value always replaces the old binding, so the last of several lines for one key
            // wins.
            table[a] = scancode_from_value(value);
            return;
        }
}

}  // namespace

namespace {
// Only player 1's row is filled; the empty initialiser leaves player 2 at 0, which is unbound.
constexpr KeybindTable default_tables() {
    KeybindTable t{};
    for (int a = 0; a < PSX_KEYBIND_ACTIONS; a++) t.player[0][a] = kPlayer1Defaults[a];
    return t;
}
}  // namespace

// Constant initialisation makes the defaults ready before any start-up constructor runs.
constinit KeybindTable g_psx_keybinds = default_tables();

int psx_input_keybinds_count(void) { return PSX_KEYBIND_ACTIONS; }

const char *psx_input_keybinds_action_name(int action) {
    // The unsigned cast turns a negative index into a huge one, so one comparison rejects both
    // ends.
    return (unsigned)action < PSX_KEYBIND_ACTIONS ? kActions[action].name : "?";
}

const char *psx_input_keybinds_action_label(int action) {
    return (unsigned)action < PSX_KEYBIND_ACTIONS ? kActions[action].label : "?";
}

uint32_t psx_input_keybinds_get(int player, int action) {
    return (unsigned)action < PSX_KEYBIND_ACTIONS ? table_of(player)[action] : 0;
}

void psx_input_keybinds_set(int player, int action, uint32_t scancode) {
    if ((unsigned)action < PSX_KEYBIND_ACTIONS) table_of(player)[action] = scancode;
}

void psx_input_keybinds_reset(int player) {
    uint32_t *t = table_of(player);
    for (int a = 0; a < PSX_KEYBIND_ACTIONS; a++) t[a] = player == 2 ? 0 : kPlayer1Defaults[a];
}

uint32_t *psx_input_keybinds_table(void) { return g_psx_keybinds.player[0]; }

int psx_input_keybinds_set_path(const char *arg) {
    if (!arg || !*arg) {
        std::snprintf(s_path, sizeof s_path, "%s", kFileName);
        s_path_state = PathState::set;
        return 1;
    }
    const std::string a = arg;
    const size_t sep = a.find_last_of("/\\");
    std::string dir;
    struct stat st;
    // A trailing separator settles that this is a folder without asking the file system.
    if (is_sep(a.back())) {
        dir = a;
    } else if (stat(arg, &st) == 0) {
        // What is there decides: "corvane-1.0" may well be a folder.
        if (S_ISDIR(st.st_mode)) dir = a + "/";
        else if (sep != std::string::npos) dir = a.substr(0, sep + 1);
    } else {
        // Nothing exists there, so a dot in the last part decides: "out/corvane" gives
        // "out/corvane/keybinds.ini", while "out/corvane.bin" gives "out/keybinds.ini".
        const std::string last = sep == std::string::npos ? a : a.substr(sep + 1);
        if (last.find('.') == std::string::npos) dir = a + "/";
        else if (sep != std::string::npos) dir = a.substr(0, sep + 1);
    }
    const std::string path = dir + kFileName;
    // At most 1023 characters fit, as the terminator needs the last byte.
    if (path.size() >= kPathCap) {
        // A cut path would read and write some other file.
        std::fprintf(stderr, "[Keybinds] path too long: %s\n", arg);
        s_path[0] = 0;
        s_path_state = PathState::refused;
        return 0;
    }
    std::memcpy(s_path, path.c_str(), path.size() + 1);
    s_path_state = PathState::set;
    return 1;
}

// Reads over the tables as they stand, so an action the file does not mention keeps its present
// binding.
void psx_input_keybinds_load(const char *arg) {
    if (!psx_input_keybinds_set_path(arg)) return;
    // A regular file only: a FIFO in its place would block start-up. Only a
    // missing file gets the current tables; one that is there but unreadable
    // (or a folder, a FIFO, a device) is the user's and stays as it is.
    std::string text, why;
    const int e = psx_config_read_regular(s_path, &text, &why);
    if (e == ENOENT) {
        psx_input_keybinds_save();
        return;
    }
    if (e != 0) {
        std::fprintf(stderr, "[Keybinds] %s ignored, defaults used: %s\n", s_path, why.c_str());
        return;
    }
    uint32_t *table = nullptr;
    char line[256];
    // Lines as fgets cuts them, over the bytes read.
    FILE *f = text.empty() ? nullptr : fmemopen(text.data(), text.size(), "r");
    while (f && std::fgets(line, sizeof line, f)) {
        psx_input_trim_in_place(line);
        if (!line[0] || line[0] == '#' || line[0] == ';') continue;
        if (line[0] == '[') {
            char *end = std::strchr(line, ']');
            if (end) *end = 0;
            // Section names must match exactly, case included. An unknown one clears the table
            // pointer, which discards its keys until the next known section.
            table = std::strcmp(line + 1, "player1") == 0   ? g_psx_keybinds.player[0]
                    : std::strcmp(line + 1, "player2") == 0 ? g_psx_keybinds.player[1]
                                                            : nullptr;
            continue;
        }
        apply_line(line, table);
    }
    if (f) std::fclose(f);
    std::printf("[Keybinds] Loaded %s\n", s_path);
    std::fflush(stdout);
}

int psx_input_keybinds_save(void) {
    if (s_path_state == PathState::refused) return ENAMETOOLONG;
    const std::string text = file_text();
    const char *path = current_path();
    const int rc = platform_file_replace(path, text.data(), text.size(), nullptr, 0);
    if (rc == 0) {
        std::printf("[Keybinds] Wrote %s\n", path);
        std::fflush(stdout);
    }
    return rc;
}

// Starts with all bits set and clears one for each held button: Cross and Start together give
// 0xFFFF less 0x4000 and 0x0008, or 0xBFF7.
int psx_input_keybinds_buttons(const uint8_t *state, int player) {
    int word = 0xFFFF;
    if (!state) return word;
    const uint32_t *t = table_of(player);
    for (int a = 0; a < PSX_KEYBIND_ACTIONS; a++)
        if (kActions[a].pad_bit != 0 && held(state, t[a])) word &= ~kActions[a].pad_bit;
    return word;
}

// Writes only the axes whose keys are held, so Left and Up turn 80 80 80 80 into 00 00 80 80.
void psx_input_keybinds_sticks(const uint8_t *state, int player, uint8_t sticks[4]) {
    if (!state || !sticks) return;
    const uint32_t *t = table_of(player);
    // Right and down come later, so they win over left and up.
    if (held(state, t[kLsLeft])) sticks[0] = 0x00;
    if (held(state, t[kLsRight])) sticks[0] = 0xFF;
    if (held(state, t[kLsUp])) sticks[1] = 0x00;
    if (held(state, t[kLsDown])) sticks[1] = 0xFF;
    if (held(state, t[kRsLeft])) sticks[2] = 0x00;
    if (held(state, t[kRsRight])) sticks[2] = 0xFF;
    if (held(state, t[kRsUp])) sticks[3] = 0x00;
    if (held(state, t[kRsDown])) sticks[3] = 0xFF;
}

int psx_input_keybinds_dpad_active(const uint8_t *state, int player) {
    if (!state) return 0;
    const uint32_t *t = table_of(player);
    return held(state, t[kUp]) || held(state, t[kDown]) || held(state, t[kLeft]) || held(state, t[kRight]);
}

// Trims the tail first, so text of blanks alone ends up empty. For "  up " the length drops from 5
// to 4, the start is 2, and three bytes move, terminator included.
void psx_input_trim_in_place(char *text) {
    if (!text) return;
    size_t n = std::strlen(text);
    while (n > 0 && std::isspace((unsigned char)text[n - 1])) text[--n] = 0;
    size_t start = 0;
    while (start < n && std::isspace((unsigned char)text[start])) start++;
    if (start) std::memmove(text, text + start, n - start + 1);
}
