// The working values of start-up: the effective settings before they are
// handed on. Each starts at its default and is replaced by "game.toml", then
// "settings.toml", then the launcher.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

struct WorkingValues {
    std::string bios;
    std::string disc;
    std::filesystem::path memcard_dir;
    std::string card1, card2;
    bool card1_enabled = true, card2_enabled = true;
    std::string language = "en";
    std::string p1_device = "keyboard", p2_device = "none";
    int32_t p1_mode = 0, p2_mode = 0;
    int32_t deadzone = -1;  // -1: keep "input.ini"
    std::string window_title = "Tolvern (Corvane)";
    std::string disc_speed;
    int32_t instant_per_frame = 0;
    bool fast_boot = false, bios_hle = false, keep_intro = false, skip_launcher = false;
    uint32_t entry_pc = 0;
    uint32_t disc_crc = 0;
    bool has_disc_crc = false;
    bool allow_hybrid = true, lock_mode = false;
    std::vector<std::pair<std::string, std::string>> languages;  // (code, label)
    std::string game_name, game_id;
};
