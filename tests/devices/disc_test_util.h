// Small helpers shared by the disc tests: a temporary folder per test, files
// of a given size with position-dependent bytes, and an owner for images.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "devices/disc_image.h"
#include "tests/support/disc_kit.h"

namespace disc_test {

// The byte every pattern file holds at offset o: it differs between nearby
// offsets, so a read from the wrong place never matches by accident.
inline uint8_t pattern_byte(int64_t o) { return static_cast<uint8_t>((o ^ (o >> 8) ^ (o >> 16)) * 7 + 3); }

inline std::vector<uint8_t> pattern(int64_t offset, size_t length) {
    std::vector<uint8_t> v(length);
    for (size_t i = 0; i < length; i++) v[i] = pattern_byte(offset + static_cast<int64_t>(i));
    return v;
}

inline const uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// A file of size bytes holding the pattern, sector 0 optionally starting with
// the sync bytes.
inline bool write_pattern_file(const std::string &path, int64_t size, bool sync) {
    std::vector<uint8_t> bytes = pattern(0, static_cast<size_t>(size));
    if (sync && size >= 12) std::copy(kSync, kSync + 12, bytes.begin());
    return disc_kit::write_file(path, bytes);
}

// A sparse file of size bytes (all zero but for the sync bytes at 0), for
// sizes no test could afford to write.
inline bool write_sparse_file(const std::string &path, int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, size) == 0;
    if (ok && size >= 12) ok = ::pwrite(fd, kSync, 12, 0) == 12;
    return ::close(fd) == 0 && ok;
}

struct DiscDeleter {
    void operator()(DiscImage *d) const {
        psx_disc_image_destroy(d);
        delete d;
    }
};
using DiscPtr = std::unique_ptr<DiscImage, DiscDeleter>;

inline DiscPtr open_disc(const std::string &path) { return DiscPtr(psx_disc_open(path.c_str())); }

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = disc_kit::make_temp_dir();
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override { disc_kit::remove_tree(dir_); }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

}  // namespace disc_test
