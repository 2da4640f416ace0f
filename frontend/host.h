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

// Host video, input and audio; false on failure. Stand-in: opens nothing.
bool psx_frontend_host_setup(const char *window_title);
void psx_frontend_host_teardown(void);

// The launcher's window and context; on success both are current (the
// launcher step takes them from SDL). Stand-in: none can be made, so the
// launcher is skipped.
bool psx_frontend_launcher_window_setup(void);

// Called by the GPU at every VBlank: checks the quit request, counts.
void psx_frontend_frame_callback(void);

// Ends the run as closing the window does: exit origin, then exit(0) so the
// exit handlers keep options and cards.
[[noreturn]] void psx_frontend_quit(const char *origin);

// SIGINT and SIGTERM request the quit path at the next frame; a second
// signal ends the process.
void psx_frontend_install_signal_handlers(void);
extern volatile int g_psx_frontend_signal_quit;
