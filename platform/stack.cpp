// Host stack bounds. A thread's bounds come from pthread_getattr_np once per
// thread (for the main thread it reads /proc, so it is never asked again);
// while a fiber runs, its own mapping replaces them.
#include "platform/stack.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>

// Copies for quick reading, written only by publish(); every change to the bounds below must be
// followed by a call to it.
__thread uintptr_t g_psx_stack_low = 0;
__thread uintptr_t g_psx_stack_high = 0;

namespace {

struct Bounds {
    uintptr_t low;
    uintptr_t high;
};

thread_local Bounds t_thread{0, 0};
thread_local bool t_thread_known = false;
// high == 0 means no fiber is running; the tests in this file look at high alone.
thread_local Bounds t_fiber{0, 0};

// What g_psx_stack_low/high show: the fiber's bounds while one runs, else
// the thread's once read.
void publish() {
    const Bounds b = t_fiber.high != 0 ? t_fiber : t_thread;
    g_psx_stack_low = b.low;
    g_psx_stack_high = b.high;
}

bool thread_bounds(Bounds *out) {
    if (!t_thread_known) {
        // Set before the query, so a failed one is not repeated: the bounds stay 0 and callers are
        // told they are unknown.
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
        publish();
    }
    *out = t_thread;
    return t_thread.high != 0;
}

}  // namespace

void psx_stack_set_fiber_bounds(uintptr_t low, uintptr_t high) {
    // An empty or reversed range counts as (0, 0), which brings the thread's own bounds back.
    if (low >= high) low = high = 0;
    t_fiber = Bounds{low, high};
    publish();
}

int psx_stack_bounds(uintptr_t *low, uintptr_t *high) {
    Bounds b{0, 0};
    // The comma expression copies the fiber's bounds, so the thread's are not queried while a
    // fiber runs.
    const bool known = t_fiber.high != 0 ? (b = t_fiber, true) : thread_bounds(&b);
    if (low) *low = b.low;
    if (high) *high = b.high;
    return known ? 1 : 0;
}

int psx_stack_bounds_known(uintptr_t *low, uintptr_t *high) {
    Bounds b = t_fiber.high != 0 ? t_fiber : t_thread_known ? t_thread : Bounds{0, 0};
    if (low) *low = b.low;
    if (high) *high = b.high;
    return b.high != 0 ? 1 : 0;
}

int psx_stack_reserve_main(size_t bytes) {
    struct rlimit rl;
    if (getrlimit(RLIMIT_STACK, &rl) != 0) return 0;
    const rlim_t want = (rlim_t)bytes;
    if (rl.rlim_cur == want) return 1;
    // A larger finite limit is left alone and reported as 0; an unlimited one goes on to be set to
    // want.
    if (rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur > want) return 0;
    if (rl.rlim_max != RLIM_INFINITY && rl.rlim_max < want) return 0;
    rl.rlim_cur = want;
    if (setrlimit(RLIMIT_STACK, &rl) != 0) return 0;
    // glibc works out the main thread's stack size from this limit, so bounds read earlier are
    // stale; the next psx_stack_bounds call reads them afresh.
    t_thread_known = false;
    t_thread = Bounds{0, 0};
    publish();
    return 1;
}

int psx_stack_alt_install(size_t bytes) {
    void *map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return 0;
    stack_t ss{};
    ss.ss_sp = map;
    ss.ss_size = bytes;
    ss.ss_flags = 0;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(map, bytes);
        return 0;
    }
    return 1;
}

// Kept out of line so that frame address 0 belongs to this call, just below the caller's frame.
// The stack grows down: high 0x8000 and here 0x7000 give 0x1000 bytes used.
__attribute__((noinline)) size_t psx_stack_used(void) {
    uintptr_t low = 0, high = 0;
    if (!psx_stack_bounds(&low, &high)) return 0;
    const uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    if (here < low || here >= high) return 0;
    return (size_t)(high - here);
}
