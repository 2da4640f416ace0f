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

#ifdef __cplusplus
}
#endif

#endif
