/* Charges summed per block. Translated code may charge a block's cycles and
 * its load-delay scoreboard effect at once, computed when it was translated,
 * when nothing can observe guest time inside the block: no device event is
 * due before the block's end, no watchdog hook, no fine stepping, no
 * lockstep. Anything else (an I/O access, a stall, an instruction-cache miss)
 * hands the known state back and runs the rest of the block per instruction.
 *
 * Switch, read once: PSX_EXACT_PATH on forces the per-instruction path
 * everywhere (the reference the summed path is tested against). The
 * load-delay switches that change what a load charges force it too. */
#ifndef CORVANE_CORE_BLOCK_CHARGE_H
#define CORVANE_CORE_BLOCK_CHARGE_H

#include <stdint.h>

#include "core/psx_core.h"
#include "core/timing.h"

#ifdef __cplusplus
extern "C" {
#endif

/* -1 unread, 0 summed charges allowed, 1 the exact path everywhere. Tests
 * set it directly; -1 reads the switches again. */
extern int32_t g_psx_exact_path;
extern int32_t g_psx_lockstep_mode;

/* Reads the switches when unread; returns g_psx_exact_path. */
int32_t psx_exact_path_read(void);

/* Whether n cycles may be charged at once: the same comparisons the inline
 * charge makes, for the whole stretch. */
static inline int psx_block_charge_fits(uint64_t n) {
    if (__builtin_expect(g_psx_exact_path != 0, 0) && psx_exact_path_read()) return 0;
    return (g_psx_sched_fine_step | g_psx_lockstep_replaying | g_psx_lockstep_mode) == 0 &&
           __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + n < g_psx_sched_horizon &&
           (uint64_t)g_psx_sched_starve_acc + n <= PSX_SCHED_STARVE_LIMIT &&
           (uint64_t)g_psx_sched_sample_acc + n <= PSX_SCHED_SAMPLE_LIMIT;
}

/* The entry test of a block's summed path: charges may be summed for total
 * cycles, the block starts in the steady state its translation assumed (no
 * pending load, no credit in flight or on r0) with its first line cached
 * (the block tests its other lines, which cannot change inside it), and the
 * block may read (memory bit 0) and write (bit 1) RAM itself
 * (psx_mem_plain_access).
 *
 * Translated code tests g_psx_block_limit[memory] (core/psx_core.h) inline
 * and calls this only when that fails: the words fold every input but the
 * context's scoreboard and cache, worked out for one context
 * (g_psx_block_ctx) by psx_block_limit_refresh, and dropped by whatever
 * changes an input: the scheduler's horizon and accumulators, the
 * slow-memory flag, pending option stores, SR (with the attention word) and
 * the dispatch loop's entry, which covers switches and accessors set
 * directly between runs. */
int psx_block_entry(const CpuContext *ctx, uint32_t pc, uint32_t total, int memory);
extern const CpuContext *g_psx_block_ctx;
void psx_block_limit_refresh(const CpuContext *ctx);

/* A block that branches back to itself, reads only RAM and registers it
 * does not write, and writes nothing else, does the same again each turn
 * until a device event, an interrupt or the service changes something. Called
 * on its summed path where it turns back (its charge of n cycles made, the
 * poll at pc still to come; cached: its lines hit), it charges at once the
 * further turns that would each pass its entry test and charge summed, with
 * the idle polls between them; the last poll is left to the caller. */
void psx_block_idle_skip(const CpuContext *ctx, uint32_t pc, uint32_t n, int memory, int cached);
/* Cycles charged that way (a diagnostic). */
extern uint64_t g_psx_idle_skip_cycles;
/* The scoreboard's steady state. */
static inline int psx_block_steady(const CpuContext *ctx) {
    const uint32_t in = ctx->inflight_reg;
    return ctx->pending_load_reg == PSX_NO_LOAD_REG && in < PSX_NO_LOAD_REG && (ctx->load_credit[in] | ctx->load_credit[0]) == 0;
}

/* Leaves the summed path for the exact one: hands over the scoreboard the
 * exact path would have there (state: in-flight, previous and pending
 * register and the pending cycles, 255 for unchanged; a count; then
 * (register, credit) pairs, credit 255 for the entry's pending-load cycles)
 * and the cycles charged so far. */
void psx_block_exit(CpuContext *ctx, const uint8_t *state, uint32_t cycles);

/* The exact path's per-instruction work, out of line: the same step and
 * fetch translated code would otherwise inline at every instruction, which
 * multiplies the generated units' compile time for a path that runs only
 * after a guard fails. */
void psx_exact_step(CpuContext *ctx, uint32_t reg_mask);
void psx_exact_fetch(CpuContext *ctx, uint32_t pc);
void psx_exact_fetch_step(CpuContext *ctx, uint32_t pc, uint32_t reg_mask);

/* Loads and stores a block may take without leaving the summed path: RAM,
 * whose accesses neither read guest time nor cost by anything but width. */
static inline int psx_block_ram(uint32_t address) { return (address & 0x1F800000u) == 0 && address < 0xC0000000u; }

#ifdef __cplusplus
}
#endif

#endif
