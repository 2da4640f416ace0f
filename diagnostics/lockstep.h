/* Compiled-versus-interpreted lockstep: memory operations recorded and replayed. */
#ifndef CORVANE_DIAGNOSTICS_LOCKSTEP_H
#define CORVANE_DIAGNOSTICS_LOCKSTEP_H

#include <stddef.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_lockstep_mode;      /* 0 off, 1 record, 2 replay */
extern int32_t g_psx_hook_bypass_depth;
extern int32_t g_psx_lockstep_replaying;

uint32_t psx_lockstep_load(uint32_t address, uint32_t bytes, uint32_t value);
void psx_lockstep_store(uint32_t address, uint32_t bytes, uint32_t value);

/* Lockstep: a stretch of translated code re-run in the interpreter from a
 * saved copy of the context, fed the loads the translated run made, its
 * stores, registers and continuation compared. Block lockstep covers every
 * translated target the dispatcher runs within a frame window; function
 * lockstep the calls from interpreted into translated code. */
typedef struct LockstepOp {
    uint8_t is_store; /* 0 load, 1 store */
    uint8_t size;
    uint32_t addr;
    uint32_t value;
} LockstepOp;
#define PSX_LOCKSTEP_LOG_OPS 65536
#define PSX_LOCKSTEP_REPORT_OPS 48
#define PSX_LOCKSTEP_FUNC_STEP_CAP 250000u
#define PSX_LOCKSTEP_BLOCK_STEP_CAP 512u

/* The block window's upper frame; 0 while block lockstep is off (the
 * dispatcher's one test). */
extern uint32_t g_psx_lockstep_block_hi;

void psx_lockstep_bypass_enter(void);
void psx_lockstep_bypass_leave(void);
/* Frame windows [lo, hi] (hi 0: off) and record-only flags (count without
 * replaying). */
void psx_lockstep_set_window(uint32_t lo, uint32_t hi);
void psx_lockstep_set_record_only(int32_t flag);
void psx_lockstep_func_set_window(uint32_t lo, uint32_t hi);
void psx_lockstep_func_set_record_only(int32_t flag);

/* Bracket a call of translated code made from the interpreter or the block
 * runner; result is the call's result. No effect on the call itself. */
void psx_lockstep_func_enter(uint32_t target, CpuContext *ctx);
void psx_lockstep_func_exit(uint32_t target, CpuContext *ctx, int32_t result);
/* The function being recorded saw an interrupt delivery. */
void psx_lockstep_note_exception(void);
/* A block (physical address) is about to run translated: ends the block
 * recorded before it and starts recording this one, or starts an armed
 * function's recording. */
void psx_lockstep_block_enter(uint32_t block, CpuContext *ctx);
/* The results as JSON into buf; the length (0 when nothing fits). */
int32_t psx_lockstep_block_json(char *buf, size_t cap);
int32_t psx_lockstep_func_json(char *buf, size_t cap);

/* Boundary probe: one interpreted/translated crossing. op: 0 "JAL", 1 "JALR",
 * 2 "JR", 3 "J", 4 "DD", 5 "BR", 6 "RES". ds is a data word the caller picks
 * (the interpreter's delay-slot word on a call, a0 or v0 on native
 * crossings). Counts every crossing per frame, records those at the watched
 * targets (or forced), and ends the run through the fatal path once armed
 * thresholds are passed. Callers ignore the result. */
#define PSX_XPROBE_JAL 0u
#define PSX_XPROBE_JALR 1u
#define PSX_XPROBE_JR 2u
#define PSX_XPROBE_J 3u
#define PSX_XPROBE_DD 4u
#define PSX_XPROBE_BR 5u
#define PSX_XPROBE_RES 6u
#define PSX_XPROBE_RING 16384u
#define PSX_XPROBE_SUMMARY_RING 512u

typedef struct XprobeCrossing {
    uint32_t frame;
    uint64_t cycles;
    uint32_t src, tgt, ds, sp, ra;
    uint32_t stk;  /* host stack used, KiB */
    uint32_t i_stat, i_mask;
    uint16_t d;    /* mixed nesting depth, at most 65535 */
    uint8_t op, site;
} XprobeCrossing;

typedef struct XprobeFrameSummary {
    uint32_t f, cr, a954;
    int32_t dmax;
    uint32_t stk;
    uint64_t cyc;
} XprobeFrameSummary;

int32_t psx_xprobe_log(uint32_t src, uint32_t op, uint32_t site, uint32_t target, uint32_t ds, uint32_t sp,
                       uint32_t ra, int32_t forced);
/* A native overlay library's call into the dispatcher (returning 0) or its
 * return (1); logged for the watched targets only. */
void psx_xprobe_native_crossing(CpuContext *ctx, uint32_t target, uint32_t src, int32_t returning);
/* Clears the tripped flag and sets the thresholds (0: off). */
void psx_xprobe_arm(int32_t frame_trip, int32_t stk_kb_trip, int32_t warmup);
/* The boundary probe's records as JSON into buf; returns the length. */
int32_t psx_xprobe_json(char *buf, size_t cap);

#ifdef __cplusplus
}
#endif

#endif
