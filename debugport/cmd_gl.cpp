// VRAM inspection: the OpenGL renderer's card copy against the CPU copy, a
// peek at either copy and the renderer's coherence ring. Read-only.
#include "debugport/cmd_gl.h"

#include <stdio.h>
#include <stdlib.h>

#include "debugport/request.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu_trace.h"

namespace {

constexpr int32_t kPeekMax = 128;
constexpr int32_t kCohMax = 8192;
constexpr size_t kCohEventBytes = 64;

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

struct Rect {
    int32_t x, y, w, h;
};

Rect rect_args(const char *line) {
    return {psx_debug_arg_int(line, "x", 0), psx_debug_arg_int(line, "y", 0),
            clamp(psx_debug_arg_int(line, "w", 8), 1, kPeekMax), clamp(psx_debug_arg_int(line, "h", 1), 1, kPeekMax)};
}

const char *coh_name(uint32_t kind) {
    static const char *const kNames[] = {"?",    "flush",   "fill",    "copy_src", "copy", "draw",
                                         "pack", "ensure",  "present", "upload",   "peek", "diff"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

}  // namespace

void psx_debug_cmd_gl_vram_diff(int32_t id, const char *) {
    int32_t count = 0, box[4] = {1024, 512, -1, -1}, pos[16] = {};
    uint32_t values[8] = {};
    const int32_t r = psx_gl_vram_diff(&count, box, pos, values);
    if (r <= 0) return fail(id, "GL pipeline inactive");
    int32_t dirty = 0, pending[5] = {}, pack[5] = {};
    psx_gl_dirty_state(&dirty, pending, pack);
    char samples[512];
    size_t at = 0;
    samples[0] = '\0';
    for (int32_t i = 0; i < r - 1 && i < 8; i++)
        psx_debug_buf_add(samples, sizeof samples, &at, 0, "%s[%d,%d,\"0x%04X\",\"0x%04X\"]", i ? "," : "", pos[i * 2],
                          pos[i * 2 + 1], values[i] & 0xFFFFu, values[i] >> 16);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"mismatches\":%u,\"bbox\":[%d,%d,%d,%d],\"gpu_dirty\":%d,"
                    "\"samples_xy_fbo_cpu\":[%s]}",
                    id, (uint32_t)count, box[0], box[1], box[2], box[3], dirty, samples);
}

void psx_debug_cmd_gl_fbo_peek(int32_t id, const char *line) {
    const Rect q = rect_args(line);
    uint16_t *px = (uint16_t *)malloc((size_t)q.w * (size_t)q.h * 2);
    if (!px) return fail(id, "alloc failed");
    if (!psx_gl_fbo_peek(q.x, q.y, q.w, q.h, px)) {
        free(px);
        return fail(id, "GL pipeline inactive or rect out of range");
    }
    int32_t dirty = 0, pending[5] = {}, pack[5] = {};
    psx_gl_dirty_state(&dirty, pending, pack);
    char *hex = (char *)malloc((size_t)q.w * (size_t)q.h * 4 + 1);
    if (!hex) {
        free(px);
        return fail(id, "alloc failed");
    }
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
    for (uint64_t s = total > (uint64_t)n ? total - (uint64_t)n : 0; s < total && pos < cap - 128; s++) {
        GlCoherenceEvent e;
        if (!psx_gl_coh_ring_get(s, &e)) continue;
        if (frame_min >= 0 && e.frame < (uint32_t)frame_min) continue;
        // The ring keeps corners; the reply gives x, y, w, h.
        if (psx_debug_buf_add(buf, cap, &pos, 3, "%s[%llu,%u,\"%s\",%d,%d,%d,%d]", first ? "" : ",",
                              (unsigned long long)s, e.frame, coh_name(e.kind), e.x0, e.y0, e.x1 - e.x0 + 1,
                              e.y1 - e.y0 + 1))
            first = false;
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply("%s", buf);
    free(buf);
}
