/* Screenshot commands: PNG files of the displayed and the wide frames. */
#ifndef CORVANE_DEBUGPORT_CMD_SHOT_H
#define CORVANE_DEBUGPORT_CMD_SHOT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_debug_cmd_screenshot(int32_t id, const char *line);
void psx_debug_cmd_wide_shot(int32_t id, const char *line);
void psx_debug_cmd_wide_full(int32_t id, const char *line);

/* Test seam: nonzero makes every PNG encoding fail. */
void psx_debug_shot_fail_encode(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
