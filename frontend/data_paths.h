// Where start-up finds its files, the remembered BIOS and disc paths, the
// file chooser and the warnings about odd images.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

// Display name in prompt titles and texts; the game's name once loaded.
extern std::string g_psx_app_name;

std::filesystem::path psx_frontend_exe_dir(const char *argv0);
std::filesystem::path psx_frontend_resolve_data_path(const char *path, const char *argv0);
std::filesystem::path psx_frontend_read_remembered_path(const char *argv0, const char *file_name);
void psx_frontend_write_remembered_path(const char *argv0, const char *file_name, const std::filesystem::path &path);

// (label, blank-separated patterns) pairs.
using PromptFilters = std::vector<std::pair<std::string, std::string>>;
// The file chooser (zenity, then kdialog). When none can be shown, the
// refusal line goes to standard error and, without its newline, to *refusal.
bool psx_frontend_prompt_open_file(const std::string &title, const PromptFilters &filters, std::filesystem::path &out,
                                   std::string *refusal = nullptr);
// Its save form: initial is the suggested file (may be empty); the chosen
// name need not exist. The chooser is not relied on to ask before replacing.
bool psx_frontend_prompt_save_file(const std::string &title, const PromptFilters &filters,
                                   const std::filesystem::path &initial, std::filesystem::path &out,
                                   std::string *refusal = nullptr);

bool psx_frontend_check_bios_crc(const std::filesystem::path &bios);
bool psx_frontend_warn_disc_mismatch(const std::filesystem::path &disc, const std::string &expected_id);
std::filesystem::path psx_frontend_choose_bios(const std::string &given, const char *argv0);
std::filesystem::path psx_frontend_choose_disc(const std::filesystem::path &configured, const char *cmdline_disc,
                                               const std::string &game_id, const char *argv0);

// A warning or notice: "%s: %s\n" on standard error, then a message box
// unless headless or PSX_NO_DIALOGS.
void psx_frontend_notify(const std::string &caption, const std::string &text, bool warning = true);

// The chooser's output: the path less one trailing newline, or false for a
// cancel (empty, or containing a NUL or another line).
bool psx_frontend_parse_chooser_output(const std::string &out, std::string &path);
