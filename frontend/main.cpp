// Program entry.
#include <cstdio>
#include <cstring>

#include "core/crc32.h"
#include "core/mem.h"

namespace {

constexpr const char *kDefaultBios = "bios/SCPH1001.BIN";
constexpr uint32_t kExpectedBiosCrc = 0x37157331;

void usage() {
    std::fprintf(stderr, "usage: corvane [--bios PATH] [PATH]\n");
}

}  // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::setvbuf(stderr, nullptr, _IOLBF, 0);
    std::printf("corvane: main() entered\n");

    const char *bios = kDefaultBios;
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], "--bios") == 0) {
            if (i + 1 >= argc) { usage(); return 1; }
            bios = argv[++i];
        } else if (argv[i][0] == '-') {
            usage();
            return 1;
        } else {
            bios = argv[i];
        }
    }

    psx_mem_load_bios(bios);
    uint32_t crc = psx_crc32(g_psx_bios, PSX_BIOS_SIZE);
    std::printf("corvane: BIOS %s loaded: crc32 %08X, word sum %08X\n", bios, crc, psx_mem_bios_checksum());
    if (crc != kExpectedBiosCrc)
        std::printf("corvane: BIOS crc32 differs from the expected %08X\n", kExpectedBiosCrc);
    std::printf("corvane: guest execution is not built yet; stopping after the BIOS load\n");
    return 0;
}
