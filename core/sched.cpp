// Cycle scheduler.
//
// Guest code charges cycles; nothing runs on a host timer. Devices are stepped
// only when a charge reaches the horizon (the nearest device event, at most
// 16384 cycles ahead) or an I/O access needs them up to date, and then in
// slices that end exactly on their events, so every interrupt is raised at
// the cycle of its event whatever the sizes of the charges were.
#include "core/sched.h"

#include "core/env_switch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/timers.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/watchdog.h"

uint64_t g_psx_cycles = 0;
uint64_t g_psx_sched_synced = 0;
uint64_t g_psx_sched_horizon = 0;
int32_t g_psx_sched_stepping = 0;
int32_t g_psx_sched_fine_step = 0;
uint32_t g_psx_sched_starve_acc = 0;
uint32_t g_psx_sched_sample_acc = 0;

namespace {

inline uint64_t now() { return psx_rload(g_psx_cycles); }
inline void set_now(uint64_t v) { psx_rstore(g_psx_cycles, v); }

// The block entry's gate reads the horizon and the accumulators: it is
// worked out again after either moves other than by a charge.
inline void set_horizon(uint64_t v) {
    g_psx_sched_horizon = v;
    psx_block_limit_drop();
}

inline uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Cycles the CD-ROM has been stepped past g_psx_sched_synced by reads of its
// registers (status polls step it alone). The next slices give it only what
// it has not seen; its next event, counted from its own time, only looks
// nearer to the scheduler than it is.
uint32_t g_cdrom_lead = 0;
// Whether the DMA had nothing in flight when the horizon was worked out.
// DMA channel 3 empties the CD-ROM's data FIFO word by word with no event of
// its own before the end, so the CD-ROM runs alone only while the DMA is
// quiet; starting a transfer is a register write, which drops the horizon.
bool g_dma_quiet = false;

inline void cdrom_slice(uint32_t n) {
    if (__builtin_expect(g_cdrom_lead == 0, 1)) {
        psx_cdrom_tick(n);
    } else if (g_cdrom_lead >= n) {
        g_cdrom_lead -= n;
    } else {
        psx_cdrom_tick(n - g_cdrom_lead);
        g_cdrom_lead = 0;
    }
}

// The nearest event among the devices whose lines are set in mask; the
// VBlank timer takes no mask.
uint32_t next_device_event(uint32_t mask, uint32_t vblank, uint32_t *dma = nullptr) {
    uint32_t e = vblank;
    e = min_u32(e, psx_timer_cycles_to_next_event(mask));
    e = min_u32(e, psx_cdrom_cycles_to_next_event(mask));
    const uint32_t d = psx_dma_cycles_to_next_event(mask);
    if (dma) *dma = d;
    e = min_u32(e, d);
    e = min_u32(e, psx_sio_cycles_to_next_event(mask));
    return e;
}

// Moves guest time by n and lets every device see it, in the fixed order.
// Devices that raise an interrupt here see g_psx_cycles at the slice's end.
void step_slice(uint32_t n) {
    set_now(now() + n);
    psx_sio_tick(n);
    cdrom_slice(n);
    psx_dma_tick(n);
    psx_timer_advance(n);
    psx_vblank_add_cycles(n);
    psx_vblank_poll();
}

// Fine-step mode (debug port): devices see every single cycle.
void fine_charge(uint32_t n) {
    // Cycles charged in normal mode before the switch are still owed to the
    // devices; hand them over first so no device time is lost.
    if (!g_psx_sched_stepping && g_psx_sched_synced < now()) psx_sched_run_events();

    psx_vblank_poll();
    uint32_t left = n;
    for (;;) {
        while (g_psx_sched_fine_step && left > 1) {
            step_slice(1);
            left--;
        }
        // Fine stepping was switched off meanwhile: jump from VBlank to VBlank.
        const uint32_t v = psx_vblank_cycles_left();
        if (v != 0 && v < left) {
            step_slice(v);
            left -= v;
            continue;
        }
        break;
    }
    step_slice(left);
    set_horizon(0);
    g_psx_sched_synced = now();
}

}  // namespace

void psx_sched_add_cycles(uint32_t n) {
    if (g_psx_lockstep_replaying || n == 0) return;
    psx_block_limit_drop();

    if (!g_psx_sched_fine_step) {
        set_now(now() + n);
        if (!g_psx_sched_stepping && now() >= g_psx_sched_horizon) psx_sched_run_events();
    } else {
        fine_charge(n);
    }

    const uint64_t starve = (uint64_t)g_psx_sched_starve_acc + n;
    if (starve > PSX_SCHED_STARVE_LIMIT) {
        g_psx_sched_starve_acc = 0;
        psx_watchdog_starvation_check();
    } else {
        g_psx_sched_starve_acc = (uint32_t)starve;
    }
    const uint64_t sample = (uint64_t)g_psx_sched_sample_acc + n;
    if (sample > PSX_SCHED_SAMPLE_LIMIT) {
        g_psx_sched_sample_acc = 0;
        psx_watchdog_pc_sample();
    } else {
        g_psx_sched_sample_acc = (uint32_t)sample;
    }
}

void psx_sched_run_events(void) {
    const uint64_t target = now();
    g_psx_sched_stepping = 1;
    if (g_psx_sched_synced < target) {
        set_now(g_psx_sched_synced);
        psx_vblank_poll();
        while (now() < target) {
            const uint64_t remaining = target - now();
            uint32_t e = next_device_event(0xFFFFFFFFu, psx_vblank_cycles_left());
            if (e == 0) e = 1;
            step_slice(remaining < e ? (uint32_t)remaining : e);
        }
        g_psx_sched_synced = target;
    }
    uint32_t dma = 0;
    uint32_t e = next_device_event(0xFFFFFFFFu, psx_vblank_cycles_left(), &dma);
    g_dma_quiet = dma == PSX_NO_EVENT;
    g_psx_sched_stepping = 0;
    if (e == 0) e = 1;
    if (e > PSX_SCHED_MAX_SLICE) e = PSX_SCHED_MAX_SLICE;
    set_horizon(now() + e);
}

void psx_sched_sync(void) {
    if (now() != g_psx_sched_synced && !g_psx_sched_stepping) psx_sched_run_events();
    // The access may schedule a new event: the next charge looks again.
    set_horizon(0);
}

void psx_sched_sync_read(void) {
    const uint64_t t = now();
    const uint64_t from = g_psx_sched_synced;
    if (t == from || g_psx_sched_stepping) return;
    if (t < g_psx_sched_horizon && from < t) {
        // No event falls in (from, t]: the one slice psx_sched_run_events
        // would step, without working out the next event again.
        g_psx_sched_stepping = 1;
        set_now(from);
        psx_vblank_poll();
        step_slice((uint32_t)(t - from));
        g_psx_sched_synced = t;
        g_psx_sched_stepping = 0;
        return;
    }
    psx_sched_run_events();
}

void psx_sched_sync_cdrom_read(void) {
    const uint64_t t = now();
    const uint64_t cd = g_psx_sched_synced + g_cdrom_lead;
    if (t <= cd || g_psx_sched_stepping) return;
    if (t < g_psx_sched_horizon && g_dma_quiet && !g_psx_sched_fine_step) {
        // No event of any device falls before t: only the CD-ROM's counters
        // move, and the read sees them (and traces them) as they are now.
        psx_cdrom_tick((uint32_t)(t - cd));
        g_cdrom_lead = (uint32_t)(t - g_psx_sched_synced);
        return;
    }
    psx_sched_run_events();
}

void psx_sched_resync(void) {
    g_cdrom_lead = 0;
    g_psx_sched_synced = now();
    set_horizon(0);
    g_psx_sched_stepping = 0;
}

uint64_t psx_sched_now(void) { return now(); }

uint32_t psx_sched_cycles_to_next_event(void) {
    const uint32_t mask = g_psx_i_mask;
    return next_device_event(mask, (mask & (1u << PSX_IRQ_VBLANK)) ? psx_vblank_cycles_left() : PSX_NO_EVENT);
}
