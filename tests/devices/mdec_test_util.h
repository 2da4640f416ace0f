// What the MDEC tests share: commands by CPU writes, the status word and the
// output drained through channel 1's port (16x16 macroblock order) or the
// CPU's data port (8x8 blocks).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "devices/mdec.h"
#include "tests/support/mdec_kit.h"

namespace mdectest {

constexpr uint32_t kData = 0x1F801820u, kCtrl = 0x1F801824u;

inline void cmd(const std::vector<uint32_t> &words) {
    for (uint32_t w : words) psx_mdec_write32(kData, w);
}
inline uint32_t status() { return psx_mdec_read32(kCtrl); }
inline MdecStatus mstatus() {
    MdecStatus s;
    psx_mdec_get_status(&s);
    return s;
}
// Every output byte waiting, read a word at a time by channel 1 or by the CPU.
inline std::vector<uint8_t> drain(bool cpu = false) {
    const uint32_t n = mstatus().output_size - mstatus().output_pos;
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < n; i += 4) {
        const uint32_t w = cpu ? psx_mdec_read32(kData) : psx_mdec_dma_out_word();
        for (uint32_t b = 0; b < 4 && i + b < n; b++) out.push_back((uint8_t)(w >> (8 * b)));
    }
    return out;
}
inline std::vector<uint8_t> drain_cpu() { return drain(true); }
// A decode of these halfwords (an odd count is padded with 0xFE00).
inline void decode(const std::vector<uint16_t> &hw, uint32_t depth, bool is_signed = false, bool bit15 = false) {
    const std::vector<uint32_t> words = mdeckit::pack(hw);
    psx_mdec_write32(kData, mdeckit::decode_command((uint32_t)words.size(), depth, is_signed, bit15));
    cmd(words);
}

class MdecTest : public ::testing::Test {
protected:
    void SetUp() override {
        psx_mdec_reset();
        cmd(mdeckit::scale_command(mdeckit::scale_table()));
    }
};

}  // namespace mdectest
