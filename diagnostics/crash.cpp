// The fatal exit. The last-run report and the freeze dump come with the
// diagnostics reports; until then the reason is recorded and the process ends.
#include "diagnostics/crash.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "frontend/frame.h"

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

// The report's head only: the rings, the CPU state and the stack scan come
// with the full report writer.
void psx_crash_write_report(const char *reason, const void *) {
    if (!reason) reason = "(unknown)";
    // JSON string escape; control bytes are dropped.
    char escaped[512];
    size_t n = 0;
    for (const char *p = reason; *p && n + 2 < sizeof escaped; p++) {
        const unsigned char c = (unsigned char)*p;
        if (c < 0x20) continue;
        if (c == '"' || c == '\\') escaped[n++] = '\\';
        escaped[n++] = (char)c;
    }
    escaped[n] = '\0';
    FILE *f = std::fopen("psx_last_run_report.json", "w");
    if (!f) return;
    std::fprintf(f,
                 "{\n  \"reason\": \"%s\",\n  \"frame\": %llu,\n  \"dispatch_depth\": %d,\n"
                 "  \"last_func_addr\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\"\n}\n",
                 escaped, (unsigned long long)g_psx_frame_count, (int)g_psx_dispatch_depth,
                 (unsigned)g_psx_last_func_addr, (unsigned)g_psx_last_store_pc);
    std::fclose(f);
}
