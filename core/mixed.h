/* Mixed-mode execution: moving control between translated code, native
 * overlays and the interpreter without breaking the continuation model, and
 * the records the block runner keeps. */
#ifndef CORVANE_CORE_MIXED_H
#define CORVANE_CORE_MIXED_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DIRTY_ENTRY_SLOTS 0x40000u
#define PSX_DIRTY_BLOCK_RING 0x400000u
#define PSX_DIRTY_FLOW_RING 0x10000u
#define PSX_INSN_RING 0x10000u
/* One runner call yields after this many instructions. */
#define PSX_DIRTY_GUARD_INSNS 1000000u
/* Interpreted instructions between event services before the runner pumps. */
#define PSX_DIRTY_PUMP_GAP 4095u

/* Per-target counts of the runner (same hashing as the interpreted-pc table). */
typedef struct DirtyEntryStat {
    uint32_t pc;     /* physical target; 0 = free */
    uint64_t hits;   /* entries */
    uint64_t insns;  /* interpreted instructions */
    uint64_t fresh;  /* entries whose target differs from the previous exit pc */
} DirtyEntryStat;

typedef struct DirtyBlockEntry {
    uint64_t seq;
    uint32_t target, ra, a0, a1, a2, a3, t0, t1, t2, sp;
    uint32_t frame;
} DirtyBlockEntry;

typedef struct DirtyFlowEntry {
    uint64_t seq;
    uint32_t branch_pc, target_pc, ra, a0, a1, a2, a3, sp;
    uint32_t frame;
} DirtyFlowEntry;

typedef struct InsnLogEntry {
    uint64_t seq;
    uint32_t pc, insn, next_pc, result_pc;
    uint32_t s0_before, s0_after, sp, ra, v0, v1, a0, a1, a2, a3, t0, t1, t2;
    uint32_t tcb;           /* current TCB: [[0x108]] */
    uint32_t task_ptr;      /* word at guest 0x1F8001D4 */
    uint32_t task_mode;     /* halfword at task_ptr + 0x48 */
    uint32_t task_submode;  /* halfword at task_ptr + 0x4A */
    uint32_t frame;
    uint8_t transferred;
} InsnLogEntry;

typedef struct PcProfileHistory {
    uint32_t f;    /* frame */
    uint32_t n;    /* count in that frame */
    uint64_t cyc;  /* guest cycle at closing */
} PcProfileHistory;

/* Events per host frame at one guest address. */
typedef struct PcProfile {
    PcProfileHistory history[32];
    uint64_t count;        /* history records written; record k at k & 31 */
    uint32_t cur_count;
    uint32_t cur_frame;    /* 0xFFFFFFFF before the first event */
    uint32_t max_per_frame;
} PcProfile;

/* ---- state words ---- */
extern int32_t g_psx_in_interpreter;
extern int32_t g_psx_slice_active;
extern int32_t g_psx_mixed_depth_now;
extern uint64_t g_psx_dirty_last_pump_insns;
extern uint32_t g_psx_dirty_last_exit_pc;
extern uint32_t g_psx_dirty_runner_calls;
extern int32_t g_psx_recursion_limit;     /* -1 until PSX_RECURSION_LIMIT is read */
extern int32_t g_psx_recursion_tripped;
extern int32_t g_psx_mixed_owner;         /* -1 until PSX_MIXED_OWNER is read */
extern int32_t g_psx_mixed_stack_kb;      /* -1 until PSX_MIXED_STACK_KB is read */
extern uint32_t g_psx_async_rfe_resume_pc;
extern uint32_t g_psx_reach_async_pc;

/* ---- counters ---- */
extern uint64_t g_psx_dirty_blocks;
extern uint64_t g_psx_dirty_pump_count;
extern uint64_t g_psx_dirty_pump_max_gap;
extern uint64_t g_psx_dirty_guard_yields;
extern uint64_t g_psx_dirty_midblock_count;
extern uint64_t g_psx_overlay_interp_entries;
extern uint64_t g_psx_async_rfe_fire_count;
extern uint64_t g_psx_reach_dirty_count;
extern uint64_t g_psx_pczero_count;

/* ---- unsupported-instruction record (last mid-call abort or guard yield) ---- */
extern const char *g_psx_dirty_unsupported_msg;
extern uint32_t g_psx_dirty_unsup_last_insn;
extern uint32_t g_psx_dirty_unsup_last_pc;
extern uint32_t g_psx_dirty_unsup_entry_insns;
extern uint32_t g_psx_dirty_unsup_entry_sp;
extern uint32_t g_psx_dirty_unsup_entry_ra;
extern uint32_t g_psx_dirty_unsup_entry;

/* ---- first pc-0 exit ---- */
extern int32_t g_psx_pczero_latched;
extern uint32_t g_psx_pczero_addr;
extern uint32_t g_psx_pczero_ra;
extern uint32_t g_psx_pczero_in_exc;
extern uint32_t g_psx_pczero_async_rfe;
extern uint32_t g_psx_pczero_dirty_safe;

/* ---- records ---- */
extern DirtyEntryStat g_psx_dirty_entry_hash[PSX_DIRTY_ENTRY_SLOTS];
/* PSX_DIRTY_BLOCK_RING records, mapped at the first record (null until then). */
extern DirtyBlockEntry *g_psx_dirty_block_ring;
extern uint64_t g_psx_dirty_block_seq;
extern DirtyFlowEntry g_psx_dirty_flow_ring[PSX_DIRTY_FLOW_RING];
extern uint64_t g_psx_dirty_flow_total;
extern InsnLogEntry g_psx_insn_ring[PSX_INSN_RING];
extern uint64_t g_psx_insn_log_seq;
extern PcProfile g_psx_prof_reentry_interp_8001a954;
extern PcProfile g_psx_prof_dispatch_8001a954;
extern PcProfile g_psx_prof_dispatch_80046264;

/* ---- debug capture words (set through the debug port) ---- */
extern uint32_t g_psx_ra_watch_value;
extern int32_t g_psx_ra_watch_valid;
extern uint32_t g_psx_ra_watch_before_ra;
extern uint32_t g_psx_ra_watch_insn;
extern uint32_t g_psx_ra_watch_load_pc;
extern uint32_t g_psx_ra_watch_src_addr;
extern uint32_t g_psx_ra_watch_regs[32];
extern uint32_t g_psx_freeze_target;
extern int32_t g_psx_freeze_snap_valid;
extern uint32_t g_psx_freeze_snap_insn;
extern uint32_t g_psx_freeze_snap_pc;
extern uint32_t g_psx_freeze_snap_tcb;
extern uint32_t g_psx_freeze_snap_regs[32];
extern uint32_t g_psx_insn_freeze_addr;
extern uint32_t g_psx_insn_freeze_nth;
extern uint32_t g_psx_insn_freeze_count;
extern uint32_t g_psx_insn_gate_lo;
extern uint32_t g_psx_insn_gate_hi;

/* Runs guest code at target that has no usable translation. ret is the
 * return address the caller waits for (0 = none). Returns 0 when nothing was
 * taken, 1 when code ran: ctx->pc then holds the continuation (0 = none). */
int psx_interp_run_block(CpuContext *ctx, uint32_t target, uint32_t ret);

/* The call-out decision of an interpreted JAL or JALR at pc (insn is its
 * word), after the link and the delay slot. Returns 1 when ctx->pc holds the
 * continuation, 0 to continue at *next_out (the return address). */
int psx_interp_call_out(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target, uint32_t *next_out);
/* 1 when the last psx_interp_call_out left the callee to be interpreted
 * (ctx->pc at the target) before anything ran. */
extern uint32_t g_psx_call_out_interpreted;

/* A translated game function for an interpreted call, under the host-stack
 * guard: 0 when translated code may not or cannot run there. */
int psx_interp_call_translated(CpuContext *ctx, uint32_t target);
/* The call through a nested dispatcher level: 0 to continue at ret. */
int psx_interp_call_compiled(CpuContext *ctx, uint32_t target, uint32_t ret, uint32_t *next_out);
/* Checks on coming back from a call made by interpreted code; 0 means
 * continue at ret. */
int psx_interp_return_check(CpuContext *ctx, uint32_t ret, uint32_t reason);
int psx_interp_bail_check(CpuContext *ctx, uint32_t ret, uint32_t sp);

#ifdef __cplusplus
}
#endif

#endif
