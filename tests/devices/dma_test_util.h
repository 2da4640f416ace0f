// What the DMA tests share: a machine with cleared RAM, the DMA and MDEC at
// reset, the fakes emptied, and short names for the registers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "core/mem.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "tests/support/dma_fakes.h"
#include "tests/support/guest_machine.h"

namespace dmatest {

constexpr uint32_t kDpcr = 0x1F8010F0u;
constexpr uint32_t kDicr = 0x1F8010F4u;
constexpr uint32_t madr(int ch) { return 0x1F801080u + 16u * (uint32_t)ch; }
constexpr uint32_t bcr(int ch) { return madr(ch) + 4u; }
constexpr uint32_t chcr(int ch) { return madr(ch) + 8u; }
// Every channel enabled, priorities as at reset.
constexpr uint32_t kAllEnabled = 0x0FEDCBA9u;

inline uint32_t rd(uint32_t a) { return psx_dma_read32(a); }
inline void wr(uint32_t a, uint32_t v) { psx_dma_write32(a, v); }
inline uint32_t ram(uint32_t a) { return psx_mem_read32(a & 0x1FFFFCu); }
inline void set_ram(uint32_t a, uint32_t v) { psx_mem_write32(a & 0x1FFFFCu, v); }

// Cycles advanced through the DMA alone, counting guest time as the
// scheduler would.
inline void tick(uint32_t n) {
    g_psx_cycles += n;
    psx_dma_tick(n);
}

inline bool busy(int ch) { return (rd(chcr(ch)) >> 24) & 1u; }

inline uint32_t dma_raises() {
    uint32_t n = 0;
    for (const dmafakes::Raise &r : dmafakes::raises())
        if (r.line == 3) n++;
    return n;
}

// Sets DICR's stored form directly through a snapshot round.
inline void seed_dicr(uint32_t stored) {
    uint8_t blob[PSX_DMA_SNAPSHOT_SIZE];
    psx_dma_snapshot_save(blob);
    blob[88] = (uint8_t)stored;
    blob[89] = (uint8_t)(stored >> 8);
    blob[90] = (uint8_t)(stored >> 16);
    blob[91] = (uint8_t)(stored >> 24);
    ASSERT_EQ(psx_dma_snapshot_restore(blob, sizeof blob), 1);
}

class DmaTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
        test_support::reset_time_and_interrupts();
        psx_dma_reset();
        psx_mdec_reset();
        dmafakes::reset();
    }
};

}  // namespace dmatest
