// OpenGL presentation: the display area of the scaled VRAM, a wide canvas,
// a CPU-composed frame or black, letterboxed and swapped; the wide canvas
// read-out, the present ring and the per-frame timings.
#include <cstdlib>
#include <cstring>

#include "diagnostics/latency.h"
#include "frontend/frame.h"
#include "gpu/gl_internal.h"
#include "gpu/widescreen.h"

// Drawing code adds to these and psx_gl_frame_end_stats publishes them. Presenting VRAM or a wide
// canvas follows a fixed order: flush the batch, upload dirty areas, close the frame's statistics,
// clear the window, blit, log to the ring, swap, then collect timings. CPU frames and blank
// screens skip the flush, the statistics and the timings.
GlFrameCounters g_psx_gl_counters;
// Widescreen figures of the last finished frame, copied by psx_gl_frame_end_stats so that readers
// don't see counts that are still growing.
int32_t g_psx_ws_stretch_applied, g_psx_ws_stretch_prims, g_psx_ws_wide_cur, g_psx_ws_base, g_psx_ws_wide_w,
    g_psx_ws_off;

namespace {

// Both stay positive, since psx_gl_set_present_aspect swaps anything else for 4:3. letterbox_into
// divides by them.
int32_t g_aspect_w = 4, g_aspect_h = 3;

// A power of two, because slots are found by masking the running total with kPresentRing - 1.
constexpr uint64_t kPresentRing = 4096;
GlPresentEvent g_present_ring[kPresentRing];
// Counts every present since start. The next event goes to this number modulo 4096, so event 4096
// overwrites event 0.
uint64_t g_present_total;

constexpr uint64_t kPerfRing = 256;
GlFramePerfSample g_perf_ring[kPerfRing];
uint64_t g_perf_total;

// Frame timing: four sets of queries, read three presents after they ran.
constexpr int kPairs = 1024;
// Everything measured for one frame. The GPU results arrive later than the CPU figures, so the CPU
// side waits in kept until the set comes round again.
struct TimingSet {
    GLuint scene, present;
    // Pair i uses names 2i and 2i + 1, for its begin and its end.
    GLuint stamps[2 * kPairs];
    // pairs counts finished timestamp pairs; overflow counts passes that came after all 1024 were
    // taken.
    int32_t pairs, overflow;
    GlFramePerfSample kept;
};
// State of the frame timer. A scene query runs from the end of one present to the next frame end,
// and a present query from there until after the swap. OpenGL allows one active GL_TIME_ELAPSED
// query at a time, so each must end before the other begins.
struct Timing {
    // scene_open guards the very first frame, which has no scene query to end. pair_open tells
    // psx_gl_timestamp_end whether a begin was recorded.
    bool on, stamps_on, scene_open, pair_open;
    TimingSet sets[4];
    int cur;
    // Timed presents so far; perf_tick uses it to tell when a set holds finished queries.
    uint64_t frames;
    uint64_t freq;
    uint64_t last_end;
    bool have_last;
    // Counter value at the last frame end, from which the wall time of the present is measured.
    uint64_t frame_end;
    uint64_t draws_at_last;
    // CPU figures gathered at frame end, moved into the current set by perf_tick.
    GlFramePerfSample pending;
};
Timing g_t;

// Fits the largest aw:ah rectangle into dw x dh and centres it; out is x, y, width, height. A 1920
// x 1080 window at 4:3 would need a height of 1440, which is too tall, so the width becomes 1440
// and x 240. A 1024 x 1024 window gives a height of 768 with y 128. aw must not be zero.
void letterbox_into(int32_t dw, int32_t dh, int32_t aw, int32_t ah, int32_t out[4]) {
    // 64-bit, so that the product can't overflow before the division.
    const int64_t th = (int64_t)dw * ah / aw;
    if (th > dh) {
        const int32_t vw = (int32_t)((int64_t)dh * aw / ah);
        out[0] = (dw - vw) / 2;
        out[1] = 0;
        out[2] = vw;
        out[3] = dh;
    } else {
        out[0] = 0;
        out[2] = dw;
        out[3] = (int32_t)th;
        out[1] = (dh - (int32_t)th) >> 1;
    }
}

// A frame's viewport: 4:3 when it asks for it, else the configured aspect.
void letterbox_frame(int32_t dw, int32_t dh, int32_t aspect_4_3, int32_t out[4]) {
    if (aspect_4_3)
        letterbox_into(dw, dh, 4, 3, out);
    else
        letterbox_into(dw, dh, g_aspect_w, g_aspect_h, out);
}

// One RGB pixel is three bytes, so packing is set to byte alignment for the read and then put back
// to 4.
void read_centre(int32_t x, int32_t y, uint8_t rgb[3]) {
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    g_gl.ReadPixels(x, y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
}

// Logs a present along with the colours at its centre. It has to run before the swap, because the
// back buffer's contents are undefined afterwards.
void ring_add(uint8_t kind, const int32_t src[4], const int32_t vp[4]) {
    GlPresentEvent &e = g_present_ring[g_present_total & (kPresentRing - 1)];
    // Cleared first, so that a sample skipped below reads as zero and not as a leftover from 4096
    // presents ago.
    std::memset(&e, 0, sizeof(e));
    e.frame = (uint32_t)g_psx_frame_count;
    e.time = SDL_GetTicks();
    e.kind = kind;
    // Reading the error also clears it, so an entry shows an error raised since an earlier check,
    // not necessarily by this present.
    e.gl_error = (uint16_t)g_gl.GetError();
    // A minimised or tiny window can give an empty viewport, which has no centre to sample.
    if (vp[2] >= 1 && vp[3] >= 1) {
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        g_gl.ReadBuffer(GL_BACK);
        read_centre(vp[0] + vp[2] / 2, vp[1] + vp[3] / 2, e.back_rgb);
    }
    // For a VRAM present the source is sampled too, so that a black screen can be told from black
    // VRAM. With a 320 x 240 area at 0, 0 and scale 2 it reads scaled pixel 320, 240. The masks
    // wrap the centre at the VRAM edges.
    if (kind == 0 && src[2] > 0 && src[3] > 0) {
        const int32_t S = g_psx_gl_scale;
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_vram_fbo);
        g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
        read_centre(((src[0] + src[2] / 2) & 1023) * S, ((src[1] + src[3] / 2) & 511) * S, e.fb_rgb);
        e.probe = 1;
        g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    }
    for (int i = 0; i < 4; i++) {
        e.src[i] = (int16_t)src[i];
        e.viewport[i] = (int16_t)vp[i];
    }
    g_present_total++;
}

// Stamps 2 and 3 bracket the swap, so the time between them includes any wait for vertical sync.
void swap() {
    psx_latency_stamp(2);
    SDL_GL_SwapWindow(g_psx_gl_window);
    psx_latency_stamp(3);
}

// Clears the whole drawable to opaque black; returns its size.
void clear_window(int32_t *dw, int32_t *dh) {
    SDL_GL_GetDrawableSize(g_psx_gl_window, dw, dh);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    // glClear obeys the scissor box; left on, it would keep old pixels in the letterbox bars.
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.Viewport(0, 0, *dw, *dh);
    g_gl.ClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    g_gl.Clear(GL_COLOR_BUFFER_BIT);
}

// Source rectangle of a framebuffer into the letterbox rectangle, upside
// down so that VRAM row y shows above row y + 1.
void blit_upside_down(GLuint fbo, int32_t x0, int32_t y0, int32_t x1, int32_t y1, const int32_t vp[4],
                      int32_t filter) {
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // The destination's y values are given top first. Window row 0 is at the bottom in OpenGL
    // while VRAM row 0 is the top line, so the swapped pair turns the picture upright.
    g_gl.BlitFramebuffer(x0, y0, x1, y1, vp[0], vp[1] + vp[3], vp[0] + vp[2], vp[1], GL_COLOR_BUFFER_BIT,
                         filter ? GL_LINEAR : GL_NEAREST);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The existing canvas of a display X (none is created here).
const GlWideSlot *canvas_of(int32_t display_x) {
    for (const GlWideSlot &s : g_psx_gl_wide_slots)
        if (s.fbo && s.key == display_x) return &s;
    return nullptr;
}

// g_t.freq is at least 1 once psx_gl_timing_setup has run.
double to_ms(uint64_t ticks) { return (double)ticks * 1000.0 / (double)g_t.freq; }

// Closes the present query, files the CPU figures with their set, then moves on to the next set
// and collects what that one measured on its last turn. It ends by opening the scene query for the
// coming frame, so it must come after the swap and after psx_gl_frame_end_stats.
void perf_tick(int32_t wide) {
    const uint64_t now = SDL_GetPerformanceCounter();
    g_gl.EndQuery(GL_TIME_ELAPSED);
    TimingSet &cur = g_t.sets[g_t.cur];
    // Stored in the set being left, since its GPU times are read only when the ring of four
    // returns to it.
    cur.kept = g_t.pending;
    cur.kept.wide = wide;
    cur.kept.present_wall_ms = to_ms(now - g_t.frame_end);
    cur.kept.frame = g_t.frames;
    g_t.cur = (g_t.cur + 1) & 3;
    TimingSet &c = g_t.sets[g_t.cur];
    // On the first timed frame set 0 had no scene query. Call 3 would return to that set, so it is
    // skipped; call 4 reads set 1, the first with both queries run. GL_QUERY_RESULT waits if a
    // result isn't ready, and the delay of three presents makes that unlikely.
    if (g_t.frames >= 4) {
        GlFramePerfSample s = c.kept;
        GLuint64 scene = 0, present = 0;
        g_gl.GetQueryObjectui64v(c.scene, GL_QUERY_RESULT, &scene);
        g_gl.GetQueryObjectui64v(c.present, GL_QUERY_RESULT, &present);
        s.scene_gpu_ms = (double)scene / 1000000.0;
        s.present_gpu_ms = (double)present / 1000000.0;
        double mirror = 0.0;
        for (int i = 0; i < c.pairs; i++) {
            GLuint64 a = 0, b = 0;
            g_gl.GetQueryObjectui64v(c.stamps[2 * i], GL_QUERY_RESULT, &a);
            g_gl.GetQueryObjectui64v(c.stamps[2 * i + 1], GL_QUERY_RESULT, &b);
            // The values are unsigned nanoseconds, so a pair out of order would wrap to a huge
            // time if it were subtracted.
            if (b > a) mirror += (double)(b - a) / 1000000.0;
        }
        s.mirror_gpu_ms = mirror;
        // Overflowed passes are counted here but add nothing to mirror_gpu_ms.
        s.mirror_passes = (double)(c.pairs + c.overflow);
        g_perf_ring[g_perf_total & (kPerfRing - 1)] = s;
        g_perf_total++;
    }
    // The results have been taken, so the set starts empty for the coming frame.
    c.pairs = 0;
    c.overflow = 0;
    g_t.frames++;
    g_gl.BeginQuery(GL_TIME_ELAPSED, c.scene);
    g_t.scene_open = true;
}

}  // namespace

double psx_gl_ms_since(uint64_t counter) {
    const uint64_t f = SDL_GetPerformanceFrequency();
    return (double)(SDL_GetPerformanceCounter() - counter) * 1000.0 / (double)(f ? f : 1);
}

void psx_gl_timing_setup(void) {
    // Drops all state of an earlier context, query names included, before new ones are made.
    g_t = Timing{};
    for (TimingSet &s : g_t.sets) {
        g_gl.GenQueries(1, &s.scene);
        g_gl.GenQueries(1, &s.present);
    }
    // Timestamps need glQueryCounter. Without it the frame queries still work and the mirror
    // figures stay zero.
    if (g_gl.QueryCounter) {
        for (TimingSet &s : g_t.sets) g_gl.GenQueries(2 * kPairs, s.stamps);
        g_t.stamps_on = true;
    }
    g_perf_total = 0;
    g_t.freq = SDL_GetPerformanceFrequency();
    if (!g_t.freq) g_t.freq = 1;
    g_t.on = true;
}

void psx_gl_timing_stop(void) { g_t.on = g_t.stamps_on = g_t.scene_open = g_t.pair_open = false; }

// Puts a timestamp in front of a pass. Timestamps may be taken while a GL_TIME_ELAPSED query is
// running, which is how passes inside a scene are measured separately.
void psx_gl_timestamp_begin(void) {
    g_t.pair_open = false;
    if (!g_t.on || !g_t.stamps_on) return;
    TimingSet &s = g_t.sets[g_t.cur];
    if (s.pairs >= kPairs) {
        s.overflow++;
        return;
    }
    g_gl.QueryCounter(s.stamps[2 * s.pairs], GL_TIMESTAMP);
    g_t.pair_open = true;
}

void psx_gl_timestamp_end(void) {
    if (!g_t.pair_open) return;
    TimingSet &s = g_t.sets[g_t.cur];
    g_gl.QueryCounter(s.stamps[2 * s.pairs + 1], GL_TIMESTAMP);
    // The pair counts only once both stamps are issued, so perf_tick doesn't read a half-written
    // one.
    s.pairs++;
    g_t.pair_open = false;
}

extern "C" {

void psx_gl_letterbox(int32_t dw, int32_t dh, int32_t aspect_w, int32_t aspect_h, int32_t out[4]) {
    letterbox_into(dw, dh, aspect_w, aspect_h, out);
}

void psx_gl_set_present_aspect(int32_t width, int32_t height) {
    // Zero or negative sizes restore 4:3, which also keeps zero out of the divisions.
    if (width <= 0 || height <= 0) {
        g_aspect_w = 4;
        g_aspect_h = 3;
    } else {
        g_aspect_w = width;
        g_aspect_h = height;
    }
}

// Ends a frame's accounting. The widescreen copies are made whether or not timing is on; the rest
// gathers the CPU figures and switches the GPU timer from scene to present. While timing is on
// each call leaves a present query open, which perf_tick must end before this is called again.
void psx_gl_frame_end_stats(void) {
    GlFrameCounters &c = g_psx_gl_counters;
    g_psx_ws_stretch_applied = (int32_t)c.stretches;
    g_psx_ws_stretch_prims = (int32_t)c.prims;
    c.stretches = 0;
    c.prims = 0;
    g_psx_ws_wide_cur = g_psx_gl_wide_cur ? 1 : 0;
    g_psx_ws_base = g_psx_gl_wide_base;
    g_psx_ws_wide_w = g_psx_gl_wide_width;
    g_psx_ws_off = g_psx_gl_wide_margin;
    psx_ws_dbg_frame_counters();
    if (!g_t.on) return;
    const uint64_t now = SDL_GetPerformanceCounter();
    GlFramePerfSample &p = g_t.pending;
    p = GlFramePerfSample{};
    // Measured from frame end to frame end, so the first frame has no length and reports 0.
    p.total_ms = g_t.have_last ? to_ms(now - g_t.last_end) : 0.0;
    g_t.last_end = now;
    g_t.have_last = true;
    g_t.frame_end = now;
    p.cpu_flush_ms = c.flush_ms;
    p.cpu_wide_ms = c.wide_ms;
    // draws is a running total, so the frame's share is its growth since the last frame end.
    p.prims = (double)(c.draws - g_t.draws_at_last);
    g_t.draws_at_last = c.draws;
    p.wide_selects = c.wide_selects;
    p.batches = c.flushes;
    p.canvases = c.canvases;
    c.flush_ms = c.wide_ms = 0.0;
    c.wide_selects = c.flushes = c.canvases = 0;
    if (g_t.scene_open) {
        g_gl.EndQuery(GL_TIME_ELAPSED);
        g_t.scene_open = false;
    }
    g_gl.BeginQuery(GL_TIME_ELAPSED, g_t.sets[g_t.cur].present);
}

// Shows a rectangle of VRAM given in native pixels. Queued triangles and dirty CPU areas are
// settled first, or the picture would miss the latest drawing.
void psx_gl_present_vram(int32_t x, int32_t y, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3) {
    if (!g_psx_gl_context || !g_psx_gl_active) return;
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    psx_gl_frame_end_stats();
    int32_t dw = 0, dh = 0, vp[4];
    clear_window(&dw, &dh);
    letterbox_frame(dw, dh, aspect_4_3, vp);
    const int32_t S = g_psx_gl_scale;
    if (dw > 0 && dh > 0) blit_upside_down(g_psx_gl_vram_fbo, x * S, y * S, (x + w) * S, (y + h) * S, vp, filter);
    const int32_t src[4] = {x, y, w, h};
    ring_add(0, src, vp);
    swap();
    if (g_t.on) perf_tick(0);
    // The logged corners are inclusive: x 0 with w 320 ends at 319.
    psx_gl_coh_add(PSX_GL_COH_PRESENT, x, y, x + w - 1, y + h - 1);
}

// Shows the wide canvas kept for display_x. It returns 0 before touching the window or the
// statistics when there is no such canvas, so a caller can still present the frame another way.
int32_t psx_gl_present_wide(int32_t display_x, int32_t display_y, int32_t h, int32_t filter) {
    if (!g_psx_gl_context || !g_psx_gl_active || g_psx_gl_wide_width <= 0) return 0;
    const GlWideSlot *slot = canvas_of(display_x);
    if (!slot) return 0;
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    psx_gl_frame_end_stats();
    int32_t dw = 0, dh = 0, vp[4];
    clear_window(&dw, &dh);
    letterbox_into(dw, dh, g_aspect_w, g_aspect_h, vp);
    const int32_t S = g_psx_gl_scale, W = g_psx_gl_wide_width;
    // The canvas is read from its left edge across its full width; display_x only selects the
    // canvas and isn't an offset into it.
    if (dw > 0 && dh > 0) blit_upside_down(slot->fbo, 0, display_y * S, W * S, (display_y + h) * S, vp, filter);
    const int32_t src[4] = {display_x, display_y, W, h};
    ring_add(1, src, vp);
    swap();
    if (g_t.on) perf_tick(1);
    psx_gl_coh_add(PSX_GL_COH_PRESENT, 0, display_y, W - 1, display_y + h - 1);
    return 1;
}

// Shows a frame made on the CPU: tightly packed words, w to a row. It needs the context but not
// g_psx_gl_active.
void psx_gl_present_cpu_frame(const uint32_t *pixels, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3) {
    if (!g_psx_gl_context || !pixels || w <= 0 || h <= 0) return;
    int32_t dw = 0, dh = 0, vp[4];
    clear_window(&dw, &dh);
    letterbox_frame(dw, dh, aspect_4_3, vp);
    // The triangle covers the whole viewport, so narrowing the viewport to the letterbox is what
    // places the picture.
    g_gl.Viewport(vp[0], vp[1], vp[2], vp[3]);
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_frame_tex);
    const GLint f = filter ? GL_LINEAR : GL_NEAREST;
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, f);
    g_gl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, f);
    g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    // 0xAARRGGBB words are blue, green, red, alpha bytes in memory.
    if (w == g_psx_gl_frame_w && h == g_psx_gl_frame_h) {
        // Same size as last time: the storage is reused and only the pixels are replaced.
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
    } else {
        g_gl.TexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_BGRA, GL_UNSIGNED_BYTE, pixels);
        g_psx_gl_frame_w = w;
        g_psx_gl_frame_h = h;
    }
    if (dw > 0 && dh > 0) {
        g_gl.UseProgram(p.present);
        g_gl.Uniform1i(p.present_tex, 0);
        g_gl.BindVertexArray(p.present_vao);
        // Three vertices with no buffer: the shader turns vertex IDs 0, 1 and 2 into clip
        // positions (-1,-1), (3,-1) and (-1,3), one triangle that covers the viewport. Its v
        // coordinate is flipped, so the first row of pixels lands at the top.
        g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
        g_gl.BindVertexArray(0);
        g_gl.UseProgram(0);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    const int32_t src[4] = {0, 0, w, h};
    ring_add(2, src, vp);
    swap();
}

// Swaps in a black window and logs it with an empty source and the whole drawable as viewport.
void psx_gl_present_blank(void) {
    if (!g_psx_gl_context) return;
    int32_t dw = 0, dh = 0;
    clear_window(&dw, &dh);
    const int32_t src[4] = {0, 0, 0, 0}, vp[4] = {0, 0, dw, dh};
    ring_add(3, src, vp);
    swap();
}

// Copies scaled canvas rows to dst and returns the number of pixels written, or 0 if nothing was.
// stride is in bytes, and dst must hold h times the scale rows of the scaled canvas width, four
// bytes a pixel.
int32_t psx_gl_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t display_x, int32_t display_y, int32_t h) {
    if (!g_psx_gl_active || !g_psx_gl_context || g_psx_gl_wide_width <= 0 || !dst) return 0;
    const GlWideSlot *slot = canvas_of(display_x);
    if (!slot) return 0;
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    g_gl.Finish();
    const int64_t S = g_psx_gl_scale, W = g_psx_gl_wide_width;
    const int64_t r0 = (int64_t)display_y * S < 0 ? 0 : (int64_t)display_y * S;
    int64_t n = (int64_t)h * S;
    // Cuts the read at the canvas bottom. At scale 2, display_y 300 and h 240 start at row 600 and
    // ask for 480 rows; the canvas has 1024, so 424 are read.
    if (r0 + n > 512 * S) n = 512 * S - r0;
    if (n <= 0) return 0;
    // Read into a tight temporary block, so that the caller's stride needs no matching OpenGL pack
    // setting.
    uint32_t *tmp = static_cast<uint32_t *>(std::malloc((size_t)(n * W * S) * 4));
    if (!tmp) return 0;
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, slot->fbo);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.ReadPixels(0, (GLint)r0, (GLsizei)(W * S), (GLsizei)n, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    for (int64_t r = 0; r < n; r++) {
        uint32_t *o = reinterpret_cast<uint32_t *>(dst + (size_t)r * (size_t)stride);
        const uint32_t *i = tmp + (size_t)(r * W * S);
        // Alpha in the canvas carries the mask bit, not opacity, so it is forced to opaque here.
        for (int64_t k = 0; k < W * S; k++) o[k] = i[k] | 0xFF000000u;
    }
    std::free(tmp);
    return (int32_t)(n * W * S);
}

uint64_t psx_gl_present_ring_total(void) { return g_present_total; }

// Copies one event by its running number. Only the last 4096 remain: with a total of 5000 the
// oldest valid index is 904. Older ones, those not yet written and a null out return 0.
int32_t psx_gl_present_ring_get(uint64_t index, GlPresentEvent *out) {
    if (!out || index >= g_present_total || g_present_total - index > kPresentRing) return 0;
    *out = g_present_ring[index & (kPresentRing - 1)];
    return 1;
}

// Summarises up to 256 recent samples. filter -1 takes them all, 0 takes VRAM presents and 1 wide
// ones. It returns the number used, also stored in out[0], and out stays all zero when nothing
// matched or timing is off.
int32_t psx_gl_frame_perf_stats(int32_t filter, double out[18]) {
    if (!out) return 0;
    std::memset(out, 0, sizeof(double) * 18);
    if (!g_t.on) return 0;
    const uint64_t n = g_perf_total < kPerfRing ? g_perf_total : kPerfRing;
    int32_t used = 0;
    double sum[18] = {};
    // i is a running number, so the mask finds the right slot after the ring has wrapped.
    for (uint64_t i = g_perf_total - n; i < g_perf_total; i++) {
        const GlFramePerfSample &s = g_perf_ring[i & (kPerfRing - 1)];
        if (filter != -1 && s.wide != filter) continue;
        used++;
        sum[1] += s.total_ms;
        if (s.total_ms > sum[2]) sum[2] = s.total_ms;
        // Frame time left after the present, held at zero because the two come from different
        // intervals and the difference can be negative.
        sum[3] += s.total_ms - s.present_wall_ms > 0 ? s.total_ms - s.present_wall_ms : 0.0;
        sum[4] += s.present_wall_ms;
        sum[5] += s.scene_gpu_ms;
        if (s.scene_gpu_ms > sum[6]) sum[6] = s.scene_gpu_ms;
        sum[7] += s.present_gpu_ms;
        if (s.present_gpu_ms > sum[8]) sum[8] = s.present_gpu_ms;
        sum[9] += s.prims;
        sum[10] += s.mirror_gpu_ms;
        if (s.mirror_gpu_ms > sum[11]) sum[11] = s.mirror_gpu_ms;
        sum[12] += s.mirror_passes;
        sum[13] += s.cpu_flush_ms;
        sum[14] += s.cpu_wide_ms;
        sum[15] += s.batches;
        sum[16] += s.wide_selects;
        sum[17] += s.canvases;
    }
    if (!used) return 0;
    out[0] = used;
    for (int i = 1; i < 18; i++) {
        // These four slots hold maxima and must not be divided by the sample count; the others are
        // means.
        const bool is_max = i == 2 || i == 6 || i == 8 || i == 11;
        out[i] = is_max ? sum[i] : sum[i] / used;
    }
    return used;
}

// Share of textured draws over the running totals, 0 when nothing has been drawn. out may be null
// if only the count is wanted.
uint64_t psx_gl_frame_perf_tex_frac(double *out) {
    const uint64_t draws = g_psx_gl_counters.draws;
    if (out) *out = draws ? (double)g_psx_gl_counters.textured / (double)draws : 0.0;
    return draws;
}

}  // extern "C"
