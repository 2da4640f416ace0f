// The machine state every run of bench_translated's workload starts from:
// RAM cleared with the workload's text at 0x80010000, time 0, caches and
// scheduler reset, a0 = iterations, sp at the top of RAM.
#pragma once

#include <cstring>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "core/timers.h"
#include "core/timing.h"
#include "tests/support/guest_context.h"

namespace bench_workload {

constexpr uint32_t kLoad = 0x80010000u;

inline void reset(CpuContext &ctx, const std::vector<uint8_t> &text, uint32_t iterations) {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    std::memcpy(g_psx_ram + (kLoad & 0x1FFFFFu), text.data(), text.size());
    __atomic_store_n(&g_psx_cycles, (uint64_t)0, __ATOMIC_RELAXED);
    psx_sched_resync();
    psx_timer_reset();
    psx_irq_reset();
    psx_icache_reset();
    ctx = CpuContext{};
    test_support::init_context(ctx);
    ctx.gpr[4] = iterations;
    ctx.gpr[29] = 0x801FFFF0u;
}

}  // namespace bench_workload
