/* The contract between the runtime and a native overlay library (an ELF
 * shared object built from captured guest code). A library exports
 * "overlay_abi" (returns OVERLAY_ABI_VERSION), "overlay_init" (receives the
 * table below once, before any of its functions runs) and one
 * "func_XXXXXXXX" per guest function (eight hexadecimal digits of its guest
 * address), called as fn(ctx) and leaving the continuation in ctx->pc like a
 * translated function. Library code reaches the runtime only through the
 * table, whose slots sit at fixed offsets: valid C, checked below. */
#ifndef CORVANE_OVERLAY_OVERLAY_ABI_H
#define CORVANE_OVERLAY_OVERLAY_ABI_H

#include <stddef.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Has to move with any change to the table's slots. A library built against the old layout keeps
   its old offsets: put a new slot at index 3 and its add_cycles call, made through byte 24, would
   land in another function with another signature. */
#define OVERLAY_ABI_VERSION 10
/* The code generation the cache folder name "cg4_<hash>" stands for. */
#define OVERLAY_CODEGEN_VERSION 4

/* Built library code holds byte offsets into this table, not names, so a slot's index is its
   identity. Moving a slot or changing its parameters breaks libraries that are already built, and
   a slot inserted in the middle shifts each later one by 8 bytes. The number after each slot is
   that index; its offset is the index times 8. */
typedef struct OverlayAbiTable {
    void (*call_guest)(CpuContext *ctx, uint32_t target, uint32_t return_address); /* 0 */
    void (*irq_check)(CpuContext *ctx);                                            /* 1 */
    void (*irq_poll)(CpuContext *ctx, uint32_t pc);                                /* 2 */
    void (*add_cycles)(uint32_t n);                                                /* 3 */
    void (*gte_command)(CpuContext *ctx, uint32_t command);                        /* 4 */
    int (*syscall)(CpuContext *ctx);                                               /* 5 */
    void (*dispatch_miss)(CpuContext *ctx, uint32_t address, uint32_t key);        /* 6 */
    void (*stack_guard)(uint32_t guest_function);                                  /* 7 */
    int (*handler_return)(CpuContext *ctx);                                        /* 8 */
    /* Slots 9 to 11 are data pointers, not functions. A library reads or writes through them and
       so shares the variable they point at with the runtime; the variables have to outlive each
       library function that uses them. */
    uint32_t *escape_flag;                                                         /* 9 */
    uint64_t *escapes_raised;                                                      /* 10 */
    uint64_t *escapes_resolved;                                                    /* 11 */
    int16_t (*ws_squash_x)(int16_t x);                                             /* 12 */
    int32_t (*ws_x_margin)(void);                                                  /* 13 */
    void (*ws_sprite_tag)(CpuContext *ctx);                                        /* 14 */
    int32_t (*ws_backdrop_widen)(int32_t bound, int32_t right_edge, int32_t amount); /* 15 */
    void (*fallback)(CpuContext *ctx, uint32_t a, uint32_t b);                     /* 16 */
    /* The lw, lh and lb slots share one signature, so the compiler cannot notice two of them
       swapped where the table is filled. Only their places tell them apart: bytes 136, 144 and
       152. */
    uint32_t (*timed_lw)(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask); /* 17 */
    uint32_t (*timed_lh)(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask); /* 18 */
    uint32_t (*timed_lb)(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask); /* 19 */
    uint32_t (*timed_lwc2)(CpuContext *ctx, uint32_t address);                     /* 20 */
    void (*icache_fetch)(CpuContext *ctx, uint32_t pc);                            /* 21 */
    void (*hilo_busy)(CpuContext *ctx, uint32_t latency);                          /* 22 */
    void (*hilo_wait)(CpuContext *ctx);                                            /* 23 */
    /* The same register bits reach this slot and the next as different numbers: 0xFFFFFFFF arrives
       here as -1 and in multu_cycles as 4294967295. A signed multiply therefore has to use this
       one and an unsigned multiply the other. */
    uint32_t (*mult_cycles)(int32_t rs);                                           /* 24 */
    uint32_t (*multu_cycles)(uint32_t rs);                                         /* 25 */
    void (*gte_wait)(CpuContext *ctx);                                             /* 26 */
    void (*gte_read_wait)(CpuContext *ctx, uint8_t rt);                            /* 27 */
    int (*precise_slice)(CpuContext *ctx, uint32_t block_pc, uint32_t ninsn, int force); /* 28 */
    /* COP2 has two banks of 32 registers, data and control, so a register number alone is
       ambiguous. The mfc2 and mtc2 slots take a data register's number, the cfc2 and ctc2 slots a
       control register's. */
    uint32_t (*gte_mfc2)(CpuContext *ctx, uint32_t reg);                           /* 29 */
    uint32_t (*gte_cfc2)(CpuContext *ctx, uint32_t reg);                           /* 30 */
    void (*gte_mtc2)(CpuContext *ctx, uint32_t reg, uint32_t value);               /* 31 */
    void (*gte_ctc2)(CpuContext *ctx, uint32_t reg, uint32_t value);               /* 32 */
} OverlayAbiTable;

/* One check per slot, in table order. The factor 8 is the size of a pointer on a 64-bit target, so
   a 32-bit build stops here instead of producing a table that libraries would misread. Two
   neighbours exchanged by mistake fail both of their checks, even when their types are the same. */
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, call_guest) == 8 * 0, "slot 0");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, irq_check) == 8 * 1, "slot 1");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, irq_poll) == 8 * 2, "slot 2");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, add_cycles) == 8 * 3, "slot 3");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_command) == 8 * 4, "slot 4");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, syscall) == 8 * 5, "slot 5");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, dispatch_miss) == 8 * 6, "slot 6");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, stack_guard) == 8 * 7, "slot 7");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, handler_return) == 8 * 8, "slot 8");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, escape_flag) == 8 * 9, "slot 9");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, escapes_raised) == 8 * 10, "slot 10");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, escapes_resolved) == 8 * 11, "slot 11");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, ws_squash_x) == 8 * 12, "slot 12");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, ws_x_margin) == 8 * 13, "slot 13");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, ws_sprite_tag) == 8 * 14, "slot 14");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, ws_backdrop_widen) == 8 * 15, "slot 15");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, fallback) == 8 * 16, "slot 16");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, timed_lw) == 8 * 17, "slot 17");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, timed_lh) == 8 * 18, "slot 18");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, timed_lb) == 8 * 19, "slot 19");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, timed_lwc2) == 8 * 20, "slot 20");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, icache_fetch) == 8 * 21, "slot 21");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, hilo_busy) == 8 * 22, "slot 22");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, hilo_wait) == 8 * 23, "slot 23");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, mult_cycles) == 8 * 24, "slot 24");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, multu_cycles) == 8 * 25, "slot 25");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_wait) == 8 * 26, "slot 26");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_read_wait) == 8 * 27, "slot 27");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, precise_slice) == 8 * 28, "slot 28");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_mfc2) == 8 * 29, "slot 29");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_cfc2) == 8 * 30, "slot 30");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_mtc2) == 8 * 31, "slot 31");
PSX_STATIC_ASSERT(offsetof(OverlayAbiTable, gte_ctc2) == 8 * 32, "slot 32");
/* The offset checks cannot see a slot added at the end, since nothing before it moves; this one
   does. The last slot starts at 8 * 32 = 256 and takes 8 bytes, which gives 264. A new slot needs
   its own offset check and a new total here. */
PSX_STATIC_ASSERT(sizeof(OverlayAbiTable) == 264, "OverlayAbiTable is 33 slots");

/* The three exports, as the loader looks them up. */
typedef int (*OverlayAbiVersionFn)(void);          /* "overlay_abi" */
/* The table is const for the library: it calls through the slots but may not replace them. */
typedef void (*OverlayInitFn)(const OverlayAbiTable *table); /* "overlay_init" */
/* The context is the only argument and nothing is returned, so guest arguments, results and the
   continuation all travel in the context's registers and pc. */
typedef void (*OverlayFuncFn)(CpuContext *ctx);     /* "func_XXXXXXXX" */

#ifdef __cplusplus
}
#endif

#endif
