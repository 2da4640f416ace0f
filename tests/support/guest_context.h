// A CPU context as the front end builds one for the guest: no pending load,
// the six memory slots on the bus's context accessors, and the status
// register handed to the bus for cache isolation.
#pragma once

#include "core/mem.h"

namespace test_support {

inline void init_context(CpuContext &ctx) {
    ctx.pending_load_reg = PSX_NO_LOAD_REG;
    ctx.read32 = psx_mem_read32;
    ctx.write32 = psx_mem_write32;
    ctx.read16 = psx_mem_read16;
    ctx.write16 = psx_mem_write16;
    ctx.read8 = psx_mem_read8;
    ctx.write8 = psx_mem_write8;
    psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
}

}  // namespace test_support
