// Disc identification when the file yields fewer bytes than its size says (a
// dump on a failing drive or a network share that drops out). This program is
// linked with every pread call routed through the wrapper below, which can
// end the file early.
#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "devices/disc_image.h"
#include "devices/disc_info.h"
#include "tests/devices/disc_test_util.h"
#include "tests/support/disc_kit.h"

extern "C" ssize_t __real_pread(int fd, void *buf, size_t count, off_t offset);

namespace {
// Bytes at or beyond this offset are never delivered; -1 delivers everything.
off_t g_readable_end = -1;
}  // namespace

extern "C" ssize_t __wrap_pread(int fd, void *buf, size_t count, off_t offset) {
    if (g_readable_end >= 0) {
        if (offset >= g_readable_end) return 0;
        count = std::min<size_t>(count, static_cast<size_t>(g_readable_end - offset));
    }
    return __real_pread(fd, buf, count, offset);
}

namespace {

using namespace disc_test;

class DiscFaultTest : public TempDirTest {
protected:
    void TearDown() override {
        g_readable_end = -1;
        TempDirTest::TearDown();
    }
    // The kit's ISO grown to `size` bytes (zeros after the files).
    std::string kit_iso(int64_t size) {
        disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, disc_kit::default_files());
        iso.resize(static_cast<size_t>(size), 0);
        EXPECT_TRUE(disc_kit::write_file(path("kit.iso"), iso));
        return path("kit.iso");
    }
};

TEST_F(DiscFaultTest, CrcOfAPartialReadIsNotReported) {
    // 20 MiB image: the first 16 MiB scan succeeds, the CRC pass stops at 18 MiB.
    const std::string p = kit_iso(20 << 20);
    g_readable_end = 18 << 20;
    const DiscInfo info = psx_disc_identify(p, disc_kit::kSerial, 0x12345678u, true, true);
    EXPECT_TRUE(info.pvd_found);
    EXPECT_EQ(info.serial, disc_kit::kSerial);
    EXPECT_TRUE(info.serial_match);
    EXPECT_TRUE(info.crc_expected);
    EXPECT_FALSE(info.crc_done);
    EXPECT_FALSE(info.crc_match);
    EXPECT_EQ(info.crc32, 0u);
    EXPECT_EQ(info.error, "");  // "not computable", which the launcher tells apart from an error
}

TEST_F(DiscFaultTest, ScanThatComesUpShort) {
    // The descriptor (bytes 32768-34815) reads; the scan of the first 100000
    // bytes gets only 40000. The region then comes from the expected serial,
    // and the CRC (also short) is not reported.
    const std::string p = kit_iso(100000);
    g_readable_end = 40000;
    const DiscInfo info = psx_disc_identify(p, "SLPS-00001", 0, false, true);
    EXPECT_TRUE(info.opened);
    EXPECT_TRUE(info.pvd_found);
    EXPECT_EQ(info.volume_label, disc_kit::kLabel);
    EXPECT_EQ(info.error, kDiscErrorScan);
    EXPECT_EQ(info.serial, "");
    EXPECT_FALSE(info.serial_match);
    EXPECT_EQ(info.region, "NTSC-J");
    EXPECT_FALSE(info.crc_done);
}

TEST_F(DiscFaultTest, WholeFileStillChecksums) {
    // The wrapper off: the same image gets its CRC (the faults above come from
    // the short reads, not the image).
    const std::string p = kit_iso(100000);
    const DiscInfo info = psx_disc_identify(p, "", 0, false, true);
    EXPECT_TRUE(info.crc_done);
    EXPECT_EQ(info.error, "");
}

TEST_F(DiscFaultTest, ShortSectorReadFailsAndTheNextSucceeds) {
    const std::string p = kit_iso(100 * 2048);
    DiscPtr d = open_disc(p);
    ASSERT_NE(d, nullptr);
    uint8_t buf[2048];
    // Sector 40 lies past what the open read ahead of the volume descriptor
    // (sectors 16-31), so its read reaches the file.
    g_readable_end = 40 * 2048 + 100;
    EXPECT_FALSE(psx_disc_read_sector(d.get(), 40, buf));
    EXPECT_TRUE(psx_disc_read_sector(d.get(), 39, buf));
    g_readable_end = -1;
    EXPECT_TRUE(psx_disc_read_sector(d.get(), 40, buf));
    EXPECT_EQ(buf[0], 0);
}

TEST_F(DiscFaultTest, SectorsAfterTheFirstComeFromOneRead) {
    // Sector after sector, one file read serves 16: the second and later
    // reads of a window find nothing missing even with the file cut off.
    disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, disc_kit::default_files());
    iso.resize(100 * 2048, 0);
    const std::string p = kit_iso(100 * 2048);
    DiscPtr d = open_disc(p);
    ASSERT_NE(d, nullptr);
    uint8_t buf[2048];
    ASSERT_TRUE(psx_disc_read_sector(d.get(), 16, buf));
    g_readable_end = 0;
    for (int32_t lba = 17; lba < 32; lba++) {
        ASSERT_TRUE(psx_disc_read_sector(d.get(), lba, buf)) << lba;
        const size_t at = (size_t)lba * 2048;
        EXPECT_TRUE(std::equal(buf, buf + 2048, iso.begin() + (ptrdiff_t)at)) << lba;
    }
    EXPECT_FALSE(psx_disc_read_sector(d.get(), 32, buf));
}

}  // namespace
