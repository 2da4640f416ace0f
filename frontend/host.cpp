#include "frontend/host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/env_switch.h"
#include "diagnostics/crash.h"
#include "frontend/frame.h"

extern "C" {
int32_t g_psx_frontend_renderer = 0;
int32_t g_psx_frontend_supersampling = 1;
int32_t g_psx_frontend_window_width = 1280;
uint8_t g_psx_frontend_antialiasing = 1;
int32_t g_psx_frontend_texture_filter = 0;
int32_t g_psx_frontend_crt_filter = 0;
int32_t g_psx_frontend_aspect_num = 4;
int32_t g_psx_frontend_aspect_den = 3;
int32_t g_psx_frontend_low_latency_input = 1;
int32_t g_psx_frontend_vsync = 1;
int32_t g_psx_frontend_fullscreen = 0;
uint8_t g_psx_frontend_spu_hq = 0;
int32_t g_psx_frontend_headless = 0;
int32_t g_psx_frontend_gl_direct_present = 1;
int32_t g_psx_turbo_loads_enabled = 0;
int32_t g_psx_fmv_auto_skip = 0;
uint32_t g_psx_fmv_total_table = 0;
uint32_t g_psx_fmv_movie_id_addr = 0;
uint32_t g_psx_fmv_end_total = 3;
int32_t g_psx_fmv_no_xa = 0;
int32_t g_psx_ws_native_wide = 1;
uint32_t g_psx_ws_sprite_anchor = 0;
uint8_t g_psx_ws_engaged = 1;
const char *g_psx_game_config_path = nullptr;
}

volatile int g_psx_frontend_signal_quit = 0;

bool psx_frontend_host_setup(const char *) { return true; }

void psx_frontend_host_teardown(void) {}

bool psx_frontend_launcher_window_setup(void) { return false; }

void psx_frontend_quit(const char *origin) {
    psx_crash_set_exit_origin(origin);
    std::fflush(stdout);
    std::exit(0);
}

void psx_frontend_frame_callback(void) {
    if (g_psx_frontend_signal_quit) psx_frontend_quit("signal");
    psx_rstore(g_psx_frame_count, psx_rload(g_psx_frame_count) + 1);
}

namespace {
void on_signal(int) { g_psx_frontend_signal_quit = 1; }
}  // namespace

void psx_frontend_install_signal_handlers(void) {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
