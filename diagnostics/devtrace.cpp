// Device-event trace. Its ring (32 MB) is mapped at the first arming; a clear
// resets the total, since readers only read the newest total records.
#include "diagnostics/devtrace.h"

#include "core/function_entry.h"
#include "platform/memory.h"

// Keeps the newest device events in a fixed ring, where the running total is both the next
// record's sequence number and, masked, its slot. Arming must succeed before records are stored;
// disarming stops recording but keeps the ring, so it can still be copied.
int32_t g_psx_devtrace_on = 0;

namespace {
DevTraceEntry *g_ring = nullptr;
uint64_t g_total = 0;
}  // namespace

void psx_devtrace_set_armed(int32_t on) {
    if (on && !g_ring)
        g_ring = static_cast<DevTraceEntry *>(platform_zeroed_region(sizeof(DevTraceEntry) * PSX_DEVTRACE_RING,
                                                                     "device-event trace"));
    // Stays 0 when the mapping gave null, which lets the recorder use the ring without its own
    // null check.
    g_psx_devtrace_on = (on && g_ring) ? 1 : 0;
}

int32_t psx_devtrace_armed(void) { return g_psx_devtrace_on; }
uint64_t psx_devtrace_total(void) { return g_total; }
void psx_devtrace_clear(void) { g_total = 0; }

const char *psx_devtrace_kind_name(uint32_t line) {
    static const char *const kNames[] = {"vblank", "gpu", "cdrom", "dma", "timer0", "timer1",
                                         "timer2", "sio0", "sio1", "spu", "pio"};
    return line < 11 ? kNames[line] : "?";
}

void psx_devtrace_record(uint32_t line, uint32_t detail) {
    if (!g_psx_devtrace_on) return;
    // The mask works because the ring size is a power of two.
    DevTraceEntry &e = g_ring[g_total & (PSX_DEVTRACE_RING - 1)];
    e.seq = g_total;
    e.cycle = psx_trace_now();
    e.frame = psx_frame_count32();
    e.irq = line;
    e.detail = detail;
    g_total++;
}

uint32_t psx_devtrace_copy(DevTraceEntry *dst, uint32_t cap) {
    if (!g_ring || !dst) return 0;
    uint64_t n = g_total < PSX_DEVTRACE_RING ? g_total : PSX_DEVTRACE_RING;
    if (n > cap) n = cap;
    // With a total of 0x100005 and a large enough cap, copying starts at record 5, the oldest one
    // not overwritten.
    for (uint64_t i = 0; i < n; i++) dst[i] = g_ring[(g_total - n + i) & (PSX_DEVTRACE_RING - 1)];
    return (uint32_t)n;
}
