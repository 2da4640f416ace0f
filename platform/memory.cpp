// Zeroed regions for large rings, mapped on first use.
#include "platform/memory.h"

#include <sys/mman.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

void *platform_zeroed_region(size_t bytes, const char *what) {
    // MAP_NORESERVE asks for no swap to be set aside, so a big ring that is barely used stays
    // cheap.
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) return p;
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "corvane: no memory for %s; it records nothing\n", what);
    }
    return nullptr;
}

void platform_zero_region(void *p, size_t bytes) {
    if (!p || !bytes) return;
    const uintptr_t page = (uintptr_t)sysconf(_SC_PAGESIZE);
    const uintptr_t lo = (uintptr_t)p, hi = lo + bytes;
    // Rounds lo up and hi down to page edges: with 4096-byte pages, 0x1100 to 0x3200 leaves 0x2000
    // to 0x3000 for madvise and two edges for memset.
    const uintptr_t in_lo = (lo + page - 1) & ~(page - 1), in_hi = hi & ~(page - 1);
    if (in_lo >= in_hi || madvise((void *)in_lo, in_hi - in_lo, MADV_DONTNEED) != 0) {
        std::memset(p, 0, bytes);
        return;
    }
    std::memset(p, 0, in_lo - lo);
    std::memset((void *)in_hi, 0, hi - in_hi);
}
