// OpenGL drawing: opaque textured triangles are batched, everything else is
// drawn at once; the mask bit lives in alpha and in stencil bit 0; wide
// canvases get each primitive again through the mirror pass.
#include <cstring>
#include <initializer_list>

#include "gpu/gl_internal.h"
#include "gpu/gpu.h"
#include "gpu/soft_raster.h"
#include "gpu/widescreen.h"

// Selects how prim_in_wide_backdrop recognises a backdrop: nonzero relies on the primitive's tag,
// while 0 looks at its horizontal extent.
int32_t g_psx_ws_stretch_mode = 1;
// Slack, in VRAM pixels, allowed on either side of the inner area; it only matters when
// g_psx_ws_stretch_mode is 0.
int32_t g_psx_ws_stretch_thresh = 24;

namespace {

// A multiple of three, as vertices are queued a triangle at a time: 8190 vertices are 2730
// triangles.
constexpr int kBatchMax = 8190;

// State that one draw call can hold only once, as uniforms, blending or stencil rules. Whatever is
// stored per vertex, such as the texture page, palette and limits, stays out of it, so triangles
// with different textures can share a batch. Another state that is fixed per draw call needs a
// field here, or queued triangles would be drawn with a later triangle's value.
struct BatchKey {
    int32_t semi, mask_x, mask_y, offset_x, offset_y, mask_set, mask_check, filter, backdrop;
    bool operator==(const BatchKey &) const = default;
};

// Only the first g_batch_count entries are meaningful; the rest are left over from earlier
// batches.
GlTexVertex g_batch[kBatchMax];
int g_batch_count;
// Describes the queued triangles, so it means nothing while g_batch_count is 0; emit_textured sets
// it when the first triangle goes in.
BatchKey g_batch_key;

// 0 is normal drawing. 1 skips mirror passes and canvas fills, 2 sets a mirror pass up without
// drawing in it, and 3 leaves VRAM bound so that the mirror pass draws there.
int32_t g_ablate;
// A full-width backdrop rectangle is being drawn: its triangles are not
// mirrored.
int32_t g_fullwidth_in_progress;

inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max_i(int32_t a, int32_t b) { return a > b ? a : b; }

// Folds the switch and the mode into one number: -1 means opaque, which is why later code tests
// semi < 0 before looking at a mode.
inline int32_t semi_now() { return g_psx_gl_draw.semi_on ? g_psx_gl_draw.semi_mode : -1; }

BatchKey key_now(int32_t semi, int32_t backdrop) {
    const GlDrawState &d = g_psx_gl_draw;
    // The initialiser is positional, so its order has to follow the fields of BatchKey; all are
    // int32_t, and a swap would compile unnoticed.
    return BatchKey{semi, d.mask_x, d.mask_y, d.offset_x, d.offset_y, d.mask_set, d.mask_check, d.filter, backdrop};
}

void set_blend(int32_t mode) {
    g_gl.Enable(GL_BLEND);
    // With source 100 over destination 200, the modes give 150 (half of each), 300 before clamping
    // (sum), 100 (destination less source) and 225 (destination plus a quarter of the source). In
    // all four the alpha factors are ONE and ZERO with addition, so the source alpha replaces the
    // old one and the mask bit is never blended.
    switch (mode & 3) {
        case 0:
            g_gl.BlendColor(0.5f, 0.5f, 0.5f, 0.5f);
            g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_CONSTANT_ALPHA, GL_ONE, GL_ZERO);
            break;
        case 1:
            g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        case 2:
            g_gl.BlendEquationSeparate(GL_FUNC_REVERSE_SUBTRACT, GL_FUNC_ADD);
            g_gl.BlendFuncSeparate(GL_ONE, GL_ONE, GL_ONE, GL_ZERO);
            break;
        default:
            g_gl.BlendColor(0.25f, 0.25f, 0.25f, 0.25f);
            g_gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
            g_gl.BlendFuncSeparate(GL_CONSTANT_ALPHA, GL_ONE, GL_ONE, GL_ZERO);
            break;
    }
}

void blend_for(int32_t semi) {
    if (semi < 0)
        g_gl.Disable(GL_BLEND);
    else
        set_blend(semi);
}

// Which program's wide uniforms: 0 flat, 1 textured.
void set_wide_uniforms(int prog, float xoff, float xhalf, float xscale, float xcenter) {
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.Uniform1f(p.xoff[prog], xoff);
    g_gl.Uniform1f(p.xhalf[prog], xhalf);
    g_gl.Uniform1f(p.xscale[prog], xscale);
    g_gl.Uniform1f(p.xcenter[prog], xcenter);
}

// Canvas width between the two margins: 426 with margins of 53 gives 320. It is 0 when no canvas
// is configured and negative when the margins exceed the width, so callers test it before using
// it.
int32_t inner_width() { return g_psx_gl_wide_width - 2 * g_psx_gl_wide_margin; }

// Two draws are needed because the stencil rule writes one value per draw call, while the mask bit
// also depends on each texel's STP bit. The textured program, its vertex array and the target must
// already be bound. The same function serves the VRAM pass and the mirror pass.
void draw_mask_pass(int count, int32_t semi, int32_t mask_set) {
    const GlPrograms &p = g_psx_gl_prog;
    if (semi < 0) {
        g_gl.Disable(GL_BLEND);
        psx_gl_mask_rule(mask_set);
        g_gl.Uniform1i(p.tex_semipass, 0);
        g_gl.DrawArrays(GL_TRIANGLES, 0, count);
        // Stencil only: STP texels set the bit, as they set bit 15.
        g_gl.ColorMask(GL_FALSE, GL_FALSE, GL_FALSE, GL_FALSE);
        psx_gl_mask_rule(1);
        g_gl.Uniform1i(p.tex_semipass, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, count);
        g_gl.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    } else {
        // Only STP texels blend, so the triangles are drawn once without blending and again with
        // it for pass 2. The second draw uses mask value 1, since a texel with STP set carries the
        // mask bit whatever mask_set says.
        g_gl.Disable(GL_BLEND);
        psx_gl_mask_rule(mask_set);
        g_gl.Uniform1i(p.tex_semipass, 1);
        g_gl.DrawArrays(GL_TRIANGLES, 0, count);
        set_blend(semi);
        psx_gl_mask_rule(1);
        g_gl.Uniform1i(p.tex_semipass, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, count);
    }
}

// Binds the selected canvas (or VRAM under ablation 3) for a mirror pass.
void bind_draw_target(int prog, int32_t xoff) {
    const int32_t S = g_psx_gl_scale, W = g_psx_gl_wide_width;
    if (g_ablate != 3) g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_wide_cur);
    g_gl.Viewport(0, 0, W * S, 512 * S);
    // Only the vertical limits of the drawing area are kept. Its left and right edges would cut
    // off the margins the canvas exists to show, so the scissor spans the full width. bottom is
    // inclusive, hence the + 1, and an inverted area becomes height 0 because OpenGL rejects
    // negative sizes.
    const int32_t top = max_i(g_psx_gl_draw.top, 0), bottom = min_i(g_psx_gl_draw.bottom, 511);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(0, top * S, W * S, max_i(bottom - top + 1, 0) * S);
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.Uniform1f(p.xoff[prog], (float)xoff);
    g_gl.Uniform1f(p.xhalf[prog], (float)W / 2.0f);
}

void apply_wide_shift(int prog, int32_t backdrop) {
    const int32_t W = g_psx_gl_wide_width, I = inner_width();
    float k = 1.0f, centre = 0.0f;
    if (backdrop && g_psx_ws_stretch_on && W > 0 && I > 0) {
        // A positive percentage overrides the computed factor: 120 gives 1.2. Otherwise the inner
        // area is stretched to the canvas, so 426 over 320 gives about 1.33.
        k = g_psx_ws_stretch_pct > 0 ? (float)g_psx_ws_stretch_pct / 100.0f : (float)W / (float)I;
        // The fixed point of the stretch, in VRAM columns: with the base at 320 and an inner width
        // of 320 it is 480.
        centre = (float)g_psx_gl_wide_base + (float)I / 2.0f;
        if (k != 1.0f) g_psx_gl_counters.stretches++;
    }
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.Uniform1f(p.xscale[prog], k);
    g_gl.Uniform1f(p.xcenter[prog], centre);
}

// Draws the same primitives into the selected canvas; draw() repeats the
// blend and mask set-up of the VRAM pass.
template <typename DrawFn>
void mirror_pass(int prog, int32_t backdrop, bool untextured, DrawFn &&draw) {
    // With no canvas selected the primitive exists in VRAM only. The caller must still have its
    // program, vertex array and buffer bound, because this function changes just the target and
    // the wide uniforms.
    if (!g_psx_gl_wide_cur || g_ablate == 1) return;
    // The test on untextured matters: draw_untextured flushes the textured batch while the
    // full-width flag may be up, and those older triangles still have to be mirrored.
    if (untextured && g_fullwidth_in_progress) return;
    psx_gl_timestamp_begin();
    // The offset takes the display's first VRAM column to the first column after the left margin:
    // base 320 and margin 53 give -267, so column 320 lands on 53.
    bind_draw_target(prog, g_psx_gl_wide_margin - g_psx_gl_wide_base);
    apply_wide_shift(prog, backdrop);
    if (g_ablate != 2) draw();
    // Uniforms stay with the program, so the values for VRAM are put back: no offset, no stretch,
    // and 512 as half of the 1024 columns. Without this the next VRAM draw would use canvas
    // coordinates.
    set_wide_uniforms(prog, 0.0f, 512.0f, 1.0f, 0.0f);
    if (g_ablate != 3) psx_gl_bind_vram_fbo(1);
    psx_gl_timestamp_end();
}

// Returns 1 when the primitive should be stretched across the canvas. In the tagged mode the
// answer depends on the GP0 command buffer, so emit_textured asks when the triangle is queued and
// carries the result in the batch key instead of asking at flush time.
int32_t prim_in_wide_backdrop(const int32_t *x, int n) {
    const int32_t W = g_psx_gl_wide_width;
    if (W <= 0 || !g_psx_ws_stretch_on) return 0;
    if (g_psx_ws_stretch_mode != 0) return psx_ws_prim_is_tagged(g_psx_gpu.gp0_cmd_buf) ? 1 : 0;
    const int32_t I = inner_width();
    if (I <= 0 || psx_ws_prim_is_tagged_alt()) return 0;
    int32_t lo = x[0], hi = x[0];
    for (int k = 1; k < n; k++) {
        lo = min_i(lo, x[k]);
        hi = max_i(hi, x[k]);
    }
    const int32_t b = g_psx_gl_wide_base;
    // Both ends must lie within the inner area widened by the threshold. With base 0, inner width
    // 320 and threshold 24, a primitive from -24 to 344 qualifies and one reaching 345 does not.
    return lo >= b - g_psx_ws_stretch_thresh && hi <= b + I + g_psx_ws_stretch_thresh ? 1 : 0;
}

// Whether an area of VRAM [x, x + w) x [y0, y1] overlaps the pack box, each
// piece of a read that wraps past column 1023 tested on its own.
bool reads_packed_area(int32_t x, int32_t w, int32_t y0, int32_t y1) {
    const GlBox &b = g_psx_gl_pack_box;
    auto overlaps = [&](int32_t xa, int32_t xb, int32_t ya, int32_t yb) {
        // Both boxes have inclusive ends, so sharing a single column or row counts as an overlap.
        return b.x0 <= xb && xa <= b.x1 && b.y0 <= yb && ya <= b.y1;
    };
    const int32_t rows_a = y0, rows_b = min_i(y1, 511);
    const int32_t end = x + w - 1;
    if (overlaps(x, min_i(end, 1023), rows_a, rows_b)) return true;
    // A read of 256 columns from 960 ends at 1215; it is tested as 960 to 1023 and then as 0 to
    // 191.
    if (end > 1023 && overlaps(0, end - 1024, rows_a, rows_b)) return true;
    if (y1 > 511) {
        if (overlaps(x, min_i(end, 1023), 0, y1 - 512)) return true;
        if (end > 1023 && overlaps(0, end - 1024, 0, y1 - 512)) return true;
    }
    return false;
}

void pack_if_read(uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int32_t depth) {
    if (!g_psx_gl_pack_box.valid) return;
    const int32_t page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    // A page is 256 texels wide, and a VRAM column holds four, two or one of them at depths 0, 1
    // and 2.
    const int32_t P = depth == 0 ? 64 : (depth == 1 ? 128 : 256);
    bool hit = reads_packed_area(page_x, P, page_y, page_y + 255);
    // The palette is a single row of 16 or 256 entries; depth 2 holds colours directly and has
    // none.
    if (!hit && depth < 2) hit = reads_packed_area(clut_x & 1023, depth == 0 ? 16 : 256, clut_y & 511, clut_y & 511);
    if (!hit) return;
    // Queued triangles are drawn first, so they sample the texture as it stood when they were
    // queued and the pack pass sees their pixels. The box is tested again afterwards because the
    // flush may have changed it.
    psx_gl_flush_batch();
    if (g_psx_gl_pack_box.valid) psx_gl_pack_pass();
}

// Texture-coordinate limits of a triangle: the extremes of its u and v,
// less the last texel along a coordinate that does not change along a
// screen axis (a sprite mapping never samples its largest u).
void tri_limits(const int32_t *x, const int32_t *y, const int32_t *u, const int32_t *v, float lim[4]) {
    int32_t umin = min_i(u[0], min_i(u[1], u[2])), umax = max_i(u[0], max_i(u[1], u[2]));
    int32_t vmin = min_i(v[0], min_i(v[1], v[2])), vmax = max_i(v[0], max_i(v[1], v[2]));
    auto flat_along = [&](const int32_t *a, const int32_t *s) {
        // Zero when a is a linear function of s alone, so it does not change along the other
        // screen axis. For x = 0, 16, 0 and u = 32, 48, 32 the sum is 512 + 0 - 512 = 0. The
        // products are taken in 64 bits to avoid overflow.
        return (int64_t)a[0] * (s[1] - s[2]) + (int64_t)a[1] * (s[2] - s[0]) + (int64_t)a[2] * (s[0] - s[1]) == 0;
    };
    if (flat_along(u, x) || flat_along(u, y) || flat_along(v, x) || flat_along(v, y)) {
        // One match among the four tests trims both maxima. A coordinate that is constant over the
        // triangle keeps its value, as trimming it would put the maximum below the minimum.
        if (umin < umax) umax--;
        if (vmin < vmax) vmax--;
    }
    auto cut = [](int32_t lo, int32_t hi, float *out_lo, float *out_hi) {
        // Coordinates wrap at 256, and a range that crosses that boundary is no longer one
        // interval, so it gets the full 0 to 255. A sprite's u from 240 to 256 was already trimmed
        // to 255 and keeps 240 to 255, while 250 to 260 opens up to the whole page.
        if ((lo >> 8) == (hi >> 8)) {
            *out_lo = (float)(lo & 255);
            *out_hi = (float)(hi & 255);
        } else {
            *out_lo = 0.0f;
            *out_hi = 255.0f;
        }
    };
    cut(umin, umax, &lim[0], &lim[2]);
    cut(vmin, vmax, &lim[1], &lim[3]);
}

// Queues one triangle. Uploads and the pack pass happen before it is appended, so the textures it
// samples are current by the time the batch is drawn. limits may be null, in which case they are
// derived from the triangle itself.
void emit_textured(const int32_t *x, const int32_t *y, const int32_t *u, const int32_t *v, const uint32_t *colour,
                   uint16_t texpage, uint16_t clut_x, uint16_t clut_y, int32_t raw, int32_t semi,
                   const float *limits) {
    float lim[4];
    if (limits)
        std::memcpy(lim, limits, sizeof(lim));
    else
        tri_limits(x, y, u, v, lim);
    g_psx_gl_counters.textured++;
    int32_t depth = (texpage >> 7) & 3;
    // Depth value 3 is handled as direct 15-bit colour, like 2.
    if (depth == 3) depth = 2;
    const int32_t page_x = (texpage & 15) * 64, page_y = (texpage & 16) ? 256 : 0;
    if (g_psx_gl_dirty_count) psx_gl_upload_dirty();
    pack_if_read(texpage, clut_x, clut_y, depth);
    psx_gl_track_draw_bbox(x, y, 3);
    const int32_t backdrop = prim_in_wide_backdrop(x, 3);
    const BatchKey key = key_now(semi, backdrop);
    if (g_batch_count) {
        // A semi-transparent triangle, a different key or too little room for three vertices ends
        // the current batch. At 8187 vertices one more triangle still fits; at 8190 it does not.
        if (semi >= 0 || !(key == g_batch_key) || g_batch_count > kBatchMax - 3) psx_gl_flush_batch();
    }
    // Also true right after the flush above, so the key always belongs to the triangles that
    // follow it.
    if (!g_batch_count) g_batch_key = key;
    for (int k = 0; k < 3; k++) {
        GlTexVertex &o = g_batch[g_batch_count++];
        o.x = (float)x[k];
        o.y = (float)y[k];
        o.u = (float)u[k];
        o.v = (float)v[k];
        o.r = (float)(colour[k] & 255) / 255.0f;
        o.g = (float)((colour[k] >> 8) & 255) / 255.0f;
        o.b = (float)((colour[k] >> 16) & 255) / 255.0f;
        o.a = 1.0f;
        // Page, palette, depth and limits are repeated on all three vertices, which lets a texture
        // change stay inside a batch.
        o.page_x = (float)page_x;
        o.page_y = (float)page_y;
        o.clut_x = (float)clut_x;
        o.clut_y = (float)clut_y;
        o.depth = (float)depth;
        o.raw = (float)raw;
        o.u_min = lim[0];
        o.v_min = lim[1];
        o.u_max = lim[2];
        o.v_max = lim[3];
    }
    // Semi-transparent textured primitives are drawn alone.
    if (semi >= 0) psx_gl_flush_batch();
}

// Packs the current modulation colour as 0xBBGGRR, the form emit_textured unpacks: r 128, g 64, b
// 32 becomes 0x204080.
uint32_t mod_colour() {
    const GlDrawState &d = g_psx_gl_draw;
    return (uint32_t)(d.r & 255) | (uint32_t)(d.g & 255) << 8 | (uint32_t)(d.b & 255) << 16;
}

void emit_textured_rect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1,
                        uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    auto limit = [](int32_t a0, int32_t a1, float *lo_out, float *hi_out) {
        // A forward range excludes its end, so 0 to 16 covers texels 0 to 15. A reversed range
        // starts on its largest texel, which therefore stays included.
        const int32_t lo = min_i(a0, a1), hi = a0 < a1 ? a1 - 1 : a0;
        if ((lo >> 8) != (hi >> 8)) {
            *lo_out = 0.0f;
            *hi_out = 255.0f;
        } else {
            *lo_out = (float)(lo & 255);
            *hi_out = (float)(hi & 255);
        }
    };
    float lim[4];
    // Taken before the shift for mirrored ranges below: with u0 at 31 the edge moves to 32, but 31
    // must remain the largest texel that can be sampled. Both triangles get these same limits, so
    // filtering does not differ across the diagonal.
    limit(u0, u1, &lim[0], &lim[2]);
    limit(v0, v1, &lim[1], &lim[3]);
    const uint32_t c = mod_colour();
    const uint32_t cs[3] = {c, c, c};
    const int32_t semi = semi_now(), raw = g_psx_gl_draw.raw;
    const int32_t x1 = x + w, y1 = y + h;
    // A mirrored range runs from the texel at u0 down: the texel edges move
    // one up, so that the first pixel's centre lands inside texel u0, as the
    // software backend reads it.
    if (u1 < u0) {
        u0++;
        u1++;
    }
    if (v1 < v0) {
        v0++;
        v1++;
    }
    {
        const int32_t xs[3] = {x, x1, x}, ys[3] = {y, y, y1}, us[3] = {u0, u1, u0}, vs[3] = {v0, v0, v1};
        emit_textured(xs, ys, us, vs, cs, texpage, clut_x, clut_y, raw, semi, lim);
    }
    {
        const int32_t xs[3] = {x1, x, x1}, ys[3] = {y, y1, y1}, us[3] = {u1, u0, u1}, vs[3] = {v0, v1, v1};
        emit_textured(xs, ys, us, vs, cs, texpage, clut_x, clut_y, raw, semi, lim);
    }
}

void flat_vertex(GlFlatVertex *o, int32_t x, int32_t y, uint32_t r8, uint32_t g8, uint32_t b8) {
    o->x = (float)x;
    o->y = (float)y;
    o->r = (float)r8 / 255.0f;
    o->g = (float)g8 / 255.0f;
    o->b = (float)b8 / 255.0f;
    // Alpha carries the mask bit; the blend set-up passes it through unchanged.
    o->a = g_psx_gl_draw.mask_set ? 1.0f : 0.0f;
}

// 15-bit colour to the 24-bit form the flat program takes (8-bit channels
// with the low three bits clear).
uint32_t widen15(uint16_t c) {
    // For example, 0x7FFF becomes 0xF8F8F8 and 0x001F becomes 0x0000F8.
    return (uint32_t)((c & 31) << 3) | (uint32_t)(((c >> 5) & 31) << 3) << 8 | (uint32_t)(((c >> 10) & 31) << 3) << 16;
}

// Untextured triangles (n 3) and lines (n 2); colours 0xBBGGRR.
void draw_untextured(const int32_t *x, const int32_t *y, const uint32_t *c, int n) {
    // Textured triangles still in the queue were issued earlier, so they have to land first or
    // they would cover this primitive.
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    psx_gl_track_draw_bbox(x, y, n);
    GlFlatVertex vtx[3];
    for (int k = 0; k < n; k++) flat_vertex(&vtx[k], x[k], y[k], c[k] & 255, (c[k] >> 8) & 255, (c[k] >> 16) & 255);
    const int32_t semi = semi_now();
    const GlPrograms &p = g_psx_gl_prog;
    psx_gl_bind_vram_fbo(1);
    blend_for(semi);
    psx_gl_mask_rule(g_psx_gl_draw.mask_set);
    g_gl.UseProgram(p.flat);
    g_gl.BindVertexArray(p.flat_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.flat_vbo);
    g_gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GlFlatVertex) * n), vtx, GL_STREAM_DRAW);
    const GLenum mode = n == 3 ? GL_TRIANGLES : GL_LINES;
    // One VRAM pixel is g_psx_gl_scale pixels wide here, so the line width grows with the scale.
    if (n == 2) g_gl.LineWidth((float)g_psx_gl_scale);
    g_gl.DrawArrays(mode, 0, n);
    // The vertices are still in the bound buffer, so the mirror pass only repeats the draw call
    // and its blend and stencil rules.
    mirror_pass(0, prim_in_wide_backdrop(x, n), true, [&] {
        blend_for(semi);
        psx_gl_mask_rule(g_psx_gl_draw.mask_set);
        g_gl.DrawArrays(mode, 0, n);
    });
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    psx_gl_leave_no_state();
}

void clear_rect(int32_t x, int32_t y, int32_t w, int32_t h, float r, float g, float b) {
    const int32_t S = g_psx_gl_scale;
    // The clear is confined by the scissor rectangle alone. The caller must have bound VRAM and
    // enabled the scissor test, and has already split the area so that it does not wrap.
    g_gl.Scissor(x * S, y * S, w * S, h * S);
    g_gl.ClearColor(r, g, b, 0.0f);
    g_gl.ClearStencil(0);
    // A clear obeys the stencil write mask, which psx_gl_mask_rule leaves at bit 0 only. Alpha and
    // stencil are both cleared, so the area ends with its mask bit off.
    g_gl.StencilMask(0xFF);
    g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    const int32_t x1 = min_i(x + w - 1, 1023), y1 = min_i(y + h - 1, 511);
    if (x1 >= x && y1 >= y) psx_gl_grow_pack_box(x, y, x1, y1);
}

// Splits [a, a + n) of an axis of size `size` where it wraps: up to two
// pieces {start, length}.
int wrap_pieces(int32_t a, int32_t n, int32_t size, int32_t out[2][2]) {
    // Expects a within [0, size) and n no larger than size, which callers ensure by masking and
    // clamping. Start 1000 and length 100 on an axis of 1024 give {1000, 24} and {0, 76}.
    const int32_t first = min_i(n, size - a);
    out[0][0] = a;
    out[0][1] = first;
    if (n > first) {
        out[1][0] = 0;
        out[1][1] = n - first;
        return 2;
    }
    return 1;
}

}  // namespace

// ---- shared with the other OpenGL files ----

void psx_gl_reset_batch(void) { g_batch_count = 0; }

// Each drawing path ends here, so the next user of the context does not inherit this file's
// program, tests or framebuffer.
void psx_gl_leave_no_state(void) {
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.Disable(GL_SCISSOR_TEST);
    g_gl.BindVertexArray(0);
    g_gl.UseProgram(0);
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void psx_gl_bind_vram_fbo(int with_scissor) {
    const int32_t S = g_psx_gl_scale;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.Viewport(0, 0, 1024 * S, 512 * S);
    g_gl.Enable(GL_SCISSOR_TEST);
    // Without with_scissor the test is still enabled but keeps its old rectangle, so the caller
    // has to set one before drawing or clearing.
    if (with_scissor) {
        const GlDrawState &d = g_psx_gl_draw;
        // right and bottom are inclusive: 0 to 319 is 320 columns. An empty or inverted area
        // becomes size 0, which draws nothing.
        g_gl.Scissor(d.left * S, d.top * S, S * max_i(d.right - d.left + 1, 0), S * max_i(d.bottom - d.top + 1, 0));
    }
}

void psx_gl_mask_rule(int32_t value) {
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    // With the check on, the reference value must be 0 for the comparison, so GL_REPLACE could not
    // write a 1. Pixels that pass hold 0, and inverting them sets the bit. With the check off the
    // reference is free to carry the new value, and GL_REPLACE writes it.
    if (g_psx_gl_draw.mask_check) {
        g_gl.StencilFunc(GL_EQUAL, 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, value ? GL_INVERT : GL_KEEP);
    } else {
        g_gl.StencilFunc(GL_ALWAYS, value ? 1 : 0, 1);
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
    }
}

void psx_gl_flush_batch(void) {
    if (!g_batch_count) return;
    const int count = g_batch_count;
    // Emptied before drawing, so a nested flush would return at once; the local count keeps the
    // size.
    g_batch_count = 0;
    const uint64_t start = SDL_GetPerformanceCounter();
    g_psx_gl_counters.flushes++;
    const GlPrograms &p = g_psx_gl_prog;
    const BatchKey &k = g_batch_key;
    // The key's mask_check is in force for the whole batch.
    const int32_t check_now = g_psx_gl_draw.mask_check;
    // psx_gl_mask_rule reads the live draw state, which may have changed since the triangles were
    // queued, so the key's value is swapped in and put back after the mirror pass.
    g_psx_gl_draw.mask_check = k.mask_check;
    // The drawing area is not part of the key: the scissor is taken from the live state here. Code
    // that changes the area has to flush beforehand, or queued triangles are clipped to the new
    // one.
    psx_gl_bind_vram_fbo(1);
    g_gl.UseProgram(p.tex);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_raw_tex);
    g_gl.Uniform1i(p.tex_vram, 0);
    g_gl.Uniform4i(p.tex_twin, k.mask_x, k.mask_y, k.offset_x, k.offset_y);
    g_gl.Uniform1i(p.tex_maskset, k.mask_set);
    g_gl.Uniform1i(p.tex_filter, k.filter);
    g_gl.BindVertexArray(p.tex_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.tex_vbo);
    // The buffer object receives its own copy, so g_batch can be refilled as soon as this returns.
    g_gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(GlTexVertex) * (size_t)count), g_batch, GL_STREAM_DRAW);
    draw_mask_pass(count, k.semi, k.mask_set);
    mirror_pass(1, k.backdrop, false, [&] { draw_mask_pass(count, k.semi, k.mask_set); });
    g_psx_gl_draw.mask_check = check_now;
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    psx_gl_leave_no_state();
    g_psx_gl_counters.flush_ms += psx_gl_ms_since(start);
}

extern "C" {

// Values outside 0 to 3 fall back to normal drawing.
void psx_gl_set_ws_ablate(int32_t mode) { g_ablate = mode >= 0 && mode <= 3 ? mode : 0; }
int32_t psx_gl_get_ws_ablate(void) { return g_ablate; }

// ---- drawing slots ----

void psx_gl_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    // While OpenGL drawing is inactive, this and the other drawing slots hand their arguments
    // unchanged to the software rasteriser.
    if (!g_psx_gl_active) return psx_soft_draw_tri_flat(x0, y0, x1, y1, x2, y2, c);
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint32_t w = widen15(c), cs[3] = {w, w, w};
    draw_untextured(x, y, cs, 3);
}

void psx_gl_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                            int32_t y2, uint32_t c2) {
    if (!g_psx_gl_active) return psx_soft_draw_tri_shaded(x0, y0, c0, x1, y1, c1, x2, y2, c2);
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2};
    const uint32_t cs[3] = {c0, c1, c2};
    draw_untextured(x, y, cs, 3);
}

void psx_gl_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                              int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage) {
    if (!g_psx_gl_active)
        return psx_soft_draw_tri_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t c = mod_colour(), cs[3] = {c, c, c};
    emit_textured(x, y, u, v, cs, texpage, clut_x, clut_y, g_psx_gl_draw.raw, semi_now(), nullptr);
}

void psx_gl_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                     int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                     int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                     uint16_t texpage, int32_t raw) {
    if (!g_psx_gl_active)
        return psx_soft_draw_tri_shaded_textured(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                                 clut_y, texpage, raw);
    const int32_t x[3] = {x0, x1, x2}, y[3] = {y0, y1, y2}, u[3] = {u0, u1, u2}, v[3] = {v0, v1, v2};
    const uint32_t cs[3] = {c0, c1, c2};
    // The raw flag comes from the argument here, whereas psx_gl_draw_tri_textured takes it from
    // the draw state.
    emit_textured(x, y, u, v, cs, texpage, clut_x, clut_y, raw, semi_now(), nullptr);
}

void psx_gl_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (!g_psx_gl_active) return psx_soft_draw_rect_flat(x, y, w, h, c);
    if (w < 1 || h < 1) return;
    const int32_t b = g_psx_gl_wide_base, I = inner_width();
    // Full means covering the whole inner area of the selected display. With base 0 and inner
    // width 320, x 0 and width 320 qualify, width 319 does not. The sum is formed in 64 bits so
    // that a large x and w cannot overflow.
    const bool full = g_psx_gl_wide_cur && x <= b && I >= 1 && (int64_t)x + w - b >= I;
    // Keeps mirror_pass from drawing the two triangles into the canvas, which receives one wide
    // rectangle below instead. A second copy would blend twice when semi-transparency is on.
    if (full) g_fullwidth_in_progress = 1;
    const uint32_t cw = widen15(c), cs[3] = {cw, cw, cw};
    {
        const int32_t xs[3] = {x, x + w, x}, ys[3] = {y, y, y + h};
        draw_untextured(xs, ys, cs, 3);
    }
    {
        const int32_t xs[3] = {x + w, x, x + w}, ys[3] = {y, y + h, y + h};
        draw_untextured(xs, ys, cs, 3);
    }
    if (!full) return;
    g_fullwidth_in_progress = 0;
    if (g_ablate == 1) return;
    // Across the whole canvas width: the margins are cleared, not mirrored.
    psx_gl_timestamp_begin();
    const int32_t W = g_psx_gl_wide_width, S = g_psx_gl_scale;
    if (W > 0) {
        const GlPrograms &p = g_psx_gl_prog;
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_wide_cur);
        g_gl.Viewport(0, 0, W * S, 512 * S);
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(0, 0, W * S, 512 * S);
        blend_for(semi_now());
        psx_gl_mask_rule(g_psx_gl_draw.mask_set);
        g_gl.UseProgram(p.flat);
        // Coordinates are now canvas columns from 0 to W, so there is no offset and the half width
        // is that of the canvas.
        set_wide_uniforms(0, 0.0f, (float)W / 2.0f, 1.0f, 0.0f);
        GlFlatVertex v[6];
        const int32_t qx[6] = {0, W, 0, W, 0, W}, qy[6] = {y, y, y + h, y, y + h, y + h};
        for (int k = 0; k < 6; k++) flat_vertex(&v[k], qx[k], qy[k], cw & 255, (cw >> 8) & 255, (cw >> 16) & 255);
        g_gl.BindVertexArray(p.flat_vao);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, p.flat_vbo);
        g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
        set_wide_uniforms(0, 0.0f, 512.0f, 1.0f, 0.0f);
        g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
        psx_gl_bind_vram_fbo(1);
        psx_gl_leave_no_state();
    }
    psx_gl_timestamp_end();
}

void psx_gl_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t texpage) {
    if (!g_psx_gl_active) return psx_soft_draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, texpage);
    if (w <= 0 || h <= 0) return;
    // The end coordinates are exclusive, one texel per pixel: u 240 and width 32 reach 272, which
    // crosses 256 and so gets the full page as its limits.
    emit_textured_rect(x, y, w, h, u, v, u + w, v + h, clut_x, clut_y, texpage);
}

void psx_gl_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                      int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    if (!g_psx_gl_active)
        return psx_soft_draw_rect_textured_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
    if (w <= 0 || h <= 0) return;
    emit_textured_rect(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}

void psx_gl_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    if (!g_psx_gl_active) return psx_soft_draw_line_flat(x0, y0, x1, y1, c);
    const int32_t x[2] = {x0, x1}, y[2] = {y0, y1};
    const uint32_t w = widen15(c), cs[2] = {w, w};
    draw_untextured(x, y, cs, 2);
}

void psx_gl_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
    if (!g_psx_gl_active) return psx_soft_draw_line_shaded(x0, y0, c0, x1, y1, c1);
    const int32_t x[2] = {x0, x1}, y[2] = {y0, y1};
    const uint32_t cs[2] = {c0, c1};
    draw_untextured(x, y, cs, 2);
}

void psx_gl_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (!g_psx_gl_active) return psx_soft_fill_rect(x, y, w, h, c);
    if (w < 1 || h < 1) return;
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    // The origin wraps into VRAM and the size is capped at one full turn, which is what
    // wrap_pieces needs to return at most two pieces per axis.
    x &= 1023;
    y &= 511;
    w = min_i(w, 1024);
    h = min_i(h, 512);
    const float r = (float)(c & 31) / 31.0f, g = (float)((c >> 5) & 31) / 31.0f, b = (float)((c >> 10) & 31) / 31.0f;
    // No drawing-area scissor: a fill ignores the clip, blending and mask check, and clear_rect
    // sets a rectangle for each piece.
    psx_gl_bind_vram_fbo(0);
    int32_t cols[2][2], rows[2][2];
    const int nc = wrap_pieces(x, w, 1024, cols), nr = wrap_pieces(y, h, 512, rows);
    for (int j = 0; j < nr; j++)
        for (int i = 0; i < nc; i++) clear_rect(cols[i][0], rows[j][0], cols[i][1], rows[j][1], r, g, b);
    psx_gl_leave_no_state();
    g_psx_gl_gpu_dirty = 1;
    // The end may lie beyond column 1023 or row 511 when the fill wraps; it is passed on without
    // masking.
    psx_gl_coh_add(PSX_GL_COH_FILL, x, y, x + w - 1, y + h - 1);
}

// The source is snapshotted first, so a copy onto itself reads the old
// pixels; both the source and the destination wrap at the VRAM edges, in up
// to three column and three row segments where neither wraps inside.
void psx_gl_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (!g_psx_gl_active) return psx_soft_copy_rect(sx, sy, dx, dy, w, h);
    if (w < 1 || h < 1) return;
    psx_gl_flush_batch();
    psx_gl_upload_dirty();
    sx &= 1023;
    sy &= 511;
    dx &= 1023;
    dy &= 511;
    w = min_i(w, 1024);
    h = min_i(h, 512);
    const int32_t S = g_psx_gl_scale;
    // Snapshot every source piece into the copy texture at its own place.
    g_gl.Disable(GL_SCISSOR_TEST);
    // Blits obey the scissor test, so a rectangle left by an earlier draw would cut the snapshot;
    // that is why the test was switched off.
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, g_psx_gl_copy_fbo);
    int32_t scols[2][2], srows[2][2];
    const int nsc = wrap_pieces(sx, w, 1024, scols), nsr = wrap_pieces(sy, h, 512, srows);
    for (int j = 0; j < nsr; j++)
        for (int i = 0; i < nsc; i++) {
            const int32_t x0 = scols[i][0] * S, y0 = srows[j][0] * S;
            const int32_t x1 = x0 + scols[i][1] * S, y1 = y0 + srows[j][1] * S;
            // Source and destination rectangles are the same, so the snapshot keeps VRAM positions
            // and later offsets can be computed from VRAM coordinates. Colour is enough, as alpha
            // carries the mask bit.
            g_gl.BlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, 0);

    // Segments of the copy's own columns (rows) where neither side wraps.
    auto segments = [](int32_t s, int32_t d, int32_t n, int32_t size, int32_t out[4]) {
        int k = 0;
        out[k++] = 0;
        // A cut falls where the source or the destination reaches the edge. Source 1000,
        // destination 900 and width 200 give cuts at 24 and 124, hence the bounds 0, 24, 124, 200
        // and three segments. Cuts outside the copy and equal cuts are dropped, so no segment is
        // empty.
        for (int32_t c : {size - s, size - d})
            if (c > 0 && c < n && c != out[k - 1]) out[k++] = c;
        if (k == 3 && out[1] > out[2]) {
            const int32_t t = out[1];
            out[1] = out[2];
            out[2] = t;
        }
        out[k] = n;
        return k;
    };
    int32_t cx[4], cy[4];
    const int ncx = segments(sx, dx, w, 1024, cx), ncy = segments(sy, dy, h, 512, cy);

    const GlPrograms &p = g_psx_gl_prog;
    psx_gl_use_copy_program(g_psx_gl_copy_tex, g_psx_gl_draw.mask_set, 1);
    for (int j = 0; j < ncy; j++)
        for (int i = 0; i < ncx; i++) {
            const int32_t ox = cx[i], oy = cy[j], pw = cx[i + 1] - cx[i], ph = cy[j + 1] - cy[j];
            if (pw <= 0 || ph <= 0) continue;
            const int32_t px = (sx + ox) & 1023, py = (sy + oy) & 511, qx = (dx + ox) & 1023, qy = (dy + oy) & 511;
            g_gl.Scissor(qx * S, qy * S, pw * S, ph * S);
            // The distance from a destination pixel back to its source, in scaled pixels. In that
            // example the first segment reads column 1000 for column 900, an offset of 100, and
            // the second reads 0 for 924, an offset of -924.
            g_gl.Uniform2i(p.copy_src_off, S * (px - qx), S * (py - qy));
            const float x0 = (float)qx, y0 = (float)qy, x1 = (float)(qx + pw), y1 = (float)(qy + ph);
            const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
            g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
            // As for textured triangles, the mask bit needs two draws: one follows mask_set, the
            // other writes 1 for pixels whose STP bit is set.
            psx_gl_mask_rule(g_psx_gl_draw.mask_set);
            g_gl.Uniform1i(p.copy_stp_pass, 1);
            g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
            psx_gl_mask_rule(1);
            g_gl.Uniform1i(p.copy_stp_pass, 2);
            g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
            psx_gl_grow_pack_box(qx, qy, qx + pw - 1, qy + ph - 1);
        }
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    psx_gl_leave_no_state();
    g_psx_gl_gpu_dirty = 1;
    psx_gl_coh_add(PSX_GL_COH_COPY_SRC, sx, sy, sx + w - 1, sy + h - 1);
    psx_gl_coh_add(PSX_GL_COH_COPY, dx, dy, dx + w - 1, dy + h - 1);
}

// ---- wide canvases ----

void psx_gl_wide_configure(int32_t width, int32_t margin) {
    if (!g_psx_gl_active) return;
    const uint64_t start = SDL_GetPerformanceCounter();
    psx_gl_flush_batch();
    if (width <= 0) {
        psx_gl_delete_wide_fbos();
        g_psx_gl_wide_width = 0;
        g_psx_gl_wide_margin = 0;
    } else {
        // Canvases are sized by the width, so only a new width discards them; a new margin merely
        // changes where the inner area sits.
        if (width != g_psx_gl_wide_width) psx_gl_delete_wide_fbos();
        g_psx_gl_wide_width = width;
        g_psx_gl_wide_margin = margin;
    }
    g_psx_gl_counters.wide_ms += psx_gl_ms_since(start);
}

void psx_gl_wide_select(int32_t display_x) {
    if (!g_psx_gl_active) {
        g_psx_gl_wide_cur = 0;
        return;
    }
    const uint64_t start = SDL_GetPerformanceCounter();
    // Queued triangles belong to the canvas selected until now. The mirror pass reads the canvas
    // and its base at flush time, so they must be drawn before either changes.
    psx_gl_flush_batch();
    g_psx_gl_wide_cur = psx_gl_wide_fbo_for(display_x);
    g_psx_gl_wide_base = display_x;
    g_psx_gl_counters.wide_selects++;
    g_psx_gl_counters.wide_ms += psx_gl_ms_since(start);
}

void psx_gl_wide_deselect(void) {
    if (g_psx_gl_active) psx_gl_flush_batch();
    g_psx_gl_wide_cur = 0;
}

void psx_gl_wide_fill(int32_t display_x, int32_t y, int32_t h, uint16_t c) {
    if (!g_psx_gl_active || g_ablate == 1) return;
    const uint64_t start = SDL_GetPerformanceCounter();
    psx_gl_flush_batch();
    const GLuint fbo = psx_gl_wide_fbo_for(display_x);
    const int32_t S = g_psx_gl_scale, W = g_psx_gl_wide_width;
    // The rows are scaled in 64 bits and clipped to the canvas: at scale 2, y -8 and h 24 give
    // rows 0 to 32. If nothing remains, or there is no canvas for this display, the clear is
    // skipped.
    const int64_t r0 = (int64_t)y * S < 0 ? 0 : (int64_t)y * S;
    const int64_t r1 = ((int64_t)y + h) * S < 512 * S ? ((int64_t)y + h) * S : 512 * S;
    if (fbo && r0 < r1) {
        psx_gl_timestamp_begin();
        g_gl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        g_gl.Viewport(0, 0, W * S, 512 * S);
        g_gl.Enable(GL_SCISSOR_TEST);
        g_gl.Scissor(0, (GLint)r0, W * S, (GLsizei)(r1 - r0));
        g_gl.ClearColor((float)(c & 31) / 31.0f, (float)((c >> 5) & 31) / 31.0f, (float)((c >> 10) & 31) / 31.0f,
                        (c & 0x8000) ? 1.0f : 0.0f);
        // Bit 15 of the colour goes to both alpha and stencil so that the two copies of the mask
        // bit agree, whereas psx_gl_fill_rect always clears them.
        g_gl.ClearStencil((c & 0x8000) ? 1 : 0);
        g_gl.StencilMask(0xFF);
        g_gl.Clear(GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        psx_gl_leave_no_state();
        psx_gl_timestamp_end();
    }
    g_psx_gl_counters.wide_ms += psx_gl_ms_since(start);
}

}  // extern "C"
