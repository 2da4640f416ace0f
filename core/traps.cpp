// Crash lines and the exception traps: one line to "psx_crash.txt", then the
// fatal exit.
#include "core/traps.h"

#include <cstdio>
#include <cstring>

#include "core/mem.h"
#include "diagnostics/crash.h"

namespace {

// Game data words for the address-error report, read from the RAM image so
// that writing a crash report has no bus side effects.
uint32_t ram_word(uint32_t address) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (address & 0x1FFFFCu), 4);
    return v;
}

int g_adel_hits = 0;

}  // namespace

void psx_crash_fatal(const char *text) {
    if (!text) text = "";
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_crash_exit(text);
}

void psx_trap_break(CpuContext *, uint32_t code, uint32_t pc) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFFu);
    psx_crash_fatal(msg);
}

void psx_trap_overflow(CpuContext *ctx) {
    char msg[64];
    std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", ctx ? ctx->pc : 0u);
    psx_crash_fatal(msg);
}

void psx_trap_address_error(CpuContext *ctx, uint32_t address, uint32_t pc) {
    static const CpuContext empty{};
    const CpuContext &c = ctx ? *ctx : empty;
    char msg[1024];
    size_t n = 0;
    auto add = [&](int written) {
        if (written > 0) n += (size_t)written;
        if (n >= sizeof msg) n = sizeof msg - 1;
    };
    add(std::snprintf(msg, sizeof msg,
                      "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                      "  Callback table at 0x800DFEE0:",
                      address, pc, c.gpr[31], c.gpr[2], c.gpr[4], c.gpr[25], ++g_adel_hits));
    for (int i = 0; i <= 10; i++)
        add(std::snprintf(msg + n, sizeof msg - n, " [%d]=0x%08X", i, ram_word(0x800DFEE0u + 4u * (uint32_t)i)));
    add(std::snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      ram_word(0x800DFF0Cu), c.gpr[16], c.gpr[17], c.gpr[18]));
    psx_crash_fatal(msg);
}
