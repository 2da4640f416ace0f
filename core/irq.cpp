// Interrupt controller and VBlank timer.
//
// Devices raise lines in I_STAT; the block-end poll runs the service, which
// also runs the VBlank timer. Delivery into the guest's exception handler is
// not built yet: a pending line simply stays in I_STAT.
//
// The counters the watchdog thread reads without a lock are stored with
// relaxed atomics; only the emulation thread writes them.
#include "core/irq.h"

#include <cstdint>

#include "core/dispatch.h"
#include "core/mem.h"
#include "core/sched.h"
#include "debugport/debug.h"
#include "devices/sio.h"
#include "diagnostics/crash.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/lockstep.h"
#include "gpu/gpu.h"

uint32_t g_psx_irq_in_handler = 0;
uint32_t g_psx_irq_poll_pc = 0;
uint32_t g_psx_dirty_safe_resume_pc = 0;
uint32_t g_psx_irq_service_pc = 0;
uint64_t g_psx_irq_service_cycle = ~0ull;
uint64_t g_psx_irq_service_count = 0;
int32_t g_psx_irq_idle_checks = 0;

int32_t g_psx_vblank_budget = 0;
uint32_t g_psx_card_activity_seq = 0;
uint64_t g_psx_card_activity_cycle = 0;
uint64_t g_psx_vblank_raise_count = 0;

namespace {

// Every 16384th service pumps the debug port.
constexpr uint64_t kPumpPeriodMask = 0x3FFF;

template <typename T>
inline T rload(const T &x) { return __atomic_load_n(&x, __ATOMIC_RELAXED); }
template <typename T>
inline void rstore(T &x, T v) { __atomic_store_n(&x, v, __ATOMIC_RELAXED); }

inline uint64_t now() { return rload(g_psx_cycles); }

inline void set_istat_bit(uint32_t line) {
    rstore(g_psx_i_stat, rload(g_psx_i_stat) | (1u << (line & 31u)));
}

// Remembers when the serial port last moved a byte: a memory-card transfer
// in progress holds VBlank until the port has been quiet for ten frames.
void card_activity_update() {
    const uint32_t seq = psx_sio_byte_seq();
    if (seq != g_psx_card_activity_seq) {
        g_psx_card_activity_seq = seq;
        g_psx_card_activity_cycle = now();
    }
}

}  // namespace

// ---- interrupt lines ---------------------------------------------------------

void psx_irq_raise(uint32_t line, uint32_t source) {
    set_istat_bit(line);
    psx_devtrace_record(line, source);
}

uint32_t psx_irq_in_handler(void) { return g_psx_irq_in_handler; }

void psx_irq_reset(void) {
    rstore(g_psx_irq_idle_checks, 0);
    g_psx_irq_in_handler = 0;
    g_psx_dispatch_depth = 0;
    rstore(g_psx_irq_service_count, (uint64_t)0);
    g_psx_vblank_budget = 0;
    g_psx_card_activity_seq = psx_sio_byte_seq();
    g_psx_card_activity_cycle = now();
}

// ---- poll and service ----------------------------------------------------------

void psx_irq_poll(CpuContext *ctx, uint32_t next_pc) {
    const uint32_t saved_dirty = g_psx_dirty_safe_resume_pc;
    const uint32_t saved_poll = g_psx_irq_poll_pc;
    g_psx_dirty_safe_resume_pc = 0;
    g_psx_irq_poll_pc = next_pc;
    psx_irq_service(ctx);
    g_psx_dirty_safe_resume_pc = saved_dirty;
    g_psx_irq_poll_pc = saved_poll;
}

void psx_irq_service(CpuContext *ctx) {
    (void)ctx;
    g_psx_irq_service_pc = g_psx_dirty_safe_resume_pc ? g_psx_dirty_safe_resume_pc : g_psx_irq_poll_pc;
    g_psx_irq_service_cycle = now();
    // The service's own memory accesses are not the guest's: lockstep must not see them.
    g_psx_hook_bypass_depth++;

    const uint64_t count = rload(g_psx_irq_service_count) + 1;
    rstore(g_psx_irq_service_count, count);
    if ((count & kPumpPeriodMask) == 0) psx_debug_pump();

    card_activity_update();
    if (!psx_irq_in_handler()) {
        psx_vblank_run_due();
        if (!psx_irq_in_handler()) rstore(g_psx_irq_idle_checks, rload(g_psx_irq_idle_checks) + 1);
    }

    if (g_psx_hook_bypass_depth > 0) g_psx_hook_bypass_depth--;
}

int psx_irq_polled_here(uint32_t pc) {
    return now() == g_psx_irq_service_cycle && ((pc ^ g_psx_irq_service_pc) & 0x1FFFFFFFu) == 0;
}

void psx_irq_poll_once(CpuContext *ctx, uint32_t pc) {
    if (!psx_irq_polled_here(pc)) psx_irq_poll(ctx, pc);
}

// No guest exception handler is ever entered yet, so there is no handler
// return to complete and no handler frame to leave.
void psx_irq_check_return(CpuContext *) {}

void psx_irq_abort(void) { psx_crash_exit("psx_irq_abort: no guest exception handler is running"); }

// No guest exception handler is entered yet: an RFE marks nothing and a
// handler body's return is an ordinary one.
void psx_irq_note_rfe(void) {}

int psx_irq_handler_return(CpuContext *) { return 0; }

// ---- VBlank timer ------------------------------------------------------------------

void psx_vblank_add_cycles(uint32_t n) {
    // While a handler runs the budget keeps growing; it saturates rather than
    // wrapping should VBlank stay held for an absurdly long time.
    int64_t budget = (int64_t)g_psx_vblank_budget + n;
    g_psx_vblank_budget = budget > INT32_MAX ? INT32_MAX : (int32_t)budget;
    card_activity_update();
    if (!psx_irq_in_handler()) psx_vblank_run_due();
}

uint32_t psx_vblank_cycles_left(void) {
    return g_psx_vblank_budget < PSX_VBLANK_PERIOD ? (uint32_t)(PSX_VBLANK_PERIOD - g_psx_vblank_budget) : 0;
}

void psx_vblank_poll(void) {
    card_activity_update();
    if (!psx_irq_in_handler()) psx_vblank_run_due();
}

void psx_vblank_run_due(void) {
    while (g_psx_vblank_budget >= PSX_VBLANK_PERIOD) {
        if (psx_sio_card_busy() && now() - g_psx_card_activity_cycle < PSX_CARD_HOLD_CYCLES) return;
        g_psx_vblank_budget -= PSX_VBLANK_PERIOD;
        rstore(g_psx_irq_idle_checks, 0);
        set_istat_bit(PSX_IRQ_VBLANK);
        psx_devtrace_record(PSX_IRQ_VBLANK, 0);
        rstore(g_psx_vblank_raise_count, rload(g_psx_vblank_raise_count) + 1);
        psx_gpu_vblank();
    }
}
