// The kernel's form of the RAM exception vector, for tests that hand a guest
// handler the interrupts: LUI k0 / ADDIU k0, k0 / JR k0 / NOP at 0x80000080.
#pragma once

#include <cstdint>

#include "core/mem.h"

namespace irq_test {

inline void install_ram_vector(uint32_t handler) {
    const uint32_t lo = handler & 0xFFFFu;
    const uint32_t hi = (handler >> 16) + ((lo & 0x8000u) ? 1u : 0u);
    psx_mem_write32(0x80000080u, 0x3C1A0000u | (hi & 0xFFFFu));
    psx_mem_write32(0x80000084u, 0x275A0000u | lo);
    psx_mem_write32(0x80000088u, 0x03400008u);
    psx_mem_write32(0x8000008Cu, 0);
}

}  // namespace irq_test
