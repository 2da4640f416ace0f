// The disc fixture kit itself: later disc tests rely on its layout, so the
// layout is checked against the ISO9660 and CD sector rules by hand here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/disc_kit.h"

namespace {

uint32_t le32(const uint8_t *p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }
uint32_t be32(const uint8_t *p) { return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24; }

struct Record {
    std::string name;
    uint32_t extent, size;
    bool directory;
};

std::vector<Record> read_dir(const uint8_t *sector) {
    std::vector<Record> out;
    for (size_t at = 0; at < 2048 && sector[at] != 0; at += sector[at]) {
        const uint8_t *r = sector + at;
        EXPECT_EQ(le32(r + 2), be32(r + 6));
        EXPECT_EQ(le32(r + 10), be32(r + 14));
        out.push_back({std::string(reinterpret_cast<const char *>(r + 33), r[32]), le32(r + 2), le32(r + 10), (r[25] & 2) != 0});
    }
    return out;
}

TEST(DiscKit, IsoLayout) {
    std::vector<uint32_t> extents;
    const std::vector<disc_kit::IsoFile> files = disc_kit::default_files();
    const disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, files, &extents);
    // 16 system sectors, PVD, terminator, two path tables = 20; root at 20;
    // SYSTEM.CNF (under 2048 bytes) at 21; the PS-EXE (2048-byte header plus
    // one 2048-byte text block) at 22-23: 24 sectors.
    ASSERT_EQ(iso.size(), 24u * 2048);
    ASSERT_EQ(extents, (std::vector<uint32_t>{21, 22}));

    const uint8_t *pvd = &iso[16 * 2048];
    EXPECT_EQ(pvd[0], 1);
    EXPECT_EQ(std::memcmp(pvd + 1, "CD001", 5), 0);
    EXPECT_EQ(pvd[6], 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(pvd + 40), 32), "CORVANE KIT                     ");
    EXPECT_EQ(le32(pvd + 80), 24u);
    EXPECT_EQ(be32(pvd + 84), 24u);
    EXPECT_EQ(le32(pvd + 158), 20u);  // root directory record at 156
    EXPECT_EQ(le32(pvd + 166), 2048u);
    const uint8_t *term = &iso[17 * 2048];
    EXPECT_EQ(term[0], 255);
    EXPECT_EQ(std::memcmp(term + 1, "CD001", 5), 0);
    EXPECT_EQ(le32(pvd + 140), 18u);
    EXPECT_EQ(be32(pvd + 148), 19u);
    EXPECT_EQ(le32(&iso[18 * 2048 + 2]), 20u);
    EXPECT_EQ(be32(&iso[19 * 2048 + 2]), 20u);

    const std::vector<Record> root = read_dir(&iso[20 * 2048]);
    ASSERT_EQ(root.size(), 4u);
    EXPECT_EQ(root[0].name, std::string(1, '\0'));
    EXPECT_EQ(root[1].name, std::string(1, '\1'));
    EXPECT_TRUE(root[0].directory);
    EXPECT_EQ(root[0].extent, 20u);
    // Identifiers in byte order: "SCES..." before "SYSTEM...".
    EXPECT_EQ(root[2].name, "SCES_123.45;1");
    EXPECT_EQ(root[2].extent, 22u);
    EXPECT_EQ(root[2].size, 4096u);
    EXPECT_EQ(root[3].name, "SYSTEM.CNF;1");
    EXPECT_EQ(root[3].extent, 21u);
    EXPECT_EQ(root[3].size, files[0].data.size());

    const std::string cnf(reinterpret_cast<const char *>(&iso[21 * 2048]), files[0].data.size());
    EXPECT_EQ(cnf.rfind("BOOT = cdrom:\\SCES_123.45;1\r\n", 0), 0u);
    const uint8_t *exe = &iso[22 * 2048];
    EXPECT_EQ(std::memcmp(exe, "PS-X EXE", 8), 0);
    EXPECT_EQ(le32(exe + 0x10), 0x80010000u);  // pc
    EXPECT_EQ(le32(exe + 0x18), 0x80010000u);  // load address
    EXPECT_EQ(le32(exe + 0x1C), 2048u);        // text size
    EXPECT_EQ(le32(exe + 2048), 0x00000008u);  // jr $zero
}

TEST(DiscKit, RootDirectorySpillsIntoMoreSectors) {
    // 80 files cannot share one 2048-byte directory sector.
    std::vector<disc_kit::IsoFile> files;
    for (int i = 0; i < 80; i++) files.push_back({"F" + std::to_string(100 + i) + ".BIN", disc_kit::Bytes(10, 1)});
    std::vector<uint32_t> extents;
    const disc_kit::Bytes iso = disc_kit::cooked_iso("X", files, &extents);
    // Record length: 33 + 10 ("F100.BIN;1") + 1 pad byte (the identifier
    // length is even) = 44; "." and ".." take
    // 34 each: 68 + 45 x 44 = 2048 fills sector 20 exactly, 35 go to 21.
    EXPECT_EQ(le32(&iso[16 * 2048 + 166]), 4096u);
    EXPECT_EQ(extents.front(), 22u);
    EXPECT_EQ(read_dir(&iso[20 * 2048]).size(), 47u);
    EXPECT_EQ(read_dir(&iso[21 * 2048]).size(), 35u);
}

// GF(2^8) with x^8 + x^4 + x^3 + x^2 + 1, computed the long way.
uint8_t mul(uint8_t a, uint8_t b) {
    unsigned r = 0;
    for (int i = 0; i < 8; i++)
        if (b & (1 << i)) r ^= unsigned{a} << i;
    for (int i = 15; i >= 8; i--)
        if (r & (1u << i)) r ^= 0x11Du << (i - 8);
    return static_cast<uint8_t>(r);
}
uint8_t alpha_pow(int e) {
    uint8_t r = 1;
    for (int i = 0; i < e; i++) r = mul(r, 2);
    return r;
}

TEST(DiscKit, RawSectorLayoutEdcAndEcc) {
    std::vector<uint8_t> user(2048);
    for (size_t i = 0; i < user.size(); i++) user[i] = static_cast<uint8_t>(i * 13 + 5);
    uint8_t s[2352];
    disc_kit::fill_raw_sector(s, 16, user.data());
    const uint8_t sync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    EXPECT_EQ(std::memcmp(s, sync, 12), 0);
    // Sector 16 + 150 = 166 = 0 min 2 s 16 frames, in BCD; mode 2.
    EXPECT_EQ(s[12], 0x00);
    EXPECT_EQ(s[13], 0x02);
    EXPECT_EQ(s[14], 0x16);
    EXPECT_EQ(s[15], 2);
    const uint8_t sub[8] = {0, 0, 0x08, 0, 0, 0, 0x08, 0};
    EXPECT_EQ(std::memcmp(s + 16, sub, 8), 0);
    EXPECT_EQ(std::memcmp(s + 24, user.data(), 2048), 0);
    // A CRC register with zero start and no final inversion runs to zero over
    // the data followed by its own little-endian CRC.
    EXPECT_EQ(disc_kit::edc(s + 16, 2060), 0u);
    EXPECT_NE(le32(s + 2072), 0u);

    // Every P vector (24 words down a column, then its 2 parity words) and Q
    // vector (43 words along a diagonal, then 2 parity words) v of n symbols
    // satisfies sum v[i] = 0 and sum v[i] * alpha^(n-1-i) = 0, over the 2340
    // bytes after the sync with the header taken as zero.
    uint8_t area[2340];
    std::memcpy(area, s + 12, 2340);
    std::memset(area, 0, 4);
    for (int v = 0; v < 86; v++) {
        uint8_t s0 = 0, s1 = 0;
        for (int m = 0; m < 26; m++) {
            const uint8_t d = area[(v >> 1) * 2 + (v & 1) + 86 * m];
            s0 ^= d;
            s1 ^= mul(d, alpha_pow(25 - m));
        }
        EXPECT_EQ(s0, 0) << "P " << v;
        EXPECT_EQ(s1, 0) << "P " << v;
    }
    for (int v = 0; v < 52; v++) {
        uint8_t s0 = 0, s1 = 0;
        for (int m = 0; m < 45; m++) {
            // 43 data words along the diagonal (wrapping in the 2236 bytes
            // before the Q parity), then the two Q parity bytes of this vector.
            const int at = m < 43 ? ((v >> 1) * 86 + (v & 1) + 88 * m) % 2236 : 2236 + v + (m - 43) * 52;
            s0 ^= area[at];
            s1 ^= mul(area[at], alpha_pow(44 - m));
        }
        EXPECT_EQ(s0, 0) << "Q " << v;
        EXPECT_EQ(s1, 0) << "Q " << v;
    }
}

TEST(DiscKit, RawImageAddressesEverySector) {
    const disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, disc_kit::default_files());
    const disc_kit::Bytes raw = disc_kit::raw_mode2(iso);
    ASSERT_EQ(raw.size(), iso.size() / 2048 * 2352);
    // Sector 23 + 150 = 173 = 00:02:23.
    EXPECT_EQ(raw[23 * 2352 + 13], 0x02);
    EXPECT_EQ(raw[23 * 2352 + 14], 0x23);
    EXPECT_EQ(std::memcmp(&raw[23 * 2352 + 24], &iso[23 * 2048], 2048), 0);
}

TEST(DiscKit, MsfAndCueText) {
    EXPECT_EQ(disc_kit::msf(0), "00:00:00");
    EXPECT_EQ(disc_kit::msf(23400), "05:12:00");  // 5 x 4500 + 12 x 75
    EXPECT_EQ(disc_kit::msf(449999), "99:59:74");
    EXPECT_EQ(disc_kit::two_track_cue("a.bin", 24),
              "FILE \"a.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n  TRACK 02 AUDIO\n"
              "    INDEX 00 00:00:24\n    INDEX 01 00:02:24\n");
}

}  // namespace
