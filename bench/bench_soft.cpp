// Software rasterizer fill rate at scale 1: flat, shaded and textured
// triangles and rectangles. Items are pixels, so items_per_second is the
// fill rate; the console manages some 30 to 60 million pixels a second.
#include <benchmark/benchmark.h>

#include <cstring>

#include "gpu/gpu.h"
#include "gpu/soft_raster.h"

namespace {

// A right triangle with legs L covers L(L + 1) / 2 pixels: the right edge
// and the bottom row are not drawn.
int64_t tri_pixels(int64_t leg) { return leg * (leg + 1) / 2; }

void reset_vram() {
    std::memset(g_psx_vram, 0, sizeof(g_psx_vram));
    psx_soft_init(g_psx_vram);
    psx_soft_set_filter(0);  // a reset keeps the filter flag
    // A 4-bit texture page at x 512 with a 16-entry CLUT at (0, 500) and
    // a direct-colour page at x 768, both filled with a pattern.
    for (int v = 0; v < 256; v++)
        for (int x = 0; x < 256; x++) g_psx_vram[v * 1024 + 512 + x] = (uint16_t)(x * 0x1111 + v);
    for (int i = 0; i < 16; i++) g_psx_vram[500 * 1024 + i] = (uint16_t)(0x0421 * (i + 1));
}

constexpr uint16_t kPage4 = 8;               // x 512, 4-bit CLUT
constexpr uint16_t kPage15 = 12 | 2 << 7;    // x 768, direct

void BM_TriFlat(benchmark::State &state) {
    reset_vram();
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_flat(0, 0, L, 0, 0, L, 0x1234);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriFlat)->Arg(16)->Arg(64)->Arg(255);

void BM_TriFlatSemi(benchmark::State &state) {
    reset_vram();
    psx_soft_set_semi(1, 0);
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_flat(0, 0, L, 0, 0, L, 0x1234);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriFlatSemi)->Arg(64)->Arg(255);

void BM_TriShaded(benchmark::State &state) {
    reset_vram();
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_shaded(0, 0, 0x0000FF, L, 0, 0x00FF00, 0, L, 0xFF0000);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriShaded)->Arg(16)->Arg(64)->Arg(255);

void BM_TriTextured4(benchmark::State &state) {
    reset_vram();
    psx_soft_set_texture_colour(128, 128, 128, 0);
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_textured(0, 0, 0, 0, L, 0, L, 0, 0, L, 0, L, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
// Neutral modulation (0x80 per channel), the common case for sprites and UI.
BENCHMARK(BM_TriTextured4)->Arg(16)->Arg(64)->Arg(255);

void BM_TriTextured4Modulated(benchmark::State &state) {
    reset_vram();
    psx_soft_set_texture_colour(0x60, 0xA0, 0xC0, 0);
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_textured(0, 0, 0, 0, L, 0, L, 0, 0, L, 0, L, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriTextured4Modulated)->Arg(64)->Arg(255);

void BM_TriTextured15Raw(benchmark::State &state) {
    reset_vram();
    psx_soft_set_texture_colour(128, 128, 128, 1);
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_textured(0, 0, 0, 0, L, 0, L, 0, 0, L, 0, L, 0, 0, kPage15);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriTextured15Raw)->Arg(64)->Arg(255);

void BM_TriShadedTextured(benchmark::State &state) {
    reset_vram();
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state)
        psx_soft_draw_tri_shaded_textured(0, 0, 0, 0, 0x204080, L, 0, L, 0, 0x804020, 0, L, 0, L, 0x408020, 0, 500,
                                          kPage4, 0);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriShadedTextured)->Arg(64)->Arg(255);

void BM_TriTexturedFiltered(benchmark::State &state) {
    reset_vram();
    psx_soft_set_filter(1);
    const int32_t L = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_tri_textured(0, 0, 0, 0, L, 0, L, 0, 0, L, 0, L, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * tri_pixels(L));
}
BENCHMARK(BM_TriTexturedFiltered)->Arg(64)->Arg(255);

void BM_RectFlat(benchmark::State &state) {
    reset_vram();
    const int32_t S = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_rect_flat(0, 0, S, S, 0x1234);
    state.SetItemsProcessed(state.iterations() * S * S);
}
BENCHMARK(BM_RectFlat)->Arg(16)->Arg(64)->Arg(256);

void BM_RectTextured4(benchmark::State &state) {
    reset_vram();
    psx_soft_set_texture_colour(128, 128, 128, 0);
    const int32_t S = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_rect_textured(0, 0, S, S, 0, 0, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * S * S);
}
BENCHMARK(BM_RectTextured4)->Arg(16)->Arg(64)->Arg(256);

void BM_RectTextured4Modulated(benchmark::State &state) {
    reset_vram();
    psx_soft_set_texture_colour(0x60, 0xA0, 0xC0, 0);
    const int32_t S = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_rect_textured(0, 0, S, S, 0, 0, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * S * S);
}
BENCHMARK(BM_RectTextured4Modulated)->Arg(64)->Arg(256);

void BM_RectTexturedScaled(benchmark::State &state) {
    reset_vram();
    const int32_t S = (int32_t)state.range(0);
    for (auto _ : state) psx_soft_draw_rect_textured_scaled(0, 0, S, S, 0, 0, 128, 128, 0, 500, kPage4);
    state.SetItemsProcessed(state.iterations() * S * S);
}
BENCHMARK(BM_RectTexturedScaled)->Arg(64)->Arg(256);

void BM_FillFullScreen(benchmark::State &state) {
    reset_vram();
    for (auto _ : state) psx_soft_fill_rect(0, 0, 320, 240, 0x0000);
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_FillFullScreen);

// The same work at internal scale 1, 2 and 4 (every operation then also
// draws the supersampled copy), in native pixels per second. Kinds: 0 fill,
// 1 flat rectangle, 2 4-bit sprite, 3 flat triangle, 4 4-bit triangle;
// the third argument selects a 426-wide canvas (16:9 margins) as well.
void BM_Scaled(benchmark::State &state) {
    const int32_t kind = (int32_t)state.range(0), scale = (int32_t)state.range(1);
    reset_vram();
    psx_soft_set_scale(scale);
    if (state.range(2)) {
        psx_soft_wide_configure(426, 53);
        psx_soft_wide_select(0);
    }
    psx_soft_set_texture_colour(128, 128, 128, 0);
    int64_t pixels = 0;
    for (auto _ : state) {
        switch (kind) {
            case 0: psx_soft_fill_rect(0, 0, 320, 240, 0x1234); pixels = 320 * 240; break;
            case 1: psx_soft_draw_rect_flat(0, 0, 256, 240, 0x1234); pixels = 256 * 240; break;
            case 2: psx_soft_draw_rect_textured(0, 0, 256, 240, 0, 0, 0, 500, kPage4); pixels = 256 * 240; break;
            case 3: psx_soft_draw_tri_flat(0, 0, 255, 0, 0, 255, 0x1234); pixels = tri_pixels(255); break;
            default:
                psx_soft_draw_tri_textured(0, 0, 0, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 500, kPage4);
                pixels = tri_pixels(255);
                break;
        }
    }
    state.SetItemsProcessed(state.iterations() * pixels);
    psx_soft_set_scale(1);
}
BENCHMARK(BM_Scaled)->ArgsProduct({{0, 1, 2, 3, 4}, {1, 2, 4}, {0}})->ArgsProduct({{1, 3}, {1, 2}, {1}});

// The machine's limit for a scaled fill: memset of the same scaled rows.
void BM_ScaledFillMemset(benchmark::State &state) {
    const int32_t s = (int32_t)state.range(0);
    static uint16_t rows[4 * 512 * 4 * 1024];
    for (auto _ : state) {
        for (int32_t r = 0; r < 240 * s; r++) std::memset(rows + (size_t)r * 1024 * s, 0x12, (size_t)320 * s * 2);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 320 * 240);
}
BENCHMARK(BM_ScaledFillMemset)->Arg(1)->Arg(2)->Arg(4);

}  // namespace
