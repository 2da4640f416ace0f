// The interpreted reference of the differential tests: linked with the empty
// game unit and run with PSX_FORCE_INTERP=1, it runs guest programs through
// the dispatcher and its block runner only, and prints each outcome:
//
//   recomp_reference DIR PROGRAM ENTRY...
//   -> "ENTRY finished r0..r31 hi lo sr ram_crc cycles" per entry (hex)
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/mem.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

int main(int argc, char **argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: recomp_reference DIR PROGRAM ENTRY...\n");
        return 2;
    }
    // Every page is interpreted; the switch is read once, so set it first.
    setenv("PSX_FORCE_INTERP", "1", 1);
    const Program p = load_program(argv[1], argv[2]);
    if (p.text.empty()) {
        std::fprintf(stderr, "recomp_reference: cannot read %s/%s.exe\n", argv[1], argv[2]);
        return 1;
    }
    for (int i = 3; i < argc; i++) {
        const uint32_t entry = p.at(argv[i]);
        if (!entry) {
            std::fprintf(stderr, "recomp_reference: no symbol %s\n", argv[i]);
            return 1;
        }
        CpuContext ctx{};
        reset_machine(ctx, p);
        const Outcome o = run_dispatched(ctx, entry);
        std::printf("%s %d", argv[i], o.finished ? 1 : 0);
        for (uint32_t r : o.gpr) std::printf(" %08" PRIX32, r);
        std::printf(" %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %08" PRIX32 " %" PRIX64 "\n", o.hi, o.lo, o.sr, o.ram_crc, o.cycles);
        psx_mem_set_sr_ptr(nullptr);
    }
    return 0;
}
