/* The OpenGL renderer's "opengl" backend table. */
#ifndef CORVANE_GPU_GL_RENDERER_H
#define CORVANE_GPU_GL_RENDERER_H

#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Always the "opengl" table; while no OpenGL pipeline is active every
 * operation runs on the software backend. */
const RendererOps *psx_gl_get_ops(void);

extern int32_t g_psx_gl_scale_requested;
extern int32_t g_psx_gl_scale;
extern uint16_t *g_psx_gl_vram_shadow;

/* Aspect the OpenGL path presents at; stand-in until the window presents. */
void psx_gl_set_present_aspect(int32_t num, int32_t den);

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
