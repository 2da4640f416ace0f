// The configuration readers shared by the runtime and the static translator:
// "game.toml" (the game loader), the program loader for a ROM image, and the
// small value parsers every reader uses. Each loader throws on the first
// problem with a message naming the file; no partial record is returned.
#ifndef CORVANE_FRONTEND_CONFIG_H
#define CORVANE_FRONTEND_CONFIG_H

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <toml.hpp>

#include "frontend/regular_file.h"

// Runtime, video, audio, controller and localisation settings of a game
// configuration. Optional values are unset unless their key was given.
struct RuntimeConfig {
    std::optional<uint16_t> debug_port;
    std::string language = "en";
    std::vector<std::pair<std::string, std::string>> languages;
    std::optional<std::string> window_title;
    std::optional<std::string> controller;
    std::optional<std::filesystem::path> memcard_dir;
    std::optional<std::string> disc_speed;
    std::optional<uint32_t> instant_max_per_frame;
    bool fast_boot = false;
    bool bios_hle = true;
    bool bios_hle_keep_intro = false;
    bool hle_scheduler = true;
    bool overlay_cache = false;
    bool turbo_loads = false;
    std::optional<std::string> overlay_autocompile_cmd;
    std::optional<std::string> overlay_autocompile_cmd_tcc;
    std::string overlay_backend;
    std::vector<uint32_t> overlay_native_block;
    int32_t supersampling = 1;
    bool antialiasing = true;
    int32_t texture_filtering = 0;
    int32_t renderer = 0;
    bool low_latency_input = true;
    int32_t vsync = 1;
    int32_t crt_filter = 0;
    bool auto_skip_fmv = false;
    uint32_t fmv_skip_total_table = 0;
    uint32_t fmv_skip_movie_id = 0;
    uint32_t fmv_skip_end_total = 0;
    bool fmv_skip_no_xa = false;
    int32_t aspect_num = 4;
    int32_t aspect_den = 3;
    bool spu_hq = false;
    bool pad_modes_set = false;
    int32_t p1_mode = 0;
    int32_t p2_mode = 0;
    bool allow_hybrid = true;
    bool lock_mode = false;
    std::optional<int32_t> deadzone;
    bool legacy_pad_config = false;
};

// The parsed "game.toml".
struct GameConfig {
    std::filesystem::path config_path;
    std::filesystem::path base_dir;
    std::string name;
    std::string id;
    std::filesystem::path exe_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    uint32_t stack_base = 0x801FFFF0u;
    std::vector<std::filesystem::path> discs;
    std::optional<uint32_t> disc_crc;
    std::string disc_sha1;
    std::filesystem::path seeds;
    std::filesystem::path bios_thunks;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    RuntimeConfig runtime;
    std::vector<uint32_t> sprite_tag_funcs;
    uint32_t sprite_anchor_addr = 0;
    bool hud_sprt_squash = false;
    bool native_wide = true;
    std::vector<uint32_t> cull_bias_sites;
    std::vector<uint32_t> cull_range_sites;
    std::vector<uint32_t> cull_a1_sites;
    std::vector<uint32_t> backdrop_x_sites;
    std::vector<uint32_t> backdrop_unsquash_funcs;
    bool auto_screen_x = false;
    bool auto_backdrop = false;
    bool full_2d = false;
    uint32_t bg2d_count_site = 0;
    uint32_t bg2d_startcol_site = 0;
    uint32_t bg2d_startx_site = 0;
    uint32_t bg2d_stream_left_site = 0;
    uint32_t bg2d_stream_right_site = 0;
    uint32_t bg2d_bufbase_site = 0;
    uint32_t bg2d_cap_site = 0;
};

// One BIOS call vector: the RAM vector, the register that indexes its
// function table, and where that table lies in the ROM and in RAM.
struct BiosVectorEntry {
    uint32_t ram_addr = 0;
    uint32_t index_reg = 0;
    uint32_t table_rom_addr = 0;
    uint32_t table_count = 0;
    uint32_t table_ram_addr = 0;
};

struct BiosAliasEntry {
    uint32_t ram_addr = 0;
    uint32_t target_key = 0;
};

// A translated program described by its ROM image.
struct ProgramConfig {
    std::filesystem::path config_path;
    std::filesystem::path base_dir;
    std::string name;
    std::string id;
    std::filesystem::path rom_path;
    uint32_t load_address = 0;
    uint32_t entry_pc = 0;
    uint32_t text_size = 0;
    std::filesystem::path seeds;
    std::filesystem::path out_dir;
    bool strict = true;
    std::string out_stem;
    std::vector<BiosVectorEntry> bios_vectors;
    std::vector<BiosAliasEntry> bios_aliases;
    RuntimeConfig runtime;
};

GameConfig psx_config_load_game(const std::filesystem::path &path);
ProgramConfig psx_config_load_program(const std::filesystem::path &path);

// The directory that relative paths of a configuration file are resolved
// against: the nearest of the file's directory and the seven above it that
// holds ".gitignore", ".git" or "CMakeLists.txt"; else the file's directory.
std::filesystem::path psx_config_find_project_root(const std::filesystem::path &config_path);

// The [localization], [runtime], [video], [audio] and [controller] tables of
// a configuration document, over the defaults of RuntimeConfig. [video],
// [audio] and [controller] are read only when [runtime] exists. Throws the
// range and value messages, the hexadecimal message and the TOML library's
// type errors.
RuntimeConfig psx_config_load_runtime_sections(const toml::value &root, const std::filesystem::path &base_dir);

// Appends the hexadecimal elements of one [widescreen.cull] list (absent:
// nothing) under the field name "widescreen.cull.<key>".
void psx_config_cull_site_list(const toml::value &cull, const char *key, std::vector<uint32_t> &out);
// One [widescreen.bg2d] address under "widescreen.bg2d.<key>", 0 when absent.
uint32_t psx_config_bg2d_site(const toml::value &bg2d, const char *key);

// "W:H" with both in 1..99 and the ratio between 4:3 and 32:9 inclusive;
// on failure the outputs are left untouched.
bool psx_config_parse_aspect(const std::string &text, int32_t &width, int32_t &height);
// "hybrid" 0, "analog" 1, "digital" 2 in any letter case, else `fallback`.
int32_t psx_config_parse_pad_mode(const std::string &text, int32_t fallback);
// "analog" for 1, "digital" for 2, "hybrid" for anything else.
const char *psx_config_pad_mode_name(int32_t mode);

// One declared persistent option of "game_options.toml".
struct GameOptionDef {
    std::string name;
    uint32_t addr = 0;
    int32_t size = 1;
    uint32_t init_store_pc = 0;
    bool has_range = false;
    int64_t min = 0;
    int64_t max = 0;
};

// The [[option]] declarations in file order; a missing file or one without
// `option` gives none. Throws the parser's and the TOML library's errors, the
// hexadecimal message and its own size and range messages.
std::vector<GameOptionDef> psx_config_load_option_defs(const std::filesystem::path &path);

// The bytes of a regular file; anything else (a directory, a FIFO, a device)
// or a failed read throws "cannot open <path>: <reason>" without blocking.
std::string psx_config_read_regular_file(const std::filesystem::path &path);

// Parses a TOML file. Only a regular file is read: a directory, a FIFO or a
// device fails as a file that cannot be opened, naming the path, and nothing
// blocks. Syntax errors come as toml::syntax_error.
toml::value psx_config_parse_toml_file(const std::filesystem::path &path);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates
// or values above U+10FFFF). Linux paths are bytes; TOML and JSON are not.
bool psx_config_valid_utf8(const std::string &text);

// Drops a final ".bin" or ".exe" (any letter case).
std::string psx_config_strip_bin_suffix(const std::string &text);

// A hexadecimal field as the run time's unsigned base-16 conversion reads it;
// throws "config field '<field>': expected hex string, got '<text>' (stoul)".
uint32_t psx_config_parse_hex(const std::string &text, const std::string &field);

#endif
