// CRC-32. The table is a compile-time constant, so it is built before any
// thread (a disc-check worker, say) can call in.
#include "core/crc32.h"

#include <array>

namespace {

constexpr std::array<uint32_t, 256> make_table() {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[i] = c;
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTable = make_table();

}  // namespace

uint32_t psx_crc32_update(uint32_t crc, const void *data, size_t length) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    if (!p) return crc;
    for (size_t i = 0; i < length; i++) crc = (crc >> 8) ^ kTable[(crc ^ p[i]) & 0xFF];
    return crc;
}

uint32_t psx_crc32(const void *data, size_t length) {
    return ~psx_crc32_update(0xFFFFFFFFu, data, length);
}
