/* Cooperative fibers on one host thread: each guest thread may run on its
 * own native stack, and only an explicit switch moves between them. */
#ifndef CORVANE_PLATFORM_FIBER_H
#define CORVANE_PLATFORM_FIBER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatformFiber PlatformFiber;
typedef void (*PlatformFiberEntry)(void *param);

/* Makes the calling thread a fiber (its own stack stays in use); when it
 * already is one, the current fiber. Null on failure. */
PlatformFiber *platform_fiber_convert_thread(void);
/* The fiber running now; null before the thread was converted. */
PlatformFiber *platform_fiber_current(void);
/* A new fiber with a stack of at least stack_bytes (plus a guard page below
 * it) that starts in entry(param) on its first switch. Null on failure. An
 * entry must never return: it switches away for good instead. */
PlatformFiber *platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void *param);
/* Saves the running fiber and continues fiber (a no-op for itself or null). */
void platform_fiber_switch(PlatformFiber *fiber);
/* Frees a fiber that is not running; nothing for null or the converted thread. */
void platform_fiber_delete(PlatformFiber *fiber);

#ifdef __cplusplus
}
#endif

#endif
