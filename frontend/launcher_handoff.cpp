/*
 * Offers the launcher between reading the settings and starting the machine. The step packs the
 * working values and front-end globals into one settings record, passes it with the game's details
 * to a show function, and acts on the result: quit, carry on unchanged, or copy the record back
 * and save it. The default show function builds a window and OpenGL context, runs the launcher
 * under temporary signal handlers and destroys both before it returns. As the one record carries
 * values both ways, a new launcher setting needs a line in both seed and take_back.
 */
#include "frontend/launcher_handoff.h"

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "frontend/host.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

// Every working value the launcher shows, each marked set. Low-latency input
// and vsync are not on the launcher's screen: they keep their has-flags and
// values as read from "settings.toml", so saving the record after a launch
// keeps a player's hand-set values and adds none.
UserSettings seed(const WorkingValues &w, const UserSettings &loaded) {
    // Each flag is set in the same statement as its value, so the two stay paired when lines are
    // added or moved.
    UserSettings s;
    s.has_renderer = true, s.renderer = g_psx_frontend_renderer;
    s.has_supersampling = true, s.supersampling = g_psx_frontend_supersampling;
    s.has_window_width = true, s.window_width = g_psx_frontend_window_width;
    s.has_antialiasing = true, s.antialiasing = g_psx_frontend_antialiasing != 0;
    s.has_texture_filtering = true, s.texture_filtering = g_psx_frontend_texture_filter;
    s.has_crt_filter = true, s.crt_filter = g_psx_frontend_crt_filter;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = g_psx_fmv_auto_skip != 0;
    s.has_turbo_loads = true, s.turbo_loads = g_psx_turbo_loads_enabled != 0;
    s.has_fast_boot = true, s.fast_boot = w.fast_boot;
    s.has_bios_hle = true, s.bios_hle = w.bios_hle;
    s.has_fullscreen = true, s.fullscreen = g_psx_frontend_fullscreen != 0;
    s.has_aspect_ratio = true, s.aspect_num = g_psx_frontend_aspect_num, s.aspect_den = g_psx_frontend_aspect_den;
    s.has_spu_hq = true, s.spu_hq = g_psx_frontend_spu_hq != 0;
    s.has_skip_launcher = true, s.skip_launcher = w.skip_launcher;
    s.has_memcard_dir = true, s.memcard_dir = w.memcard_dir;
    s.has_enable1 = true, s.enable1 = w.card1_enabled;
    s.has_enable2 = true, s.enable2 = w.card2_enabled;
    s.has_language = true, s.language = w.language;
    s.has_p1_device = true, s.p1_device = w.p1_device;
    s.has_p2_device = true, s.p2_device = w.p2_device;
    s.has_p1_mode = true, s.p1_mode = w.p1_mode;
    s.has_p2_mode = true, s.p2_mode = w.p2_mode;
    // A negative dead zone means none was configured. The record then gets 12000, and that number
    // becomes the working value after a launch.
    s.has_deadzone = true, s.deadzone = w.deadzone < 0 ? 12000 : w.deadzone;
    // An empty path stays unmarked, which tells take_back to keep the working path unless the
    // launcher marks one.
    if (!w.bios.empty()) s.has_bios_path = true, s.bios_path = w.bios;
    if (!w.disc.empty()) s.has_disc_path = true, s.disc_path = w.disc;
    if (!w.card1.empty()) s.has_card1 = true, s.card1 = w.card1;
    if (!w.card2.empty()) s.has_card2 = true, s.card2 = w.card2;
    s.has_low_latency_input = loaded.has_low_latency_input, s.low_latency_input = loaded.low_latency_input;
    s.has_vsync = loaded.has_vsync, s.vsync = loaded.vsync;
    return s;
}

// The launcher's choices; the card folder, low-latency input, vsync and
// skip-launcher stay as they were.
void take_back(const UserSettings &s, WorkingValues &w) {
    // These are copied without looking at the flags, because seed has marked them all; calling
    // this with a sparse record would overwrite settings with its defaults.
    g_psx_frontend_renderer = s.renderer;
    g_psx_frontend_supersampling = s.supersampling;
    g_psx_frontend_antialiasing = s.antialiasing ? 1 : 0;
    g_psx_frontend_texture_filter = s.texture_filtering;
    g_psx_frontend_crt_filter = s.crt_filter;
    g_psx_fmv_auto_skip = s.auto_skip_fmv ? 1 : 0;
    g_psx_turbo_loads_enabled = s.turbo_loads ? 1 : 0;
    w.fast_boot = s.fast_boot;
    w.bios_hle = s.bios_hle;
    g_psx_frontend_fullscreen = s.fullscreen ? 1 : 0;
    g_psx_frontend_aspect_num = s.aspect_num;
    g_psx_frontend_aspect_den = s.aspect_den;
    g_psx_frontend_spu_hq = s.spu_hq ? 1 : 0;
    w.card1_enabled = s.enable1;
    w.card2_enabled = s.enable2;
    w.p1_device = s.p1_device;
    w.p2_device = s.p2_device;
    w.p1_mode = s.p1_mode;
    w.p2_mode = s.p2_mode;
    g_psx_frontend_window_width = s.window_width;
    // A clear flag here means no choice was made, so the earlier value stands.
    if (s.has_bios_path) w.bios = s.bios_path.string();
    if (s.has_disc_path) w.disc = s.disc_path.string();
    if (s.has_card1) w.card1 = s.card1.string();
    if (s.has_card2) w.card2 = s.card2.string();
    if (s.has_language) w.language = s.language;
    if (s.has_deadzone) w.deadzone = s.deadzone;
}

// Only passes the request on; the window is destroyed later, once the launcher's run call has
// returned.
void on_launcher_signal(int) { psx_launcher::request_quit(); }

}  // namespace

int psx_frontend_launcher_show(UserSettings &settings, const psx_launcher::GameInfo &game, const char *base_dir) {
    // SDL is not shut down again here, so its subsystems stay up after the launcher closes.
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) return 2;
    SDL_Window *window = nullptr;
    SDL_GLContext context = nullptr;
    // A failed set-up leaves nothing behind.
    if (!psx_frontend_launcher_window_setup(game.name ? game.name : "", &window, &context)) return 2;
    // While the screen shows, SIGINT and SIGTERM close it as its window's
    // close does (a second one ends the process); the start-up handlers come
    // back when it returns.
    struct sigaction sa = {};
    sa.sa_handler = on_launcher_signal;
    sigemptyset(&sa.sa_mask);
    // The reset applies to each signal separately: after one SIGINT, a second gets the default
    // action, but a first SIGTERM still reaches the handler.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    const int result = psx_launcher::run(window, context, settings, game, base_dir);
    psx_frontend_install_startup_signal_handlers();
    // The launcher's window and context never coexist with the game window.
    SDL_GL_DeleteContext(context);
    SDL_DestroyWindow(window);
    // SDL keeps OpenGL attributes for the whole process, so the launcher's would otherwise carry
    // over to the next window created.
    SDL_GL_ResetAttributes();
    return result;
}

bool psx_frontend_launcher_step(const CommandLine &cmd, const UserSettings &loaded, const fs::path &exe_dir,
                                WorkingValues &w, LauncherShowFn show) {
    // PSX_NO_LAUNCHER counts by being present, even when its value is empty.
    if (!psx_frontend_launcher_wanted(cmd, std::getenv("PSX_NO_LAUNCHER") != nullptr, w.skip_launcher)) return true;
    UserSettings settings = seed(w, loaded);
    psx_launcher::GameInfo game;
    // The name and serial pointers borrow from the working values, which must not change until the
    // show call returns; take_back runs after it.
    game.name = w.game_name.empty() ? nullptr : w.game_name.c_str();
    game.serial = w.game_id.empty() ? nullptr : w.game_id.c_str();
    game.disc_crc32 = w.disc_crc;
    game.has_disc_crc32 = w.has_disc_crc;
    game.allow_hybrid = w.allow_hybrid;
    game.lock_mode = w.lock_mode;
    game.locked_mode = w.p1_mode;
    game.languages = w.languages;
    const std::string base_dir = exe_dir.string();
    const int result = show(settings, game, base_dir.c_str());
    // Quitting returns before anything is copied or saved, so edits made in the launcher are
    // dropped.
    if (result == 1) {
        std::printf("corvane: launcher closed; exiting.\n");
        return false;
    }
    // Other results, such as 2 for a launcher that could not open, let the start-up go on with the
    // old values and leave the settings file alone.
    if (result != 0) return true;
    take_back(settings, w);
    psx_config_save_user_settings(exe_dir / "settings.toml", settings);
    return true;
}
