// Widescreen knobs: backdrop stretching, the debug stretch filter, the
// backdrop margin, the far-Z gate, the OpenGL ablation switch, the tile
// reveal and refresh fixes, and native-wide presentation. None fails: values
// go to the setters, which keep their own limits.
#include "debugport/cmd_widescreen.h"

#include <stdlib.h>

#include "core/gte.h"
#include "debugport/request.h"
#include "frontend/frame.h"
#include "gpu/gl_renderer.h"
#include "gpu/reveal.h"
#include "gpu/soft_raster.h"
#include "gpu/widescreen.h"

namespace {

// Two knobs take any integer, so "absent" is this mark rather than -1.
constexpr int32_t kAbsent = -123456789;

// A hexadecimal text argument (optional 0x); false when absent or not hex.
bool hex_arg(const char *line, const char *key, uint32_t *out) {
    char text[40];
    // A missing key returns before *out is written, so the caller's setting stays as it was.
    if (!psx_debug_arg_str40(line, key, text)) return false;
    char *end = nullptr;
    const unsigned long v = strtoul(text, &end, 16);
    // strtoul stops at the first character that is not hex. An end still at text means no digits
    // were read, and a character left at end means trailing junk, so "1F80" gives 0x1F80 while
    // "1F80z" is turned down.
    if (end == text || *end) return false;
    *out = (uint32_t)v;
    return true;
}

}  // namespace

void psx_debug_cmd_gl_ws_ablate(int32_t id, const char *line) {
    // The default -1 doubles as "not given", so a missing or negative mode only queries. The reply
    // reads the getter and so shows what the setter kept, not what was asked for.
    const int32_t mode = psx_debug_arg_int(line, "mode", -1);
    if (mode >= 0) psx_gl_set_ws_ablate(mode);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, psx_gl_get_ws_ablate());
}

void psx_debug_cmd_zeph9_reveal(int32_t id, const char *line) {
    // The two switches are independent and either may be sent alone. The tests are >= 0 because 0
    // is a real value that must reach the setter.
    const int32_t on = psx_debug_arg_int(line, "on", -1), reloc = psx_debug_arg_int(line, "reloc", -1);
    if (on >= 0) psx_ws_zeph9_reveal_set_enabled(on);
    if (reloc >= 0) psx_ws_zeph9_reveal_set_reloc(reloc);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"hostside\":%d,\"active\":%d,\"clut_cached\":%d,\"last_emit_tiles\":%ld,"
                    "\"emit_calls\":%ld}",
                    id, psx_ws_zeph9_reveal_enabled(), psx_ws_zeph9_reveal_active(), psx_ws_zeph9_reveal_clut_cached(),
                    (long)psx_ws_zeph9_reveal_last_emit_tiles(), (long)psx_ws_zeph9_reveal_emit_calls());
}

void psx_debug_cmd_zeph9_freshfix(int32_t id, const char *line) {
    // validate defaults to 0, not -1, because it asks for a run and is not a setting to keep.
    const int32_t on = psx_debug_arg_int(line, "on", -1), validate = psx_debug_arg_int(line, "validate", 0);
    if (on >= 0) psx_ws_zeph9_freshfix_set_enabled(on);
    // These are the values reported when no validation was asked for: a total of 0 and a bad of
    // -1.
    int32_t total = 0, bad = -1;
    if (validate > 0) total = psx_ws_zeph9_freshfix_validate(&bad);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"freshfix\":%d,\"last_refill_cols\":%ld,\"validate_total\":%d,"
                    "\"validate_bad\":%d}",
                    id, psx_ws_zeph9_freshfix_enabled(), (long)psx_ws_zeph9_freshfix_last_refill_cols(), total, bad);
}

void psx_debug_cmd_ws_far_threshold(int32_t id, const char *line) {
    // A negative threshold such as -1 is passed on to the setter, which the usual -1 default would
    // make impossible.
    const int32_t t = psx_debug_arg_int(line, "t", kAbsent);
    if (t != kAbsent) psx_gte_set_far_threshold(t);
    int32_t lo = 0, hi = 0;
    uint64_t n = 0, far = 0;
    // The statistics are fetched after any change. The two counters are 64-bit here, but the reply
    // carries only their low 32 bits.
    psx_gte_far_stats(&lo, &hi, &n, &far);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"threshold\":%d,\"sz_min\":%d,\"sz_max\":%d,\"sz_n\":%u,\"sz_far\":%u}", id,
                    psx_gte_far_threshold(), lo, hi, (uint32_t)n, (uint32_t)far);
}

void psx_debug_cmd_ws_dbg_stretch(int32_t id, const char *line) {
    const int32_t mode = psx_debug_arg_int(line, "mode", -1), pct = psx_debug_arg_int(line, "pct", -1);
    // Choosing a filter mode, even 0, also turns stretching on and sets its mode to 1. These are
    // the globals that psx_debug_cmd_ws_backdrop_stretch writes, so the later of the two commands
    // wins.
    if (mode >= 0) {
        g_psx_ws_dbg_mode = mode;
        g_psx_ws_stretch_on = 1;
        g_psx_ws_stretch_mode = 1;
    }
    if (pct >= 0) g_psx_ws_stretch_pct = pct;
    uint32_t v = 0;
    // The mask drops the top three address bits, so the cached 80012340 and the uncached A0012340
    // both become 00012340. Text that is not hex leaves the bound unchanged and raises no error.
    if (hex_arg(line, "lo", &v)) g_psx_ws_dbg_lo = v & 0x1FFFFFFFu;
    if (hex_arg(line, "hi", &v)) g_psx_ws_dbg_hi = v & 0x1FFFFFFFu;
    // Only the low 16 bits are kept: 17FC0 is stored as 7FC0.
    if (hex_arg(line, "clut", &v)) g_psx_ws_dbg_clut = (uint16_t)v;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"mode\":%d,\"on\":%d,\"pct\":%d,\"lo\":\"%08x\",\"hi\":\"%08x\",\"clut\":"
                    "\"%04x\",\"matched\":%d,\"matched_tagged\":%d,\"applied\":%d}",
                    id, g_psx_ws_dbg_mode, g_psx_ws_stretch_on, g_psx_ws_stretch_pct, g_psx_ws_dbg_lo, g_psx_ws_dbg_hi,
                    (unsigned)g_psx_ws_dbg_clut, (int32_t)g_psx_ws_dbg_matched, (int32_t)g_psx_ws_dbg_matched_tagged,
                    g_psx_ws_stretch_applied);
}

void psx_debug_cmd_ws_backdrop_stretch(int32_t id, const char *line) {
    // Each row ties an argument name to the global it sets, so one loop serves all four. A new
    // knob needs a row here and its own field in the reply.
    struct Knob {
        const char *key;
        int32_t *value;
    } knobs[] = {{"on", &g_psx_ws_stretch_on},
                 {"pct", &g_psx_ws_stretch_pct},
                 {"thresh", &g_psx_ws_stretch_thresh},
                 {"mode", &g_psx_ws_stretch_mode}};
    for (const Knob &k : knobs) {
        const int32_t v = psx_debug_arg_int(line, k.key, -1);
        // The value is stored as given, with no upper limit applied here. A negative one counts as
        // absent, so this command cannot store it.
        if (v >= 0) *k.value = v;
    }
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"on\":%d,\"pct\":%d,\"thresh\":%d,\"mode\":%d,\"dbg\":{\"applied\":%d,"
                    "\"prims\":%d,\"wide_cur\":%d,\"base\":%d,\"wide_w\":%d,\"off\":%d,\"bd_lo\":\"%08x\",\"bd_hi\":"
                    "\"%08x\",\"src_lo\":\"%08x\",\"src_hi\":\"%08x\"}}",
                    id, g_psx_ws_stretch_on, g_psx_ws_stretch_pct, g_psx_ws_stretch_thresh, g_psx_ws_stretch_mode,
                    g_psx_ws_stretch_applied, g_psx_ws_stretch_prims, g_psx_ws_wide_cur, g_psx_ws_base,
                    g_psx_ws_wide_w, g_psx_ws_off, g_psx_ws_bd_lo, g_psx_ws_bd_hi, g_psx_ws_src_lo, g_psx_ws_src_hi);
}

void psx_debug_cmd_ws_backdrop_margin(int32_t id, const char *line) {
    // Negative margins have a meaning of their own, so they must not be taken for a missing
    // argument.
    const int32_t m = psx_debug_arg_int(line, "m", kAbsent);
    if (m != kAbsent) g_psx_ws_backdrop_margin = m;
    const int32_t cur = g_psx_ws_backdrop_margin;
    // The sign alone picks the reported name: -1 gives whole-row, 0 gives off and 24 gives
    // widen-cols.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"margin\":%d,\"mode\":\"%s\"}", id, cur,
                    cur < 0 ? "whole-row" : cur == 0 ? "off" : "widen-cols");
}

void psx_debug_cmd_ws_nw(int32_t id, const char *line) {
    const int32_t on = psx_debug_arg_int(line, "on", -1);
    if (on >= 0) psx_frontend_set_native_wide(on);
    // The status is fetched after the switch, and it starts zeroed so that no field is printed
    // uninitialised.
    WsStatus st{};
    psx_ws_get_status(&st);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"native_wide\":%d,\"mode\":%d,\"nw_extra\":%d}", id,
                    psx_frontend_get_native_wide(), st.mode, st.nw_extra);
}
