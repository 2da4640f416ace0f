// What tests and benchmarks that run guest programs share: the machine's
// time and interrupt state put back to power-on, and a power-on with a BIOS
// image.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/timers.h"
#include "devices/spu.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "tests/support/guest_context.h"

namespace test_support {

// Time 0, the scheduler, root counters and interrupt state as at power-on,
// no line raised or enabled, an empty instruction cache.
inline void reset_time_and_interrupts() {
    __atomic_store_n(&g_psx_cycles, (uint64_t)0, __ATOMIC_RELAXED);
    g_psx_sched_starve_acc = 0;
    g_psx_sched_sample_acc = 0;
    psx_sched_resync();
    psx_timer_reset();
    psx_irq_reset();
    g_psx_i_stat = 0;
    g_psx_i_mask = 0;
    psx_icache_reset();
}

// The machine at power-on with a BIOS image: RAM and scratchpad cleared,
// the image loaded, the GPU, time and interrupts reset, and the context as
// the program's entry builds it at the reset vector (BEV set, interrupts off).
inline void power_on(CpuContext &ctx, const char *bios_image) {
    std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
    std::memset(g_psx_scratchpad, 0, PSX_SCRATCHPAD_SIZE);
    psx_mem_load_bios(bios_image);
    psx_gpu_reset();
    psx_spu_reset();
    psx_dma_reset();
    psx_mdec_reset();
    reset_time_and_interrupts();
    psx_sio_reset();
    ctx = CpuContext{};
    init_context(ctx);
    ctx.pc = 0xBFC00000u;
    ctx.cop0[PSX_COP0_SR] = 0x00400000u;
}

}  // namespace test_support
