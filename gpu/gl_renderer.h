/* The OpenGL renderer: the "opengl" backend table, its start-up and
 * shut-down, VRAM coherence, presentation and the diagnostics the debug port
 * reads. Emulation thread only. */
#ifndef CORVANE_GPU_GL_RENDERER_H
#define CORVANE_GPU_GL_RENDERER_H

#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SDL_Window SDL_Window;

/* Always the "opengl" table; while no OpenGL pipeline is active every
 * drawing and VRAM-access operation runs on the software backend. */
const RendererOps *psx_gl_get_ops(void);

/* 1 when the pipeline is ready on the window, 0 when not (the caller keeps
 * the software backend). The window must have been made with the OpenGL
 * context attributes already set. */
int32_t psx_gl_init(SDL_Window *window);
/* Reads VRAM back when the GPU copy is newer, deletes the context. */
void psx_gl_shutdown(void);
/* 1 vsync, 0 immediate, -1 adaptive (1 where refused). */
void psx_gl_set_swap_interval(int32_t interval);

extern int32_t g_psx_gl_active;
extern int32_t g_psx_gl_scale_requested;
extern int32_t g_psx_gl_scale;
extern int32_t g_psx_gl_swap_interval;
extern uint16_t *g_psx_gl_vram_shadow;

/* Wide canvas state (native-wide widescreen). */
extern int32_t g_psx_gl_wide_width, g_psx_gl_wide_margin, g_psx_gl_wide_base;
extern uint32_t g_psx_gl_wide_cur;
/* Backdrop stretch: mode 0 the geometric test, else the tag test; the
 * geometric test's tolerance in VRAM pixels. */
extern int32_t g_psx_ws_stretch_mode;
extern int32_t g_psx_ws_stretch_thresh;
/* Widescreen statistics of the last presented frame. */
extern int32_t g_psx_ws_stretch_applied, g_psx_ws_stretch_prims, g_psx_ws_wide_cur, g_psx_ws_base,
    g_psx_ws_wide_w, g_psx_ws_off;

/* Test seam: a non-zero value makes the flat program's fragment stage fail
 * to compile. */
extern int32_t g_psx_gl_fault_shader;

/* The table's slots. */
void psx_gl_init_vram(uint16_t *vram);
void psx_gl_set_scale(int32_t factor);
int32_t psx_gl_get_scale(void);
int32_t psx_gl_set_filter(int32_t on);
int32_t psx_gl_get_filter(void);
void psx_gl_set_semi(int32_t enabled, int32_t mode);
void psx_gl_set_mask(int32_t set, int32_t check);
void psx_gl_set_texture_window(uint32_t value);
void psx_gl_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw);
void psx_gl_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_gl_copy_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h);
void psx_gl_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c);
void psx_gl_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1, int32_t x2,
                            int32_t y2, uint32_t c2);
void psx_gl_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1, int32_t u1,
                              int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint16_t clut_x,
                              uint16_t clut_y, uint16_t texpage);
void psx_gl_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0, int32_t x1,
                                     int32_t y1, int32_t u1, int32_t v1, uint32_t c1, int32_t x2, int32_t y2,
                                     int32_t u2, int32_t v2, uint32_t c2, uint16_t clut_x, uint16_t clut_y,
                                     uint16_t texpage, int32_t raw);
void psx_gl_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_gl_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v, uint16_t clut_x,
                               uint16_t clut_y, uint16_t texpage);
void psx_gl_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0, int32_t u1,
                                      int32_t v1, uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void psx_gl_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c);
void psx_gl_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
int32_t psx_gl_read_rgba(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
int32_t psx_gl_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
void psx_gl_write_pixel(int32_t x, int32_t y, uint16_t c);
uint16_t psx_gl_read_pixel(int32_t x, int32_t y);
void psx_gl_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src);
void psx_gl_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst);
void psx_gl_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void psx_gl_get_draw_area(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
void psx_gl_set_draw_offset(int32_t x, int32_t y);
void psx_gl_wide_configure(int32_t width, int32_t margin);
void psx_gl_wide_select(int32_t display_x);
void psx_gl_wide_deselect(void);
void psx_gl_wide_fill(int32_t display_x, int32_t y, int32_t h, uint16_t c);
int32_t psx_gl_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t display_x, int32_t display_y, int32_t h);

/* Building blocks shared by the renderer's parts. */
uint32_t psx_gl_compile_shader(uint32_t stage, const char *source);
uint32_t psx_gl_link_program(const char *vertex_source, const char *fragment_source);
int32_t psx_gl_create_fbo(uint32_t *out, uint32_t texture, uint32_t renderbuffer);
uint32_t psx_gl_wide_fbo_for(int32_t display_x);
void psx_gl_delete_wide_fbos(void);

/* Widescreen ablation of the wide passes, 0..3 (other values store 0). */
void psx_gl_set_ws_ablate(int32_t mode);
int32_t psx_gl_get_ws_ablate(void);

/* ---- VRAM coherence ---- */

typedef struct GlDirtyRect {
    int32_t x0, y0, x1, y1;
} GlDirtyRect;

typedef struct GlCoherenceEvent {
    uint32_t frame;
    uint8_t kind;
    uint16_t x0, y0, x1, y1;
} GlCoherenceEvent;

#define PSX_GL_COH_FLUSH 1
#define PSX_GL_COH_FILL 2
#define PSX_GL_COH_COPY_SRC 3
#define PSX_GL_COH_COPY 4
#define PSX_GL_COH_DRAW 5
#define PSX_GL_COH_PACK 6
#define PSX_GL_COH_ENSURE 7
#define PSX_GL_COH_PRESENT 8
#define PSX_GL_COH_UPLOAD 9
#define PSX_GL_COH_PEEK 10
#define PSX_GL_COH_DIFF 11

/* The name the debug port prints for an event kind ("?" when unknown). */
const char *psx_gl_coh_kind_name(uint8_t kind);

void psx_gl_add_dirty_rect(int32_t x0, int32_t y0, int32_t x1, int32_t y1);
/* Makes the CPU VRAM current. */
void psx_gl_readback(void);
/* psx_gl_readback when the pipeline is active and the GPU copy is newer. */
void psx_gl_sync_vram(void);

int32_t psx_gl_fbo_peek(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst);
int32_t psx_gl_vram_diff(int32_t *out_count, int32_t out_box[4], int32_t sample_positions[16],
                         uint32_t sample_values[8]);
/* out_pending: count, x0, y0, x1, y1; out_pack: valid, x0, y0, x1, y1. */
void psx_gl_dirty_state(int32_t *out_gpu_dirty, int32_t out_pending[5], int32_t out_pack[5]);
uint64_t psx_gl_coh_ring_total(void);
int32_t psx_gl_coh_ring_get(uint64_t index, GlCoherenceEvent *out);

/* ---- presentation ---- */

typedef struct GlPresentEvent {
    uint32_t frame;
    uint32_t time;
    uint8_t kind; /* 0 vram, 1 wide, 2 cpu, 3 blank */
    uint8_t back_rgb[3];
    uint16_t gl_error;
    int16_t src[4];
    int16_t viewport[4];
    uint8_t fb_rgb[3];
    uint8_t probe;
} GlPresentEvent;

typedef struct GlFramePerfSample {
    double total_ms, present_wall_ms, scene_gpu_ms, present_gpu_ms, mirror_gpu_ms;
    double prims, mirror_passes, cpu_flush_ms, cpu_wide_ms, batches, wide_selects, canvases;
    int32_t wide;
    uint64_t frame;
} GlFramePerfSample;

void psx_gl_set_present_aspect(int32_t width, int32_t height);
void psx_gl_present_vram(int32_t x, int32_t y, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3);
int32_t psx_gl_present_wide(int32_t display_x, int32_t display_y, int32_t h, int32_t filter);
/* pixels: w x h words 0xAARRGGBB, first row at the top. */
void psx_gl_present_cpu_frame(const uint32_t *pixels, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3);
void psx_gl_present_blank(void);
uint64_t psx_gl_present_ring_total(void);
int32_t psx_gl_present_ring_get(uint64_t index, GlPresentEvent *out);
/* out: 18 doubles; returns the number of samples used. */
int32_t psx_gl_frame_perf_stats(int32_t filter, double out[18]);
uint64_t psx_gl_frame_perf_tex_frac(double *out);
void psx_gl_frame_end_stats(void);
/* The letterbox rectangle (x, y, w, h) of a dw x dh drawable. */
void psx_gl_letterbox(int32_t dw, int32_t dh, int32_t aspect_w, int32_t aspect_h, int32_t out[4]);

/* The pipeline on the game window, and its presents. Stand-ins until the
 * pipeline exists: no pipeline can be made, so the window presents through
 * the software path. */
struct SDL_Window;
int32_t psx_gl_init(struct SDL_Window *window);
void psx_gl_shutdown(void);
void psx_gl_set_swap_interval(int32_t interval);
void psx_gl_sync_vram(void);
void psx_gl_present_vram(int32_t x, int32_t y, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3);
int32_t psx_gl_present_wide(int32_t display_x, int32_t display_y, int32_t h, int32_t filter);
void psx_gl_present_cpu_frame(const uint32_t *pixels, int32_t w, int32_t h, int32_t filter, int32_t aspect_4_3);
void psx_gl_present_blank(void);

#ifdef __cplusplus
}
#endif

#endif
