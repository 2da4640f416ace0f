/* Large zero-filled regions for the diagnostic rings: pages are taken from
 * the system only when first touched, and a run that never records pays
 * nothing (nor do leak checkers scan them as globals). */
#ifndef CORVANE_PLATFORM_MEMORY_H
#define CORVANE_PLATFORM_MEMORY_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* bytes of zeroed memory, never freed (rings live for the whole run). Null
 * without memory; the first failure is said on standard error, naming what. */
void *platform_zeroed_region(size_t bytes, const char *what);

/* Zeroes bytes at p: whole pages inside the span go back to the system
 * (read as zero again, untouched until written), the partial edges are
 * cleared in place. For private anonymous memory only: the regions above
 * and static zero-initialised arrays. */
void platform_zero_region(void *p, size_t bytes);

#ifdef __cplusplus
}

// Maps `count` zeroed T into *slot once, published whole: a reader on
// another thread sees null or the ring. Null stays null without memory.
template <typename T>
inline void platform_map_once(T **slot, size_t count, const char *what) {
    if (__atomic_load_n(slot, __ATOMIC_ACQUIRE)) return;
    T *ring = static_cast<T *>(platform_zeroed_region(sizeof(T) * count, what));
    if (ring) __atomic_store_n(slot, ring, __ATOMIC_RELEASE);
}
#endif

#endif
