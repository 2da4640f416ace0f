// System calls. The critical sections are served here; thread switches and
// the guest exception path come with the guest thread scheduler.
#include "core/threads.h"

#include <cstdio>

#include "core/traps.h"

int psx_syscall(CpuContext *ctx) {
    uint32_t &sr = ctx->cop0[PSX_COP0_SR];
    switch (ctx->gpr[4]) {
    case 1:  // EnterCriticalSection
        ctx->gpr[2] = sr & 1u;
        sr &= ~1u;
        ctx->pc = 0;
        return 0;
    case 2:  // ExitCriticalSection
        sr |= 0x401u;
        ctx->gpr[2] = 0;
        ctx->pc = 0;
        return 0;
    default: {
        uint32_t vector = ctx->read32 ? ctx->read32(0x80000080u) : 0;
        if (vector == 0) {
            char msg[96];
            std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", ctx->gpr[4], ctx->pc);
            psx_crash_fatal(msg);
        }
        ctx->pc = 0;
        return 0;
    }
    }
}

// The re-entry pair table and the recursion record come with the guest
// thread scheduler; until then the notes keep nothing.
void psx_thread_hot_pair_note(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_thread_note_recursion(CpuContext *, uint32_t, uint32_t, uint32_t) {}
