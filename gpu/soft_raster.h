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
/* Modulation colour as 8-bit channels (128 leaves a texel unchanged). */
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
void psx_soft_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                              int32_t x2, int32_t y2, uint32_t c2);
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
void psx_soft_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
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
void psx_soft_raster_tri_shaded(const SoftTarget *t, int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1,
                                uint32_t c1, int32_t x2, int32_t y2, uint32_t c2);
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

/* Wide canvases (slots 30-34) and what the reveal and the debug port use. */
void psx_soft_wide_configure(int32_t width, int32_t margin);
void psx_soft_wide_select(int32_t display_x);
void psx_soft_wide_deselect(void);
void psx_soft_wide_fill(int32_t display_x, int32_t y, int32_t h, uint16_t c);
int32_t psx_soft_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t display_x, int32_t y, int32_t h);
int32_t psx_soft_wide_export(uint32_t *dst, int32_t capacity, int32_t *out_w, int32_t *out_h, int32_t display_x);
int32_t psx_soft_wide_width(void);
/* One 16x16 tile of the backdrop reveal into the selected canvas at native
 * (x, y), rows limited to the 240 of the display starting at display_y. The
 * colour, raw flag and semi-transparency become the drawing state. */
void psx_soft_wide_draw_tile16(int32_t display_y, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x,
                               int32_t clut_y, uint16_t tpage, uint32_t c24, int32_t semi_enabled, int32_t semi_mode,
                               int32_t raw);
/* Backdrop stretch of tagged primitives in the canvases. */
extern int32_t g_psx_ws_stretch_on;
extern int32_t g_psx_ws_stretch_pct;

/* The supersampled copy: none at scale 1. */
extern uint16_t *g_psx_soft_ss;
extern int32_t g_psx_soft_scale;

/* Texturing. */
uint16_t psx_soft_fetch_texel(int32_t u, int32_t v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
uint16_t psx_soft_fetch_bilinear(float u, float v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y);
void psx_soft_tri_uv_bounds(int32_t x0, int32_t x1, int32_t x2, int32_t y0, int32_t y1, int32_t y2, int32_t u0,
                            int32_t u1, int32_t u2, int32_t v0, int32_t v1, int32_t v2);

#ifdef __cplusplus
}

/* The supersampled copy's share of each operation; each does nothing
 * without a copy. */
/* Fills t with the copy and the scaled drawing area; false without a copy. */
bool psx_soft_scaled_target(SoftTarget *t);
/* Multiplies n coordinates by s in place; false (nothing to draw) when one
 * would leave the raster routines' range. */
bool psx_soft_scale_coords(int32_t s, int32_t *v, int n);
/* A line point in a scaled target: the s x s block from target pixel
 * (px, py) through the pixel write, within the target's clip rectangle. */
void psx_soft_block_point(const SoftTarget *t, int64_t px, int64_t py, uint16_t c);
/* The block image of a wrapped native fill. */
void psx_soft_ss_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
/* One native row of a copy; written[i] tells whether native destination
 * column i passed the mask check. */
void psx_soft_ss_copy_row(int32_t sx, int64_t sy, int32_t dx, int64_t dy, int32_t w, const uint8_t *written);
/* An uploaded native pixel replicated into its block. */
void psx_soft_ss_pixel(int64_t x, int64_t y, uint16_t c);

/* The canvas selection and origin, to be put back after a pass that
 * selects a canvas of its own. */
struct SoftWideSelection {
    int32_t slot;
    int32_t origin;
};
SoftWideSelection psx_soft_wide_selection();
void psx_soft_wide_restore(SoftWideSelection sel);

/* The selected canvas as a target; false when none is selected. */
bool psx_soft_wide_target(SoftTarget *t);
/* Native x values to canvas columns, stretched about the display's centre
 * first when asked; false when one would leave the raster range. */
bool psx_soft_wide_map_x(int32_t *x, int n, bool stretch);
/* The tag test of the current primitive for the stretch (once per primitive). */
bool psx_soft_wide_stretch(void);
/* A flat rectangle spanning the whole display width. */
bool psx_soft_wide_covers_display(int32_t x, int32_t w);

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

/* Triangles are drawn with the console's coverage rule: pixel (x, y), taken
 * as a point, is covered when it lies inside the triangle, or on a left or
 * top edge (never on a right or bottom edge), so triangles that share an
 * edge never both draw a pixel of it. Everything is exact integer
 * arithmetic in the target's own pixels, so a caller drawing at a scale
 * factor passes scaled vertices and gets the same rule at that scale. */

/* Largest vertex spread a raster routine accepts, in target pixels. The
 * command processor drops primitives more than 1023 x 511 native pixels
 * across, so this only keeps the arithmetic in range for direct calls. */
#define PSX_SOFT_MAX_SPAN (1 << 16)
/* Largest coordinate magnitude a raster routine accepts. */
#define PSX_SOFT_MAX_COORD (1 << 24)

/* Attributes are planes through the three vertices with constant
 * gradients held with 12 fractional bits. */
#define PSX_SOFT_FRAC 12

/* ceil(crossing) of one edge, stepped row by row with an exact remainder.
 * For row ya + n the crossing is xa + n * dx / dy (dy > 0). */
struct SoftEdge {
    int64_t x;    /* ceil of the crossing on the current row */
    int64_t err;  /* x * dy - (xa * dy + n * dx), in 0..dy-1 */
    int64_t step, step_err, dy;

    void init(int64_t xa, int64_t ya, int64_t xb, int64_t yb, int64_t y) {
        dy = yb - ya;
        const int64_t dx = xb - xa, n = y - ya;
        step = floor_div(dx, dy);
        step_err = dx - step * dy;
        const int64_t c = -floor_div(-n * dx, dy);
        x = xa + c;
        err = c * dy - n * dx;
    }
    void next() {
        x += step;
        err -= step_err;
        if (err < 0) {
            err += dy;
            x++;
        }
    }
    static int64_t floor_div(int64_t a, int64_t b) {
        const int64_t q = a / b;
        return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
    }
};

/* Walks the rows of triangle (xs, ys) visible in target t and calls
 * row(y, x_begin, x_end) for every non-empty span, both ends inclusive and
 * already limited to the clip rectangle and the target. Rows run from the
 * top vertex to the row above the bottom one; each row covers x with
 * ceil(left crossing) <= x < ceil(right crossing). Collinear vertices and
 * spreads beyond PSX_SOFT_MAX_SPAN draw nothing. */
template <typename RowFn>
inline void psx_soft_scan_tri(const SoftTarget *t, const int32_t xs[3], const int32_t ys[3], RowFn &&row) {
    int top = 0, mid = 1, bot = 2;
    if (ys[mid] < ys[top]) { int k = top; top = mid; mid = k; }
    if (ys[bot] < ys[mid]) { int k = mid; mid = bot; bot = k; }
    if (ys[mid] < ys[top]) { int k = top; top = mid; mid = k; }
    const int64_t tx = xs[top], ty = ys[top], mx = xs[mid], my = ys[mid], bx = xs[bot], by = ys[bot];
    if (ty == by) return;
    const int64_t x_lo = tx < mx ? (tx < bx ? tx : bx) : (mx < bx ? mx : bx);
    const int64_t x_hi = tx > mx ? (tx > bx ? tx : bx) : (mx > bx ? mx : bx);
    if (x_hi - x_lo > PSX_SOFT_MAX_SPAN || by - ty > PSX_SOFT_MAX_SPAN) return;
    // Sign of the middle vertex against the long edge: > 0 puts it to the
    // right, so the long edge is the left one.
    const int64_t cross = (mx - tx) * (by - ty) - (my - ty) * (bx - tx);
    if (cross == 0) return;
    const bool long_left = cross > 0;

    int64_t y0 = ty, y1 = by - 1;
    if (y0 < t->clip_top) y0 = t->clip_top;
    if (y0 < 0) y0 = 0;
    if (y1 > t->clip_bottom) y1 = t->clip_bottom;
    if (y1 > t->height - 1) y1 = t->height - 1;
    if (y0 > y1) return;
    const int64_t cl = t->clip_left > 0 ? t->clip_left : 0;
    const int64_t cr = t->clip_right < t->width - 1 ? t->clip_right : t->width - 1;

    SoftEdge lng, shr;
    lng.init(tx, ty, bx, by, y0);
    auto run = [&](int64_t ya, int64_t yb) {  // rows ya..yb with the current short edge
        for (int64_t y = ya; y <= yb; y++) {
            int64_t b = long_left ? lng.x : shr.x;
            int64_t e = (long_left ? shr.x : lng.x) - 1;
            if (b < cl) b = cl;
            if (e > cr) e = cr;
            if (b <= e) row((int32_t)y, (int32_t)b, (int32_t)e);
            lng.next();
            shr.next();
        }
    };
    if (y0 < my) {
        shr.init(tx, ty, mx, my, y0);
        run(y0, my - 1 < y1 ? my - 1 : y1);
    }
    if (y1 >= my && by > my) {
        const int64_t ys_ = y0 > my ? y0 : my;
        shr.init(mx, my, bx, by, ys_);
        run(ys_, y1);
    }
}

/* One attribute plane of a triangle in fixed point: the value at (x, y) is
 * base + dx * (x - x_ref) + dy * (y - y_ref), where (x_ref, y_ref) is the
 * leftmost vertex, base its value plus one half, and dx, dy the plane's
 * gradients truncated toward zero. The integer part is value >> 12. */
struct SoftPlane {
    int64_t base, dx, dy;
};

/* Horizontal plus vertical spread of a triangle's vertices. */
inline int64_t psx_soft_tri_spread(const int32_t xs[3], const int32_t ys[3]) {
    int64_t x_lo = xs[0], x_hi = xs[0], y_lo = ys[0], y_hi = ys[0];
    for (int k = 1; k < 3; k++) {
        if (xs[k] < x_lo) x_lo = xs[k];
        if (xs[k] > x_hi) x_hi = xs[k];
        if (ys[k] < y_lo) y_lo = ys[k];
        if (ys[k] > y_hi) y_hi = ys[k];
    }
    return (x_hi - x_lo) + (y_hi - y_lo);
}

/* The reference vertex and the doubled signed area shared by a triangle's
 * planes. */
struct SoftPlaneFrame {
    int64_t x[3], y[3];
    int ref;
    int64_t det;
};

inline SoftPlaneFrame psx_soft_plane_frame(const int32_t xs[3], const int32_t ys[3]) {
    SoftPlaneFrame f;
    for (int k = 0; k < 3; k++) {
        f.x[k] = xs[k];
        f.y[k] = ys[k];
    }
    f.ref = 0;
    for (int k = 1; k < 3; k++)
        if (f.x[k] < f.x[f.ref] || (f.x[k] == f.x[f.ref] && f.y[k] < f.y[f.ref])) f.ref = k;
    // A triangle the scan would refuse gets no planes either (its products
    // could leave 64 bits).
    if (psx_soft_tri_spread(xs, ys) > 2 * PSX_SOFT_MAX_SPAN) {
        f.det = 0;
        return f;
    }
    f.det = (f.x[1] - f.x[0]) * (f.y[2] - f.y[0]) - (f.x[2] - f.x[0]) * (f.y[1] - f.y[0]);
    return f;
}

/* Plane through the values a0, a1, a2 (0..255) of the frame's vertices.
 * The frame must have a non-zero area. */
inline SoftPlane psx_soft_plane(const SoftPlaneFrame &f, int32_t a0, int32_t a1, int32_t a2) {
    const int64_t d1 = (int64_t)a1 - a0, d2 = (int64_t)a2 - a0;
    SoftPlane p;
    p.dx = (d1 * (f.y[2] - f.y[0]) - d2 * (f.y[1] - f.y[0])) * (1 << PSX_SOFT_FRAC) / f.det;
    p.dy = (d2 * (f.x[1] - f.x[0]) - d1 * (f.x[2] - f.x[0])) * (1 << PSX_SOFT_FRAC) / f.det;
    const int32_t a[3] = {a0, a1, a2};
    p.base = ((int64_t)a[f.ref] << PSX_SOFT_FRAC) + (1 << (PSX_SOFT_FRAC - 1));
    return p;
}

/* The plane's fixed-point value at (x, y). */
inline int64_t psx_soft_plane_at(const SoftPlaneFrame &f, const SoftPlane &p, int64_t x, int64_t y) {
    return p.base + p.dx * (x - f.x[f.ref]) + p.dy * (y - f.y[f.ref]);
}

/* An 8-bit channel from a plane value, held to 0..255. */
inline int32_t psx_soft_chan8(int64_t v) {
    const int64_t c = v >> PSX_SOFT_FRAC;
    return c < 0 ? 0 : (c > 255 ? 255 : (int32_t)c);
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
