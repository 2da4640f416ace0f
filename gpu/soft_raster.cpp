// Software rasterizer: the drawing state, the pixel rules for untextured
// primitives, fills, copies and transfers, and the "software" table.
// Coverage, shading and line stepping follow the console's integer rules;
// nothing is dithered.
#include "gpu/soft_raster.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>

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
int32_t g_psx_soft_mod_r = 128, g_psx_soft_mod_g = 128, g_psx_soft_mod_b = 128;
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

// One span of a flat colour, both ends included. Without mask checking or
// blending every pixel gets the same value, stored row-wide.
inline void put_span(uint16_t *row, int32_t xb, int32_t xe, uint16_t c, const SoftWriteMode &m) {
    if (!m.check && !m.semi) {
        std::fill(row + xb, row + xe + 1, (uint16_t)(c | m.set));
        return;
    }
    for (int32_t x = xb; x <= xe; x++) psx_soft_put(row + x, c, m.semi, 0, m);
}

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
    g_psx_soft_mod_r = g_psx_soft_mod_g = g_psx_soft_mod_b = 128;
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
    // Channels are 0..255 by contract; the mask keeps a stray value in 8 bits.
    g_psx_soft_mod_r = r & 255;
    g_psx_soft_mod_g = g & 255;
    g_psx_soft_mod_b = b & 255;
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
    psx_soft_scan_tri(t, xs, ys, [&](int32_t y, int32_t xb, int32_t xe) {
        put_span(t->pixels + (size_t)y * (size_t)t->width, xb, xe, c, m);
    });
}

namespace {

// Whether both ends of a channel's span lie in 0..255 before clamping.
inline bool in_chan8(int64_t a, int64_t b) {
    constexpr int64_t kTop = (int64_t)256 << PSX_SOFT_FRAC;
    return a >= 0 && b >= 0 && a < kTop && b < kTop;
}

}  // namespace

void psx_soft_raster_tri_shaded(const SoftTarget *t, int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1,
                                uint32_t c1, int32_t x2, int32_t y2, uint32_t c2) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const SoftPlaneFrame f = psx_soft_plane_frame(xs, ys);
    if (f.det == 0) return;
    SoftPlane pl[3];
    for (int ch = 0; ch < 3; ch++) {
        const int sh = 8 * ch;
        pl[ch] = psx_soft_plane(f, (int32_t)((c0 >> sh) & 255), (int32_t)((c1 >> sh) & 255),
                                (int32_t)((c2 >> sh) & 255));
    }
    const SoftWriteMode m = psx_soft_write_mode();
    psx_soft_scan_tri(t, xs, ys, [&](int32_t y, int32_t xb, int32_t xe) {
        int64_t r = psx_soft_plane_at(f, pl[0], xb, y), g = psx_soft_plane_at(f, pl[1], xb, y),
                b = psx_soft_plane_at(f, pl[2], xb, y);
        uint16_t *row = t->pixels + (size_t)y * (size_t)t->width;
        const int64_t last = xe - xb;
        if (!m.semi && !m.check && in_chan8(r, r + pl[0].dx * last) && in_chan8(g, g + pl[1].dx * last) &&
            in_chan8(b, b + pl[2].dx * last)) {
            // Plain writes of a span whose channels need no clamping (a
            // plane is linear: both ends in range put every pixel in range).
            for (int32_t x = xb; x <= xe; x++) {
                row[x] = (uint16_t)((r >> (PSX_SOFT_FRAC + 3)) | (g >> (PSX_SOFT_FRAC + 3)) << 5 |
                                    (b >> (PSX_SOFT_FRAC + 3)) << 10 | m.set);
                r += pl[0].dx;
                g += pl[1].dx;
                b += pl[2].dx;
            }
            return;
        }
        for (int32_t x = xb; x <= xe; x++) {
            // 8-bit channels reduced to 5 bits by dropping the low 3.
            const uint16_t c = (uint16_t)(psx_soft_chan8(r) >> 3 | (psx_soft_chan8(g) >> 3) << 5 |
                                          (psx_soft_chan8(b) >> 3) << 10);
            psx_soft_put(row + x, c, m.semi, 0, m);
            r += pl[0].dx;
            g += pl[1].dx;
            b += pl[2].dx;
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
    if (xb > xe) return;
    const SoftWriteMode m = psx_soft_write_mode();
    for (int64_t py = yb; py <= ye; py++)
        put_span(t->pixels + (size_t)py * (size_t)t->width, (int32_t)xb, (int32_t)xe, c, m);
}

// ---- drawing slots ----

void psx_soft_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_flat(&t, x0, y0, x1, y1, x2, y2, c);
    SoftTarget st;
    int32_t v[6] = {x0, y0, x1, y1, x2, y2};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, v, 6))
        psx_soft_raster_tri_flat(&st, v[0], v[1], v[2], v[3], v[4], v[5], c);
    SoftTarget wt;
    int32_t wx[3] = {x0, x1, x2}, wy[3] = {y0, y1, y2};
    if (psx_soft_wide_target(&wt) && psx_soft_wide_map_x(wx, 3, psx_soft_wide_stretch()) &&
        psx_soft_scale_coords(wt.scale, wy, 3))
        psx_soft_raster_tri_flat(&wt, wx[0], wy[0], wx[1], wy[1], wx[2], wy[2], c);
}

void psx_soft_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                              int32_t x2, int32_t y2, uint32_t c2) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_shaded(&t, x0, y0, c0, x1, y1, c1, x2, y2, c2);
    SoftTarget st;
    int32_t v[6] = {x0, y0, x1, y1, x2, y2};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, v, 6))
        psx_soft_raster_tri_shaded(&st, v[0], v[1], c0, v[2], v[3], c1, v[4], v[5], c2);
    SoftTarget wt;
    int32_t wx[3] = {x0, x1, x2}, wy[3] = {y0, y1, y2};
    if (psx_soft_wide_target(&wt) && psx_soft_wide_map_x(wx, 3, psx_soft_wide_stretch()) &&
        psx_soft_scale_coords(wt.scale, wy, 3))
        psx_soft_raster_tri_shaded(&wt, wx[0], wy[0], c0, wx[1], wy[1], c1, wx[2], wy[2], c2);
}

void psx_soft_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_rect_flat(&t, x, y, w, h, c);
    SoftTarget st;
    int32_t v[4] = {x, y, w, h};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, v, 4))
        psx_soft_raster_rect_flat(&st, v[0], v[1], v[2], v[3], c);
    SoftTarget wt;
    if (!psx_soft_wide_target(&wt)) return;
    int32_t wy[2] = {y, h};
    if (!psx_soft_scale_coords(wt.scale, wy, 2)) return;
    // A rectangle over the whole display also clears the margins.
    if (psx_soft_wide_covers_display(x, w)) {
        psx_soft_raster_rect_flat(&wt, 0, wy[0], wt.width, wy[1], c);
        return;
    }
    int32_t ex[2] = {x, (int32_t)((int64_t)x + w > PSX_SOFT_MAX_COORD ? PSX_SOFT_MAX_COORD : x + w)};
    if (psx_soft_wide_map_x(ex, 2, psx_soft_wide_stretch()))
        psx_soft_raster_rect_flat(&wt, ex[0], wy[0], ex[1] - ex[0], wy[1], c);
}

namespace {

// The console's line stepper: k = max(|dx|, |dy|) steps after swapping the
// ends so that x never decreases; each axis moves by delta * 2^32 / k,
// rounded away from zero, from the pixel's middle less 1024 (for y only
// when it steps upward). plot(i, x, y, swapped) gets the k + 1 points.
template <typename PlotFn>
void line_walk(int64_t x0, int64_t y0, int64_t x1, int64_t y1, PlotFn &&plot) {
    for (int64_t v : {x0, y0, x1, y1})
        if (v < -PSX_SOFT_MAX_COORD || v > PSX_SOFT_MAX_COORD) return;
    const bool swapped = x0 > x1;
    if (swapped) {
        int64_t k = x0;
        x0 = x1;
        x1 = k;
        k = y0;
        y0 = y1;
        y1 = k;
    }
    const int64_t dx = x1 - x0, dy = y1 - y0;
    const int64_t k = dx > (dy < 0 ? -dy : dy) ? dx : (dy < 0 ? -dy : dy);
    if (k > PSX_SOFT_MAX_SPAN) return;
    if (k == 0) {
        plot((int64_t)0, x0, y0, swapped, (int64_t)0);
        return;
    }
    auto step = [k](int64_t d) {
        const int64_t n = d * ((int64_t)1 << 32);
        int64_t q = n / k;
        if (n % k != 0) q += n < 0 ? -1 : 1;
        return q;
    };
    const int64_t sx = step(dx), sy = step(dy);
    int64_t x = x0 * ((int64_t)1 << 32) + ((int64_t)1 << 31) - 1024;
    int64_t y = y0 * ((int64_t)1 << 32) + ((int64_t)1 << 31) - (dy < 0 ? 1024 : 0);
    for (int64_t i = 0; i <= k; i++) {
        plot(i, x >> 32, y >> 32, swapped, k);
        x += sx;
        y += sy;
    }
}

inline bool in_draw_area(int64_t x, int64_t y) {
    return x >= g_psx_soft_draw_left && x <= g_psx_soft_draw_right && y >= g_psx_soft_draw_top &&
           y <= g_psx_soft_draw_bottom && x >= 0 && x < kW && y >= 0 && y < kH;
}

}  // namespace

namespace {

// Where a line's points go besides native VRAM: the copy's block of each
// point inside the drawing area, and the selected canvas's block of every
// point (the canvas keeps what leaves the display sideways). Lines are
// never stretched.
struct LineTargets {
    SoftTarget ss, wide;
    bool has_ss, has_wide;

    LineTargets() {
        has_ss = psx_soft_scaled_target(&ss);
        has_wide = psx_soft_wide_target(&wide);
    }
    void point(int64_t x, int64_t y, uint16_t c, const SoftWriteMode &m) const {
        if (in_draw_area(x, y)) {
            psx_soft_put(&g_psx_soft_vram[y * kW + x], c, m.semi, 0, m);
            if (has_ss) psx_soft_block_point(&ss, x * ss.scale, y * ss.scale, c);
        }
        int32_t wx[1] = {(int32_t)x};
        if (has_wide && psx_soft_wide_map_x(wx, 1, false)) psx_soft_block_point(&wide, wx[0], y * wide.scale, c);
    }
};

}  // namespace

void psx_soft_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c) {
    const SoftWriteMode m = psx_soft_write_mode();
    const LineTargets to;
    line_walk(x0, y0, x1, y1, [&](int64_t, int64_t x, int64_t y, bool, int64_t) { to.point(x, y, c, m); });
}

void psx_soft_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1) {
    const SoftWriteMode m = psx_soft_write_mode();
    const LineTargets to;
    line_walk(x0, y0, x1, y1, [&](int64_t i, int64_t x, int64_t y, bool swapped, int64_t k) {
        if (!to.has_wide && !in_draw_area(x, y)) return;
        // The colours swap with the ends; each 8-bit channel steps by
        // (c1 - c0) * 4096 / k, truncated, from c0 * 4096 + 2048.
        const uint32_t a = swapped ? c1 : c0, z = swapped ? c0 : c1;
        uint16_t out = 0;
        for (int ch = 0; ch < 3; ch++) {
            const int64_t ca = (a >> (8 * ch)) & 255, cz = (z >> (8 * ch)) & 255;
            const int64_t st = k ? (cz - ca) * 4096 / k : 0;
            const int64_t v = ca * 4096 + 2048 + i * st;
            out = (uint16_t)(out | ((v >> 15) & 31) << (5 * ch));
        }
        to.point(x, y, out, m);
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
    psx_soft_ss_fill(x, y, w, h, c);
}

void psx_soft_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
    if (w <= 0 || h <= 0) return;
    // A row is read whole before it is written, so columns past one full turn
    // would only write the same source pixels again; cap at the row buffer.
    if (w > kW) w = kW;
    const uint16_t check = g_psx_soft_mask_check ? 0x8000 : 0;
    const uint16_t set = g_psx_soft_mask_set ? 0x8000 : 0;
    uint16_t buf[kW];
    // Which destination pixels the mask check let through; the copy's
    // blocks follow the native decision.
    uint8_t written[kW];
    // Rows go in increasing order: a copy to a lower overlapping position
    // reads rows that earlier iterations already overwrote.
    for (int64_t r = 0; r < h; r++) {
        for (int32_t i = 0; i < w; i++) buf[i] = vram_at((int64_t)sx + i, sy + r);
        for (int32_t i = 0; i < w; i++) {
            uint16_t &p = vram_at((int64_t)dx + i, dy + r);
            written[i] = !(p & check);
            if (!written[i]) continue;
            p = (uint16_t)(buf[i] | set);
        }
        psx_soft_ss_copy_row(sx, sy + r, dx, dy + r, w, written);
    }
}

void psx_soft_write_pixel(int32_t x, int32_t y, uint16_t c) {
    vram_at(x, y) = c;
    psx_soft_ss_pixel(x, y, c);
}

uint16_t psx_soft_read_pixel(int32_t x, int32_t y) { return vram_at(x, y); }

void psx_soft_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src) {
    if (!src || w <= 0 || h <= 0) return;
    for (int64_t r = 0; r < h; r++)
        for (int64_t i = 0; i < w; i++) {
            vram_at(x + i, y + r) = src[r * w + i];
            psx_soft_ss_pixel(x + i, y + r, src[r * w + i]);
        }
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
    psx_soft_wide_configure,
    psx_soft_wide_select,
    psx_soft_wide_deselect,
    psx_soft_wide_fill,
    psx_soft_wide_read_rgba,
};
