/* Host stack bounds: how deep the current native call chain sits on the
 * stack it runs on (the thread's own, or a guest-thread fiber's). */
#ifndef CORVANE_PLATFORM_STACK_H
#define CORVANE_PLATFORM_STACK_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The fiber code reports the stack it switches to; (0, 0) means the thread's
 * own stack again. low is the lowest usable address, high one past the top. */
void psx_stack_set_fiber_bounds(uintptr_t low, uintptr_t high);

/* The bounds of the stack in use as far as they were read on this thread
 * (0, 0 before): a cheap look for hot paths, which call psx_stack_bounds
 * once when they find 0. */
extern __thread uintptr_t g_psx_stack_low;
extern __thread uintptr_t g_psx_stack_high;

/* Bounds of the stack in use now. Returns 0 when they cannot be told. */
int psx_stack_bounds(uintptr_t *low, uintptr_t *high);

/* The bounds already read for the stack in use, never reading them: safe in
 * a signal handler. Returns 0 when they are not known. */
int psx_stack_bounds_known(uintptr_t *low, uintptr_t *high);

/* Raises the soft stack limit to bytes when it is lower or unlimited and the
 * hard limit allows, before the main thread's bounds are read (they follow
 * the limit); the calling thread reads its bounds again. Returns 1 when the
 * limit is bytes afterwards. */
int psx_stack_reserve_main(size_t bytes);

/* Maps an alternate signal stack of bytes for the calling thread and
 * installs it. The mapping is never freed: a thread's alternate stack may be
 * unmapped by others at thread exit. Returns 0 on failure. */
int psx_stack_alt_install(size_t bytes);

/* Bytes from the top of the stack in use to the caller's frame; 0 when the
 * bounds are unknown or the frame lies outside them (a signal stack). */
size_t psx_stack_used(void);

#ifdef __cplusplus
}
#endif

#endif
