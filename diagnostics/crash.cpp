// The fatal exit. The last-run report and the freeze dump come with the
// diagnostics reports; until then the reason is recorded and the process ends.
#include "diagnostics/crash.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
char g_reason[512];
std::atomic<int> g_recorded{0};
}  // namespace

void psx_crash_exit(const char *reason) {
    if (g_recorded.exchange(1) == 0) {
        std::snprintf(g_reason, sizeof g_reason, "%s", reason && reason[0] ? reason : "(fatal)");
        std::fprintf(stderr, "corvane runtime: fatal: %s\n", g_reason);
    }
    std::exit(1);
}

const char *psx_crash_reason(void) { return g_recorded.load() ? g_reason : nullptr; }
