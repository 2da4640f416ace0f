// Watchdog hooks. No watchdog thread reads the heartbeat yet, so the
// starvation check finds nothing to judge and the pc sample has no ring.
#include "diagnostics/watchdog.h"

#include <signal.h>
#include <time.h>

namespace {
uint64_t g_heartbeat_us = 0;  // 0 = never stamped
}  // namespace

void psx_watchdog_starvation_check(void) {}
void psx_watchdog_pc_sample(void) {}
// The starvation ring is not kept yet.
void psx_watchdog_sio_record(uint32_t, uint8_t, uint8_t, uint32_t, uint32_t, uint32_t, int32_t, uint32_t, uint32_t,
                             int32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

uint64_t psx_watchdog_heartbeat(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t us = (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
    __atomic_store_n(&g_heartbeat_us, us, __ATOMIC_RELAXED);
    return us;
}

// No watchdog thread writes freeze dumps yet.
void psx_watchdog_fatal_dump(void *) {}

int psx_watchdog_sample_signal(void) { return SIGRTMIN + 2; }

void psx_watchdog_start(const char *name) { (void)name; }
