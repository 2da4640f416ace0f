// The exit handler of the persistent game options: writes the values file
// through the one writer for files users keep.
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "core/function_entry.h"
#include "frontend/game_options.h"
#include "platform/file_replace.h"

namespace {
GameOptionTable &T = g_psx_game_options;
}

// Written only when it is safe: after the boot reached the game (before that,
// RAM holds what the BIOS load left, not the game's options), never over a
// file of a newer format, and only with at least one current value that
// counts: its init store (if declared) ran this run and it lies within its
// range. An option whose current value does not count keeps its accepted
// loaded value, or has no line.
void psx_config_options_save(void) {
    if (T.count == 0 || T.version_rejected) return;
    if (!psx_boot_trigger_reached()) return;
    bool any_nonzero = false, any_counts = false;
    std::string text = "# Persistent game options (issue #5). Written by the runtime on exit.\n";
    text += "format_version=" + std::to_string(PSX_GAME_OPTIONS_FORMAT_VERSION) + "\n";
    for (int i = 0; i < T.count; i++) {
        const GameOptionTable::Option &o = T.options[i];
        const uint32_t cur = psx_config_options_current_value(o);
        any_nonzero |= cur != 0;
        const bool ran = o.init_store_pc == 0 || o.init_seen;
        if (ran && (int64_t)cur >= o.minimum && (int64_t)cur <= o.maximum) {
            text += std::string(o.name) + "=" + std::to_string(cur) + "\n";
            any_counts = true;
        } else if (o.valid) {
            text += std::string(o.name) + "=" + std::to_string(o.loaded_value) + "\n";
        }
    }
    if (!any_nonzero && !T.loaded) return;  // a run that never touched its options
    if (!any_counts) return;
    struct stat st{};
    if (stat(T.path, &st) == 0 && !S_ISREG(st.st_mode)) {
        std::fprintf(stderr, "corvane: could not save %s: not a regular file\n", T.path);
        return;
    }
    char err[256];
    if (platform_file_replace(T.path, text.data(), text.size(), err, sizeof err) != 0)
        std::fprintf(stderr, "corvane: could not save %s: %s\n", T.path, err);
}

