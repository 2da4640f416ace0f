// Parity trace. The current thread comes from the kernel's tables and the
// watched words from side-effect-free peeks, never through the context's
// accessors: a watched I/O address must not pop a device FIFO, and a lockstep
// run must not see the trace's reads as guest loads.
//
// The three rings (about 50 MB here and 32 MB for the device trace) are
// mapped at the first arming, so a run that never arms them pays nothing; a
// clear resets the totals instead of writing zeros over them, since readers
// only ever read the newest total records.
#include "diagnostics/parity.h"

#include <cstring>

#include "core/function_entry.h"
#include "core/kernel.h"
#include "core/mem.h"
#include "diagnostics/peek.h"
#include "platform/memory.h"

int32_t g_psx_parity_on = 0;

namespace {

struct LastWrite {
    uint32_t pc;
    uint64_t cycle;
    uint32_t frame;
    uint32_t tcb;
};

struct State {
    int32_t armed;
    int32_t frozen;
    uint32_t filter;
    uint32_t trigger;
    uint32_t epc_offset = 136;
    uint32_t state_offset;
    uint32_t watch[PSX_PARITY_WATCH_MAX];
    int32_t count;
    LastWrite last[PSX_PARITY_WATCH_MAX];
    uint32_t cur_tcb;
    uint64_t total;
    uint64_t hit_total;
};

State g;
ParityEvent *g_ring = nullptr;
ParityEvent *g_hits = nullptr;

bool map_rings() {
    if (!g_ring) g_ring = static_cast<ParityEvent *>(platform_zeroed_region(sizeof(ParityEvent) * PSX_PARITY_RING, "parity trace"));
    if (!g_hits)
        g_hits = static_cast<ParityEvent *>(platform_zeroed_region(sizeof(ParityEvent) * PSX_PARITY_RING, "parity watch hits"));
    return g_ring && g_hits;
}

void update_on() { g_psx_parity_on = (g.armed && g_ring) ? 1 : 0; }

uint32_t copy_newest(const ParityEvent *ring, uint64_t total, ParityEvent *dst, uint32_t cap) {
    if (!ring || !dst) return 0;
    uint64_t n = total < PSX_PARITY_RING ? total : PSX_PARITY_RING;
    if (n > cap) n = cap;
    for (uint64_t i = 0; i < n; i++) dst[i] = ring[(total - n + i) & (PSX_PARITY_RING - 1)];
    return (uint32_t)n;
}

// The store's bytes [a, a + size) against the word [w, w + 4), physically.
bool overlaps(uint32_t a, uint32_t size, uint32_t w) {
    const uint64_t lo = a & 0x1FFFFFFFu, hi = lo + (size ? size : 1);
    const uint64_t wl = w & 0x1FFFFFFFu, wh = wl + 4;
    return lo < wh && wl < hi;
}

}  // namespace

void psx_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                          const uint32_t *watch, int32_t count) {
    g.filter = tcb;
    g.trigger = trigger;
    g.epc_offset = epc_offset;
    g.state_offset = state_offset;
    if (count < 0 || !watch) count = 0;
    if (count > PSX_PARITY_WATCH_MAX) count = PSX_PARITY_WATCH_MAX;
    g.count = count;
    for (int32_t i = 0; i < PSX_PARITY_WATCH_MAX; i++) g.watch[i] = i < count ? watch[i] : 0;
    std::memset(g.last, 0, sizeof g.last);
    g.cur_tcb = 0;
    g.hit_total = 0;
}

void psx_parity_set_armed(int32_t on) {
    g.armed = on ? 1 : 0;
    if (g.armed && !map_rings()) g.armed = 0;  // no memory: the trace stays off
    update_on();
    psx_mem_slow_set(PSX_MEM_SLOW_PARITY, g.armed);
    psx_function_entry_refresh();
}

int32_t psx_parity_armed(void) { return g_psx_parity_on; }
int32_t psx_parity_frozen(void) { return g.frozen; }
uint64_t psx_parity_total(void) { return g.total; }

void psx_parity_clear(void) {
    g.total = 0;
    g.hit_total = 0;
    g.frozen = 0;
    std::memset(g.last, 0, sizeof g.last);
    g.cur_tcb = 0;
}

const char *psx_parity_kind_name(uint32_t kind) {
    static const char *const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < 7 ? kNames[kind] : "?";
}

void psx_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn reader,
                       CpuContext *) {
    if (!g_psx_parity_on || g.frozen || !reader) return;
    const uint32_t cur = psx_kernel_current_tcb();
    if (g.filter != 0 && cur != g.filter) return;  // also before the kernel's tables exist
    g.cur_tcb = cur;
    const uint64_t seq = g.total;
    ParityEvent &e = g_ring[seq & (PSX_PARITY_RING - 1)];
    std::memset(&e, 0, sizeof e);
    e.seq = seq;
    e.frame = psx_frame_count32();
    e.kind = kind;
    e.cycle = psx_trace_now();
    e.cur_tcb = cur;
    e.pc = pc;
    e.ra = ra;
    e.sp = sp;
    e.target = target;
    if (g.filter) {
        e.epc = psx_diag_peek32(g.filter + g.epc_offset);
        e.state = psx_diag_peek32(g.filter + g.state_offset);
    }
    for (int32_t i = 0; i < g.count; i++) {
        if (g.watch[i]) e.w[i] = psx_diag_peek32(g.watch[i]);
        e.wwpc[i] = g.last[i].pc;
        e.wwcy[i] = g.last[i].cycle;
        e.wwfr[i] = g.last[i].frame;
        e.wwtcb[i] = g.last[i].tcb;
    }
    g.total = seq + 1;
    if (g.trigger != 0 && target == g.trigger) {
        e.kind = 6;
        g.frozen = 1;
    }
}

void psx_parity_watch_write(uint32_t address, uint32_t size, uint32_t pc) {
    if (!g_psx_parity_on || g.frozen) return;
    for (int32_t i = 0; i < g.count; i++) {
        if (!g.watch[i] || !overlaps(address, size, g.watch[i])) continue;
        g.last[i] = LastWrite{pc, psx_trace_now(), psx_frame_count32(), g.cur_tcb};
    }
}

void psx_parity_watch_hit(uint32_t address, uint32_t value, uint32_t pc) {
    if (!g_psx_parity_on || g.frozen) return;
    for (int32_t f = 0; f < g.count; f++) {
        if (!g.watch[f] || !overlaps(address, 4, g.watch[f])) continue;
        const uint64_t seq = g.hit_total;
        ParityEvent &e = g_hits[seq & (PSX_PARITY_RING - 1)];
        std::memset(&e, 0, sizeof e);
        e.seq = seq;
        e.frame = psx_frame_count32();
        e.cycle = psx_trace_now();
        e.pc = pc;
        e.epc = address;
        e.target = value;
        e.w[f] = value;
        e.wwpc[f] = g.last[f].pc;
        e.wwcy[f] = g.last[f].cycle;
        e.wwfr[f] = g.last[f].frame;
        e.wwtcb[f] = g.last[f].tcb;
        g.hit_total = seq + 1;
        return;
    }
}

uint64_t psx_parity_watch_hit_total(void) { return g.hit_total; }
uint32_t psx_parity_watch_hit_copy(ParityEvent *dst, uint32_t cap) { return copy_newest(g_hits, g.hit_total, dst, cap); }
uint32_t psx_parity_copy(ParityEvent *dst, uint32_t cap) { return copy_newest(g_ring, g.total, dst, cap); }
