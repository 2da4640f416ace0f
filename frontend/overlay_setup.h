// Start-up's set-up of the native overlay tier for a game whose
// configuration turns the overlay cache on.
#pragma once

#include <filesystem>
#include <string>

#include "frontend/config.h"

// The cache beside the executable, the capture, the blocklist, the backend
// and the outside compiler's command. The bundled compiler (corvane-game
// beside the executable, which needs g++ on PATH) runs from an argument
// vector: no path in it reaches a shell.
void psx_frontend_overlay_setup(const GameConfig &cfg, const std::filesystem::path &exe_dir,
                                const std::string &game_config_path);
