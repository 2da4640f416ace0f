// VRAM coherence under the OpenGL renderer. CPU writes become dirty
// rectangles uploaded before the next GPU operation; GPU drawing grows one
// pack box, converted into the native 16-bit mirror only when a texture read
// or the CPU needs it; the CPU copy is refreshed from the mirror in one
// piece when a CPU-side read finds the GPU side newer.
#include <cstdlib>
#include <cstring>

#include "frontend/frame.h"
#include "gpu/gl_internal.h"
#include "gpu/gpu.h"
#include "gpu/soft_raster.h"

// Keeps three images of VRAM in step: the CPU copy (the shadow when set, else g_psx_vram), the
// scaled framebuffer and the native mirror. CPU writes go to memory first and queue a rectangle,
// which psx_gl_upload_dirty copies into both GL images. Draws grow the pack box and set the
// GPU-dirty flag, and a CPU read that finds the flag set goes through psx_gl_readback. Uploading
// has to come before packing and reading back, or the mirror would overwrite CPU writes still in
// the queue. A ring of events records this traffic for the diagnostics at the end.
GlBox g_psx_gl_pack_box;
// Set by draw tracking and cleared by the read-back; while it is set, the CPU copy may be out of
// date.
int32_t g_psx_gl_gpu_dirty;
int32_t g_psx_gl_dirty_count;
// Corners are inclusive, so a single pixel has x0 == x1. Only the first g_psx_gl_dirty_count
// entries count.
GlDirtyRect g_psx_gl_dirty_rects[16];

namespace {

// Must stay a power of two, because the slot is found by masking with kCohRing - 1.
constexpr uint64_t kCohRing = 65536;
GlCoherenceEvent g_coh_ring[kCohRing];
// Events logged so far, not a slot number; it goes on counting after the ring has wrapped.
uint64_t g_coh_total;

inline int32_t min_i(int32_t a, int32_t b) { return a < b ? a : b; }
inline int32_t max_i(int32_t a, int32_t b) { return a > b ? a : b; }

// Splits a CPU-written rectangle where it wraps and records each part.
void add_wrapped(int32_t x, int32_t y, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // Capping the size at 1024 x 512 means each axis wraps at most once. With x = 1020 and w = 8,
    // xe is 1027, which gives columns 1020..1023 and 0..3.
    const int32_t x0 = x & 1023, y0 = y & 511, wp = min_i(w, 1024), hp = min_i(h, 512);
    const int32_t xe = x0 + wp - 1, ye = y0 + hp - 1;
    psx_gl_add_dirty_rect(x0, y0, min_i(xe, 1023), min_i(ye, 511));
    if (xe > 1023) psx_gl_add_dirty_rect(0, y0, xe - 1024, min_i(ye, 511));
    if (ye > 511) psx_gl_add_dirty_rect(x0, 0, min_i(xe, 1023), ye - 512);
    if (xe > 1023 && ye > 511) psx_gl_add_dirty_rect(0, 0, xe - 1024, ye - 512);
}

// The whole mirror into dst (1024 x 512 values).
void read_mirror(uint16_t *dst) {
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_raw_fbo);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    // Rows are packed 16-bit values. The alignment goes back to 4, GL's default, for later reads.
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(0, 0, 1024, 512, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
}

}  // namespace

// Overwrites the oldest event once the ring is full. Coordinates are cut to 16 bits, so -1 is
// stored as 65535.
void psx_gl_coh_add(uint8_t kind, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    GlCoherenceEvent &e = g_coh_ring[g_coh_total & (kCohRing - 1)];
    e.frame = (uint32_t)g_psx_frame_count;
    e.kind = kind;
    e.x0 = (uint16_t)x0;
    e.y0 = (uint16_t)y0;
    e.x1 = (uint16_t)x1;
    e.y1 = (uint16_t)y1;
    g_coh_total++;
}

// Takes the union with the pending box, or starts a new one after a pack. Corners are inclusive
// and must already lie inside VRAM, since the pack pass uses them unchecked as its scissor.
void psx_gl_grow_pack_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    GlBox &b = g_psx_gl_pack_box;
    if (b.valid) {
        b.x0 = min_i(b.x0, x0);
        b.y0 = min_i(b.y0, y0);
        b.x1 = max_i(b.x1, x1);
        b.y1 = max_i(b.y1, y1);
    } else {
        b = GlBox{x0, y0, x1, y1, 1};
    }
}

// n must be at least 1, because the first vertex seeds the box.
void psx_gl_track_draw_bbox(const int32_t *x, const int32_t *y, int n) {
    g_psx_gl_counters.draws++;
    g_psx_gl_counters.prims++;
    int32_t lx = x[0], hx = x[0], ly = y[0], hy = y[0];
    for (int k = 1; k < n; k++) {
        lx = min_i(lx, x[k]);
        hx = max_i(hx, x[k]);
        ly = min_i(ly, y[k]);
        hy = max_i(hy, y[k]);
    }
    const GlDrawState &d = g_psx_gl_draw;
    // Clips to the drawing area first and to VRAM next. The event below logs the box from before
    // the VRAM clip.
    const int32_t ax0 = max_i(lx, d.left), ax1 = min_i(hx, d.right), ay0 = max_i(ly, d.top),
                  ay1 = min_i(hy, d.bottom);
    const int32_t cx0 = max_i(ax0, 0), cx1 = min_i(ax1, 1023), cy0 = max_i(ay0, 0), cy1 = min_i(ay1, 511);
    if (cx1 >= cx0 && cy1 >= cy0) psx_gl_grow_pack_box(cx0, cy0, cx1, cy1);
    g_psx_gl_gpu_dirty = 1;
    psx_gl_coh_add(PSX_GL_COH_DRAW, ax0, ay0, ax1, ay1);
}

void psx_gl_upload_dirty(void) {
    // Runs even when the queue is empty, so that batched draws go out ahead of the CPU data.
    psx_gl_flush_batch();
    const int32_t n = g_psx_gl_dirty_count;
    if (n == 0) return;
    GlDirtyRect rects[16];
    // The queue is taken over and emptied here; both loops below work on this copy.
    std::memcpy(rects, g_psx_gl_dirty_rects, sizeof(GlDirtyRect) * (size_t)n);
    g_psx_gl_dirty_count = 0;
    const uint16_t *vram = g_psx_gl_vram_shadow ? g_psx_gl_vram_shadow : g_psx_vram;
    for (int32_t i = 0; i < n; i++) {
        const GlDirtyRect &r = rects[i];
        psx_gl_coh_add(PSX_GL_COH_FLUSH, r.x0, r.y0, r.x1, r.y1);
        const int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
        uint8_t *o = g_psx_gl_conv_buf;
        for (int32_t y = r.y0; y <= r.y1; y++)
            for (int32_t x = r.x0; x <= r.x1; x++) {
                // Expands to RGBA with bit 15 as alpha, so 0x801F becomes 248, 0, 0, 255. The low
                // three bits of each colour stay zero.
                const uint16_t c = vram[y * 1024 + x];
                *o++ = (uint8_t)((c & 31) << 3);
                *o++ = (uint8_t)(((c >> 5) & 31) << 3);
                *o++ = (uint8_t)(((c >> 10) & 31) << 3);
                *o++ = (c & 0x8000) ? 255 : 0;
            }
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
        g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_upload_tex);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, g_psx_gl_conv_buf);
        // The mirror gets the exact 16-bit values directly, so an upload does not need to grow the
        // pack box.
        g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_raw_tex);
        // A row length of 1024 lets GL cut the rectangle straight out of the full VRAM rows. It
        // must return to 0 before the next rectangle, whose RGBA rows are tightly packed.
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 1024);
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 2);
        g_gl.TexSubImage2D(GL_TEXTURE_2D, 0, r.x0, r.y0, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT,
                           vram + (size_t)r.y0 * 1024 + r.x0);
        g_gl.PixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        g_gl.PixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, 0);

    const int32_t S = g_psx_gl_scale;
    const GlPrograms &p = g_psx_gl_prog;
    // Second half: draws the uploaded pixels into the scaled framebuffer. The source is native
    // size and the target S times larger, hence S as the divisor.
    psx_gl_use_copy_program(g_psx_gl_upload_tex, 0, S);
    g_gl.Uniform2i(p.copy_src_off, 0, 0);
    g_gl.Enable(GL_STENCIL_TEST);
    g_gl.StencilMask(1);
    for (int32_t i = 0; i < n; i++) {
        const GlDirtyRect &r = rects[i];
        g_gl.Scissor(r.x0 * S, r.y0 * S, (r.x1 - r.x0 + 1) * S, (r.y1 - r.y0 + 1) * S);
        // Vertices are in native VRAM units. The + 1 turns the inclusive corners into the outer
        // edge of the last pixel.
        const float x0 = (float)r.x0, y0 = (float)r.y0, x1 = (float)(r.x1 + 1), y1 = (float)(r.y1 + 1);
        const float v[12] = {x0, y0, x1, y0, x0, y1, x1, y0, x0, y1, x1, y1};
        g_gl.BufferData(GL_ARRAY_BUFFER, sizeof(v), v, GL_STREAM_DRAW);
        // The stencil bit follows the uploaded bit 15; CPU writes ignore
        // the mask settings.
        g_gl.StencilFunc(GL_ALWAYS, 0, 1);
        // GL_REPLACE stores the reference value of StencilFunc: 0 in pass 1 and 1 in pass 2.
        // GL_ALWAYS keeps stencil bits already there from blocking the write.
        g_gl.StencilOp(GL_KEEP, GL_KEEP, GL_REPLACE);
        g_gl.Uniform1i(p.copy_stp_pass, 1);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
        g_gl.StencilFunc(GL_ALWAYS, 1, 1);
        g_gl.Uniform1i(p.copy_stp_pass, 2);
        g_gl.DrawArrays(GL_TRIANGLES, 0, 6);
    }
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    psx_gl_leave_no_state();
}

// Binds the scaled framebuffer, program, source texture and vertex buffer for a copy. The caller
// still has to set the scissor rectangle, the source offset and any stencil state, and then fill
// the bound buffer with vertices.
void psx_gl_use_copy_program(GLuint texture, int32_t maskset, int32_t div) {
    const int32_t S = g_psx_gl_scale;
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.Viewport(0, 0, 1024 * S, 512 * S);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Disable(GL_BLEND);
    g_gl.UseProgram(p.copy);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, texture);
    g_gl.Uniform1i(p.copy_src, 0);
    g_gl.Uniform1i(p.copy_maskset, maskset);
    g_gl.Uniform1i(p.copy_src_div, div);
    g_gl.BindVertexArray(p.copy_vao);
    g_gl.BindBuffer(GL_ARRAY_BUFFER, p.copy_vbo);
}

void psx_gl_pack_pass(void) {
    GlBox &b = g_psx_gl_pack_box;
    // Only the flag is cleared; the corners are still read below. The next draw then starts a new
    // box.
    b.valid = 0;
    psx_gl_coh_add(PSX_GL_COH_PACK, b.x0, b.y0, b.x1, b.y1);
    const GlPrograms &p = g_psx_gl_prog;
    g_gl.BindFramebuffer(GL_FRAMEBUFFER, g_psx_gl_raw_fbo);
    // The viewport is native size, so one fragment yields one 16-bit VRAM value, and the scissor
    // confines the triangle to the box.
    g_gl.Viewport(0, 0, 1024, 512);
    g_gl.Enable(GL_SCISSOR_TEST);
    g_gl.Scissor(b.x0, b.y0, b.x1 - b.x0 + 1, b.y1 - b.y0 + 1);
    g_gl.Disable(GL_BLEND);
    g_gl.Disable(GL_STENCIL_TEST);
    g_gl.UseProgram(p.pack);
    g_gl.ActiveTexture(GL_TEXTURE0);
    g_gl.BindTexture(GL_TEXTURE_2D, g_psx_gl_vram_tex);
    g_gl.Uniform1i(p.pack_hr, 0);
    g_gl.Uniform1i(p.pack_scale, g_psx_gl_scale);
    g_gl.BindVertexArray(p.pack_vao);
    g_gl.DrawArrays(GL_TRIANGLES, 0, 3);
    g_gl.BindTexture(GL_TEXTURE_2D, 0);
    psx_gl_leave_no_state();
}

extern "C" {

const char *psx_gl_coh_kind_name(uint8_t kind) {
    // Indexed by kind, so the order must follow the PSX_GL_COH_ values.
    static const char *const names[] = {"?",      "flush",  "fill",    "copy_src", "copy", "draw",
                                        "pack",   "ensure", "present", "upload",   "peek", "diff"};
    return kind < sizeof(names) / sizeof(names[0]) ? names[kind] : "?";
}

void psx_gl_add_dirty_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    // Only the far corner is clamped; callers pass a near corner that is not negative.
    x1 = min_i(x1, 1023);
    y1 = min_i(y1, 511);
    if (x1 < x0 || y1 < y0) return;
    for (int32_t i = 0; i < g_psx_gl_dirty_count; i++) {
        GlDirtyRect &e = g_psx_gl_dirty_rects[i];
        // Already covered by a queued rectangle, so nothing is added.
        if (e.x0 <= x0 && e.y0 <= y0 && e.x1 >= x1 && e.y1 >= y1) return;
        if (x0 <= e.x0 && y0 <= e.y0 && x1 >= e.x1 && y1 >= e.y1) {
            e = GlDirtyRect{x0, y0, x1, y1};
            return;
        }
        // Same rows and overlapping or touching: 0..7 and 8..15 join as 0..15. Requiring equal
        // rows keeps the merge exact; a looser box would upload CPU pixels that were not written,
        // over possibly newer GPU ones.
        if (e.y0 == y0 && e.y1 == y1 && x0 <= e.x1 + 1 && e.x0 - 1 <= x1) {
            e.x0 = min_i(e.x0, x0);
            e.x1 = max_i(e.x1, x1);
            return;
        }
        if (e.x0 == x0 && e.x1 == x1 && y0 <= e.y1 + 1 && e.y0 - 1 <= y1) {
            e.y0 = min_i(e.y0, y0);
            e.y1 = max_i(e.y1, y1);
            return;
        }
    }
    if (g_psx_gl_dirty_count == 16) {
        // With GL active, a full queue is uploaded at once and the new rectangle starts the next
        // one.
        if (g_psx_gl_active) {
            psx_gl_upload_dirty();
            g_psx_gl_dirty_rects[0] = GlDirtyRect{x0, y0, x1, y1};
            g_psx_gl_dirty_count = 1;
            return;
        }
        GlDirtyRect u{x0, y0, x1, y1};
        // The count is 16 here, so the loop visits valid entries only. The result is a bounding
        // box and can cover more than was written.
        for (const GlDirtyRect &e : g_psx_gl_dirty_rects) {
            u.x0 = min_i(u.x0, e.x0);
            u.y0 = min_i(u.y0, e.y0);
            u.x1 = max_i(u.x1, e.x1);
            u.y1 = max_i(u.y1, e.y1);
        }
        g_psx_gl_dirty_rects[0] = u;
        g_psx_gl_dirty_count = 1;
        return;
    }
    g_psx_gl_dirty_rects[g_psx_gl_dirty_count++] = GlDirtyRect{x0, y0, x1, y1};
}

void psx_gl_readback(void) {
    psx_gl_flush_batch();
    if (g_psx_gl_active) {
        // The read below replaces the whole CPU copy, so queued CPU writes must be in the mirror
        // by then. Packing is skipped when nothing was drawn since the last pack.
        psx_gl_upload_dirty();
        if (g_psx_gl_pack_box.valid) psx_gl_pack_pass();
    }
    read_mirror(g_psx_gl_vram_shadow ? g_psx_gl_vram_shadow : g_psx_vram);
    g_psx_gl_gpu_dirty = 0;
    psx_gl_coh_add(PSX_GL_COH_ENSURE, 0, 0, 1023, 511);
}

void psx_gl_sync_vram(void) {
    // The transfer is paid for only after a draw; repeated reads in between use the CPU copy as it
    // is.
    if (g_psx_gl_active && g_psx_gl_gpu_dirty) psx_gl_readback();
}

// ---- CPU-side slots ----

void psx_gl_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src) {
    // Memory first, because the upload takes its pixels from there. No read-back is needed: the
    // rest of the CPU copy may be old, but only the queued parts are uploaded.
    psx_soft_write_rect(x, y, w, h, src);
    add_wrapped(x, y, w, h);
    psx_gl_coh_add(PSX_GL_COH_UPLOAD, x, y, x + w - 1, y + h - 1);
}

void psx_gl_write_pixel(int32_t x, int32_t y, uint16_t c) {
    psx_soft_write_pixel(x, y, c);
    // Wrapping both coordinates is enough here, since one pixel cannot straddle an edge.
    psx_gl_add_dirty_rect(x & 1023, y & 511, x & 1023, y & 511);
}

void psx_gl_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst) {
    // Brings the CPU copy up to date before the software backend reads it.
    psx_gl_sync_vram();
    psx_soft_read_rect(x, y, w, h, dst);
}

uint16_t psx_gl_read_pixel(int32_t x, int32_t y) {
    psx_gl_sync_vram();
    return psx_soft_read_pixel(x, y);
}

int32_t psx_gl_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    psx_gl_sync_vram();
    return psx_soft_read_rgba(dst, stride, x, y, w, h);
}

// A rectangle that crosses column 1023 or row 511 is read in wrapped
// pieces, as the software backend reads it.
int32_t psx_gl_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_psx_gl_active) return psx_soft_read_rgba_scaled(dst, stride, x, y, w, h);
    if (!dst || w <= 0 || h <= 0) return 0;
    psx_gl_flush_batch();
    // After this the scaled framebuffer is current, so it is read directly with no pack or
    // read-back.
    psx_gl_upload_dirty();
    const int32_t S = g_psx_gl_scale;
    w = min_i(w, 1024);
    h = min_i(h, 512);
    const int32_t x0 = x & 1023, y0 = y & 511;
    // Sizes before and after the wrap: x = 1000 and w = 100 give 24 and 76. A second size of 0 is
    // skipped below.
    const int32_t cols[2] = {min_i(w, 1024 - x0), w - min_i(w, 1024 - x0)};
    const int32_t rows[2] = {min_i(h, 512 - y0), h - min_i(h, 512 - y0)};
    // Room for one full-width band of 256 native rows at scale S, plus 4096 bytes; the band height
    // below must not exceed that.
    uint32_t *tmp = static_cast<uint32_t *>(std::malloc((size_t)1024 * S * 512 * S * 4 / 2 + 4096));
    if (!tmp) return 0;
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_vram_fbo);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int ry = 0; ry < 2; ry++)
        for (int cx = 0; cx < 2; cx++) {
            const int32_t pw = cols[cx], ph = rows[ry];
            if (pw <= 0 || ph <= 0) continue;
            const int32_t sx = cx ? 0 : x0, sy = ry ? 0 : y0;
            const int32_t ox = cx ? cols[0] : 0, oy = ry ? rows[0] : 0;
            // Row by row band, so the temporary buffer stays bounded.
            for (int32_t band = 0; band < ph; band += 256) {
                const int32_t bh = min_i(256, ph - band);
                g_gl.ReadPixels(sx * S, (sy + band) * S, pw * S, bh * S, GL_BGRA, GL_UNSIGNED_BYTE, tmp);
                for (int32_t r = 0; r < bh * S; r++) {
                    // stride is in bytes per scaled output row, while ox * S counts pixels.
                    uint32_t *o = reinterpret_cast<uint32_t *>(dst + (size_t)((oy + band) * S + r) * stride) + ox * S;
                    const uint32_t *i = tmp + (size_t)r * pw * S;
                    // The framebuffer's alpha carries bit 15, so it is forced opaque for the
                    // caller.
                    for (int32_t k = 0; k < pw * S; k++) o[k] = i[k] | 0xFF000000u;
                }
            }
        }
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    std::free(tmp);
    // Pixels written, after capping the size: 320 x 240 at scale 2 returns 307200.
    return w * S * h * S;
}

// ---- diagnostics ----

int32_t psx_gl_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst) {
    if (!g_psx_gl_active || !g_psx_gl_context || !dst) return 0;
    // Unlike the read slots, this does not wrap; the rectangle must lie wholly inside VRAM.
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > 1024 || y + h > 512) return 0;
    psx_gl_upload_dirty();
    // Forces a fresh pack of the requested area, along with any box already pending. The CPU copy
    // and the GPU-dirty flag are left alone.
    psx_gl_grow_pack_box(x, y, x + w - 1, y + h - 1);
    psx_gl_pack_pass();
    psx_gl_coh_add(PSX_GL_COH_PEEK, x, y, x + w - 1, y + h - 1);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, g_psx_gl_raw_fbo);
    g_gl.ReadBuffer(GL_COLOR_ATTACHMENT0);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    g_gl.ReadPixels(x, y, w, h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, dst);
    g_gl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    g_gl.BindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return 1;
}

int32_t psx_gl_vram_diff(int32_t *out_count, int32_t out_box[4], int32_t sample_positions[16],
                         uint32_t sample_values[8]) {
    if (!g_psx_gl_active || !g_psx_gl_context) return 0;
    uint16_t *work = static_cast<uint16_t *>(std::malloc((size_t)1024 * 512 * 2));
    if (!work) return 0;
    psx_gl_upload_dirty();
    // With no draw pending, the whole of VRAM is packed again; otherwise just the pending box.
    if (!g_psx_gl_pack_box.valid) psx_gl_grow_pack_box(0, 0, 1023, 511);
    psx_gl_pack_pass();
    psx_gl_coh_add(PSX_GL_COH_DIFF, 0, 0, 1023, 511);
    // Goes into scratch memory, so the comparison does not disturb the CPU copy.
    read_mirror(work);
    const uint16_t *cpu = g_psx_gl_vram_shadow ? g_psx_gl_vram_shadow : g_psx_vram;
    // The box starts inverted and is returned that way when nothing differs.
    int32_t count = 0, samples = 0, box[4] = {1024, 512, -1, -1};
    for (int32_t y = 0; y < 512; y++)
        for (int32_t x = 0; x < 1024; x++) {
            const uint16_t c = cpu[y * 1024 + x], g = work[y * 1024 + x];
            if (c == g) continue;
            // Samples differences 0, 977, 1954 and so on, up to eight, to spread them over a large
            // mismatch.
            if (count % 977 == 0 && samples < 8) {
                if (sample_positions) {
                    sample_positions[samples * 2] = x;
                    sample_positions[samples * 2 + 1] = y;
                }
                // CPU value in the high half, mirror value in the low half.
                if (sample_values) sample_values[samples] = (uint32_t)c << 16 | g;
                samples++;
            }
            count++;
            box[0] = min_i(box[0], x);
            box[1] = min_i(box[1], y);
            box[2] = max_i(box[2], x);
            box[3] = max_i(box[3], y);
        }
    std::free(work);
    if (out_count) *out_count = count;
    if (out_box) std::memcpy(out_box, box, sizeof(box));
    // 0 means the comparison could not run, so 1 stands for no differences and 9 for eight
    // samples.
    return samples + 1;
}

void psx_gl_dirty_state(int32_t *out_gpu_dirty, int32_t out_pending[5], int32_t out_pack[5]) {
    if (out_gpu_dirty) *out_gpu_dirty = g_psx_gl_gpu_dirty;
    if (out_pending) {
        std::memset(out_pending, 0, sizeof(int32_t) * 5);
        out_pending[0] = g_psx_gl_dirty_count;
        for (int32_t i = 0; i < g_psx_gl_dirty_count; i++) {
            const GlDirtyRect &e = g_psx_gl_dirty_rects[i];
            // The first entry seeds the bounding box of the queue; with no entries it stays all
            // zero.
            out_pending[1] = i ? min_i(out_pending[1], e.x0) : e.x0;
            out_pending[2] = i ? min_i(out_pending[2], e.y0) : e.y0;
            out_pending[3] = i ? max_i(out_pending[3], e.x1) : e.x1;
            out_pending[4] = i ? max_i(out_pending[4], e.y1) : e.y1;
        }
    }
    if (out_pack) {
        const GlBox &b = g_psx_gl_pack_box;
        // The corners keep their last values after a pack, so they mean something only while this
        // is nonzero.
        out_pack[0] = b.valid;
        out_pack[1] = b.x0;
        out_pack[2] = b.y0;
        out_pack[3] = b.x1;
        out_pack[4] = b.y1;
    }
}

uint64_t psx_gl_coh_ring_total(void) { return g_coh_total; }

int32_t psx_gl_coh_ring_get(uint64_t index, GlCoherenceEvent *out) {
    // Only the newest 65536 events can still be read: with a total of 70000, that is indices 4464
    // to 69999.
    if (!out || index >= g_coh_total || g_coh_total - index > kCohRing) return 0;
    *out = g_coh_ring[index & (kCohRing - 1)];
    return 1;
}

}  // extern "C"
