// Backend selection and the forwarding layer: one indirect call per GPU
// operation, nothing else on the path.
#include "gpu/renderer.h"

#include <cstdio>

#include "gpu/gl_renderer.h"
#include "gpu/soft_raster.h"
#include "gpu/vk_renderer.h"

// Routes GPU drawing, transfer and read-out calls through one shared pointer to a table of
// functions. psx_render_select changes which table the pointer names, and the psx_render_
// functions read it afresh on every call, so a switch takes effect from the next call. The pointer
// starts at the software table, so calls made before a selection already have a target. The
// wide-canvas slots are tested for null first; the other slots called here are not, so a table
// must fill them. The pointer has no lock: a selection must not overlap calls made on another
// thread.
const RendererOps *g_psx_render_ops = &g_psx_soft_ops;

// Only the pointer is swapped: no slot of the new table is called and no scale, mask or draw area
// is carried over from the old one. psx_render_init and the setters reach the new backend only
// when they are called after this.
void psx_render_select(int32_t type) {
    if (type == PSX_RENDERER_OPENGL) {
        // A null table means the backend cannot be used. Otherwise the early return matters:
        // falling through would put the software table back. The name goes to %s, so a table must
        // carry a real string.
        if (const RendererOps *ops = psx_gl_get_ops()) {
            g_psx_render_ops = ops;
            std::printf("corvane: renderer = opengl (%s)\n", ops->name);
            return;
        }
        // The escapes are the UTF-8 bytes of a dash. The space after \x94 has to stay: a hex
        // escape takes in every hex digit that follows, so the f and a of "falling" would become
        // part of it.
        std::printf("corvane: renderer = opengl requested but unavailable \xE2\x80\x94 falling back to software\n");
    } else if (type == PSX_RENDERER_VULKAN) {
        if (const RendererOps *ops = psx_vk_get_ops()) {
            g_psx_render_ops = ops;
            std::printf("corvane: renderer = vulkan (%s)\n", ops->name);
            return;
        }
        std::printf("corvane: renderer = vulkan requested but unavailable \xE2\x80\x94 falling back to software\n");
    }
    // Reached for software, for unknown types and after a failed request. A refused Vulkan request
    // while OpenGL is active therefore ends on software and does not keep OpenGL.
    g_psx_render_ops = &g_psx_soft_ops;
}

void psx_render_init(uint16_t *vram) { g_psx_render_ops->init(vram); }
void psx_render_set_scale(int32_t factor) { g_psx_render_ops->set_scale(factor); }
int32_t psx_render_get_scale(void) { return g_psx_render_ops->get_scale(); }
int32_t psx_render_set_filter(int32_t on) { return g_psx_render_ops->set_filter(on); }
void psx_render_set_semi(int32_t enabled, int32_t mode) { g_psx_render_ops->set_semi(enabled, mode); }
void psx_render_set_mask(int32_t set, int32_t check) { g_psx_render_ops->set_mask(set, check); }
void psx_render_set_texture_window(uint32_t value) { g_psx_render_ops->set_texture_window(value); }
// Kept by the backend for the textured draws whose arguments carry no colour, so it has to be
// called before them.
void psx_render_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw) {
    g_psx_render_ops->set_texture_colour(r, g, b, raw);
}
void psx_render_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    g_psx_render_ops->fill_rect(x, y, w, h, c);
}
void psx_render_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
    g_psx_render_ops->copy_rect(src_x, src_y, dst_x, dst_y, w, h);
}
void psx_render_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    g_psx_render_ops->draw_tri_flat(x0, y0, x1, y1, x2, y2, c);
}
void psx_render_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                                int32_t x2, int32_t y2, uint32_t c2) {
    g_psx_render_ops->draw_tri_shaded(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void psx_render_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                  int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    g_psx_render_ops->draw_tri_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}
void psx_render_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                         int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                         int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                         uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int32_t raw) {
    g_psx_render_ops->draw_tri_shaded_textured(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                               clut_y, texpage, raw);
}
void psx_render_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    g_psx_render_ops->draw_rect_flat(x, y, w, h, c);
}
void psx_render_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    g_psx_render_ops->draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
void psx_render_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                          int32_t u1, int32_t v1, uint16_t clut_x, uint16_t clut_y,
                                          uint16_t texpage) {
    g_psx_render_ops->draw_rect_textured_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
void psx_render_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    g_psx_render_ops->draw_line_flat(x0, y0, x1, y1, c);
}
void psx_render_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
    g_psx_render_ops->draw_line_shaded(x0, y0, c0, x1, y1, c1);
}
int32_t psx_render_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    return g_psx_render_ops->read_rgba_scaled(dst, stride, x, y, w, h);
}
void psx_render_write_pixel(int32_t x, int32_t y, uint16_t c) { g_psx_render_ops->write_pixel(x, y, c); }
uint16_t psx_render_read_pixel(int32_t x, int32_t y) { return g_psx_render_ops->read_pixel(x, y); }
void psx_render_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src) {
    g_psx_render_ops->write_rect(x, y, w, h, src);
}
void psx_render_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst) {
    g_psx_render_ops->read_rect(x, y, w, h, dst);
}
void psx_render_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g_psx_render_ops->set_draw_area(left, top, right, bottom);
}
void psx_render_set_draw_offset(int32_t x, int32_t y) { g_psx_render_ops->set_draw_offset(x, y); }

// An empty slot makes this a no-op, and the caller gets no sign of it. The pointer is read once
// for the test and again for the call.
void psx_render_wide_configure(int32_t width, int32_t margin) {
    if (g_psx_render_ops->wide_configure) g_psx_render_ops->wide_configure(width, margin);
}
void psx_render_wide_select(int32_t display_x) {
    if (g_psx_render_ops->wide_select) g_psx_render_ops->wide_select(display_x);
}
void psx_render_wide_deselect(void) {
    if (g_psx_render_ops->wide_deselect) g_psx_render_ops->wide_deselect();
}
void psx_render_wide_fill(int32_t display_x, int32_t y, int32_t h, uint16_t c) {
    if (g_psx_render_ops->wide_fill) g_psx_render_ops->wide_fill(display_x, y, h, c);
}
// With an empty slot this returns before dst is touched, so on 0 the caller must not count on any
// pixels there.
int32_t psx_render_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t display_x, int32_t display_y, int32_t h) {
    if (!g_psx_render_ops->wide_read_rgba) return 0;
    return g_psx_render_ops->wide_read_rgba(dst, stride, display_x, display_y, h);
}

// Tests the read-out slot alone. The other wide calls skip empty slots silently, so this is how a
// caller finds out whether a wide canvas can be fetched at all.
int32_t psx_render_has_wide_compositor(void) { return g_psx_render_ops->wide_read_rgba ? 1 : 0; }
