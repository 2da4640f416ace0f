/* Dispatch-miss handling: trampolines decoded from guest memory, then the
 * native overlay tier, the interpreter above the overlay base, and a report.
 * psx_dispatch_miss itself is declared in core/psx_core.h. */
#ifndef CORVANE_CORE_DISPATCH_MISS_H
#define CORVANE_CORE_DISPATCH_MISS_H

#include <stdint.h>

#include "core/kernel.h"
#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Dispatches of the sentinel outside a guest exception handler. */
extern uint64_t g_psx_reach_traps_count;

#ifdef __cplusplus
}
#endif

#endif
