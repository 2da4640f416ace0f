// The program's command line and environment switches, as start-up reads them.
#pragma once

#include <string>
#include <vector>

struct CommandLine {
    std::string bios = "bios/SCPH1001.BIN";
    bool bios_given = false;  // a BIOS path came from the command line
    std::string game;
    bool game_given = false;
    std::string disc;
    bool disc_given = false;
    int debug_port = 0;  // 0..65535; 0 means the default port
    bool debug_port_given = false;
    bool debug_port_bad = false;  // given, but not a decimal 0..65535
    int renderer = -1;   // 0 software, 1 opengl, 2 vulkan; -1 no override
    std::string window_title;
    bool window_title_given = false;
    bool launcher = false;
    bool no_launcher = false;
    bool headless = false;
    std::vector<std::string> ignored;  // options start-up does not know
};

// Scans argv left to right; an option's value is the next argument when
// there is one. Reads no environment.
CommandLine psx_frontend_parse_command_line(int argc, const char *const *argv);

// A switch is set when present, non-empty and not beginning with '0'.
bool psx_env_set(const char *name);

// Applies PSX_HEADLESS to a parsed command line.
void psx_frontend_apply_env_headless(CommandLine &cmd);

// Whether the launcher is shown: "--launcher", or PSX_NO_LAUNCHER absent
// (any value, even empty, suppresses it) and nothing else skips it.
bool psx_frontend_launcher_wanted(const CommandLine &cmd, bool no_launcher_env_present, bool skip_launcher_setting);
