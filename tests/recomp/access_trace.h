// The guest cycle at every I/O access (the scheduler's sync) and every full
// poll, recorded by link-time wraps of both (-Wl,--wrap=psx_sched_sync
// -Wl,--wrap=psx_irq_poll_full on the test that links access_trace.cpp).
#pragma once

#include <cstdint>
#include <vector>

#include "core/psx_core.h"

namespace recomp_test {

struct Point {
    uint32_t what;  // 0: sync, 2: service, else the poll's pc | 1
    uint64_t cycles;
    bool operator==(const Point &) const = default;
};

extern std::vector<Point> g_trace;

inline uint64_t trace_now() { return __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED); }

}  // namespace recomp_test
