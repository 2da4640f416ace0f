// The guest cycle at every I/O access (the scheduler's sync) and every full
// poll, recorded by link-time wraps of both (-Wl,--wrap=psx_sched_sync
// -Wl,--wrap=psx_irq_poll_full on the test that links access_trace.cpp).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/psx_core.h"

namespace recomp_test {

struct Point {
    uint32_t what;  // 0: sync, 2: service, else the poll's pc | 1
    uint64_t cycles;
    bool operator==(const Point &) const = default;
};

extern std::vector<Point> g_trace;

// The entry symbols of the programs a differential test runs: the first
// random_count random programs, or the suite's when it is 0.
inline std::vector<std::string> program_names(int random_count) {
    std::vector<std::string> names;
    for (int n = 0; n < random_count; n++) {
        char name[32];
        std::snprintf(name, sizeof name, "rand_%03d_main", n);
        names.push_back(name);
    }
    if (random_count == 0)
        for (const char *n : {"alu", "mem", "muldiv", "calls", "branches", "cop", "jumptable", "cprog", "chains"})
            names.push_back(std::string(n) + "_main");
    return names;
}

inline uint64_t trace_now() { return __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED); }

}  // namespace recomp_test
