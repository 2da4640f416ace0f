// Start-up's launcher step: whether the launcher is shown, the settings it
// is seeded with, what is taken back from it, and "settings.toml" written
// after a launch.
#pragma once

#include <filesystem>

#include "frontend/cmdline.h"
#include "frontend/settings.h"
#include "frontend/working.h"
#include "launcher/launcher.h"

// Shows the launcher: SDL, the launcher's window and OpenGL context, the
// launcher itself, then the window and context gone. Returns the launcher's
// result; 2 (unavailable) when SDL or the window cannot be set up.
int psx_frontend_launcher_show(CorvaneV4::UserSettings &settings, const psx_launcher::GameInfo &game,
                               const char *base_dir);

using LauncherShowFn = int (*)(CorvaneV4::UserSettings &settings, const psx_launcher::GameInfo &game,
                               const char *base_dir);

// The launcher step, run when the launcher is wanted. `loaded` is
// "settings.toml" as read at start-up. After a launch the launcher's choices
// replace the working values and front-end globals and the record is saved
// beside the executable. False when the player quit from the launcher.
bool psx_frontend_launcher_step(const CommandLine &cmd, const CorvaneV4::UserSettings &loaded,
                                const std::filesystem::path &exe_dir, WorkingValues &w,
                                LauncherShowFn show = psx_frontend_launcher_show);
