// Zeroed regions for large rings, mapped on first use.
#include "platform/memory.h"

#include <sys/mman.h>

void *platform_zeroed_region(size_t bytes) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}
