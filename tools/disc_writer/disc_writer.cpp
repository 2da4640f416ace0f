// disc_writer: puts a PS-EXE on a disc the stand-in BIOS boots. Writes
// BASE.iso (cooked), BASE.bin (raw Mode 2) with BASE.cue, each holding
// SYSTEM.CNF and the program under the kit's product-code name, so the
// disc identifies with a serial and a region.
#include <cstdio>
#include <string>

#include "tests/support/disc_kit.h"

namespace {

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: disc_writer PROGRAM.EXE OUTPUT_BASE\n");
        return 2;
    }
    const std::string exe_path = argv[1], base = argv[2];
    const disc_kit::Bytes exe = disc_kit::read_file(exe_path);
    if (exe.empty()) {
        std::fprintf(stderr, "disc_writer: cannot read %s (missing or empty)\n", exe_path.c_str());
        return 1;
    }
    const std::vector<disc_kit::IsoFile> files = {
        {"SYSTEM.CNF", disc_kit::system_cnf()},
        {disc_kit::kExeName, exe},
    };
    const disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, files);
    const std::string cue =
        "FILE \"" + base_name(base) + ".bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
    if (!disc_kit::write_file(base + ".iso", iso) || !disc_kit::write_file(base + ".bin", disc_kit::raw_mode2(iso)) ||
        !disc_kit::write_text(base + ".cue", cue)) {
        std::fprintf(stderr, "disc_writer: cannot write %s.iso, .bin or .cue\n", base.c_str());
        return 1;
    }
    std::printf("disc_writer: %s.cue, %s.bin and %s.iso hold %s as %s\n", base.c_str(), base.c_str(), base.c_str(),
                exe_path.c_str(), disc_kit::kExeName);
    return 0;
}
