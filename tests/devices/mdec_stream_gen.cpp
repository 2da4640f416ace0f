// Writes the guest program's MDEC data as assembly: the table and scale
// commands with their words, and the stream of the kit's guest frame.
#include <cstdio>

#include "tests/support/mdec_kit.h"

namespace {

void words(FILE *f, const char *label, const std::vector<uint32_t> &w) {
    std::fprintf(f, "    .globl %s\n    .balign 4\n%s:\n", label, label);
    for (size_t i = 0; i < w.size(); i++)
        std::fprintf(f, "%s0x%08X%s", i % 8 == 0 ? "    .word " : "", w[i], i % 8 == 7 || i + 1 == w.size() ? "\n" : ", ");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s out.S\n", argv[0]);
        return 2;
    }
    FILE *f = std::fopen(argv[1], "w");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    const mdeckit::Stream s = mdeckit::guest_frame();
    const std::vector<uint32_t> stream = mdeckit::pack(s.halfwords);
    std::fprintf(f, "/* Written by mdec_stream_gen. */\n    .section .rodata\n");
    words(f, "mdec_quant", mdeckit::quant_command(s.luma, s.chroma));
    words(f, "mdec_scale", mdeckit::scale_command(mdeckit::scale_table()));
    words(f, "mdec_stream_words", {(uint32_t)stream.size()});
    words(f, "mdec_stream", stream);
    const bool ok = std::ferror(f) == 0;
    return std::fclose(f) == 0 && ok ? 0 : 1;
}
