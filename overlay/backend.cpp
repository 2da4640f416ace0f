// Overlay compile backends: which one the game gets, and the outside
// compiler's command. The command is kept as an argument vector so that no
// path in it (the executable's folder, the game's configuration) ever passes
// through a shell. Starting and watching the run come with the tier.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "overlay/overlay.h"

namespace {

std::vector<std::string> g_command;
std::vector<const char *> g_command_argv = {nullptr};
std::string g_working_dir;
std::string g_cache_dir, g_captures_path;
int32_t g_gcc_cached = -1;

int32_t wish(const char *name) {
    if (!name) return 0;
    if (std::strcmp(name, "gcc") == 0) return 1;
    if (std::strcmp(name, "sljit") == 0) return 2;
    if (std::strcmp(name, "tcc") == 0) return 3;
    if (std::strcmp(name, "auto-no-gcc") == 0) return 4;
    return 0;
}

}  // namespace

int32_t psx_overlay_detect_gcc_toolchain(void) {
    if (g_gcc_cached >= 0) return g_gcc_cached;
    g_gcc_cached = 0;
    const char *path = std::getenv("PATH");
    const std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size() && !g_gcc_cached) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string dir = p.substr(start, end - start);
        if (!dir.empty()) {
            for (const char *name : {"gcc", "cc", "clang"}) {
                if (access((dir + "/" + name).c_str(), X_OK) == 0) {
                    g_gcc_cached = 1;
                    break;
                }
            }
        }
        start = end + 1;
    }
    return g_gcc_cached;
}

int32_t psx_overlay_backend_resolve(const char *configured, int32_t gcc_on_path) {
    const int32_t c = wish(configured);
    int32_t kind = c == 1 ? 1 : c == 2 ? 2 : c == 3 || c == 4 ? 3 : gcc_on_path ? 1 : 3;
    const char *e = std::getenv("PSX_OVERLAY_BACKEND");
    if (e && *e) {
        if (std::strcmp(e, "auto") == 0) kind = gcc_on_path ? 1 : 3;
        else if (std::strcmp(e, "auto-no-gcc") == 0) kind = 3;
        else if (const int32_t w = wish(e); w != 0) kind = w;
    }
    return kind;
}

const char *psx_overlay_backend_name(int32_t kind) {
    switch (kind) {
    case 1: return "gcc";
    case 2: return "sljit";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

void psx_overlay_backend_select(const char *configured, int32_t gcc_on_path) {
    psx_overlay_backend_resolve(configured, gcc_on_path);
}

void psx_overlay_autocompile_configure(const char *const *argv, const char *working_dir) {
    g_command.clear();
    for (size_t i = 0; argv && argv[i]; i++) g_command.push_back(argv[i]);
    g_command_argv.clear();
    for (const std::string &a : g_command) g_command_argv.push_back(a.c_str());
    g_command_argv.push_back(nullptr);
    g_working_dir = working_dir ? working_dir : "";
}

void psx_overlay_autocompile_set_paths(const char *cache_dir, const char *captures_path) {
    g_cache_dir = cache_dir ? cache_dir : "";
    g_captures_path = captures_path ? captures_path : "";
}

int32_t psx_overlay_autocompile_configured(void) { return g_command.empty() ? 0 : 1; }

const char *const *psx_overlay_autocompile_argv(void) { return g_command_argv.data(); }

const char *psx_overlay_autocompile_working_dir(void) { return g_working_dir.c_str(); }
