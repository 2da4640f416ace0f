/* OpenGL renderer and VRAM inspection commands. */
#ifndef CORVANE_DEBUGPORT_CMD_GL_H
#define CORVANE_DEBUGPORT_CMD_GL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares request handlers with C linkage, so C and C++ callers link to the same symbols; each
   takes the request id and the request line, and returns nothing. */
void psx_debug_cmd_gl_vram_diff(int32_t id, const char *line);
void psx_debug_cmd_gl_fbo_peek(int32_t id, const char *line);
void psx_debug_cmd_vram_peek(int32_t id, const char *line);
void psx_debug_cmd_gl_coh_ring(int32_t id, const char *line);
void psx_debug_cmd_gl_present_ring(int32_t id, const char *line);
void psx_debug_cmd_frame_perf(int32_t id, const char *line);

#ifdef __cplusplus
}
#endif

#endif
