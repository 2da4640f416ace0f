// Build step: the code-generation hash of the overlay cache folder
// ("cg<version>_<hash>"). It is the CRC-32 of the text of the two headers
// native code is built against (the CPU context and the ABI table) followed
// by the code generator's version in decimal, so libraries of a build with
// another layout live in another folder. Writes a header defining
// PSX_OVERLAY_CG_HASH.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "core/crc32.h"
#include "overlay/overlay_abi.h"

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s psx_core.h overlay_abi.h out.h\n", argv[0]);
        return 2;
    }
    std::string text;
    for (int i = 1; i <= 2; i++) {
        std::ifstream f(argv[i], std::ios::binary);
        if (!f) {
            std::fprintf(stderr, "cannot read %s\n", argv[i]);
            return 1;
        }
        text.append(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    text += std::to_string(OVERLAY_CODEGEN_VERSION);
    const uint32_t hash = psx_crc32(text.data(), text.size());
    std::FILE *out = std::fopen(argv[3], "w");
    if (!out) return 1;
    std::fprintf(out, "/* Generated: CRC-32 of core/psx_core.h, overlay/overlay_abi.h and \"%d\". */\n"
                      "#pragma once\n#define PSX_OVERLAY_CG_HASH 0x%08Xu\n",
                 OVERLAY_CODEGEN_VERSION, hash);
    return std::fclose(out) == 0 ? 0 : 1;
}
