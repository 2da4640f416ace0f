/* Precise time slices: translated game code offers every block to the
 * interpreter when an interrupt would otherwise be taken late. */
#ifndef CORVANE_CORE_PRECISE_SLICE_H
#define CORVANE_CORE_PRECISE_SLICE_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the last slice ended. */
#define PSX_SLICE_RUNNING 0u
#define PSX_SLICE_DISPATCHABLE 1u
#define PSX_SLICE_ABORT 2u
#define PSX_SLICE_ESCAPE 3u
#define PSX_SLICE_ITER_CAP 4u
#define PSX_SLICE_MAX_ITER 200000u

extern uint64_t g_psx_slice_fired;
extern uint64_t g_psx_slice_irq_taken;
extern uint32_t g_psx_slice_block;
extern uint32_t g_psx_slice_first_pc;
extern uint32_t g_psx_slice_first_insn;
extern uint32_t g_psx_slice_entry_deliverable;
extern uint32_t g_psx_slice_sr;
extern uint32_t g_psx_slice_istat;
extern uint32_t g_psx_slice_imask;
extern uint32_t g_psx_slice_committed;
extern uint32_t g_psx_slice_diag_reason;
extern uint32_t g_psx_slice_diag_iter;
extern uint32_t g_psx_slice_diag_want;
extern uint32_t g_psx_slice_diag_exit_pc;
extern uint32_t g_psx_slice_diag_dispatchable;
extern uint32_t g_psx_slice_diag_dirty;
extern uint32_t g_psx_slice_diag_in_text;

/* 0 once the switches say slices are off: translated code tests it inline
 * before calling psx_interp_precise_slice. 1 until they are read. */
extern int32_t g_psx_precise_slice_gate;

/* Called at each translated game block start with the block's pc and its
 * instruction count. Returns 1 when the slice ran the code (the continuation
 * is in ctx->pc and the translated function returns at once), else 0. */
int psx_interp_precise_slice(CpuContext *ctx, uint32_t block_pc, uint32_t ninsn, int force);

#ifdef __cplusplus
}
#endif

#endif
