// BIOS high-level hook. The BIOS itself runs translated; this hook may take
// over six B0 event functions (their effects land in the guest kernel's own
// event control blocks, so the translated BIOS and the native path can take
// turns), and may answer the first jump into the shell. Every call it sees
// through the A0, B0 and C0 vectors goes to the call trace.
#include "core/bios_hook.h"

#include <cstddef>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/irq.h"
#include "core/kernel.h"
#include "core/sched.h"

BiosHookFn g_psx_bios_hook = nullptr;
int32_t g_psx_bios_hle_events = 0;
int32_t g_psx_bios_hle_boot = 0;
int32_t g_psx_bios_hle_boot_done = 0;

BiosCallTraceEntry g_psx_bios_trace[PSX_BIOS_TRACE_CAPACITY];
uint64_t g_psx_bios_trace_count = 0;

namespace {

constexpr uint32_t kRegV0 = 2, kRegA0 = 4, kRegA1 = 5, kRegA2 = 6, kRegA3 = 7, kRegT1 = 9, kRegRa = 31;

// Kernel variables in low RAM.
constexpr uint32_t kKernelEvcbTable = 0x120;
constexpr uint32_t kKernelEvcbTableSize = 0x124;
constexpr uint32_t kMaxEventBlocks = 4096;
constexpr uint32_t kEventHandleBase = 0xF1000000u;

// Where a handler called by DeliverEvent returns to: no guest code lives
// there, so the nested dispatcher level ends when the handler returns.
constexpr uint32_t kHandlerReturn = 0x80001720u;

// Served B0 functions.
constexpr uint32_t kDeliverEvent = 0x07;
constexpr uint32_t kOpenEvent = 0x08;
constexpr uint32_t kCloseEvent = 0x09;
constexpr uint32_t kTestEvent = 0x0B;
constexpr uint32_t kEnableEvent = 0x0C;
constexpr uint32_t kDisableEvent = 0x0D;

constexpr uint32_t kFold = 8;

// Kernel data is read and written uncached, as the kernel itself does.
inline uint32_t uncached(uint32_t address) { return (address & 0x1FFFFFFFu) | 0xA0000000u; }
inline uint32_t rd(CpuContext *ctx, uint32_t address) { return ctx->read32(uncached(address)); }
inline void wr(CpuContext *ctx, uint32_t address, uint32_t value) { ctx->write32(uncached(address), value); }

struct EventTable {
    uint32_t base;
    uint32_t count;
};

// The guest's event table, or false when it is missing or its size is not
// plausible (then the translated BIOS serves every call).
bool event_table(CpuContext *ctx, EventTable *t) {
    t->base = rd(ctx, kKernelEvcbTable);
    t->count = rd(ctx, kKernelEvcbTableSize) / (uint32_t)sizeof(GuestEvcb);
    return t->base != 0 && t->count >= 1 && t->count <= kMaxEventBlocks;
}

inline uint32_t block_field(const EventTable &t, uint32_t index, size_t offset) {
    return t.base + index * (uint32_t)sizeof(GuestEvcb) + (uint32_t)offset;
}

void deliver_event(CpuContext *ctx, const EventTable &t) {
    // Handlers may change the argument registers: match against the values
    // at the call.
    const uint32_t ev_class = ctx->gpr[kRegA0];
    const uint32_t spec = ctx->gpr[kRegA1];
    for (uint32_t i = 0; i < t.count; i++) {
        if (rd(ctx, block_field(t, i, offsetof(GuestEvcb, status))) != PSX_EVCB_ENABLED) continue;
        if (rd(ctx, block_field(t, i, offsetof(GuestEvcb, ev_class))) != ev_class) continue;
        if (rd(ctx, block_field(t, i, offsetof(GuestEvcb, spec))) != spec) continue;
        const uint32_t mode = rd(ctx, block_field(t, i, offsetof(GuestEvcb, mode)));
        if (mode == PSX_EVCB_MODE_READY) {
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, status)), PSX_EVCB_READY);
        } else if (mode == PSX_EVCB_MODE_CALL) {
            const uint32_t handler = rd(ctx, block_field(t, i, offsetof(GuestEvcb, handler)));
            if (handler == 0) continue;
            const uint32_t ra = ctx->gpr[kRegRa];
            // Each handler gets the class and spec, as the kernel passes
            // them, whatever an earlier handler left in a0 and a1.
            ctx->gpr[kRegA0] = ev_class;
            ctx->gpr[kRegA1] = spec;
            ctx->gpr[kRegRa] = kHandlerReturn;
            psx_dispatch_call(ctx, handler, kHandlerReturn);
            ctx->gpr[kRegRa] = ra;
            // The handler left by an escape: the level that waits for its
            // continuation takes over, so no further block is looked at.
            if (g_psx_dispatch_escape) return;
        }
    }
}

// Serves B0 function fn over table t. False: the translated BIOS must run it.
bool serve_b0(CpuContext *ctx, uint32_t fn, const EventTable &t, uint32_t *v0, uint32_t *cycles) {
    const uint32_t n = t.count;
    if (fn == kDeliverEvent) {
        deliver_event(ctx, t);
        *v0 = 0;
        *cycles = 12 * n + 36;
        return true;
    }
    if (fn == kOpenEvent) {
        for (uint32_t i = 0; i < n; i++) {
            if (rd(ctx, block_field(t, i, offsetof(GuestEvcb, status))) != PSX_EVCB_FREE) continue;
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, ev_class)), ctx->gpr[kRegA0]);
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, spec)), ctx->gpr[kRegA1]);
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, mode)), ctx->gpr[kRegA2]);
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, handler)), ctx->gpr[kRegA3]);
            wr(ctx, block_field(t, i, offsetof(GuestEvcb, status)), PSX_EVCB_DISABLED);
            *v0 = kEventHandleBase | i;
            *cycles = 6 * i + 46;
            return true;
        }
        *v0 = 0xFFFFFFFFu;
        *cycles = 6 * n + 40;
        return true;
    }
    if (fn != kCloseEvent && fn != kTestEvent && fn != kEnableEvent && fn != kDisableEvent) return false;

    // A handle the table does not hold would reach past the table; the
    // translated BIOS keeps whatever the kernel does with it.
    const uint32_t index = ctx->gpr[kRegA0] & 0xFFFFu;
    if (index >= n) return false;
    const uint32_t status_at = block_field(t, index, offsetof(GuestEvcb, status));
    const uint32_t status = rd(ctx, status_at);
    switch (fn) {
    case kCloseEvent:
        wr(ctx, status_at, PSX_EVCB_FREE);
        *v0 = 1;
        *cycles = 36;
        break;
    case kTestEvent:
        *v0 = 0;
        if (status == PSX_EVCB_READY) {
            wr(ctx, status_at, PSX_EVCB_ENABLED);
            *v0 = 1;
        }
        *cycles = 40;
        break;
    case kEnableEvent:
        if (status != PSX_EVCB_FREE) wr(ctx, status_at, PSX_EVCB_ENABLED);
        *v0 = 1;
        *cycles = 40;
        break;
    default:  // DisableEvent
        if (status != PSX_EVCB_FREE) wr(ctx, status_at, PSX_EVCB_DISABLED);
        *v0 = 1;
        *cycles = 40;
        break;
    }
    return true;
}

int32_t b0_call(CpuContext *ctx) {
    // The function number is taken now: a DeliverEvent handler may change t1.
    const uint32_t fn = ctx->gpr[kRegT1];
    EventTable t;
    uint32_t v0 = 0, cycles = 0;
    if (!g_psx_bios_hle_events || !event_table(ctx, &t) || !serve_b0(ctx, fn, t, &v0, &cycles)) {
        psx_bios_trace_call(0xB0, fn, ctx, 0, PSX_BIOS_ROUTE_TRANSLATED);
        return 0;
    }
    ctx->gpr[kRegV0] = v0;
    psx_sched_add_cycles(cycles);
    psx_bios_trace_call(0xB0, fn, ctx, v0, PSX_BIOS_ROUTE_NATIVE);
    return 1;
}

bool same_call(const BiosCallTraceEntry &e, const BiosCallTraceEntry &c) {
    return e.kind == c.kind && e.function == c.function && e.handled == c.handled && e.a0 == c.a0 && e.a1 == c.a1 &&
           e.a2 == c.a2 && e.a3 == c.a3 && e.ra == c.ra && e.result == c.result && e.tcb == c.tcb &&
           e.in_handler == c.in_handler;
}

}  // namespace

void psx_bios_hook_install(int32_t hle_events, int32_t hle_boot) {
    g_psx_bios_hle_events = hle_events ? 1 : 0;
    g_psx_bios_hle_boot = hle_boot ? 1 : 0;
    g_psx_bios_hook = (g_psx_bios_hle_events || g_psx_bios_hle_boot) ? psx_bios_call_hook : nullptr;
}

int32_t psx_bios_call_hook(CpuContext *ctx, uint32_t key) {
    switch (key) {
    case 0xA0u:
    case 0xC0u:
        psx_bios_trace_call(key, ctx->gpr[kRegT1], ctx, 0, PSX_BIOS_ROUTE_TRANSLATED);
        return 0;
    case 0xB0u:
        return b0_call(ctx);
    case 0x30000u:
        // The BIOS's first jump into the shell returns at once: no intro.
        if (!g_psx_bios_hle_boot || g_psx_bios_hle_boot_done || psx_boot_trigger_reached()) return 0;
        ctx->gpr[kRegV0] = 0;
        g_psx_bios_hle_boot_done = 1;
        psx_bios_trace_call(PSX_BIOS_KIND_SHELL, 0, ctx, 0, PSX_BIOS_ROUTE_SHELL_SKIP);
        return 1;
    default:
        return 0;
    }
}

void psx_bios_trace_call(uint32_t kind, uint32_t function, CpuContext *ctx, uint32_t result, uint32_t handled) {
    BiosCallTraceEntry c{};
    c.kind = kind;
    c.function = function;
    c.a0 = ctx->gpr[kRegA0];
    c.a1 = ctx->gpr[kRegA1];
    c.a2 = ctx->gpr[kRegA2];
    c.a3 = ctx->gpr[kRegA3];
    c.ra = ctx->gpr[kRegRa];
    c.result = result;
    c.tcb = psx_kernel_current_tcb();
    c.handled = (uint8_t)handled;
    c.in_handler = psx_irq_in_handler() ? 1 : 0;

    const uint64_t now = psx_sched_now();
    const uint64_t count = g_psx_bios_trace_count;
    const uint64_t look = count < kFold ? count : kFold;
    for (uint64_t k = 1; k <= look; k++) {
        BiosCallTraceEntry &e = g_psx_bios_trace[(count - k) & PSX_BIOS_TRACE_MASK];
        if (!same_call(e, c)) continue;
        e.repeat++;
        e.cycle_last = now;
        return;
    }
    c.seq = count;
    c.cycle_first = now;
    c.cycle_last = now;
    c.repeat = 1;
    g_psx_bios_trace[count & PSX_BIOS_TRACE_MASK] = c;
    g_psx_bios_trace_count = count + 1;
}

uint64_t psx_bios_trace_count(void) { return g_psx_bios_trace_count; }

const BiosCallTraceEntry *psx_bios_trace_entry(uint64_t sequence) {
    const uint64_t count = g_psx_bios_trace_count;
    if (sequence >= count || count - sequence > PSX_BIOS_TRACE_CAPACITY) return nullptr;
    return &g_psx_bios_trace[sequence & PSX_BIOS_TRACE_MASK];
}

int psx_bios_hle_boot_pending(void) { return g_psx_bios_hle_boot && !psx_boot_trigger_reached(); }
int psx_bios_hle_events_on(void) { return g_psx_bios_hle_events; }
int psx_bios_hle_boot_on(void) { return g_psx_bios_hle_boot; }

const char *psx_bios_backend_name(void) {
    return g_psx_bios_hle_events ? "HLE (LLE fallback)" : "LLE (recompiled BIOS)";
}
