/* Precise time slices: translated game code offers every block to the
 * interpreter when an interrupt would otherwise be taken late. */
#ifndef CORVANE_CORE_PRECISE_SLICE_H
#define CORVANE_CORE_PRECISE_SLICE_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called at each translated game block start with the block's pc and its
 * instruction count. Returns 1 when the slice ran the code (the continuation
 * is in ctx->pc and the translated function returns at once), else 0. */
int psx_interp_precise_slice(CpuContext *ctx, uint32_t block_pc, uint32_t ninsn, int force);

#ifdef __cplusplus
}
#endif

#endif
