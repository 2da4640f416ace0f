// VRAM inspection: the OpenGL renderer's card copy against the CPU copy, a
// peek at either copy and the renderer's coherence ring. Read-only.
#include "debugport/cmd_gl.h"

#include <SDL.h>
#include <stdio.h>
#include <stdlib.h>

#include "debugport/request.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_trace.h"

namespace {

// Bounds both sides of a peek. At the full 128 by 128, the reply holds 65536 hex digits, four a
// pixel.
constexpr int32_t kPeekMax = 128;
constexpr int32_t kCohMax = 8192;
constexpr size_t kCohEventBytes = 64;
constexpr int32_t kPresentMax = 4096;
constexpr size_t kPresentEventBytes = 112;

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Rect {
    int32_t x, y, w, h;
};

// w and h are clamped to at least 1, which keeps the buffer sizes of both peeks positive. x and y
// pass through unchecked, so each caller must deal with a rectangle outside VRAM.
Rect rect_args(const char *line) {
    return {psx_debug_arg_int(line, "x", 0), psx_debug_arg_int(line, "y", 0),
            clamp(psx_debug_arg_int(line, "w", 8), 1, kPeekMax), clamp(psx_debug_arg_int(line, "h", 1), 1, kPeekMax)};
}

// The table position is the event's kind number, so a new kind must be added at its own number.
// Kinds past the end fall back to a question mark.
const char *coh_name(uint32_t kind) {
    static const char *const kNames[] = {"?",    "flush",   "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure",  "present", "upload",   "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

const char *present_name(uint32_t kind) {
    static const char *const kNames[] = {"vram", "wide", "cpu", "blank"};
    return kind < 4 ? kNames[kind] : "?";
}

// Indices of the frame statistics the renderer summarises.
enum Perf {
    // These index the arrays filled by psx_gl_frame_perf_stats, so the order must match the order
    // it writes. kPerfCount has to stay last, since it sizes the arrays.
    kN, kTotalAvg, kTotalMax, kEmuCpuAvg, kPresentWallAvg, kSceneAvg, kSceneMax, kPresentGpuAvg, kPresentGpuMax,
    kPrimsAvg, kMirrorAvg, kMirrorMax, kMirrorPassesAvg, kCpuFlushAvg, kCpuWideAvg, kBatchesAvg, kWideSetsAvg,
    kFboCreatesAvg, kPerfCount
};

// A zero or negative den gives 0, which keeps infinities and NaN out of the JSON. A scale of 1000
// turns milliseconds into microseconds: 4 ms over 2000 primitives is 2 us each.
double per(double num, double den, double scale) { return den > 0 ? scale * num / den : 0.0; }

}  // namespace

// Compares the two VRAM copies and reports the number of mismatches, their bounding box and up to
// eight samples. A client should look at mismatches before using the box, which starts out
// reversed, with its minimums at 1024 and 512 and its maximums at -1.
void psx_debug_cmd_gl_vram_diff(int32_t id, const char *) {
    int32_t count = 0, box[4] = {1024, 512, -1, -1}, pos[16] = {};
    uint32_t values[8] = {};
    // A positive result is one more than the number of samples, so 1 means the comparison ran and
    // returned none, and 3 means two samples.
    const int32_t r = psx_gl_vram_diff(&count, box, pos, values);
    if (r <= 0) return fail(id, "GL pipeline inactive");
    int32_t dirty = 0, pending[5] = {}, pack[5] = {};
    psx_gl_dirty_state(&dirty, pending, pack);
    char samples[512];
    size_t at = 0;
    samples[0] = '\0';
    // Each value packs two pixels, the FBO's in the low half and the CPU's in the high half:
    // 0x7FFF001F prints as 0x001F, then 0x7FFF. Eight samples with VRAM coordinates take at most
    // 232 bytes, well inside the buffer.
    for (int32_t i = 0; i < r - 1 && i < 8; i++)
        psx_debug_buf_add(samples, sizeof samples, &at, 0, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[i * 2],
                          pos[i * 2 + 1], values[i] & 0xFFFFu, values[i] >> 16);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                    "\"samples_xy_fbo_cpu\":[%s]}",
                    id, (uint32_t)count, box[0], box[1], box[2], box[3], dirty, samples);
}

// Reads a rectangle from the card's copy, where vram_peek reads the CPU's. An unusable rectangle
// is refused here rather than padded with zeros. Both buffers belong to this function, so each
// early return must free what has been allocated by then.
void psx_debug_cmd_gl_fbo_peek(int32_t id, const char *line) {
    const Rect q = rect_args(line);
    uint16_t *px = (uint16_t *)malloc((size_t)q.w * (size_t)q.h * 2);
    if (!px) return fail(id, "alloc failed");
    if (!psx_gl_fbo_peek(q.x, q.y, q.w, q.h, px)) {
        free(px);
        return fail(id, "GL pipeline inactive or rect out of range");
    }
    int32_t dirty = 0, pending[5] = {}, pack[5] = {};
    // Read after the peek, so the flags describe the state the peek left behind.
    psx_gl_dirty_state(&dirty, pending, pack);
    char *hex = (char *)malloc((size_t)q.w * (size_t)q.h * 4 + 1);
    if (!hex) {
        free(px);
        return fail(id, "alloc failed");
    }
    // The size of 5 covers four digits and a terminator. Each pixel's terminator is overwritten by
    // the first digit of the next one.
    for (int32_t i = 0; i < q.w * q.h; i++) snprintf(hex + i * 4, 5, "%04x", px[i]);
    hex[q.w * q.h * 4] = '\0';
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"gpu_dirty\":%d,\"pending\":[%d,%d,%d,%d,"
                    "%d],\"pack\":[%d,%d,%d,%d,%d],\"hex\":\"%s\"}",
                    id, q.x, q.y, q.w, q.h, dirty, pending[0], pending[1], pending[2], pending[3], pending[4], pack[0],
                    pack[1], pack[2], pack[3], pack[4], hex);
    free(hex);
    free(px);
}

void psx_debug_cmd_vram_peek(int32_t id, const char *line) {
    const Rect q = rect_args(line);
    char *hex = (char *)malloc((size_t)q.w * (size_t)q.h * 4 + 1);
    if (!hex) return fail(id, "alloc failed");
    char *p = hex;
    // Rows are written top to bottom, with no separator. The coordinates are 64-bit because x and
    // y come straight from the request, and adding the size to a value near the 32-bit maximum
    // would overflow.
    for (int64_t y = q.y; y < (int64_t)q.y + q.h; y++)
        for (int64_t x = q.x; x < (int64_t)q.x + q.w; x++, p += 4) {
            // Outside VRAM (negative included) reads as 0.
            const bool in = x >= 0 && y >= 0 && x < 1024 && y < 512;
            snprintf(p, 5, "%04x", in ? psx_gpu_vram_peek((uint32_t)x, (uint32_t)y) : 0u);
        }
    *p = '\0';
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"hex\":\"%s\"}", id, q.x, q.y, q.w, q.h,
                    hex);
    free(hex);
}

// Prints coherence events from the last n sequence numbers. frame_min filters inside that span and
// does not reach further back, so a client that gets too few events has to raise n.
void psx_debug_cmd_gl_coh_ring(int32_t id, const char *line) {
    const int32_t n = clamp(psx_debug_arg_int(line, "n", 200), 1, kCohMax);
    const int32_t frame_min = psx_debug_arg_int(line, "frame_min", -1);
    const uint64_t total = psx_gl_coh_ring_total();
    const size_t cap = ((size_t)n + 1) * kCohEventBytes;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id,
                      (unsigned long long)total);
    bool first = true;
    // The comparison guards the unsigned subtraction while the ring has seen no more than n
    // events.
    for (uint64_t s = total > (uint64_t)n ? total - (uint64_t)n : 0; s < total && pos < cap - 128; s++) {
        GlCoherenceEvent e;
        // An event that can't be fetched is skipped, so sequence numbers in the reply may have
        // gaps.
        if (!psx_gl_coh_ring_get(s, &e)) continue;
        if (frame_min >= 0 && e.frame < (uint32_t)frame_min) continue;
        // The ring keeps corners; the reply gives x, y, w, h.
        if (psx_debug_buf_add(buf, cap, &pos, 3, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",",
                              (unsigned long long)s, e.frame, coh_name(e.kind), e.x0, e.y0, e.x1 - e.x0 + 1,
                              e.y1 - e.y0 + 1))
            first = false;
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    // Sent through a format of its own, so a percent sign in the text would not be taken as a
    // conversion.
    psx_debug_reply("%s", buf);
    free(buf);
}

// Prints the last n present events, as coh_ring does for coherence events but without a frame
// filter. now_ms is SDL's millisecond clock at the time of the reply.
void psx_debug_cmd_gl_present_ring(int32_t id, const char *line) {
    const int32_t n = clamp(psx_debug_arg_int(line, "n", 300), 1, kPresentMax);
    const uint64_t total = psx_gl_present_ring_total();
    const size_t cap = (size_t)n * kPresentEventBytes + 96;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"now_ms\":%u,\"events\":[", id,
                      (unsigned long long)total, (unsigned)SDL_GetTicks());
    const size_t limit = (size_t)n * kPresentEventBytes - 64;
    bool first = true;
    for (uint64_t s = total > (uint64_t)n ? total - (uint64_t)n : 0; s < total && pos < limit; s++) {
        GlPresentEvent e;
        if (!psx_gl_present_ring_get(s, &e)) continue;
        // Events are bare arrays without keys, so the order is part of the protocol: sequence,
        // frame, kind, time, source rectangle, viewport, back colour, GL error, then the
        // framebuffer colour with the probe value. A new field belongs at the end, where existing
        // clients' positions don't shift.
        if (psx_debug_buf_add(buf, cap, &pos, 3,
                              "%s[%llu,%u,\"%s\",%u,[%d,%d,%d,%d],[%d,%d,%d,%d],[%u,%u,%u],%u,[%u,%u,%u,%u]]",
                              first ? "" : ",", (unsigned long long)s, e.frame, present_name(e.kind), e.time, e.src[0],
                              e.src[1], e.src[2], e.src[3], e.viewport[0], e.viewport[1], e.viewport[2],
                              e.viewport[3], e.back_rgb[0], e.back_rgb[1], e.back_rgb[2], (unsigned)e.gl_error,
                              e.fb_rgb[0], e.fb_rgb[1], e.fb_rgb[2], (unsigned)e.probe))
            first = false;
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply("%s", buf);
    free(buf);
}

// Reports averaged frame timings three times over: for all frames, for wide ones and for 4:3 ones.
// The selector passed to the statistics call is -1, 1 or 0 in that order. Without samples it fails
// before the split figures are fetched.
void psx_debug_cmd_frame_perf(int32_t id, const char *) {
    double a[kPerfCount], w[kPerfCount], q[kPerfCount];
    const int32_t all = psx_gl_frame_perf_stats(-1, a);
    if (all <= 0) return fail(id, "no frame_perf samples (GL timer queries unavailable, or no GL frames yet)");
    const int32_t wide = psx_gl_frame_perf_stats(1, w), narrow = psx_gl_frame_perf_stats(0, q);
    // Preset so that the reply prints 0 if the call below stores nothing.
    double tex = 0.0;
    psx_gl_frame_perf_tex_frac(&tex);
    // The scene time without its mirror share, floored at 0 so that a mirror average above the
    // scene average can't print as negative. A scene of 5.0 ms with 1.5 ms of mirror gives 3.5.
    const double canon = w[kSceneAvg] - w[kMirrorAvg] > 0 ? w[kSceneAvg] - w[kMirrorAvg] : 0.0;
    // The arguments must follow the format's conversions exactly in order and type. wide and
    // narrow are each passed twice, once as a frame total near the top and once as n in their own
    // group. A new statistic needs its place in both lists.
    psx_debug_reply(
        "{\"id\":%d,\"ok\":true,\"samples\":%d,\"wide_frames\":%d,\"frames_4_3\":%d,\"tex_frac\":%.3f,\"ws_ablate\":%d,"
        "\"all\":{\"total_ms_avg\":%.3f,\"total_ms_max\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"present_wall_ms_avg\":%.3f,"
        "\"scene_gpu_ms_avg\":%.3f,\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"present_gpu_ms_max\":%.3f,"
        "\"prims_avg\":%.0f},"
        "\"wide_16_9\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"mirror_gpu_ms_avg\":%.3f,\"mirror_gpu_ms_max\":%.3f,\"canon_gpu_ms_avg\":%.3f,\"mirror_passes_avg\":%.1f,"
        "\"mirror_pass_us\":%.3f,\"cpu_flush_ms_avg\":%.3f,\"cpu_wide_ms_avg\":%.3f,\"batches_avg\":%.1f,"
        "\"wide_sets_avg\":%.1f,\"fbo_creates_avg\":%.2f},"
        "\"a4_3\":{\"n\":%d,\"total_ms_avg\":%.3f,\"emu_cpu_ms_avg\":%.3f,\"scene_gpu_ms_avg\":%.3f,"
        "\"scene_gpu_ms_max\":%.3f,\"present_gpu_ms_avg\":%.3f,\"prims_avg\":%.0f,\"per_prim_us\":%.3f,"
        "\"cpu_flush_ms_avg\":%.3f,\"batches_avg\":%.1f}}",
        id, all, wide, narrow, tex, psx_gl_get_ws_ablate(), a[kTotalAvg], a[kTotalMax], a[kEmuCpuAvg],
        a[kPresentWallAvg], a[kSceneAvg], a[kSceneMax], a[kPresentGpuAvg], a[kPresentGpuMax], a[kPrimsAvg], wide,
        w[kTotalAvg], w[kEmuCpuAvg], w[kSceneAvg], w[kSceneMax], w[kPresentGpuAvg], w[kPrimsAvg],
        per(w[kSceneAvg], w[kPrimsAvg], 1000.0), w[kMirrorAvg], w[kMirrorMax], canon, w[kMirrorPassesAvg],
        per(w[kMirrorAvg], w[kMirrorPassesAvg], 1000.0), w[kCpuFlushAvg], w[kCpuWideAvg], w[kBatchesAvg],
        w[kWideSetsAvg], w[kFboCreatesAvg], narrow, q[kTotalAvg], q[kEmuCpuAvg], q[kSceneAvg], q[kSceneMax],
        q[kPresentGpuAvg], q[kPrimsAvg], per(q[kSceneAvg], q[kPrimsAvg], 1000.0), q[kCpuFlushAvg], q[kBatchesAvg]);
}
