/* The interpreter: one guest instruction (with its delay slot for a branch
 * or jump) on the CPU context, through the same entry points translated code
 * uses. */
#ifndef CORVANE_CORE_INTERP_H
#define CORVANE_CORE_INTERP_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_INTERP_PC_HASH_SLOTS 0x40000u
#define PSX_WS_CACHE_SLOTS 8192u

typedef struct InterpPcHashEntry {
    uint32_t pc;     /* physical pc; 0 = free */
    uint64_t count;
} InterpPcHashEntry;

typedef struct WsDivideCacheEntry {
    uint32_t pc;
    uint32_t gen;
    uint32_t insn;
    int8_t kind;
    int16_t magnitude;
} WsDivideCacheEntry;

typedef struct WsBoundsCacheEntry {
    uint32_t pc;
    uint32_t gen;
    uint32_t insn;
    int8_t result;
} WsBoundsCacheEntry;

/* Abort record, shared with the block runner and the precise slice. */
extern int32_t g_psx_interp_aborted;
extern uint32_t g_psx_interp_abort_pc;
extern uint32_t g_psx_interp_abort_insn;
extern const char *g_psx_interp_abort_reason;
extern uint64_t g_psx_dirty_aborts;
extern uint64_t g_psx_dirty_insns;

extern InterpPcHashEntry g_psx_interp_pc_hash[PSX_INTERP_PC_HASH_SLOTS];
extern WsDivideCacheEntry g_psx_ws_divide_cache[PSX_WS_CACHE_SLOTS];
extern WsBoundsCacheEntry g_psx_ws_bounds_cache[PSX_WS_CACHE_SLOTS];

/* Executes the instruction at pc. Returns 0 when execution continues at
 * *next_out, 1 when control was transferred (ctx->pc holds the target) or the
 * step aborted (g_psx_interp_aborted set, ctx->pc unchanged). */
int psx_interp_step(CpuContext *ctx, uint32_t pc, uint32_t *next_out);
void psx_interp_delay_slot(CpuContext *ctx, uint32_t pc);
uint32_t psx_interp_fetch(uint32_t phys);
int psx_interp_ws_divide_scan(uint32_t count, uint32_t window_start, uint32_t target, int32_t *magnitude_out);
int psx_interp_active(void);

#ifdef __cplusplus
}
#endif

#endif
