/* The debug unit's trace rings and their printers.
 *
 * Heap rings are mapped by psx_debug_rings_map (the server's start) and stay
 * null until then; their pages are taken only when written. Static rings
 * exist from program start. The write, read and function-entry traces the
 * core's hooks feed live in diagnostics/trace_rings.h and are included here.
 * Only the ranged write trace and the read trace are fed; the other rings
 * are kept for their commands, which list them empty until something writes
 * them.
 *
 * Every dump walks its ring with psx_ring_walk (diagnostics/ring_walk.h) and
 * prints each record with the one printer of its type below, through the
 * bounded appender psx_debug_buf_add: a printer returns 1 when the record
 * went in whole (keeping `keep` bytes free for the closing text), 0 when it
 * did not fit and nothing was added. */
#ifndef CORVANE_DEBUGPORT_RINGS_H
#define CORVANE_DEBUGPORT_RINGS_H

#include <stddef.h>
#include <stdint.h>

#include "core/bios_hook.h"
#include "core/function_entry.h"
#include "devices/sio.h"
#include "diagnostics/trace_rings.h"

#ifdef __cplusplus
#include "diagnostics/ring_walk.h"
extern "C" {
#endif

/* ---- card manager ---------------------------------------------------------------- */

#define PSX_CARD_MGR_RING 65536u

typedef struct CardMgrRecord {
    uint64_t seq;
    uint32_t func, ra, pc, a0, a1, a2, a3, v0, t0, t1, frame;
    /* Guest words, in the order of the reply keys s9f20 .. s756c. */
    uint32_t words[24];
    uint32_t rep;
    uint8_t src;
} CardMgrRecord;

extern CardMgrRecord g_psx_card_mgr_ring[PSX_CARD_MGR_RING];
extern uint64_t g_psx_card_mgr_total;

/* Prints one transaction through the reply, in pieces. */
void psx_debug_card_txn_json(const CardTxn *t, int32_t live);

/* ---- function entry and exit, call focus, event walk ------------------------------ */

#define PSX_FN_EXIT_RING 262144u
#define PSX_CALL_FOCUS_RING 1048576u
#define PSX_EVCB_WALK_RING 4096u
#define PSX_EVCB_MAX_ENTRIES 32u

typedef struct FnExitRecord {
    uint64_t seq;
    uint64_t entry_seq;
    uint32_t func, v0, v1, depth, frame;
} FnExitRecord;

/* Values in the order of call_focus_dump's keys, func .. objea. */
#define PSX_CALL_FOCUS_VALUES 50
typedef struct CallFocusRecord {
    uint64_t seq;
    uint32_t v[PSX_CALL_FOCUS_VALUES]; /* v[0] func, v[3] frame */
} CallFocusRecord;

typedef struct EvcbWalkRecord {
    uint64_t seq;
    uint64_t fn_entry_seq;
    uint32_t tag; /* 0 entry, otherwise exit */
    uint32_t base, total_bytes, entry_count, a0, a1, v0, counter_7514, flag_755a, flag_75c0, frame;
    GuestEvcb entries[PSX_EVCB_MAX_ENTRIES];
} EvcbWalkRecord;

/* Function-trace bookkeeping; the entry ring and its total are in
 * diagnostics/trace_rings.h. */
typedef struct PsxFnTraceState {
    uint64_t exit_total;
    int32_t stack_top;
    uint64_t unmatched_returns, stack_overflows, tail_calls;
    uint32_t filter_lo, filter_hi; /* [lo, hi) while active */
    int32_t filter_active;
    uint64_t direct_seen, direct_no_cpu, direct_filtered;
} PsxFnTraceState;

extern PsxFnTraceState g_psx_fn_trace;
extern FnExitRecord *g_psx_fn_exit_ring;
extern CallFocusRecord *g_psx_call_focus_ring;
extern uint64_t g_psx_call_focus_total;
extern EvcbWalkRecord *g_psx_evcb_walk_ring;
typedef struct PsxEvcbWalkState {
    uint64_t total, entry_count, exit_count, unwound_count;
    int32_t pending_active;
} PsxEvcbWalkState;
extern PsxEvcbWalkState g_psx_evcb_walk;

/* ---- write traces (the ranged trace is in diagnostics/trace_rings.h) -------------- */

#define PSX_WTRACE_BOOT_RING 262144u
#define PSX_WTRACE_TRANS_RING 1048576u

typedef struct BootWriteRecord {
    uint64_t seq;
    uint32_t addr, old, new_value, ra, func, pc, cpu_pc, sp, v0, v1, a0, a1, a2, a3, t0, t1, frame;
    uint8_t w;
} BootWriteRecord;

typedef struct TransWriteRecord {
    uint64_t seq;
    uint32_t addr, old, new_value, pc, func, ra, sp, s0, s1, s2, s3, stk20, stk40, frame;
    uint8_t w;
} TransWriteRecord;

extern BootWriteRecord *g_psx_wtrace_boot_buf; /* filled from 0, never wrapped */
extern uint32_t g_psx_wtrace_boot_stored;
extern uint64_t g_psx_wtrace_boot_total;
extern int32_t g_psx_wtrace_boot_range_count;
extern TransWriteRecord *g_psx_wtrace_trans_ring;
extern uint64_t g_psx_wtrace_trans_total;
extern int32_t g_psx_wtrace_trans_range_count;

/* Byte watchpoints (set by `watch`, freed by `unwatch`). */
#define PSX_WATCH_SLOTS 8
typedef struct PsxWatchSlot {
    uint32_t addr, last, active;
} PsxWatchSlot;
extern PsxWatchSlot g_psx_watch_slots[PSX_WATCH_SLOTS];

/* ---- MMIO, GP1, probe, saved-register and serial control-register traces ---------- */

#define PSX_MMIO_TRACE_RING 262144u
#define PSX_GP1_TRACE_RING 524288u
#define PSX_PROBE_RING 65536u
#define PSX_SREG_TRACE_RING 262144u
#define PSX_SREG_SIDE_BYTES 1280u
#define PSX_SIO_CTRL_REG_RING 65536u

extern ReadTraceRecord *g_psx_mmio_trace_ring;
extern uint64_t g_psx_mmio_trace_total;
extern uint32_t g_psx_mmio_trace_index;
extern ReadTraceRecord *g_psx_gp1_trace_ring;
extern uint64_t g_psx_gp1_trace_total;
extern uint32_t g_psx_gp1_trace_index;

typedef struct ProbeRecord {
    uint64_t seq;
    uint32_t pc, func, store_pc, byte_seq, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask, frame;
    uint8_t in_exc;
} ProbeRecord;
extern ProbeRecord g_psx_probe_ring[PSX_PROBE_RING];
extern uint64_t g_psx_probe_total;

typedef struct SregTraceRecord {
    uint64_t seq;
    uint32_t tcb, func, ra, sp, s0, s1, s2, s3, s4, s5, s6, s7, prev_s0, prev_s1, prev_s2, prev_s3, a0, a1, a2, a3,
        stk10, stk14, stk18, stk1c, stk20, stk28, stk40, task_ptr, task_state, task_mode, task_submode, frame;
    uint8_t reason;
} SregTraceRecord;
extern SregTraceRecord g_psx_sreg_trace_ring[PSX_SREG_TRACE_RING];
extern uint8_t g_psx_sreg_trace_side[PSX_SREG_SIDE_BYTES]; /* per-thread side table */
extern uint64_t g_psx_sreg_trace_total;

typedef struct SioCtrlRegRecord {
    uint64_t seq;
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc, ctr;
} SioCtrlRegRecord;
extern SioCtrlRegRecord g_psx_sio_ctrl_reg_ring[PSX_SIO_CTRL_REG_RING];
extern uint64_t g_psx_sio_ctrl_reg_total;

/* ---- start and reset ------------------------------------------------------------- */

/* Maps every heap ring not mapped yet (zeroed), sets their counters to zero
 * and seeds the tables: the 16 write-trace ranges, boot and transition
 * range counts 1, the two read-trace ranges, the function filter (upper
 * bound 0xFFFFFFFF, then PSX_FN_FILTER) and empty watch slots. */
void psx_debug_rings_map(void);
/* Fills a ring with zero bytes by giving its pages back (null: nothing). */
void psx_debug_ring_zero(void *ring, size_t bytes);
/* PSX_FN_FILTER's text: "lo<sep>hi" with sep one of , - : ; (blanks or tabs
 * around it); 1 and [lo, hi] when both parse and lo < hi, else 0. */
int32_t psx_fn_filter_parse(const char *text, uint32_t *lo, uint32_t *hi);
/* Reads PSX_FN_FILTER: a valid window switches the filter on; a value that
 * is not one leaves it off, with one line on standard error. */
void psx_fn_filter_from_env(void);

/* ---- printers (see the head of this file) ----------------------------------------- */

int32_t psx_debug_print_wtrace(char *buf, size_t cap, size_t *pos, size_t keep, const WriteTraceRecord *r, int32_t sep,
                               int32_t with_dma);
int32_t psx_debug_print_wtrace_all(char *buf, size_t cap, size_t *pos, size_t keep, const AllWriteRecord *r,
                                   int32_t sep);
int32_t psx_debug_print_wtrace_boot(char *buf, size_t cap, size_t *pos, size_t keep, const BootWriteRecord *r,
                                    int32_t sep);
int32_t psx_debug_print_wtrace_trans(char *buf, size_t cap, size_t *pos, size_t keep, const TransWriteRecord *r,
                                     int32_t sep);
/* full: the dump form (depth, frame, exit_seq); else the tail form. */
int32_t psx_debug_print_fn_entry(char *buf, size_t cap, size_t *pos, size_t keep, const FnEntryRecord *r, int32_t sep,
                                 int32_t full);
int32_t psx_debug_print_fn_exit(char *buf, size_t cap, size_t *pos, size_t keep, const FnExitRecord *r, int32_t sep);
int32_t psx_debug_print_call_focus(char *buf, size_t cap, size_t *pos, size_t keep, const CallFocusRecord *r,
                                   int32_t sep);
/* gp1: the GP1 form (no addr, no a2/a3, i_stat, i_mask, w). */
int32_t psx_debug_print_read(char *buf, size_t cap, size_t *pos, size_t keep, const ReadTraceRecord *r, int32_t sep,
                             int32_t gp1);
int32_t psx_debug_print_probe(char *buf, size_t cap, size_t *pos, size_t keep, const ProbeRecord *r, int32_t sep);
/* find: the short form of sreg_trace_find. */
int32_t psx_debug_print_sreg(char *buf, size_t cap, size_t *pos, size_t keep, const SregTraceRecord *r, int32_t sep,
                             int32_t find);
int32_t psx_debug_print_sio_ctrl_reg(char *buf, size_t cap, size_t *pos, size_t keep, const SioCtrlRegRecord *r,
                                     int32_t sep);
int32_t psx_debug_print_fntrace(char *buf, size_t cap, size_t *pos, size_t keep, const FntraceEntry *r, uint64_t seq,
                                int32_t sep);
/* One event-walk record through the reply, in pieces. */
void psx_debug_evcb_record_json(const EvcbWalkRecord *r);

#ifdef __cplusplus
}
#endif

#endif
