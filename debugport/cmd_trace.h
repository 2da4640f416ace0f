/* Trace-ring commands: clears and resets, function trace, call focus, event
 * walk, write traces, the function-entry trace and the saved-register
 * trace. */
#ifndef CORVANE_DEBUGPORT_CMD_TRACE_H
#define CORVANE_DEBUGPORT_CMD_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Clears and resets. */
void psx_debug_cmd_mdec_trace_clear(int32_t id, const char *line);
/* The handlers here share one signature with those in cmd_watch.cpp, where id is echoed in the
   JSON reply and line is the request text that arguments are parsed from. C linkage makes the bare
   function name the link symbol, so a handler can't be overloaded, and a definition must see this
   header or repeat the linkage. */
void psx_debug_cmd_dma_trace_clear(int32_t id, const char *line);
void psx_debug_cmd_cdrom_trace_clear(int32_t id, const char *line);
void psx_debug_cmd_cdrom_command_history_clear(int32_t id, const char *line);
void psx_debug_cmd_cdrom_sector_history_clear(int32_t id, const char *line);
void psx_debug_cmd_spu_events_reset(int32_t id, const char *line);
void psx_debug_cmd_fntrace_clear(int32_t id, const char *line);
void psx_debug_cmd_fntrace_arm_clear(int32_t id, const char *line);
void psx_debug_cmd_event_ring_clear(int32_t id, const char *line);
/* Not needed before arming again: the cyc_watch command zeroes the hit count and the hit table
   itself each time it arms. */
void psx_debug_cmd_cyc_watch_clear(int32_t id, const char *line);
void psx_debug_cmd_sreg_trace_clear(int32_t id, const char *line);
void psx_debug_cmd_thread_trace_clear(int32_t id, const char *line);
void psx_debug_cmd_restore_trace_clear(int32_t id, const char *line);
void psx_debug_cmd_sio_ctrl_reg_clear(int32_t id, const char *line);

/* Function trace, call focus, event walk. */
void psx_debug_cmd_fn_stats(int32_t id, const char *line);
void psx_debug_cmd_fn_clear(int32_t id, const char *line);
void psx_debug_cmd_fn_disable(int32_t id, const char *line);
void psx_debug_cmd_fn_filter(int32_t id, const char *line);
void psx_debug_cmd_fn_entry_tail(int32_t id, const char *line);
void psx_debug_cmd_fn_entry_dump(int32_t id, const char *line);
void psx_debug_cmd_fn_exit_dump(int32_t id, const char *line);
void psx_debug_cmd_call_focus_stats(int32_t id, const char *line);
void psx_debug_cmd_call_focus_reset(int32_t id, const char *line);
void psx_debug_cmd_call_focus_dump(int32_t id, const char *line);
void psx_debug_cmd_evcb_walk_stats(int32_t id, const char *line);

/* Write traces and watchpoints. */
void psx_debug_cmd_wtrace_stats(int32_t id, const char *line);
void psx_debug_cmd_wtrace_dump(int32_t id, const char *line);
/* The write-trace ranges are filled in by cmd_watch.cpp, which stores them masked to physical
   addresses. A range armed as 0x80010000 is therefore held as 0x00010000. */
void psx_debug_cmd_wtrace_ranges(int32_t id, const char *line);
/* Counterpart of wtrace_arm and wtrace_range in cmd_watch.cpp. Both of those call
   psx_wtrace_ranges_changed once the table and its count are updated, and any other code that
   edits the ranges has to keep to that order. */
void psx_debug_cmd_wtrace_disarm(int32_t id, const char *line);
void psx_debug_cmd_wtrace_disarm_all(int32_t id, const char *line);
void psx_debug_cmd_wtrace_reset(int32_t id, const char *line);
void psx_debug_cmd_wtrace_all_reset(int32_t id, const char *line);
void psx_debug_cmd_wtrace_boot_reset(int32_t id, const char *line);
void psx_debug_cmd_wtrace_trans_reset(int32_t id, const char *line);
void psx_debug_cmd_wtrace_all_stats(int32_t id, const char *line);
void psx_debug_cmd_wtrace_all_dump(int32_t id, const char *line);
void psx_debug_cmd_wtrace_boot_stats(int32_t id, const char *line);
void psx_debug_cmd_wtrace_boot_dump(int32_t id, const char *line);
void psx_debug_cmd_wtrace_boot_summary(int32_t id, const char *line);
void psx_debug_cmd_wtrace_trans_stats(int32_t id, const char *line);
void psx_debug_cmd_wtrace_trans_dump(int32_t id, const char *line);
/* Counterpart of the watch command, which takes the lowest inactive slot and doesn't look for
   duplicates. One address can therefore hold several slots, and a slot number is reused once its
   slot is inactive. */
void psx_debug_cmd_unwatch(int32_t id, const char *line);

/* Function-entry trace and saved-register trace. */
void psx_debug_cmd_fntrace_arm(int32_t id, const char *line);
void psx_debug_cmd_fntrace_armed(int32_t id, const char *line);
void psx_debug_cmd_fntrace_dump(int32_t id, const char *line);
void psx_debug_cmd_sreg_trace_dump(int32_t id, const char *line);
void psx_debug_cmd_sreg_trace_find(int32_t id, const char *line);

#ifdef __cplusplus
}
#endif

#endif
