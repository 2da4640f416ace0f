// GPU control side: GP1, GPUSTAT, GPUREAD, the reset, the display registers
// and their read-out for presentation, the VBlank hook and the snapshot
// section. The GP0 command processor shares the register file.
#include "gpu/gpu.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/irq.h"
#include "core/sched.h"
#include "gpu/crt.h"
#include "gpu/gpu_trace.h"
#include "gpu/renderer.h"

alignas(64) uint16_t g_psx_vram[PSX_VRAM_WIDTH * PSX_VRAM_HEIGHT];

GpuState g_psx_gpu = [] {
    GpuState s{};
    // No GP0 word has been delivered yet, so no source is known.
    s.gp0_next_source_addr = 0xFFFFFFFFu;
    s.gp0_cmd_source_addr = 0xFFFFFFFFu;
    return s;
}();

uint32_t g_psx_gpu_texture_disable_allowed = 0;
uint32_t g_psx_gpu_rect_flip = 0;
GpuDisplayXHistory g_psx_gpu_display_x_history;
PsxFrameCallback g_psx_gpu_frame_callback = nullptr;
int32_t g_psx_gpu_screen_model = 0;

namespace {

// The colour table of the screen model, rebuilt on the first read-out after
// the model changes.
bool g_table_built = false;
ColourModelLut *g_table = nullptr;

// PSX_SCREEN, read once: -2 not read yet, -1 unset or not a model name.
int32_t g_env_screen = -2;

void apply_reset_values() {
    GpuState &s = g_psx_gpu;
    s.gp0_state = s.gp0_words_collected = s.gp0_words_needed = 0;
    s.vram_write_remaining = 0;
    s.vram_read_active = 0;
    s.vertical_interlace = s.display_depth = s.video_mode = s.vres = s.hres1 = s.hres2 = 0;
    s.texture_window_value = 0;
    s.draw_offset_x = s.draw_offset_y = 0;
    s.draw_area_left = s.draw_area_top = s.draw_area_right = s.draw_area_bottom = 0;
    s.texture_disable = s.reverse_flag = s.interlace_field = 0;
    s.check_mask_bit = s.set_mask_bit = 0;
    s.draw_to_display = s.dither_enabled = 0;
    s.texpage_colors = s.semi_transparency = s.texpage_y = s.texpage_x = 0;
    s.display_disabled = 1;
    s.display_area_x = s.display_area_y = 0;
    s.lcf = 0;
    s.dma_direction = 0;
    s.irq1_flag = 0;
    s.h_display_x1 = 0x200;
    s.h_display_x2 = 0xC00;
    s.v_display_y1 = 16;
    s.v_display_y2 = 256;
    s.gpuread_latch = 0;
    g_psx_gpu_texture_disable_allowed = 0;
    g_psx_gpu_rect_flip = 0;
    // The draw area registers are zeroed with the rest: until the game sets
    // an area, primitives reach the one pixel (0, 0).
    psx_render_set_draw_area(0, 0, 0, 0);
}

// GPUSTAT bit 13: 1 while vertical interlace is off; while it is on, the
// field being drawn, the opposite of bit 31 outside VBlank.
uint32_t field_bit(const GpuState &s) { return s.vertical_interlace & 1 ? (s.lcf & 1) ^ 1 : 1; }

// GPUSTAT bit 31, the line being displayed, from guest time: the frame is
// kFrameLines lines of the VBlank period, and the VBlank interrupt starts
// the blanking after the display range (GP1(07)); the rest of the frame
// shows the range's lines. Progressive: the line's parity; interlaced: the
// field; 0 during VBlank.
constexpr uint32_t kFrameLines = 263;

uint32_t line_bit(const GpuState &s) {
    // The VBlank timer's position, plus the guest time charged since the
    // devices were last stepped.
    int64_t since_vblank = g_psx_vblank_budget;
    const uint64_t now = psx_sched_now();
    if (!g_psx_sched_stepping && now > g_psx_sched_synced) since_vblank += (int64_t)(now - g_psx_sched_synced);
    // At or past the period a VBlank is due but held: still blanking.
    if (since_vblank < 0 || since_vblank >= PSX_VBLANK_PERIOD) return 0;
    const uint32_t line = (uint32_t)((uint64_t)since_vblank * kFrameLines / PSX_VBLANK_PERIOD);
    uint32_t top = s.v_display_y1, shown = s.v_display_y2 > top ? s.v_display_y2 - top : 240;
    if (shown > kFrameLines) shown = kFrameLines;
    const uint32_t blank = kFrameLines - shown;
    if (line < blank) return 0;
    return s.vertical_interlace & 1 ? (s.lcf & 1) : ((top + line - blank) & 1);
}

// GPUSTAT bit 25, the DMA request, by direction: none for 0; for 1 the
// FIFO is not full (nothing ever queues); for 2 the copy of bit 28 (ready
// for DMA blocks, always); for 3 the copy of bit 27 (ready to send VRAM).
uint32_t dma_request_bit(const GpuState &s) {
    switch (s.dma_direction & 3) {
        case 0: return 0;
        case 3: return s.vram_read_active & 1;
        default: return 1;
    }
}

void note_display_x(uint32_t x) {
    GpuDisplayXHistory &h = g_psx_gpu_display_x_history;
    if (h.count > 4) h.count = 4;
    for (uint32_t i = 0; i < h.count; i++)
        if (h.x[i] == x) return;
    if (h.count == 4) {
        for (uint32_t i = 0; i < 3; i++) h.x[i] = h.x[i + 1];
        h.x[3] = x;
    } else {
        h.x[h.count++] = x;
    }
}

int32_t screen_override() {
    if (g_env_screen == -2) {
        int32_t id = -1;
        const char *env = std::getenv("PSX_SCREEN");
        if (!psx_crt_parse_model(env, &id)) id = -1;
        g_env_screen = id;
    }
    return g_env_screen;
}

const ColourModelLut *colour_table() {
    if (!g_table_built) {
        g_table_built = true;
        psx_crt_free_lut(g_table);
        g_table = nullptr;
        int32_t model = g_psx_gpu_screen_model;
        if (screen_override() >= 0) model = screen_override();
        if (model != 0) {
            const ColourModelParams p = {model, -1.0, 0};
            g_table = psx_crt_build_lut(&p);
            if (g_table && psx_crt_lut_is_identity(g_table)) {
                psx_crt_free_lut(g_table);
                g_table = nullptr;
            }
        }
    }
    return g_table;
}

void display_pixel(const DisplayInfo *info, int32_t x, int32_t y, uint8_t rgb[3]) {
    if (!info) {
        rgb[0] = rgb[1] = rgb[2] = 0;
        return;
    }
    if (info->depth24) {
        // Three bytes per pixel, each byte offset wrapping within the 2048-byte row.
        const uint32_t row = ((uint32_t)info->y + (uint32_t)y) & 0x1FF;
        const uint32_t base = 2u * (uint32_t)info->x + 3u * (uint32_t)x;
        const uint16_t *line = &g_psx_vram[row * PSX_VRAM_WIDTH];
        for (uint32_t k = 0; k < 3; k++) {
            const uint32_t off = (base + k) & 0x7FF;
            rgb[k] = (uint8_t)(line[off >> 1] >> ((off & 1) * 8));
        }
        return;
    }
    // Unsigned sums: any caller-supplied coordinates wrap inside VRAM.
    const uint32_t row = ((uint32_t)info->y + (uint32_t)y) & 0x1FF;
    const uint32_t col = ((uint32_t)info->x + (uint32_t)x) & 0x3FF;
    const uint32_t px = g_psx_vram[row * PSX_VRAM_WIDTH + col];
    if (const ColourModelLut *t = colour_table()) {
        psx_crt_lut_lookup(t, px, &rgb[0], &rgb[1], &rgb[2]);
        return;
    }
    rgb[0] = (uint8_t)((px & 31) << 3);
    rgb[1] = (uint8_t)(((px >> 5) & 31) << 3);
    rgb[2] = (uint8_t)(((px >> 10) & 31) << 3);
}

}  // namespace

void psx_gpu_reset(void) {
    std::memset(g_psx_vram, 0, sizeof g_psx_vram);
    psx_render_init(g_psx_vram);
    apply_reset_values();
}

void psx_gpu_gp1_write(uint32_t word) {
    GpuState &s = g_psx_gpu;
    // Bits 30-31 do not take part: 0x40-0xFF repeat 0x00-0x3F.
    const uint32_t cmd = (word >> 24) & 0x3F;
    switch (cmd) {
        case 0x00:
            psx_render_init(g_psx_vram);
            apply_reset_values();
            break;
        case 0x01:
            s.gp0_state = s.gp0_words_collected = s.gp0_words_needed = 0;
            s.vram_write_remaining = 0;
            break;
        case 0x02: s.irq1_flag = 0; break;
        case 0x03: s.display_disabled = word & 1; break;
        case 0x04: s.dma_direction = word & 3; break;
        case 0x05:
            s.display_area_x = word & 0x3FF;
            s.display_area_y = (word >> 10) & 0x1FF;
            note_display_x(s.display_area_x);
            break;
        case 0x06:
            s.h_display_x1 = word & 0xFFF;
            s.h_display_x2 = (word >> 12) & 0xFFF;
            break;
        case 0x07:
            s.v_display_y1 = word & 0x3FF;
            s.v_display_y2 = (word >> 10) & 0x3FF;
            break;
        case 0x08:
            s.hres1 = word & 3;
            s.vres = (word >> 2) & 1;
            s.video_mode = (word >> 3) & 1;
            s.display_depth = (word >> 4) & 1;
            s.vertical_interlace = (word >> 5) & 1;
            s.hres2 = (word >> 6) & 1;
            s.reverse_flag = (word >> 7) & 1;
            break;
        case 0x09:
            // Leaves texture_disable as it stands; only later E1 words and
            // page attributes see the new permission.
            g_psx_gpu_texture_disable_allowed = word & 1;
            break;
        default:
            // 0x0A-0x0F and 0x20-0x3F change nothing.
            if (cmd < 0x10 || cmd >= 0x20) break;
            // GPU information, latched for GPUREAD.
            switch (word & 0xF) {
                case 2: s.gpuread_latch = s.texture_window_value; break;
                case 3: s.gpuread_latch = s.draw_area_top << 10 | s.draw_area_left; break;
                case 4: s.gpuread_latch = s.draw_area_bottom << 10 | s.draw_area_right; break;
                case 5:
                    s.gpuread_latch = (((uint32_t)s.draw_offset_y << 11) & 0x3FF800) | ((uint32_t)s.draw_offset_x & 0x7FF);
                    break;
                case 7: s.gpuread_latch = 2; break;
                case 8: s.gpuread_latch = 0; break;
                default: break;
            }
            break;
    }
}

uint32_t psx_gpu_read_status(void) {
    GpuState &s = g_psx_gpu;
    s.interlace_field = field_bit(s);
    uint32_t v = 0;
    v |= s.texpage_x & 0xF;
    v |= (s.texpage_y & 1) << 4;
    v |= (s.semi_transparency & 3) << 5;
    v |= (s.texpage_colors & 3) << 7;
    v |= (s.dither_enabled & 1) << 9;
    v |= (s.draw_to_display & 1) << 10;
    v |= (s.set_mask_bit & 1) << 11;
    v |= (s.check_mask_bit & 1) << 12;
    v |= field_bit(s) << 13;
    v |= (s.reverse_flag & 1) << 14;
    v |= (s.texture_disable & 1) << 15;
    v |= (s.hres2 & 1) << 16;
    v |= (s.hres1 & 3) << 17;
    v |= (s.vres & 1) << 19;
    v |= (s.video_mode & 1) << 20;
    v |= (s.display_depth & 1) << 21;
    v |= (s.vertical_interlace & 1) << 22;
    v |= (s.display_disabled & 1) << 23;
    v |= (s.irq1_flag & 1) << 24;
    v |= dma_request_bit(s) << 25;
    v |= 1u << 26;
    v |= (s.vram_read_active & 1) << 27;
    v |= 1u << 28;
    v |= (s.dma_direction & 3) << 29;
    v |= line_bit(s) << 31;
    return v;
}

uint32_t psx_gpu_read_data(void) {
    GpuState &s = g_psx_gpu;
    if (!s.vram_read_active) return s.gpuread_latch;
    uint32_t word = 0;
    for (uint32_t half = 0; half < 2 && s.vram_read_active; half++) {
        const int32_t x = (s.vram_read_x + s.vram_read_col) & 0x3FF;
        const int32_t y = (s.vram_read_y + s.vram_read_row) & 0x1FF;
        word |= (uint32_t)psx_render_read_pixel(x, y) << (16 * half);
        if (++s.vram_read_col >= s.vram_read_w) {
            s.vram_read_col = 0;
            if (++s.vram_read_row >= s.vram_read_h) s.vram_read_active = 0;
        }
    }
    psx_gpu_trace_download_read(word, s.vram_read_active ? 0 : 1);
    s.gpuread_latch = word;
    return word;
}

void psx_gpu_set_frame_callback(PsxFrameCallback fn) { g_psx_gpu_frame_callback = fn; }

void psx_gpu_vblank(void) {
    g_psx_gpu.lcf ^= 1;
    psx_irq_raise(PSX_IRQ_VBLANK, 0);
    if (g_psx_gpu_frame_callback) g_psx_gpu_frame_callback();
}

void psx_gpu_get_display_info(DisplayInfo *info) {
    if (!info) return;
    const GpuState &s = g_psx_gpu;
    static const int32_t kWidths[4] = {256, 320, 512, 640};
    info->x = (int32_t)s.display_area_x;
    info->y = (int32_t)s.display_area_y;
    info->width = s.hres2 ? 368 : kWidths[s.hres1 & 3];
    int32_t h = s.v_display_y2 > s.v_display_y1 ? (int32_t)(s.v_display_y2 - s.v_display_y1) : 240;
    // 480 lines need interlace as well; without it vres changes nothing.
    if (s.vres && s.vertical_interlace) h *= 2;
    info->height = h > 512 ? 512 : h;
    info->depth24 = (int32_t)s.display_depth;
    info->disabled = (int32_t)s.display_disabled;
}

uint32_t psx_gpu_display_pixel_argb(const DisplayInfo *info, int32_t x, int32_t y) {
    uint8_t rgb[3];
    display_pixel(info, x, y, rgb);
    return 0xFF000000u | (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | rgb[2];
}

// The same read-out a row at a time, for the front end's frame: the colour
// table is looked up once, and the plain 15- and 24-bit cases loop inline.
void psx_gpu_display_row_argb(const DisplayInfo *info, int32_t y, int32_t w, uint32_t *out) {
    if (!info || !out || w <= 0) return;
    const uint32_t row = ((uint32_t)info->y + (uint32_t)y) & 0x1FF;
    const uint16_t *line = &g_psx_vram[row * PSX_VRAM_WIDTH];
    if (info->depth24) {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(line);
        uint32_t at = 2u * (uint32_t)info->x;
        for (int32_t x = 0; x < w; x++, at += 3) {
            // Each byte offset wraps within the 2048-byte row (VRAM words are little-endian here).
            out[x] = 0xFF000000u | (uint32_t)bytes[at & 0x7FF] << 16 | (uint32_t)bytes[(at + 1) & 0x7FF] << 8 |
                     bytes[(at + 2) & 0x7FF];
        }
        return;
    }
    if (colour_table()) {
        for (int32_t x = 0; x < w; x++) out[x] = psx_gpu_display_pixel_argb(info, x, y);
        return;
    }
    const uint32_t x0 = (uint32_t)info->x;
    for (int32_t x = 0; x < w; x++) {
        const uint32_t px = line[(x0 + (uint32_t)x) & 0x3FF];
        out[x] = 0xFF000000u | (px & 31) << 19 | ((px >> 5) & 31) << 11 | ((px >> 10) & 31) << 3;
    }
}

void psx_gpu_display_pixel_rgb(const DisplayInfo *info, int32_t x, int32_t y, uint8_t *r, uint8_t *g, uint8_t *b) {
    uint8_t rgb[3];
    display_pixel(info, x, y, rgb);
    if (r) *r = rgb[0];
    if (g) *g = rgb[1];
    if (b) *b = rgb[2];
}

void psx_gpu_set_screen_model(int32_t model) {
    if (model < 0 || model >= 4) model = 0;
    if (model != g_psx_gpu_screen_model) {
        g_psx_gpu_screen_model = model;
        g_table_built = false;
    }
}

// ---- snapshot section -------------------------------------------------------

namespace {

// Field offsets in the blob (little-endian, packed).
enum : uint32_t {
    kOffDrawState = 0x00,  // texpage_x .. reverse_flag, 12 words
    kOffTextureDisable = 0x18,
    kOffDrawArea = 0x30,
    kOffDrawOffset = 0x40,
    kOffDisplay = 0x48,  // hres1 .. gpuread_latch, 17 words
    kOffGp0State = 0x8C,
    kOffCmdBuf = 0x90,
    kOffCollected = 0xD0,
    kOffNeeded = 0xD4,
    kOffNextSource = 0xD8,
    kOffCmdSource = 0xDC,
    kOffPolyColor = 0xE0,
    kOffPolyPrevX = 0xE2,
    kOffPolyPrevY = 0xE6,
    kOffPolyPrevC = 0xEA,
    kOffPolySemi = 0xEC,
    kOffPolyHasPrev = 0xF0,
    kOffWrite = 0xF4,  // x, y, w, h, col, row as u16
    kOffWriteRemaining = 0x100,
    kOffReadActive = 0x104,
    kOffRead = 0x108,  // x, y, w, h, col, row as u16
    kSnapshotEnd = 0x114,
};
static_assert(kSnapshotEnd == PSX_GPU_SNAPSHOT_BYTES, "snapshot layout");

void put32(uint8_t *d, uint32_t off, uint32_t v) {
    const uint8_t b[4] = {(uint8_t)v, (uint8_t)(v >> 8), (uint8_t)(v >> 16), (uint8_t)(v >> 24)};
    std::memcpy(d + off, b, 4);
}
void put16(uint8_t *d, uint32_t off, uint16_t v) {
    const uint8_t b[2] = {(uint8_t)v, (uint8_t)(v >> 8)};
    std::memcpy(d + off, b, 2);
}
uint32_t get32(const uint8_t *s, uint32_t off) {
    uint8_t b[4];
    std::memcpy(b, s + off, 4);
    return (uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24;
}
uint16_t get16(const uint8_t *s, uint32_t off) {
    uint8_t b[2];
    std::memcpy(b, s + off, 2);
    return (uint16_t)(b[0] | b[1] << 8);
}

// The u32 fields stored at 0x00..0x88, in blob order.
uint32_t *word_field(GpuState &s, uint32_t i) {
    uint32_t *const fields[] = {
        &s.texpage_x,        &s.texpage_y,         &s.semi_transparency, &s.texpage_colors,
        &s.dither_enabled,   &s.draw_to_display,   &s.texture_disable,   &s.texture_window_value,
        &s.set_mask_bit,     &s.check_mask_bit,    &s.interlace_field,   &s.reverse_flag,
        &s.draw_area_left,   &s.draw_area_top,     &s.draw_area_right,   &s.draw_area_bottom,
        reinterpret_cast<uint32_t *>(&s.draw_offset_x), reinterpret_cast<uint32_t *>(&s.draw_offset_y),
        &s.hres1,            &s.hres2,             &s.vres,              &s.video_mode,
        &s.display_depth,    &s.vertical_interlace, &s.display_disabled, &s.irq1_flag,
        &s.dma_direction,    &s.lcf,               &s.display_area_x,    &s.display_area_y,
        &s.h_display_x1,     &s.h_display_x2,      &s.v_display_y1,      &s.v_display_y2,
        &s.gpuread_latch,
    };
    return fields[i];
}
constexpr uint32_t kWordFields = 35;
static_assert(kWordFields * 4 == kOffGp0State, "register words end where the GP0 state begins");

// Bit widths of those fields; a restored value is masked to its width.
constexpr uint32_t kWordMasks[kWordFields] = {
    0xF,   0x1,   0x3,   0x3,   0x1,   0x1,   0x1,   0xFFFFF, 0x1,   0x1,   0x1,   0x1,
    0x3FF, 0x3FF, 0x3FF, 0x3FF, 0,     0,     0x3,   0x1,   0x1,   0x1,   0x1,   0x1,
    0x1,   0x1,   0x3,   0x1,   0x3FF, 0x1FF, 0xFFF, 0xFFF, 0x3FF, 0x3FF, 0xFFFFFFFF,
};

int32_t sext11(uint32_t v) { return (int32_t)((v & 0x7FF) ^ 0x400) - 0x400; }

// A restored 15-bit polyline colour back to 0xBBGGRR: each channel << 3.
uint32_t widen15(uint32_t c) { return (c & 0x1F) << 3 | ((c >> 5) & 0x1F) << 11 | ((c >> 10) & 0x1F) << 19; }

uint16_t *transfer_field(GpuState &s, bool write, uint32_t i) {
    uint16_t *const w[] = {&s.vram_write_x, &s.vram_write_y, &s.vram_write_w,
                           &s.vram_write_h, &s.vram_write_col, &s.vram_write_row};
    uint16_t *const r[] = {&s.vram_read_x, &s.vram_read_y, &s.vram_read_w,
                           &s.vram_read_h, &s.vram_read_col, &s.vram_read_row};
    return write ? w[i] : r[i];
}

}  // namespace

uint32_t psx_gpu_snapshot_size(void) { return PSX_GPU_SNAPSHOT_BYTES; }

void psx_gpu_snapshot_save(uint8_t *dst) {
    if (!dst) return;
    GpuState &s = g_psx_gpu;
    for (uint32_t i = 0; i < kWordFields; i++) put32(dst, i * 4, *word_field(s, i));
    // The rectangle flip bits (draw mode bits 12-13) ride above the texture
    // disable bit (draw mode bit 11) in its word; older blobs hold 0 there.
    put32(dst, kOffTextureDisable, (s.texture_disable & 1) | (g_psx_gpu_rect_flip & 3) << 1);
    put32(dst, kOffGp0State, s.gp0_state);
    for (uint32_t i = 0; i < PSX_GP0_CMD_WORDS; i++) put32(dst, kOffCmdBuf + 4 * i, s.gp0_cmd_buf[i]);
    put32(dst, kOffCollected, s.gp0_words_collected);
    put32(dst, kOffNeeded, s.gp0_words_needed);
    put32(dst, kOffNextSource, s.gp0_next_source_addr);
    put32(dst, kOffCmdSource, s.gp0_cmd_source_addr);
    // The section keeps 15-bit polyline colours.
    put16(dst, kOffPolyColor, psx_gpu_colour15(s.polyline_color));
    put32(dst, kOffPolyPrevX, (uint32_t)s.polyline_prev_x);
    put32(dst, kOffPolyPrevY, (uint32_t)s.polyline_prev_y);
    put16(dst, kOffPolyPrevC, psx_gpu_colour15(s.polyline_prev_c));
    put32(dst, kOffPolySemi, s.polyline_semi_trans);
    put32(dst, kOffPolyHasPrev, s.polyline_has_prev);
    for (uint32_t i = 0; i < 6; i++) put16(dst, kOffWrite + 2 * i, *transfer_field(s, true, i));
    put32(dst, kOffWriteRemaining, s.vram_write_remaining);
    put32(dst, kOffReadActive, s.vram_read_active);
    for (uint32_t i = 0; i < 6; i++) put16(dst, kOffRead + 2 * i, *transfer_field(s, false, i));
}

int32_t psx_gpu_snapshot_restore(const uint8_t *src, uint32_t size) {
    if (!src || size != PSX_GPU_SNAPSHOT_BYTES) return 0;

    // Decode into a copy first: a blob the processor could not have produced
    // (it would index past the command buffer or the width table) is refused
    // without touching the live state.
    GpuState n = g_psx_gpu;
    for (uint32_t i = 0; i < kWordFields; i++) *word_field(n, i) = get32(src, i * 4);
    const uint32_t rect_flip = (get32(src, kOffTextureDisable) >> 1) & 3;
    n.gp0_state = get32(src, kOffGp0State);
    for (uint32_t i = 0; i < PSX_GP0_CMD_WORDS; i++) n.gp0_cmd_buf[i] = get32(src, kOffCmdBuf + 4 * i);
    n.gp0_words_collected = get32(src, kOffCollected);
    n.gp0_words_needed = get32(src, kOffNeeded);
    n.gp0_next_source_addr = get32(src, kOffNextSource);
    n.gp0_cmd_source_addr = get32(src, kOffCmdSource);
    n.polyline_color = get16(src, kOffPolyColor);
    n.polyline_prev_x = (int32_t)get32(src, kOffPolyPrevX);
    n.polyline_prev_y = (int32_t)get32(src, kOffPolyPrevY);
    n.polyline_prev_c = get16(src, kOffPolyPrevC);
    n.polyline_semi_trans = get32(src, kOffPolySemi);
    n.polyline_has_prev = get32(src, kOffPolyHasPrev);
    for (uint32_t i = 0; i < 6; i++) *transfer_field(n, true, i) = get16(src, kOffWrite + 2 * i);
    n.vram_write_remaining = get32(src, kOffWriteRemaining);
    n.vram_read_active = get32(src, kOffReadActive);
    for (uint32_t i = 0; i < 6; i++) *transfer_field(n, false, i) = get16(src, kOffRead + 2 * i);

    if (n.gp0_state > PSX_GP0_POLYLINE_SHADED) return 0;
    if (n.gp0_words_needed > PSX_GP0_CMD_WORDS) return 0;
    // While collecting, the next word is stored at gp0_cmd_buf[collected].
    if (n.gp0_state == PSX_GP0_COLLECTING && n.gp0_words_collected >= n.gp0_words_needed) return 0;
    if (n.polyline_has_prev > 2) return 0;
    if (n.hres1 > 3 || n.dma_direction > 3) return 0;
    if (n.vram_write_col > n.vram_write_w || n.vram_write_row > n.vram_write_h) return 0;
    if (n.vram_read_col > n.vram_read_w || n.vram_read_row > n.vram_read_h) return 0;

    for (uint32_t i = 0; i < kWordFields; i++)
        if (kWordMasks[i]) *word_field(n, i) &= kWordMasks[i];
    n.draw_offset_x = sext11((uint32_t)n.draw_offset_x);
    n.draw_offset_y = sext11((uint32_t)n.draw_offset_y);
    n.polyline_color = widen15(n.polyline_color);
    n.polyline_prev_c = widen15(n.polyline_prev_c);
    n.polyline_semi_trans &= 1;
    n.vram_read_active &= 1;

    g_psx_gpu = n;
    g_psx_gpu_texture_disable_allowed = 0;
    g_psx_gpu_rect_flip = rect_flip;
    // The backend keeps its own copy of the drawing state: bring it in step.
    psx_render_set_draw_area((int32_t)n.draw_area_left, (int32_t)n.draw_area_top, (int32_t)n.draw_area_right,
                             (int32_t)n.draw_area_bottom);
    psx_render_set_draw_offset(n.draw_offset_x, n.draw_offset_y);
    psx_render_set_mask((int32_t)n.set_mask_bit, (int32_t)n.check_mask_bit);
    psx_render_set_texture_window(n.texture_window_value);
    return 1;
}
