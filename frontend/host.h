// The front end's shared state and its host services: the globals start-up
// sets, the host set-up and teardown, the per-frame callback and the quit path.
#pragma once

#include <cstdint>
#include <string>

extern "C" {
extern int32_t g_psx_frontend_renderer;
extern int32_t g_psx_frontend_supersampling;
extern int32_t g_psx_frontend_window_width;
extern uint8_t g_psx_frontend_antialiasing;
extern int32_t g_psx_frontend_texture_filter;
extern int32_t g_psx_frontend_crt_filter;
extern int32_t g_psx_frontend_aspect_num;
extern int32_t g_psx_frontend_aspect_den;
extern int32_t g_psx_frontend_low_latency_input;
extern int32_t g_psx_frontend_vsync;
extern int32_t g_psx_frontend_fullscreen;
extern uint8_t g_psx_frontend_spu_hq;
extern int32_t g_psx_frontend_headless;
extern int32_t g_psx_frontend_gl_direct_present;
extern int32_t g_psx_turbo_loads_enabled;
extern int32_t g_psx_fmv_auto_skip;
extern uint32_t g_psx_fmv_total_table;
extern uint32_t g_psx_fmv_movie_id_addr;
extern uint32_t g_psx_fmv_end_total;
extern int32_t g_psx_fmv_no_xa;
extern int32_t g_psx_ws_native_wide;
extern uint32_t g_psx_ws_sprite_anchor;
extern uint8_t g_psx_ws_engaged;
extern const char *g_psx_game_config_path;
}

// A modal message box with a warning or an information icon; failures are
// ignored. Shows nothing when headless or when PSX_NO_DIALOGS is set.
void psx_frontend_message_box(const std::string &caption, const std::string &text, bool warning = true);

// The host objects the window, its presents and the sound go through.
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
extern SDL_Window *g_psx_frontend_window;
extern uint8_t g_psx_frontend_gl_active;
extern SDL_Renderer *g_psx_frontend_sdl_renderer;
extern SDL_Texture *g_psx_frontend_texture;
// The composed frame, staging_width x staging_height pixels 0xAARRGGBB; the
// texture has the same size. Wide enough for a native-wide 640 display at
// the configured aspect.
extern uint32_t *g_psx_frontend_staging;
extern int32_t g_psx_frontend_staging_width;
extern int32_t g_psx_frontend_staging_height;
extern int32_t g_psx_frontend_logical_width;
extern uint32_t g_psx_frontend_audio_dev;

// Host video, input and audio, in the window set-up order; false (after the
// failure's line on standard error) when the run cannot go on. deadzone < 0
// keeps the mapping file's.
bool psx_frontend_host_setup(const char *window_title, int32_t deadzone, const char *argv0);
void psx_frontend_host_teardown(void);
void psx_frontend_close_audio(void);
void psx_frontend_close_controllers(void);

// The launcher's own window and OpenGL context, after SDL_Init. On failure
// nothing is left: a created window is destroyed and the attributes reset.
bool psx_frontend_launcher_window_setup(const char *game_name, SDL_Window **window, void **gl_context);

// The sizes set-up works out. usable_w/usable_h are the display's usable
// area, 0 when unknown; all divisions are integer divisions.
struct HostWindowSize {
    int32_t w, h;
};
HostWindowSize psx_frontend_game_window_size(int32_t requested, int32_t num, int32_t den, int32_t usable_w,
                                             int32_t usable_h);
HostWindowSize psx_frontend_launcher_window_size(int32_t requested, int32_t usable_w, int32_t usable_h);
std::string psx_frontend_launcher_title(const std::string &game_name);
uint32_t psx_frontend_window_flags(int32_t renderer, int32_t fullscreen);
int32_t psx_frontend_logical_width_for(int32_t num, int32_t den, int32_t scale);
// Margin per side of a native-wide 640 display at num:den, 0 at 4:3 or narrower.
int32_t psx_frontend_wide_margin_640(int32_t num, int32_t den);

// Called by the GPU at every VBlank (frontend/frame.cpp).
void psx_frontend_frame_callback(void);

// Ends the run as closing the window does: exit origin, the compile worker,
// cards, overlay capture, audio, controllers and debug port, then exit(0) so
// the exit handlers keep options. The window is left to the process's end.
[[noreturn]] void psx_frontend_quit(const char *origin);

// SIGINT and SIGTERM request the quit path at the next frame; a second
// signal ends the process.
void psx_frontend_install_signal_handlers(void);
// Until then (start-up, the launcher, file prompts, host set-up) SIGINT and
// SIGTERM end the process at once. Installed first, so SDL, which only takes
// signals left at their default, never turns them into an unread quit event.
void psx_frontend_install_startup_signal_handlers(void);
extern volatile int g_psx_frontend_signal_quit;
