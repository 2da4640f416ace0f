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

#ifdef __cplusplus
}
#endif

#endif
