/* Mixed-mode execution: moving control between translated code, native
 * overlays and the interpreter. */
#ifndef CORVANE_CORE_MIXED_H
#define CORVANE_CORE_MIXED_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero while the block runner or a precise slice executes. */
extern int32_t g_psx_in_interpreter;

/* The call-out decision of an interpreted JAL or JALR at pc (insn is its word),
 * after the link and the delay slot; ctx->pc holds target. Returns the step's
 * result: 1 when ctx->pc holds the continuation, 0 to continue at *next_out. */
int psx_interp_call_out(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target, uint32_t *next_out);

#ifdef __cplusplus
}
#endif

#endif
