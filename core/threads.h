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

#ifdef __cplusplus
}
#endif

#endif
