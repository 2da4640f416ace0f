// libFuzzer target over cue sheets and disc image headers. Both readers take
// paths, so each input is written out as a cue sheet and an image file in a
// private folder and then opened, read and identified.
//
// Input: the cue text up to the first NUL byte; after it, a flags byte, a
// sector count byte, up to 16 bytes for the start of sector 0 (sync or not),
// and the rest for the volume descriptor position (where the serial scan
// also sees it).
//   flags bit 0: 2352-byte sectors (else 2048)   bit 1: 5 trailing bytes
//   bit 2: descriptor at the raw position 37656 (else 32768)
//   bit 4: image named "IMG.BIN" (else "img.bin")  bit 5: cue named "DISC.Cue"
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "devices/disc_image.h"
#include "devices/disc_info.h"

namespace {

std::string g_dir;

void remove_dir() {
    std::error_code ec;
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir, ec);
}

void write_file(const std::string &path, const void *data, size_t size) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char *>(data), static_cast<std::streamsize>(size));
}

void exercise(const std::string &path) {
    DiscImage *d = psx_disc_open(path.c_str());
    if (d) {
        static uint8_t buf[2352];
        const int32_t count = psx_disc_sector_count(d);
        for (int32_t lba : {0, 1, 16, count - 1, count, -1, INT32_MAX}) {
            psx_disc_read_sector(d, lba, buf);
            psx_disc_read_raw_sector(d, lba, buf, sizeof buf);
        }
        for (int32_t t = 0; t <= 3; t++) psx_disc_track_start(d, t);
        psx_disc_track_start(d, 99);
        psx_disc_track_count(d);
        psx_disc_image_volume_label(d);
        psx_disc_image_destroy(d);
        delete d;
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::error_code ec;
    std::string tmpl = (std::filesystem::temp_directory_path(ec) / "corvane-fuzz-XXXXXX").string();
    if (ec || !mkdtemp(tmpl.data())) std::abort();
    g_dir = tmpl;
    std::atexit(remove_dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const uint8_t *nul = size ? static_cast<const uint8_t *>(std::memchr(data, 0, size)) : nullptr;
    const size_t cue_len = nul ? static_cast<size_t>(nul - data) : size;
    const std::string_view cue(reinterpret_cast<const char *>(data), cue_len);
    // Cue sheets may name any file; keep the fuzzer away from the host's
    // special files (a kernel memory image can be a huge "regular" file).
    for (const char *avoid : {"/proc", "/sys", "/dev"})
        if (cue.find(avoid) != std::string_view::npos) return 0;

    const uint8_t *rest = nul ? nul + 1 : data + size;
    size_t rest_len = static_cast<size_t>(data + size - rest);
    auto take = [&](size_t n) {
        n = std::min(n, rest_len);
        const uint8_t *p = rest;
        rest += n;
        rest_len -= n;
        return std::string_view(reinterpret_cast<const char *>(p), n);
    };
    const std::string_view flags_b = take(1), count_b = take(1), head = take(16), body = take(2048);
    const uint8_t flags = flags_b.empty() ? 0 : static_cast<uint8_t>(flags_b[0]);
    const size_t sectors = count_b.empty() ? 0 : static_cast<uint8_t>(count_b[0]) % 48;
    const size_t sector_bytes = (flags & 1) ? 2352 : 2048;
    std::vector<uint8_t> image(sectors * sector_bytes + ((flags & 2) ? 5 : 0), 0);
    std::copy_n(head.begin(), std::min(head.size(), image.size()), image.begin());
    const size_t pvd_at = (flags & 4) ? 37656 : 32768;
    if (pvd_at < image.size())
        std::copy_n(body.begin(), std::min(body.size(), image.size() - pvd_at), image.begin() + static_cast<ptrdiff_t>(pvd_at));

    const std::string image_path = g_dir + ((flags & 16) ? "/IMG.BIN" : "/img.bin");
    const std::string cue_path = g_dir + ((flags & 32) ? "/DISC.Cue" : "/disc.cue");
    write_file(image_path, image.data(), image.size());
    write_file(cue_path, cue.data(), cue.size());

    exercise(cue_path);
    exercise(image_path);
    psx_disc_identify(cue_path, std::string(cue.substr(0, 16)), 0, true, false);
    psx_disc_identify(image_path, "SLUS-01234", 0x12345678u, true, true);
    psx_disc_resolve_cue(cue_path);
    psx_disc_region_from_serial(cue);

    std::error_code ec;
    std::filesystem::remove(image_path, ec);
    std::filesystem::remove(cue_path, ec);
    return 0;
}
