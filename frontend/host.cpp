/*
 * Brings the host side of a run up and down: SDL video, controllers and sound, the game window
 * with its OpenGL or SDL renderer, and the staging buffer for composed frames. Set-up reads the
 * settings globals defined first and leaves its handles in the later group of globals, where
 * teardown finds them. The sizing functions are plain integer arithmetic and touch no state. The
 * launcher gets a separate window and context that its caller keeps. A run can also end through
 * the quit function, which exits the process without destroying the window.
 */
#include "frontend/host.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "core/env_switch.h"
#include <SDL.h>

#include "debugport/debug.h"
#include "devices/memcard.h"
#include "diagnostics/crash.h"
#include "diagnostics/latency.h"
#include "frontend/input.h"
#include "gpu/gl_renderer.h"
#include "gpu/renderer.h"
#include "overlay/overlay.h"
#include "platform/gl_driver.h"

extern "C" {
// 1 asks for OpenGL; any other value selects the SDL renderer path. This is the request, and
// g_psx_frontend_gl_active tells whether OpenGL really came up.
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

// SDL's D-Bus start-up keeps a few allocations for the life of the process;
// the leak checker (sanitized builds) is told about that one library only.
// Weak: a test's own list takes its place.
extern "C" __attribute__((weak)) const char *__lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }

SDL_Window *g_psx_frontend_window = nullptr;
uint8_t g_psx_frontend_gl_active = 0;
SDL_Renderer *g_psx_frontend_sdl_renderer = nullptr;
SDL_Texture *g_psx_frontend_texture = nullptr;
uint32_t *g_psx_frontend_staging = nullptr;
int32_t g_psx_frontend_staging_width = 0;
int32_t g_psx_frontend_staging_height = 0;
int32_t g_psx_frontend_logical_width = 640;
uint32_t g_psx_frontend_audio_dev = 0;

// Starts from the requested width, at least 640, derives the height from the aspect, then shrinks
// to the usable area, which wins over the 640 minimum. With 1280 requested at 4:3 on 1920 x 900,
// the height of 960 is too tall, so the result is 1200 x 900.
HostWindowSize psx_frontend_game_window_size(int32_t requested, int32_t num, int32_t den, int32_t usable_w,
                                             int32_t usable_h) {
    if (num <= 0 || den <= 0) num = 4, den = 3;
    int32_t w = requested > 640 ? requested : 640;
    int32_t h;
    if (usable_w > 0 && usable_h > 0) {
        if (w > usable_w) w = usable_w;
        h = w * den / num;
        if (usable_h < h) {
            w = usable_h * num / den;
            // The height is derived again from the rounded width, so it can end just under the
            // limit: at 16:9 and 1000 usable lines, 1777 x 999.
            h = w * den / num;
        }
    } else {
        h = w * den / num;
    }
    return {w, h};
}

// Same fitting as for the game window, with a fixed 4:3 shape and a minimum of 1280.
HostWindowSize psx_frontend_launcher_window_size(int32_t requested, int32_t usable_w, int32_t usable_h) {
    int32_t w = requested > 1280 ? requested : 1280;
    int32_t h;
    if (usable_w > 0 && usable_h > 0) {
        if (w > usable_w) w = usable_w;
        h = w * 3 / 4;
        if (usable_h < h) {
            w = usable_h * 4 / 3;
            h = w * 3 / 4;
        }
    } else {
        h = w * 3 / 4;
    }
    return {w, h};
}

std::string psx_frontend_launcher_title(const std::string &game_name) {
    return (game_name.empty() ? std::string("PSX") : game_name) + " - Launcher";
}

uint32_t psx_frontend_window_flags(int32_t renderer, int32_t fullscreen) {
    uint32_t flags = SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE;
    if (renderer == 1) flags |= SDL_WINDOW_OPENGL;
    if (fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    return flags;
}

int32_t psx_frontend_logical_width_for(int32_t num, int32_t den, int32_t scale) {
    // Multiplying before dividing keeps the precision: 16:9 at scale 2 is 15360 / 9 = 1706.
    return den > 0 ? num * scale * 480 / den : 640 * scale;
}

int32_t psx_frontend_wide_margin_640(int32_t num, int32_t den) {
    if (num <= 0 || den <= 0) return 0;
    // Positive only when num:den is wider than 4:3; the 64-bit terms keep the products from
    // overflowing.
    const int64_t f = 3 * (int64_t)num - 4 * (int64_t)den;
    if (f <= 0) return 0;
    // Half of the extra width, 640 * f / (8 * den), with 4 * den added to round to nearest. For
    // 16:9, f is 12 and 7716 / 72 gives 107 per side, a display 854 wide.
    return (int32_t)((4 * (int64_t)den + f * 640) / (8 * (int64_t)den));
}

namespace {

// Display 0's usable area, or 0 x 0 when SDL cannot tell.
void usable_bounds(int32_t *w, int32_t *h) {
    SDL_Rect r;
    if (SDL_GetDisplayUsableBounds(0, &r) == 0 && r.w > 0 && r.h > 0) {
        *w = r.w;
        *h = r.h;
    } else {
        *w = 0;
        *h = 0;
    }
}

// A missing or refused device leaves the run silent; it goes on.
void open_audio() {
    // Initialised apart from video and controllers, so that a machine without sound does not fail
    // SDL_Init.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return;
    SDL_AudioSpec want, have;
    SDL_zero(want);
    SDL_zero(have);
    want.freq = 44100;
    want.format = AUDIO_S16LSB;
    want.channels = 2;
    want.samples = 1024;
    // Without a callback the device plays what is queued to it, hence the queue clearing on close.
    want.callback = nullptr;
    // Allowing no changes makes SDL convert to the hardware's format, so queued samples stay 44100
    // Hz signed 16-bit stereo whatever the device takes.
    const SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
    if (id == 0) return;
    g_psx_frontend_audio_dev = id;
    SDL_PauseAudioDevice(id, 0);
}

}  // namespace

// Each step relies on the ones before it: SDL before controllers, the window before its renderer,
// the scale before the buffer. A false return undoes nothing here; what was created stays in the
// globals, from which teardown can release it.
bool psx_frontend_host_setup(const char *window_title, int32_t deadzone, const char *argv0) {
    // The joystick hints must come before SDL_Init, which starts the joystick drivers.
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, g_psx_frontend_antialiasing ? "1" : "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI, "1");
    SDL_SetHint(SDL_HINT_JOYSTICK_RAWINPUT, "0");
    SDL_SetHint(SDL_HINT_JOYSTICK_HIDAPI_XBOX, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        std::fprintf(stderr, "SDL_Init failed: %s\n", SDL_GetError());
        return false;
    }
    psx_input_load_ini(argv0);
    // Comes after the mapping file so that a given deadzone overrides it; 32767 is the largest
    // positive axis value.
    if (deadzone >= 0) g_psx_pad_deadzone = deadzone < 32767 ? deadzone : 32767;
    psx_input_open_controllers();
    open_audio();

    const int32_t num = g_psx_frontend_aspect_num, den = g_psx_frontend_aspect_den;
    int32_t uw, uh;
    usable_bounds(&uw, &uh);
    const HostWindowSize size = psx_frontend_game_window_size(g_psx_frontend_window_width, num, den, uw, uh);
    const bool opengl = g_psx_frontend_renderer == 1;
    if (opengl) {
        // What the OpenGL renderer's pipeline needs of the window's context.
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    }
    g_psx_frontend_window =
        SDL_CreateWindow(window_title ? window_title : "", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w,
                         size.h, psx_frontend_window_flags(g_psx_frontend_renderer, g_psx_frontend_fullscreen));
    if (!g_psx_frontend_window) {
        std::fprintf(stderr, "SDL_CreateWindow failed: %s\n", SDL_GetError());
        return false;
    }
    if (opengl) {
        psx_gl_set_swap_interval(g_psx_frontend_vsync);
        g_psx_frontend_gl_active = psx_gl_init(g_psx_frontend_window) != 0 ? 1 : 0;
        // A failed OpenGL start is not fatal: renderer 0 takes over and the SDL renderer is
        // created below.
        if (!g_psx_frontend_gl_active) psx_render_select(0);
        // Read back after the renderer is settled, because the logical size and the buffer below
        // are built from the scale.
        g_psx_frontend_supersampling = psx_render_get_scale();
    }
    psx_latency_set_backend(g_psx_frontend_gl_active ? "opengl" : "software");
    psx_latency_set_present_mode(g_psx_frontend_vsync);

    const int32_t s = g_psx_frontend_supersampling > 0 ? g_psx_frontend_supersampling : 1;
    if (!g_psx_frontend_gl_active) {
        SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
        const uint32_t accel = SDL_RENDERER_ACCELERATED;
        g_psx_frontend_sdl_renderer = SDL_CreateRenderer(
            g_psx_frontend_window, -1, accel | (g_psx_frontend_vsync != 0 ? (uint32_t)SDL_RENDERER_PRESENTVSYNC : 0u));
        // Second try without vsync, for drivers that refuse it.
        if (!g_psx_frontend_sdl_renderer) g_psx_frontend_sdl_renderer = SDL_CreateRenderer(g_psx_frontend_window, -1, accel);
        if (!g_psx_frontend_sdl_renderer) {
            std::fprintf(stderr, "SDL_CreateRenderer failed: %s\n", SDL_GetError());
            return false;
        }
        g_psx_frontend_logical_width = psx_frontend_logical_width_for(num, den, s);
        SDL_RenderSetLogicalSize(g_psx_frontend_sdl_renderer, g_psx_frontend_logical_width, 480 * s);
    }
    platform_gl_driver_keep_loaded();

    // Room for a native-wide frame: 640 plus both margins, at the scale.
    const int32_t sw = (640 + 2 * psx_frontend_wide_margin_640(num, den)) * s, sh = 512 * s;
    // The size_t casts keep the product out of 32-bit arithmetic, and calloc starts the frame at
    // zero. At 16:9 and scale 2 the buffer is 1708 x 1024 pixels of 4 bytes.
    g_psx_frontend_staging = static_cast<uint32_t *>(std::calloc((size_t)sw * (size_t)sh, 4));
    if (!g_psx_frontend_staging) {
        std::fprintf(stderr, "failed to allocate %dx staging buffer\n", s);
        return false;
    }
    g_psx_frontend_staging_width = sw;
    g_psx_frontend_staging_height = sh;
    if (!g_psx_frontend_gl_active) {
        g_psx_frontend_texture = SDL_CreateTexture(g_psx_frontend_sdl_renderer, SDL_PIXELFORMAT_ARGB8888,
                                                   SDL_TEXTUREACCESS_STREAMING, sw, sh);
        if (!g_psx_frontend_texture) {
            std::fprintf(stderr, "SDL_CreateTexture failed: %s\n", SDL_GetError());
            return false;
        }
        SDL_SetTextureScaleMode(g_psx_frontend_texture,
                                g_psx_frontend_antialiasing ? SDL_ScaleModeLinear : SDL_ScaleModeNearest);
    }
    return true;
}

void psx_frontend_close_audio(void) {
    if (g_psx_frontend_audio_dev == 0) return;
    SDL_ClearQueuedAudio(g_psx_frontend_audio_dev);
    SDL_CloseAudioDevice(g_psx_frontend_audio_dev);
    g_psx_frontend_audio_dev = 0;
}

void psx_frontend_close_controllers(void) {
    for (HostPadSlot &slot : g_psx_host_pads) {
        if (!slot.controller) continue;
        SDL_GameControllerClose(slot.controller);
        slot.controller = nullptr;
        slot.instance_id = -1;
    }
}

// Releases in reverse order of dependence: OpenGL while its window still exists, texture before
// renderer, renderer before window, SDL itself last. The null checks let it run after a set-up
// that stopped halfway, and the cleared handles let it run twice.
void psx_frontend_host_teardown(void) {
    psx_frontend_close_audio();
    psx_frontend_close_controllers();
    if (g_psx_frontend_gl_active) psx_gl_shutdown();
    g_psx_frontend_gl_active = 0;
    if (g_psx_frontend_texture) SDL_DestroyTexture(g_psx_frontend_texture);
    if (g_psx_frontend_sdl_renderer) SDL_DestroyRenderer(g_psx_frontend_sdl_renderer);
    if (g_psx_frontend_window) SDL_DestroyWindow(g_psx_frontend_window);
    g_psx_frontend_texture = nullptr;
    g_psx_frontend_sdl_renderer = nullptr;
    g_psx_frontend_window = nullptr;
    std::free(g_psx_frontend_staging);
    g_psx_frontend_staging = nullptr;
    g_psx_frontend_staging_width = g_psx_frontend_staging_height = 0;
    SDL_Quit();
}

bool psx_frontend_launcher_window_setup(const char *game_name, SDL_Window **window, void **gl_context) {
    if (!window || !gl_context) return false;
    *window = nullptr;
    *gl_context = nullptr;
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    int32_t uw, uh;
    usable_bounds(&uw, &uh);
    const HostWindowSize size = psx_frontend_launcher_window_size(g_psx_frontend_window_width, uw, uh);
    const std::string title = psx_frontend_launcher_title(game_name ? game_name : "");
    SDL_Window *w = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, size.w, size.h,
                                     SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    SDL_GLContext ctx = w ? SDL_GL_CreateContext(w) : nullptr;
    if (!ctx) {
        if (w) SDL_DestroyWindow(w);
        // Puts SDL's defaults back, so the 3.3 core request does not carry over to a later window.
        SDL_GL_ResetAttributes();
        return false;
    }
    SDL_GL_MakeCurrent(w, ctx);
    SDL_GL_SetSwapInterval(1);
    platform_gl_driver_keep_loaded();
    *window = w;
    *gl_context = ctx;
    return true;
}

void psx_frontend_quit(const char *origin) {
    psx_crash_set_exit_origin(origin);
    psx_jit_worker_stop();
    psx_card_flush_all();
    psx_overlay_capture_write();
    psx_frontend_close_audio();
    psx_frontend_close_controllers();
    psx_debug_server_stop();
    std::fflush(stdout);
    // exit runs the atexit handlers but does not unwind, so destructors of locals up the call
    // chain do not run.
    std::exit(0);
}

namespace {
// Does no more than store the flag, since the work of quitting is not async-signal-safe.
void on_signal(int) { g_psx_frontend_signal_quit = 1; }
// Before the guest runs no frame would ever look at the flag: the signal
// takes its default action (async-signal-safe: only signal and raise).
void on_startup_signal(int sig) {
    signal(sig, SIG_DFL);
    // The signal is blocked while its handler runs, so the raised one is delivered on return and
    // the process ends with that signal's status.
    raise(sig);
}
}  // namespace

void psx_frontend_install_startup_signal_handlers(void) {
    struct sigaction sa = {};
    sa.sa_handler = on_startup_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

void psx_frontend_install_signal_handlers(void) {
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    // The reset is per signal: a second SIGINT ends the process, while a SIGTERM after one SIGINT
    // still just sets the flag.
    sa.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}
