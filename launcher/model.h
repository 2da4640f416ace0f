// The start screen's state without its window: the record the pages show,
// how it is seeded from the player's settings and the game's facts, the
// events a page sends and what each does, and what a launch writes back.
// An immediate-mode page reads the fields every frame, so nothing here marks
// a field as changed. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/data_paths.h"
#include "frontend/settings.h"
#include "launcher/launcher.h"

// Window widths on offer, in order.
inline constexpr std::array<int32_t, 4> WIDTH_STEPS = {960, 1280, 1600, 1920};
// Aspect ratios by aspect_index: 4:3, 16:9, 21:9 as (numerator, denominator).
inline constexpr std::array<std::pair<int32_t, int32_t>, 3> ASPECT_PAIRS = {{{4, 3}, {16, 9}, {21, 9}}};

// Fifteen blocks of a card, block 1 first: true where a save starts or runs on.
using CardGrid = std::array<bool, 15>;

struct LauncherModel {
    int32_t renderer = 0;  // 0 software, 1 OpenGL
    int32_t supersampling = 1;
    bool antialiasing = true;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
    int32_t crt_filter = 0;         // 0 raw, 1 CRT, 2 composite, 3 Trinitron
    bool auto_skip_fmv = false;
    bool turbo_loads = true;
    bool spu_hq = false;
    int32_t aspect_index = 0;  // into ASPECT_PAIRS
    int32_t window_width = 1280;
    bool widescreen = false;
    bool ws_eligible = true;
    bool fullscreen = false;
    bool skip_launcher = false;
    bool show_skip_modal = false;  // the skip-launcher confirmation is open
    std::string bios_path;
    std::string disc_path;
    std::string renderer_label;
    std::string crt_label;
    std::string texfilter_label;
    std::string aspect_label;
    std::string winsize_label;
    // The disc panel.
    std::string disc_file;
    std::string disc_region;
    std::string disc_serial;
    bool v_header = false;  // ISO9660 header found
    bool v_crc = false;     // identity check passed
    bool v_verified = false;
    std::string verdict_title;
    std::string verdict_detail;
    std::string verdict_state;  // "none", "ok", "warn" or "bad"
    std::string view = "dashboard";  // "dashboard", "settings" or "controls"
    int32_t cfg_player = 0;          // whose keys the Controls page edits: 0 player 1, 1 player 2
    std::string cfg_player_label = "1";
    int32_t p1_device_index = 1;  // into the device list
    int32_t p2_device_index = 0;
    int32_t p1_mode = 0;  // 0 hybrid, 1 analog, 2 digital
    int32_t p2_mode = 0;
    bool allow_hybrid = true;
    bool mode_selectable = true;
    int32_t deadzone_pct = 37;
    std::string p1_dev_label = "Keyboard";
    std::string p2_dev_label = "None";
    std::string p1_status;
    std::string p2_status;
    std::string p1_dot;  // "off" when the port is empty
    std::string p2_dot;
    std::string dd_open;  // open device menu: "p1", "p2" or empty
    bool lang_menu = false;
    int32_t language_index = 0;
    std::string lang_label;
    bool mc1_enabled = true;
    bool mc2_enabled = true;
    std::string card1_path;
    std::string card2_path;
    // The card panels.
    std::string mc1_name, mc2_name;
    std::string mc1_size, mc2_size;
    std::string mc1_used, mc2_used;
    std::string mc1_foot, mc2_foot;
    CardGrid mc1_grid{}, mc2_grid{};
    bool launch_requested = false;
    bool quit_requested = false;

    // Why the last file dialog could not open (no chooser, no display);
    // empty once a dialog opened. The page shows it.
    std::string chooser_message;
    // A new card chosen over an existing file waits here for the player's
    // word: slot 0 or 1, -1 when nothing waits.
    int32_t new_card_pending_slot = -1;
    std::string new_card_pending_path;

    bool operator==(const LauncherModel &) const = default;
};

// One entry of the device list.
struct LauncherDevice {
    int32_t kind = 0;  // 0 none, 1 keyboard, 2 game controller
    std::string guid;  // the controller's GUID text; empty for none and keyboard
    std::string label;
};

// A pending key rebind.
struct KeyCapture {
    bool capture_active = false;
    int32_t capture_action = 0;
    std::string capture_chip_id;  // "kb-" and the action's name: the chip's widget id
};

enum class LauncherDialog { open, save };

// The file chooser. For a save, initial is the suggested file (may be
// empty). True with the chosen path; false for a cancel, with refusal set
// when no dialog could be shown at all.
using LauncherChooser = bool (*)(LauncherDialog kind, const std::string &title, const PromptFilters &filters,
                                 const std::string &initial, std::string &chosen, std::string &refusal);

// The program's chooser: zenity, then kdialog.
bool psx_launcher_system_chooser(LauncherDialog kind, const std::string &title, const PromptFilters &filters,
                                 const std::string &initial, std::string &chosen, std::string &refusal);

struct LauncherState {
    LauncherModel model;
    std::vector<LauncherDevice> devices;
    KeyCapture capture;
    // Copies of the game's facts, taken at seeding.
    std::string name;
    bool name_given = false;
    std::string serial;
    uint32_t disc_crc32 = 0;
    bool has_disc_crc32 = false;
    std::vector<std::pair<std::string, std::string>> languages;  // (code, label)
    LauncherChooser chooser = psx_launcher_system_chooser;

    // What the title bar shows: the game's name, "PSX" when none was given.
    std::string game_name() const { return name_given ? name : "PSX"; }
};

// "OpenGL"/"Software" and the other four labels, and the widescreen flags.
void psx_launcher_refresh_labels(LauncherModel &m);
// The WIDTH_STEPS entry nearest to width (the smaller on a tie).
int32_t psx_launcher_nearest_width(int32_t width);

// Builds the whole model from the settings and the game's facts; devices is
// the list of present devices (None, Keyboard, then the controllers).
void psx_launcher_seed(LauncherState &st, const CorvaneV4::UserSettings &settings,
                       const psx_launcher::GameInfo &game, std::vector<LauncherDevice> devices);
// A launch's choices into the settings, each with its has-flag set.
void psx_launcher_write_back(const LauncherState &st, CorvaneV4::UserSettings &settings);

// Runs the event's handler with its integer arguments (args may be null
// when nargs is 0). False, with nothing changed, for an unknown name.
bool psx_launcher_dispatch(LauncherState &st, const char *event, const int32_t *args, int32_t nargs);
