/*
 * Turns argv into a CommandLine, lets the environment add to it, and decides from the result
 * whether the launcher opens. Parsing does not fail on bad input: unknown options collect in a
 * list and a bad port raises a flag. The PSX_HEADLESS step has to run before the launcher
 * decision, which reads the headless field.
 */
#include "frontend/cmdline.h"

#include <cstdlib>
#include <cstring>

// Only the first character is tested, so "0" and "01" read as off while "false" reads as on.
bool psx_env_set(const char *name) {
    const char *v = std::getenv(name);
    return v && *v != '\0' && *v != '0';
}

namespace {
// A port written in decimal digits only, 0..65535.
bool decimal_port(const char *v, int *out) {
    long n = 0;
    if (!*v) return false;
    for (const char *p = v; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        n = n * 10 + (*p - '0');
        // Testing after each digit keeps n small, so no length of input overflows it; on refusal
        // out stays unwritten.
        if (n > 65535) return false;
    }
    *out = (int)n;
    return true;
}
}  // namespace

CommandLine psx_frontend_parse_command_line(int argc, const char *const *argv) {
    CommandLine c;
    for (int i = 1; i < argc; i++) {
        const char *a = argv[i];
        if (!a) continue;
        // A value option standing last matches none of the branches that need a value and ends up
        // in ignored.
        const bool has_value = i + 1 < argc && argv[i + 1];
        auto is = [a](const char *name) { return std::strcmp(a, name) == 0; };
        if (is("--bios") && has_value) {
            c.bios = argv[++i];
            c.bios_given = true;
        } else if (is("--game") && has_value) {
            c.game = argv[++i];
            c.game_given = true;
        } else if (is("--disc") && has_value) {
            c.disc = argv[++i];
            c.disc_given = true;
        } else if (is("--debug-port") && has_value) {
            const char *v = argv[++i];
            c.debug_port_given = true;
            c.debug_port_bad = !decimal_port(v, &c.debug_port);
        } else if (is("--renderer") && has_value) {
            const char *v = argv[++i];
            // An unknown name leaves the earlier choice in place.
            if (std::strcmp(v, "software") == 0) c.renderer = 0;
            else if (std::strcmp(v, "opengl") == 0) c.renderer = 1;
            else if (std::strcmp(v, "vulkan") == 0) c.renderer = 2;
        } else if (is("--window-title") && has_value) {
            c.window_title = argv[++i];
            c.window_title_given = true;
        } else if (is("--launcher")) {
            c.launcher = true;
        } else if (is("--no-launcher")) {
            c.no_launcher = true;
        } else if (is("--headless")) {
            c.headless = true;
        } else if (a[0] == '-') {
            c.ignored.push_back(a);
        } else {
            c.bios = a;
            c.bios_given = true;
        }
    }
    return c;
}

void psx_frontend_apply_env_headless(CommandLine &cmd) {
    if (psx_env_set("PSX_HEADLESS")) cmd.headless = true;
}

bool psx_frontend_launcher_wanted(const CommandLine &cmd, bool no_launcher_env_present, bool skip_launcher_setting) {
    // An explicit "--launcher" wins even over headless.
    if (cmd.launcher) return true;
    return !no_launcher_env_present && !cmd.no_launcher && !cmd.headless && !skip_launcher_setting;
}
