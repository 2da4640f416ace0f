// Software texturing: texel addressing through texture page, CLUT and
// texture window, transparency, modulation, the bilinear filter with its
// per-primitive clamp, and the textured raster routines. All texel reads come
// from native VRAM.
#include "gpu/soft_raster.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Everything a texel lookup needs, taken from the state once per primitive.
struct TexCtx {
    const uint16_t *vram;
    int32_t base_x;     // page x in pixels
    int32_t page_y;     // 0 or 256
    int32_t depth;      // 0 4-bit, 1 8-bit, 2 and 3 direct
    size_t clut_row;    // first pixel of the CLUT's row
    int32_t clut_x;
    int32_t and_u, or_u, and_v, or_v;  // texture window as masks
    bool window;        // a window is active: the filter does not clamp
};

TexCtx make_ctx(uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    TexCtx c;
    c.vram = g_psx_soft_vram;
    c.base_x = (tpage & 15) * 64;
    c.page_y = (tpage & 16) ? 256 : 0;
    c.depth = (tpage >> 7) & 3;
    c.clut_row = (size_t)(clut_y & 511) * 1024;
    c.clut_x = clut_x;
    // With both masks zero these leave u and v unchanged, so they can apply
    // unconditionally.
    c.and_u = ~(g_psx_soft_twin_mask_x * 8) & 255;
    c.or_u = (g_psx_soft_twin_mask_x & g_psx_soft_twin_off_x) * 8;
    c.and_v = ~(g_psx_soft_twin_mask_y * 8) & 255;
    c.or_v = (g_psx_soft_twin_mask_y & g_psx_soft_twin_off_y) * 8;
    c.window = g_psx_soft_twin_mask_x != 0 || g_psx_soft_twin_mask_y != 0;
    return c;
}

// Texel at u, v, of which only the low 8 bits count (the window masks
// keep no more). Depth -1 reads the depth from the context; the raster loops
// use the fixed depths so that the lookup has no branch per pixel.
template <int Depth = -1>
inline uint16_t fetch(const TexCtx &c, uint32_t u, uint32_t v) {
    u = (u & (uint32_t)c.and_u) | (uint32_t)c.or_u;
    v = (v & (uint32_t)c.and_v) | (uint32_t)c.or_v;
    // page_y + v stays below 512, and a 4-bit page's columns below 1024.
    const uint16_t *row = c.vram + (size_t)(c.page_y + v) * 1024;
    const int32_t depth = Depth < 0 ? c.depth : Depth;
    uint32_t index;
    if (depth == 0)
        index = (row[c.base_x + (u >> 2)] >> (4 * (u & 3))) & 15;
    else if (depth == 1)
        index = (row[(c.base_x + (u >> 1)) & 1023] >> (8 * (u & 1))) & 255;
    else
        return row[(c.base_x + u) & 1023];
    return c.vram[c.clut_row + (size_t)((c.clut_x + index) & 1023)];
}

inline int32_t clamp_to(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

uint16_t bilinear(const TexCtx &c, float u, float v) {
    const float fu_floor = std::floor(u), fv_floor = std::floor(v);
    const int64_t iu = (int64_t)fu_floor, iv = (int64_t)fv_floor;
    // Texel centres sit at +0.5: the fraction picks the neighbour side.
    const int32_t fu = clamp_to((int32_t)((u - fu_floor) * 256.0f), 0, 255);
    const int32_t fv = clamp_to((int32_t)((v - fv_floor) * 256.0f), 0, 255);
    const int32_t wx = fu < 128 ? 128 - fu : fu - 128;
    const int32_t wy = fv < 128 ? 128 - fv : fv - 128;
    int32_t u0 = (int32_t)(iu & 255), u1 = (int32_t)((fu < 128 ? iu - 1 : iu + 1) & 255);
    int32_t v0 = (int32_t)(iv & 255), v1 = (int32_t)((fv < 128 ? iv - 1 : iv + 1) & 255);
    if (!c.window) {
        u0 = clamp_to(u0, g_psx_soft_u_min, g_psx_soft_u_max);
        u1 = clamp_to(u1, g_psx_soft_u_min, g_psx_soft_u_max);
        v0 = clamp_to(v0, g_psx_soft_v_min, g_psx_soft_v_max);
        v1 = clamp_to(v1, g_psx_soft_v_min, g_psx_soft_v_max);
    }
    const uint16_t t[4] = {fetch(c, u0, v0), fetch(c, u1, v0), fetch(c, u0, v1), fetch(c, u1, v1)};
    int32_t w[4] = {(256 - wx) * (256 - wy), wx * (256 - wy), (256 - wx) * wy, wx * wy};
    int32_t total = 0, stp = 0;
    for (int k = 0; k < 4; k++) {
        if (t[k] == 0) w[k] = 0;
        total += w[k];
        if (t[k] & 0x8000) stp += w[k];
    }
    // Less than half coverage reads as transparent.
    if (total < 32768) return 0;
    uint32_t out = 0;
    for (int sh = 0; sh < 15; sh += 5) {
        int32_t sum = 0;
        for (int k = 0; k < 4; k++) sum += ((t[k] >> sh) & 31) * w[k];
        out |= (uint32_t)(sum / total) << sh;
    }
    if (2 * stp >= total) out |= 0x8000;
    return (uint16_t)out;
}

// Modulated colour of a texel by an 8-bit colour: per channel
// min(31, (channel * m) >> 7), so 128 leaves the texel as it is.
inline uint16_t modulate(uint16_t texel, int32_t mr, int32_t mg, int32_t mb) {
    int32_t r = ((texel & 31) * mr) >> 7, g = (((texel >> 5) & 31) * mg) >> 7, b = (((texel >> 10) & 31) * mb) >> 7;
    if (r > 31) r = 31;
    if (g > 31) g = 31;
    if (b > 31) b = 31;
    return (uint16_t)(r | g << 5 | b << 10);
}

// Colours of n texels (a multiple of 8) modulated by three 8-bit planes
// given as 32-bit fixed-point starts and steps per pixel, whose integer parts
// are known to lie within 0..255. Eight pixels per step where SSE2 is there.
void modulate_span(const uint16_t *texels, uint16_t *out, int32_t n, uint32_t r, uint32_t g, uint32_t b,
                   uint32_t dr, uint32_t dg, uint32_t db) {
#ifdef __SSE2__
    const __m128i lanes = _mm_set_epi32(3, 2, 1, 0);
    auto plane = [&](uint32_t start, uint32_t step, __m128i *lo, __m128i *hi, __m128i *adv) {
        // start + lane * step, with the lane product from 16-bit pieces
        // (SSE2 has no 32-bit lane multiply).
        const __m128i st = _mm_set_epi32((int)(3 * step), (int)(2 * step), (int)step, 0);
        (void)lanes;
        *lo = _mm_add_epi32(_mm_set1_epi32((int)start), st);
        *hi = _mm_add_epi32(*lo, _mm_set1_epi32((int)(4 * step)));
        *adv = _mm_set1_epi32((int)(8 * step));
    };
    __m128i rl, rh, ra, gl, gh, ga, bl, bh, ba;
    plane(r, dr, &rl, &rh, &ra);
    plane(g, dg, &gl, &gh, &ga);
    plane(b, db, &bl, &bh, &ba);
    const __m128i five = _mm_set1_epi16(31), top = _mm_set1_epi16((short)0x8000);
    for (int32_t i = 0; i < n; i += 8) {
        const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i *>(texels + i));
        const __m128i mr = _mm_packs_epi32(_mm_srai_epi32(rl, PSX_SOFT_FRAC), _mm_srai_epi32(rh, PSX_SOFT_FRAC));
        const __m128i mg = _mm_packs_epi32(_mm_srai_epi32(gl, PSX_SOFT_FRAC), _mm_srai_epi32(gh, PSX_SOFT_FRAC));
        const __m128i mb = _mm_packs_epi32(_mm_srai_epi32(bl, PSX_SOFT_FRAC), _mm_srai_epi32(bh, PSX_SOFT_FRAC));
        // Products are at most 31 * 255, so 16 bits hold them.
        __m128i cr = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(t, five), mr), 7);
        __m128i cg = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 5), five), mg), 7);
        __m128i cb = _mm_srli_epi16(_mm_mullo_epi16(_mm_and_si128(_mm_srli_epi16(t, 10), five), mb), 7);
        cr = _mm_min_epi16(cr, five);
        cg = _mm_min_epi16(cg, five);
        cb = _mm_min_epi16(cb, five);
        const __m128i c = _mm_or_si128(_mm_or_si128(cr, _mm_slli_epi16(cg, 5)), _mm_slli_epi16(cb, 10));
        (void)top;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), c);
        rl = _mm_add_epi32(rl, ra);
        rh = _mm_add_epi32(rh, ra);
        gl = _mm_add_epi32(gl, ga);
        gh = _mm_add_epi32(gh, ga);
        bl = _mm_add_epi32(bl, ba);
        bh = _mm_add_epi32(bh, ba);
    }
#else
    for (int32_t i = 0; i < n; i++) {
        const uint32_t k = (uint32_t)i;
        out[i] = modulate(texels[i], (int32_t)(r + k * dr) >> PSX_SOFT_FRAC, (int32_t)(g + k * dg) >> PSX_SOFT_FRAC,
                          (int32_t)(b + k * db) >> PSX_SOFT_FRAC);
    }
#endif
}

// The three channel tables of one modulation colour, each entry already in
// its channel's position; rebuilt only when the colour changes.
struct ModTable {
    int32_t key = -1;
    uint16_t r[32], g[32], b[32];
};
ModTable g_mod_table;

const ModTable &mod_table(int32_t mr, int32_t mg, int32_t mb) {
    const int32_t key = mr | mg << 8 | mb << 16;
    if (g_mod_table.key != key) {
        for (int32_t v = 0; v < 32; v++) {
            g_mod_table.r[v] = modulate((uint16_t)v, mr, 0, 0);
            g_mod_table.g[v] = modulate((uint16_t)(v << 5), 0, mg, 0);
            g_mod_table.b[v] = modulate((uint16_t)(v << 10), 0, 0, mb);
        }
        g_mod_table.key = key;
    }
    return g_mod_table;
}

// Steps after the texel is known: transparency, the colour, blending only
// for texels with bit 15, and the write. The texel's bit 15 is stored (with
// the set-mask bit), as the console and the OpenGL backend do.
inline void put_colour(uint16_t *p, uint16_t texel, uint16_t colour, const SoftWriteMode &m) {
    const uint16_t stp = texel & 0x8000;
    psx_soft_put(p, colour, m.semi && stp, stp, m);
}

// Texel with the state's modulation colour (or raw).
template <bool Raw>
inline void put_texel(uint16_t *p, uint16_t texel, const ModTable &mt, const SoftWriteMode &m) {
    if (texel == 0) return;
    if constexpr (Raw)
        put_colour(p, texel, texel & 0x7FFF, m);
    else
        put_colour(p, texel, (uint16_t)(mt.r[texel & 31] | mt.g[(texel >> 5) & 31] | mt.b[(texel >> 10) & 31]), m);
}

// Texel with a per-pixel modulation colour (or raw).
template <bool Raw>
inline void put_texel(uint16_t *p, uint16_t texel, int32_t mr, int32_t mg, int32_t mb, const SoftWriteMode &m) {
    if (texel == 0) return;
    if constexpr (Raw)
        put_colour(p, texel, texel & 0x7FFF, m);
    else
        put_colour(p, texel, modulate(texel, mr, mg, mb), m);
}

// Modulation by 128 returns every channel unchanged, the same as the raw
// path, so neutral modulation takes the cheaper raw loop.
inline bool state_raw() {
    return g_psx_soft_raw != 0 || (g_psx_soft_mod_r == 128 && g_psx_soft_mod_g == 128 && g_psx_soft_mod_b == 128);
}

// Runs body.operator()<Depth, Filter, Raw>() with the variant in force; the
// filtered variants share one run-time depth.
template <typename Body>
inline void with_variant(const TexCtx &c, bool filter, bool raw, Body &&body) {
    if (filter) {
        if (raw) body.template operator()<-1, true, true>();
        else body.template operator()<-1, true, false>();
        return;
    }
    switch (c.depth) {
        case 0:
            if (raw) body.template operator()<0, false, true>();
            else body.template operator()<0, false, false>();
            break;
        case 1:
            if (raw) body.template operator()<1, false, true>();
            else body.template operator()<1, false, false>();
            break;
        default:
            if (raw) body.template operator()<2, false, true>();
            else body.template operator()<2, false, false>();
            break;
    }
}

// Final step of every UV bound: a range crossing a 256 boundary wraps, so
// it cannot clamp and becomes the whole page.
void finish_bounds(int64_t u_min, int64_t v_min, int64_t u_max, int64_t v_max) {
    if ((u_min >> 8) != (u_max >> 8)) {
        g_psx_soft_u_min = 0;
        g_psx_soft_u_max = 255;
    } else {
        g_psx_soft_u_min = (int32_t)(u_min & 255);
        g_psx_soft_u_max = (int32_t)(u_max & 255);
    }
    if ((v_min >> 8) != (v_max >> 8)) {
        g_psx_soft_v_min = 0;
        g_psx_soft_v_max = 255;
    } else {
        g_psx_soft_v_min = (int32_t)(v_min & 255);
        g_psx_soft_v_max = (int32_t)(v_max & 255);
    }
}

// Bounds of a 1:1 sprite.
void rect_uv_bounds(int32_t u, int32_t v, int32_t w, int32_t h) {
    finish_bounds(u, v, w > 0 ? (int64_t)u + w - 1 : u, h > 0 ? (int64_t)v + h - 1 : v);
}

// Bounds of a stretched sprite: u1 and v1 are exclusive unless mirrored.
void rect_scaled_uv_bounds(int32_t u0, int32_t v0, int32_t u1, int32_t v1) {
    finish_bounds(u0 < u1 ? u0 : u1, v0 < v1 ? v0 : v1, u0 >= u1 ? u0 : (int64_t)u1 - 1,
                  v0 >= v1 ? v0 : (int64_t)v1 - 1);
}

struct RectClip {
    int64_t xb, xe, yb, ye;
};

// The rectangle limited to the clip rectangle and the target; empty when
// xb > xe or yb > ye.
RectClip clip_rect(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h) {
    RectClip r{x, (int64_t)x + w - 1, y, (int64_t)y + h - 1};
    if (r.xb < t->clip_left) r.xb = t->clip_left;
    if (r.xb < 0) r.xb = 0;
    if (r.xe > t->clip_right) r.xe = t->clip_right;
    if (r.xe > t->width - 1) r.xe = t->width - 1;
    if (r.yb < t->clip_top) r.yb = t->clip_top;
    if (r.yb < 0) r.yb = 0;
    if (r.ye > t->clip_bottom) r.ye = t->clip_bottom;
    if (r.ye > t->height - 1) r.ye = t->height - 1;
    return r;
}

}  // namespace

uint16_t psx_soft_fetch_texel(int32_t u, int32_t v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    return fetch(make_ctx(tpage, clut_x, clut_y), u & 255, v & 255);
}

uint16_t psx_soft_fetch_bilinear(float u, float v, uint16_t tpage, uint16_t clut_x, uint16_t clut_y) {
    return bilinear(make_ctx(tpage, clut_x, clut_y), u, v);
}

void psx_soft_tri_uv_bounds(int32_t x0, int32_t x1, int32_t x2, int32_t y0, int32_t y1, int32_t y2, int32_t u0,
                            int32_t u1, int32_t u2, int32_t v0, int32_t v1, int32_t v2) {
    int32_t u_min = u0, u_max = u0, v_min = v0, v_max = v0;
    for (int32_t u : {u1, u2}) {
        if (u < u_min) u_min = u;
        if (u > u_max) u_max = u;
    }
    for (int32_t v : {v1, v2}) {
        if (v < v_min) v_min = v;
        if (v > v_max) v_max = v;
    }
    // Zero when the coordinate does not change along one screen axis (the
    // sign of the sum does not matter, so x and y share the form); the filter
    // would then reach one texel past the primitive's last one.
    // 128-bit so that no 32-bit coordinate can overflow the products.
    auto axis_sum = [](__int128 a0, __int128 a1, __int128 a2, __int128 p0, __int128 p1, __int128 p2) {
        return a0 * (p2 - p1) + a1 * (p0 - p2) + a2 * (p1 - p0);
    };
    const bool flat_axis = axis_sum(u0, u1, u2, x0, x1, x2) == 0 || axis_sum(u0, u1, u2, y0, y1, y2) == 0 ||
                           axis_sum(v0, v1, v2, x0, x1, x2) == 0 || axis_sum(v0, v1, v2, y0, y1, y2) == 0;
    if (flat_axis) {
        if (u_max > u_min) u_max--;
        if (v_max > v_min) v_max--;
    }
    finish_bounds(u_min, v_min, u_max, v_max);
}

// ---- raster routines ----

// Texel at plane values u, v: the integer parts, or the filtered sample at
// the fixed-point position.
template <int Depth, bool Filter>
inline uint16_t sample_plane(const TexCtx &c, int64_t u, int64_t v) {
    if constexpr (Filter) {
        constexpr float kOne = 1.0f / (float)(1 << PSX_SOFT_FRAC);
        return bilinear(c, (float)u * kOne, (float)v * kOne);
    }
    return fetch<Depth>(c, (uint32_t)(u >> PSX_SOFT_FRAC), (uint32_t)(v >> PSX_SOFT_FRAC));
}

void psx_soft_raster_tri_textured(const SoftTarget *t, int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1,
                                  int32_t y1, int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2,
                                  int32_t v2, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const SoftPlaneFrame f = psx_soft_plane_frame(xs, ys);
    if (f.det == 0) return;
    // Texture coordinates are 8-bit by contract.
    const SoftPlane pu = psx_soft_plane(f, u0 & 255, u1 & 255, u2 & 255),
                    pv = psx_soft_plane(f, v0 & 255, v1 & 255, v2 & 255);
    const TexCtx c = make_ctx(tpage, clut_x, clut_y);
    const SoftWriteMode m = psx_soft_write_mode();
    const ModTable &mt = mod_table(g_psx_soft_mod_r, g_psx_soft_mod_g, g_psx_soft_mod_b);
    with_variant(c, g_psx_soft_filter != 0, state_raw(), [&]<int Depth, bool Filter, bool Raw>() {
        psx_soft_scan_tri(t, xs, ys, [&](int32_t y, int32_t xb, int32_t xe) {
            int64_t u = psx_soft_plane_at(f, pu, xb, y), v = psx_soft_plane_at(f, pv, xb, y);
            uint16_t *row = t->pixels + (size_t)y * (size_t)t->width;
            if (Filter || t->scale <= 1) {
                for (int32_t x = xb; x <= xe; x++) {
                    put_texel<Raw>(row + x, sample_plane<Depth, Filter>(c, u, v), mt, m);
                    u += pu.dx;
                    v += pv.dx;
                }
            } else {
                // At a scale above 1 neighbouring pixels mostly read the same
                // texel: it is looked up again only when the whole-texel
                // coordinates change (only their low 8 bits address it). At
                // scale 1 the test would cost more than it saves.
                // The colour and the stored value go with the texel.
                const bool store_only = !m.check && !m.semi;
                uint32_t last = ~0u;
                uint16_t texel = 0, colour = 0, out = 0;
                for (int32_t x = xb; x <= xe; x++) {
                    const uint32_t tu = (uint32_t)(u >> PSX_SOFT_FRAC) & 255, tv = (uint32_t)(v >> PSX_SOFT_FRAC) & 255;
                    u += pu.dx;
                    v += pv.dx;
                    const uint32_t key = tu | tv << 8;
                    if (key != last) {
                        texel = fetch<Depth>(c, tu, tv);
                        if constexpr (Raw)
                            colour = texel & 0x7FFF;
                        else
                            colour = (uint16_t)(mt.r[texel & 31] | mt.g[(texel >> 5) & 31] | mt.b[(texel >> 10) & 31]);
                        out = (uint16_t)(colour | (texel & 0x8000) | m.set);
                        last = key;
                    }
                    if (texel == 0) continue;
                    if (store_only)
                        row[x] = out;
                    else
                        put_colour(row + x, texel, colour, m);
                }
            }
        });
    });
}

void psx_soft_raster_tri_shaded_textured(const SoftTarget *t, int32_t x0, int32_t y0, int32_t u0, int32_t v0,
                                         uint32_t c0, int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                         int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                         uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int32_t raw) {
    const int32_t xs[3] = {x0, x1, x2}, ys[3] = {y0, y1, y2};
    const SoftPlaneFrame f = psx_soft_plane_frame(xs, ys);
    if (f.det == 0) return;
    // Texture coordinates are 8-bit by contract.
    const SoftPlane pu = psx_soft_plane(f, u0 & 255, u1 & 255, u2 & 255),
                    pv = psx_soft_plane(f, v0 & 255, v1 & 255, v2 & 255);
    SoftPlane pc[3];  // 8-bit red, green, blue
    for (int ch = 0; ch < 3; ch++) {
        const int sh = 8 * ch;
        pc[ch] = psx_soft_plane(f, (int32_t)((c0 >> sh) & 255), (int32_t)((c1 >> sh) & 255),
                                (int32_t)((c2 >> sh) & 255));
    }
    const TexCtx c = make_ctx(tpage, clut_x, clut_y);
    const SoftWriteMode m = psx_soft_write_mode();
    // Inside a triangle the colour planes stay within 0..255 while the
    // truncation error, below one unit per pixel of spread, is under half a
    // step: spreads up to 2048 need no clamp (the native ones always do).
    const bool clamp = psx_soft_tri_spread(xs, ys) > 2048;
    with_variant(c, g_psx_soft_filter != 0, raw != 0, [&]<int Depth, bool Filter, bool Raw>() {
        psx_soft_scan_tri(t, xs, ys, [&](int32_t y, int32_t xb, int32_t xe) {
            int64_t u = psx_soft_plane_at(f, pu, xb, y), v = psx_soft_plane_at(f, pv, xb, y);
            int64_t r = psx_soft_plane_at(f, pc[0], xb, y), g = psx_soft_plane_at(f, pc[1], xb, y),
                    b = psx_soft_plane_at(f, pc[2], xb, y);
            uint16_t *row = t->pixels + (size_t)y * (size_t)t->width;
            // Per chunk: the texels first, then their colours over a fixed
            // count (straight-line work the compiler can vectorize), then
            // the writes. Without clamping the colour planes lie within
            // 0..2^20 at every drawn pixel, so 32-bit wrapping sums give
            // them exactly.
            constexpr int32_t kChunk = 32;
            uint16_t texels[kChunk], colours[kChunk];
            for (int32_t x = xb; x <= xe; x += kChunk) {
                const int32_t n = xe - x + 1 < kChunk ? xe - x + 1 : kChunk;
                for (int32_t i = 0; i < n; i++) {
                    texels[i] = sample_plane<Depth, Filter>(c, u, v);
                    u += pu.dx;
                    v += pv.dx;
                }
                uint16_t *p = row + x;
                if constexpr (Raw) {
                    for (int32_t i = 0; i < n; i++) put_texel<true>(p + i, texels[i], 0, 0, 0, m);
                    continue;
                }
                if (clamp) {
                    for (int32_t i = 0; i < n; i++) {
                        colours[i] = modulate(texels[i], psx_soft_chan8(r), psx_soft_chan8(g), psx_soft_chan8(b));
                        r += pc[0].dx;
                        g += pc[1].dx;
                        b += pc[2].dx;
                    }
                } else {
                    for (int32_t i = n; i < kChunk; i++) texels[i] = 0;
                    modulate_span(texels, colours, kChunk, (uint32_t)r, (uint32_t)g, (uint32_t)b,
                                  (uint32_t)pc[0].dx, (uint32_t)pc[1].dx, (uint32_t)pc[2].dx);
                    r += (int64_t)n * pc[0].dx;
                    g += (int64_t)n * pc[1].dx;
                    b += (int64_t)n * pc[2].dx;
                }
                if (!m.check && !m.semi) {
                    // Without mask checking or blending a pixel is only stored.
                    for (int32_t i = 0; i < n; i++)
                        if (texels[i] != 0) p[i] = (uint16_t)(colours[i] | (texels[i] & 0x8000) | m.set);
                } else {
                    for (int32_t i = 0; i < n; i++)
                        if (texels[i] != 0) put_colour(p + i, texels[i], colours[i], m);
                }
            }
        });
    });
}

void psx_soft_raster_rect_textured(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h, int32_t u,
                                   int32_t v, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (w <= 0 || h <= 0) return;
    const RectClip rc = clip_rect(t, x, y, w, h);
    if (rc.xb > rc.xe || rc.yb > rc.ye) return;
    const TexCtx c = make_ctx(tpage, clut_x, clut_y);
    const SoftWriteMode m = psx_soft_write_mode();
    const ModTable &mt = mod_table(g_psx_soft_mod_r, g_psx_soft_mod_g, g_psx_soft_mod_b);
    const int64_t s = t->scale > 0 ? t->scale : 1;
    with_variant(c, g_psx_soft_filter != 0, state_raw(), [&]<int Depth, bool Filter, bool Raw>() {
        if constexpr (Filter) {
            for (int64_t py = rc.yb; py <= rc.ye; py++) {
                const int64_t i = py - y;
                uint16_t *row = t->pixels + (size_t)py * (size_t)t->width;
                for (int64_t px = rc.xb, k = rc.xb - x; px <= rc.xe; px++, k++)
                    put_texel<Raw>(row + px,
                                   bilinear(c, (float)u + (float)k / (float)s, (float)v + (float)i / (float)s), mt,
                                   m);
            }
        } else if (s == 1) {
            // Native: one texel per pixel, nothing to share.
            for (int64_t py = rc.yb; py <= rc.ye; py++) {
                const uint32_t tv = (uint32_t)((v + py - y) & 255);
                uint16_t *row = t->pixels + (size_t)py * (size_t)t->width;
                for (int64_t px = rc.xb; px <= rc.xe; px++)
                    put_texel<Raw>(row + px, fetch<Depth>(c, (uint32_t)((u + px - x) & 255), tv), mt, m);
            }
        } else {
            // Target pixel (x + k, y + i) shows texel (u + k / s, v + i / s):
            // each texel of a native row is looked up and coloured once, in
            // runs of columns, then written to its s x s block (less where
            // the clip cuts the block).
            constexpr int64_t kRun = 256;
            uint16_t texels[kRun], colours[kRun];
            const int64_t n_first = (rc.xb - x) / s, n_last = (rc.xe - x) / s;
            for (int64_t nb = n_first; nb <= n_last; nb += kRun) {
                const int64_t ne = nb + kRun - 1 < n_last ? nb + kRun - 1 : n_last;
                int64_t cached = -1;
                for (int64_t py = rc.yb; py <= rc.ye; py++) {
                    const int64_t nr = (py - y) / s;
                    if (nr != cached) {
                        for (int64_t n = nb; n <= ne; n++) {
                            const uint16_t tx = fetch<Depth>(c, (uint32_t)((u + n) & 255), (uint32_t)((v + nr) & 255));
                            texels[n - nb] = tx;
                            if constexpr (Raw)
                                colours[n - nb] = tx & 0x7FFF;
                            else
                                colours[n - nb] =
                                    (uint16_t)(mt.r[tx & 31] | mt.g[(tx >> 5) & 31] | mt.b[(tx >> 10) & 31]);
                        }
                        cached = nr;
                    }
                    uint16_t *row = t->pixels + (size_t)py * (size_t)t->width;
                    for (int64_t n = nb; n <= ne; n++) {
                        const uint16_t tx = texels[n - nb];
                        if (tx == 0) continue;
                        const int64_t b0 = x + n * s, b1 = b0 + s - 1;
                        const int64_t p0 = b0 > rc.xb ? b0 : rc.xb, p1 = b1 < rc.xe ? b1 : rc.xe;
                        if (!m.check && !m.semi) {
                            // Nothing to read back: the block's span is only stored.
                            const uint16_t out = (uint16_t)(colours[n - nb] | (tx & 0x8000) | m.set);
                            for (int64_t px = p0; px <= p1; px++) row[px] = out;
                        } else {
                            for (int64_t px = p0; px <= p1; px++) put_colour(row + px, tx, colours[n - nb], m);
                        }
                    }
                }
            }
        }
    });
}

void psx_soft_raster_rect_textured_scaled(const SoftTarget *t, int32_t x, int32_t y, int32_t w, int32_t h,
                                          int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint16_t clut_x,
                                          uint16_t clut_y, uint16_t tpage) {
    if (w <= 0 || h <= 0) return;
    const RectClip rc = clip_rect(t, x, y, w, h);
    if (rc.xb > rc.xe || rc.yb > rc.ye) return;
    const TexCtx c = make_ctx(tpage, clut_x, clut_y);
    const SoftWriteMode m = psx_soft_write_mode();
    const ModTable &mt = mod_table(g_psx_soft_mod_r, g_psx_soft_mod_g, g_psx_soft_mod_b);
    const int64_t du = (int64_t)u1 - u0, dv = (int64_t)v1 - v0;
    // j * |du| / w by whole steps plus remainder; the sign is applied after,
    // which is the division rounding toward zero.
    const int64_t adu = du < 0 ? -du : du, su = du < 0 ? -1 : 1;
    const int64_t step_q = adu / w, step_r = adu % w;
    with_variant(c, g_psx_soft_filter != 0, state_raw(), [&]<int Depth, bool Filter, bool Raw>() {
        for (int64_t py = rc.yb; py <= rc.ye; py++) {
            const int64_t i = py - y;
            const int64_t tv = (v0 + i * dv / h) & 255;
            uint16_t *row = t->pixels + (size_t)py * (size_t)t->width;
            int64_t j = rc.xb - x, q = j * adu / w, rem = j * adu % w;
            for (int64_t px = rc.xb; px <= rc.xe; px++, j++) {
                uint16_t texel;
                if constexpr (Filter)
                    texel = bilinear(c, (float)u0 + (float)du * (float)j / (float)w,
                                     (float)v0 + (float)dv * (float)i / (float)h);
                else
                    texel = fetch<Depth>(c, (int32_t)((u0 + su * q) & 255), (int32_t)tv);
                put_texel<Raw>(row + px, texel, mt, m);
                q += step_q;
                rem += step_r;
                if (rem >= w) {
                    rem -= w;
                    q++;
                }
            }
        }
    });
}

// ---- drawing slots ----

namespace {

// Collinear vertices give no texture gradient. The differences need 33 bits,
// their products up to 66.
bool collinear(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    return ((__int128)y2 - y0) * ((__int128)x1 - x0) == ((__int128)x2 - x0) * ((__int128)y1 - y0);
}

}  // namespace

void psx_soft_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (collinear(x0, y0, x1, y1, x2, y2)) return;
    if (g_psx_soft_filter) psx_soft_tri_uv_bounds(x0, x1, x2, y0, y1, y2, u0, u1, u2, v0, v1, v2);
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_textured(&t, x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, clut_x, clut_y, tpage);
    SoftTarget st;
    int32_t p[6] = {x0, y0, x1, y1, x2, y2};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, p, 6))
        psx_soft_raster_tri_textured(&st, p[0], p[1], u0, v0, p[2], p[3], u1, v1, p[4], p[5], u2, v2, clut_x, clut_y,
                                     tpage);
    SoftTarget wt;
    int32_t wx[3] = {x0, x1, x2}, wy[3] = {y0, y1, y2};
    if (psx_soft_wide_target(&wt) && psx_soft_wide_map_x(wx, 3, psx_soft_wide_stretch()) &&
        psx_soft_scale_coords(wt.scale, wy, 3))
        psx_soft_raster_tri_textured(&wt, wx[0], wy[0], u0, v0, wx[1], wy[1], u1, v1, wx[2], wy[2], u2, v2, clut_x,
                                     clut_y, tpage);
}

void psx_soft_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                       int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                       int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                       uint16_t clut_x, uint16_t clut_y, uint16_t tpage, int32_t raw) {
    if (collinear(x0, y0, x1, y1, x2, y2)) return;
    if (g_psx_soft_filter) psx_soft_tri_uv_bounds(x0, x1, x2, y0, y1, y2, u0, u1, u2, v0, v1, v2);
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_tri_shaded_textured(&t, x0, y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, clut_x,
                                        clut_y, tpage, raw);
    SoftTarget st;
    int32_t p[6] = {x0, y0, x1, y1, x2, y2};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, p, 6))
        psx_soft_raster_tri_shaded_textured(&st, p[0], p[1], u0, v0, c0, p[2], p[3], u1, v1, c1, p[4], p[5], u2, v2,
                                            c2, clut_x, clut_y, tpage, raw);
    SoftTarget wt;
    int32_t wx[3] = {x0, x1, x2}, wy[3] = {y0, y1, y2};
    if (psx_soft_wide_target(&wt) && psx_soft_wide_map_x(wx, 3, psx_soft_wide_stretch()) &&
        psx_soft_scale_coords(wt.scale, wy, 3))
        psx_soft_raster_tri_shaded_textured(&wt, wx[0], wy[0], u0, v0, c0, wx[1], wy[1], u1, v1, c1, wx[2], wy[2], u2,
                                            v2, c2, clut_x, clut_y, tpage, raw);
}

void psx_soft_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                 uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (g_psx_soft_filter) rect_uv_bounds(u, v, w, h);
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_rect_textured(&t, x, y, w, h, u, v, clut_x, clut_y, tpage);
    SoftTarget st;
    int32_t p[4] = {x, y, w, h};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, p, 4))
        psx_soft_raster_rect_textured(&st, p[0], p[1], p[2], p[3], u, v, clut_x, clut_y, tpage);
    SoftTarget wt;
    int32_t wy[2] = {y, h};
    if (!psx_soft_wide_target(&wt) || !psx_soft_scale_coords(wt.scale, wy, 2)) return;
    const bool stretch = psx_soft_wide_stretch();
    int32_t ex[2] = {x, (int32_t)((int64_t)x + w > PSX_SOFT_MAX_COORD ? PSX_SOFT_MAX_COORD : x + w)};
    if (!psx_soft_wide_map_x(ex, 2, stretch)) return;
    if (!stretch) {
        psx_soft_raster_rect_textured(&wt, ex[0], wy[0], ex[1] - ex[0], wy[1], u, v, clut_x, clut_y, tpage);
        return;
    }
    // Stretched: the texture range spread over the new width.
    if (ex[1] - ex[0] > 0 && wy[1] > 0)
        psx_soft_raster_rect_textured_scaled(&wt, ex[0], wy[0], ex[1] - ex[0], wy[1], u, v, u + w, v + h, clut_x,
                                             clut_y, tpage);
}

void psx_soft_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                        int32_t u1, int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t tpage) {
    if (g_psx_soft_filter) rect_scaled_uv_bounds(u0, v0, u1, v1);
    const SoftTarget t = psx_soft_native_target();
    psx_soft_raster_rect_textured_scaled(&t, x, y, w, h, u0, v0, u1, v1, clut_x, clut_y, tpage);
    SoftTarget st;
    int32_t p[4] = {x, y, w, h};
    if (psx_soft_scaled_target(&st) && psx_soft_scale_coords(st.scale, p, 4))
        psx_soft_raster_rect_textured_scaled(&st, p[0], p[1], p[2], p[3], u0, v0, u1, v1, clut_x, clut_y, tpage);
    SoftTarget wt;
    int32_t wy[2] = {y, h};
    if (!psx_soft_wide_target(&wt) || !psx_soft_scale_coords(wt.scale, wy, 2)) return;
    int32_t ex[2] = {x, (int32_t)((int64_t)x + w > PSX_SOFT_MAX_COORD ? PSX_SOFT_MAX_COORD : x + w)};
    if (psx_soft_wide_map_x(ex, 2, psx_soft_wide_stretch()) && ex[1] - ex[0] > 0 && wy[1] > 0)
        psx_soft_raster_rect_textured_scaled(&wt, ex[0], wy[0], ex[1] - ex[0], wy[1], u0, v0, u1, v1, clut_x, clut_y,
                                             tpage);
}
