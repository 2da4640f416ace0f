/* Widescreen knobs: each changes its setting when given and reports it. */
#ifndef CORVANE_DEBUGPORT_CMD_WIDESCREEN_H
#define CORVANE_DEBUGPORT_CMD_WIDESCREEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A missing or negative "mode" makes this a plain query. */
void psx_debug_cmd_gl_ws_ablate(int32_t id, const char *line);
void psx_debug_cmd_zeph9_reveal(int32_t id, const char *line);
void psx_debug_cmd_zeph9_freshfix(int32_t id, const char *line);
/* "t" may be any integer except the one value kept as the mark for absent. */
void psx_debug_cmd_ws_far_threshold(int32_t id, const char *line);
void psx_debug_cmd_ws_dbg_stretch(int32_t id, const char *line);
/* Takes "on", "pct", "thresh" and "mode", each optional; negative values are ignored. */
void psx_debug_cmd_ws_backdrop_stretch(int32_t id, const char *line);
void psx_debug_cmd_ws_backdrop_margin(int32_t id, const char *line);
void psx_debug_cmd_ws_nw(int32_t id, const char *line);

#ifdef __cplusplus
}
#endif

#endif
