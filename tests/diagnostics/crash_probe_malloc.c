/* The probe's malloc: faults on demand, and ends the process with status 99
 * when it is entered again before it returned (a crash handler that
 * allocates). Not built under AddressSanitizer, which owns malloc. */
#include <stddef.h>
#include <unistd.h>

volatile int g_probe_malloc_fault = 0;

#if !defined(__SANITIZE_ADDRESS__)
void *__libc_malloc(size_t size);

static __thread int t_inside = 0;
static int *volatile g_null = NULL;

void *malloc(size_t size) {
    if (t_inside) _exit(99);
    t_inside = 1;
    if (g_probe_malloc_fault) *g_null = 3;
    void *p = __libc_malloc(size);
    t_inside = 0;
    return p;
}
#endif
