// Fibers on ucontext with mmap'd stacks. Every stack gets an inaccessible
// guard page at its low end, so an overflow faults instead of silently
// running into another fiber's stack.
#include "platform/fiber.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "platform/stack.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
#define CORVANE_ASAN_FIBERS 1
#endif

struct PlatformFiber {
    ucontext_t uc;
    void *map = nullptr;      // whole mapping, guard page included
    size_t map_bytes = 0;
    uintptr_t low = 0, high = 0;  // usable stack; 0, 0 for the converted thread
    PlatformFiberEntry entry = nullptr;
    void *param = nullptr;
};

namespace {

thread_local PlatformFiber *t_thread_fiber = nullptr;
thread_local PlatformFiber *t_current = nullptr;

size_t page_size() {
    const long p = sysconf(_SC_PAGESIZE);
    return p > 0 ? (size_t)p : 4096;
}

// AddressSanitizer must be told of every stack switch, or it takes the new
// stack for a corrupted one.
#ifdef CORVANE_ASAN_FIBERS
void stack_of(const PlatformFiber *f, const void **bottom, size_t *size) {
    uintptr_t low = f->low, high = f->high;
    if (high == 0 && !psx_stack_bounds(&low, &high)) low = high = 0;
    *bottom = (const void *)low;
    *size = high - low;
}
#endif

// makecontext passes int arguments only: the pointer goes in two halves.
void trampoline(unsigned lo, unsigned hi) {
    PlatformFiber *f = (PlatformFiber *)(((uintptr_t)hi << 32) | (uintptr_t)lo);
#ifdef CORVANE_ASAN_FIBERS
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    f->entry(f->param);
    // An entry that returns has nowhere to go.
    std::abort();
}

}  // namespace

PlatformFiber *platform_fiber_convert_thread(void) {
    if (t_current) return t_current;
    PlatformFiber *f = new (std::nothrow) PlatformFiber();
    if (!f) return nullptr;
    t_thread_fiber = f;
    t_current = f;
    return f;
}

PlatformFiber *platform_fiber_current(void) { return t_current; }

PlatformFiber *platform_fiber_create(size_t stack_bytes, PlatformFiberEntry entry, void *param) {
    if (!entry || !t_current) return nullptr;
    const size_t page = page_size();
    const size_t usable = (stack_bytes + page - 1) / page * page;
    const size_t total = usable + page;
    void *map = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    if (mprotect(map, page, PROT_NONE) != 0) {
        munmap(map, total);
        return nullptr;
    }
    PlatformFiber *f = new (std::nothrow) PlatformFiber();
    if (!f || getcontext(&f->uc) != 0) {
        delete f;
        munmap(map, total);
        return nullptr;
    }
    f->map = map;
    f->map_bytes = total;
    f->low = (uintptr_t)map + page;
    f->high = (uintptr_t)map + total;
    f->entry = entry;
    f->param = param;
    f->uc.uc_stack.ss_sp = (char *)map + page;
    f->uc.uc_stack.ss_size = usable;
    f->uc.uc_link = nullptr;
    const uintptr_t p = (uintptr_t)f;
    makecontext(&f->uc, (void (*)())trampoline, 2, (unsigned)(p & 0xFFFFFFFFu), (unsigned)(p >> 32));
    return f;
}

void platform_fiber_switch(PlatformFiber *fiber) {
    PlatformFiber *from = t_current;
    if (!fiber || !from || fiber == from) return;
    t_current = fiber;
    psx_stack_set_fiber_bounds(fiber->low, fiber->high);
#ifdef CORVANE_ASAN_FIBERS
    void *fake = nullptr;
    const void *bottom;
    size_t size;
    stack_of(fiber, &bottom, &size);
    __sanitizer_start_switch_fiber(&fake, bottom, size);
    swapcontext(&from->uc, &fiber->uc);
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    swapcontext(&from->uc, &fiber->uc);
#endif
    // Back on from's stack.
    psx_stack_set_fiber_bounds(from->low, from->high);
}

void platform_fiber_delete(PlatformFiber *fiber) {
    if (!fiber || fiber == t_thread_fiber || fiber == t_current) return;
    munmap(fiber->map, fiber->map_bytes);
    delete fiber;
}
