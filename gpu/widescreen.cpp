// Widescreen adaptation. Widescreen is off (mode 0) until the front end
// configures it; with it off the ratio is 1:1, no frame is suppressed, the X
// margin is 0 and every hook leaves guest values as they are.
#include "gpu/widescreen.h"

#include <cstdlib>

#include "frontend/frame.h"

int32_t g_psx_ws_mode = 0;
int32_t g_psx_ws_squash_num = 1;
int32_t g_psx_ws_squash_den = 1;
int32_t g_psx_ws_backdrop_margin = 0;
int32_t g_psx_ws_hud_from_interp = 0;
uint32_t g_psx_ws_bd_lo = 0;
uint32_t g_psx_ws_bd_hi = 0;
WsBackdropEntry g_psx_ws_backdrop_ring[PSX_WS_BACKDROP_RING];
uint32_t g_psx_ws_backdrop_seq = 0;
int32_t g_psx_ws_shaded_poly = 0;
uint64_t g_psx_ws_shaded_poly_frame = 0;

namespace {
uint32_t g_x_sites[PSX_WS_MAX_X_SITES];
int32_t g_x_site_count = 0;
}  // namespace

int32_t psx_ws_is_suppressed(void) { return 0; }

int32_t psx_ws_native_wide_active(void) { return g_psx_ws_mode == 2 && !psx_ws_is_suppressed() ? 1 : 0; }
int32_t psx_ws_native_wide_active_for_interp(void) { return psx_ws_native_wide_active(); }

void psx_ws_set_x_sites(const uint32_t *addresses, int32_t n) {
    g_x_site_count = 0;
    if (!addresses || n <= 0) return;
    if (n > PSX_WS_MAX_X_SITES) n = PSX_WS_MAX_X_SITES;
    for (int32_t i = 0; i < n; i++) g_x_sites[i] = addresses[i] & 0x1FFFFFFFu;
    g_x_site_count = n;
}

int32_t psx_ws_is_x_site(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    for (int32_t i = 0; i < g_x_site_count; i++)
        if (g_x_sites[i] == p) return 1;
    return 0;
}

int16_t psx_ws_squash_x(int16_t x) {
    // 1:1 until the squash ratio is configured.
    return x;
}

int32_t psx_ws_screen_x_test(int32_t x, uint32_t limit) {
    // With no margin the widened test is the guest's own unsigned compare.
    return (uint32_t)x < limit ? 1 : 0;
}

int32_t psx_ws_scan_screen_bounds(const uint32_t *words, uint32_t n) {
    if (!words) return 0;
    bool x_bound = false, y_bound = false;
    for (uint32_t i = 0; i < n; i++) {
        if ((words[i] >> 26) != 0x0B) continue;
        const uint32_t imm = words[i] & 0xFFFF;
        if (imm == 320 || imm == 321) x_bound = true;
        if (imm == 224 || imm == 241) y_bound = true;
    }
    return x_bound && y_bound ? 1 : 0;
}

// Native-wide mode cannot be configured yet, so there is no margin.
int32_t psx_ws_margin_pixels(void) { return 0; }

// No guest function tags sprites yet, and with a 1:1 ratio no sprite is squashed.
int32_t psx_ws_tag_lookup(int32_t *) { return 0; }
int32_t psx_ws_squash_sprite(int32_t *, int32_t) { return 0; }

int32_t psx_ws_backdrop_widen(int32_t value, int32_t right_edge, int32_t width_cols) {
    if (g_psx_ws_mode != 2 || psx_ws_is_suppressed()) return value;
    const int32_t from_interp = g_psx_ws_hud_from_interp;
    g_psx_ws_hud_from_interp = 0;
    const int32_t m = g_psx_ws_backdrop_margin;
    int32_t result;
    if (m < 0) result = right_edge ? 0x7FFF : 0;
    else if (m == 0) result = value;
    else result = right_edge ? value + m : value - m;
    if (!from_interp)
        psx_ws_backdrop_ring_add(0, right_edge ? 2 : 1, std::abs(width_cols), value, result, 0, 0, 0, 0, 0);
    return result;
}

void psx_ws_backdrop_ring_add(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                              int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl) {
    WsBackdropEntry &e = g_psx_ws_backdrop_ring[g_psx_ws_backdrop_seq & (PSX_WS_BACKDROP_RING - 1)];
    e.f = (uint32_t)g_psx_frame_count;
    e.pc = pc;
    e.k = kind;
    e.wc = wc;
    e.o = o;
    e.fin = fin;
    e.ext = ext;
    e.cam = cam;
    e.cnt = (int32_t)cnt;
    e.base = base;
    e.dl = dl;
    g_psx_ws_backdrop_seq++;
}

void psx_ws_set_full_2d(int32_t on) { (void)on; }
