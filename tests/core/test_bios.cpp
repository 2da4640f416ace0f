// Loading the BIOS image: the first 524288 bytes of the file, a short or
// unreadable file ends the program with a message and status 1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/mem.h"

namespace {

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string temp_path(const char *name) {
    return ::testing::TempDir() + "corvane_" + std::to_string(getpid()) + "_" + name;
}

std::string write_file(const char *name, const std::vector<uint8_t> &bytes) {
    std::string path = temp_path(name);
    FILE *f = std::fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // An empty vector may return a null data pointer, so the write is skipped and the file stays
    // at zero length.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Word i of the image holds i: the word sum is 0 + 1 + ... + 131071 mod 2^32
// = 131071 * 65536 mod 2^32 = 0xFFFF0000.
std::vector<uint8_t> counting_image(size_t extra_bytes) {
    // Bytes past the image stay 0xFF. If the 4096 extra bytes were summed too, their 1024 words of
    // 0xFFFFFFFF would turn the checksum into 0xFFFEFC00.
    std::vector<uint8_t> v(PSX_BIOS_SIZE + extra_bytes, 0xFF);
    for (uint32_t i = 0; i < PSX_BIOS_SIZE / 4; i++) {
        // Words are stored low byte first: i = 0x1234 becomes 34 12 00 00.
        v[4 * i] = (uint8_t)i;
        v[4 * i + 1] = (uint8_t)(i >> 8);
        v[4 * i + 2] = (uint8_t)(i >> 16);
        v[4 * i + 3] = (uint8_t)(i >> 24);
    }
    return v;
}

}  // namespace

TEST(Bios, ExactImageLoadsAndClearsRam) {
    // Nonzero values planted before the load make the zero checks below prove that loading clears
    // both memories.
    g_psx_ram[0x1234] = 7;
    g_psx_scratchpad[0x10] = 8;
    std::string path = write_file("exact.bin", counting_image(0));
    psx_mem_load_bios(path.c_str());
    EXPECT_EQ(psx_mem_bios_checksum(), 0xFFFF0000u);
    EXPECT_EQ(g_psx_bios_checksum, 0xFFFF0000u);
    EXPECT_EQ(g_psx_ram[0x1234], 0);
    EXPECT_EQ(g_psx_scratchpad[0x10], 0);
    EXPECT_EQ(psx_mem_read32(0xBFC00004), 1u);
    // Offset 0x7FFFC is the last word of the image, 524284 / 4 = 131071.
    EXPECT_EQ(psx_mem_read32(0xBFC7FFFC), 131071u);
    std::remove(path.c_str());
}

TEST(Bios, LongerFileUsesTheFirst512KiB) {
    std::string path = write_file("long.bin", counting_image(4096));
    psx_mem_load_bios(path.c_str());
    EXPECT_EQ(psx_mem_bios_checksum(), 0xFFFF0000u);
    EXPECT_EQ(psx_mem_read32(0xBFC7FFFC), 131071u);
    std::remove(path.c_str());
}

TEST(BiosDeathTest, ShortFileIsFatalWithItsSize) {
    // One byte under the required size, the closest length that must still be rejected.
    std::string path = write_file("short.bin", std::vector<uint8_t>(524287, 0));
    const std::string expected = "FATAL: BIOS file " + path + " is 524287 bytes (expected 524288)\n";
    // The load runs in a child process, so its exit leaves this test alive to delete the file.
    // StrEq compares the child's whole stderr output, so extra text fails too.
    EXPECT_EXIT(psx_mem_load_bios(path.c_str()), ::testing::ExitedWithCode(1), ::testing::StrEq(expected));
    std::remove(path.c_str());
}

TEST(BiosDeathTest, EmptyFileIsFatal) {
    std::string path = write_file("empty.bin", {});
    const std::string expected = "FATAL: BIOS file " + path + " is 0 bytes (expected 524288)\n";
    EXPECT_EXIT(psx_mem_load_bios(path.c_str()), ::testing::ExitedWithCode(1), ::testing::StrEq(expected));
    std::remove(path.c_str());
}

TEST(BiosDeathTest, MissingFileIsFatal) {
    std::string path = temp_path("does_not_exist.bin");
    const std::string expected = "FATAL: cannot open BIOS file: " + path + "\n";
    EXPECT_EXIT(psx_mem_load_bios(path.c_str()), ::testing::ExitedWithCode(1), ::testing::StrEq(expected));
}

TEST(BiosDeathTest, DirectoryIsFatal) {
    std::string path = temp_path("dir");
    // On Linux, fopen can open a directory for reading and only the later read fails, yet the
    // message must match that of a missing file.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    const std::string expected = "FATAL: cannot open BIOS file: " + path + "\n";
    EXPECT_EXIT(psx_mem_load_bios(path.c_str()), ::testing::ExitedWithCode(1), ::testing::StrEq(expected));
    rmdir(path.c_str());
}
