// Software rasterizer: the drawing state, the pixel rules for untextured
// primitives, fills, copies and transfers, and the "software" table.
// Spans include both ends (right edge and bottom row drawn) and nothing is
// dithered: this is the reference the other backends are compared against.
#include "gpu/soft_raster.h"

#include <cstdint>

#include "gpu/gpu.h"

// VRAM is attached by init; until then drawing goes to the GPU's array, so
// no call ever dereferences a null surface.
uint16_t *g_psx_soft_vram = g_psx_vram;
int32_t g_psx_soft_draw_left = 0, g_psx_soft_draw_top = 0, g_psx_soft_draw_right = 1023,
        g_psx_soft_draw_bottom = 511;
int32_t g_psx_soft_semi_enabled = 0, g_psx_soft_semi_mode = 0;
int32_t g_psx_soft_mask_set = 0, g_psx_soft_mask_check = 0;
int32_t g_psx_soft_twin_mask_x = 0, g_psx_soft_twin_mask_y = 0, g_psx_soft_twin_off_x = 0,
        g_psx_soft_twin_off_y = 0;
int32_t g_psx_soft_mod_r = 16, g_psx_soft_mod_g = 16, g_psx_soft_mod_b = 16;
int32_t g_psx_soft_raw = 0;
int32_t g_psx_soft_filter = 0;
int32_t g_psx_soft_u_min = 0, g_psx_soft_v_min = 0, g_psx_soft_u_max = 255, g_psx_soft_v_max = 255;

namespace {

constexpr int32_t kW = PSX_VRAM_WIDTH;
constexpr int32_t kH = PSX_VRAM_HEIGHT;

inline int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint16_t &vram_at(int64_t x, int64_t y) {
    return g_psx_soft_vram[(size_t)(y & (kH - 1)) * kW + (size_t)(x & (kW - 1))];
}

// Interpolated 5-bit channel, clamped to 0..31.
inline int32_t chan_clamp(int64_t v) { return v < 0 ? 0 : (v > 31 ? 31 : (int32_t)v); }

}  // namespace

// ---- state ----

void psx_soft_init(uint16_t *vram) {
    if (vram) g_psx_soft_vram = vram;
    g_psx_soft_draw_left = 0;
    g_psx_soft_draw_top = 0;
    g_psx_soft_draw_right = kW - 1;
    g_psx_soft_draw_bottom = kH - 1;
    g_psx_soft_semi_enabled = 0;
    g_psx_soft_semi_mode = 0;
    g_psx_soft_mask_set = 0;
    g_psx_soft_mask_check = 0;
    g_psx_soft_twin_mask_x = g_psx_soft_twin_mask_y = g_psx_soft_twin_off_x = g_psx_soft_twin_off_y = 0;
    g_psx_soft_mod_r = g_psx_soft_mod_g = g_psx_soft_mod_b = 16;
    g_psx_soft_raw = 0;
    // The filter flag and the UV clamp bounds belong to the front end's
    // set-up and the last filtered primitive: a GPU reset keeps them.
}

int32_t psx_soft_set_filter(int32_t on) {
    g_psx_soft_filter = on != 0;
    return g_psx_soft_filter;
}
int32_t psx_soft_get_filter(void) { return g_psx_soft_filter; }

void psx_soft_set_semi(int32_t enabled, int32_t mode) {
    g_psx_soft_semi_enabled = enabled;
    g_psx_soft_semi_mode = mode & 3;
}

void psx_soft_set_mask(int32_t set, int32_t check) {
    g_psx_soft_mask_set = set;
    g_psx_soft_mask_check = check;
}

void psx_soft_set_texture_window(uint32_t value) {
    g_psx_soft_twin_mask_x = (int32_t)(value & 31);
    g_psx_soft_twin_mask_y = (int32_t)((value >> 5) & 31);
    g_psx_soft_twin_off_x = (int32_t)((value >> 10) & 31);
    g_psx_soft_twin_off_y = (int32_t)((value >> 15) & 31);
}

void psx_soft_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw) {
    // Channels are 0..255 by contract; the mask keeps a stray value in 5 bits.
    g_psx_soft_mod_r = (r >> 3) & 31;
    g_psx_soft_mod_g = (g >> 3) & 31;
    g_psx_soft_mod_b = (b >> 3) & 31;
    g_psx_soft_raw = raw;
}

void psx_soft_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom) {
    g_psx_soft_draw_left = clamp_i(left, 0, kW - 1);
    g_psx_soft_draw_top = clamp_i(top, 0, kH - 1);
    g_psx_soft_draw_right = clamp_i(right, 0, kW - 1);
    g_psx_soft_draw_bottom = clamp_i(bottom, 0, kH - 1);
}

void psx_soft_get_draw_area(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom) {
    if (left) *left = g_psx_soft_draw_left;
    if (top) *top = g_psx_soft_draw_top;
    if (right) *right = g_psx_soft_draw_right;
    if (bottom) *bottom = g_psx_soft_draw_bottom;
}

// Coordinates arrive with the offset already added.
void psx_soft_set_draw_offset(int32_t, int32_t) {}

// ---- raster routines ----

void psx_soft_raster_tri_flat(const SoftTarget *t, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2,
                              int32_t y2, uint16_t c) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const SoftWriteMode m = psx_soft_write_mode();
    psx_soft_scan_tri(t, xs, ys, [&](const SoftTriOrder &, const SoftTriRow &r) {
        uint16_t *row = t->pixels + (size_t)r.y * (size_t)t->width;
        for (int32_t x = r.x_begin; x <= r.x_end; x++) psx_soft_put(row + x, c, m.semi, 0, m);
    });
}

void psx_soft_raster_tri_shaded(const SoftTarget *t, int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1,
                                uint16_t c1, int32_t x2, int32_t y2, uint16_t c2) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const uint16_t cs[3] = {c0, c1, c2};
    const SoftWriteMode m = psx_soft_write_mode();
    psx_soft_scan_tri(t, xs, ys, [&](const SoftTriOrder &o, const SoftTriRow &r) {
        // Edge colours are whole 5-bit values: start + trunc(f * (end - start)).
        int32_t lc[3], sc[3];
        for (int ch = 0; ch < 3; ch++) {
            const int sh = ch * 5;
            const int32_t a = (cs[o.top] >> sh) & 31, b = (cs[o.mid] >> sh) & 31, z = (cs[o.bot] >> sh) & 31;
            lc[ch] = a + (int32_t)(r.f * (float)(z - a));
            sc[ch] = r.upper ? a + (int32_t)(r.fs * (float)(b - a)) : b + (int32_t)(r.fs * (float)(z - b));
        }
        const int32_t *left = r.long_is_left ? lc : sc;
        const int32_t *right = r.long_is_left ? sc : lc;
        uint16_t *row = t->pixels + (size_t)r.y * (size_t)t->width;
        if (r.x_left == r.x_right) {
            // A one-pixel span takes the long edge's colour.
            uint16_t c = (uint16_t)(chan_clamp(lc[0]) | chan_clamp(lc[1]) << 5 | chan_clamp(lc[2]) << 10);
            psx_soft_put(row + r.x_begin, c, m.semi, 0, m);
            return;
        }
        const float span = (float)(r.x_right - r.x_left);
        const float d[3] = {(float)(right[0] - left[0]), (float)(right[1] - left[1]), (float)(right[2] - left[2])};
        for (int32_t x = r.x_begin; x <= r.x_end; x++) {
            const float tt = (float)(x - r.x_left) / span;
            const int32_t cr = chan_clamp(left[0] + (int64_t)(tt * d[0]));
            const int32_t cg = chan_clamp(left[1] + (int64_t)(tt * d[1]));
            const int32_t cb = chan_clamp(left[2] + (int64_t)(tt * d[2]));
            psx_soft_put(row + x, (uint16_t)(cr | cg << 5 | cb << 10), m.semi, 0, m);
        }
    });
}

void psx_soft_raster_rect_flat(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (w <= 0 || h <= 0) return;
    int64_t xb = x, xe = (int64_t)x + w - 1, yb = y, ye = (int64_t)y + h - 1;
    if (xb < t->clip_left) xb = t->clip_left;
    if (xb < 0) xb = 0;
    if (xe > t->clip_right) xe = t->clip_right;
    if (xe > t->width - 1) xe = t->width - 1;
    if (yb < t->clip_top) yb = t->clip_top;
    if (yb < 0) yb = 0;
    if (ye > t->clip_bottom) ye = t->clip_bottom;
    if (ye > t->height - 1) ye = t->height - 1;
    const SoftWriteMode m = psx_soft_write_mode();
    for (int64_t py = yb; py <= ye; py++) {
        uint16_t *row = t->pixels + (size_t)py * (size_t)t->width;
        for (int64_t px = xb; px <= xe; px++) psx_soft_put(row + px, c, m.semi, 0, m);
    }
}

// ---- drawing slots ----

void psx_soft_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_flat(&t, x0, y0, x1, y1, x2, y2, c);
}

void psx_soft_draw_tri_shaded(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1,
                              int32_t x2, int32_t y2, uint16_t c2) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_shaded(&t, x0, y0, c0, x1, y1, c1, x2, y2, c2);
}

void psx_soft_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_rect_flat(&t, x, y, w, h, c);
}

namespace {

// Integer Bresenham from (x0, y0) to (x1, y1), both end points plotted;
// plot(k, x, y) receives the index of the point along the line.
template <typename PlotFn>
void bresenham(int32_t x0, int32_t y0, int32_t x1, int32_t y1, PlotFn &&plot) {
    const int64_t dx = x1 > x0 ? (int64_t)x1 - x0 : (int64_t)x0 - x1;
    const int64_t dy = -(y1 > y0 ? (int64_t)y1 - y0 : (int64_t)y0 - y1);
    const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = dx + dy, x = x0, y = y0;
    for (int64_t k = 0;; k++) {
        plot(k, x, y);
        if (x == x1 && y == y1) break;
        const int64_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
}

inline bool in_draw_area(int64_t x, int64_t y) {
    return x >= g_psx_soft_draw_left && x <= g_psx_soft_draw_right && y >= g_psx_soft_draw_top &&
           y <= g_psx_soft_draw_bottom && x >= 0 && x < kW && y >= 0 && y < kH;
}

}  // namespace

void psx_soft_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    const SoftWriteMode m = psx_soft_write_mode();
    bresenham(x0, y0, x1, y1, [&](int64_t, int64_t x, int64_t y) {
        if (in_draw_area(x, y)) psx_soft_put(&g_psx_soft_vram[y * kW + x], c, m.semi, 0, m);
    });
}

void psx_soft_draw_line_shaded(int32_t x0, int32_t y0, uint16_t c0, int32_t x1, int32_t y1, uint16_t c1) {
    const SoftWriteMode m = psx_soft_write_mode();
    const int64_t adx = x1 > x0 ? (int64_t)x1 - x0 : (int64_t)x0 - x1;
    const int64_t ady = y1 > y0 ? (int64_t)y1 - y0 : (int64_t)y0 - y1;
    int64_t n = adx > ady ? adx : ady;
    if (n < 1) n = 1;
    const int64_t r0 = c0 & 31, g0 = (c0 >> 5) & 31, b0 = (c0 >> 10) & 31;
    const int64_t dr = (int64_t)(c1 & 31) - r0, dg = (int64_t)((c1 >> 5) & 31) - g0,
                  db = (int64_t)((c1 >> 10) & 31) - b0;
    bresenham(x0, y0, x1, y1, [&](int64_t k, int64_t x, int64_t y) {
        if (!in_draw_area(x, y)) return;
        // Integer division rounds toward zero, so the last point is exactly c1.
        const int64_t r = r0 + k * dr / n, g = g0 + k * dg / n, b = b0 + k * db / n;
        psx_soft_put(&g_psx_soft_vram[y * kW + x], (uint16_t)(r | g << 5 | b << 10), m.semi, 0, m);
    });
}

// ---- fills, copies and transfers: wrap at the VRAM edges ----

void psx_soft_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (w <= 0 || h <= 0) return;
    // Past one full turn the wrap only revisits pixels already set.
    if (w > kW) w = kW;
    if (h > kH) h = kH;
    for (int32_t r = 0; r < h; r++)
        for (int32_t i = 0; i < w; i++) vram_at((int64_t)x + i, (int64_t)y + r) = c;
}

void psx_soft_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // A row is read whole before it is written, so columns past one full turn
    // would only write the same source pixels again; cap at the row buffer.
    if (w > kW) w = kW;
    const uint16_t check = g_psx_soft_mask_check ? 0x8000 : 0;
    const uint16_t set = g_psx_soft_mask_set ? 0x8000 : 0;
    uint16_t buf[kW];
    // Rows go in increasing order: a copy to a lower overlapping position
    // reads rows that earlier iterations already overwrote.
    for (int64_t r = 0; r < h; r++) {
        for (int32_t i = 0; i < w; i++) buf[i] = vram_at((int64_t)sx + i, sy + r);
        for (int32_t i = 0; i < w; i++) {
            uint16_t &p = vram_at((int64_t)dx + i, dy + r);
            if (p & check) continue;
            p = (uint16_t)(buf[i] | set);
        }
    }
}

void psx_soft_write_pixel(int32_t x, int32_t y, uint16_t c) { vram_at(x, y) = c; }

uint16_t psx_soft_read_pixel(int32_t x, int32_t y) { return vram_at(x, y); }

void psx_soft_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src) {
    if (!src || w <= 0 || h <= 0) return;
    for (int64_t r = 0; r < h; r++)
        for (int64_t i = 0; i < w; i++) vram_at(x + i, y + r) = src[r * w + i];
}

void psx_soft_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst) {
    if (!dst || w <= 0 || h <= 0) return;
    for (int64_t r = 0; r < h; r++)
        for (int64_t i = 0; i < w; i++) dst[r * w + i] = vram_at(x + i, y + r);
}

// ---- the table ----

const RendererOps g_psx_soft_ops = {
    "software",
    psx_soft_init,
    psx_soft_set_scale,
    psx_soft_get_scale,
    psx_soft_set_filter,
    psx_soft_get_filter,
    psx_soft_set_semi,
    psx_soft_set_mask,
    psx_soft_set_texture_window,
    psx_soft_set_texture_colour,
    psx_soft_fill_rect,
    psx_soft_copy_rect,
    psx_soft_draw_tri_flat,
    psx_soft_draw_tri_shaded,
    psx_soft_draw_tri_textured,
    psx_soft_draw_tri_shaded_textured,
    psx_soft_draw_rect_flat,
    psx_soft_draw_rect_textured,
    psx_soft_draw_rect_textured_scaled,
    psx_soft_draw_line_flat,
    psx_soft_draw_line_shaded,
    psx_soft_read_rgba,
    psx_soft_read_rgba_scaled,
    psx_soft_write_pixel,
    psx_soft_read_pixel,
    psx_soft_write_rect,
    psx_soft_read_rect,
    psx_soft_set_draw_area,
    psx_soft_get_draw_area,
    psx_soft_set_draw_offset,
    // Wide canvases come with supersampling; the slots are optional.
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};
