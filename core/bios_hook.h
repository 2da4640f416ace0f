/* BIOS high-level hook: the dispatcher offers every target's key to it
 * first. */
#ifndef CORVANE_CORE_BIOS_HOOK_H
#define CORVANE_CORE_BIOS_HOOK_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Nonzero: the call at key was served natively and the guest continues at ra. */
typedef int32_t (*BiosHookFn)(CpuContext *ctx, uint32_t key);

/* Null until a hook is installed; an unset hook costs the loop one test. */
extern BiosHookFn g_psx_bios_hook;

#ifdef __cplusplus
}
#endif

#endif
