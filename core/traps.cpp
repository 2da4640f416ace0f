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

constexpr uint32_t kCop0BadVaddr = 8;
constexpr uint32_t kExcAdEL = 4, kExcAdES = 5;

// Whether the instruction at pc stores (SB, SH, SWL, SW, SWR, SWCz): the
// address error is then AdES, else AdEL. The word is read from RAM or the
// BIOS image only.
bool stores_at(uint32_t pc) {
    const uint32_t p = pc & 0x1FFFFFFFu;
    if (pc >= 0xC0000000u || !(p < 0x800000u || (p >= 0x1FC00000u && p < 0x1FC80000u))) return false;
    const uint32_t op = psx_mem_read32_raw(pc & ~3u) >> 26;
    return (op >= 0x28 && op <= 0x2B) || op == 0x2E || (op >= 0x38 && op <= 0x3B);
}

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
    const bool store = stores_at(pc);
    // The exception as the console records it, for the last-run report.
    if (ctx) {
        ctx->cop0[PSX_COP0_CAUSE] = (ctx->cop0[PSX_COP0_CAUSE] & ~0x7Cu) | ((store ? kExcAdES : kExcAdEL) << 2);
        ctx->cop0[PSX_COP0_EPC] = pc;
        ctx->cop0[kCop0BadVaddr] = address;
    }
    char msg[1024];
    size_t n = 0;
    auto add = [&](int written) {
        if (written > 0) n += (size_t)written;
        if (n >= sizeof msg) n = sizeof msg - 1;
    };
    add(std::snprintf(msg, sizeof msg,
                      "%s: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                      "  Callback table at 0x800DFEE0:",
                      store ? "ADES" : "ADEL", address, pc, c.gpr[31], c.gpr[2], c.gpr[4], c.gpr[25], ++g_adel_hits));
    for (int i = 0; i <= 10; i++)
        add(std::snprintf(msg + n, sizeof msg - n, " [%d]=0x%08X", i, ram_word(0x800DFEE0u + 4u * (uint32_t)i)));
    add(std::snprintf(msg + n, sizeof msg - n, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                      ram_word(0x800DFF0Cu), c.gpr[16], c.gpr[17], c.gpr[18]));
    psx_crash_fatal(msg);
}
