// Disc identification. Opens the image with its own descriptor (the backend's
// image object belongs to the CD-ROM controller) and reads cue sheets by the
// backend's rules, so both agree on which file a cue sheet means.
#include "devices/disc_info.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>

#include "core/crc32.h"
#include "devices/disc_image.h"

namespace {

constexpr int64_t kRawPvdOffset = 37656;     // user data of sector 16 in 2352-byte sectors
constexpr int64_t kCookedPvdOffset = 32768;  // sector 16 in 2048-byte sectors
constexpr size_t kPvdBytes = 2048;
constexpr size_t kScanLimit = 16777216;  // enough to cover the boot configuration file
constexpr size_t kCrcChunk = 1048576;
constexpr size_t kMaxBootToken = 33;

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::string upper_copy(std::string_view s) {
    std::string out(s);
    for (char &c : out) c = upper(c);
    return out;
}

bool is_pvd(const uint8_t *b) { return b[0] == 1 && std::memcmp(b + 1, "CD001", 5) == 0 && b[6] == 1; }

// The product code in the first boot reference that has one, e.g.
// "cdrom:\SLUS_012.34;1" gives "SLUS-01234"; "" when none does.
std::string find_serial(const uint8_t *data, size_t n) {
    static const char kKey[] = "CDROM:";
    for (size_t i = 0; i + 6 < n; i++) {
        bool hit = true;
        for (size_t k = 0; k < 6 && hit; k++) hit = upper(static_cast<char>(data[i + k])) == kKey[k];
        if (!hit) continue;
        size_t j = i + 6;
        while (j < n && (data[j] == '\\' || data[j] == '/')) j++;
        std::string token;
        while (j < n && token.size() < kMaxBootToken) {
            const char c = static_cast<char>(data[j]);
            if (c == '\0' || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';') break;
            token.push_back(c);
            j++;
        }
        const size_t slash = token.find_last_of("\\/");
        if (slash != std::string::npos) token.erase(0, slash + 1);
        std::string code;
        for (char c : token)
            if (is_letter(c) || is_digit(c)) code.push_back(upper(c));
        if (code.size() < 9) continue;
        if (!std::all_of(code.begin(), code.begin() + 4, is_letter)) continue;
        if (!std::all_of(code.begin() + 4, code.begin() + 9, is_digit)) continue;
        return code.substr(0, 4) + "-" + code.substr(4, 5);
    }
    return {};
}

bool contains(const uint8_t *data, size_t n, const std::string &needle) {
    if (needle.empty() || needle.size() > n) return false;
    const char *begin = reinterpret_cast<const char *>(data);
    const char *end = begin + n;
    return std::search(begin, end, std::boyer_moore_horspool_searcher(needle.begin(), needle.end())) != end;
}

// The expected serial is found as it is written, as it appears in disc file
// names ("SLUS-01234" as "SLUS_012.34"), or equals the serial found.
bool serial_matches(const uint8_t *data, size_t n, const std::string &expected, const std::string &found) {
    const std::string e = upper_copy(expected);
    std::string alt = e;
    if (e.size() == 10 && e[4] == '-') alt = e.substr(0, 4) + "_" + e.substr(5, 3) + "." + e.substr(8, 2);
    return contains(data, n, e) || contains(data, n, alt) || e == found;
}

}  // namespace

const char *psx_disc_region_from_serial(std::string_view serial) {
    if (serial.size() < 4) return "";
    const std::string p = upper_copy(serial.substr(0, 4));
    static const struct {
        const char *prefix;
        const char *region;
    } kTable[] = {
        {"SCUS", "NTSC-U"}, {"SLUS", "NTSC-U"}, {"LSP9", "NTSC-U"},
        {"SCES", "PAL"},    {"SLES", "PAL"},    {"SCED", "PAL"},    {"SLED", "PAL"},
        {"SCPS", "NTSC-J"}, {"SLPS", "NTSC-J"}, {"SLPM", "NTSC-J"}, {"SCPM", "NTSC-J"}, {"ESPM", "NTSC-J"},
    };
    for (const auto &row : kTable)
        if (p == row.prefix) return row.region;
    return "";
}

std::string psx_disc_resolve_cue(const std::string &path) {
    if (!psx_disc_is_cue_path(path)) return path;
    std::string found;
    const bool read = psx_disc_cue_lines(path, [&](std::string_view line) {
        const std::string name = psx_disc_cue_file_name(line);
        if (name.empty()) return true;
        found = psx_disc_cue_locate(path, name);
        return false;  // the first named file is the image
    });
    if (!read || found.empty()) return path;
    return found;
}

DiscInfo psx_disc_identify(const std::string &path, const std::string &expected_serial, uint32_t expected_crc,
                           bool compare_crc, bool compute_crc) {
    DiscInfo info;
    info.serial_expected = !expected_serial.empty();
    info.crc_expected = compare_crc;

    const int fd = psx_disc_file_open(psx_disc_resolve_cue(path));
    if (fd < 0) {
        info.error = kDiscErrorOpen;
        return info;
    }
    info.opened = true;
    const int64_t size = std::max<int64_t>(psx_disc_file_size(fd), 0);
    // The cue's track mode fixes the sector size: a cut last sector is
    // ignored, which the player should hear about.
    if (const int32_t bytes = psx_disc_cue_sector_bytes(path); bytes > 0 && size % bytes != 0)
        info.warning = "the image is not a whole number of " + std::to_string(bytes) +
                       "-byte sectors; the last " + std::to_string(size % bytes) + " bytes are ignored";

    uint8_t pvd[kPvdBytes];
    bool found = false;
    if (size > kRawPvdOffset + static_cast<int64_t>(kPvdBytes) - 1)
        found = psx_disc_file_read(fd, kRawPvdOffset, pvd, kPvdBytes) == kPvdBytes && is_pvd(pvd);
    if (!found && size > kCookedPvdOffset + static_cast<int64_t>(kPvdBytes) - 1)
        found = psx_disc_file_read(fd, kCookedPvdOffset, pvd, kPvdBytes) == kPvdBytes && is_pvd(pvd);
    if (!found) {
        info.error = kDiscErrorNoPvd;
        info.region = psx_disc_region_from_serial(expected_serial);
        ::close(fd);
        return info;
    }
    info.pvd_found = true;
    info.volume_label.assign(reinterpret_cast<const char *>(pvd + 40), 32);
    while (!info.volume_label.empty() && (info.volume_label.back() == ' ' || info.volume_label.back() == '\t'))
        info.volume_label.pop_back();

    const size_t scan_bytes = static_cast<size_t>(std::min<int64_t>(size, kScanLimit));
    std::unique_ptr<uint8_t[]> scan(new (std::nothrow) uint8_t[scan_bytes]);
    if (!scan || psx_disc_file_read(fd, 0, scan.get(), scan_bytes) != scan_bytes) {
        info.error = kDiscErrorScan;
    } else {
        info.serial = find_serial(scan.get(), scan_bytes);
        if (info.serial_expected)
            info.serial_match = serial_matches(scan.get(), scan_bytes, expected_serial, info.serial);
    }
    scan.reset();
    info.region = psx_disc_region_from_serial(info.serial.empty() ? std::string_view(expected_serial)
                                                                  : std::string_view(info.serial));

    if (compute_crc) {
        std::unique_ptr<uint8_t[]> chunk(new (std::nothrow) uint8_t[kCrcChunk]);
        uint32_t reg = 0xFFFFFFFFu;
        int64_t total = 0;
        // Stop once past the size: a file that grows is no more checkable
        // than one that comes up short.
        while (chunk && total <= size) {
            const size_t got = psx_disc_file_read(fd, total, chunk.get(), kCrcChunk);
            if (got == 0) break;
            reg = psx_crc32_update(reg, chunk.get(), got);
            total += static_cast<int64_t>(got);
        }
        // A checksum of part of the file would be a wrong answer: report
        // "not computed" (no error text) unless every byte was folded in.
        if (chunk && total == size) {
            info.crc_done = true;
            info.crc32 = ~reg;
            if (info.crc_expected) info.crc_match = info.crc32 == expected_crc;
        }
    }
    ::close(fd);
    return info;
}
