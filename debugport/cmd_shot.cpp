// Screenshots: the displayed frame, the widescreen frame the renderer
// composed and the software renderer's whole wide canvas, saved as RGB PNG
// files. The PNG is encoded in memory first and written whole through the
// output layer, so a failed encoding or a refused path leaves no file.
#include "debugport/cmd_shot.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/outfile.h"
#include "debugport/request.h"
#include "diagnostics/png.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "gpu/vk_renderer.h"
#include "gpu/widescreen.h"

namespace {

// Upper bounds on the size of a plain screenshot; a larger display is cropped from the top left,
// not scaled, because pixels are read from (0,0) up to these limits.
constexpr int32_t kShotMaxW = 640, kShotMaxH = 512;
// Pixel budget of the wide canvas export, 4 bytes each, so its buffer takes 16777216 bytes. The
// same number is given to the exporter as its capacity and checked again against w * h.
constexpr int32_t kWideFullPixels = 4194304;

// Set through psx_debug_shot_fail_encode; while nonzero, save_png skips the encoder and takes its
// failure path.
int32_t g_fail_encode = 0;

void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// The client's path (or the default) and whether its getter cut it.
void path_arg(const char *line, const char *def, char path[512], int32_t *cut) {
    *cut = 0;
    // The cut flag belongs to the getter's latest call, so it has to be read before another
    // argument is fetched.
    if (psx_debug_arg_str512(line, "path", path)) *cut = psx_debug_arg_was_cut();
    else snprintf(path, 512, "%s", def);
}

// Encodes rgb (w x h) and writes it to path; replies either way.
void save_png(int32_t id, const char *path, int32_t cut, const uint8_t *rgb, int32_t w, int32_t h) {
    char *png = nullptr;
    size_t size = 0;
    // The stream allocates and grows png itself; png and size can be relied on after fclose, which
    // is why the result is checked below the close and not before.
    FILE *mem = open_memstream(&png, &size);
    if (!mem) return fail(id, "alloc failed");
    const int32_t encoded = g_fail_encode ? 0 : psx_png_write_rgb(mem, rgb, (uint32_t)w, (uint32_t)h);
    const bool closed = fclose(mem) == 0;
    if (!encoded || !closed) {
        // The buffer belongs to this function once the stream is closed, so it is freed on this
        // path and again after the write.
        free(png);
        return fail(id, "png encode failed");
    }
    // The cut flag travels with the path so the output layer can take a shortened name into
    // account; -1 comes back as a refusal, other nonzero results as an open failure.
    const int32_t r = psx_debug_out_write(path, cut, png, size);
    free(png);
    if (r == -1) return fail(id, "path refused");
    if (r != 0) return fail(id, "cannot open file");
    char esc[1024];
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d}", id,
                    psx_debug_json_escape(esc, path), w, h);
}

bool display_off(const DisplayInfo &d) { return d.disabled || d.width <= 0 || d.height <= 0; }

}  // namespace

void psx_debug_shot_fail_encode(int32_t on) { g_fail_encode = on; }

void psx_debug_cmd_screenshot(int32_t id, const char *line) {
    char path[512];
    int32_t cut = 0;
    path_arg(line, "psx_screenshot.png", path, &cut);
    // Both hardware backends are synced to VRAM before the pixels are read below, or the picture
    // could lag behind what they have drawn.
    psx_gl_sync_vram();
    psx_vk_sync_vram();
    DisplayInfo d{};
    psx_gpu_get_display_info(&d);
    if (display_off(d)) return fail(id, "display disabled");
    const int32_t w = d.width < kShotMaxW ? d.width : kShotMaxW, h = d.height < kShotMaxH ? d.height : kShotMaxH;
    uint8_t *rgb = (uint8_t *)malloc((size_t)w * (size_t)h * 3);
    if (!rgb) return fail(id, "alloc failed");
    for (int32_t y = 0; y < h; y++)
        for (int32_t x = 0; x < w; x++) {
            // Rows are packed without padding: with w = 320, pixel (2,1) starts at byte (320 + 2)
            // * 3 = 966.
            uint8_t *p = rgb + ((size_t)y * (size_t)w + (size_t)x) * 3;
            psx_gpu_display_pixel_rgb(&d, x, y, &p[0], &p[1], &p[2]);
        }
    save_png(id, path, cut, rgb, w, h);
    free(rgb);
}

void psx_debug_cmd_wide_shot(int32_t id, const char *line) {
    char path[512];
    int32_t cut = 0;
    path_arg(line, "psx_wide.png", path, &cut);
    psx_gl_sync_vram();
    if (!psx_render_has_wide_compositor()) return fail(id, "active backend has no wide compositor");
    const int32_t extra = psx_ws_native_wide_extra();
    if (extra <= 0) return fail(id, "native-wide not engaged (extra=0; need a wide game frame)");
    DisplayInfo d{};
    psx_gpu_get_display_info(&d);
    if (display_off(d)) return fail(id, "display disabled");
    // A scale of zero or less counts as 1, so the size below stays positive.
    int32_t scale = psx_render_get_scale();
    if (scale <= 0) scale = 1;
    // The extra columns widen the frame before scaling: width 320, extra 106, height 240 and scale
    // 2 give 852 x 480. The 64-bit arithmetic lets the limits below be tested before anything is
    // narrowed to int32_t.
    const int64_t W = (int64_t)scale * ((int64_t)d.width + extra), H = (int64_t)scale * d.height;
    // Sizes beyond what a PNG row or an int stride can carry cannot be saved.
    if (W <= 0 || H <= 0 || W * 4 > INT32_MAX || H > INT32_MAX) return fail(id, "alloc failed");
    uint8_t *rgba = (uint8_t *)malloc((size_t)W * (size_t)H * 4);
    if (!rgba) return fail(id, "alloc failed");
    if (psx_render_wide_read_rgba(rgba, (int32_t)(W * 4), d.x, d.y, d.height) <= 0) {
        free(rgba);
        return fail(id, "no wide surface for displayed buffer");
    }
    uint8_t *rgb = (uint8_t *)malloc((size_t)W * (size_t)H * 3);
    if (!rgb) {
        free(rgba);
        return fail(id, "alloc failed");
    }
    // Drops the fourth byte of each pixel, since the PNG writer takes three.
    for (size_t i = 0, n = (size_t)W * (size_t)H; i < n; i++) memcpy(rgb + i * 3, rgba + i * 4, 3);
    free(rgba);
    save_png(id, path, cut, rgb, (int32_t)W, (int32_t)H);
    free(rgb);
}

void psx_debug_cmd_wide_full(int32_t id, const char *line) {
    const int32_t base_x = psx_debug_arg_int(line, "base_x", 0);
    char path[512];
    int32_t cut = 0;
    path_arg(line, "psx_wide_full.png", path, &cut);
    uint32_t *px = (uint32_t *)malloc((size_t)kWideFullPixels * 4);
    if (!px) return fail(id, "alloc failed");
    int32_t w = 0, h = 0;
    // The results are checked here as well as the return value, because w and h size the next
    // allocation and the loop over px.
    if (psx_soft_wide_export(px, kWideFullPixels, &w, &h, base_x) <= 0 || w <= 0 || h <= 0 ||
        (int64_t)w * h > kWideFullPixels) {
        free(px);
        return fail(id, "no wide surface (SW backend? native-wide engaged?)");
    }
    uint8_t *rgb = (uint8_t *)malloc((size_t)w * (size_t)h * 3);
    if (!rgb) {
        free(px);
        return fail(id, "alloc failed");
    }
    for (size_t i = 0, n = (size_t)w * (size_t)h; i < n; i++) {
        // Pixels are 32-bit words with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7:
        // 0x00112233 becomes the bytes 11 22 33.
        rgb[i * 3] = (uint8_t)(px[i] >> 16);
        rgb[i * 3 + 1] = (uint8_t)(px[i] >> 8);
        rgb[i * 3 + 2] = (uint8_t)px[i];
    }
    free(px);
    save_png(id, path, cut, rgb, w, h);
    free(rgb);
}
