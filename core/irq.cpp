// Interrupt controller, exception delivery and the VBlank timer.
//
// Devices raise lines in I_STAT; translated code polls at every block end and
// the runtime at a few other safe points. A deliverable interrupt enters the
// guest's own exception handler as the CPU would, nested on the native stack
// under a jump buffer, until the handler executes RFE.
//
// The counters the watchdog thread reads without a lock are stored with
// relaxed atomics; only the emulation thread writes them.
#include "core/irq.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/direct_call.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/kernel.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "core/threads.h"
#include "debugport/debug.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "diagnostics/crash.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "frontend/snapshot.h"
#include "gpu/gpu.h"
#include "overlay/overlay.h"

uint32_t g_psx_irq_in_handler = 0;
int32_t g_psx_irq_depth = 0;
uint32_t g_psx_irq_handler_state = 0;
uint32_t g_psx_irq_return_pending = 0;
uint32_t g_psx_irq_exc_level = 0;
jmp_buf g_psx_irq_jmpbuf;
void *g_psx_irq_owner_fiber = nullptr;
int32_t g_psx_irq_unwind_status = 0;
uint32_t g_psx_irq_epc = 0;
uint64_t g_psx_irq_holdoff_until = 0;
int32_t g_psx_same_thread_restore = -1;
uint64_t g_psx_irq_deliver_count = 0;
uint64_t g_psx_vblank_deliver_count = 0;
uint64_t g_psx_irq_cdrom_deliver_count = 0;
uint64_t g_psx_irq_reentry_blocks = 0;
uint64_t g_psx_nestgate_depth_count = 0;
uint64_t g_psx_nestgate_rfepend_count = 0;
uint64_t g_psx_nestgate_escreason_count = 0;
uint64_t g_psx_nestgate_iec_count = 0;
uint64_t g_psx_bail_anomaly_count = 0;
IrqTraceEntry g_psx_irq_trace[PSX_IRQ_TRACE_SIZE];
uint64_t g_psx_irq_trace_seq = 0;
uint32_t g_psx_irq_poll_pc = 0;
uint32_t g_psx_dirty_safe_resume_pc = 0;
uint32_t g_psx_irq_service_pc = 0;
uint64_t g_psx_irq_service_cycle = ~0ull;
uint64_t g_psx_irq_service_count = 0;
int32_t g_psx_irq_idle_checks = 0;
int32_t g_psx_irq_attention_check = 0;
uint64_t g_psx_irq_attention_misses = 0;
uint32_t g_psx_irq_attention_miss_pc = 0;
uint64_t g_psx_irq_attention_miss_cycle = 0;

int32_t g_psx_vblank_budget = 0;
uint32_t g_psx_card_activity_seq = 0;
uint64_t g_psx_card_activity_cycle = 0;
uint64_t g_psx_vblank_raise_count = 0;

namespace {

// Every 16384th service pumps the debug port.
constexpr uint64_t kPumpPeriodMask = PSX_IRQ_PUMP_MASK;


inline uint64_t now() { return psx_rload(g_psx_cycles); }

inline void set_istat_bit(uint32_t line) {
    psx_rstore(g_psx_i_stat, psx_rload(g_psx_i_stat) | (1u << (line & 31u)));
}

// Remembers when the serial port last moved a byte: a memory-card transfer
// in progress holds VBlank until the port has been quiet for ten frames.
void card_activity_update() {
    const uint32_t seq = psx_sio_byte_seq();
    // The port counts its bytes and raises attention with each; the service
    // takes the cycle when it first sees the new count.
    if (seq != g_psx_card_activity_seq) {
        g_psx_card_activity_seq = seq;
        g_psx_card_activity_cycle = now();
    }
}

}  // namespace

// ---- interrupt lines ---------------------------------------------------------

void psx_irq_raise(uint32_t line, uint32_t source) {
    set_istat_bit(line);
    psx_irq_attention_set();
    if (__builtin_expect(g_psx_devtrace_on, 0)) psx_devtrace_record(line, source);
}

uint32_t psx_irq_in_handler(void) { return g_psx_irq_in_handler; }

void psx_irq_reset(void) {
    psx_rstore(g_psx_irq_idle_checks, 0);
    psx_rstore(g_psx_irq_in_handler, 0u);
    psx_chain_limit_drop();
    g_psx_irq_depth = 0;
    g_psx_irq_exc_level = 0;
    g_psx_dispatch_depth = 0;
    g_psx_direct_call_depth = 0;
    psx_rstore(g_psx_irq_service_count, (uint64_t)0);
    psx_rstore(g_psx_irq_holdoff_until, (uint64_t)0);
    psx_rstore(g_psx_irq_deliver_count, (uint64_t)0);
    psx_rstore(g_psx_vblank_deliver_count, (uint64_t)0);
    psx_rstore(g_psx_irq_cdrom_deliver_count, (uint64_t)0);
    psx_rstore(g_psx_irq_reentry_blocks, (uint64_t)0);
    g_psx_vblank_budget = 0;
    g_psx_card_activity_seq = psx_sio_byte_seq();
    g_psx_card_activity_cycle = now();
    psx_irq_attention_set();
}

void psx_irq_timeline_moved(uint64_t from, uint64_t to) {
    const uint64_t until = psx_rload(g_psx_irq_holdoff_until);
    if (until != 0) {
        const uint64_t left = until > from ? until - from : 0;
        psx_rstore(g_psx_irq_holdoff_until, left ? to + left : (uint64_t)0);
    }
    const uint64_t age = from > g_psx_card_activity_cycle ? from - g_psx_card_activity_cycle : 0;
    g_psx_card_activity_cycle = to > age ? to - age : 0;
    // "Polled here already" compares the cycle: a stamp from the other
    // timeline could match by chance.
    g_psx_irq_service_cycle = ~0ull;
    psx_irq_attention_set();
}

// ---- poll and service ----------------------------------------------------------

namespace {
void service_full(CpuContext *ctx);
}

void psx_irq_poll_full(CpuContext *ctx, uint32_t next_pc) {
    const uint32_t saved_dirty = g_psx_dirty_safe_resume_pc;
    const uint32_t saved_poll = g_psx_irq_poll_pc;
    g_psx_dirty_safe_resume_pc = 0;
    g_psx_irq_poll_pc = next_pc;
    service_full(ctx);
    g_psx_dirty_safe_resume_pc = saved_dirty;
    g_psx_irq_poll_pc = saved_poll;
}

namespace {

constexpr uint32_t kBevHandler = 0xBFC00180u;
constexpr uint32_t kRamVector = 0x80000080u;
constexpr uint32_t kSrIEc = 1u << 0;
constexpr uint32_t kSrIM2 = 1u << 10;
constexpr uint32_t kSrBEV = 1u << 22;
constexpr uint32_t kSioLine = 1u << PSX_IRQ_SIO0;
constexpr uint64_t kHoldoffUnacked = 8192;
constexpr uint64_t kHoldoffDefault = 128;

inline void count(uint64_t &c) { psx_rstore(c, psx_rload(c) + 1); }

int same_thread_restore_mode() {
    if (g_psx_same_thread_restore < 0) {
        const char *v = std::getenv("PSX_SAME_THREAD_RESTORE");
        int mode = 1;
        if (v && *v) {
            char *end = nullptr;
            const long n = std::strtol(v, &end, 10);
            mode = (n >= 0 && n <= 2) ? (int)n : 1;
        }
        g_psx_same_thread_restore = mode;
    }
    return g_psx_same_thread_restore;
}

// The handler the RAM vector jumps to. The address is decoded only when the
// vector holds the kernel's LUI k0 / ADDIU (or ORI) k0 pair; any other code
// the guest put there runs as it stands.
uint32_t handler_address(CpuContext *ctx) {
    if (ctx->cop0[PSX_COP0_SR] & kSrBEV) return kBevHandler;
    const uint32_t w0 = ctx->read32(kRamVector);
    const uint32_t w1 = ctx->read32(kRamVector + 4);
    constexpr uint32_t kLuiK0 = 0x3C1A0000u;       // lui k0, imm
    constexpr uint32_t kAddiuK0K0 = 0x275A0000u;   // addiu k0, k0, imm
    constexpr uint32_t kOriK0K0 = 0x375A0000u;     // ori k0, k0, imm
    if ((w0 & 0xFFFF0000u) != kLuiK0) return kRamVector;
    const uint32_t hi = (w0 & 0xFFFFu) << 16;
    if ((w1 & 0xFFFF0000u) == kAddiuK0K0) return hi + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
    if ((w1 & 0xFFFF0000u) == kOriK0K0) return hi | (w1 & 0xFFFFu);
    return kRamVector;
}

// Enters the guest exception handler for the pending interrupt and comes back
// once it has returned. Everything a nested delivery could overwrite (the
// jump buffer, the EPC, I_STAT at entry) is kept in this frame.
void deliver(CpuContext *ctx, uint32_t pending) {
    count(g_psx_irq_deliver_count);
    if (pending & (1u << PSX_IRQ_VBLANK)) count(g_psx_vblank_deliver_count);
    if (pending & (1u << PSX_IRQ_CDROM)) count(g_psx_irq_cdrom_deliver_count);

    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    IrqTraceEntry *const te = &g_psx_irq_trace[g_psx_irq_trace_seq & (PSX_IRQ_TRACE_SIZE - 1)];
    std::memset(te, 0, sizeof *te);
    te->seq = g_psx_irq_trace_seq;
    te->cycle = now();
    te->frame = (uint32_t)g_psx_frame_count;
    te->istat = g_psx_i_stat;
    te->imask = g_psx_i_mask;
    te->sr = sr;
    te->d44 = ctx->read32(0x80079D44u);
    te->cdrom_active = (uint32_t)psx_dma_cdrom_armed();
    te->vblank = pending & 1u;
    te->dma_depth = g_psx_dma_active_depth;
    g_psx_irq_trace_seq++;

    psx_lockstep_note_exception();

    const uint32_t istat_entry = g_psx_i_stat;
    const uint32_t was_in_handler = g_psx_irq_in_handler;
    const uint32_t outer_exc_level = g_psx_irq_exc_level;
    g_psx_irq_exc_level = 0;
    g_psx_irq_depth++;
    psx_rstore(g_psx_irq_in_handler, 1u);
    psx_chain_limit_drop();
    g_psx_irq_return_pending = 0; psx_direct_gate_set(PSX_DIRECT_GATE_RETURN, 0);

    ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x400u;
    sr = psx_sr_push(sr);

    // ROM addresses and anything else the handler could not return to take
    // the exception-return sentinel, which the dispatch-miss handling knows.
    const uint32_t e = g_psx_irq_service_pc;
    uint32_t epc;
    if (e == 0 || (e & 0x1FE00003u) != 0) {
        ctx->write32(PSX_EXC_RETURN_SENTINEL, 0);
        g_psx_irq_handler_state = PSX_IRQ_STATE_SENTINEL;
        epc = PSX_EXC_RETURN_SENTINEL;
    } else {
        g_psx_irq_handler_state = PSX_IRQ_STATE_NORMAL;
        epc = e;
    }
    ctx->cop0[PSX_COP0_EPC] = epc;
    // Taken on a GTE command, the interrupt finds the command already done:
    // the coprocessor had it, yet EPC still names it, and the kernel's
    // handler steps over it before returning.
    if (g_psx_irq_handler_state == PSX_IRQ_STATE_NORMAL) {
        const uint32_t word = psx_mem_read32_raw(epc);
        if ((word >> 25) == 0x25u) psx_gte_execute(ctx, word & 0x1FFFFFFu);
    }
    const uint32_t outer_epc = g_psx_irq_epc;
    g_psx_irq_epc = epc;
    te->take_pc = e;
    te->real_epc = epc;

    uint32_t saved_gpr[32];
    std::memcpy(saved_gpr, ctx->gpr, sizeof saved_gpr);
    const uint32_t saved_hi = ctx->hi, saved_lo = ctx->lo;
    const uint32_t entry_tcb = psx_kernel_current_tcb();

    const uint32_t target = handler_address(ctx);

    void *const saved_owner = g_psx_irq_owner_fiber;
    const int32_t saved_unwind = g_psx_irq_unwind_status;
    g_psx_irq_owner_fiber = psx_fiber_current();
    g_psx_irq_unwind_status = 0;
    if (g_psx_dispatch_escape) {
        g_psx_dispatch_escape = 0; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 0);
        count(g_psx_bail_anomaly_count);
    }
    const int32_t saved_in_interp = g_psx_in_interpreter;
    const int32_t saved_depth = g_psx_dispatch_depth;
    // A handler's long jump out abandons the direct calls it made.
    const int32_t saved_direct = g_psx_direct_call_depth;
    g_psx_in_interpreter = 0;
    psx_dispatch_set_depth(0);

    jmp_buf outer_jmpbuf;
    std::memcpy(outer_jmpbuf, g_psx_irq_jmpbuf, sizeof(jmp_buf));
    OverlayLanding overlay_landing;
    psx_overlay_landing_save(&overlay_landing);
    // Changed between setjmp and a long jump back: kept in memory.
    volatile uint32_t next = target;
    for (;;) {
        const int status = setjmp(g_psx_irq_jmpbuf);
        if (status == 0) {
            psx_dispatch(ctx, next);
            break;
        }
        psx_dispatch_set_depth(0);
        // The unwind landed here: 3 the handler goes on from its caller, 1 it escaped.
        psx_trace_restore_hook(status == 2 ? 3u : 1u, ctx->pc, (uint32_t)status);
        psx_overlay_landing_restore(&overlay_landing);
        if (status != 2) break;
        // The handler returned to its caller: it goes on from there, still
        // inside the exception.
        te->redirects++;
        g_psx_irq_epc = epc;
        next = ctx->pc;
    }
    std::memcpy(g_psx_irq_jmpbuf, outer_jmpbuf, sizeof(jmp_buf));
    g_psx_irq_epc = outer_epc;
    g_psx_irq_exc_level = outer_exc_level;

    g_psx_irq_owner_fiber = saved_owner;
    g_psx_irq_unwind_status = saved_unwind;
    g_psx_in_interpreter = saved_in_interp;
    psx_dispatch_set_depth(saved_depth);
    g_psx_direct_call_depth = saved_direct;

    const uint32_t state = g_psx_irq_handler_state;
    const int mode = same_thread_restore_mode();
    const uint32_t exit_tcb = psx_kernel_current_tcb();
    const bool pc_back = epc != 0 && ((ctx->pc ^ epc) & 0x1FFFFFFFu) == 0;
    bool restore = state == PSX_IRQ_STATE_SENTINEL;
    bool same_thread = false;
    if (!restore && mode != 0 && pc_back && (mode == 1 || (entry_tcb != 0 && entry_tcb == exit_tcb))) {
        restore = true;
        same_thread = true;
    }
    te->exit_pc = ctx->pc;
    te->exit_reason = state;
    te->same_thread = same_thread;
    te->restored = restore;
    te->v1_exit = ctx->gpr[3];
    te->v1_saved = saved_gpr[3];
    te->ra_exit = ctx->gpr[31];
    te->ra_saved = saved_gpr[31];
    if (restore) {
        std::memcpy(ctx->gpr, saved_gpr, sizeof saved_gpr);
        ctx->hi = saved_hi;
        ctx->lo = saved_lo;
    }

    g_psx_irq_return_pending = 0; psx_direct_gate_set(PSX_DIRECT_GATE_RETURN, 0);
    g_psx_irq_handler_state = PSX_IRQ_STATE_NORMAL;
    // A handler that never executed RFE leaves the stack pushed.
    if (!(sr & kSrIEc)) sr = psx_sr_rfe(sr);

    if (g_psx_irq_depth > 0) g_psx_irq_depth--;
    psx_rstore(g_psx_irq_in_handler, was_in_handler);
    psx_chain_limit_drop();

    const uint32_t istat_now = g_psx_i_stat;
    const uint32_t p = istat_now & g_psx_i_mask;
    if (p != 0 && istat_now == istat_entry) psx_rstore(g_psx_irq_holdoff_until, now() + kHoldoffUnacked);
    else if ((p & kSioLine) || (istat_entry & ~istat_now & kSioLine)) psx_rstore(g_psx_irq_holdoff_until, (uint64_t)0);
    else psx_rstore(g_psx_irq_holdoff_until, now() + kHoldoffDefault);
    // The handler is over: SR, the handler state and the hold-off all moved.
    psx_irq_attention_set();
}

// Why an interrupt that arrives while a handler runs waits; false when it may
// nest.
bool nesting_held(const CpuContext *ctx) {
    uint64_t *why = nullptr;
    if (g_psx_irq_depth >= 2) why = &g_psx_nestgate_depth_count;
    else if (g_psx_irq_return_pending) why = &g_psx_nestgate_rfepend_count;
    else if (g_psx_irq_handler_state != PSX_IRQ_STATE_NORMAL) why = &g_psx_nestgate_escreason_count;
    else if (!(ctx->cop0[PSX_COP0_SR] & kSrIEc)) why = &g_psx_nestgate_iec_count;
    if (why) count(*why);
    return why != nullptr;
}

// What a service that found nothing to do leaves unchanged; the attention
// check compares it around services the word called idle.
struct Outcome {
    uint64_t deliveries, vblanks, card_cycle, holdoff;
    uint32_t card_seq, istat;
    int32_t budget, snapshot;
    bool operator==(const Outcome &o) const {
        return deliveries == o.deliveries && vblanks == o.vblanks && card_cycle == o.card_cycle &&
               holdoff == o.holdoff && card_seq == o.card_seq && istat == o.istat && budget == o.budget &&
               snapshot == o.snapshot;
    }
};

Outcome outcome() {
    return Outcome{g_psx_irq_deliver_count, g_psx_vblank_raise_count, g_psx_card_activity_cycle,
                   g_psx_irq_holdoff_until, g_psx_card_activity_seq, g_psx_i_stat, g_psx_vblank_budget,
                   psx_snapshot_requested()};
}

// When the next service can find something to do, from the state it leaves:
// a VBlank that fell due but is held (by a handler or by card activity) and
// a snapshot request waiting for the end of a handler are looked at every
// time; a pending interrupt waits for its hold-off's end, or goes now when
// nothing else holds it. Anything else waits for an event to set the word.
uint64_t attention_left(const CpuContext *ctx) {
    if (g_psx_vblank_budget >= PSX_VBLANK_PERIOD || psx_snapshot_requested()) return 0;
    if ((g_psx_i_stat & g_psx_i_mask) == 0) return UINT64_MAX;
    if (g_psx_irq_holdoff_until != 0) return g_psx_irq_holdoff_until;
    const uint32_t sr = ctx->cop0[PSX_COP0_SR];
    if (!(sr & kSrIEc) || !(sr & kSrIM2)) return UINT64_MAX;
    if (psx_irq_in_handler() &&
        (g_psx_irq_depth >= 2 || g_psx_irq_return_pending || g_psx_irq_handler_state != PSX_IRQ_STATE_NORMAL))
        return UINT64_MAX;
    return 0;
}

void service_body(CpuContext *ctx);

void service_full(CpuContext *ctx) {
    g_psx_irq_service_pc = g_psx_dirty_safe_resume_pc ? g_psx_dirty_safe_resume_pc : g_psx_irq_poll_pc;
    const bool check = g_psx_irq_attention_check != 0;
    const bool idle = check && now() < g_psx_irq_attention_due &&
                      ((psx_rload(g_psx_irq_service_count) + 1) & kPumpPeriodMask) != 0;
    const Outcome before = idle ? outcome() : Outcome{};
    const uint32_t pc = g_psx_irq_service_pc;
    const uint64_t t = now();
    // Consumed: what changes from here on sets the word again.
    g_psx_irq_attention_due = UINT64_MAX;
    g_psx_irq_attention_at = check ? 0 : UINT64_MAX;
    psx_chain_limit_drop();
    service_body(ctx);
    const uint64_t left = attention_left(ctx);
    if (left < g_psx_irq_attention_due) g_psx_irq_attention_due = left;
    if (!check) g_psx_irq_attention_at = g_psx_irq_attention_due;
    if (idle && !(outcome() == before)) {
        if (g_psx_irq_attention_misses++ == 0) {
            g_psx_irq_attention_miss_pc = pc;
            g_psx_irq_attention_miss_cycle = t;
        }
    }
}

void service_body(CpuContext *ctx) {
    g_psx_irq_service_cycle = now();
    // The service's own memory accesses are not the guest's: lockstep must not see them.
    g_psx_hook_bypass_depth++;

    const uint64_t n = psx_rload(g_psx_irq_service_count) + 1;
    psx_rstore(g_psx_irq_service_count, n);
    if ((n & kPumpPeriodMask) == 0) psx_debug_pump();

    card_activity_update();
    if (!psx_irq_in_handler()) {
        psx_vblank_run_due();
        if (!psx_irq_in_handler()) psx_snapshot_service(ctx, g_psx_irq_service_pc);
        if (!psx_irq_in_handler()) psx_rstore(g_psx_irq_idle_checks, psx_rload(g_psx_irq_idle_checks) + 1);
    }

    const uint32_t pending = g_psx_i_stat & g_psx_i_mask;
    if (pending != 0) {
        bool go = true;
        if (psx_irq_in_handler() && nesting_held(ctx)) {
            count(g_psx_irq_reentry_blocks);
            go = false;
        }
        if (go && g_psx_irq_holdoff_until != 0) {
            if (now() < g_psx_irq_holdoff_until) go = false;
            else psx_rstore(g_psx_irq_holdoff_until, (uint64_t)0);
        }
        const uint32_t sr = ctx->cop0[PSX_COP0_SR];
        if (go && (sr & kSrIEc) && (sr & kSrIM2)) deliver(ctx, pending);
    }

    if (g_psx_hook_bypass_depth > 0) g_psx_hook_bypass_depth--;
}

}  // namespace

void psx_irq_service(CpuContext *ctx) {
    const uint64_t t = now();
    const uint64_t n = psx_rload(g_psx_irq_service_count) + 1;
    if (t < g_psx_irq_attention_at && (n & kPumpPeriodMask) != 0) {
        psx_irq_idle_service(t, n, g_psx_dirty_safe_resume_pc ? g_psx_dirty_safe_resume_pc : g_psx_irq_poll_pc);
        return;
    }
    service_full(ctx);
}

int psx_irq_polled_here(uint32_t pc) {
    return now() == g_psx_irq_service_cycle && ((pc ^ g_psx_irq_service_pc) & 0x1FFFFFFFu) == 0;
}

// ---- return and unwinding --------------------------------------------------------

void psx_irq_note_rfe(void) {
    // The RFE moved SR's interrupt-enable stack.
    psx_irq_attention_set();
    if (g_psx_irq_exc_level > 0) {
        // Closes a SYSCALL taken inside the handler, not the handler itself.
        g_psx_irq_exc_level--;
        return;
    }
    if (g_psx_irq_in_handler && g_psx_irq_handler_state != PSX_IRQ_STATE_SENTINEL) {
        g_psx_irq_return_pending = 1; psx_direct_gate_set(PSX_DIRECT_GATE_RETURN, 1);
        g_psx_irq_handler_state = PSX_IRQ_STATE_RFE;
    }
}

void psx_irq_check_return(CpuContext *) {
    if (__builtin_expect(g_psx_irq_return_pending == 0, 1)) return;
    if (!g_psx_irq_in_handler || psx_fiber_current() != g_psx_irq_owner_fiber) return;
    g_psx_irq_return_pending = 0; psx_direct_gate_set(PSX_DIRECT_GATE_RETURN, 0);
    psx_irq_attention_set();
    longjmp(g_psx_irq_jmpbuf, 1);
}

void psx_irq_unwind(int status) {
    psx_irq_attention_set();
    if (g_psx_irq_owner_fiber != nullptr && g_psx_irq_owner_fiber != psx_fiber_current()) {
        // The jump buffer lives on the owner fiber's stack: it finishes the unwind.
        g_psx_irq_unwind_status = status;
        psx_fiber_switch(g_psx_irq_owner_fiber);
        // The owner never switches back into an abandoned handler.
        psx_crash_exit("psx_irq_unwind: owner fiber resumed an abandoned handler");
    }
    longjmp(g_psx_irq_jmpbuf, status);
}

int psx_irq_handler_return(CpuContext *ctx) {
    if (!g_psx_irq_in_handler) return 0;
    psx_trace_restore_hook(1, ctx ? ctx->pc : 0, 2);
    psx_irq_unwind(2);
}

void psx_irq_abort(void) {
    psx_trace_restore_hook(2, g_psx_irq_epc, 1);
    psx_irq_unwind(1);
}

void psx_irq_stats(uint64_t *service_count, int32_t *idle_checks, uint32_t *in_handler, uint64_t *holdoff_left,
                   uint64_t *deliveries, uint64_t *reentry_blocks) {
    if (service_count) *service_count = psx_rload(g_psx_irq_service_count);
    if (idle_checks) *idle_checks = psx_rload(g_psx_irq_idle_checks);
    if (in_handler) *in_handler = psx_rload(g_psx_irq_in_handler);
    if (holdoff_left) {
        const uint64_t t = now();
        const uint64_t until = psx_rload(g_psx_irq_holdoff_until);
        *holdoff_left = until > t ? until - t : 0;
    }
    if (deliveries) *deliveries = psx_rload(g_psx_irq_deliver_count);
    if (reentry_blocks) *reentry_blocks = psx_rload(g_psx_irq_reentry_blocks);
}


// ---- VBlank timer ------------------------------------------------------------------

void psx_vblank_add_cycles(uint32_t n) {
    // While a handler runs the budget keeps growing; it saturates rather than
    // wrapping should VBlank stay held for an absurdly long time.
    int64_t budget = (int64_t)g_psx_vblank_budget + n;
    g_psx_vblank_budget = budget > INT32_MAX ? INT32_MAX : (int32_t)budget;
    card_activity_update();
    if (!psx_irq_in_handler()) psx_vblank_run_due();
    // Held by a handler or by card activity: every service looks again.
    if (g_psx_vblank_budget >= PSX_VBLANK_PERIOD) psx_irq_attention_set();
}

uint32_t psx_vblank_cycles_left(void) {
    return g_psx_vblank_budget < PSX_VBLANK_PERIOD ? (uint32_t)(PSX_VBLANK_PERIOD - g_psx_vblank_budget) : 0;
}

void psx_vblank_poll(void) {
    card_activity_update();
    if (!psx_irq_in_handler()) psx_vblank_run_due();
    if (g_psx_vblank_budget >= PSX_VBLANK_PERIOD) psx_irq_attention_set();
}

void psx_vblank_run_due(void) {
    while (g_psx_vblank_budget >= PSX_VBLANK_PERIOD) {
        if (psx_sio_card_busy() && now() - g_psx_card_activity_cycle < PSX_CARD_HOLD_CYCLES) return;
        g_psx_vblank_budget -= PSX_VBLANK_PERIOD;
        psx_rstore(g_psx_irq_idle_checks, 0);
        set_istat_bit(PSX_IRQ_VBLANK);
        if (__builtin_expect(g_psx_devtrace_on, 0)) psx_devtrace_record(PSX_IRQ_VBLANK, 0);
        psx_rstore(g_psx_vblank_raise_count, psx_rload(g_psx_vblank_raise_count) + 1);
        psx_gpu_vblank();
    }
}
