/* Function-entry hook and the one-shot boot trigger at the game's entry. */
#ifndef CORVANE_CORE_FUNCTION_ENTRY_H
#define CORVANE_CORE_FUNCTION_ENTRY_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Physical address of the game's entry (0 = none) and the fired flag. */
extern uint32_t g_psx_boot_trigger_pc;
extern int32_t g_psx_boot_trigger_hit;
/* Once set, function-trace, block and instruction records stop. */
extern int32_t g_psx_trace_frozen;

/* Called by the dispatcher at every target it is about to enter. */
void psx_on_function_entry(CpuContext *ctx, uint32_t target);

/* Stores pc & 0x1FFFFFFF as the trigger and clears the fired flag. */
void psx_boot_trigger_set(uint32_t pc);
int psx_boot_trigger_reached(void);

#ifdef __cplusplus
}
#endif

#endif
