// GP0 command processor: collects the words of each command from the bus and
// from DMA, executes complete commands against the GPU state and turns every
// drawing or VRAM operation into calls of the active renderer backend.
#include "core/irq.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "gpu/renderer.h"
#include "gpu/reveal.h"
#include "gpu/widescreen.h"
#include "xlate/xlate.h"

namespace {

// Words per command, the first word included. 0 marks the open-ended
// polylines, which never collect words.
uint32_t command_words(uint32_t op) {
    if (op == 0x02) return 3;
    if (op < 0x20) return 1;
    if (op < 0x40) {
        // The index is opcode bits 2-4: bit 2 adds a texture word per vertex, bit 3 a fourth
        // vertex, bit 4 a colour per vertex. For 0x2C the index is 3, giving 9 words: the command,
        // four vertices and four texture words.
        static const uint8_t kPolygon[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return kPolygon[(op >> 2) & 7];
    }
    if (op < 0x60) {
        // The 0 must not become a word count, so psx_gpu_gp0_write tests is_polyline before it
        // calls this function.
        if (op & 0x08) return 0;  // polylines
        return op < 0x50 ? 3 : 4;
    }
    if (op < 0x80) {
        // Textured rectangles (odd index) need one more word, and only size class 0 brings its own
        // size word. So 0x64 has index 1 and takes 4 words: command, position, texture, size.
        static const uint8_t kRect[8] = {3, 4, 2, 3, 2, 3, 2, 3};
        return kRect[(op >> 2) & 7];
    }
    if (op < 0xA0) return 4;
    // Transfers count only their three header words here. The pixels of an upload never enter the
    // command buffer; they go through upload_word.
    if (op < 0xE0) return 3;
    return 1;
}

bool is_polyline(uint32_t op) { return op >= 0x40 && op < 0x60 && (op & 0x08); }

// The XOR flips the sign bit and the subtraction moves the range back, giving -1024 to 1023. For
// example 0x7FF becomes 0x3FF - 0x400 = -1, and 0x400 becomes 0 - 0x400 = -1024.
int32_t sext11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }

// Vertex word: X in bits 0-10, Y in bits 16-26, each signed; the draw offset
// is added here for every primitive.
int32_t vx(uint32_t w) { return sext11(w) + g_psx_gpu.draw_offset_x; }
int32_t vy(uint32_t w) { return sext11(w >> 16) + g_psx_gpu.draw_offset_y; }

// 0xBBGGRR to a 15-bit VRAM pixel with bit 15 clear.
uint16_t colour15(uint32_t c) { return psx_gpu_colour15(c); }

// The console's GPU drops a primitive whose vertices lie further apart than
// its edge walker can span: more than 1023 pixels horizontally or 511
// vertically between any two of them. A triangle with collinear vertices
// covers nothing and has no gradients, so it is dropped as well.
bool span_ok(int32_t xa, int32_t ya, int32_t xb, int32_t yb) {
    const int64_t dx = (int64_t)xa - xb, dy = (int64_t)ya - yb;
    return dx >= -1023 && dx <= 1023 && dy >= -511 && dy <= 511;
}

bool tri_drawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    if (!span_ok(x0, y0, x1, y1) || !span_ok(x1, y1, x2, y2) || !span_ok(x0, y0, x2, y2)) return false;
    // The spans above keep these products far inside 64 bits.
    return ((int64_t)x1 - x0) * ((int64_t)y2 - y0) != ((int64_t)x2 - x0) * ((int64_t)y1 - y0);
}

bool line_drawn(int32_t x0, int32_t y0, int32_t x1, int32_t y1) { return span_ok(x0, y0, x1, y1); }

int32_t tex_u(uint32_t w) { return (int32_t)(w & 0xFF); }
int32_t tex_v(uint32_t w) { return (int32_t)((w >> 8) & 0xFF); }
// The field counts in steps of 16 pixels, so a palette starts at X 0, 16 and so on up to 63 * 16 =
// 1008. The row from clut_y is in single lines, 0-511.
uint16_t clut_x(uint32_t w) { return (uint16_t)(((w >> 16) & 0x3F) * 16); }
uint16_t clut_y(uint32_t w) { return (uint16_t)((w >> 22) & 0x1FF); }

int32_t semi_bit(uint32_t w0) { return (int32_t)((w0 >> 25) & 1); }

// The texture-disable bit of E1 or of a page attribute is stored only while
// GP1(09) allows it; otherwise the flag reads 0.
uint32_t texture_disable_bit(uint32_t bit) { return g_psx_gpu_texture_disable_allowed ? bit & 1 : 0; }

// A textured polygon's page attribute replaces the draw-mode page fields.
uint16_t apply_texpage(uint32_t page_word) {
    // The mask keeps the nine page bits. The texture-disable bit is bit 27 of the word, outside
    // this mask, so it reaches the GPU state but not the returned page value.
    const uint32_t attr = (page_word >> 16) & 0x1FF;
    g_psx_gpu.texpage_x = attr & 0xF;
    g_psx_gpu.texpage_y = (attr >> 4) & 1;
    g_psx_gpu.semi_transparency = (attr >> 5) & 3;
    g_psx_gpu.texpage_colors = (attr >> 7) & 3;
    g_psx_gpu.texture_disable = texture_disable_bit(page_word >> 27);
    return (uint16_t)attr;
}

uint16_t current_texpage() {
    // Rectangles carry no page word, so the page is rebuilt from the state in the same bit layout
    // that apply_texpage returns. The state holds whatever the last E1 or textured polygon left
    // there.
    return (uint16_t)(g_psx_gpu.texpage_x | g_psx_gpu.texpage_y << 4 | g_psx_gpu.semi_transparency << 5 |
                      g_psx_gpu.texpage_colors << 7);
}

void texture_colour(uint32_t w0) {
    psx_render_set_texture_colour((int32_t)(w0 & 0xFF), (int32_t)((w0 >> 8) & 0xFF), (int32_t)((w0 >> 16) & 0xFF),
                                  (int32_t)((w0 >> 24) & 1));
}

// The blend mode comes from the shared state, so a textured polygon has to run apply_texpage
// first; otherwise it would blend with the mode of an earlier command.
void set_semi(uint32_t w0) { psx_render_set_semi(semi_bit(w0), (int32_t)g_psx_gpu.semi_transparency); }

int32_t squash_about(int32_t x, int32_t c) { return psx_ws_squash_about(x, c); }

bool in_display_history(uint32_t x) {
    const GpuDisplayXHistory &h = g_psx_gpu_display_x_history;
    const uint32_t n = h.count < 4 ? h.count : 4;
    for (uint32_t i = 0; i < n; i++)
        if (h.x[i] == x) return true;
    return false;
}

int32_t display_width() {
    // hres2 overrides hres1: while it is set, the width is 368 whatever the other field holds.
    if (g_psx_gpu.hres2) return 368;
    static const int32_t kWidths[4] = {256, 320, 512, 640};
    return kWidths[g_psx_gpu.hres1 & 3];
}

// ---- uploads --------------------------------------------------------------

void upload_finish() {
    g_psx_gpu.gp0_state = PSX_GP0_IDLE;
    g_psx_gpu.vram_write_remaining = 0;
    psx_gpu_trace_upload_end();
    psx_xlate_on_vram_upload(g_psx_gpu.vram_write_x, g_psx_gpu.vram_write_y, g_psx_gpu.vram_write_w,
                             g_psx_gpu.vram_write_h);
}

// Stores one pixel and advances; true when the rectangle is complete.
bool upload_pixel(uint16_t value) {
    GpuState &s = g_psx_gpu;
    // Both coordinates wrap at the VRAM edge. An upload of width 8 at X 1020 fills columns
    // 1020-1023 and then 0-3 of the same row.
    const int32_t x = (s.vram_write_x + s.vram_write_col) & 0x3FF;
    const int32_t y = (s.vram_write_y + s.vram_write_row) & 0x1FF;
    // The mask test looks at the pixel already in VRAM, not at the incoming one. A protected pixel
    // is skipped, but the position below still advances, so the following data stays aligned.
    if (!(s.check_mask_bit && (psx_render_read_pixel(x, y) & 0x8000)))
        psx_render_write_pixel(x, y, (uint16_t)(s.set_mask_bit ? value | 0x8000 : value));
    if (++s.vram_write_col >= s.vram_write_w) {
        s.vram_write_col = 0;
        if (++s.vram_write_row >= s.vram_write_h) return true;
    }
    return false;
}

void upload_word(uint32_t word) {
    psx_gpu_trace_upload_word(word);
    // The low half is the left pixel. The short circuit matters for odd pixel counts: a 3x1 upload
    // takes two words, the low half of the second completes the rectangle, and its high half is
    // padding that must not be stored.
    if (upload_pixel((uint16_t)word) || upload_pixel((uint16_t)(word >> 16))) {
        upload_finish();
        return;
    }
    if (--g_psx_gpu.vram_write_remaining == 0) upload_finish();
}

void start_upload(const uint32_t *w) {
    GpuState &s = g_psx_gpu;
    s.vram_write_x = (uint16_t)(w[1] & 0x3FF);
    s.vram_write_y = (uint16_t)((w[1] >> 16) & 0x1FF);
    const uint32_t wd = w[2] & 0x3FF, ht = (w[2] >> 16) & 0x1FF;
    // A size of 0 stands for the full extent, 1024 columns or 512 rows, so neither dimension is
    // ever 0 after this point.
    s.vram_write_w = (uint16_t)(wd ? wd : 1024);
    s.vram_write_h = (uint16_t)(ht ? ht : 512);
    s.vram_write_col = 0;
    s.vram_write_row = 0;
    // Two pixels share a word and an odd count is rounded up: 3x3 is 9 pixels, so (9 + 1) / 2 = 5
    // words.
    s.vram_write_remaining = ((uint32_t)s.vram_write_w * s.vram_write_h + 1) / 2;
    s.gp0_state = PSX_GP0_UPLOAD;
    psx_gpu_trace_upload_start(s.vram_write_x, s.vram_write_y, s.vram_write_w, s.vram_write_h);
}

void start_download(const uint32_t *w) {
    GpuState &s = g_psx_gpu;
    s.vram_read_x = (uint16_t)(w[1] & 0x3FF);
    s.vram_read_y = (uint16_t)((w[1] >> 16) & 0x1FF);
    const uint32_t wd = w[2] & 0x3FF, ht = (w[2] >> 16) & 0x1FF;
    s.vram_read_w = (uint16_t)(wd ? wd : 1024);
    s.vram_read_h = (uint16_t)(ht ? ht : 512);
    s.vram_read_col = 0;
    s.vram_read_row = 0;
    // Unlike an upload, a download leaves gp0_state idle, so further GP0 words are still decoded
    // as commands. Only the rectangle, the cursor and this flag are prepared here.
    s.vram_read_active = 1;
    psx_gpu_trace_download_start(s.vram_read_x, s.vram_read_y, s.vram_read_w, s.vram_read_h);
}

// ---- polylines ------------------------------------------------------------

bool is_terminator(uint32_t w) { return (w & 0xF000F000u) == 0x50005000u; }

void polyline_start(uint32_t word) {
    GpuState &s = g_psx_gpu;
    const uint32_t op = word >> 24;
    // Polylines bypass the command buffer, so the source address that psx_gpu_gp0_write latches
    // for other commands has to be latched here.
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    s.polyline_has_prev = 0;
    s.polyline_semi_trans = (word >> 25) & 1;
    s.polyline_color = word & 0xFFFFFF;
    s.polyline_prev_c = s.polyline_color;
    // Semi-transparency is set once for the whole polyline; the segments drawn in polyline_word
    // rely on it.
    set_semi(word);
    // Bit 28 of the word is opcode bit 4, so 0x48 starts a flat polyline and 0x58 a shaded one.
    s.gp0_state = (word & (1u << 28)) ? PSX_GP0_POLYLINE_SHADED : PSX_GP0_POLYLINE_FLAT;
    // psx_gpu_gp0_execute never sees a polyline, so the trace calls it would make are made here,
    // with the first word only.
    psx_gpu_trace_opcode(op);
    psx_gpu_trace_class(op);
    psx_gpu_trace_record(&word, 1);
}

void polyline_hold(uint32_t w) {
    // The position is stored with the draw offset already added, so it can be passed to the line
    // calls as it stands.
    g_psx_gpu.polyline_prev_x = vx(w);
    g_psx_gpu.polyline_prev_y = vy(w);
}

void polyline_word(uint32_t w) {
    GpuState &s = g_psx_gpu;
    if (s.gp0_state == PSX_GP0_POLYLINE_FLAT) {
        // Only the top four bits of each half are compared, so 0x55555555 and 0x50005000 both end
        // the line. A flat polyline tests every word, even the first, and can therefore end
        // without a vertex.
        if (is_terminator(w)) {
            s.gp0_state = PSX_GP0_IDLE;
            return;
        }
        if (s.polyline_has_prev && line_drawn(s.polyline_prev_x, s.polyline_prev_y, vx(w), vy(w)))
            psx_render_draw_line_flat(s.polyline_prev_x, s.polyline_prev_y, vx(w), vy(w),
                                      colour15(s.polyline_color));
        // The vertex is held even when its segment was dropped for its length, so the next segment
        // starts from this point and not from the last one drawn.
        polyline_hold(w);
        s.polyline_has_prev = 1;
        return;
    }
    // polyline_has_prev doubles as the step counter: 0 waits for the first vertex, 1 for a colour
    // or the terminator, 2 for the vertex of that colour. The words 58, v0, c1, v1, c2, v2,
    // terminator thus step 0, 1, 2, 1, 2, 1 and end with two segments drawn.
    switch (s.polyline_has_prev) {
        case 0:  // the first vertex is taken without a terminator test
            polyline_hold(w);
            s.polyline_prev_c = s.polyline_color;
            s.polyline_has_prev = 1;
            break;
        case 1:
            if (is_terminator(w)) {
                s.gp0_state = PSX_GP0_IDLE;
                break;
            }
            s.polyline_color = w & 0xFFFFFF;
            s.polyline_has_prev = 2;
            break;
        default:  // a colour was read: this word is its vertex
            if (line_drawn(s.polyline_prev_x, s.polyline_prev_y, vx(w), vy(w)))
                psx_render_draw_line_shaded(s.polyline_prev_x, s.polyline_prev_y, s.polyline_prev_c, vx(w), vy(w),
                                            s.polyline_color);
            polyline_hold(w);
            // The colour of this vertex becomes the start colour of the next segment, which keeps
            // the gradient continuous across the joint.
            s.polyline_prev_c = s.polyline_color;
            s.polyline_has_prev = 1;
            break;
    }
}

// ---- drawing commands -----------------------------------------------------

void exec_fill(const uint32_t *w) {
    const int32_t x = (int32_t)(w[1] & 0x3F0);
    const int32_t y = (int32_t)((w[1] >> 16) & 0x1FF);
    // Fills work in blocks of 16 columns: X is rounded down and the width up. A width of 17 gives
    // 32 & 0x7F0 = 32, and 1023 gives 1024. Unlike in copies and transfers, a size of 0 stays 0.
    // The draw offset is not applied.
    const int32_t wd = (int32_t)(((w[2] & 0x3FF) + 15) & 0x7F0);
    const int32_t ht = (int32_t)((w[2] >> 16) & 0x1FF);
    const uint16_t c = colour15(w[0]);
    psx_render_fill_rect(x, y, wd, ht, c);
    // A fill of a displayed buffer also clears the same rows of its wide canvas.
    if (g_psx_ws_mode == 2 && !psx_ws_is_suppressed() && in_display_history((uint32_t)x)) {
        psx_render_wide_fill(x, y, ht, c);
        psx_ws_zeph9_reveal_draw(x, y);
    }
}

void exec_textured_quad(const uint32_t *w) {
    const uint16_t page = apply_texpage(w[4]);
    // X is kept without the draw offset here because the squash about the anchor works on the
    // command's own coordinates; the offset is added afterwards.
    int32_t rx[4] = {sext11(w[1]), sext11(w[3]), sext11(w[5]), sext11(w[7])};
    int32_t anchor = 0;
    if (psx_ws_tag_lookup(&anchor))
        for (int32_t &x : rx) x = squash_about(x, anchor);
    texture_colour(w[0]);
    set_semi(w[0]);
    const int32_t x0 = rx[0] + g_psx_gpu.draw_offset_x, x1 = rx[1] + g_psx_gpu.draw_offset_x;
    const int32_t x2 = rx[2] + g_psx_gpu.draw_offset_x, x3 = rx[3] + g_psx_gpu.draw_offset_x;
    const int32_t y0 = vy(w[1]), y1 = vy(w[3]), y2 = vy(w[5]), y3 = vy(w[7]);
    const int32_t u0 = tex_u(w[2]), v0 = tex_v(w[2]), u1 = tex_u(w[4]), v1 = tex_v(w[4]);
    const int32_t u2 = tex_u(w[6]), v2 = tex_v(w[6]), u3 = tex_u(w[8]), v3 = tex_v(w[8]);
    // The palette comes from the first vertex's texture word and the page from the second's; the
    // upper halves of the other two are not read.
    const uint16_t cx = clut_x(w[2]), cy = clut_y(w[2]);

    // An axis-aligned quad whose texture runs 1:1 with the screen is drawn
    // as a sprite (the widescreen squash keys on that call). Its two
    // triangles would cover the same w x h pixels with texel u_left + dx,
    // v_top + dy each, so the pictures agree; stretched or mirrored
    // mappings differ from a sprite and go through the triangles.
    if (x0 == x2 && x1 == x3 && y0 == y1 && y2 == y3 && u0 == u2 && u1 == u3 && v0 == v1 && v2 == v3) {
        const int32_t wd = x1 > x0 ? x1 - x0 : x0 - x1;
        const int32_t ht = y2 > y0 ? y2 - y0 : y0 - y2;
        // Texture edges are paired with screen edges, not with vertex order. With x0 = 100, u0 =
        // 50 and x1 = 50, u1 = 0, the left edge gets U 0 and the right 50, which is still 1:1. A
        // mirrored mapping gives a negative difference and fails the test below.
        const int32_t u_left = x0 < x1 ? u0 : u1, u_right = x0 < x1 ? u1 : u0;
        const int32_t v_top = y0 < y2 ? v0 : v2, v_bottom = y0 < y2 ? v2 : v0;
        // The size limits repeat those of span_ok, because this path returns before tri_drawn is
        // called. The match must be exact: a quad 256 wide with U from 0 to 255 differs by 255 and
        // is drawn as triangles.
        if (wd != 0 && ht != 0 && wd <= 1023 && ht <= 511 && u_right - u_left == wd && v_bottom - v_top == ht) {
            psx_render_draw_rect_textured(x0 < x1 ? x0 : x1, y0 < y2 ? y0 : y2, wd, ht, u_left, v_top, cx, cy, page);
            return;
        }
    }
    if (tri_drawn(x0, y0, x1, y1, x2, y2))
        psx_render_draw_tri_textured(x0, y0, u0, v0, x1, y1, u1, v1, x2, y2, u2, v2, cx, cy, page);
    // The quad is split along the edge between vertices 1 and 2. Each half is tested on its own,
    // so one can be dropped while the other is drawn.
    if (tri_drawn(x2, y2, x1, y1, x3, y3))
        psx_render_draw_tri_textured(x2, y2, u2, v2, x1, y1, u1, v1, x3, y3, u3, v3, cx, cy, page);
}

void exec_shaded_textured(const uint32_t *w, bool quad) {
    const uint16_t page = apply_texpage(w[5]);
    set_semi(w[0]);
    // The raw flag travels as an argument of the draw call here, while the commands with a single
    // colour hand it over through texture_colour.
    const int32_t raw = (int32_t)((w[0] >> 24) & 1);
    const uint16_t cx = clut_x(w[2]), cy = clut_y(w[2]);
    // Vertex k: colour word 3k, vertex word 3k + 1, texture word 3k + 2.
    int32_t x[4], y[4], u[4], v[4];
    uint32_t c[4];
    const int n = quad ? 4 : 3;
    for (int k = 0; k < n; k++) {
        // For k = 0 this is the command word itself, so the mask is needed to strip the opcode
        // from the first colour.
        c[k] = w[3 * k] & 0xFFFFFF;
        x[k] = vx(w[3 * k + 1]);
        y[k] = vy(w[3 * k + 1]);
        u[k] = tex_u(w[3 * k + 2]);
        v[k] = tex_v(w[3 * k + 2]);
    }
    if (tri_drawn(x[0], y[0], x[1], y[1], x[2], y[2]))
        psx_render_draw_tri_shaded_textured(x[0], y[0], u[0], v[0], c[0], x[1], y[1], u[1], v[1], c[1], x[2], y[2],
                                            u[2], v[2], c[2], cx, cy, page, raw);
    if (quad && tri_drawn(x[2], y[2], x[1], y[1], x[3], y[3]))
        psx_render_draw_tri_shaded_textured(x[2], y[2], u[2], v[2], c[2], x[1], y[1], u[1], v[1], c[1], x[3], y[3],
                                            u[3], v[3], c[3], cx, cy, page, raw);
}

void exec_shaded(const uint32_t *w, bool quad) {
    int32_t x[4], y[4];
    uint32_t c[4];
    const int n = quad ? 4 : 3;
    for (int k = 0; k < n; k++) {
        c[k] = w[2 * k] & 0xFFFFFF;
        x[k] = vx(w[2 * k + 1]);
        y[k] = vy(w[2 * k + 1]);
    }
    // The trace runs before the span tests, so it also receives quads of which one or both halves
    // are then dropped.
    if (quad) psx_gpu_trace_quad(x, y, c);
    set_semi(w[0]);
    if (tri_drawn(x[0], y[0], x[1], y[1], x[2], y[2]))
        psx_render_draw_tri_shaded(x[0], y[0], c[0], x[1], y[1], c[1], x[2], y[2], c[2]);
    if (quad && tri_drawn(x[2], y[2], x[1], y[1], x[3], y[3]))
        psx_render_draw_tri_shaded(x[2], y[2], c[2], x[1], y[1], c[1], x[3], y[3], c[3]);
}

void exec_flat_rect(const uint32_t *w, uint32_t op) {
    int32_t wd, ht;
    switch ((op >> 3) & 3) {
        case 0:  // variable size: 10 bits of width, 9 of height
            wd = (int32_t)(w[2] & 0x3FF);
            ht = (int32_t)((w[2] >> 16) & 0x1FF);
            break;
        case 1: wd = ht = 1; break;
        case 2: wd = ht = 8; break;
        default: wd = ht = 16; break;
    }
    set_semi(w[0]);
    psx_render_draw_rect_flat(vx(w[1]), vy(w[1]), wd, ht, colour15(w[0]));
}

// A textured rectangle w x h drawn dw wide at (x, y). The draw mode's flip
// bits make it read texels leftward from u and upward from v; a flipped or
// squashed rectangle is the texture range spread over the drawn width.
void textured_rect(int32_t x, int32_t y, int32_t dw, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t cx,
                   uint16_t cy, uint16_t page) {
    const uint32_t flip = g_psx_gpu_rect_flip;
    if (dw == w && !flip) {
        psx_render_draw_rect_textured(x, y, w, h, u, v, cx, cy, page);
        return;
    }
    // The end coordinates lie one past the last texel, on the side the flip bits choose. With u =
    // 16 and w = 8 the range runs to 24, or to 8 when flipped. It depends on the texture width w,
    // not on dw, so a squashed rectangle still shows its whole texture range.
    psx_render_draw_rect_textured_scaled(x, y, dw, h, u, v, flip & 1 ? u - w : u + w, flip & 2 ? v - h : v + h, cx,
                                         cy, page);
}

void exec_textured_rect(const uint32_t *w, uint32_t op) {
    texture_colour(w[0]);
    set_semi(w[0]);
    const uint16_t page = current_texpage();
    const int32_t u = tex_u(w[2]), v = tex_v(w[2]);
    const uint16_t cx = clut_x(w[2]), cy = clut_y(w[2]);
    // X stays without the draw offset because psx_ws_squash_sprite receives its address and may
    // move it; each size class adds the offset after that call.
    int32_t x = sext11(w[1]);
    const int32_t y = vy(w[1]);
    const uint32_t size_class = (op >> 3) & 3;
    if (size_class == 0) {  // variable size, masked unlike the flat variant
        const int32_t wd = (int32_t)(w[3] & 0x3FF), ht = (int32_t)((w[3] >> 16) & 0x1FF);
        int32_t sq = wd;
        if (wd != 0) {
            const int32_t r = psx_ws_squash_sprite(&x, wd);
            // A result of 0 means there is no squashed width to use, so the original width stays
            // in place. The fixed sizes below follow the same rule.
            if (r != 0) sq = r;
        }
        x += g_psx_gpu.draw_offset_x;
        textured_rect(x, y, sq, wd, ht, u, v, cx, cy, page);
        return;
    }
    if (size_class == 1) {  // 1x1: one texel, the same flipped or not
        // The result is ignored: the sprite may be moved but stays one pixel wide.
        psx_ws_squash_sprite(&x, 1);
        psx_render_draw_rect_textured(x + g_psx_gpu.draw_offset_x, y, 1, 1, u, v, cx, cy, page);
        return;
    }
    const int32_t s = size_class == 2 ? 8 : 16;
    const int32_t sq = psx_ws_squash_sprite(&x, s);
    x += g_psx_gpu.draw_offset_x;
    if (s == 16) psx_ws_zeph9_reveal_note_sprite(w[0], w[2]);
    textured_rect(x, y, sq == 0 ? s : sq, s, s, u, v, cx, cy, page);
}

void exec_copy(const uint32_t *w) {
    const uint32_t wd = w[3] & 0x3FF, ht = (w[3] >> 16) & 0x1FF;
    // Source and destination are absolute VRAM positions, so the draw offset is not added. A size
    // of 0 again means 1024 columns or 512 rows.
    psx_render_copy_rect((int32_t)(w[1] & 0x3FF), (int32_t)((w[1] >> 16) & 0x1FF), (int32_t)(w[2] & 0x3FF),
                         (int32_t)((w[2] >> 16) & 0x1FF), (int32_t)(wd ? wd : 1024), (int32_t)(ht ? ht : 512));
}

// After the draw area changes: in native-wide mode, primitives drawn into a
// displayed buffer also go to that buffer's wide canvas.
void route_wide_canvas() {
    if (g_psx_ws_mode == 2 && !psx_ws_is_suppressed()) {
        const int32_t margin = psx_ws_margin_pixels();
        // The canvas is the display width plus a margin on both sides: 320 with a margin of 53
        // gives 426. It is configured before a canvas is selected.
        psx_render_wide_configure(display_width() + 2 * margin, margin);
        // The left edge of the draw area identifies the buffer. If it matches no recent display
        // position, control falls through to the deselect below, as it does when wide mode is off
        // or suppressed.
        if (in_display_history(g_psx_gpu.draw_area_left)) {
            psx_render_wide_select((int32_t)g_psx_gpu.draw_area_left);
            return;
        }
    }
    psx_render_wide_deselect();
}

void set_draw_area() {
    const GpuState &s = g_psx_gpu;
    psx_render_set_draw_area((int32_t)s.draw_area_left, (int32_t)s.draw_area_top, (int32_t)s.draw_area_right,
                             (int32_t)s.draw_area_bottom);
    // E3 and E4 each come through here, so after the first of the pair the routing already runs
    // with one new corner and one old one.
    route_wide_canvas();
}

void exec_environment(uint32_t op, uint32_t w) {
    GpuState &s = g_psx_gpu;
    switch (op) {
        case 0xE1:
            s.texpage_x = w & 0xF;
            s.texpage_y = (w >> 4) & 1;
            s.semi_transparency = (w >> 5) & 3;
            s.texpage_colors = (w >> 7) & 3;
            s.dither_enabled = (w >> 9) & 1;
            s.draw_to_display = (w >> 10) & 1;
            s.texture_disable = texture_disable_bit(w >> 11);
            // Bit 0 of the stored value flips horizontally and bit 1 vertically. Only
            // textured_rect reads it in this code, so polygons are unaffected.
            g_psx_gpu_rect_flip = (w >> 12) & 3;
            break;
        case 0xE2:
            s.texture_window_value = w & 0xFFFFF;
            psx_render_set_texture_window(s.texture_window_value);
            break;
        case 0xE3:
            s.draw_area_left = w & 0x3FF;
            s.draw_area_top = (w >> 10) & 0x3FF;
            set_draw_area();
            break;
        case 0xE4:
            s.draw_area_right = w & 0x3FF;
            s.draw_area_bottom = (w >> 10) & 0x3FF;
            set_draw_area();
            break;
        case 0xE5:
            s.draw_offset_x = sext11(w);
            // The Y offset starts at bit 11, directly after X, and not at bit 16 as in a vertex
            // word. vx and vy add the offset when a primitive executes, so a change affects only
            // later commands.
            s.draw_offset_y = sext11(w >> 11);
            psx_render_set_draw_offset(s.draw_offset_x, s.draw_offset_y);
            break;
        case 0xE6:
            s.set_mask_bit = w & 1;
            s.check_mask_bit = (w >> 1) & 1;
            psx_render_set_mask((int32_t)s.set_mask_bit, (int32_t)s.check_mask_bit);
            break;
        default: break;
    }
}

}  // namespace

// The address is latched with the first word of a command, so it has to be set before that word is
// written; the words collected after it do not change it.
void psx_gpu_set_source_addr(uint32_t address) { g_psx_gpu.gp0_next_source_addr = address; }

void psx_gpu_gp0_write(uint32_t word) {
    GpuState &s = g_psx_gpu;
    psx_gpu_trace_word();
    // The state is checked before any opcode is decoded. Pixel data or a vertex can have any top
    // byte and would otherwise be taken for a new command.
    switch (s.gp0_state) {
        case PSX_GP0_UPLOAD: upload_word(word); return;
        case PSX_GP0_POLYLINE_FLAT:
        case PSX_GP0_POLYLINE_SHADED: polyline_word(word); return;
        case PSX_GP0_COLLECTING:
            s.gp0_cmd_buf[s.gp0_words_collected++] = word;
            if (s.gp0_words_collected >= s.gp0_words_needed) {
                // The state returns to idle before the command runs because start_upload sets it
                // to PSX_GP0_UPLOAD. In the opposite order that would be overwritten and the
                // pixels would be decoded as commands.
                s.gp0_state = PSX_GP0_IDLE;
                psx_gpu_gp0_execute();
            }
            return;
        default: break;
    }

    const uint32_t op = word >> 24;
    if (is_polyline(op)) {
        polyline_start(word);
        return;
    }
    const uint32_t n = command_words(op);
    s.gp0_cmd_buf[0] = word;
    s.gp0_cmd_source_addr = s.gp0_next_source_addr;
    s.gp0_words_collected = 1;
    s.gp0_words_needed = n;
    if (n == 1)
        psx_gpu_gp0_execute();
    else
        s.gp0_state = PSX_GP0_COLLECTING;
}

void psx_gpu_gp0_execute(void) {
    GpuState &s = g_psx_gpu;
    const uint32_t *w = s.gp0_cmd_buf;
    const uint32_t op = w[0] >> 24;

    psx_gpu_trace_opcode(op);
    psx_gpu_trace_record(w, s.gp0_words_needed);
    // The flag is cleared by the first command executed in a new frame and then stays set from the
    // first opcode in 0x30-0x3F until the frame number changes.
    if (g_psx_ws_shaded_poly_frame != g_psx_frame_count) {
        g_psx_ws_shaded_poly = 0;
        g_psx_ws_shaded_poly_frame = g_psx_frame_count;
    }
    if (op >= 0x30 && op <= 0x3F) g_psx_ws_shaded_poly = 1;
    psx_gpu_trace_census(w);
    psx_gpu_trace_class(op);
    if (op <= 0x01) return;

    if (op == 0x02) {
        exec_fill(w);
    } else if (op == 0x1F) {
        // Interrupt request: GPUSTAT bit 24 and interrupt 1 until GP1(02).
        if (!s.irq1_flag) psx_irq_raise(PSX_IRQ_GPU, 0);
        // The interrupt is raised only when the flag goes from 0 to 1; repeating the command while
        // the flag is set raises nothing more.
        s.irq1_flag = 1;
    } else if (op < 0x20) {
        // ignored
    } else if (op < 0x40) {
        // These are the same three bits that index kPolygon in command_words, so each case can
        // rely on its words being in the buffer.
        switch ((op >> 2) & 7) {
            case 0:  // flat triangle
                set_semi(w[0]);
                if (tri_drawn(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2]), vx(w[3]), vy(w[3])))
                    psx_render_draw_tri_flat(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2]), vx(w[3]), vy(w[3]),
                                             colour15(w[0]));
                break;
            case 1: {  // textured triangle
                const uint16_t page = apply_texpage(w[4]);
                texture_colour(w[0]);
                set_semi(w[0]);
                if (tri_drawn(vx(w[1]), vy(w[1]), vx(w[3]), vy(w[3]), vx(w[5]), vy(w[5])))
                    psx_render_draw_tri_textured(vx(w[1]), vy(w[1]), tex_u(w[2]), tex_v(w[2]), vx(w[3]), vy(w[3]),
                                                 tex_u(w[4]), tex_v(w[4]), vx(w[5]), vy(w[5]), tex_u(w[6]),
                                                 tex_v(w[6]), clut_x(w[2]), clut_y(w[2]), page);
                break;
            }
            case 2: {  // flat quad
                set_semi(w[0]);
                const uint16_t c = colour15(w[0]);
                if (tri_drawn(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2]), vx(w[3]), vy(w[3])))
                    psx_render_draw_tri_flat(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2]), vx(w[3]), vy(w[3]), c);
                if (tri_drawn(vx(w[3]), vy(w[3]), vx(w[2]), vy(w[2]), vx(w[4]), vy(w[4])))
                    psx_render_draw_tri_flat(vx(w[3]), vy(w[3]), vx(w[2]), vy(w[2]), vx(w[4]), vy(w[4]), c);
                break;
            }
            case 3: exec_textured_quad(w); break;
            case 4: exec_shaded(w, false); break;
            case 5: exec_shaded_textured(w, false); break;
            case 6: exec_shaded(w, true); break;
            default: exec_shaded_textured(w, true); break;
        }
    } else if (op < 0x60) {  // single lines; polylines never reach the executor
        set_semi(w[0]);
        if (op < 0x50) {
            if (line_drawn(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2])))
                psx_render_draw_line_flat(vx(w[1]), vy(w[1]), vx(w[2]), vy(w[2]), colour15(w[0]));
        } else if (line_drawn(vx(w[1]), vy(w[1]), vx(w[3]), vy(w[3]))) {
            // The second colour comes before the second vertex, hence w[2] for the colour and w[3]
            // for the position; the first colour shares the command word.
            psx_render_draw_line_shaded(vx(w[1]), vy(w[1]), w[0] & 0xFFFFFF, vx(w[3]), vy(w[3]), w[2] & 0xFFFFFF);
        }
    } else if (op < 0x80) {
        if (op & 0x04)
            exec_textured_rect(w, op);
        else
            exec_flat_rect(w, op);
    } else if (op < 0xA0) {
        exec_copy(w);
    } else if (op < 0xC0) {
        start_upload(w);
    } else if (op < 0xE0) {
        start_download(w);
    } else {
        exec_environment(op, w[0]);
    }
}
