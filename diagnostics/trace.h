/* Trace hooks the core calls at fixed points, and the published CPU context. */
#ifndef CORVANE_DIAGNOSTICS_TRACE_H
#define CORVANE_DIAGNOSTICS_TRACE_H

#include <stdint.h>
#include "core/psx_core.h"
#ifdef __cplusplus
extern "C" {
#endif

extern CpuContext *g_psx_cpu_ctx;
void psx_trace_set_cpu(CpuContext *ctx);
uint32_t psx_trace_cpu_ra(void);
uint32_t psx_trace_cpu_sp(void);

/* Empty in this system; callers keep the calls at their points. */
void psx_trace_write_hook(uint32_t p, uint32_t old_value, uint32_t new_value, uint32_t bytes);
void psx_trace_write_all_hook(uint32_t p, uint32_t value, uint32_t bytes);

void psx_trace_mmio_read(uint32_t p, uint32_t value, uint32_t bytes);
void psx_trace_ram_read(uint32_t p, uint32_t value);
void psx_trace_card_write(uint32_t p, uint32_t value, uint32_t bytes);

#ifdef __cplusplus
}
#endif

#endif
