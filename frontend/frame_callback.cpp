// The host's loop body, called by the GPU once per emulated frame from the
// scheduler's VBlank check: no guest cycles pass while it runs. It is built
// from pieces that each do one step, in the order the callback calls them.
// (Kept apart from the counters in frame.cpp, which every program links.)
#include "debugport/debug.h"
#include "frontend/frame.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>

#include "core/bios_hook.h"
#include "core/function_entry.h"
#include "core/gte.h"
#include "core/psx_core.h"
#include "devices/cdrom.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "diagnostics/latency.h"
#include "diagnostics/trace_rings.h"
#include "frontend/audio_out.h"
#include "frontend/host.h"
#include "frontend/input.h"
#include "frontend/pacer.h"
#include "frontend/snapshot.h"
#include "gpu/gl_renderer.h"
#include "gpu/renderer.h"
#include "gpu/widescreen.h"
#include "overlay/overlay.h"
#include "platform/stack.h"

namespace {

constexpr int32_t kMovieHold = 4;
constexpr int32_t kSkipGate = 30;
constexpr int32_t kTurboStart = 19;  // turbo once the count is above this
constexpr int32_t kTurboCap = 0xFFFFF;
constexpr uint64_t kSlowPresentMs = 250;

// The present counters are read by the freeze watchdog's thread.
template <typename T>
void store_relaxed(T &v, T value) {
    __atomic_store_n(&v, value, __ATOMIC_RELAXED);
}

// The widescreen as game entry sets it up, with the native-wide choice now.
void apply_widescreen() {
    const int32_t num = g_psx_frontend_aspect_num, den = g_psx_frontend_aspect_den;
    int32_t mode;
    if (g_psx_ws_native_wide) {
        psx_gte_set_aspect(4, 3);
        mode = 2;
    } else {
        psx_gte_set_aspect(num, den);
        mode = 1;
    }
    psx_ws_configure(num, den, g_psx_ws_sprite_anchor, g_psx_ws_hud_squash, mode);
}

void toggle_fullscreen() {
    if (!g_psx_frontend_window) return;
    const uint32_t flags = SDL_GetWindowFlags(g_psx_frontend_window);
    const uint32_t desktop = SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_SetWindowFullscreen(g_psx_frontend_window, (flags & SDL_WINDOW_FULLSCREEN) ? 0u : desktop);
}

// Through the GPU's own read-out, a row at a time: 24-bit displays and scale 1.
void compose_pixels(const DisplayInfo *info, int32_t w, uint32_t *dst) {
    for (int32_t row = 0; row < info->height; row++) {
        uint32_t *out = dst + (size_t)row * (size_t)w;
        psx_gpu_display_row_argb(info, row, w, out);
    }
}

}  // namespace

void psx_frontend_frame_reset(void) {
    g_psx_frame_count = 0;
    store_relaxed(g_psx_present_slow_count, 0u);
    store_relaxed(g_psx_present_vsync_disabled, 0);
    g_psx_stack_now_frame = g_psx_stack_now_kb = g_psx_stack_max_kb = 0;
    std::memset(g_psx_stack_ring, 0, sizeof g_psx_stack_ring);
    g_psx_stack_ring_count = 0;
    g_psx_turbo_frames = 0;
    g_psx_tab_skip_phase = g_psx_turbo_skip_phase = g_psx_fmv_skip_phase = 0;
    g_psx_turbo_load_frames = 0;
    g_psx_fmv_last_decode_count = 0;
    g_psx_fmv_hold = 0;
    g_psx_blank_presented = 0;
    g_psx_frame_pacer = FramePacer{};
    psx_frontend_audio_reset();
}

void psx_frontend_handle_event(const SDL_Event *ev) {
    if (!ev) return;
    switch (ev->type) {
    case SDL_QUIT:
        psx_frontend_quit("sdl_window_close");
    case SDL_CONTROLLERDEVICEADDED:
        psx_input_open_controllers();
        return;
    case SDL_CONTROLLERDEVICEREMOVED: {
        const int32_t id = ev->cdevice.which;
        if (id != g_psx_host_pads[0].instance_id && id != g_psx_host_pads[1].instance_id) return;
        psx_frontend_close_controllers();
        psx_input_open_controllers();
        return;
    }
    case SDL_KEYDOWN: {
        // The key and its modifiers come from the event, so a pushed event
        // acts like a typed one.
        const SDL_Keycode key = ev->key.keysym.sym;
        const uint16_t mod = ev->key.keysym.mod;
        if (key >= SDLK_F1 && key <= SDLK_F12) {
            const int32_t slot = (int32_t)(key - SDLK_F1);
            if (mod & KMOD_SHIFT) psx_snapshot_request_save(slot);
            else psx_snapshot_request_load(slot);
        } else if ((key == SDLK_RETURN && (mod & KMOD_ALT)) || (key == SDLK_f && (mod & (KMOD_CTRL | KMOD_GUI)))) {
            toggle_fullscreen();
        }
        return;
    }
    default:
        return;
    }
}

void psx_frontend_pump_events(void) {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) psx_frontend_handle_event(&ev);
}

int32_t psx_frontend_turbo_step(int32_t loading) {
    if (!loading) {
        g_psx_turbo_load_frames = 0;
        return 0;
    }
    if (g_psx_turbo_load_frames <= kTurboCap) g_psx_turbo_load_frames++;
    return g_psx_turbo_load_frames > kTurboStart ? 1 : 0;
}

int32_t psx_frontend_movie_detect(uint32_t decode_count, int32_t xa_active) {
    const bool fresh = decode_count != g_psx_fmv_last_decode_count;
    g_psx_fmv_last_decode_count = decode_count;
    const bool sound = xa_active || g_psx_fmv_no_xa;
    if (fresh && sound) {
        g_psx_fmv_hold = kMovieHold;
        return 1;
    }
    if (g_psx_fmv_hold > 0) {
        g_psx_fmv_hold--;
        return g_psx_fmv_hold > 0 && sound ? 1 : 0;
    }
    return 0;
}

void psx_frontend_movie_skip(void) {
    if (g_psx_fmv_total_table != 0) {
        const uint32_t id = psx_mem_read8(g_psx_fmv_movie_id_addr);
        psx_mem_write16(g_psx_fmv_total_table + 2u * id, g_psx_fmv_end_total & 0xFFFFu);
    } else {
        psx_pad_set_buttons(0, 0xFFF7);  // Start, for this frame
    }
    psx_frontend_audio_movie_mute();
}

int32_t psx_frontend_frame_gates(int32_t tab_held, int32_t boot_or_turbo, int32_t movie) {
    if (tab_held) {
        g_psx_tab_skip_phase = (g_psx_tab_skip_phase + 1) % kSkipGate;
        if (g_psx_tab_skip_phase != 0) return 0;
    } else {
        g_psx_tab_skip_phase = 0;
    }
    if (boot_or_turbo) {
        g_psx_turbo_frames++;
        g_psx_turbo_skip_phase = (g_psx_turbo_skip_phase + 1) % kSkipGate;
        if (g_psx_turbo_skip_phase != 0) return 0;
    }
    if (movie) {
        g_psx_fmv_skip_phase = (g_psx_fmv_skip_phase + 1) % kSkipGate;
        if (g_psx_fmv_skip_phase != 0) return 0;
    }
    return 1;
}

int32_t psx_frontend_compose_frame(const DisplayInfo *info, int32_t wide, int32_t w, uint32_t *dst, int32_t dst_w,
                                   int32_t dst_h, int32_t scale, int32_t *out_w, int32_t *out_h) {
    const int64_t cap = (int64_t)dst_w * dst_h;
    if (wide) {
        // The wide read-out takes no capacity: a frame that would not fit the
        // buffer is composed at 4:3 instead.
        const int32_t k = psx_render_get_scale();
        const int64_t fw = (int64_t)w * k, fh = (int64_t)info->height * k;
        if (fw <= dst_w && fh <= dst_h && fw * fh <= cap &&
            psx_render_wide_read_rgba(reinterpret_cast<uint8_t *>(dst), (int32_t)fw * 4, info->x, info->y,
                                      info->height) > 0) {
            *out_w = (int32_t)fw;
            *out_h = (int32_t)fh;
            return 1;
        }
        w = info->width;
    }
    if (scale > 1 && !info->depth24 && (int64_t)w * scale <= dst_w && (int64_t)info->height * scale <= dst_h) {
        psx_render_read_rgba_scaled(reinterpret_cast<uint8_t *>(dst), w * scale * 4, info->x, info->y, w,
                                    info->height);
        *out_w = w * scale;
        *out_h = info->height * scale;
        return 0;
    }
    compose_pixels(info, w, dst);
    *out_w = w;
    *out_h = info->height;
    return 0;
}

void psx_frontend_present(void) {
    DisplayInfo info;
    psx_gpu_get_display_info(&info);
    SDL_Renderer *r = g_psx_frontend_sdl_renderer;
    if (info.disabled || info.width == 0 || info.height == 0) {
        if (g_psx_blank_presented) return;
        g_psx_blank_presented = 1;
        if (g_psx_frontend_gl_active) {
            psx_gl_present_blank();
        } else if (r) {
            SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
            SDL_RenderClear(r);
            SDL_RenderPresent(r);
        }
        return;
    }
    g_psx_blank_presented = 0;
    int32_t w = info.width;
    int32_t pillarbox = 1, centred = 1, wide = 0;
    if (g_psx_ws_engaged && !psx_ws_is_suppressed()) {
        pillarbox = 0;
        centred = 0;
        if (psx_ws_native_wide_active() && psx_render_has_wide_compositor()) {
            wide = 1;
            w = info.width + psx_ws_native_wide_extra();
        }
    }
    const int32_t aa = g_psx_frontend_antialiasing;
    if (g_psx_frontend_gl_active && g_psx_frontend_gl_direct_present && !info.depth24) {
        if (!wide) {
            psx_gl_present_vram(info.x, info.y, w, info.height, aa, pillarbox);
            return;
        }
        if (psx_gl_present_wide(info.x, info.y, info.height, aa)) return;
        psx_gl_sync_vram();
    } else if (g_psx_frontend_gl_active) {
        psx_gl_sync_vram();
    }
    if (!g_psx_frontend_staging) return;
    const int32_t s = g_psx_frontend_supersampling > 0 ? g_psx_frontend_supersampling : 1;
    int32_t fw = 0, fh = 0;
    const int32_t got_wide = psx_frontend_compose_frame(&info, wide, w, g_psx_frontend_staging,
                                                        g_psx_frontend_staging_width, g_psx_frontend_staging_height, s,
                                                        &fw, &fh);
    if (wide && !got_wide) {
        // No wide frame to be had (no canvas for this display yet): the 4:3
        // frame is shown pillarboxed, never stretched across the window.
        pillarbox = 1;
        centred = 1;
        if (g_psx_frontend_gl_active && g_psx_frontend_gl_direct_present && !info.depth24) {
            psx_gl_present_vram(info.x, info.y, info.width, info.height, aa, 1);
            return;
        }
    }
    if (g_psx_frontend_gl_active) {
        psx_gl_present_cpu_frame(g_psx_frontend_staging, fw, fh, aa, pillarbox);
        return;
    }
    if (!r || !g_psx_frontend_texture) return;
    const SDL_Rect src = {0, 0, fw, fh};
    SDL_UpdateTexture(g_psx_frontend_texture, &src, g_psx_frontend_staging, fw * 4);
    SDL_Rect dst;
    dst.y = 0;
    dst.h = 480 * s;
    if (centred) {
        dst.w = 640 * s;
        dst.x = (g_psx_frontend_logical_width - 640 * s) / 2;
    } else {
        dst.x = 0;
        dst.w = g_psx_frontend_logical_width;
    }
    SDL_RenderClear(r);
    SDL_RenderCopy(r, g_psx_frontend_texture, &src, &dst);
    psx_latency_stamp(2);
    const FrameClock *clk = g_psx_frame_clock;
    const uint64_t t0 = clk->counter();
    SDL_RenderPresent(r);
    const uint64_t t1 = clk->counter();
    psx_latency_stamp(3);
    const uint64_t f = clk->frequency();
    if (t1 >= t0 && f != 0 && (t1 - t0) * 1000u / f > kSlowPresentMs && !g_psx_present_vsync_disabled) {
        const uint32_t slow = g_psx_present_slow_count + 1;
        store_relaxed(g_psx_present_slow_count, slow);
        // A failed switch is tried again at the next slow present.
        if (slow > 2 && SDL_RenderSetVSync(r, 0) == 0) store_relaxed(g_psx_present_vsync_disabled, 1);
    }
}

void psx_frontend_get_fmv_skip(int32_t *auto_skip, uint32_t *table, uint32_t *movie_id, const char **config_path) {
    if (auto_skip) *auto_skip = g_psx_fmv_auto_skip;
    if (table) *table = g_psx_fmv_total_table;
    if (movie_id) *movie_id = g_psx_fmv_movie_id_addr;
    if (config_path) *config_path = g_psx_game_config_path ? g_psx_game_config_path : "(null)";
}

void psx_frontend_set_native_wide(int32_t on) {
    g_psx_ws_native_wide = on != 0 ? 1 : 0;
    if (g_psx_ws_engaged && g_psx_frontend_aspect_num * 3 != g_psx_frontend_aspect_den * 4) apply_widescreen();
}

int32_t psx_frontend_get_native_wide(void) { return g_psx_ws_native_wide; }

void psx_frontend_frame_callback(void) {
    if (g_psx_frontend_signal_quit) psx_frontend_quit("signal");
    // The frame history keeps the frame that just ended, before it is counted.
    if (g_psx_frame_record_ring) psx_trace_frame_record();
    // 1-2. Count the frame; sample the host stack.
    const uint64_t f = ++g_psx_frame_count;
    psx_frontend_stack_sample(f, (uint32_t)(psx_stack_used() / 1024u));
    // Translated code may go a whole frame without reaching another pump.
    psx_debug_pump();
    // 3. The overlay tier's per-frame work.
    psx_overlay_autocompile_tick();
    const OverlayBackendOps *ops = psx_overlay_backend_ops();
    if (ops && ops->poll) ops->poll();
    // 4. Events and pads.
    const bool headless = g_psx_frontend_headless != 0;
    if (headless) {
        psx_pad_set_buttons(0, 0xFFFF);
        psx_pad_set_buttons(1, 0xFFFF);
    } else {
        psx_frontend_pump_events();
        psx_input_poll_pads();
    }
    // A debug client's buttons (active-high) replace pad 1's for this frame.
    const int32_t override_word = psx_debug_input_override_next();
    if (override_word >= 0) psx_pad_set_buttons(0, ~(uint32_t)override_word & 0xFFFFu);
    psx_latency_frame_begin();
    // 6-7. Turbo loads and the shell-skipping boot.
    int32_t turbo = 0;
    if (g_psx_turbo_loads_enabled) turbo = psx_frontend_turbo_step(psx_boot_trigger_reached() && psx_cdrom_load_active());
    const int32_t boot = psx_bios_hle_boot_pending();
    // 8-9. Movie skip, or the frame's sound.
    int32_t movie = 0;
    if (g_psx_fmv_auto_skip) movie = psx_frontend_movie_detect(psx_mdec_decode_count(), psx_cdrom_xa_active());
    if (movie) psx_frontend_movie_skip();
    else psx_frontend_audio_step();
    // 10. Gates; headless runs neither pace nor present.
    const int32_t tab = psx_debug_turbo_enabled() || (!headless && SDL_GetKeyboardState(nullptr)[SDL_SCANCODE_TAB]);
    if (!psx_frontend_frame_gates(tab, boot || turbo, movie)) return;
    if (headless) return;
    // 11-12. Pace, then read the pads again as late as possible.
    psx_frontend_pace_frame(&g_psx_frame_pacer, PSX_FRAME_PERIOD_MS);
    psx_latency_stamp(1);
    if (g_psx_frontend_low_latency_input) {
        SDL_GameControllerUpdate();
        SDL_PumpEvents();
        psx_input_poll_pads();
        if (override_word >= 0) psx_pad_set_buttons(0, ~(uint32_t)override_word & 0xFFFFu);
        psx_latency_stamp_input();
    }
    // 13. Widescreen engages at game entry.
    if (!g_psx_ws_engaged && psx_boot_trigger_reached()) {
        g_psx_ws_engaged = 1;
        apply_widescreen();
    }
    // 14.
    psx_frontend_present();
}
