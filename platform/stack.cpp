// Host stack bounds. A thread's bounds come from pthread_getattr_np once per
// thread (for the main thread it reads /proc, so it is never asked again);
// while a fiber runs, its own mapping replaces them.
#include "platform/stack.h"

#include <pthread.h>

namespace {

struct Bounds {
    uintptr_t low;
    uintptr_t high;
};

thread_local Bounds t_thread{0, 0};
thread_local bool t_thread_known = false;
thread_local Bounds t_fiber{0, 0};

bool thread_bounds(Bounds *out) {
    if (!t_thread_known) {
        t_thread_known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0 && addr && size) {
                t_thread.low = (uintptr_t)addr;
                t_thread.high = (uintptr_t)addr + size;
            }
            pthread_attr_destroy(&attr);
        }
    }
    *out = t_thread;
    return t_thread.high != 0;
}

}  // namespace

void psx_stack_set_fiber_bounds(uintptr_t low, uintptr_t high) {
    if (low >= high) low = high = 0;
    t_fiber = Bounds{low, high};
}

int psx_stack_bounds(uintptr_t *low, uintptr_t *high) {
    Bounds b{0, 0};
    const bool known = t_fiber.high != 0 ? (b = t_fiber, true) : thread_bounds(&b);
    if (low) *low = b.low;
    if (high) *high = b.high;
    return known ? 1 : 0;
}

__attribute__((noinline)) size_t psx_stack_used(void) {
    uintptr_t low = 0, high = 0;
    if (!psx_stack_bounds(&low, &high)) return 0;
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (here < low || here >= high) return 0;
    return (size_t)(high - here);
}
