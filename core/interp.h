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
 * rewrites it takes the block's slot) and its slot in the pc count table.
 * The summed path runs the leading instructions in a form decoded once:
 * an operation per form with its registers, immediate and destination
 * resolved, and the charges and scoreboard effect computed at decode time. */
#define PSX_INTERP_BLOCK_MAX 32u
#define PSX_INTERP_BLOCK_SLOTS 4096u
#define PSX_INTERP_DS_INLINE 1u
#define PSX_INTERP_NAMES_RA 2u /* rt or rd is ra: the step may write it */

typedef struct InterpBlockInsn {
    uint32_t word;
    uint8_t flags;             /* PSX_INTERP_DS_INLINE: a transfer whose delay slot is the next entry */
    uint8_t kind;              /* its form on the summed path */
    uint8_t idle_inflight;     /* the summed path: no credit in flight after its step */
    uint8_t op;                /* the summed path: the operation; the one after the summed ones ends it */
    uint32_t cycles;           /* the summed path: cycles charged up to and including its step */
    uint8_t rs, rt;            /* source registers */
    uint8_t rd;                /* the summed path: the register written (0 when the form writes none); a transfer's link */
    uint8_t back;              /* 1 for a transfer's delay slot: a failed check leaves before the transfer */
    uint32_t imm;              /* sign-extended immediate, the zero-extended one, the shift, or a transfer's target */
    uint32_t pc;               /* its address */
    InterpPcHashEntry *count;  /* the pc's count slot; null until it first runs */
    const void *label;         /* the summed path: op's code, filled when the block first runs summed */
} InterpBlockInsn;

/* The summed path's hand-over: the credits and the four scoreboard bytes
 * after them (credit 32, in flight, previous, pending register) as lanes,
 * new = (old & keep) | set; the pending cycles likewise; then the registers
 * given the entry's pending-load cycles. */
typedef struct InterpBoardOut {
    uint64_t keep[4], set[4];
    uint32_t keep_tail, set_tail;      /* bytes 32..35 of the credit array */
    uint32_t keep_cycles, set_cycles;  /* pending_load_cycles */
    uint32_t entry32;                  /* 0xFF: credit 32 takes the entry's pending-load cycles */
    uint8_t entry_count;               /* other registers that do */
    uint8_t entry_any;                 /* entry32 or entry_count */
    uint8_t entry_reg[33];
    uint32_t cycles;
} InterpBoardOut;

typedef struct InterpBlock {
    uint32_t pc;       /* the first instruction's address */
    uint32_t n;        /* instructions, a delay slot included; 0 = free */
    uint32_t serial;   /* new whenever the slot is decoded again or dropped */
    int32_t logged;    /* the block runner's mark; -1 until it looks */
    uint32_t summed;   /* leading instructions with a summed form (a transfer with its delay slot) */
    uint8_t memory;    /* the summed ones read (bit 0) or write (bit 1) memory */
    uint8_t claimed;   /* the summed ones' count slots are claimed */
    uint8_t ends_in_slot; /* the summed ones end with a transfer and its delay slot */
    uint8_t out_steady; /* the hand-over after a whole run leaves the steady state */
    uint8_t threaded;  /* the summed ones' labels are filled */
    uint8_t last;      /* a whole run's transfer (or last instruction) */
    uint8_t run_count; /* a whole run's instructions as the runner counts them (a transfer and its slot once) */
    uint8_t plain_end; /* the whole block is summed and ends with a transfer that neither links nor calls */
    uint32_t last_pc;  /* the pc of last */
    uint16_t lines;    /* instruction-cache lines of the summed ones after the first */
    uint64_t runs;     /* whole summed runs not yet added to the count table */
    uint64_t cached;   /* the instruction-cache epoch at which every summed line was found cached */
    uint64_t mark;     /* the summed path's chain that last found its words as decoded */
    InterpBoardOut out;  /* the hand-over after them */
    uint32_t words[PSX_INTERP_BLOCK_MAX]; /* the words as decoded, compared with RAM in one go */
    InterpBlockInsn insn[PSX_INTERP_BLOCK_MAX + 1]; /* one more: the summed path's end */
} InterpBlock;

extern InterpBlock g_psx_interp_blocks[PSX_INTERP_BLOCK_SLOTS];
extern uint32_t g_psx_interp_block_serial;
extern uint64_t g_psx_interp_block_decodes;
extern uint64_t g_psx_interp_summed_runs;  /* blocks that started on the summed path */

/* Decodes the block starting at pc into its slot; null when pc is not an
 * aligned RAM address. */
InterpBlock *psx_interp_block_decode(uint32_t pc);
/* The block starting at pc, decoded when its slot holds another; null when pc
 * is not an aligned RAM address. */
static inline InterpBlock *psx_interp_block_at(uint32_t pc) {
    InterpBlock *b = &g_psx_interp_blocks[(pc >> 2) & (PSX_INTERP_BLOCK_SLOTS - 1)];
    if (__builtin_expect(b->pc == pc && b->n != 0, 1)) return b;
    return psx_interp_block_decode(pc);
}
/* psx_interp_step for instruction i of the block, and for a transfer marked
 * PSX_INTERP_DS_INLINE its delay slot i + 1 too. */
int psx_interp_block_step(CpuContext *ctx, InterpBlock *b, uint32_t i, uint32_t *next_out);
/* The block runner's state while the summed path goes on from a block that
 * ran whole to the next one (a chain), without returning to the runner. */
typedef struct InterpChain {
    /* the runner's */
    uint32_t ret;          /* the caller's return point; 0: none */
    uint32_t n;            /* instructions counted as runs so far */
    uint32_t n_stop;       /* the chain ends before n reaches it: the debug pump's count, or the yield's
                              less a block (0 when entered below 64 KiB, where every transfer goes back) */
    uint32_t known_page;   /* a page found must-interpret, while its bitmap word holds known_word */
    uint32_t known_word;
    uint32_t checked_pc;   /* a block starting here need not ask must-interpret again; 1: none */
    uint8_t decoded;       /* decoded blocks are on */
    /* the last block the summed path ran, read before any call out: the
     * runner counts from at (its transfer, or its last instruction run)
     * with runs instructions (a transfer and its delay slot once) */
    InterpBlock *b;
    uint32_t serial, at, runs;
} InterpChain;

#define PSX_INTERP_CHAINED 2 /* the runner's count is done; it goes on at c->checked_pc */

/* The block's leading instructions with their charges and scoreboard effect
 * summed (computed when it was decoded), when it is entered in the steady
 * state (no pending load, no credit in flight or on r0, every line cached)
 * and the sum fits before the next device event. Returns -1 when it did not
 * start, else the result of the last instruction run: *i_out is where the
 * block goes on per instruction (b->n when it ended), *next_out as for
 * psx_interp_step. The state is handed over whenever it stops early. With a
 * chain, a block that ran whole goes on to the next (core/interp_chain.h);
 * the result is then about the last block (c->b and
 * what was read of it), or PSX_INTERP_CHAINED when the next could not start. */
int psx_interp_block_summed(CpuContext *ctx, InterpBlock *b, InterpChain *c, uint32_t *i_out, uint32_t *next_out);

/* Abort record, shared with the block runner and the precise slice. */
extern int32_t g_psx_interp_aborted;
extern uint32_t g_psx_interp_abort_pc;
extern uint32_t g_psx_interp_abort_insn;
extern const char *g_psx_interp_abort_reason;
extern uint64_t g_psx_dirty_aborts;
extern uint64_t g_psx_dirty_insns;
/* Ends the run on the recorded abort: its reason on standard error and in
 * "psx_crash.txt" and the last-run report, status 1. Code the interpreter
 * could not run is a failure, never a normal end. */
__attribute__((noreturn)) void psx_interp_abort_fatal(void);

/* Executions per physical pc. Decoded blocks add their whole summed runs in
 * batches: readers call psx_interp_pc_counts_sync first. */
extern InterpPcHashEntry g_psx_interp_pc_hash[PSX_INTERP_PC_HASH_SLOTS];
void psx_interp_pc_counts_sync(void);
extern WsDivideCacheEntry g_psx_ws_divide_cache[PSX_WS_CACHE_SLOTS];
extern WsBoundsCacheEntry g_psx_ws_bounds_cache[PSX_WS_CACHE_SLOTS];

/* Executes the instruction at pc. Returns 0 when execution continues at
 * *next_out, 1 when control was transferred (ctx->pc holds the target) or the
 * step aborted (g_psx_interp_aborted set, ctx->pc unchanged). */
int psx_interp_step(CpuContext *ctx, uint32_t pc, uint32_t *next_out);
void psx_interp_delay_slot(CpuContext *ctx, uint32_t pc);
uint32_t psx_interp_fetch(uint32_t phys) __attribute__((pure));
int psx_interp_ws_divide_scan(uint32_t count, uint32_t window_start, uint32_t target, int32_t *magnitude_out);
int psx_interp_active(void);

#ifdef __cplusplus
}
#endif

#endif
