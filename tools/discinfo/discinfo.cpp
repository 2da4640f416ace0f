// discinfo: identifies a disc image and prints the record as one JSON line.
//
//   discinfo [--serial CODE] [--crc HEX] [--compute-crc] IMAGE
//
// --serial and --crc give the expected serial and CRC-32 to compare against;
// the CRC-32 is only computed with --compute-crc, as it reads the whole image.
// Exit status: 0 when the record has no error text, 1 when it has, 2 for a
// usage error.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/disc_info.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: discinfo [--serial CODE] [--crc HEX] [--compute-crc] IMAGE\n");
    return 2;
}

bool parse_hex32(const char *text, uint32_t *out) {
    if (!text || !*text) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 16);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFull || text[0] == '-') return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string path, serial;
    uint32_t crc = 0;
    bool compare = false, compute = false;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        if (arg == "--serial" && i + 1 < argc) {
            serial = argv[++i];
        } else if (arg == "--crc" && i + 1 < argc) {
            if (!parse_hex32(argv[++i], &crc)) return usage();
            compare = true;
        } else if (arg == "--compute-crc") {
            compute = true;
        } else if (!arg.empty() && arg[0] == '-') {
            return usage();
        } else if (path.empty()) {
            path = arg;
        } else {
            return usage();
        }
    }
    if (path.empty()) return usage();

    const DiscInfo info = psx_disc_identify(path, serial, crc, compare, compute);
    nlohmann::ordered_json j;
    j["opened"] = info.opened;
    j["pvd_found"] = info.pvd_found;
    j["volume_label"] = info.volume_label;
    j["serial"] = info.serial;
    j["region"] = info.region;
    j["serial_expected"] = info.serial_expected;
    j["serial_match"] = info.serial_match;
    j["crc_done"] = info.crc_done;
    j["crc32"] = info.crc32;
    j["crc_expected"] = info.crc_expected;
    j["crc_match"] = info.crc_match;
    j["error"] = info.error;
    j["warning"] = info.warning;
    // The label is raw disc bytes: anything that is not UTF-8 becomes U+FFFD.
    std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return info.error.empty() ? 0 : 1;
}
