// Widescreen adaptation. Widescreen is off (mode 0) until the front end
// configures it; with it off the ratio is 1:1, no frame is suppressed, the X
// margin is 0 and every hook leaves guest values as they are.
#include "gpu/widescreen.h"

#include <cstdio>
#include <cstdlib>

#include "core/gte.h"
#include "core/psx_core.h"
#include "devices/mdec.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"

// Decides whether a 4:3 guest picture is widened and supplies the numbers for it. Mode 1 pulls X
// coordinates together by a reduced ratio; mode 2 leaves them alone and adds a margin on each
// side; psx_ws_is_suppressed gates both. Sprite tagging stores an anchor under a packet address,
// and the primitive queries find it again through the GP0 source address, so the tag has to be
// made before the primitive is processed. Everything is shared through plain globals without
// locking, and most ages are measured against g_psx_frame_count.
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

int32_t g_psx_ws_aspect_w = 4, g_psx_ws_aspect_h = 3;
uint32_t g_psx_ws_sprite_anchor_addr = 0;
int32_t g_psx_ws_hud_squash = 0;
int32_t g_psx_ws_full_2d = 0;
int32_t g_psx_ws_margin_override = -1;
// Lies 1000 frames before zero in wrapping arithmetic, so tag_recent is false at frame 0 until a
// sprite is really tagged.
uint64_t g_psx_ws_last_tag_frame = (uint64_t)-1000;
WsTagEntry g_psx_ws_tags[PSX_WS_TAG_SLOTS];
int32_t g_psx_ws_dbg_mode = 0;
uint32_t g_psx_ws_dbg_lo = 0, g_psx_ws_dbg_hi = 0;
uint16_t g_psx_ws_dbg_clut = 0;
uint32_t g_psx_ws_dbg_matched = 0, g_psx_ws_dbg_matched_tagged = 0;
uint32_t g_psx_ws_src_lo = 0, g_psx_ws_src_hi = 0;

namespace {
uint32_t g_x_sites[PSX_WS_MAX_X_SITES];
int32_t g_x_site_count = 0;

// Suppression verdict of one frame (the GTE test is not cached).
int64_t g_verdict_frame = -1;
int32_t g_verdict = 0;
// -1 until the environment switch is read.
int32_t g_force_2d = -1;
// Running matched counts of the debug modes.
uint32_t g_dbg_count = 0, g_dbg_count_tagged = 0;
// Frame that g_psx_ws_src_lo/hi belong to.
uint64_t g_src_frame = (uint64_t)-1;

int32_t gcd(int32_t a, int32_t b) {
    while (b) {
        const int32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// The display width W.
int32_t display_w() {
    if (g_psx_gpu.hres2) return 368;
    static const int32_t w[4] = {256, 320, 512, 640};
    return w[g_psx_gpu.hres1 & 3];
}

// Native-wide margin M per side: the rounded half of the extra width.
int32_t native_margin() {
    // f/(4h) is the extra width as a fraction of W, so half of it per side is f*W/(8h), and the
    // added 4h rounds to nearest. For 16:9 at W = 320, f is 12 and (36 + 3840) / 72 gives 53.
    // Ratios of 4:3 or narrower give 0.
    const int64_t f = 3 * (int64_t)g_psx_ws_aspect_w - 4 * (int64_t)g_psx_ws_aspect_h;
    if (f <= 0) return 0;
    return (int32_t)((4 * (int64_t)g_psx_ws_aspect_h + f * display_w()) / (8 * (int64_t)g_psx_ws_aspect_h));
}

// The margin of a 320-wide picture squashed by the ratio.
int32_t margin_320() {
    const int32_t num = g_psx_ws_squash_num, den = g_psx_ws_squash_den > 0 ? g_psx_ws_squash_den : 1;
    // Half of 320 times (num/den - 1), rounded. A ratio of 4/3 gives (160 + 1) / 3 = 53, the same
    // as native_margin for 16:9 at 320.
    return ((num - den) * 160 + den / 2) / den;
}

// Mode 2 is configured with a 1:1 ratio, so this is false there and coordinates are not squashed
// on top of the added margin.
bool squash_on() { return g_psx_ws_squash_num != g_psx_ws_squash_den && !psx_ws_is_suppressed(); }

bool tag_recent(uint32_t max_age) {
    return (uint64_t)(g_psx_frame_count - g_psx_ws_last_tag_frame) <= max_age;
}

// The two-key search with liveness only.
bool membership(uint32_t src, int32_t *anchor) {
    // A tag may name the command word itself or the word before it, as when a packet starts with a
    // one-word link header. A tag at 0x100000 is thus found from source 0x80100004 by the first
    // key. Key 0 is skipped because it marks a free slot.
    const uint32_t keys[2] = {(src - 4) & 0x1FFFFC, src & 0x1FFFFC};
    for (uint32_t key : keys) {
        if (key == 0) continue;
        const uint32_t home = (key >> 2) & (PSX_WS_TAG_SLOTS - 1);
        // The run of eight must match the one psx_ws_sprite_tag fills. The search goes through all
        // eight instead of stopping at a free or expired slot.
        for (uint32_t k = 0; k < 8; k++) {
            const WsTagEntry &e = g_psx_ws_tags[(home + k) & (PSX_WS_TAG_SLOTS - 1)];
            if (e.key == key && (uint32_t)g_psx_frame_count - e.frame <= 2) {
                if (anchor) *anchor = e.anchor;
                return true;
            }
        }
    }
    return false;
}

}  // namespace

// Scales the distance from c by den/num and rounds halves away from zero, so points mirrored about
// c stay mirrored. With 4/3 and c = 160, x = 0 becomes 160 + (-480 - 2) / 4 = 40 and x = 320
// becomes 280.
int32_t psx_ws_squash_about(int32_t x, int32_t c) {
    const int32_t num = g_psx_ws_squash_num > 0 ? g_psx_ws_squash_num : 1;
    const int32_t den = g_psx_ws_squash_den;
    const int32_t r = x - c >= 0 ? num / 2 : -(num / 2);
    return c + (den * (x - c) + r) / num;
}

void psx_ws_configure(int32_t aspect_w, int32_t aspect_h, uint32_t sprite_anchor_addr, int32_t hud_squash,
                      int32_t mode) {
    g_psx_ws_mode = mode;
    g_psx_ws_aspect_w = aspect_w > 0 ? aspect_w : 4;
    g_psx_ws_aspect_h = aspect_h > 0 ? aspect_h : 3;
    if (mode == 1) {
        // The ratio is the target aspect divided by 4:3, in lowest terms: 16:9 gives 48/36, the
        // gcd is 12, and the result is 4/3. Both inputs are positive by now, so g is at least 1.
        const int32_t num = 3 * g_psx_ws_aspect_w, den = 4 * g_psx_ws_aspect_h, g = gcd(num, den);
        g_psx_ws_squash_num = num / g;
        g_psx_ws_squash_den = den / g;
    } else {
        g_psx_ws_squash_num = g_psx_ws_squash_den = 1;
    }
    g_psx_ws_sprite_anchor_addr = sprite_anchor_addr;
    g_psx_ws_hud_squash = hud_squash;
    // Drops the cached verdict so the next query in this same frame is evaluated afresh.
    g_verdict_frame = -1;
}

void psx_ws_set_full_2d(int32_t flag) { g_psx_ws_full_2d = flag != 0; }

void psx_ws_set_margin_override(int32_t value) { g_psx_ws_margin_override = value < 0 ? -1 : value; }

// Reads the environment once and keeps the answer, so later changes to the variable have no
// effect. Only the first character is looked at.
int32_t psx_ws_force_2d(void) {
    if (g_force_2d < 0) {
        const char *v = std::getenv("PSX_WS_FORCE_2D");
        g_force_2d = v && v[0] == '1';
    }
    return g_force_2d;
}

// Returns 1 when the frame should be shown without widening. Mode 0 returns 0, so callers that
// need widescreen to be on must check the mode or ratio as well.
int32_t psx_ws_is_suppressed(void) {
    if (g_psx_ws_mode == 0) return 0;
    // Without a forced 2D setting, a frame counts as widenable only if a sprite was tagged or the
    // GTE was used lately. This is tested on each call because either can still happen later in
    // the frame.
    if (!psx_ws_force_2d() && !g_psx_ws_full_2d && !tag_recent(2) && !psx_gte_recent_frame(2)) return 1;
    if (g_verdict_frame == (int64_t)g_psx_frame_count) return g_verdict;
    // Computed once per frame, so a change of display depth or MDEC use midway does not flip the
    // answer between primitives of that frame.
    g_verdict = g_psx_gpu.display_depth || psx_mdec_used_within(30) ? 1 : 0;
    g_verdict_frame = (int64_t)g_psx_frame_count;
    return g_verdict;
}

int32_t psx_ws_native_wide_active(void) { return g_psx_ws_mode == 2 && !psx_ws_is_suppressed() ? 1 : 0; }
int32_t psx_ws_native_wide_active_for_interp(void) { return psx_ws_native_wide_active(); }

// Replaces the whole list. The count is cleared first, so a null pointer or n <= 0 leaves it
// empty, and addresses beyond the capacity are dropped.
void psx_ws_set_x_sites(const uint32_t *addresses, int32_t n) {
    g_x_site_count = 0;
    if (!addresses || n <= 0) return;
    if (n > PSX_WS_MAX_X_SITES) n = PSX_WS_MAX_X_SITES;
    // Masking removes the segment bits, so 0x80012340 and 0xA0012340 both become 0x00012340;
    // psx_ws_is_x_site masks the pc the same way.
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
    if (!squash_on()) return x;
    const int32_t c = g_psx_gpu.hres2 ? 184 : display_w() / 2;
    return (int16_t)psx_ws_squash_about(x, c);
}

int32_t psx_ws_x_margin(void) {
    // The override wins over mode and suppression alike; 0 is a valid override that forces no
    // margin.
    if (g_psx_ws_margin_override >= 0) return g_psx_ws_margin_override;
    const bool suppressed = psx_ws_is_suppressed() != 0;
    if (g_psx_ws_mode == 2 && !suppressed) return native_margin();
    if (g_psx_ws_squash_num == g_psx_ws_squash_den || (g_psx_ws_mode != 0 && suppressed)) return 0;
    return margin_320();
}

int32_t psx_ws_screen_x_test(int32_t x, uint32_t limit) {
    const int32_t m = psx_ws_x_margin();
    // Without a margin this is the guest's own SLTIU on the whole register.
    if (m == 0) return (uint32_t)x < limit ? 1 : 0;
    // Only the low 16 bits count as the coordinate here. Adding m lets one unsigned compare check
    // both edges: with m = 53 and limit 320, -53 gives 0 and 372 gives 425, both below 426, while
    // -54 wraps to a huge value and fails.
    const uint32_t sx = (uint32_t)(int32_t)(int16_t)x;
    return sx + (uint32_t)m < limit + 2u * (uint32_t)m ? 1 : 0;
}

// Looks for SLTIU instructions (opcode 0x0B) that compare against screen-sized limits. One X and
// one Y limit must both occur, in any order; the registers involved are not compared.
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

// Unlike psx_ws_x_margin this ignores the override, so the extra width of the picture follows the
// aspect alone.
int32_t psx_ws_margin_pixels(void) {
    return g_psx_ws_mode == 2 && !psx_ws_is_suppressed() ? native_margin() : 0;
}

int32_t psx_ws_native_wide_extra(void) { return 2 * psx_ws_margin_pixels(); }

void psx_ws_sprite_tag(CpuContext *ctx) {
    if (!ctx || g_psx_ws_mode == 0 || g_psx_ws_sprite_anchor_addr == 0) return;
    // The key is the word-aligned offset within 2 MB of the address in register 4 ($a0), the same
    // form membership searches for.
    const uint32_t key = ctx->gpr[4] & 0x1FFFFC;
    if (key == 0) return;
    const int32_t anchor = (int16_t)ctx->read32(g_psx_ws_sprite_anchor_addr);
    const uint32_t now = (uint32_t)g_psx_frame_count;
    const uint32_t home = (key >> 2) & (PSX_WS_TAG_SLOTS - 1);
    int32_t slot = -1;
    for (uint32_t k = 0; k < 8 && slot < 0; k++) {
        const uint32_t i = (home + k) & (PSX_WS_TAG_SLOTS - 1);
        if (g_psx_ws_tags[i].key == 0 || g_psx_ws_tags[i].key == key) slot = (int32_t)i;
    }
    // The run is full of other keys: the last of the seven after the home
    // slot that has aged out, else the home slot.
    for (uint32_t k = 1; k < 8 && slot < 0; k++) {
        const uint32_t i = (home + 8 - k) & (PSX_WS_TAG_SLOTS - 1);
        // Age 3 is the first at which membership ignores an entry, so a live tag is overwritten
        // only when the whole run is live.
        if (now - g_psx_ws_tags[i].frame >= 3) slot = (int32_t)i;
    }
    if (slot < 0) slot = (int32_t)home;
    g_psx_ws_tags[slot].key = key;
    g_psx_ws_tags[slot].frame = now;
    g_psx_ws_tags[slot].anchor = anchor;
    g_psx_ws_last_tag_frame = g_psx_frame_count;
}

int32_t psx_ws_tag_lookup(int32_t *anchor) {
    if (g_psx_ws_squash_num == g_psx_ws_squash_den || psx_ws_is_suppressed()) return 0;
    // All ones means the command has no known source address, so there is nothing to look up.
    if (g_psx_gpu.gp0_cmd_source_addr == 0xFFFFFFFFu) return 0;
    return membership(g_psx_gpu.gp0_cmd_source_addr, anchor) ? 1 : 0;
}

// Moves *x toward its anchor and returns the new size; 0 means the sprite is left as it was. With
// 4/3, anchor 0, x = 20 and size 32, x becomes 15 and the size 24.
int32_t psx_ws_squash_sprite(int32_t *x, int32_t size) {
    if (!x || !squash_on()) return 0;
    int32_t a = 0;
    if (!psx_ws_tag_lookup(&a)) {
        if (!g_psx_ws_hud_squash) return 0;
        // t is six times the sprite's centre, which avoids fractions when comparing with thirds of
        // the screen: the left third anchors to 0, the middle to w/2 and the right to w, so
        // untagged HUD items keep to their side.
        const int64_t t = 6 * (int64_t)*x + 3 * (int64_t)size, w = display_w();
        a = t < 2 * w ? 0 : (t <= 4 * w ? (int32_t)(w / 2) : (int32_t)w);
    }
    *x = psx_ws_squash_about(*x, a);
    const int64_t sq = ((int64_t)g_psx_ws_squash_den * size + g_psx_ws_squash_num / 2) / g_psx_ws_squash_num;
    // At least 1, so a thin sprite does not vanish and the result cannot be taken for the
    // "unchanged" 0.
    return sq > 1 ? (int32_t)sq : 1;
}

// Needs only a non-zero mode, so it also answers in mode 2 and in suppressed frames, where
// psx_ws_tag_lookup returns 0.
int32_t psx_ws_prim_is_tagged_alt(void) {
    const uint32_t src = g_psx_gpu.gp0_cmd_source_addr;
    if (g_psx_ws_mode == 0 || src == 0xFFFFFFFFu) return 0;
    return membership(src, nullptr) ? 1 : 0;
}

int32_t psx_ws_prim_is_tagged(const uint32_t *words) {
    const uint32_t src = g_psx_gpu.gp0_cmd_source_addr;
    const bool known = src != 0xFFFFFFFFu;
    if (known) {
        const uint32_t a = src & 0x1FFFFFFF;
        // The first primitive with a known source in a new frame restarts the low and high address
        // range.
        if (g_src_frame != g_psx_frame_count) {
            g_src_frame = g_psx_frame_count;
            g_psx_ws_src_lo = g_psx_ws_src_hi = a;
        }
        if (a < g_psx_ws_src_lo) g_psx_ws_src_lo = a;
        if (a > g_psx_ws_src_hi) g_psx_ws_src_hi = a;
    }
    if (g_psx_ws_dbg_mode == 0) {
        if (g_psx_ws_shaded_poly_frame != g_psx_frame_count) {
            g_psx_ws_shaded_poly = 0;
            g_psx_ws_shaded_poly_frame = g_psx_frame_count;
        }
        // Once the shaded polygon flag is set, later primitives of that frame are reported as
        // untagged.
        if (g_psx_ws_shaded_poly) return 0;
        return psx_ws_prim_is_tagged_alt();
    }
    const uint32_t w0 = words ? words[0] : 0;
    // Polygon commands 0x20 to 0x3F count when their texture bit is set; among rectangles only
    // 0x64 to 0x67, the variable-size textured ones, do.
    const bool textured =
        words && ((w0 >= 0x20000000u && w0 <= 0x3FFFFFFFu && (w0 & (1u << 26))) || (w0 >> 26) == (0x64u >> 2));
    const bool tagged = psx_ws_prim_is_tagged_alt() != 0;
    bool match;
    switch (g_psx_ws_dbg_mode) {
        case 1: {
            const uint32_t a = src & 0x1FFFFFFF;
            match = g_psx_ws_dbg_lo < g_psx_ws_dbg_hi && g_psx_ws_dbg_lo <= a && a <= g_psx_ws_dbg_hi;
            break;
        }
        case 2: match = textured && (words[2] >> 16) == g_psx_ws_dbg_clut; break;
        case 3: match = textured && ((words[4] >> 16) & 0x1FF) == (g_psx_ws_dbg_clut & 0x1FFu); break;
        case 4: match = tagged; break;
        case 5: match = textured && !tagged; break;
        case 6: match = textured; break;
        default: return 0;
    }
    if (!match) return 0;
    g_dbg_count++;
    if (tagged) g_dbg_count_tagged++;
    return 1;
}

// Publishes the running counts and restarts them, so readers see totals for a finished interval
// instead of a partial one.
void psx_ws_dbg_frame_counters(void) {
    g_psx_ws_dbg_matched = g_dbg_count;
    g_psx_ws_dbg_matched_tagged = g_dbg_count_tagged;
    g_dbg_count = g_dbg_count_tagged = 0;
}

void psx_ws_get_status(WsStatus *st) {
    if (!st) return;
    const bool suppressed = psx_ws_is_suppressed() != 0;
    // Reflects the squash ratio alone, so it is 0 in mode 2, where nw_extra carries the widening.
    st->configured = g_psx_ws_squash_num != g_psx_ws_squash_den;
    st->active = st->configured && !suppressed;
    st->game_mode = psx_ws_force_2d() || g_psx_ws_full_2d || tag_recent(2) ? 1 : psx_gte_recent_frame(2);
    st->present_native_43 = suppressed;
    st->x_margin = psx_ws_x_margin();
    st->squash_den = g_psx_ws_squash_den;
    st->squash_num = g_psx_ws_squash_num;
    st->mode = g_psx_ws_mode;
    st->nw_extra = g_psx_ws_mode == 2 && !suppressed ? 2 * native_margin() : 0;
    st->cur_frame = g_psx_frame_count;
    st->last_tag_frame = (int32_t)g_psx_ws_last_tag_frame;
}

int32_t psx_ws_backdrop_ring_json(char *buf, int32_t size) {
    if (!buf || size <= 0) return 0;
    int32_t len = 0;
    // Appends while it fits; never writes past size (the terminator included).
    auto put = [&](const char *fmt, auto... args) {
        if (len >= size) return;
        const int n = std::snprintf(buf + len, (size_t)(size - len), fmt, args...);
        // snprintf returns the length it wanted, so a cut write is clamped to size - 1, where the
        // terminator sits.
        if (n > 0) len = len + n < size ? len + n : size - 1;
    };
    const uint32_t seq = g_psx_ws_backdrop_seq;
    const int32_t n = seq < PSX_WS_BACKDROP_RING ? (int32_t)seq : PSX_WS_BACKDROP_RING;
    put("\"seq\":%u,\"n\":%d,\"ents\":[", seq, n);
    for (int32_t i = 0; i < n; i++) {
        // The longest entry takes fewer than 200 characters, so none is cut in half. Entries run
        // from oldest to newest, and a short buffer loses the newest.
        if (size - len < 200) break;
        const WsBackdropEntry &e = g_psx_ws_backdrop_ring[(seq - (uint32_t)n + (uint32_t)i) & (PSX_WS_BACKDROP_RING - 1)];
        put("%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,\"cam\":%d,"
            "\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
            i ? "," : "", e.f, e.pc, e.k, e.wc, (int)(int16_t)e.o, (int)(int16_t)e.fin, e.ext, e.cam, e.cnt, e.base,
            e.dl);
    }
    put("]");
    return len;
}

int32_t psx_ws_backdrop_widen(int32_t value, int32_t right_edge, int32_t width_cols) {
    if (g_psx_ws_mode != 2 || psx_ws_is_suppressed()) return value;
    const int32_t from_interp = g_psx_ws_hud_from_interp;
    // The flag is used up by one call; it only keeps that call out of the ring. An early return
    // above leaves it set.
    g_psx_ws_hud_from_interp = 0;
    const int32_t m = g_psx_ws_backdrop_margin;
    int32_t result;
    // A negative margin opens the edge completely. Otherwise the edge moves outward: with m = 53,
    // a right edge of 320 becomes 373 and a left edge of 0 becomes -53.
    if (m < 0) result = right_edge ? 0x7FFF : 0;
    else if (m == 0) result = value;
    else result = right_edge ? value + m : value - m;
    if (!from_interp)
        psx_ws_backdrop_ring_add(0, right_edge ? 2 : 1, std::abs(width_cols), value, result, 0, 0, 0, 0, 0);
    return result;
}

void psx_ws_backdrop_ring_add(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                              int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl) {
    // The sequence number counts on and is masked for the slot, so the oldest entry is overwritten
    // once the ring is full.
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

