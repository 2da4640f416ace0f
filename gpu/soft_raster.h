/* The software renderer: the "software" backend table, its drawing state and
 * the raster routines shared by its source files. */
#ifndef CORVANE_GPU_SOFT_RASTER_H
#define CORVANE_GPU_SOFT_RASTER_H

#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One drawing surface; the clip rectangle is inclusive, in the surface's own
 * pixels. Native VRAM is {vram, 1024, 512, 1, drawing area}. */
typedef struct SoftTarget {
    uint16_t *pixels;
    int32_t width; /* also the row stride */
    int32_t height;
    int32_t scale;
    int32_t clip_left;
    int32_t clip_top;
    int32_t clip_right;
    int32_t clip_bottom;
} SoftTarget;

extern const RendererOps g_psx_soft_ops;

/* Drawing state, emulation thread only. */
extern uint16_t *g_psx_soft_vram;
extern int32_t g_psx_soft_draw_left, g_psx_soft_draw_top, g_psx_soft_draw_right, g_psx_soft_draw_bottom;
extern int32_t g_psx_soft_semi_enabled, g_psx_soft_semi_mode;
extern int32_t g_psx_soft_mask_set, g_psx_soft_mask_check;
/* Texture window, 5 bits each in units of 8 texels. */
extern int32_t g_psx_soft_twin_mask_x, g_psx_soft_twin_mask_y, g_psx_soft_twin_off_x, g_psx_soft_twin_off_y;
/* Modulation colour as 5-bit channels (16 leaves a texel unchanged). */
extern int32_t g_psx_soft_mod_r, g_psx_soft_mod_g, g_psx_soft_mod_b;
extern int32_t g_psx_soft_raw;
extern int32_t g_psx_soft_filter;
extern int32_t g_psx_soft_u_min, g_psx_soft_v_min, g_psx_soft_u_max, g_psx_soft_v_max;

/* Slot operations. */
void psx_soft_init(uint16_t *vram);
void psx_soft_set_scale(int32_t factor);
int32_t psx_soft_get_scale(void);
int32_t psx_soft_set_filter(int32_t on);
int32_t psx_soft_get_filter(void);
void psx_soft_set_semi(int32_t enabled, int32_t mode);
void psx_soft_set_mask(int32_t set, int32_t check);
void psx_soft_set_texture_window(uint32_t value);
void psx_soft_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw);
void psx_soft_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_soft_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void psx_soft_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c);
void psx_soft_draw_tri_shaded(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1,
                              int32_t x2, int32_t y2, uint16_t c2);
void psx_soft_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void psx_soft_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                       int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                       int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                       uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int32_t raw);
void psx_soft_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_soft_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void psx_soft_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                        int32_t u1, int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void psx_soft_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c);
void psx_soft_draw_line_shaded(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1);
int32_t psx_soft_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t psx_soft_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
void psx_soft_write_pixel(int32_t x, int32_t y, uint16_t c);
uint16_t psx_soft_read_pixel(int32_t x, int32_t y);
void psx_soft_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src);
void psx_soft_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst);
void psx_soft_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void psx_soft_get_draw_area(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
void psx_soft_set_draw_offset(int32_t x, int32_t y);

/* Raster routines: one primitive into one target with the current state. */
void psx_soft_raster_tri_flat(const SoftTarget *t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2, uint16_t c);
void psx_soft_raster_tri_shaded(const SoftTarget *t, int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                                uint16_t c1, int32_t x2, int32_t y2, uint16_t c2);
void psx_soft_raster_tri_textured(const SoftTarget *t, int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                  int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2,
                                  int32_t v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void psx_soft_raster_tri_shaded_textured(const SoftTarget *t, int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                         uint32_t c0, int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                         int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                         uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int32_t raw);
void psx_soft_raster_rect_flat(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_soft_raster_rect_textured(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u,
                                   int32_t v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage);
void psx_soft_raster_rect_textured_scaled(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h,
                                          int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t tpage);

/* Texturing. */
uint16_t psx_soft_fetch_texel(int32_t u, int32_t v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
uint16_t psx_soft_fetch_bilinear(float u, float v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
void psx_soft_tri_uv_bounds(int32_t x0, int32_t x1, int32_t x2, int32_t y0, int32_t y1, int32_t y2, int32_t u0,
                            int32_t u1, int32_t u2, int32_t v0, int32_t v1, int32_t v2);

#ifdef __cplusplus
}

/* Inline helpers shared by the raster routines. */

/* The mask and blending state captured once per primitive. */
struct SoftWriteMode {
    uint16_t check;    /* 0x8000 when pixels with the mask bit are protected */
    uint16_t set;      /* 0x8000 when drawn pixels get the mask bit */
    int32_t semi;      /* semi-transparency enabled */
    int32_t semi_mode; /* 0..3 */
};

inline SoftWriteMode psx_soft_write_mode() {
    SoftWriteMode m;
    m.check = g_psx_soft_mask_check ? 0x8000 : 0;
    m.set = g_psx_soft_mask_set ? 0x8000 : 0;
    m.semi = g_psx_soft_semi_enabled;
    m.semi_mode = g_psx_soft_semi_mode;
    return m;
}

/* Blends the 5-bit channels of foreground f into background b; the result
 * carries no mask bit. */
inline uint16_t psx_soft_blend(uint16_t b, uint16_t f, int32_t mode) {
    int32_t out = 0;
    for (int32_t sh = 0; sh < 15; sh += 5) {
        int32_t bc = (b >> sh) & 31, fc = (f >> sh) & 31, r;
        switch (mode) {
            case 0: r = (bc + fc) >> 1; break;
            case 1: r = bc + fc > 31 ? 31 : bc + fc; break;
            case 2: r = bc - fc < 0 ? 0 : bc - fc; break;
            default: r = bc + (fc >> 2) > 31 ? 31 : bc + (fc >> 2); break;
        }
        out |= r << sh;
    }
    return (uint16_t)out;
}

/* The pixel write: mask check, optional blend, then the colour with `keep`
 * (bits carried from the source) and the set-mask bit. An unblended colour
 * is stored as given. */
inline void psx_soft_put(uint16_t *p, uint16_t colour, bool blend, uint16_t keep, const SoftWriteMode &m) {
    uint16_t old = *p;
    if (old & m.check) return;
    uint16_t out = blend ? psx_soft_blend(old, colour, m.semi_mode) : colour;
    *p = (uint16_t)(out | keep | m.set);
}

/* One row of a triangle: the long edge runs top to bottom, the short edge is
 * top to middle while upper, else middle to bottom. f and fs are the
 * fractions along them; x_left/x_right are the unclipped span ends (the long
 * edge is the left one when both are equal), x_begin..x_end the visible part. */
struct SoftTriRow {
    int32_t y;
    float f;
    float fs;
    bool upper;
    bool long_is_left;
    int64_t x_left, x_right;
    int32_t x_begin, x_end;
};

/* Vertex order by y. */
struct SoftTriOrder {
    int top, mid, bot;
};

/* Walks the rows of triangle (xs, ys) visible in target t, computing edge
 * positions per row in single-precision floating point; calls
 * row(order, SoftTriRow) for every row with a non-empty visible span. */
template <typename RowFn>
inline void psx_soft_scan_tri(const SoftTarget *t, const int32_t xs[3], const int32_t ys[3], RowFn &&row) {
    SoftTriOrder o{0, 1, 2};
    if (ys[o.mid] < ys[o.top]) { int k = o.top; o.top = o.mid; o.mid = k; }
    if (ys[o.bot] < ys[o.mid]) { int k = o.mid; o.mid = o.bot; o.bot = k; }
    if (ys[o.mid] < ys[o.top]) { int k = o.top; o.top = o.mid; o.mid = k; }
    const int64_t ty = ys[o.top], my = ys[o.mid], by = ys[o.bot];
    if (ty == by) return;
    const int64_t tx = xs[o.top], mx = xs[o.mid], bx = xs[o.bot];
    const float H = (float)(by - ty);
    const float long_dx = (float)(bx - tx), upper_dx = (float)(mx - tx), lower_dx = (float)(bx - mx);
    const float upper_h = (float)(my - ty), lower_h = (float)(by - my == 0 ? 1 : by - my);

    int64_t y0 = ty, y1 = by;
    if (y0 < t->clip_top) y0 = t->clip_top;
    if (y0 < 0) y0 = 0;
    if (y1 > t->clip_bottom) y1 = t->clip_bottom;
    if (y1 > t->height - 1) y1 = t->height - 1;
    int64_t cl = t->clip_left > 0 ? t->clip_left : 0;
    int64_t cr = t->clip_right < t->width - 1 ? t->clip_right : t->width - 1;

    SoftTriRow r;
    for (int64_t y = y0; y <= y1; y++) {
        r.y = (int32_t)y;
        r.f = (float)(y - ty) / H;
        // Products stay within a few times 2^32, so the truncating cast is exact.
        int64_t x_long = tx + (int64_t)(r.f * long_dx);
        int64_t x_short;
        r.upper = y < my;
        if (r.upper) {
            r.fs = (float)(y - ty) / upper_h;
            x_short = tx + (int64_t)(r.fs * upper_dx);
        } else {
            r.fs = (float)(y - my) / lower_h;
            x_short = mx + (int64_t)(r.fs * lower_dx);
        }
        r.long_is_left = x_long <= x_short;
        r.x_left = r.long_is_left ? x_long : x_short;
        r.x_right = r.long_is_left ? x_short : x_long;
        int64_t b = r.x_left > cl ? r.x_left : cl;
        int64_t e = r.x_right < cr ? r.x_right : cr;
        if (b > e) continue;
        r.x_begin = (int32_t)b;
        r.x_end = (int32_t)e;
        row(o, r);
    }
}

/* An attribute's value on the long and short edges of a row. */
inline float psx_soft_edge_long(const SoftTriOrder &o, const SoftTriRow &r, const float a[3]) {
    return a[o.top] + r.f * (a[o.bot] - a[o.top]);
}
inline float psx_soft_edge_short(const SoftTriOrder &o, const SoftTriRow &r, const float a[3]) {
    return r.upper ? a[o.top] + r.fs * (a[o.mid] - a[o.top]) : a[o.mid] + r.fs * (a[o.bot] - a[o.mid]);
}

inline SoftTarget psx_soft_native_target() {
    SoftTarget t;
    t.pixels = g_psx_soft_vram;
    t.width = 1024;
    t.height = 512;
    t.scale = 1;
    t.clip_left = g_psx_soft_draw_left;
    t.clip_top = g_psx_soft_draw_top;
    t.clip_right = g_psx_soft_draw_right;
    t.clip_bottom = g_psx_soft_draw_bottom;
    return t;
}

#endif /* __cplusplus */

#endif
