/* Guest threads and system calls. */
#ifndef CORVANE_CORE_THREADS_H
#define CORVANE_CORE_THREADS_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* SYSCALL with the function code in a0. Returns 0 to continue after the
 * instruction, 1 when the caller must return to the dispatcher at ctx->pc. */
int psx_syscall(CpuContext *ctx);

/* Diagnostic notes: an unexpected-return pair (expected return address and
 * sp, then ra and sp as found), and the first time ra became 1. */
void psx_thread_hot_pair_note(uint32_t function, uint32_t sp, uint32_t target, uint32_t ra);
void psx_thread_note_recursion(CpuContext *ctx, uint32_t prev_ra, uint32_t pc, uint32_t tag);

#ifdef __cplusplus
}
#endif

#endif
