/* Trace hooks the core calls at fixed points, and the published CPU context. */
#ifndef CORVANE_DIAGNOSTICS_TRACE_H
#define CORVANE_DIAGNOSTICS_TRACE_H

#include <stddef.h>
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
/* Memory-card and serial-port hooks: the end of a card sector read (its
 * first 16 data bytes), an RX read during a read's data, checksum or end
 * byte, and every serial-port register write. */
void psx_trace_card_read(uint32_t slot, uint32_t cmd, uint32_t sector, uint32_t checksum, uint32_t index,
                         const uint8_t *data16);
void psx_trace_card_write_arm(uint32_t rx, uint32_t state, uint32_t index, uint32_t slot);
void psx_trace_sio_reg_hook(uint32_t address, uint32_t value, uint32_t bytes);

/* Called by translated code: at every function entry with the function's
 * guest address (a guard against runaway native recursion), and at fixed
 * BIOS block starts with their ROM address (an empty hook). */
void psx_trace_stack_guard(uint32_t guest_address);
/* The guard's per-frame stack profile as JSON into buf; returns its length. */
int32_t psx_trace_ce_profile_json(char *buf, size_t cap);
/* The guard's newest min(total, 64) entered functions, oldest first, into
 * out; *total is its call count. Returns how many were copied. */
int32_t psx_trace_stack_guard_recent(uint32_t out[64], uint32_t *total);
/* The function the guard tripped in; 0 before a trip. */
uint32_t psx_trace_stack_guard_trip_fn(void);
void psx_trace_bios_hook(uint32_t bios_pc, CpuContext *ctx);
/* A guest exception handler is left by an unwind: kind 1 handler return,
 * 2 abort. */
void psx_trace_restore_hook(uint32_t kind, uint32_t pc, uint32_t n);

/* Dispatch-miss log: one record per target the miss handler could not
 * resolve; record n lives at slot n & (PSX_DISPATCH_MISS_RING - 1). */
#define PSX_DISPATCH_MISS_RING 65536u

typedef struct DispatchMissEntry {
    uint64_t seq;
    uint32_t addr;  /* guest target */
    uint32_t phys;  /* its physical key */
    uint32_t ra;
    uint32_t a0;
    uint32_t a1;
    uint32_t frame; /* low 32 bits of g_psx_frame_count */
} DispatchMissEntry;

void psx_trace_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1);
uint64_t psx_trace_dispatch_miss_total(void);
/* Copies record seq (slot seq & (PSX_DISPATCH_MISS_RING - 1)) into *out. */
void psx_trace_dispatch_miss_get(uint64_t seq, DispatchMissEntry *out);

/* A native overlay run: before it (flag 0, pc the dispatched address) and
 * after it (flag 1), value the run's sequence number in the tier's ring. */
void psx_trace_insn_native(uint32_t pc, uint32_t value, uint32_t flag);

/* Hooks of the dispatcher and the block runner. The probe returns 1 when its
 * break latch fired. */
void psx_trace_dispatch_hook(uint32_t key);
int32_t psx_trace_dispatch_probe(uint32_t target, CpuContext *ctx);
void psx_trace_interp_hook(void);

/* The interpreter's per-PC profiles as JSON lines; returns the length. */
int32_t psx_trace_pc_profiles_json(char *buf, size_t cap);
/* The dispatch tail has no recorder: total 0, every entry 0. */
uint64_t psx_trace_dispatch_tail_total(void);
uint32_t psx_trace_dispatch_tail_get(uint16_t index);

#ifdef __cplusplus
}
#endif

#endif
