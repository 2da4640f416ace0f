// Snapshot sections of faked devices. A test that fakes a device must also
// own its section calls: the snapshot code refers to them, and pulling the
// real device in for them would define its faked functions twice.
#pragma once

#include <cstdint>
#include <cstring>

#define CORVANE_FAKE_SECTION(dev, bytes)                                                      \
    extern "C" uint32_t psx_##dev##_snapshot_size(void) { return bytes; }                    \
    extern "C" void psx_##dev##_snapshot_save(uint8_t *dst) {                                \
        if (dst) std::memset(dst, 0, bytes);                                                 \
    }                                                                                        \
    extern "C" int32_t psx_##dev##_snapshot_restore(const uint8_t *src, uint32_t size) {     \
        return src && size == bytes ? 1 : 0;                                                 \
    }
