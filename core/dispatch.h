/* Dispatcher state shared with reports and traces. */
#ifndef CORVANE_CORE_DISPATCH_H
#define CORVANE_CORE_DISPATCH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_psx_last_func_addr;
extern uint32_t g_psx_overlay_base;

#ifdef __cplusplus
}
#endif

#endif
