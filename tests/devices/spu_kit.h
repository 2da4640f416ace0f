// What the SPU tests share: register writes through the bus, ADPCM blocks
// uploaded through the transfer FIFO, voice set-up, rendering, and the
// saved state read back by its documented layout.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/psx_core.h"
#include "devices/spu.h"
#include "tests/support/wav_dump.h"

namespace spu_kit {

constexpr uint32_t kMainL = 0x1F801D80, kMainR = 0x1F801D82;
constexpr uint32_t kKonLo = 0x1F801D88, kKonHi = 0x1F801D8A, kKoffLo = 0x1F801D8C, kKoffHi = 0x1F801D8E;
constexpr uint32_t kEndxLo = 0x1F801D9C, kEndxHi = 0x1F801D9E;
constexpr uint32_t kTransfer = 0x1F801DA6, kFifo = 0x1F801DA8, kCtrl = 0x1F801DAA, kStat = 0x1F801DAE;
constexpr uint32_t kCdVolL = 0x1F801DB0, kCdVolR = 0x1F801DB2;
// Voice register offsets.
constexpr uint32_t kVolL = 0x0, kVolR = 0x2, kPitch = 0x4, kStart = 0x6, kAdsrLo = 0x8, kAdsrHi = 0xA, kLevel = 0xC,
                   kRepeat = 0xE;

// Offsets in the saved state blob.
constexpr uint32_t kSnapVoices = 512, kSnapTransfer = 2720, kSnapKeyOnCount = 2724, kSnapEndx = 2728;

inline uint32_t vreg(int voice, uint32_t off) { return 0x1F801C00u + 16u * (uint32_t)voice + off; }
inline void w16(uint32_t a, uint32_t v) { psx_mem_write16(a, v & 0xFFFF); }
inline uint16_t r16(uint32_t a) { return (uint16_t)psx_mem_read16(a); }

// A 16-byte ADPCM block: header (shift low nibble, filter high nibble),
// flags, then 28 signed nibbles, low nibble first.
using Block = std::array<uint8_t, 16>;
inline Block block(uint8_t header, uint8_t flags, const std::array<int, 28> &nibbles) {
    Block b{};
    b[0] = header;
    b[1] = flags;
    for (int i = 0; i < 28; i++) b[2 + i / 2] |= (uint8_t)((nibbles[i] & 0xF) << ((i & 1) * 4));
    return b;
}
// Nibbles -8, -7, ..., 7, -8, ..., 3: every value, in order.
inline std::array<int, 28> ramp_nibbles() {
    std::array<int, 28> n;
    for (int i = 0; i < 28; i++) n[i] = (i % 16) - 8;
    return n;
}
inline Block filled(uint8_t header, uint8_t flags, int nibble) {
    std::array<int, 28> n;
    n.fill(nibble);
    return block(header, flags, n);
}

// Through the transfer address (units of 8 bytes) and the FIFO, low byte first.
inline void upload(uint32_t addr, const uint8_t *bytes, size_t n) {
    w16(kTransfer, addr / 8);
    for (size_t i = 0; i < n; i += 2) w16(kFifo, (uint32_t)bytes[i] | (uint32_t)(i + 1 < n ? bytes[i + 1] : 0) << 8);
}
inline void upload(uint32_t addr, const Block &b) { upload(addr, b.data(), b.size()); }

struct Voice {
    uint32_t start = 0x1000, repeat = 0;
    uint16_t pitch = 0x1000, vol_l = 0x3FFF, vol_r = 0x3FFF, adsr_lo = 0x00F0, adsr_hi = 0;
};
inline void setup(int v, const Voice &s) {
    w16(vreg(v, kVolL), s.vol_l);
    w16(vreg(v, kVolR), s.vol_r);
    w16(vreg(v, kPitch), s.pitch);
    w16(vreg(v, kStart), s.start / 8);
    w16(vreg(v, kRepeat), s.repeat / 8);
    w16(vreg(v, kAdsrLo), s.adsr_lo);
    w16(vreg(v, kAdsrHi), s.adsr_hi);
}
inline void key_on(int v) { w16(v < 16 ? kKonLo : kKonHi, 1u << (v & 15)); }
inline void key_off(int v) { w16(v < 16 ? kKoffLo : kKoffHi, 1u << (v & 15)); }
// SPUCNT 0xC000: on and not muted.
inline void enable(uint16_t main = 0x3FFF, uint16_t ctrl = 0xC000) {
    w16(kMainL, main);
    w16(kMainR, main);
    w16(kCtrl, ctrl);
}

inline std::vector<int16_t> &rendered() {
    static std::vector<int16_t> all;
    return all;
}
// Renders n frames; everything a test renders is kept for its WAV file.
inline std::vector<int16_t> render(int n) {
    std::vector<int16_t> out(2 * (size_t)n);
    psx_spu_render(out.data(), n);
    rendered().insert(rendered().end(), out.begin(), out.end());
    return out;
}

inline std::vector<uint8_t> save() {
    std::vector<uint8_t> b(PSX_SPU_SNAPSHOT_BYTES);
    psx_spu_snapshot_save(b.data());
    return b;
}
inline SpuVoice saved_voice(int v) {
    const std::vector<uint8_t> b = save();
    SpuVoice s;
    std::memcpy(&s, b.data() + kSnapVoices + 92 * v, sizeof s);
    return s;
}
inline uint32_t saved_u32(uint32_t off) {
    const std::vector<uint8_t> b = save();
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}
inline SpuVoiceInfo voice_info(int v) {
    SpuVoiceInfo i;
    psx_spu_get_voice(v, &i);
    return i;
}

// The mix of one voice at full volumes, by the rules: the sample scaled by
// the level, by the voice volume, then by the main volume.
inline int16_t mixed(int32_t sample, int32_t level, int32_t vol = 0x3FFF, int32_t main = 0x3FFF) {
    const int32_t g = (sample * level) >> 15;
    const int64_t sum = (vol * g) >> 14;
    int64_t o = (sum * main) >> 14;
    return (int16_t)(o < -32768 ? -32768 : o > 32767 ? 32767 : o);
}

// Every test starts from a reset SPU with the float path off.
class Spu : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("PSX_AUDIO_SHADOW");
        psx_spu_set_hq(0);
        psx_spu_reset();
        rendered().clear();
    }
    void TearDown() override { test_support::wav_dump(rendered()); }
};

}  // namespace spu_kit
