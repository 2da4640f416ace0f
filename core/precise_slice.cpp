// Precise time slices. Translated code polls for interrupts only at block
// ends; when a block would run into a device event, the interpreter runs it
// instead, one instruction at a time, so the interrupt is taken at the exact
// instruction where it becomes deliverable.
#include "core/precise_slice.h"

#include <cstdlib>

#include "core/env_switch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "core/dispatch.h"

// Slice records, written by psx_interp_precise_slice and take_at and never read back here. The
// entry values are set once a slice is certain to run, and the diag words get their final values
// on its way out.
uint64_t g_psx_slice_fired = 0;
uint64_t g_psx_slice_irq_taken = 0;
uint32_t g_psx_slice_block = 0;
uint32_t g_psx_slice_first_pc = 0;
uint32_t g_psx_slice_first_insn = 0;
uint32_t g_psx_slice_entry_deliverable = 0;
uint32_t g_psx_slice_sr = 0;
uint32_t g_psx_slice_istat = 0;
uint32_t g_psx_slice_imask = 0;
uint32_t g_psx_slice_committed = 0;
uint32_t g_psx_slice_diag_reason = 0;
uint32_t g_psx_slice_diag_iter = 0;
uint32_t g_psx_slice_diag_want = 0;
uint32_t g_psx_slice_diag_exit_pc = 0;
uint32_t g_psx_slice_diag_dispatchable = 0;
uint32_t g_psx_slice_diag_dirty = 0;
uint32_t g_psx_slice_diag_in_text = 0;
// Stays 1 until the switches are first read, then follows PSX_PRECISE_SLICE.
int32_t g_psx_precise_slice_gate = 1;

namespace {

// Switches, read on first use: -1 unread.
int g_on = -1;
int g_always = 0;
uint32_t g_margin = 0;

// Runs once, on the first slice request. The margin and PSX_PRECISE_ALWAYS matter only when the
// main switch is on.
void read_switches() {
    g_on = psx_env_switch_read("PSX_PRECISE_SLICE", 0);
    g_psx_precise_slice_gate = g_on ? 1 : 0;
    psx_chain_limit_drop();
    g_always = psx_env_switch_read("PSX_PRECISE_ALWAYS", 0);
    const char *m = std::getenv("PSX_PRECISE_MARGIN");
    g_margin = 0;
    if (m && *m) {
        const long long n = std::strtoll(m, nullptr, 10);
        // Clamps to 32 bits: negative or non-numeric text gives 0, 5000000000 gives 0xFFFFFFFF.
        g_margin = n <= 0 ? 0 : n > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)n;
    }
}

// Needs an unmasked pending source, no handler running, and both SR bits: bit 0 (interrupts
// enabled) and bit 10 (the hardware interrupt line).
bool deliverable(const CpuContext *ctx) {
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    return (g_psx_i_stat & g_psx_i_mask) != 0 && !psx_irq_in_handler() && (sr & 1u) && (sr & 0x400u);
}

// False only for a pc inside game text, on a page that need not be interpreted, with no translated
// entry. The slice has to keep stepping there.
bool dispatchable(uint32_t pc) {
    return !tr_in_game_text(pc) || psx_mem_page_must_interpret(pc & 0x1FFFFFFFu) || tr_has_entry(pc);
}

// Takes the interrupt at p; returns the pc execution goes on at.
uint32_t take_at(CpuContext *ctx, uint32_t p) {
    ctx->pc = p;
    g_psx_slice_sr = ctx->cop0[PSX_COP0_SR];
    g_psx_slice_istat = g_psx_i_stat;
    g_psx_slice_imask = g_psx_i_mask;
    g_psx_slice_committed = p;
    g_psx_dirty_last_pump_insns = g_psx_dirty_insns;
    // Nonzero only while the service call runs, so it must be cleared straight after.
    g_psx_dirty_safe_resume_pc = p;
    psx_irq_service(ctx);
    g_psx_dirty_safe_resume_pc = 0;
    g_psx_slice_irq_taken++;
    return ctx->pc != 0 ? ctx->pc : p;
}

}  // namespace

// Returns 0 with ctx untouched when the block should run normally, or 1 when ctx->pc holds the
// continuation. force skips only the event test, not the switch, nesting or handler checks.
int psx_interp_precise_slice(CpuContext *ctx, uint32_t block_pc, uint32_t ninsn, int force) {
    if (__builtin_expect(g_on == 0, 1)) return 0;
    if (g_on < 0) {
        read_switches();
        if (!g_on) return 0;
    }
    if (g_psx_slice_active || psx_irq_in_handler()) return 0;

    // Summed in 64 bits so a large margin saturates instead of wrapping. Instructions are compared
    // directly with cycles: 12 instructions plus a margin of 8 start a slice when the next event
    // is 20 or fewer cycles away.
    const uint64_t sum = (uint64_t)ninsn + g_margin;
    const uint32_t end = sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)sum;
    const bool at_entry = deliverable(ctx);
    if (!(at_entry || g_always || end >= psx_sched_cycles_to_next_event() || force)) return 0;
    g_psx_slice_entry_deliverable = at_entry;

    const int32_t saved_active = g_psx_slice_active;
    const int32_t saved_in = g_psx_in_interpreter;
    g_psx_slice_active = 1;
    g_psx_in_interpreter = 1;
    ctx->pc = block_pc;
    g_psx_slice_fired++;
    g_psx_slice_block = block_pc;
    g_psx_slice_first_pc = block_pc;
    g_psx_slice_first_insn = psx_interp_fetch(block_pc & 0x1FFFFFFFu);
    g_psx_slice_diag_reason = PSX_SLICE_RUNNING;
    g_psx_slice_diag_iter = 0;
    g_psx_slice_diag_want = 0;
    g_psx_slice_diag_in_text = tr_in_game_text(block_pc) != 0;
    g_psx_slice_diag_dirty = psx_mem_page_must_interpret(block_pc & 0x1FFFFFFFu) != 0;

    uint32_t pc = block_pc;
    uint32_t iter = 0;
    bool taken = false;
    uint32_t reason = PSX_SLICE_RUNNING;
    for (;;) {
        // Catches an interrupt already deliverable at entry, before the block's first instruction.
        // If execution then goes on at a dispatchable pc, the slice ends without stepping at all.
        if (!taken && deliverable(ctx)) {
            pc = take_at(ctx, pc);
            if (dispatchable(pc)) {
                reason = PSX_SLICE_DISPATCHABLE;
                break;
            }
            iter++;
            // At most one interrupt is taken per slice; from here on the loop only looks for a
            // place to leave.
            taken = true;
        }
        // Cleared before each step so that an earlier abort cannot end this slice.
        g_psx_interp_aborted = 0;
        uint32_t next = pc + 4;
        const int transferred = psx_interp_step(ctx, pc, &next);
        psx_counter_add(&g_psx_dirty_insns, 1);
        if (g_psx_interp_aborted) {
            // The step stopped at pc: the dispatcher takes it from there.
            reason = PSX_SLICE_ABORT;
            break;
        }
        // pc moves past the finished instruction before the interrupt test, so the interrupt
        // resumes at the next one and nothing runs twice.
        pc = transferred ? ctx->pc : next;
        if (!taken) {
            if (deliverable(ctx)) {
                pc = take_at(ctx, pc);
                taken = true;
                if (g_psx_dispatch_escape) {
                    g_psx_slice_diag_want = 1;
                    reason = PSX_SLICE_ESCAPE;
                    break;
                }
            }
        }
        ctx->pc = pc;
        if (g_psx_dispatch_escape) {
            reason = PSX_SLICE_ESCAPE;
            break;
        }
        // Straight-line code keeps stepping even across a translated entry. Before an interrupt
        // only a control transfer may end the slice here; after one, the first dispatchable pc
        // does.
        if ((taken || transferred) && dispatchable(pc)) {
            reason = PSX_SLICE_DISPATCHABLE;
            break;
        }
        // Bounds a slice that never reaches a dispatchable pc. An interrupt taken at entry has
        // already used one count.
        if (++iter >= PSX_SLICE_MAX_ITER) {
            reason = PSX_SLICE_ITER_CAP;
            break;
        }
    }

    // Needed for the breaks that leave before the loop stores pc, such as an abort.
    ctx->pc = pc;
    g_psx_slice_diag_reason = reason;
    g_psx_slice_diag_iter = iter;
    if (reason == PSX_SLICE_DISPATCHABLE) g_psx_slice_diag_want = 1;
    g_psx_slice_diag_exit_pc = pc;
    g_psx_slice_diag_dispatchable = dispatchable(pc);
    g_psx_slice_diag_dirty = psx_mem_page_must_interpret(pc & 0x1FFFFFFFu) != 0;
    g_psx_slice_diag_in_text = tr_in_game_text(pc) != 0;
    g_psx_slice_active = saved_active;
    g_psx_in_interpreter = saved_in;
    return 1;
}
