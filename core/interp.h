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

/* Decoded blocks: straight-line code from a pc to its first transfer and
 * that transfer's delay slot, within one page. Each instruction keeps its
 * word (checked against RAM whenever it runs, or for the summed path all at
 * once on entry and again after a store into the block, so any store that
 * rewrites it takes the block's slot) and its slot in the pc count table. */
#define PSX_INTERP_BLOCK_MAX 32u
#define PSX_INTERP_BLOCK_SLOTS 4096u
#define PSX_INTERP_DS_INLINE 1u
#define PSX_INTERP_NAMES_RA 2u /* rt or rd is ra: the step may write it */

typedef struct InterpBlockInsn {
    uint32_t word;
    uint8_t flags;             /* PSX_INTERP_DS_INLINE: a transfer whose delay slot is the next entry */
    uint8_t kind;              /* its form on the summed path */
    uint8_t idle_inflight;     /* the summed path: no credit in flight after its step */
    uint8_t op;                /* the summed path: the operation, decoded */
    uint32_t cycles;           /* the summed path: cycles charged up to and including its step */
    uint8_t rs, rt, rd, align; /* fields; align: the address bits that must be clear */
    uint32_t imm;              /* sign-extended immediate, or the zero-extended one, or the shift */
    InterpPcHashEntry *count;  /* the pc's count slot; null until it first runs */
} InterpBlockInsn;

/* The summed path's hand-over: credits written (some with the entry's
 * pending-load cycles), then in flight, previous, pending register and
 * pending cycles (255: unchanged; the pending register is always written). */
typedef struct InterpBoardOut {
    /* Credits as byte lanes: new = (old & keep) | set, then the registers
     * given the entry's pending-load cycles. */
    uint64_t keep[4], set[4];
    uint8_t keep32, set32;
    uint8_t entry_count;
    uint8_t entry_reg[33];
    uint8_t inflight, prev, pending, pending_cycles;
    uint32_t cycles;
} InterpBoardOut;

typedef struct InterpBlock {
    uint32_t pc;       /* the first instruction's address */
    uint32_t n;        /* instructions, a delay slot included; 0 = free */
    uint32_t serial;   /* new whenever the slot is decoded again or dropped */
    int32_t logged;    /* the block runner's mark; -1 until it looks */
    uint32_t summed;   /* leading instructions with a summed form (a transfer with its delay slot) */
    InterpBoardOut out;  /* the hand-over after them */
    uint32_t words[PSX_INTERP_BLOCK_MAX]; /* the words as decoded, compared with RAM in one go */
    InterpBlockInsn insn[PSX_INTERP_BLOCK_MAX];
} InterpBlock;

extern InterpBlock g_psx_interp_blocks[PSX_INTERP_BLOCK_SLOTS];
extern uint32_t g_psx_interp_block_serial;
extern uint64_t g_psx_interp_block_decodes;
extern uint64_t g_psx_interp_summed_runs;  /* blocks that started on the summed path */

/* The block starting at pc, decoded when its slot holds another; null when pc
 * is not an aligned RAM address. */
InterpBlock *psx_interp_block_at(uint32_t pc);
/* The same answer without a call when pc's slot already holds its block (the
 * block runner asks once per block). Keep it psx_interp_block_at's hit test. */
static inline InterpBlock *psx_interp_block_lookup(uint32_t pc) {
    InterpBlock *b = &g_psx_interp_blocks[(pc >> 2) & (PSX_INTERP_BLOCK_SLOTS - 1)];
    if (__builtin_expect(b->pc == pc && b->n != 0, 1)) return b;
    return psx_interp_block_at(pc);
}
/* psx_interp_step for instruction i of the block, and for a transfer marked
 * PSX_INTERP_DS_INLINE its delay slot i + 1 too. */
int psx_interp_block_step(CpuContext *ctx, InterpBlock *b, uint32_t i, uint32_t *next_out);
/* The block's leading instructions with their charges and scoreboard effect
 * summed (computed when it was decoded), when it is entered in the steady
 * state (no pending load, no credit in flight or on r0, every line cached)
 * and the sum fits before the next device event. Returns -1 when it did not
 * start, else the result of the last instruction run: *i_out is where the
 * block goes on per instruction (b->n when it ended), *next_out as for
 * psx_interp_step. The state is handed over whenever it stops early. */
int psx_interp_block_summed(CpuContext *ctx, InterpBlock *b, uint32_t *i_out, uint32_t *next_out);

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
