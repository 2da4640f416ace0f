// disc_writer: puts a PS-EXE on a disc the stand-in BIOS boots. Writes
// BASE.iso (cooked), BASE.bin (raw Mode 2) with BASE.cue, each holding
// SYSTEM.CNF and the program under the kit's product-code name, so the
// disc identifies with a serial and a region.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/disc_kit.h"

namespace {

std::string base_name(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A PS-EXE: its header and at most the 2 MiB of RAM it loads into.
constexpr uint64_t kMaxExeBytes = 2048 + (2u << 20);

// The program's bytes, from a regular file only (a FIFO would block, a device
// like /dev/zero never ends); why says what was wrong.
bool read_program(const std::string &path, disc_kit::Bytes *out, const char **why) {
    *why = "missing or empty";
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "a folder" : "not a regular file";
        close(fd);
        return false;
    }
    disc_kit::Bytes bytes;
    unsigned char buf[65536];
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *why = "read error";
            close(fd);
            return false;
        }
        if (n == 0) break;
        if (bytes.size() + (uint64_t)n > kMaxExeBytes) {
            *why = "larger than a PS-EXE can be";
            close(fd);
            return false;
        }
        bytes.insert(bytes.end(), buf, buf + n);
    }
    close(fd);
    *out = std::move(bytes);
    return !out->empty();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: disc_writer PROGRAM.EXE OUTPUT_BASE\n");
        return 2;
    }
    const std::string exe_path = argv[1], base = argv[2];
    disc_kit::Bytes exe;
    const char *why = "";
    if (!read_program(exe_path, &exe, &why)) {
        std::fprintf(stderr, "disc_writer: cannot read %s (%s)\n", exe_path.c_str(), why);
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
