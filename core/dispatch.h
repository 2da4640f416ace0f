/* Dispatcher state shared with reports, traces, the block runner and the
 * native overlay tier. The loop itself lives in core/dispatch_loop.inc. */
#ifndef CORVANE_CORE_DISPATCH_H
#define CORVANE_CORE_DISPATCH_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Levels of the dispatch loop running now. */
extern int32_t g_psx_dispatch_depth;
/* Raised while inner levels must unwind to the level waiting for ctx->pc. */
extern uint32_t g_psx_dispatch_escape;
extern uint64_t g_psx_bail_first_count;
extern uint64_t g_psx_bail_resolved_count;
extern uint64_t g_psx_bail_flattened_count;
/* The first recorded bail (read by the reports). */
extern uint32_t g_psx_bail_first_site_ra;
extern uint32_t g_psx_bail_first_wild_pc;
extern uint32_t g_psx_bail_first_frame;
extern uint32_t g_psx_bail_first_in_exc;
/* The return-address tripwire's latched record (the reports read it; nothing
 * latches it yet). */
extern uint32_t g_psx_ra_tw_latched;
extern uint32_t g_psx_ra_tw_site;
extern uint32_t g_psx_ra_tw_pc;
extern uint32_t g_psx_ra_tw_prev_ra;
extern uint32_t g_psx_ra_tw_frame;
extern uint32_t g_psx_ra_tw_in_exc;
extern uint32_t g_psx_ra_tw_sp;

/* Direct calls (core/direct_call.h) wait for the loop while this is
 * nonzero: one bit for each thing the loop would act on at a crossing (the
 * function-entry hook armed, an escape raised, a handler's return pending,
 * lockstep recording or replaying, a flattened bail the entry hook has not
 * seen). Whoever writes one of those sets its bit; the loop makes the word
 * again when it starts, for hosts and tests that set them directly, and
 * overlay code's escape is seen by the loop before translated code runs
 * again. */
#define PSX_DIRECT_GATE_ENTRY 1u
#define PSX_DIRECT_GATE_ESCAPE 2u
#define PSX_DIRECT_GATE_RETURN 4u
#define PSX_DIRECT_GATE_LOCKSTEP 8u
#define PSX_DIRECT_GATE_BAIL 16u
extern uint32_t g_psx_direct_gate;
static inline void psx_direct_gate_set(uint32_t bit, int on) {
    g_psx_direct_gate = on ? (g_psx_direct_gate | bit) : (g_psx_direct_gate & ~bit);
}

/* Key of the BIOS table entry called last. */
extern uint32_t g_psx_last_func_addr;
/* Calls made through the BIOS table. */
extern uint64_t g_psx_static_hits;
/* Lowest physical address treated as overlay code. */
extern uint32_t g_psx_overlay_base;

/* The watchdog thread reads the dispatcher's and the block runner's counters
 * without a lock, so their writers use relaxed atomic stores. */
static inline void psx_counter_add(uint64_t *counter, uint64_t n) {
    __atomic_store_n(counter, __atomic_load_n(counter, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
}
static inline void psx_dispatch_set_depth(int32_t depth) {
    __atomic_store_n(&g_psx_dispatch_depth, depth, __ATOMIC_RELAXED);
}

/* Binary search of a BIOS entry table of count records for key (unsigned
 * compares, indices 0..count-1 only). Null when absent. */
const BiosEntry *psx_bios_table_find(const BiosEntry *table, uint32_t count, uint32_t key);

/* The key mapping of the loop: the kernel's ROM image to its RAM keys, the
 * shell in RAM to its ROM keys; any other key stays. */
static inline uint32_t psx_dispatch_map_key(uint32_t key) {
    if (key >= 0x1FC10000u && key <= 0x1FC17FFFu) return key - 0x1FC0FB00u;
    if (key >= 0x30000u && key <= 0x5AFFFu) return key + 0x1FBE8000u;
    return key;
}

#ifdef __cplusplus
}
#endif

#endif
