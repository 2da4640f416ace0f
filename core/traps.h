/* Crash lines and exception traps of the execution core. */
#ifndef CORVANE_CORE_TRAPS_H
#define CORVANE_CORE_TRAPS_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Writes text and a line break to "psx_crash.txt" (replacing it), then the fatal exit. */
__attribute__((noreturn)) void psx_crash_fatal(const char *text);

/* Traps called by translated code and the interpreter; none returns. */
__attribute__((noreturn)) void psx_trap_break(CpuContext *ctx, uint32_t code, uint32_t pc);
__attribute__((noreturn)) void psx_trap_overflow(CpuContext *ctx);
__attribute__((noreturn)) void psx_trap_address_error(CpuContext *ctx, uint32_t address, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
