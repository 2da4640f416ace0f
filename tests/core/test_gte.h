// Helpers shared by the GTE tests: register names and a zeroed context.
#pragma once

#include <cstdint>
#include <cstring>

#include "core/gte.h"

namespace gte_test {

// Data registers.
enum : uint32_t {
    VXY0 = 0, VZ0, VXY1, VZ1, VXY2, VZ2, RGBC, OTZ, IR0, IR1, IR2, IR3, SXY0, SXY1, SXY2, SXYP,
    SZ0, SZ1, SZ2, SZ3, RGB0, RGB1, RGB2, RES1, MAC0, MAC1, MAC2, MAC3, IRGB, ORGB, LZCS, LZCR
};
// Control registers.
enum : uint32_t {
    RT11RT12 = 0, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ,
    L11L12, L13L21, L22L23, L31L32, L33, RBK, GBK, BBK,
    LR1LR2, LR3LG1, LG2LG3, LB1LB2, LB3, RFC, GFC, BFC,
    OFX, OFY, H, DQA, DQB, ZSF3, ZSF4, FLAG
};

// Command words: funct plus the sf and lm bits and MVMVA's selectors.
constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;
constexpr uint32_t mvmva(uint32_t mx, uint32_t v, uint32_t cv) { return 0x12 | mx << 17 | v << 15 | cv << 13; }

enum : uint32_t {
    RTPS = 0x01, NCLIP = 0x06, OP = 0x0C, DPCS = 0x10, INTPL = 0x11, MVMVA = 0x12, NCDS = 0x13, CDP = 0x14,
    NCDT = 0x16, NCCS = 0x1B, CC = 0x1C, NCS = 0x1E, NCT = 0x20, SQR = 0x28, DCPL = 0x29, DPCT = 0x2A,
    AVSZ3 = 0x2D, AVSZ4 = 0x2E, RTPT = 0x30, GPF = 0x3D, GPL = 0x3E, NCCT = 0x3F
};

inline uint32_t pair(int32_t lo, int32_t hi) { return (uint32_t)(uint16_t)lo | (uint32_t)(uint16_t)hi << 16; }

inline void zero(CpuContext &ctx) { std::memset(&ctx, 0, sizeof ctx); }

// Stores a 3x3 matrix (row-major) in the five control words starting at base.
inline void set_matrix(CpuContext &ctx, uint32_t base, const int16_t m[9]) {
    uint32_t *c = ctx.gte_ctrl + base;
    c[0] = pair(m[0], m[1]);
    c[1] = pair(m[2], m[3]);
    c[2] = pair(m[4], m[5]);
    c[3] = pair(m[6], m[7]);
    c[4] = (uint16_t)m[8];
}

inline void set_vector(CpuContext &ctx, int n, int16_t x, int16_t y, int16_t z) {
    ctx.gte_data[2 * n] = pair(x, y);
    ctx.gte_data[2 * n + 1] = (uint16_t)z;
}

constexpr int16_t kIdentity[9] = {0x1000, 0, 0, 0, 0x1000, 0, 0, 0, 0x1000};

}  // namespace gte_test
