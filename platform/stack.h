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

/* Bounds of the stack in use now. Returns 0 when they cannot be told. */
int psx_stack_bounds(uintptr_t *low, uintptr_t *high);

/* Bytes from the top of the stack in use to the caller's frame; 0 when the
 * bounds are unknown or the frame lies outside them (a signal stack). */
size_t psx_stack_used(void);

#ifdef __cplusplus
}
#endif

#endif
