// The "opengl" backend table. No OpenGL pipeline exists yet, so every slot
// runs the software operation of the same slot; the software backend also
// keeps the drawing state the GPU pipeline will mirror.
#include "gpu/gl_renderer.h"

#include "gpu/soft_raster.h"

int32_t g_psx_gl_scale_requested = 1;
int32_t g_psx_gl_scale = 1;
uint16_t *g_psx_gl_vram_shadow = nullptr;

extern "C" {

void psx_gl_init_vram(uint16_t *vram) {
    g_psx_gl_vram_shadow = vram;
    psx_soft_init(vram);
}

// The requested factor takes effect when a context is created; the software
// mirror always works at scale 1 under this backend.
void psx_gl_set_scale(int32_t factor) {
    g_psx_gl_scale_requested = factor <= 0 ? 1 : (factor > 4 ? 4 : factor);
    psx_soft_set_scale(1);
}
int32_t psx_gl_get_scale(void) { return g_psx_gl_scale; }

int32_t psx_gl_set_filter(int32_t on) { return psx_soft_set_filter(on); }
int32_t psx_gl_get_filter(void) { return psx_soft_get_filter(); }
void psx_gl_set_semi(int32_t enabled, int32_t mode) { psx_soft_set_semi(enabled, mode); }
void psx_gl_set_mask(int32_t set, int32_t check) { psx_soft_set_mask(set, check); }
void psx_gl_set_texture_window(uint32_t value) { psx_soft_set_texture_window(value); }
void psx_gl_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw) {
    psx_soft_set_texture_colour(r, g, b, raw);
}
void psx_gl_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) { psx_soft_fill_rect(x, y, w, h, c); }
void psx_gl_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    psx_soft_copy_rect(sx, sy, dx, dy, w, h);
}
void psx_gl_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    psx_soft_draw_tri_flat(x0, y0, x1, y1, x2, y2, c);
}
void psx_gl_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                            int32_t y2, uint32_t c2) {
    psx_soft_draw_tri_shaded(x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
void psx_gl_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                              int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage) {
    psx_soft_draw_tri_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, texpage);
}
void psx_gl_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                     int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                     int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                     uint16_t texpage, int32_t raw) {
    psx_soft_draw_tri_shaded_textured(x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x, clut_y,
                                      texpage, raw);
}
void psx_gl_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    psx_soft_draw_rect_flat(x, y, w, h, c);
}
void psx_gl_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t texpage) {
    psx_soft_draw_rect_textured(x, y, w, h, u, v, clut_x, clut_y, texpage);
}
void psx_gl_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                      int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage) {
    psx_soft_draw_rect_textured_scaled(x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, texpage);
}
void psx_gl_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    psx_soft_draw_line_flat(x0, y0, x1, y1, c);
}
void psx_gl_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
    psx_soft_draw_line_shaded(x0, y0, c0, x1, y1, c1);
}
int32_t psx_gl_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    return psx_soft_read_rgba(dst, stride, x, y, w, h);
}
int32_t psx_gl_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    return psx_soft_read_rgba_scaled(dst, stride, x, y, w, h);
}
void psx_gl_write_pixel(int32_t x, int32_t y, uint16_t c) { psx_soft_write_pixel(x, y, c); }
uint16_t psx_gl_read_pixel(int32_t x, int32_t y) { return psx_soft_read_pixel(x, y); }
void psx_gl_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src) {
    psx_soft_write_rect(x, y, w, h, src);
}
void psx_gl_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst) {
    psx_soft_read_rect(x, y, w, h, dst);
}
void psx_gl_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    psx_soft_set_draw_area(left, top, right, bottom);
}
void psx_gl_get_draw_area(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom) {
    psx_soft_get_draw_area(left, top, right, bottom);
}
void psx_gl_set_draw_offset(int32_t x, int32_t y) { psx_soft_set_draw_offset(x, y); }

}  // extern "C"

namespace {

// The wide-canvas slots stay empty until the OpenGL wide canvases exist.
const RendererOps g_gl_ops = {
    "opengl",
    psx_gl_init_vram,
    psx_gl_set_scale,
    psx_gl_get_scale,
    psx_gl_set_filter,
    psx_gl_get_filter,
    psx_gl_set_semi,
    psx_gl_set_mask,
    psx_gl_set_texture_window,
    psx_gl_set_texture_colour,
    psx_gl_fill_rect,
    psx_gl_copy_rect,
    psx_gl_draw_tri_flat,
    psx_gl_draw_tri_shaded,
    psx_gl_draw_tri_textured,
    psx_gl_draw_tri_shaded_textured,
    psx_gl_draw_rect_flat,
    psx_gl_draw_rect_textured,
    psx_gl_draw_rect_textured_scaled,
    psx_gl_draw_line_flat,
    psx_gl_draw_line_shaded,
    psx_gl_read_rgba,
    psx_gl_read_rgba_scaled,
    psx_gl_write_pixel,
    psx_gl_read_pixel,
    psx_gl_write_rect,
    psx_gl_read_rect,
    psx_gl_set_draw_area,
    psx_gl_get_draw_area,
    psx_gl_set_draw_offset,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

const RendererOps *psx_gl_get_ops(void) { return &g_gl_ops; }

void psx_gl_set_present_aspect(int32_t num, int32_t den) {
    (void)num;
    (void)den;
}

int32_t psx_gl_init(SDL_Window *) { return 0; }
void psx_gl_shutdown(void) {}
void psx_gl_set_swap_interval(int32_t) {}
void psx_gl_sync_vram(void) {}
void psx_gl_present_vram(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t) {}
int32_t psx_gl_present_wide(int32_t, int32_t, int32_t, int32_t) { return 0; }
void psx_gl_present_cpu_frame(const uint32_t *, int32_t, int32_t, int32_t, int32_t) {}
void psx_gl_present_blank(void) {}
