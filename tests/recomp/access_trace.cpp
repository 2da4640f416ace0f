#include "core/psx_core.h"
#include "tests/recomp/access_trace.h"

namespace recomp_test {
std::vector<Point> g_trace;
}

using recomp_test::g_trace;
using recomp_test::trace_now;

extern "C" {
void __real_psx_sched_sync(void);
void __wrap_psx_sched_sync(void) {
    g_trace.push_back({0, trace_now()});
    __real_psx_sched_sync();
}
// The poll's idle case is inline: the attention check (set by the test)
// sends every poll here.
void __real_psx_irq_poll_full(CpuContext *ctx, uint32_t next_pc);
void __wrap_psx_irq_poll_full(CpuContext *ctx, uint32_t next_pc) {
    g_trace.push_back({next_pc | 1u, trace_now()});
    __real_psx_irq_poll_full(ctx, next_pc);
}
}
