// The start screen: shown before the console exists, on a window and OpenGL
// context the front end made for it; it edits the player's settings and
// never writes "settings.toml" itself.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "frontend/settings.h"

struct SDL_Window;

namespace psx_launcher {

// The game facts the front end hands in; the launcher only reads them.
struct GameInfo {
    const char *name = nullptr;    // null: shown as "PSX"
    const char *serial = nullptr;  // null: no expected serial
    uint32_t disc_crc32 = 0;
    bool has_disc_crc32 = false;
    bool allow_hybrid = true;
    bool lock_mode = false;
    int32_t locked_mode = 0;                                     // 0 hybrid, 1 analog, 2 digital
    std::vector<std::pair<std::string, std::string>> languages;  // (code, label), in display order
};

// 0 launch (settings filled from the screen), 1 quit, 2 unavailable (the
// caller boots without it; settings untouched).
int run(SDL_Window *window, void *gl_context, CorvaneV4::UserSettings &settings, const GameInfo &game,
        const char *base_dir);

// Asks the running screen to close as its window's close would (result 1).
// Async-signal-safe: the front end calls it from its SIGINT/SIGTERM handler.
void request_quit();

}  // namespace psx_launcher
