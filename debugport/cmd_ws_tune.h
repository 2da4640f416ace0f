/* Widescreen aspect, margin and backdrop-ring commands. */
#ifndef CORVANE_DEBUGPORT_CMD_WS_TUNE_H
#define CORVANE_DEBUGPORT_CMD_WS_TUNE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* "num" and "den" are both required and must be positive. */
void psx_debug_cmd_ws_aspect(int32_t id, const char *line);
/* "value" is required: -1 clears the override. */
void psx_debug_cmd_ws_margin(int32_t id, const char *line);
void psx_debug_cmd_ws_backdrop_ring(int32_t id, const char *line);
/* "action" switches the census; a dump needs "start" and "end". */
void psx_debug_cmd_ws_census(int32_t id, const char *line);

#ifdef __cplusplus
}
#endif

#endif
