// Software read-out and the supersampled copy of VRAM: a 1024s x 512s image
// that every drawing operation also draws into, at s times the resolution,
// so that the host can present sharper polygons. Texture reads and every
// guest-visible read stay on native VRAM: the copy never feeds back.
#include "gpu/soft_raster.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "gpu/gpu.h"
#include "gpu/widescreen.h"

static void free_canvases();

uint16_t *g_psx_soft_ss = nullptr;
int32_t g_psx_soft_scale = 1;

namespace {

// 5-bit channel to 8 bits: the top bits repeat so that 31 reads 255.
inline uint32_t widen(uint32_t c5) { return (c5 << 3) | (c5 >> 2); }

inline uint32_t to_rgba(uint16_t p) {
    return 0xFF000000u | widen(p & 31) << 16 | widen((p >> 5) & 31) << 8 | widen((p >> 10) & 31);
}

inline int64_t ss_w() { return (int64_t)PSX_VRAM_WIDTH * g_psx_soft_scale; }
inline int64_t ss_h() { return (int64_t)PSX_VRAM_HEIGHT * g_psx_soft_scale; }

// Scaled pixel at (x, y), both wrapping modulo the scaled size (a power of
// two times s, so the native wrap is taken first).
inline uint16_t *ss_at(int64_t x, int64_t y) {
    const int64_t w = ss_w(), h = ss_h();
    x %= w;
    y %= h;
    if (x < 0) x += w;
    if (y < 0) y += h;
    return g_psx_soft_ss + (size_t)y * (size_t)w + (size_t)x;
}

// The s x s block of native pixel (x, y), wrapped, set to c.
inline void ss_block(int64_t x, int64_t y, uint16_t c) {
    const int64_t s = g_psx_soft_scale;
    const int64_t bx = (x & (PSX_VRAM_WIDTH - 1)) * s, by = (y & (PSX_VRAM_HEIGHT - 1)) * s;
    for (int64_t r = 0; r < s; r++) {
        uint16_t *row = g_psx_soft_ss + (size_t)(by + r) * (size_t)ss_w() + (size_t)bx;
        for (int64_t i = 0; i < s; i++) row[i] = c;
    }
}

}  // namespace

// ---- the scale ----

void psx_soft_set_scale(int32_t n) {
    std::free(g_psx_soft_ss);
    g_psx_soft_ss = nullptr;
    g_psx_soft_scale = 1;
    // Canvases are sized by the scale: they go with it.
    free_canvases();
    if (n <= 1) return;
    const int32_t s = n > 4 ? 4 : n;
    // Zero-filled: the copy holds only what is drawn after this call.
    g_psx_soft_ss = static_cast<uint16_t *>(
        std::calloc((size_t)PSX_VRAM_WIDTH * s * (size_t)PSX_VRAM_HEIGHT * s, sizeof(uint16_t)));
    // A failed allocation leaves scale 1.
    if (g_psx_soft_ss) g_psx_soft_scale = s;
}

int32_t psx_soft_get_scale(void) { return g_psx_soft_scale; }

bool psx_soft_scaled_target(SoftTarget *t) {
    if (!g_psx_soft_ss) return false;
    const int32_t s = g_psx_soft_scale;
    t->pixels = g_psx_soft_ss;
    t->width = PSX_VRAM_WIDTH * s;
    t->height = PSX_VRAM_HEIGHT * s;
    t->scale = s;
    t->clip_left = g_psx_soft_draw_left * s;
    t->clip_top = g_psx_soft_draw_top * s;
    t->clip_right = g_psx_soft_draw_right * s + s - 1;
    t->clip_bottom = g_psx_soft_draw_bottom * s + s - 1;
    return true;
}

bool psx_soft_scale_coords(int32_t s, int32_t *v, int n) {
    for (int k = 0; k < n; k++) {
        const int64_t x = (int64_t)v[k] * s;
        // Far coordinates would leave 32 bits; the raster routines refuse
        // them anyway.
        if (x < -PSX_SOFT_MAX_COORD || x > PSX_SOFT_MAX_COORD) return false;
        v[k] = (int32_t)x;
    }
    return true;
}

// ---- the copy's share of each operation ----

void psx_soft_block_point(const SoftTarget *t, int64_t px, int64_t py, uint16_t c) {
    const SoftWriteMode m = psx_soft_write_mode();
    const int64_t s = t->scale;
    for (int64_t y = py; y < py + s; y++) {
        if (y < t->clip_top || y > t->clip_bottom || y < 0 || y >= t->height) continue;
        for (int64_t x = px; x < px + s; x++) {
            if (x < t->clip_left || x > t->clip_right || x < 0 || x >= t->width) continue;
            psx_soft_put(t->pixels + (size_t)y * (size_t)t->width + (size_t)x, c, m.semi, 0, m);
        }
    }
}

void psx_soft_ss_fill(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) {
    if (!g_psx_soft_ss || w <= 0 || h <= 0) return;
    if (w > PSX_VRAM_WIDTH) w = PSX_VRAM_WIDTH;
    if (h > PSX_VRAM_HEIGHT) h = PSX_VRAM_HEIGHT;
    const int64_t s = g_psx_soft_scale, sw = ss_w();
    const int64_t x0 = (int64_t)(x & (PSX_VRAM_WIDTH - 1)) * s, y0 = (int64_t)(y & (PSX_VRAM_HEIGHT - 1)) * s;
    const int64_t cols = (int64_t)w * s;
    for (int64_t r = 0; r < (int64_t)h * s; r++) {
        uint16_t *row = ss_at(0, y0 + r);
        // At most two runs: up to the right edge, then from column 0.
        const int64_t first = cols < sw - x0 ? cols : sw - x0;
        for (int64_t i = 0; i < first; i++) row[x0 + i] = c;
        for (int64_t i = 0; i < cols - first; i++) row[i] = c;
    }
}

void psx_soft_ss_copy_row(int32_t sx, int64_t sy, int32_t dx, int64_t dy, int32_t w, const uint8_t *written) {
    if (!g_psx_soft_ss || w <= 0) return;
    const int64_t s = g_psx_soft_scale;
    // One native row of blocks: s rows of w*s pixels.
    static uint16_t tmp[4 * 4 * PSX_VRAM_WIDTH];
    const int64_t cols = (int64_t)w * s;
    for (int64_t r = 0; r < s; r++)
        for (int64_t i = 0; i < cols; i++) tmp[r * cols + i] = *ss_at((int64_t)sx * s + i, sy * s + r);
    const uint16_t set = g_psx_soft_mask_set ? 0x8000 : 0;
    for (int64_t n = 0; n < w; n++) {
        if (!written[n]) continue;
        for (int64_t r = 0; r < s; r++)
            for (int64_t i = 0; i < s; i++)
                *ss_at(((int64_t)dx + n) * s + i, dy * s + r) = (uint16_t)(tmp[r * cols + n * s + i] | set);
    }
}

void psx_soft_ss_pixel(int64_t x, int64_t y, uint16_t c) {
    if (g_psx_soft_ss) ss_block(x, y, c);
}

// ---- read-out ----

int32_t psx_soft_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!dst || w <= 0 || h <= 0) return 0;
    for (int64_t r = 0; r < h; r++) {
        uint8_t *out = dst + r * (int64_t)stride;
        const uint16_t *row = g_psx_soft_vram + (size_t)((y + r) & (PSX_VRAM_HEIGHT - 1)) * PSX_VRAM_WIDTH;
        for (int64_t i = 0; i < w; i++) {
            const uint32_t px = to_rgba(row[(x + i) & (PSX_VRAM_WIDTH - 1)]);
            std::memcpy(out + i * 4, &px, 4);
        }
    }
    return (int32_t)((int64_t)w * h);
}

int32_t psx_soft_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h) {
    if (!g_psx_soft_ss || g_psx_soft_scale <= 1) return psx_soft_read_rgba(dst, stride, x, y, w, h);
    if (!dst || w <= 0 || h <= 0) return 0;
    const int64_t s = g_psx_soft_scale;
    const int64_t ow = (int64_t)w * s, oh = (int64_t)h * s;
    const int64_t x0 = (int64_t)(x & (PSX_VRAM_WIDTH - 1)) * s, y0 = (int64_t)(y & (PSX_VRAM_HEIGHT - 1)) * s;
    for (int64_t r = 0; r < oh; r++) {
        uint8_t *out = dst + r * (int64_t)stride;
        const uint16_t *row = ss_at(0, y0 + r);
        const int64_t sw = ss_w();
        for (int64_t i = 0; i < ow; i++) {
            const uint32_t px = to_rgba(row[(x0 + i) % sw]);
            std::memcpy(out + i * 4, &px, 4);
        }
    }
    return (int32_t)(ow * oh);
}

// ---- wide canvases ----
//
// Up to four surfaces, each a display buffer widened by a margin on both
// sides, keyed by the buffer's VRAM x. Canvas column c is native x
// origin - m + c / s; canvas row r is native row r / s.

int32_t g_psx_ws_stretch_on = 1;
int32_t g_psx_ws_stretch_pct = 0;

struct Canvas {
    int32_t key;
    uint16_t *buf;
};
static Canvas g_canvas[4] = {{-1, nullptr}, {-1, nullptr}, {-1, nullptr}, {-1, nullptr}};
static int32_t g_wide_w = 0, g_wide_m = 0, g_selected = -1, g_origin = 0;

static void free_canvases() {
    for (Canvas &c : g_canvas) {
        std::free(c.buf);
        c.buf = nullptr;
        c.key = -1;
    }
    g_selected = -1;
}

namespace {

int32_t find_canvas(int32_t x) {
    for (int32_t i = 0; i < 4; i++)
        if (g_canvas[i].buf && g_canvas[i].key == x) return i;
    return -1;
}

int32_t find_or_alloc(int32_t x) {
    const int32_t found = find_canvas(x);
    if (found >= 0) return found;
    for (int32_t i = 0; i < 4; i++) {
        if (g_canvas[i].buf) continue;
        const size_t n = (size_t)g_wide_w * g_psx_soft_scale * (size_t)PSX_VRAM_HEIGHT * g_psx_soft_scale;
        g_canvas[i].buf = static_cast<uint16_t *>(std::calloc(n, sizeof(uint16_t)));
        if (!g_canvas[i].buf) return -1;  // silent: no canvas
        g_canvas[i].key = x;
        return i;
    }
    return -1;
}

}  // namespace

void psx_soft_wide_configure(int32_t w, int32_t m) {
    if (w <= 0) {
        free_canvases();
        g_wide_w = g_wide_m = 0;
        return;
    }
    // Far widths would overflow the canvas arithmetic; no display is wider
    // than 640 plus its margins.
    if (w > 4096) w = 4096;
    if (w != g_wide_w) free_canvases();
    g_wide_w = w;
    g_wide_m = m;
}

void psx_soft_wide_select(int32_t x) {
    g_origin = x;
    g_selected = g_wide_w > 0 ? find_or_alloc(x) : -1;
}

void psx_soft_wide_deselect(void) { g_selected = -1; }

SoftWideSelection psx_soft_wide_selection() { return SoftWideSelection{g_selected, g_origin}; }

void psx_soft_wide_restore(SoftWideSelection sel) {
    // Slots are only freed by a new scale or width; a slot freed meanwhile
    // is not selected again.
    g_selected = sel.slot >= 0 && sel.slot < 4 && g_canvas[sel.slot].buf ? sel.slot : -1;
    g_origin = sel.origin;
}

void psx_soft_wide_fill(int32_t x, int32_t y, int32_t h, uint16_t c) {
    if (g_wide_w <= 0) return;
    const int32_t i = find_or_alloc(x);
    if (i < 0) return;
    const int64_t s = g_psx_soft_scale, cw = (int64_t)g_wide_w * s, ch = (int64_t)PSX_VRAM_HEIGHT * s;
    int64_t r0 = (int64_t)y * s, r1 = ((int64_t)y + h) * s;
    if (r0 < 0) r0 = 0;
    if (r1 > ch) r1 = ch;
    for (int64_t r = r0; r < r1; r++)
        for (int64_t k = 0; k < cw; k++) g_canvas[i].buf[(size_t)(r * cw + k)] = c;
}

int32_t psx_soft_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t h) {
    const int32_t i = find_canvas(x);
    if (!dst || i < 0 || g_wide_w <= 0 || h <= 0) return 0;
    const int64_t s = g_psx_soft_scale, cw = (int64_t)g_wide_w * s, ch = (int64_t)PSX_VRAM_HEIGHT * s;
    for (int64_t r = 0; r < (int64_t)h * s; r++) {
        int64_t src = (int64_t)y * s + r;
        src = src < 0 ? 0 : (src > ch - 1 ? ch - 1 : src);
        uint8_t *out = dst + r * (int64_t)stride;
        for (int64_t k = 0; k < cw; k++) {
            const uint32_t px = to_rgba(g_canvas[i].buf[(size_t)(src * cw + k)]);
            std::memcpy(out + k * 4, &px, 4);
        }
    }
    return (int32_t)(cw * h * s);
}

int32_t psx_soft_wide_export(uint32_t *dst, int32_t capacity, int32_t *out_w, int32_t *out_h, int32_t x) {
    const int32_t i = find_canvas(x);
    if (!dst || i < 0 || g_wide_w <= 0) return 0;
    const int64_t s = g_psx_soft_scale, cw = (int64_t)g_wide_w * s, ch = (int64_t)PSX_VRAM_HEIGHT * s;
    if ((int64_t)capacity < cw * ch) return 0;
    for (int64_t k = 0; k < cw * ch; k++) dst[k] = to_rgba(g_canvas[i].buf[k]);
    if (out_w) *out_w = (int32_t)cw;
    if (out_h) *out_h = (int32_t)ch;
    return (int32_t)(cw * ch);
}

int32_t psx_soft_wide_width(void) { return g_wide_w; }

void psx_soft_wide_draw_tile16(int32_t display_y, int32_t x, int32_t y, int32_t u, int32_t v, int32_t clut_x,
                               int32_t clut_y, uint16_t tpage, uint32_t c24, int32_t semi_enabled, int32_t semi_mode,
                               int32_t raw) {
    SoftTarget t;
    if (!psx_soft_wide_target(&t)) return;
    // The state keeps 8-bit channels: the 5-bit colour of c24 is its top
    // five bits of each byte.
    g_psx_soft_mod_r = (int32_t)(c24 & 0xF8);
    g_psx_soft_mod_g = (int32_t)((c24 >> 8) & 0xF8);
    g_psx_soft_mod_b = (int32_t)((c24 >> 16) & 0xF8);
    g_psx_soft_raw = raw != 0;
    g_psx_soft_semi_enabled = semi_enabled != 0;
    g_psx_soft_semi_mode = semi_mode & 3;
    const int64_t s = t.scale, top = (int64_t)display_y * s, bottom = ((int64_t)display_y + 240) * s - 1;
    t.clip_left = 0;
    t.clip_right = t.width - 1;
    // Far rows leave nothing to draw; the clamp keeps them in 32 bits.
    t.clip_top = (int32_t)(top < 0 ? 0 : (top > t.height ? t.height : top));
    t.clip_bottom = (int32_t)(bottom < -1 ? -1 : (bottom > t.height - 1 ? t.height - 1 : bottom));
    int32_t ex[1] = {x}, ey[2] = {y, 16};
    if (psx_soft_wide_map_x(ex, 1, false) && psx_soft_scale_coords(t.scale, ey, 2))
        psx_soft_raster_rect_textured(&t, ex[0], ey[0], ey[1], ey[1], u, v, (uint16_t)clut_x, (uint16_t)clut_y, tpage);
}

bool psx_soft_wide_target(SoftTarget *t) {
    if (g_selected < 0 || g_wide_w <= 0) return false;
    const int32_t s = g_psx_soft_scale;
    t->pixels = g_canvas[g_selected].buf;
    t->width = g_wide_w * s;
    t->height = PSX_VRAM_HEIGHT * s;
    t->scale = s;
    t->clip_left = 0;
    t->clip_top = g_psx_soft_draw_top * s;
    t->clip_right = g_wide_w * s - 1;
    t->clip_bottom = (g_psx_soft_draw_bottom + 1) * s - 1;
    return true;
}

bool psx_soft_wide_map_x(int32_t *x, int n, bool stretch) {
    const int64_t s = g_psx_soft_scale;
    const int64_t inner = (int64_t)g_wide_w - 2 * g_wide_m;
    for (int k = 0; k < n; k++) {
        int64_t v = x[k];
        if (stretch && inner > 0) {
            const float c = (float)g_origin + (float)inner / 2.0f;
            const float kf = g_psx_ws_stretch_pct > 0 ? (float)g_psx_ws_stretch_pct / 100.0f
                                                      : (float)g_wide_w / (float)inner;
            v = (int64_t)std::round(((float)v - c) * kf + c);
        }
        v = s * (v + g_wide_m - g_origin);
        if (v < -PSX_SOFT_MAX_COORD || v > PSX_SOFT_MAX_COORD) return false;
        x[k] = (int32_t)v;
    }
    return true;
}

bool psx_soft_wide_stretch(void) {
    if (!g_psx_ws_stretch_on || g_wide_w <= 0) return false;
    return psx_ws_prim_is_tagged(g_psx_gpu.gp0_cmd_buf) != 0;
}

bool psx_soft_wide_covers_display(int32_t x, int32_t w) {
    const int64_t inner = (int64_t)g_wide_w - 2 * g_wide_m;
    return inner >= 1 && x <= g_origin && (int64_t)x + w >= g_origin + inner;
}
