/*
 * Holds the one-shot checksum to fixed values, checks that a two-part update gives the same
 * result, and pins the context size reported through a C-linkage function.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/crc32.h"

extern "C" size_t corvane_c_context_size(void);

TEST(Crc32, StandardCheckValue) {
    EXPECT_EQ(psx_crc32("123456789", 9), 0xCBF43926u);
}

TEST(Crc32, EmptyBufferIsZero) {
    EXPECT_EQ(psx_crc32("", 0), 0u);
    EXPECT_EQ(psx_crc32(nullptr, 0), 0u);
}

TEST(Crc32, KnownValues) {
    // Values of the standard CRC-32 (zlib, Ethernet) from its published tables.
    struct Row { const char *text; uint32_t crc; } rows[] = {
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const Row &r : rows) EXPECT_EQ(psx_crc32(r.text, std::strlen(r.text)), r.crc) << r.text;
}

TEST(Crc32, IncrementalUpdateEqualsOneShot) {
    std::string data;
    // The odd step 37 visits all 256 byte values before repeating, so 1000 bytes include zeros and
    // values above 0x7F.
    for (int i = 0; i < 1000; i++) data.push_back(static_cast<char>((i * 37 + 11) & 0xFF));
    const uint32_t whole = psx_crc32(data.data(), data.size());
    for (size_t split : {size_t{0}, size_t{1}, size_t{9}, size_t{500}, size_t{999}, size_t{1000}}) {
        // The running value starts at all ones and is inverted only after the last piece; splits 0
        // and 1000 leave one piece empty.
        uint32_t c = psx_crc32_update(0xFFFFFFFFu, data.data(), split);
        c = psx_crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(~c, whole) << "split at " << split;
    }
}

TEST(CpuContext, CHeaderAgreesOnSize) {
    EXPECT_EQ(corvane_c_context_size(), 664u);
}
