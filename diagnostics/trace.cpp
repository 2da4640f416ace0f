// Trace hooks. Until the diagnostics rings exist the recorders keep nothing;
// the empty hooks stay empty by design.
#include "diagnostics/trace.h"

CpuContext *g_psx_cpu_ctx = nullptr;

void psx_trace_set_cpu(CpuContext *ctx) { g_psx_cpu_ctx = ctx; }
uint32_t psx_trace_cpu_ra(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_RA] : 0; }
uint32_t psx_trace_cpu_sp(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_SP] : 0; }

void psx_trace_write_hook(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_write_all_hook(uint32_t, uint32_t, uint32_t) {}
void psx_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void psx_trace_ram_read(uint32_t, uint32_t) {}
void psx_trace_card_write(uint32_t, uint32_t, uint32_t) {}
