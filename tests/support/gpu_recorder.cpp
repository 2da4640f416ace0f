/*
 * Puts a renderer in place that draws nothing: its operations append their name and arguments to a
 * list that tests compare with what they expect. install() must run before the GPU code under test
 * draws, since it points the global operations table here and empties the state. Single pixels are
 * the exception, as they are also kept in a small VRAM array that tests reach through px().
 * Uploads reported to the translation hook go to a list of their own.
 */
#include "tests/support/gpu_recorder.h"

#include <cstring>

#include "gpu/renderer.h"
#include "xlate/xlate.h"

namespace gpurec {
namespace {

// Among the operations only write_pixel stores here; fills, copies and rectangle writes are
// recorded without changing a pixel. A test that needs certain VRAM contents sets them through
// px().
uint16_t g_vram[1024 * 512];

// Arguments are widened to int64_t, which holds both signed coordinates and unsigned words
// exactly: -1 stays -1, and the colour 0xFFFFFFFF becomes 4294967295.
void rec(const char *op, std::vector<int64_t> args) { calls().push_back({op, std::move(args)}); }

// The entries are matched to the members of RendererOps by position alone, so their order must
// follow that struct. Neighbours with the same signature, such as set_semi and set_mask, would
// swap without a compile error. Entries that just return a constant leave no trace in the list.
const RendererOps kTable = {
    "recording",
    [](uint16_t *v) { rec("init", {v != nullptr}); },
    [](int32_t f) { rec("set_scale", {f}); },
    [] { return (int32_t)1; },
    [](int32_t on) { rec("set_filter", {on}); return on; },
    [] { return (int32_t)0; },
    [](int32_t e, int32_t m) { rec("set_semi", {e, m}); },
    [](int32_t s, int32_t c) { rec("set_mask", {s, c}); },
    [](uint32_t v) { rec("set_texture_window", {v}); },
    [](int32_t r, int32_t g, int32_t b, int32_t raw) { rec("set_texture_colour", {r, g, b, raw}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) { rec("fill_rect", {x, y, w, h, c}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t w, int32_t h) { rec("copy_rect", {a, b, c, d, w, h}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, uint16_t col) {
        rec("draw_tri_flat", {a, b, c, d, e, f, col});
    },
    [](int32_t a, int32_t b, uint32_t c0, int32_t c, int32_t d, uint32_t c1, int32_t e, int32_t f, uint32_t c2) {
        // Arguments keep the order of the signature, so the colours sit between the coordinates,
        // at indexes 2, 5 and 8.
        rec("draw_tri_shaded", {a, b, c0, c, d, c1, e, f, c2});
    },
    [](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i, int32_t j,
       int32_t k, int32_t l, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("draw_tri_textured", {a, b, c, d, e, f, g, h, i, j, k, l, cx, cy, tp});
    },
    [](int32_t a, int32_t b, int32_t c, int32_t d, uint32_t c0, int32_t e, int32_t f, int32_t g, int32_t h,
       uint32_t c1, int32_t i, int32_t j, int32_t k, int32_t l, uint32_t c2, uint16_t cx, uint16_t cy, uint16_t tp,
       int32_t raw) {
        // Each vertex takes four values and a colour, which puts the colours at indexes 4, 9 and
        // 14 and raw last, at 18.
        rec("draw_tri_shaded_textured", {a, b, c, d, c0, e, f, g, h, c1, i, j, k, l, c2, cx, cy, tp, raw});
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c) { rec("draw_rect_flat", {x, y, w, h, c}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t cx, uint16_t cy, uint16_t tp) {
        rec("draw_rect_textured", {x, y, w, h, u, v, cx, cy, tp});
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1, int32_t v1, uint16_t cx,
       uint16_t cy, uint16_t tp) { rec("draw_rect_textured_scaled", {x, y, w, h, u0, v0, u1, v1, cx, cy, tp}); },
    [](int32_t a, int32_t b, int32_t c, int32_t d, uint16_t col) { rec("draw_line_flat", {a, b, c, d, col}); },
    [](int32_t a, int32_t b, uint32_t c0, int32_t c, int32_t d, uint32_t c1) {
        rec("draw_line_shaded", {a, b, c0, c, d, c1});
    },
    [](uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t) { return (int32_t)0; },
    [](uint8_t *, int32_t, int32_t, int32_t, int32_t, int32_t) { return (int32_t)0; },
    [](int32_t x, int32_t y, uint16_t c) {
        // The list gets the coordinates as passed, while px() wraps them: a write to (1030, 515)
        // is recorded as such but lands at (6, 3).
        rec("write_pixel", {x, y, c});
        px(x, y) = c;
    },
    [](int32_t x, int32_t y) {
        rec("read_pixel", {x, y});
        // Returns what write_pixel or the test last stored there, or 0 after install().
        return px(x, y);
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *) { rec("write_rect", {x, y, w, h}); },
    [](int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *) { rec("read_rect", {x, y, w, h}); },
    [](int32_t l, int32_t t, int32_t r, int32_t b) { rec("set_draw_area", {l, t, r, b}); },
    [](int32_t *, int32_t *, int32_t *, int32_t *) { rec("get_draw_area", {}); },
    [](int32_t x, int32_t y) { rec("set_draw_offset", {x, y}); },
    [](int32_t w, int32_t m) { rec("wide_configure", {w, m}); },
    [](int32_t x) { rec("wide_select", {x}); },
    [] { rec("wide_deselect", {}); },
    [](int32_t x, int32_t y, int32_t h, uint16_t c) { rec("wide_fill", {x, y, h, c}); },
    [](uint8_t *, int32_t, int32_t, int32_t, int32_t) { return (int32_t)0; },
};

}  // namespace

void install() {
    // The table has static storage, so the pointer stays valid for the whole run. The previous
    // table is not kept, so a test that wants it back must save it first.
    g_psx_render_ops = &kTable;
    std::memset(g_vram, 0, sizeof g_vram);
    calls().clear();
    uploads().clear();
}

std::vector<Call> &calls() {
    static std::vector<Call> v;
    return v;
}

// Leaves out single-pixel traffic but keeps state changes: fill_rect, read_pixel, set_mask comes
// back as fill_rect, set_mask. The result is a copy, so later calls don't show up in it.
std::vector<Call> drawing() {
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.op != "read_pixel" && c.op != "write_pixel") out.push_back(c);
    return out;
}

// Matches the whole name and keeps the order of the calls; an operation that was not called gives
// an empty list.
std::vector<Call> calls_of(const std::string &op) {
    std::vector<Call> out;
    for (const Call &c : calls())
        if (c.op == op) out.push_back(c);
    return out;
}

// Masking keeps every index within the array, negative coordinates included: x = -1 becomes 1023,
// and the highest index is 511 * 1024 + 1023 = 524287.
uint16_t &px(int32_t x, int32_t y) { return g_vram[(y & 511) * 1024 + (x & 1023)]; }

std::vector<Rect> &uploads() {
    static std::vector<Rect> v;
    return v;
}

}  // namespace gpurec

// Stands in for the text translation's hook in the tests that link this file.
int32_t psx_xlate_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h) {
    // Kept apart from calls(), so an upload never appears in drawing().
    gpurec::uploads().push_back({x, y, w, h});
    return 0;
}

// The translation's other hook, so that the real unit is never linked beside
// the recorder when the dispatcher's function-entry hook is.
void psx_xlate_on_call(CpuContext *, uint32_t) {}

std::ostream &operator<<(std::ostream &os, const gpurec::Call &c) {
    os << c.op << "(";
    // The separator goes before each argument but the first, giving "fill_rect(0, 0, 16, 16, 31)",
    // or "wide_deselect()" when there are none.
    for (size_t i = 0; i < c.args.size(); i++) os << (i ? ", " : "") << c.args[i];
    return os << ")";
}

std::ostream &operator<<(std::ostream &os, const gpurec::Rect &r) {
    return os << "{" << r.x << ", " << r.y << ", " << r.w << ", " << r.h << "}";
}
