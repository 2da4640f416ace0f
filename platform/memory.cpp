// Zeroed regions for large rings, mapped on first use.
#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdio>

void *platform_zeroed_region(size_t bytes, const char *what) {
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) return p;
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "corvane: no memory for %s; it records nothing\n", what);
    }
    return nullptr;
}
