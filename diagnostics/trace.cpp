// Trace hooks. Until the diagnostics rings exist the recorders keep nothing;
// the empty hooks stay empty by design.
#include "diagnostics/trace.h"

#include "frontend/frame.h"

CpuContext *g_psx_cpu_ctx = nullptr;

void psx_trace_set_cpu(CpuContext *ctx) { g_psx_cpu_ctx = ctx; }
uint32_t psx_trace_cpu_ra(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_RA] : 0; }
uint32_t psx_trace_cpu_sp(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_SP] : 0; }

void psx_trace_write_hook(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_write_all_hook(uint32_t, uint32_t, uint32_t) {}
void psx_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void psx_trace_ram_read(uint32_t, uint32_t) {}
void psx_trace_card_write(uint32_t, uint32_t, uint32_t) {}
void psx_trace_card_read(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *) {}
void psx_trace_card_write_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_sio_reg_hook(uint32_t, uint32_t, uint32_t) {}

// The stack guard's ring and limits come with the rest of the probes.
void psx_trace_stack_guard(uint32_t) {}
void psx_trace_bios_hook(uint32_t, CpuContext *) {}
void psx_trace_restore_hook(uint32_t, uint32_t, uint32_t) {}

namespace {
DispatchMissEntry g_miss_ring[PSX_DISPATCH_MISS_RING];
uint64_t g_miss_total = 0;
}  // namespace

// The table of distinct missed keys comes with the rest of the probes.
void psx_trace_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    DispatchMissEntry &e = g_miss_ring[g_miss_total & (PSX_DISPATCH_MISS_RING - 1)];
    e.seq = g_miss_total;
    e.addr = addr;
    e.phys = phys;
    e.ra = ra;
    e.a0 = a0;
    e.a1 = a1;
    e.frame = (uint32_t)g_psx_frame_count;
    g_miss_total++;
}

uint64_t psx_trace_dispatch_miss_total(void) { return g_miss_total; }

void psx_trace_dispatch_miss_get(uint64_t seq, DispatchMissEntry *out) {
    if (out) *out = g_miss_ring[seq & (PSX_DISPATCH_MISS_RING - 1)];
}

void psx_trace_dispatch_hook(uint32_t) {}
// The cycle watch and the break latch are armed only by debug commands that
// do not exist yet: nothing ever fires.
int32_t psx_trace_dispatch_probe(uint32_t, CpuContext *) { return 0; }
void psx_trace_interp_hook(void) {}
