/* Boot-state and save-state files. */
#ifndef CORVANE_FRONTEND_SNAPSHOT_H
#define CORVANE_FRONTEND_SNAPSHOT_H

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the armed boot-state file from ctx, then disarms; nothing when no
 * capture is armed. */
void psx_snapshot_capture_boot_state(CpuContext *ctx);
/* The interrupt service's safe point outside guest exception handlers: a
 * requested slot save or load happens here (a load does not return). */
void psx_snapshot_service(CpuContext *ctx, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
