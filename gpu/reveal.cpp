// Other-edition backdrop reveal. In native-wide mode the margins of the wide
// canvas stay empty where the game draws only its 4:3 area; for the tile-map
// backdrops of that edition the tile columns just outside the 4:3 area are
// drawn into the margins from the game's own scroll positions, tile maps and
// tile attributes. Guest memory is read from the RAM and scratchpad images
// only (a wrong game's pointers must never drain a device FIFO), and the
// pass leaves the canvas selection as it found it.
#include "gpu/reveal.h"

#include <cstdlib>

#include "gpu/gpu.h"
#include "gpu/gpu_trace.h"
#include "gpu/soft_raster.h"
#include "gpu/widescreen.h"

namespace {

// The edition's memory layout.
constexpr uint32_t kLayers = 0x80097202;      // three 84-byte layer records
constexpr uint32_t kLayerSize = 84;
constexpr uint32_t kTileMaps = 0x800A21B8;    // 64 x 32 halfwords per layer
constexpr uint32_t kTileMapSize = 4096;
constexpr uint32_t kAttrBasePtr = 0x1F80000C;  // tile attribute table
constexpr uint32_t kBlockMapPtr = 0x1F800104;
constexpr uint32_t kBlockTilesPtr = 0x1F800108;
constexpr uint32_t kBlockMapW = 0x800CD338, kBlockMapH = 0x800CD339;
constexpr uint32_t kBlockStride = 0x8008EC10;
// Sprites whose commands come from here carry the backdrop's CLUTs.
constexpr uint32_t kSpriteSrcLo = 0xB91C0, kSpriteSrcHi = 0xC11BF;

struct ClutEntry {
    uint16_t tpage;   // X base | Y base << 4 | semi mode << 5 | depth << 7
    uint32_t colour;  // 0xBBGGRR
    uint8_t semi;
    uint8_t flags;  // bit 0 valid, bit 1 raw texture
};
constexpr int32_t kClutEntries = 32768;

int32_t g_on = 0, g_reloc = 0, g_freshfix = 0;
int64_t g_emit_calls = 0, g_last_tiles = 0, g_refill_cols = 0;
ClutEntry *g_cache = nullptr;

uint32_t peek8(uint32_t a) { return psx_gpu_guest_peek(a, 1); }
int32_t peek16s(uint32_t a) { return (int16_t)psx_gpu_guest_peek(a, 2); }
uint32_t peek16(uint32_t a) { return psx_gpu_guest_peek(a, 2); }
uint32_t peek32(uint32_t a) { return psx_gpu_guest_peek(a, 4); }

// Scroll of layer i, with its parent's added when it has one.
void layer_scroll(int32_t i, int32_t *sx, int32_t *sy) {
    const uint32_t rec = kLayers + kLayerSize * (uint32_t)i;
    *sx = peek16s(rec);
    *sy = peek16s(rec + 4);
    const int8_t parent = (int8_t)peek8(rec + 72);
    if (parent >= 0) {
        const uint32_t prec = kLayers + kLayerSize * (uint32_t)parent;
        *sx += peek16s(prec);
        *sy += peek16s(prec + 4);
    }
}

// One column of 16 tiles of layer i: map column col from tile row row0,
// drawn at native x from row y0 down.
void draw_column(int32_t layer, int32_t display_y, int32_t col, int32_t row0, int32_t x, int32_t y0,
                 uint32_t attr_base) {
    const uint32_t map = kTileMaps + kTileMapSize * (uint32_t)layer;
    for (int32_t k = 0; k < 16; k++) {
        const uint32_t t = peek16(map + (uint32_t)(col & 63) * 2 + (uint32_t)((row0 + k) & 31) * 128);
        if (t == 0) continue;
        const uint32_t attr = peek32(attr_base + (t & 0x3FFF) * 4);
        if ((attr >> 24) == 0xFF) continue;
        const uint32_t clut_col = (attr >> 8) & 15;
        const uint32_t clut_row = (486 + ((attr >> 12) & 15) + 16 * ((attr >> 30) & 1)) % 512;
        const ClutEntry &e = g_cache[clut_col | clut_row << 6];
        if (!(e.flags & 1)) continue;
        psx_soft_wide_draw_tile16(display_y, x, y0 + 16 * k, (int32_t)((attr >> 16) & 15) * 16,
                                  (int32_t)((attr >> 20) & 15) * 16, (int32_t)clut_col * 16, (int32_t)clut_row,
                                  e.tpage, e.colour, (int32_t)((t >> 14) & 1), e.semi, (e.flags & 2) != 0);
        g_last_tiles++;
    }
}

}  // namespace

int32_t psx_ws_zeph9_reveal_set_enabled(int32_t on) { return g_on = on != 0; }
int32_t psx_ws_zeph9_reveal_set_reloc(int32_t on) { return g_reloc = on != 0; }
int32_t psx_ws_zeph9_freshfix_set_enabled(int32_t on) { return g_freshfix = on != 0; }
int32_t psx_ws_zeph9_reveal_enabled(void) { return g_on; }
int32_t psx_ws_zeph9_freshfix_enabled(void) { return g_freshfix; }
int64_t psx_ws_zeph9_reveal_last_emit_tiles(void) { return g_last_tiles; }
int64_t psx_ws_zeph9_reveal_emit_calls(void) { return g_emit_calls; }
int64_t psx_ws_zeph9_freshfix_last_refill_cols(void) { return g_refill_cols; }

int32_t psx_ws_zeph9_reveal_active(void) {
    if (!g_on || g_psx_ws_mode != 2 || psx_ws_is_suppressed()) return 0;
    // 256, 320 or 368 wide.
    if (!g_psx_gpu.hres2 && (g_psx_gpu.hres1 & 3) >= 2) return 0;
    return psx_ws_margin_pixels() > 0 ? 1 : 0;
}

int32_t psx_ws_zeph9_reveal_clut_cached(void) {
    if (!g_cache) return 0;
    int32_t n = 0;
    for (int32_t i = 0; i < kClutEntries; i++) n += g_cache[i].flags & 1;
    return n;
}

void psx_ws_zeph9_reveal_note_sprite(uint32_t word0, uint32_t word2) {
    const uint32_t src = g_psx_gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (src < kSpriteSrcLo || src > kSpriteSrcHi || !psx_ws_zeph9_reveal_active()) return;
    if (!g_cache) {
        g_cache = static_cast<ClutEntry *>(std::calloc(kClutEntries, sizeof(ClutEntry)));
        if (!g_cache) return;  // no cache: the reveal stays idle
    }
    const GpuState &s = g_psx_gpu;
    ClutEntry &e = g_cache[(word2 >> 16) & 0x7FFF];
    e.tpage = (uint16_t)(s.texpage_x | s.texpage_y << 4 | s.semi_transparency << 5 | s.texpage_colors << 7);
    e.colour = word0 & 0xFFFFFF;
    e.semi = (uint8_t)(s.semi_transparency & 3);
    e.flags = (word0 >> 24) & 1 ? 3 : 1;
}

void psx_ws_zeph9_reveal_draw(int32_t x, int32_t y) {
    if (!psx_ws_zeph9_reveal_active() || !g_cache) return;
    const uint32_t attr_base = peek32(kAttrBasePtr);
    if (attr_base == 0) return;
    g_emit_calls++;
    g_last_tiles = 0;
    const int32_t cols = (psx_ws_margin_pixels() + 15) / 16;
    const SoftWideSelection saved = psx_soft_wide_selection();
    psx_soft_wide_select(x);
    for (int32_t layer = 0; layer < 3; layer++) {
        int32_t sx, sy;
        layer_scroll(layer, &sx, &sy);
        const int32_t cx = sx / 16, cy = sy / 16, fx = sx & 15, fy = sy & 15;
        // Screen X is relative to the display; the buffer's own x makes it
        // a VRAM x, which the canvas maps back about its origin.
        for (int32_t k = 0; k < cols; k++) {
            draw_column(layer, y, cx - cols + k, cy, x - 16 * cols - fx + 16 * k, y - fy, attr_base);
            draw_column(layer, y, cx + 21 + k, cy, x + 336 - fx + 16 * k, y - fy, attr_base);
        }
    }
    psx_soft_wide_restore(saved);
}

int32_t psx_ws_zeph9_freshfix_validate(int32_t *mismatches) {
    const uint32_t block_map = peek32(kBlockMapPtr), block_tiles = peek32(kBlockTilesPtr);
    const int32_t width = (int32_t)peek8(kBlockMapW), height = (int32_t)peek8(kBlockMapH);
    const int32_t stride = (int32_t)peek16(kBlockStride);
    int32_t total = 0, bad = 0;
    for (int32_t i = 0; i < 3; i++) {
        const uint32_t rec = kLayers + kLayerSize * (uint32_t)i;
        const int32_t sx = peek16s(rec), sy = peek16s(rec + 4);
        const int32_t g = (int32_t)peek8(rec + 67), l = (int32_t)peek8(rec + 68);
        for (int32_t X = sx; X <= sx + 320; X += 16) {
            int32_t b = X / 256;
            const int32_t c = (X - X / 1024 * 1024) / 16;
            if (b < g) {
                if ((g - 1) * 256 >= sx) continue;
                b += l - g + 1;
            }
            if (l < b) {
                if (sx >= (l + 1) * 256) continue;
                b += g - l - 1;
            }
            const int32_t r0 = sy < 16 ? 0 : sy - 16, rows = sy < 16 ? 17 : 18;
            int32_t j = r0 / 256, e = ((r0 & 0x1FF) / 16) & 15, f = (r0 & 0x1FF) / 16;
            auto block_at = [&]() -> uint32_t {
                if (j >= height || b >= width) return 0;
                return peek8(block_map + (uint32_t)(j * width + i * stride + b));
            };
            uint32_t block = block_at();
            for (int32_t r = 0; r < rows; r++) {
                const int16_t src =
                    (int16_t)peek16(block_tiles + (uint32_t)(c & 15) * 2 + (uint32_t)e * 32 + block * 512);
                const int16_t map = (int16_t)peek16(kTileMaps + kTileMapSize * (uint32_t)i + (uint32_t)(c & 63) * 2 +
                                                    (uint32_t)(f & 31) * 128);
                total++;
                if (src != map) bad++;
                if (e == 15) {
                    j++;
                    block = block_at();
                    e = 0;
                } else {
                    e++;
                }
                f = (f + 1) & 31;
            }
        }
    }
    if (mismatches) *mismatches = bad;
    return total;
}
