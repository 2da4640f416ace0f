/* Direct calls: a translated JAL to a translated game function calls it
 * natively instead of returning to the dispatch loop, and goes on at its
 * return address when the callee comes back there. Everything the loop
 * would do between the two (the function-entry hook, the BIOS hook, the page
 * tests, the block runner's exit, the escape and return checks) must be idle
 * for that to be the same run: the gate says so, and anything else takes the
 * loop as before. */
#ifndef CORVANE_CORE_DIRECT_CALL_H
#define CORVANE_CORE_DIRECT_CALL_H

#include <stdint.h>

#include "core/block_charge.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mixed.h"
#include "core/precise_slice.h"
#include "core/psx_core.h"
#include "core/timing.h"
#include "diagnostics/lockstep.h"
#include "xlate/xlate.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Native levels of direct calls on the running stack. Each costs one small
 * translated-function frame (well under 1 KiB); 32 of them stay far inside
 * the 128 KiB the smallest guest-thread stack (256 KiB) keeps above its hard
 * guard margin. */
#define PSX_DIRECT_CALL_MAX_DEPTH 32
extern int32_t g_psx_direct_call_depth;
/* Direct calls made (a count for reports and tests). */
extern uint64_t g_psx_direct_calls;
extern uint64_t g_psx_direct_returns;

/* g_psx_direct_gate made from everything it stands for. */
static inline void psx_direct_gate_make(void) {
    g_psx_direct_gate =
        (g_psx_entry_armed ? PSX_DIRECT_GATE_ENTRY : 0u) | (g_psx_dispatch_escape ? PSX_DIRECT_GATE_ESCAPE : 0u) |
        (g_psx_irq_return_pending ? PSX_DIRECT_GATE_RETURN : 0u) |
        ((g_psx_lockstep_mode | g_psx_lockstep_replaying) ? PSX_DIRECT_GATE_LOCKSTEP : 0u) |
        (__atomic_load_n(&g_psx_bail_flattened_count, __ATOMIC_RELAXED) != g_psx_entry_flattened_seen ? PSX_DIRECT_GATE_BAIL
                                                                                                     : 0u);
}

/* Nothing the loop runs at a crossing would do anything. */
static inline int psx_direct_call_ready(void) {
    return g_psx_direct_gate == 0 && g_psx_direct_call_depth < PSX_DIRECT_CALL_MAX_DEPTH &&
           g_psx_dirty_insns - g_psx_dirty_last_pump_insns <= PSX_DIRTY_PUMP_GAP;
}

/* What the dispatch switch does before it enters target. The text
 * translation is the one entry-hook step a direct call keeps: it is live in
 * nearly every run (capture is on by default), and sending every call back
 * through the loop for it would cost far more than the hook. */
static inline __attribute__((always_inline)) void psx_direct_call_enter(CpuContext *ctx, uint32_t target) {
    psx_xlate_enter(ctx, target);
    g_psx_direct_call_depth++;
    g_psx_direct_calls++;
    psx_irq_poll_once(ctx, target);
    ctx->pc = 0;
}

/* The block-end poll at a direct call's target: 1 when it was the idle
 * service inline. Nothing between it and the entry moves guest time, so
 * the entry's poll would then find it done for this cycle and pc. */
static inline int psx_direct_call_poll(CpuContext *ctx, uint32_t target) {
    const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    const uint64_t n = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED) + 1;
    if (__builtin_expect(now < g_psx_irq_attention_at && (n & PSX_IRQ_PUMP_MASK) != 0, 1)) {
        psx_irq_idle_service(now, n, target);
        return 1;
    }
    psx_irq_poll_full(ctx, target);
    return 0;
}

/* psx_direct_call_enter after psx_direct_call_poll. */
static inline __attribute__((always_inline)) void psx_direct_call_enter_polled(CpuContext *ctx, uint32_t target,
                                                                               int idle) {
    psx_xlate_enter(ctx, target);
    g_psx_direct_call_depth++;
    g_psx_direct_calls++;
    if (!idle) psx_irq_poll_once(ctx, target);
    ctx->pc = 0;
}

/* The steady direct call: a summed block's end that left the steady state
 * (no pending load, no credit in flight) calls with this in ctx->pc when its
 * poll at the target was the idle service. The callee may then go straight
 * into its entry block's summed path (psx_gen_call_entry), and its own
 * steady summed return (jr ra) leaves its poll undone with ctx->pc = ret + 1
 * for the caller, which makes it with its resume block's entry test
 * (psx_gen_chain) or, failing that, as the callee would have. No continuation
 * is odd, and the dispatch loop never passes 1, so nothing else sees either. */
#define PSX_DIRECT_CALL_STEADY 1u

static inline __attribute__((always_inline)) void psx_direct_call_enter_steady(CpuContext *ctx, uint32_t target,
                                                                               int idle) {
    psx_xlate_enter(ctx, target);
    g_psx_direct_call_depth++;
    g_psx_direct_calls++;
    if (!idle) psx_irq_poll_once(ctx, target);
    ctx->pc = idle ? PSX_DIRECT_CALL_STEADY : 0u;
}

/* A callee the translator wrote into its steady caller (one summed block
 * ending in jr ra): the test its entry would make after the caller's idle
 * poll, without the epoch (the caller tests the lines), and what the call
 * does before the callee's first instruction besides its stack guard. No
 * native level is added, so the depth stays. */
static inline int psx_gen_call_inline(const CpuContext *ctx, uint32_t total, int memory) {
    return __builtin_expect(__atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + total < g_psx_block_limit[memory] &&
                                (memory == 0 || ctx == g_psx_block_ctx) && g_psx_precise_slice_gate == 0,
                            1);
}

/* A block that is only a steady direct call, entered by a chain that made
 * its charge and its idle poll at the callee (psx_gen_charge_chain2): 1 once,
 * and the mark is gone for any later entry. */
static inline int psx_gen_call_fused(int *fused) {
    const int f = *fused;
    *fused = 0;
    return f;
}

/* The callee's entry block may run its summed path without its own tests:
 * the caller's end left the steady state and made the idle poll, so what is
 * left is the inlined callee's test and its lines cached at the epoch they
 * were seen in. */
static inline int psx_gen_call_entry(const CpuContext *ctx, uint32_t total, int memory, const uint64_t *seen) {
    return psx_gen_call_inline(ctx, total, memory) &&
           __builtin_expect(__atomic_load_n(seen, __ATOMIC_RELAXED) == g_psx_icache_epoch, 1);
}

/* 1 when the text translation only counted the call. */
static inline __attribute__((always_inline)) int psx_direct_call_enter_inline(CpuContext *ctx, uint32_t target) {
    const int quiet = psx_xlate_enter(ctx, target);
    g_psx_direct_calls++;
    return quiet;
}

static inline void psx_direct_call_leave(void) { g_psx_direct_call_depth--; }

/* psx_direct_call_ready when the callee came back: the depth is the one the
 * call was made at. */
static inline int psx_direct_call_ready_back(void) {
    return g_psx_direct_gate == 0 && g_psx_dirty_insns - g_psx_dirty_last_pump_insns <= PSX_DIRTY_PUMP_GAP;
}

/* A handed-back return made its poll with the resume block's test (ctx->pc
 * is 0 again): the resume's poll would find it done. */
static inline void psx_direct_call_resumed(void) { g_psx_direct_returns++; }

/* The callee came back to ret: what the dispatch switch does before it
 * resumes the caller there. */
static inline __attribute__((always_inline)) void psx_direct_call_resume(CpuContext *ctx, uint32_t ret) {
    g_psx_direct_returns++;
    psx_irq_poll_once(ctx, ret);
    ctx->pc = 0;
}

#ifdef __cplusplus
}
#endif

#endif
