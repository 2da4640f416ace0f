// "settings.toml": the player's own choices, over "game.toml" and under the
// command line. Every setting is a has-value flag and its value, so only what
// the player chose overrides the layers below and only that is written back.
#ifndef CORVANE_FRONTEND_SETTINGS_H
#define CORVANE_FRONTEND_SETTINGS_H

#include <cstdint>
#include <filesystem>
#include <string>

namespace CorvaneV4 {

struct UserSettings {
    bool has_renderer = false;
    int32_t renderer = 0;  // 0 software, 1 opengl, 2 vulkan
    bool has_supersampling = false;
    int32_t supersampling = 1;
    bool has_window_width = false;
    int32_t window_width = 1280;
    bool has_antialiasing = false;
    bool antialiasing = true;
    bool has_texture_filtering = false;
    int32_t texture_filtering = 0;  // 0 nearest, 1 bilinear
    bool has_crt_filter = false;
    int32_t crt_filter = 0;  // 0 raw, 1 crt, 2 composite, 3 trinitron
    bool has_auto_skip_fmv = false;
    bool auto_skip_fmv = false;
    bool has_turbo_loads = false;
    bool turbo_loads = true;
    bool has_fast_boot = false;
    bool fast_boot = false;
    bool has_bios_hle = false;
    bool bios_hle = false;
    bool has_fullscreen = false;
    bool fullscreen = false;
    bool has_low_latency_input = false;
    bool low_latency_input = true;
    bool has_vsync = false;
    int32_t vsync = 1;  // 1 on, 0 off, -1 adaptive
    bool has_skip_launcher = false;
    bool skip_launcher = false;
    bool has_aspect_ratio = false;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    bool has_spu_hq = false;
    bool spu_hq = false;
    bool has_bios_path = false;
    std::filesystem::path bios_path;
    bool has_disc_path = false;
    std::filesystem::path disc_path;
    bool has_memcard_dir = false;
    std::filesystem::path memcard_dir;
    bool has_card1 = false;
    std::filesystem::path card1;
    bool has_card2 = false;
    std::filesystem::path card2;
    bool has_enable1 = false;
    bool enable1 = true;
    bool has_enable2 = false;
    bool enable2 = true;
    bool has_p1_device = false;
    std::string p1_device = "keyboard";
    bool has_p2_device = false;
    std::string p2_device = "none";
    bool has_p1_mode = false;
    int32_t p1_mode = 0;  // 0 hybrid, 1 analog, 2 digital
    bool has_p2_mode = false;
    int32_t p2_mode = 0;
    bool has_deadzone = false;
    int32_t deadzone = 12000;
    bool has_language = false;
    std::string language = "en";
};

}  // namespace CorvaneV4

// Never fails: a missing file gives the defaults silently; a file that does
// not parse gives the defaults with one line; a bad key or a table name that
// holds no table is skipped alone with its line.
CorvaneV4::UserSettings psx_config_load_user_settings(const std::filesystem::path &path);

// Writes the settings whose flag is set, replacing the file whole. A file
// there that does not parse is first kept as "<name>.bad". False, with one
// line on standard error, when nothing was written.
bool psx_config_save_user_settings(const std::filesystem::path &path, const CorvaneV4::UserSettings &s);

#endif
