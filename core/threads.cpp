// Guest threads, system calls and the scheduler loop.
//
// The kernel's records are always read and written through the context's
// memory slots, so a guest value used as an address reaches the bus (which
// maps every address safely), never a host pointer.
#include "core/threads.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/direct_call.h"
#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/irq.h"
#include "core/kernel.h"
#include "core/mixed.h"
#include "core/traps.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "overlay/overlay.h"
#include "platform/fiber.h"

int32_t g_psx_sched_state = PSX_SCHED_RUNNING;
uint32_t g_psx_sched_resume_pc = 0;
jmp_buf g_psx_sched_jmpbuf;
uint32_t g_psx_sched_prev_tcb = 0;
int32_t g_psx_hle_scheduler_default = 1;

void *g_psx_sched_fiber = nullptr;
ThreadFiberSlot g_psx_thread_fibers[PSX_THREAD_FIBER_SLOTS];

ThreadCtxEntry g_psx_thread_ctx_ring[PSX_THREAD_CTX_RING];
uint64_t g_psx_thread_ctx_seq = 0;
CritsecLogEntry g_psx_critsec_log[PSX_CRITSEC_LOG];
uint64_t g_psx_critsec_seq = 0;
uint64_t g_psx_critsec_enters = 0;
uint64_t g_psx_critsec_exits = 0;
HotPairEntry g_psx_hot_pairs[PSX_HOT_PAIRS];
uint32_t g_psx_hot_pair_distinct = 0;
RecursionSample g_psx_recursion_sample;

namespace {

constexpr uint32_t kTcbBase = 0x110u;
constexpr uint32_t kTcbBytes = 0x114u;
constexpr uint32_t kRamVector = 0x80000080u;
constexpr uint32_t kBevHandler = 0xBFC00180u;
constexpr uint32_t kSrBEV = 1u << 22;
constexpr int kRegA0 = 4, kRegA1 = 5, kRegK0 = 26, kRegSp = 29, kRegRa = 31;

int g_hle_env = -1;           // PSX_HLE_SCHEDULER: -1 unread, 0/1 set, 2 unset
uint32_t g_fiber_stack_kb = 0;  // PSX_FIBER_STACK_KB, 0 until read

// A TCB keeps SR as it was pushed when the thread was saved. Loading the
// thread undoes that one push but, unlike RFE (psx_sr_rfe keeps bits 4-5 as
// the CPU does), clears the old pair: above the saved level it holds the
// exception that was in progress at the save, not the resumed thread's state.
inline uint32_t pop_sr_thread(uint32_t v) { return (v & ~0x3Fu) | ((v >> 2) & 0xFu); }

[[noreturn]] void fatalf(const char *fmt, uint32_t a, uint32_t b) {
    char msg[160];
    std::snprintf(msg, sizeof msg, fmt, a, b);
    psx_crash_fatal(msg);
}

[[noreturn]] void sentinel_fatal(uint32_t tcb, const char *where) {
    char msg[192];
    std::snprintf(msg, sizeof msg, "fatal: exception sentinel 0x%08X persisted in TCB 0x%08X resume PC (%s)",
                  PSX_EXC_RETURN_SENTINEL, tcb, where);
    psx_crash_fatal(msg);
}

void make_current(CpuContext *ctx, uint32_t tcb) {
    const uint32_t pcb = ctx->read32(PSX_KERNEL_PCB_POINTER);
    if (pcb) ctx->write32(pcb, tcb);
}

bool tcb_valid(CpuContext *ctx, uint32_t t) {
    const uint32_t base = ctx->read32(kTcbBase), size = ctx->read32(kTcbBytes);
    if (base == 0 || size == 0) return false;
    const uint32_t off = t - base;
    return off < size && off % PSX_TCB_SIZE == 0;
}

uint32_t tcb_status(CpuContext *ctx, uint32_t t) { return ctx->read32(t); }

void ring_note(uint8_t kind, CpuContext *ctx, uint32_t tcb, uint32_t resume_pc) {
    ThreadCtxEntry &e = g_psx_thread_ctx_ring[g_psx_thread_ctx_seq & (PSX_THREAD_CTX_RING - 1)];
    e.sequence = (uint32_t)g_psx_thread_ctx_seq;
    e.frame = (uint32_t)g_psx_frame_count;
    e.kind = kind;
    e.tcb = tcb;
    e.resume_pc = resume_pc;
    e.sp = ctx->gpr[kRegSp];
    e.ra = ctx->gpr[kRegRa];
    e.sr = ctx->cop0[PSX_COP0_SR];
    e.epc = ctx->cop0[PSX_COP0_EPC];
    g_psx_thread_ctx_seq++;
}

void critsec_note(uint32_t kind, CpuContext *ctx, uint32_t before, uint32_t after) {
    CritsecLogEntry &e = g_psx_critsec_log[g_psx_critsec_seq & (PSX_CRITSEC_LOG - 1)];
    e.sequence = g_psx_critsec_seq;
    e.cycle = psx_rload(g_psx_cycles);
    e.kind = kind;
    e.epc = ctx->cop0[PSX_COP0_EPC];
    e.ra = ctx->gpr[kRegRa];
    e.sr_before = before;
    e.sr_after = after;
    g_psx_critsec_seq++;
    if (kind == 1) g_psx_critsec_enters++;
    else g_psx_critsec_exits++;
}

// Loads a thread straight from its TCB, k0 included: the way out when a
// switch cannot be made.
void load_whole_tcb(CpuContext *ctx, uint32_t t) {
    for (int r = 1; r < 32; r++) ctx->gpr[r] = ctx->read32(t + 8 + 4 * r);
    ctx->hi = ctx->read32(t + PSX_TCB_OFF_HI);
    ctx->lo = ctx->read32(t + PSX_TCB_OFF_LO);
    ctx->cop0[PSX_COP0_SR] = pop_sr_thread(ctx->read32(t + PSX_TCB_OFF_SR));
    psx_irq_attention_set();
    ctx->pc = ctx->read32(t + PSX_TCB_OFF_RESUME_PC);
}

int change_thread_fallback(CpuContext *ctx, uint32_t cur) {
    const bool in_handler = psx_irq_in_handler() != 0;
    // Outside a handler this call has not saved the caller yet: do it now, so
    // the caller resumes with its own registers rather than stale ones.
    if (!in_handler && tcb_valid(ctx, cur) && tcb_status(ctx, cur) == PSX_TCB_STATUS_IN_USE)
        save_context_to_tcb(ctx, cur, ctx->gpr[kRegRa]);
    if (cur != 0) {
        load_whole_tcb(ctx, cur);
        if (in_handler) {
            g_psx_irq_handler_state = PSX_IRQ_STATE_THREAD_ABORT;
            g_psx_irq_return_pending = 0; psx_direct_gate_set(PSX_DIRECT_GATE_RETURN, 0);
            psx_irq_abort();
        }
    } else {
        ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
        psx_irq_attention_set();
        ctx->pc = ctx->cop0[PSX_COP0_EPC];
    }
    return 1;
}

// ---- fiber mode -------------------------------------------------------------------

uint32_t fiber_stack_bytes() {
    if (g_fiber_stack_kb == 0) {
        const char *v = std::getenv("PSX_FIBER_STACK_KB");
        unsigned long kb = 1024;
        if (v && *v) kb = std::strtoul(v, nullptr, 10);
        if (kb < 256) kb = 256;
        // The byte count must fit 32 bits.
        if (kb > 0x3FFFFFul) kb = 0x3FFFFFul;
        g_fiber_stack_kb = (uint32_t)kb;
    }
    return g_fiber_stack_kb * 1024u;
}

ThreadFiberSlot *find_slot(uint32_t tcb) {
    for (auto &s : g_psx_thread_fibers)
        if (s.in_use && s.tcb == tcb) return &s;
    return nullptr;
}

ThreadFiberSlot *free_slot() {
    for (auto &s : g_psx_thread_fibers)
        if (!s.in_use) {
            std::memset(&s, 0, sizeof s);
            return &s;
        }
    psx_crash_fatal("BIOS thread fiber table full");
}

int change_thread_fiber(CpuContext *ctx, uint32_t cur, uint32_t target) {
    if (!tcb_valid(ctx, cur) || !tcb_valid(ctx, target)) return change_thread_fallback(ctx, cur);
    if (target == cur) {
        ctx->pc = 0;
        return 0;
    }
    if (!g_psx_sched_fiber) {
        g_psx_sched_fiber = psx_fiber_convert_thread();
        if (!g_psx_sched_fiber) psx_crash_fatal("psx_fiber_convert_thread failed");
    }
    void *const me = psx_fiber_current();
    ThreadFiberSlot *cs = find_slot(cur);
    if (!cs) cs = free_slot();
    cs->tcb = cur;
    cs->fiber = me;
    cs->ctx = ctx;
    cs->in_use = 1;
    cs->owns_fiber = me != g_psx_sched_fiber;
    cs->finished = 0;

    bool saved = false;
    const uint32_t st = tcb_status(ctx, cur);
    if (st == PSX_TCB_STATUS_IN_USE) {
        save_context_to_tcb(ctx, cur, ctx->gpr[kRegRa]);
        saved = true;
    } else if (st == PSX_TCB_STATUS_FREE) {
        cs->finished = 1;
    }
    if (tcb_status(ctx, target) != PSX_TCB_STATUS_IN_USE) return change_thread_fallback(ctx, cur);

    ThreadFiberSlot *ts = find_slot(target);
    if (!ts) {
        ts = free_slot();
        ts->in_use = 1;
    }
    if (!(ts->fiber && !ts->finished)) {
        if (ts->fiber && ts->owns_fiber && ts->fiber != me) psx_fiber_delete(ts->fiber);
        ts->tcb = target;
        ts->ctx = ctx;
        ts->return_fiber = nullptr;
        ts->return_tcb = 0;
        ts->owns_fiber = 1;
        ts->finished = 0;
        ts->in_use = 1;
        ts->fiber = psx_fiber_create(fiber_stack_bytes(), thread_fiber_entry, ts);
        if (!ts->fiber) psx_crash_fatal("psx_fiber_create failed for BIOS thread");
    }
    ts->return_tcb = cur;
    ts->return_fiber = cs->fiber;
    make_current(ctx, target);
    restore_context_from_tcb(ctx, target);
    psx_fiber_switch(ts->fiber);

    // Switched back to this thread.
    if (saved && tcb_valid(ctx, cur)) {
        make_current(ctx, cur);
        restore_context_from_tcb(ctx, cur);
    }
    if (g_psx_irq_unwind_status != 0 && psx_fiber_current() == g_psx_irq_owner_fiber) {
        const int status = g_psx_irq_unwind_status;
        g_psx_irq_unwind_status = 0;
        longjmp(g_psx_irq_jmpbuf, status);
    }
    ctx->pc = 0;
    return 0;
}

// ---- deterministic mode -------------------------------------------------------------

int change_thread(CpuContext *ctx) {
    const uint32_t cur = psx_kernel_current_tcb();
    const uint32_t target = ctx->gpr[kRegA1];
    if (psx_irq_in_handler()) return change_thread_fallback(ctx, cur);
    if (!psx_sched_hle_enabled()) return change_thread_fiber(ctx, cur, target);

    if (!tcb_valid(ctx, cur) || !tcb_valid(ctx, target)) return change_thread_fallback(ctx, cur);
    if (target == cur) {
        // Nothing to switch: the caller goes on after the SYSCALL.
        ctx->pc = 0;
        return 0;
    }
    if (tcb_status(ctx, target) != PSX_TCB_STATUS_IN_USE) return change_thread_fallback(ctx, cur);
    if (tcb_status(ctx, cur) == PSX_TCB_STATUS_IN_USE) save_context_to_tcb(ctx, cur, ctx->gpr[kRegRa]);
    make_current(ctx, target);
    g_psx_sched_resume_pc = 0;
    g_psx_sched_prev_tcb = cur;
    g_psx_sched_state = PSX_SCHED_SWITCH;
    if (psx_parity_armed())
        psx_parity_record(3, ctx->pc, ctx->gpr[kRegRa], ctx->gpr[kRegSp], target, psx_syscall_read32_cb, ctx);
    // The calling thread's native frames are abandoned: its state is in its TCB.
    longjmp(g_psx_sched_jmpbuf, 1);
}

// Everything that a jump back to the loop abandons mid-flight.
void landing_reset() {
    psx_irq_attention_set();
    g_psx_direct_call_depth = 0;
    g_psx_dispatch_escape = 0; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 0);
    psx_dispatch_set_depth(0);
    g_psx_irq_poll_pc = 0;
    g_psx_dirty_safe_resume_pc = 0;
    g_psx_hook_bypass_depth = 0;
    g_psx_in_interpreter = 0;
    g_psx_slice_active = 0;
    g_psx_mixed_depth_now = 0;
}

}  // namespace

// ---- context save and restore ---------------------------------------------------------

void save_context_to_tcb(CpuContext *ctx, uint32_t t, uint32_t resume_pc) {
    if (resume_pc == PSX_EXC_RETURN_SENTINEL) sentinel_fatal(t, "save_context_to_tcb");
    for (int r = 1; r < 32; r++)
        if (r != kRegK0) ctx->write32(t + 8 + 4 * r, ctx->gpr[r]);
    ctx->write32(t + PSX_TCB_OFF_RESUME_PC, resume_pc);
    ctx->write32(t + PSX_TCB_OFF_HI, ctx->hi);
    ctx->write32(t + PSX_TCB_OFF_LO, ctx->lo);
    ctx->write32(t + PSX_TCB_OFF_SR, psx_sr_push(ctx->cop0[PSX_COP0_SR]));
    ctx->write32(t + PSX_TCB_OFF_CAUSE, ctx->cop0[PSX_COP0_CAUSE]);
    ring_note(0, ctx, t, resume_pc);
    psx_trace_thread_hook(1, t, resume_pc, 0);
}

uint32_t restore_context_from_tcb(CpuContext *ctx, uint32_t t) {
    for (int r = 1; r < 32; r++)
        if (r != kRegK0) ctx->gpr[r] = ctx->read32(t + 8 + 4 * r);
    ctx->hi = ctx->read32(t + PSX_TCB_OFF_HI);
    ctx->lo = ctx->read32(t + PSX_TCB_OFF_LO);
    ctx->cop0[PSX_COP0_SR] = pop_sr_thread(ctx->read32(t + PSX_TCB_OFF_SR));
    psx_irq_attention_set();
    ctx->cop0[PSX_COP0_CAUSE] = ctx->read32(t + PSX_TCB_OFF_CAUSE);
    const uint32_t pc = ctx->read32(t + PSX_TCB_OFF_RESUME_PC);
    ctx->gpr[kRegK0] = pc;
    if (pc == PSX_EXC_RETURN_SENTINEL) sentinel_fatal(t, "restore_context_from_tcb");
    ring_note(1, ctx, t, pc);
    psx_trace_thread_hook(2, t, pc, 0);
    return pc;
}

// ---- scheduler loop ---------------------------------------------------------------

namespace {
CpuContext *g_sched_ctx = nullptr;
// The overlay tier's stacks as the loop found them; a jump back abandons
// any native frames above it.
OverlayLanding g_sched_landing{};
}

void psx_sched_run(CpuContext *ctx) {
    g_sched_ctx = ctx;
    g_psx_sched_state = PSX_SCHED_RUNNING;
    psx_overlay_landing_save(&g_sched_landing);
    if (setjmp(g_psx_sched_jmpbuf) != 0) {
        ctx = g_sched_ctx;
        landing_reset();
        psx_overlay_landing_restore(&g_sched_landing);
    }
    for (;;) {
        if (g_psx_sched_state == PSX_SCHED_DONE) return;
        uint32_t target;
        const uint32_t cur = psx_kernel_current_tcb();
        if (g_psx_sched_state == PSX_SCHED_RESUME && g_psx_sched_resume_pc != 0) {
            target = g_psx_sched_resume_pc;
        } else if (tcb_valid(ctx, cur)) {
            target = restore_context_from_tcb(ctx, cur);
            if (target == 0 || target == PSX_EXC_RETURN_SENTINEL)
                fatalf("scheduler: TCB 0x%08X has non-dispatchable resume PC 0x%08X", cur, target);
        } else {
            target = ctx->pc;
        }
        g_psx_sched_state = PSX_SCHED_RUNNING;
        ctx->pc = target;
        psx_dispatch(ctx, target);

        const uint32_t prev = g_psx_sched_prev_tcb;
        if (tcb_valid(ctx, prev) && prev != psx_kernel_current_tcb()) {
            g_psx_sched_prev_tcb = 0;
            make_current(ctx, prev);
            g_psx_sched_state = PSX_SCHED_SWITCH;
            continue;
        }
        g_psx_sched_state = PSX_SCHED_DONE;
        return;
    }
}

void psx_sched_resume_at(uint32_t pc) {
    if (pc == 0 || pc == PSX_EXC_RETURN_SENTINEL) {
        char msg[96];
        std::snprintf(msg, sizeof msg, "savestate restore: non-dispatchable resume PC 0x%08X", pc);
        psx_crash_fatal(msg);
    }
    g_psx_sched_resume_pc = pc;
    g_psx_sched_state = PSX_SCHED_RESUME;
    longjmp(g_psx_sched_jmpbuf, 1);
}

void psx_sched_set_hle_default(int flag) { g_psx_hle_scheduler_default = flag != 0; }

int psx_sched_hle_enabled(void) {
    if (g_hle_env < 0) {
        g_hle_env = psx_env_switch_read("PSX_HLE_SCHEDULER", 2);
    }
    return g_hle_env == 2 ? g_psx_hle_scheduler_default : g_hle_env;
}

// ---- system calls -----------------------------------------------------------------

int psx_syscall(CpuContext *ctx) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    // Every path below moves SR, the thread or the handler state.
    psx_irq_attention_set();
    const uint32_t code = ctx->gpr[kRegA0];
    switch (code) {
    case 1:
    case 2:
        // Served here rather than by the kernel's handler, but the exception
        // was still taken: the guest sees EPC and Cause as the console leaves them.
        ctx->cop0[PSX_COP0_EPC] = ctx->pc;
        ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
        break;
    default:
        break;
    }
    switch (code) {
    case 1: {  // EnterCriticalSection
        // As the console's kernel: both the enable (IEc, IEp in its handler's
        // view) and the interrupt controller's mask bit IM2 go off, and v0
        // is 1 only when both were on.
        const uint32_t before = sr;
        ctx->gpr[2] = (sr & 0x401u) == 0x401u ? 1u : 0u;
        sr &= ~0x401u;
        critsec_note(1, ctx, before, sr);
        ctx->pc = 0;
        return 0;
    }
    case 2: {  // ExitCriticalSection
        const uint32_t before = sr;
        sr |= 0x401u;
        ctx->gpr[2] = 0;
        critsec_note(2, ctx, before, sr);
        ctx->pc = 0;
        return 0;
    }
    case 3:
        psx_trace_thread_hook(psx_irq_in_handler() ? 24 : 20, psx_kernel_current_tcb(), ctx->gpr[5], ctx->pc);
        return change_thread(ctx);
    default: {
        if (ctx->read32(kRamVector) == 0) fatalf("SYSCALL %u with no handler @ PC=0x%08X", code, ctx->pc);
        const uint32_t epc = ctx->pc;
        ctx->cop0[PSX_COP0_EPC] = epc;
        ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | 0x20u;
        const uint32_t vector = (sr & kSrBEV) ? kBevHandler : kRamVector;
        sr = psx_sr_push(sr);
        // The RFE that closes this exception is not an interrupt handler's
        // return, even when the SYSCALL was issued inside one.
        const uint32_t level = g_psx_irq_exc_level;
        g_psx_irq_exc_level = level + 1;
        // The kernel returns to the instruction after the SYSCALL: wait for
        // exactly that, so the code there runs once, at this native level.
        psx_dispatch_call(ctx, vector, epc + 4);
        g_psx_irq_exc_level = level;
        if (!g_psx_dispatch_escape && ctx->pc == 0) return 0;
        return 1;
    }
    }
}

uint32_t psx_syscall_read32_cb(CpuContext *ctx, uint32_t address) { return ctx->read32(address); }

// ---- fibers -------------------------------------------------------------------------

void *psx_fiber_convert_thread(void) { return platform_fiber_convert_thread(); }
void *psx_fiber_current(void) { return platform_fiber_current(); }
void *psx_fiber_create(uint32_t stack_bytes, void (*entry)(void *), void *param) {
    return platform_fiber_create(stack_bytes, entry, param);
}
void psx_fiber_switch(void *fiber) {
    // Another guest thread goes on: its SR and the handler it may leave.
    psx_irq_attention_set();
    // Each fiber's stack holds its own direct calls.
    const int32_t depth = g_psx_direct_call_depth;
    platform_fiber_switch((PlatformFiber *)fiber);
    g_psx_direct_call_depth = depth;
    psx_irq_attention_set();
}
void psx_fiber_delete(void *fiber) { platform_fiber_delete((PlatformFiber *)fiber); }

void thread_fiber_entry(void *param) {
    ThreadFiberSlot *slot = (ThreadFiberSlot *)param;
    CpuContext *ctx = slot->ctx;
    g_psx_direct_call_depth = 0;  // a fresh stack
    make_current(ctx, slot->tcb);
    const uint32_t pc = ctx->read32(slot->tcb + PSX_TCB_OFF_RESUME_PC);
    psx_trace_thread_hook(10, slot->tcb, pc, 0);
    if (pc == PSX_EXC_RETURN_SENTINEL) sentinel_fatal(slot->tcb, "thread_fiber_entry dispatch");
    restore_context_from_tcb(ctx, slot->tcb);
    if (pc != 0) psx_dispatch(ctx, pc);
    slot->finished = 1;
    psx_trace_thread_hook(11, slot->tcb, slot->return_tcb, 0);
    if (slot->return_fiber) {
        if (tcb_valid(ctx, slot->return_tcb)) {
            psx_trace_thread_hook(12, slot->return_tcb, 0, 0);
            make_current(ctx, slot->return_tcb);
            restore_context_from_tcb(ctx, slot->return_tcb);
        }
        psx_fiber_switch(slot->return_fiber);
    }
    psx_crash_fatal("BIOS thread fiber returned with no scheduler target");
}

// ---- diagnostics ------------------------------------------------------------------------

uint32_t psx_thread_critsec_log_get(CritsecLogEntry *out, uint32_t max, uint64_t *total, uint64_t *enters,
                                    uint64_t *exits) {
    if (total) *total = g_psx_critsec_seq;
    if (enters) *enters = g_psx_critsec_enters;
    if (exits) *exits = g_psx_critsec_exits;
    uint64_t n = g_psx_critsec_seq;
    if (n > PSX_CRITSEC_LOG) n = PSX_CRITSEC_LOG;
    if (n > max) n = max;
    if (!out) return 0;
    const uint64_t first = g_psx_critsec_seq - n;
    for (uint64_t i = 0; i < n; i++) out[i] = g_psx_critsec_log[(first + i) & (PSX_CRITSEC_LOG - 1)];
    return (uint32_t)n;
}

// The watchdog thread reads the table for the heartbeat without a lock:
// every word moves as a relaxed atomic.
void psx_thread_hot_pair_note(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra) {
    const uint32_t home = ((target * 0x9E37u) ^ (function * 0x9E3779B1u)) & (PSX_HOT_PAIRS - 1);
    for (uint32_t k = 0; k < 16; k++) {
        HotPairEntry &e = g_psx_hot_pairs[(home + k) & (PSX_HOT_PAIRS - 1)];
        if (e.used && e.function == function && e.target == target) {
            psx_counter_add(&e.count, 1);
            return;
        }
        if (!e.used) {
            psx_rstore(e.function, function);
            psx_rstore(e.target, target);
            psx_rstore(e.sp, sp);
            psx_rstore(e.ra, ra);
            psx_rstore(e.count, (uint64_t)1);
            psx_rstore(e.frame, (uint32_t)psx_rload(g_psx_frame_count));
            psx_rstore(e.used, (decltype(e.used))1);
            psx_rstore(g_psx_hot_pair_distinct, g_psx_hot_pair_distinct + 1);
            return;
        }
    }
    psx_counter_add(&g_psx_hot_pairs[home].count, 1);
}

void psx_thread_hot_pair_top(uint32_t *function, uint32_t *target, uint32_t *sp, uint32_t *ra, uint64_t *count,
                             uint32_t *distinct) {
    const HotPairEntry *best = nullptr;
    uint64_t most = 0;
    for (const auto &e : g_psx_hot_pairs) {
        const uint64_t n = psx_rload(e.count);
        if (psx_rload(e.used) && (!best || n > most)) {
            best = &e;
            most = n;
        }
    }
    if (function) *function = best ? psx_rload(best->function) : 0;
    if (target) *target = best ? psx_rload(best->target) : 0;
    if (sp) *sp = best ? psx_rload(best->sp) : 0;
    if (ra) *ra = best ? psx_rload(best->ra) : 0;
    if (count) *count = most;
    if (distinct) *distinct = psx_rload(g_psx_hot_pair_distinct);
}

void psx_thread_note_recursion(CpuContext *ctx, uint32_t prev_ra, uint32_t pc, uint32_t tag) {
    if (g_psx_recursion_sample.taken || ctx->gpr[kRegRa] != 1 || prev_ra == 1) return;
    g_psx_recursion_sample.sp = ctx->gpr[kRegSp];
    g_psx_recursion_sample.prev_ra = prev_ra;
    g_psx_recursion_sample.pc = pc;
    g_psx_recursion_sample.tag = tag;
    g_psx_recursion_sample.taken = 1;
}
