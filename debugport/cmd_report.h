/* Commands that wrap another subsystem's JSON report into a reply. */
#ifndef CORVANE_DEBUGPORT_CMD_REPORT_H
#define CORVANE_DEBUGPORT_CMD_REPORT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_debug_cmd_ce_profile(int32_t id, const char *line);
void psx_debug_cmd_xprobe_arm(int32_t id, const char *line);
void psx_debug_cmd_xprobe(int32_t id, const char *line);
void psx_debug_cmd_stack_profile(int32_t id, const char *line);
void psx_debug_cmd_game_options(int32_t id, const char *line);
void psx_debug_cmd_vk_perf(int32_t id, const char *line);
void psx_debug_cmd_latency(int32_t id, const char *line);
void psx_debug_cmd_xlate(int32_t id, const char *line);
void psx_debug_cmd_lockstep(int32_t id, const char *line);
void psx_debug_cmd_lockstep_func(int32_t id, const char *line);
void psx_debug_cmd_event_ring_tail(int32_t id, const char *line);

/* Test seam: the capacity handed to the report writers is at most cap
 * (0 restores each command's own buffer size), so a writer can be made to
 * fill its buffer. */
void psx_debug_report_set_writer_cap(size_t cap);

#ifdef __cplusplus
}
#endif

#endif
