/* The block runner's steps between two decoded blocks, shared by the runner
 * and by the summed path, which goes on from a block that ran whole to the
 * next without returning to the runner (a chain). C++ only. */
#ifndef CORVANE_CORE_INTERP_CHAIN_H
#define CORVANE_CORE_INTERP_CHAIN_H

#include <stddef.h>
#include <stdint.h>

#include <cstring>

#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/psx_core.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"

namespace psx_chain {

constexpr uint32_t kRegA0 = 4, kRegSp = 29, kRegRa = 31;

inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline bool above_64k(uint32_t a) { return (a & 0x1FFF0000u) != 0; }
inline bool same_29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// Whether a is in a must-interpret page. A page found so stays so while its
// word of the page bitmap holds the same value, so the runner asks again
// only where it reaches another page or the bitmap changed.
__attribute__((always_inline)) inline bool must_interpret(InterpChain &c, uint32_t a) {
    const uint32_t p = phys_of(a);
    const uint32_t page = p >> 12;
    if (c.decoded && page == c.known_page && g_psx_interp_pages[page >> 5] == c.known_word) return true;
    if (!psx_mem_page_must_interpret_inline(p)) return false;
    if (p < PSX_RAM_SIZE) {
        c.known_page = page;
        c.known_word = g_psx_interp_pages[page >> 5];
    }
    return true;
}

// The ranges the instruction log always records.
inline bool insn_always_logged(uint32_t phys) {
    return (phys >= 0xE0000u && phys <= 0xEFFFFu) || (phys >= 0xA0u && phys <= 0xBFu) ||
           (phys >= 0x5C0u && phys <= 0x61Fu) || (phys >= 0x1E00u && phys <= 0x1FFFu);
}

// Whether a block holds an address the instruction log always records.
inline bool block_logged(InterpBlock *b) {
    if (__builtin_expect(b->logged < 0, 0)) {
        bool any = false;
        for (uint32_t k = 0; k < b->n && !any; k++) any = insn_always_logged(phys_of(b->pc + 4 * k));
        b->logged = any ? 1 : 0;
    }
    return b->logged != 0;
}

// The record of a taken transfer the runner follows.
__attribute__((always_inline)) inline void log_flow(const CpuContext *ctx, uint32_t branch_pc, uint32_t target_pc) {
    const uint64_t seq = g_psx_dirty_flow_total;
    DirtyFlowEntry &e = g_psx_dirty_flow_ring[seq & (PSX_DIRTY_FLOW_RING - 1)];
    const uint32_t *r = ctx->gpr;
    e.seq = seq;
    e.branch_pc = branch_pc;
    e.target_pc = target_pc;
    e.ra = r[kRegRa];
    static_assert(offsetof(DirtyFlowEntry, a3) == offsetof(DirtyFlowEntry, a0) + 12, "a0-a3 in one piece");
    std::memcpy(&e.a0, &r[4], 16);  // a0-a3
    e.sp = r[kRegSp];
    e.frame = (uint32_t)psx_rload(g_psx_frame_count);
    psx_counter_add(&g_psx_dirty_flow_total, 1);
}

// The runner's count and service after a block that ran whole, with ran
// instructions counted as runs (a transfer and its delay slot once) and at
// the last instruction's pc: only when all of it is what the runner would
// do and the next block (at ctx->pc after a transfer, else at next) may
// start summed. A block carrying the chain's mark started summed earlier in
// it: its page is still must-interpret (bits of the page bitmap are only set
// inside a chain) and it passed the tests that do not change with the
// runner's count. polled_here: the service may find itself already done
// here (not after an idle service of the chain: every block charges a
// cycle). Returns that block, or null with nothing done.
__attribute__((always_inline)) inline InterpBlock *next(InterpChain &c, CpuContext *ctx, uint32_t at, int transferred,
                                                        uint32_t next, uint32_t runs, uint32_t ran, uint64_t mark,
                                                        bool &polled_here) {
    // No debug pump and no yield due: those stay with the runner.
    const uint32_t n = c.n + runs;
    if (n >= c.n_stop) return nullptr;
    uint32_t to = next;
    uint64_t now = 0, k = 0;
    bool polled = false;
    if (transferred) {
        to = ctx->pc;
        if ((g_psx_dispatch_escape | g_psx_irq_return_pending) != 0 || to == c.ret || !above_64k(to)) return nullptr;
        // Only a service that finds nothing to do.
        now = psx_rload(g_psx_cycles);
        polled = polled_here && now == g_psx_irq_service_cycle && same_29(to, g_psx_irq_service_pc);
        k = psx_rload(g_psx_irq_service_count) + 1;
        if (!polled && !(now < g_psx_irq_attention_at && (k & PSX_IRQ_PUMP_MASK) != 0)) return nullptr;
    } else if (c.ret != 0 && to == c.ret) {
        return nullptr;
    }
    InterpBlock *b = &g_psx_interp_blocks[(to >> 2) & (PSX_INTERP_BLOCK_SLOTS - 1)];
    // n_stop leaves room for a block under the yield's count.
    if (__builtin_expect(b->pc != to || b->mark != mark, 0)) {  // a dropped block's pc is 0
        if (!must_interpret(c, to)) return nullptr;
        b = psx_interp_block_at(to);
        if (!b || b->summed == 0 ||
            (c.ret != 0 && c.ret - b->pc - 4 < 4 * (b->n - 1)) || (block_logged(b) && !g_psx_trace_frozen))
            return nullptr;
    }

    // What the runner does after the block, which nothing above stopped.
    c.n = n;
    psx_counter_add(&g_psx_dirty_insns, ran);
    if (transferred) {
        g_psx_dirty_last_pump_insns = g_psx_dirty_insns;
        if (!polled) psx_irq_idle_service(now, k, to);
        polled_here = false;
        if (!g_psx_trace_frozen) log_flow(ctx, at, to);
    }
    return b;
}

}  // namespace psx_chain

#endif
