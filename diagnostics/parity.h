/* Parity trace: guest function dispatches and thread yields of one guest
 * thread with the values of up to six watched words and who last wrote each,
 * for comparing a run against a reference run event by event; frozen when a
 * trigger address is dispatched. */
#ifndef CORVANE_DIAGNOSTICS_PARITY_H
#define CORVANE_DIAGNOSTICS_PARITY_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Each ring holds 131072 events; event n at slot n & (PSX_PARITY_RING - 1). */
#define PSX_PARITY_RING 0x20000u
#define PSX_PARITY_WATCH_MAX 6
/* The slow-memory bit the trace holds while armed. */
#define PSX_MEM_SLOW_PARITY 0x1

typedef struct ParityEvent {
    uint64_t seq;
    uint32_t frame;
    uint32_t kind; /* 0 dispatch, 1 changethread, 2 rfe, 3 yield, 4 save, 5 restore, 6 trigger */
    uint64_t cycle;
    uint32_t cur_tcb;
    uint32_t pc;
    uint32_t ra;
    uint32_t sp;
    uint32_t epc;
    uint32_t state;
    uint32_t target;
    uint32_t w[PSX_PARITY_WATCH_MAX];
    uint32_t wwpc[PSX_PARITY_WATCH_MAX];
    uint64_t wwcy[PSX_PARITY_WATCH_MAX];
    uint32_t wwfr[PSX_PARITY_WATCH_MAX];
    uint32_t wwtcb[PSX_PARITY_WATCH_MAX];
} ParityEvent;

/* Nonzero while armed with its rings mapped: the store paths test it inline
 * before calling psx_parity_watch_write. */
extern int32_t g_psx_parity_on;

/* Reads the 32-bit guest word at address (the record's callers pass the
 * context's accessor; the trace reads through side-effect-free peeks). */
typedef uint32_t (*ParityReadFn)(CpuContext *ctx, uint32_t address);

void psx_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t epc_offset, uint32_t state_offset,
                          const uint32_t *watch, int32_t count);
/* Maps the rings at the first arming; holds a slow-memory bit while armed. */
void psx_parity_set_armed(int32_t on);
int32_t psx_parity_armed(void);
int32_t psx_parity_frozen(void);
uint64_t psx_parity_total(void);
/* Empties both rings (their totals), the frozen flag, the last-write tables
 * and the current TCB. */
void psx_parity_clear(void);
const char *psx_parity_kind_name(uint32_t kind);

/* One event: kind 0 a function entry, 3 a deterministic ChangeThread. */
void psx_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn reader,
                       CpuContext *ctx);
/* A RAM store (physical or guest address, size in bytes, store pc). */
void psx_parity_watch_write(uint32_t address, uint32_t size, uint32_t pc);
/* A watched-word write into the watch-hit ring (nothing calls it). */
void psx_parity_watch_hit(uint32_t address, uint32_t value, uint32_t pc);
uint64_t psx_parity_watch_hit_total(void);
uint32_t psx_parity_watch_hit_copy(ParityEvent *dst, uint32_t cap);
/* The newest min(total, ring, cap) events, oldest first; returns the count. */
uint32_t psx_parity_copy(ParityEvent *dst, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif
