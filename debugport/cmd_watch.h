/* Handlers of the trace-window, range and watch rows (table.cpp), and the
 * serial port's record printers. */
#ifndef CORVANE_DEBUGPORT_CMD_WATCH_H
#define CORVANE_DEBUGPORT_CMD_WATCH_H

#include <stddef.h>
#include <stdint.h>

#include "devices/sio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Read, MMIO, GP1, probe and saved-register traces. */
void psx_debug_cmd_rtrace_stats(int32_t id, const char *line);
void psx_debug_cmd_rtrace_ranges(int32_t id, const char *line);
void psx_debug_cmd_rtrace_dump(int32_t id, const char *line);
void psx_debug_cmd_mmio_dump(int32_t id, const char *line);
void psx_debug_cmd_gp1_dump(int32_t id, const char *line);
void psx_debug_cmd_rtrace_clear(int32_t id, const char *line);
void psx_debug_cmd_mmio_clear(int32_t id, const char *line);
void psx_debug_cmd_probe_trace(int32_t id, const char *line);
void psx_debug_cmd_probe_clear(int32_t id, const char *line);
void psx_debug_cmd_sreg_trace_stats(int32_t id, const char *line);

/* Thread context, thread and restore traces. */
void psx_debug_cmd_thread_ctx_ring(int32_t id, const char *line);
void psx_debug_cmd_thread_trace(int32_t id, const char *line);
void psx_debug_cmd_restore_trace(int32_t id, const char *line);
void psx_debug_cmd_restore_trace_window(int32_t id, const char *line);

/* The record frame's reads, frame regions and fingerprints. */
void psx_debug_cmd_record_reads_dump(int32_t id, const char *line);
void psx_debug_cmd_record_frame_dump(int32_t id, const char *line);
void psx_debug_cmd_frame_fingerprint(int32_t id, const char *line);
void psx_debug_cmd_set_snapshot(int32_t id, const char *line);
void psx_debug_cmd_read_frame_ram(int32_t id, const char *line);

/* Watches, trace ranges, turbo and save-state requests. */
void psx_debug_cmd_watch(int32_t id, const char *line);
void psx_debug_cmd_cyc_watch(int32_t id, const char *line);
void psx_debug_cmd_dirty_break_range(int32_t id, const char *line);
void psx_debug_cmd_rtrace_arm(int32_t id, const char *line);
void psx_debug_cmd_wtrace_range(int32_t id, const char *line);
void psx_debug_cmd_wtrace_arm(int32_t id, const char *line);
void psx_debug_cmd_turbo(int32_t id, const char *line);
void psx_debug_cmd_savestate(int32_t id, const char *line);

/* The kernel's event control blocks. */
void psx_debug_cmd_evcb_walk_dump(int32_t id, const char *line);
void psx_debug_cmd_evcb_snapshot(int32_t id, const char *line);

/* Serial-port windows. */
void psx_debug_cmd_sio_trace_window(int32_t id, const char *line);
void psx_debug_cmd_sio_irq_window(int32_t id, const char *line);
void psx_debug_cmd_sio_ctrl_reg_window(int32_t id, const char *line);
void psx_debug_cmd_sio_ctrl_reg_trace(int32_t id, const char *line);
void psx_debug_cmd_sio_pc_window(int32_t id, const char *line);

/* The serial port's byte-trace and interrupt-log records, whole or not at
 * all (1 when added). */
int32_t psx_debug_print_sio_byte(char *buf, size_t cap, size_t *pos, const SioByteTraceEntry *r);
int32_t psx_debug_print_sio_irq(char *buf, size_t cap, size_t *pos, const SioIrqLogEntry *r);

#ifdef __cplusplus
}
#endif

#endif
