// Small helpers for building GP0 and GP1 words in GPU tests.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "gpu/gpu.h"

namespace gp0w {

// Vertex word: X in bits 0-10, Y in bits 16-26.
constexpr uint32_t vert(int32_t x, int32_t y) { return ((uint32_t)(y & 0x7FF) << 16) | (uint32_t)(x & 0x7FF); }

// 15-bit colour from 5-bit channels.
constexpr uint16_t rgb15(int r, int g, int b) { return (uint16_t)(r | g << 5 | b << 10); }

// GP0(E5) for a draw offset.
constexpr uint32_t offset(int32_t x, int32_t y) {
    return 0xE5000000u | ((uint32_t)(y & 0x7FF) << 11) | (uint32_t)(x & 0x7FF);
}

inline void gp0(std::initializer_list<uint32_t> words) {
    for (uint32_t w : words) psx_gpu_gp0_write(w);
}

}  // namespace gp0w
