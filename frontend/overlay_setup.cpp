/*
 * Sets up native overlays for one game from its configuration and the program's folder. Capture,
 * cache and blocklist are set first, then the backend is resolved, because its kind decides which
 * compiler command applies: a configured shell line or the bundled tool run directly. The command
 * is handed on only if one was found; otherwise the set-up still completes without it. Resolving
 * and selecting the backend take the same name and gcc flag, so the command and the chosen backend
 * rest on the same inputs.
 */
#include "frontend/overlay_setup.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/psx_core.h"
#include "overlay/overlay.h"

namespace fs = std::filesystem;

namespace {

// A command line the game's configuration spells out: the shell runs it.
std::vector<std::string> shell_command(const std::string &text) { return {"/bin/sh", "-c", text}; }

// The overlay compiler bundled in T, the program's own folder: corvane-game
// overlay, each path one argument.
// The runner starts it in the game's folder, so a configuration path given
// relative to our working folder is made absolute first.
std::vector<std::string> bundled_command(const fs::path &t, const fs::path &exe_dir, const std::string &config) {
    std::error_code ec;
    // If this fails, or the configuration path is empty, the text is passed on as given, so the
    // argument list keeps its shape.
    const fs::path abs = fs::absolute(config, ec);
    std::vector<std::string> c = {(t / "corvane-game").string(),
                                  "overlay",
                                  "--captures",
                                  (exe_dir / "overlay_captures.json").string(),
                                  "--game-toml",
                                  ec || config.empty() ? config : abs.string(),
                                  "--out-dir",
                                  (exe_dir / "cache").string()};
    // Follows the global flag at the time of the call, so it has to be settled before the set-up
    // runs.
    if (g_psx_gen_cps) c.push_back("--cps");
    c.push_back("--flavor");
    c.push_back("tcc");
    return c;
}

bool executable_file(const fs::path &p) {
    std::error_code ec;
    // Both tests are needed: a directory usually passes X_OK too, and the regular file test alone
    // ignores permissions. An error counts as no.
    return fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0;
}

// Whether g++ is in a non-empty PATH entry, as the overlay compiler looks for it.
bool gxx_on_path() {
    const char *env = std::getenv("PATH");
    const std::string path = env ? env : "/bin:/usr/bin";
    size_t pos = 0;
    for (;;) {
        const size_t colon = path.find(':', pos);
        // For "/usr/bin::/opt/bin" the pieces are "/usr/bin", "" and "/opt/bin"; the empty one is
        // skipped below. The last piece has no colon after it and ends the loop.
        const std::string dir = path.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
        if (!dir.empty() && executable_file(fs::path(dir) / "g++")) return true;
        if (colon == std::string::npos) return false;
        pos = colon + 1;
    }
}

}  // namespace

void psx_frontend_overlay_setup(const GameConfig &cfg, const fs::path &exe_dir, const std::string &game_config_path) {
    const RuntimeConfig &rt = cfg.runtime;
    const std::string cache_root = (exe_dir / "cache").string();
    psx_overlay_capture_set_dir(exe_dir.string().c_str());
    psx_overlay_capture_enable(1);
    psx_overlay_init(cache_root.c_str(), cfg.id.c_str());
    for (const uint32_t a : rt.overlay_native_block) psx_overlay_native_block_add(a);
    const size_t blocks = rt.overlay_native_block.size();
    if (blocks)
        std::printf("corvane: overlay native blocklist seeded with %zu entr%s\n", blocks, blocks == 1 ? "y" : "ies");
    psx_overlay_autocompile_enable(1);

    const char *name = rt.overlay_backend.empty() ? nullptr : rt.overlay_backend.c_str();
    // The toolchain is probed only when the configuration gives a general compile command; without
    // one the flag is 0.
    const int32_t gcc = rt.overlay_autocompile_cmd ? (psx_overlay_detect_gcc_toolchain() != 0) : 0;
    const int32_t kind = psx_overlay_backend_resolve(name, gcc);
    std::vector<std::string> command;
    if (kind == 3) {
        if (rt.overlay_autocompile_cmd_tcc) {
            // A configured tcc command wins over the bundled compiler, and neither check below is
            // made for it.
            command = shell_command(*rt.overlay_autocompile_cmd_tcc);
        } else {
            const fs::path &t = exe_dir;
            if (!executable_file(t / "corvane-game")) {
                std::printf("corvane: tcc tier active but no bundled toolchain at %s (overlay gaps -> interpreter)\n",
                            t.string().c_str());
            } else if (!gxx_on_path()) {
                std::printf("corvane: overlay compiler needs g++ on PATH; none found (overlay gaps -> interpreter)\n");
            } else {
                command = bundled_command(t, exe_dir, game_config_path);
                std::printf("corvane: tcc tier using bundled toolchain (%s)\n", t.string().c_str());
            }
        }
    } else if (rt.overlay_autocompile_cmd) {
        command = shell_command(*rt.overlay_autocompile_cmd);
    }
    if (!command.empty()) {
        const std::string captures = (exe_dir / "overlay_captures.json").string();
        psx_overlay_autocompile_set_paths(cache_root.c_str(), captures.c_str());
        // These pointers borrow from the strings in command, which must stay unchanged while argv
        // is in use. The null entry marks the end.
        std::vector<const char *> argv;
        for (const std::string &a : command) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        psx_overlay_autocompile_configure(argv.data(), cfg.base_dir.string().c_str());
        std::printf("corvane: overlay autocompile enabled (%s); cache=%s\n", psx_overlay_backend_name(kind),
                    cache_root.c_str());
    }
    psx_overlay_backend_select(name, gcc);
    psx_jit_apply_live_policy();
}
