/* The command table: 249 names in a fixed order; a row whose command is not
 * built answers "not available: ..." and changes nothing. */
#ifndef CORVANE_DEBUGPORT_TABLE_H
#define CORVANE_DEBUGPORT_TABLE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Declares the table that turns a debug command's name into a C function call. psx_debug_dispatch
   takes a name, looks for its row in g_psx_debug_commands and hands the request's id and line to
   that row's handler. Handlers share one signature and return nothing, so the dispatcher's result
   can tell whether a name was found but not whether the command succeeded. The C linkage block
   lets C and C++ sources define and call the same symbols. */
typedef void (*PsxDebugHandler)(int32_t id, const char *line);

/* A row holds two pointers and owns neither target. The name must stay valid as long as the table
   does, which a string literal guarantees. */
typedef struct PsxDebugCommand {
    /* The key that dispatch matches against cmd. With two rows of the same name, a lookup by name
       could not tell them apart. */
    const char *name;
    /* Test this before calling through it: a call through a null function pointer is undefined
       behaviour. */
    PsxDebugHandler handler; /* null: not built yet */
} PsxDebugCommand;

/* Counts the named rows and leaves out the extra element of the array. Change it together with the
   initialiser: too many rows fail to compile, but too few compile quietly and leave zeroed rows at
   the end, with both name and handler null. */
#define PSX_DEBUG_COMMANDS 249

/* The array has 249 + 1 = 250 elements: indices 0 to 248 fall within the count, and index 249 is
   the extra one. A const object at namespace scope is local to its source file in C++, so the
   defining file needs this extern declaration in view for other files to link to the table. */
extern const PsxDebugCommand g_psx_debug_commands[PSX_DEBUG_COMMANDS + 1];
/* Runs the row named cmd; 0 when no row has that name. */
int32_t psx_debug_dispatch(const char *cmd, int32_t id, const char *line);

/* Handlers built so far (one file per family). */
void psx_debug_cmd_synth_recurse(int32_t id, const char *line);
/* A declaration here does not make a command reachable by name; a table row has to point at the
   function too. C linkage leaves the parameters out of the symbol, so a definition that doesn't
   include this header could differ in its parameters and still link. */
void psx_debug_cmd_cyc_watch_dump(int32_t id, const char *line);
void psx_debug_cmd_irqctx_ring(int32_t id, const char *line);
void psx_debug_cmd_d44_ring(int32_t id, const char *line);
void psx_debug_cmd_freeze_check(int32_t id, const char *line);
void psx_debug_cmd_dma_state(int32_t id, const char *line);
void psx_debug_cmd_devtrace_ctl(int32_t id, const char *line);
void psx_debug_cmd_parity_ctl(int32_t id, const char *line);
void psx_debug_cmd_quit(int32_t id, const char *line);
void psx_debug_cmd_ping(int32_t id, const char *line);

/* Interrupts, timers, BIOS calls and dispatch. */
void psx_debug_cmd_timers_state(int32_t id, const char *line);
void psx_debug_cmd_cycles_to_next_event(int32_t id, const char *line);
void psx_debug_cmd_irq_state(int32_t id, const char *line);
void psx_debug_cmd_imask_trace(int32_t id, const char *line);
void psx_debug_cmd_critsec_ring(int32_t id, const char *line);
void psx_debug_cmd_hle_dump(int32_t id, const char *line);
void psx_debug_cmd_bioscall_dump(int32_t id, const char *line);
void psx_debug_cmd_unknown_dispatch_log(int32_t id, const char *line);
void psx_debug_cmd_dispatch_stats(int32_t id, const char *line);
void psx_debug_cmd_dispatch_tail(int32_t id, const char *line);
void psx_debug_cmd_dispatch_check(int32_t id, const char *line);

/* Serial port and pads. */
void psx_debug_cmd_sio_state(int32_t id, const char *line);
void psx_debug_cmd_sio_trace(int32_t id, const char *line);
void psx_debug_cmd_sio_irq_dump(int32_t id, const char *line);
void psx_debug_cmd_sio_burst_stats(int32_t id, const char *line);
void psx_debug_cmd_sio_arm_audit(int32_t id, const char *line);
void psx_debug_cmd_pace_state(int32_t id, const char *line);
void psx_debug_cmd_pad_status(int32_t id, const char *line);
void psx_debug_cmd_pad_cfg(int32_t id, const char *line);
void psx_debug_cmd_sio_pc_trace(int32_t id, const char *line);
void psx_debug_cmd_chain_trace(int32_t id, const char *line);

/* CD-ROM, movies and sound. */
void psx_debug_cmd_turbo_loads(int32_t id, const char *line);
/* In devices/cdrom.cpp the instant rate is held to 1-4096 and counts only while the active speed
   is 0 and no XA stream plays. A delay is then 564480 / rate cycles, but at least 500: rate 32
   gives 17640, while rate 4096 gives 137, raised to 500. */
void psx_debug_cmd_cdrom_instant_rate(int32_t id, const char *line);
/* The controller keeps its newest 128 bursts, and psx_cdrom_bursts_copy returns them newest first.
   A gap of more than 30 frames starts a new burst: after a delivered sector at frame 100, one at
   frame 130 joins the burst and one at 131 opens another. */
void psx_debug_cmd_cdrom_bursts(int32_t id, const char *line);
void psx_debug_cmd_cd_overwrite(int32_t id, const char *line);
void psx_debug_cmd_cd_read_log(int32_t id, const char *line);
/* To inspect the controller, psx_cdrom_get_status copies its fields without changing them.
   psx_cdrom_read8 is no substitute: it adds a trace entry, and reading the response or data
   register also moves the guest's read position. */
void psx_debug_cmd_cdrom_state(int32_t id, const char *line);
void psx_debug_cmd_fmv_state(int32_t id, const char *line);
void psx_debug_cmd_mdec_state(int32_t id, const char *line);
void psx_debug_cmd_mdec_trace(int32_t id, const char *line);
void psx_debug_cmd_spu_status(int32_t id, const char *line);
void psx_debug_cmd_spu_voices(int32_t id, const char *line);
void psx_debug_cmd_spu_events(int32_t id, const char *line);

/* Memory cards. */
void psx_debug_cmd_mc_status(int32_t id, const char *line);
void psx_debug_cmd_card_data_writes(int32_t id, const char *line);
void psx_debug_cmd_card_data_writes_reset(int32_t id, const char *line);
void psx_debug_cmd_card_read_summary(int32_t id, const char *line);
void psx_debug_cmd_card_read_summary_reset(int32_t id, const char *line);
void psx_debug_cmd_card_txn_dump(int32_t id, const char *line);
void psx_debug_cmd_card_mgr_trace(int32_t id, const char *line);
void psx_debug_cmd_card_mgr_clear(int32_t id, const char *line);
void psx_debug_cmd_card_trace_dump(int32_t id, const char *line);

/* GPU. */
void psx_debug_cmd_gpu_state(int32_t id, const char *line);
void psx_debug_cmd_gpu_ring_stats(int32_t id, const char *line);
void psx_debug_cmd_gpu_opcodes(int32_t id, const char *line);
void psx_debug_cmd_gpu_frame_dump(int32_t id, const char *line);
void psx_debug_cmd_capture_quads(int32_t id, const char *line);
void psx_debug_cmd_get_quads(int32_t id, const char *line);
void psx_debug_cmd_c0_history(int32_t id, const char *line);
void psx_debug_cmd_a0_history(int32_t id, const char *line);

/* Device-event and parity traces. */
void psx_debug_cmd_devtrace_dump(int32_t id, const char *line);
void psx_debug_cmd_parity_dump(int32_t id, const char *line);
void psx_debug_cmd_overlay_native_event_granularity(int32_t id, const char *line);
void psx_debug_cmd_event_ring_dump(int32_t id, const char *line);

/* Card image and CD-ROM histories. */
void psx_debug_cmd_card_buffer_dump(int32_t id, const char *line);
/* psx_cdrom_sector_dump reads a separate copy of the last sector, so the bytes remain after the
   guest has drained the FIFO. The length is cut at the sector's end: with 2048 bytes held, offset
   2000 and length 100 yield 48 bytes, and offset 2048 yields none. */
void psx_debug_cmd_cdrom_sector_dump(int32_t id, const char *line);
/* A command written while a response is posted is recorded as 'Q' with its parameters, then again
   as 'C' when it runs. One replaced while waiting leaves just its 'Q' record, so counting records
   does not count the commands executed. */
void psx_debug_cmd_cdrom_command_history(int32_t id, const char *line);
void psx_debug_cmd_dma_trace_dump(int32_t id, const char *line);
void psx_debug_cmd_dma_cdrom_history(int32_t id, const char *line);
/* The trace total keeps growing past the ring's size, and an entry's slot is its sequence number
   masked with the size minus one, which needs a power of two. Once the total exceeds the size, the
   oldest entry kept is number total - size. The recorder allows for a null ring, so a reader must
   too. */
void psx_debug_cmd_cdrom_trace_dump(int32_t id, const char *line);
/* Sectors that never reach the data FIFO are recorded as well, with data_delivered 0 and
   skip_reason 1. Those are real-time audio sectors that were decoded or that arrived while the
   filter bit was set; their saved bytes come from the user data instead of the FIFO. */
void psx_debug_cmd_cdrom_sector_history(int32_t id, const char *line);

void psx_debug_cmd_frame(int32_t id, const char *line);
void psx_debug_cmd_record_frame(int32_t id, const char *line);
void psx_debug_cmd_history(int32_t id, const char *line);
void psx_debug_cmd_first_failure(int32_t id, const char *line);
void psx_debug_cmd_frame_timeseries(int32_t id, const char *line);
void psx_debug_cmd_frame_range(int32_t id, const char *line);
void psx_debug_cmd_get_frame(int32_t id, const char *line);
void psx_debug_cmd_get_snapshots(int32_t id, const char *line);
void psx_debug_cmd_capture_freeze(int32_t id, const char *line);
void psx_debug_cmd_press(int32_t id, const char *line);
void psx_debug_cmd_set_input(int32_t id, const char *line);
void psx_debug_cmd_clear_input(int32_t id, const char *line);
void psx_debug_cmd_turbo_state(int32_t id, const char *line);
void psx_debug_cmd_pause(int32_t id, const char *line);
void psx_debug_cmd_continue(int32_t id, const char *line);
void psx_debug_cmd_step(int32_t id, const char *line);
void psx_debug_cmd_run_to_frame(int32_t id, const char *line);

void psx_debug_cmd_write_ram(int32_t id, const char *line);
void psx_debug_cmd_read_ram(int32_t id, const char *line);
void psx_debug_cmd_mem_words(int32_t id, const char *line);
void psx_debug_cmd_get_registers(int32_t id, const char *line);
void psx_debug_cmd_gte_state(int32_t id, const char *line);

void psx_debug_cmd_ra_load_watch(int32_t id, const char *line);
void psx_debug_cmd_insn_freeze_snapshot(int32_t id, const char *line);
void psx_debug_cmd_insn_freeze_target(int32_t id, const char *line);
void psx_debug_cmd_insn_freeze_status(int32_t id, const char *line);
void psx_debug_cmd_insn_freeze(int32_t id, const char *line);
void psx_debug_cmd_dirty_insn_gate(int32_t id, const char *line);
void psx_debug_cmd_dirty_break_state(int32_t id, const char *line);
void psx_debug_cmd_dirty_break_clear(int32_t id, const char *line);
void psx_debug_cmd_dirty_ram_unsupported(int32_t id, const char *line);
void psx_debug_cmd_dirty_ram_stats(int32_t id, const char *line);
void psx_debug_cmd_dirty_insn_log(int32_t id, const char *line);
void psx_debug_cmd_dirty_flow_log(int32_t id, const char *line);
void psx_debug_cmd_dirty_block_log(int32_t id, const char *line);
void psx_debug_cmd_dirty_insn_dump_file(int32_t id, const char *line);
void psx_debug_cmd_dirty_block_dump_file(int32_t id, const char *line);

void psx_debug_cmd_overlay_rescan(int32_t id, const char *line);
void psx_debug_cmd_autocompile_run(int32_t id, const char *line);
void psx_debug_cmd_autocompile_status(int32_t id, const char *line);
void psx_debug_cmd_overlay_capture_dump(int32_t id, const char *line);
void psx_debug_cmd_overlay_cps_probe(int32_t id, const char *line);
void psx_debug_cmd_overlay_native_block(int32_t id, const char *line);
void psx_debug_cmd_overlay_native_off(int32_t id, const char *line);
void psx_debug_cmd_overlay_native_on(int32_t id, const char *line);
void psx_debug_cmd_overlay_shadow_detail(int32_t id, const char *line);
void psx_debug_cmd_overlay_shadow_dump(int32_t id, const char *line);
/* Off and on are separate functions, here and in the other such pairs, so a change to the shared
   signature has to reach both halves. */
void psx_debug_cmd_overlay_diff_off(int32_t id, const char *line);
void psx_debug_cmd_overlay_diff_on(int32_t id, const char *line);
void psx_debug_cmd_overlay_irq_ratelimit(int32_t id, const char *line);
void psx_debug_cmd_overlay_irq_suppress_off(int32_t id, const char *line);
void psx_debug_cmd_overlay_irq_suppress_on(int32_t id, const char *line);
void psx_debug_cmd_overlay_native_ring(int32_t id, const char *line);
void psx_debug_cmd_overlay_candidates(int32_t id, const char *line);
void psx_debug_cmd_overlay_loader_status(int32_t id, const char *line);
void psx_debug_cmd_overlay_dump(int32_t id, const char *line);
void psx_debug_cmd_overlay_fp_dump(int32_t id, const char *line);
void psx_debug_cmd_sljit_try(int32_t id, const char *line);
void psx_debug_cmd_sljit_async(int32_t id, const char *line);
void psx_debug_cmd_sljit_status(int32_t id, const char *line);

/* Hands the finished reply to the IO thread now (quit does, before it
 * leaves). */
void psx_debug_finish_request(void);

#ifdef __cplusplus
}
#endif

#endif
