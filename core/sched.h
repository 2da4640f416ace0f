/* Cycle scheduler: guest time drives the devices. The charge itself, the
 * per-instruction step and the timing hooks are declared in core/psx_core.h. */
#ifndef CORVANE_CORE_SCHED_H
#define CORVANE_CORE_SCHED_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A slice of device stepping never runs past this many cycles. */
#define PSX_SCHED_MAX_SLICE 0x4000u
#define PSX_NO_EVENT 0xFFFFFFFFu

/* The cycle up to which the devices have been stepped. */
extern uint64_t g_psx_sched_synced;
/* Nonzero while psx_sched_run_events steps the devices. */
extern int32_t g_psx_sched_stepping;

void psx_sched_run_events(void);
void psx_sched_sync(void);
/* psx_sched_sync for an access that moves no device's next event nearer
 * (a register read without timing effects): the horizon stays. The CD-ROM
 * form brings only the CD-ROM up to date when no event is due. */
void psx_sched_sync_read(void);
void psx_sched_sync_cdrom_read(void);
void psx_sched_resync(void);
uint64_t psx_sched_now(void);
uint32_t psx_sched_cycles_to_next_event(void);

#ifdef __cplusplus
}
#endif

#endif
