/* Timing hooks: multiply/divide and GTE latencies, HI/LO and GTE waits, and
 * the instruction cache. The entry points are declared in core/psx_core.h. */
#ifndef CORVANE_CORE_TIMING_H
#define CORVANE_CORE_TIMING_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_ICACHE_WORDS 1024u
#define PSX_DIV_CYCLES 37u

/* One tag per cached word; a tag with bit 1 set never matches an aligned pc. */
extern uint32_t g_psx_icache_tags[PSX_ICACHE_WORDS];
/* Moves whenever a tag changes (a line filled, the cache reset): what was
 * found cached stays cached while it holds. */
extern uint64_t g_psx_icache_epoch;

/* The fetch's common case: a hit costs nothing and changes nothing, so a
 * caller may skip psx_icache_fetch when this says so. */
static inline int psx_icache_hit(uint32_t pc) {
    return g_psx_icache_tags[(pc >> 2) & (PSX_ICACHE_WORDS - 1)] == pc;
}

/* Multiply latency by the operand's size (a signed one counts by its
 * complement): 7 cycles below 2^11, 10 below 2^20, else 14. Inline for
 * translated code; psx_timing_mult(u)_cycles give the same. */
static inline uint32_t psx_timing_mult_latency(uint32_t m) {
    // By the operand's top bit: a bit scan and a byte, without a branch.
    static const uint8_t kLatency[32] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 10, 10, 10, 10, 10,
                                         10, 10, 10, 10, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14, 14};
    return kLatency[(uint32_t)__builtin_clz(m | 1u) ^ 31u];
}

#ifdef __cplusplus
}
#endif

#endif
