// A BIOS unit written by hand exactly as the translator emits one, from the
// words in guest_code.h: translated functions (context), entry thunks, the
// miss thunk, the sorted entry table with its count and the static
// initialiser. Kernel code is keyed by its RAM address and resumes at ROM
// labels; ROM and shell code are keyed by their ROM address.
#include "core/psx_core.h"
#include "tests/support/units/unit_support.h"

namespace {

// Kernel 0x5C4 (ROM 0xBFC100C4): ori v1, zero, 0xA0; jr ra; nop
void func_000005C4(CpuContext *ctx) {
    psx_trace_stack_guard(0x000005C4u);
    if (ctx->pc != 0) ctx->pc = 0;  // no resume labels
    psx_icache_fetch(ctx, 0x000005C4u);
    psx_insn_step(ctx, (1u << 3) | 1u);
    ctx->gpr[3] = 0xA0u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// Kernel 0xC80 (ROM 0xBFC10780), resume label 0xBFC107C0 (RAM 0xCC0):
//   0xC80: ori v0, zero, 0xC80; jr ra; nop
//   0xCC0: ori v0, zero, 0xCC0; jr ra; nop
void func_00000C80(CpuContext *ctx) {
    psx_trace_stack_guard(0x00000C80u);
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        ctx->pc = 0;
        switch (resume) {
        case 0xBFC107C0u: goto L_BFC107C0;
        default: break;
        }
    }
    psx_icache_fetch(ctx, 0x00000C80u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 0xC80u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
L_BFC107C0:
    psx_icache_fetch(ctx, 0x00000CC0u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 0xCC0u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// Thunk: RAM key 0xCC0 + 0xBFC0FB00 is the label 0xBFC107C0.
void thunk_00000CC0(CpuContext *ctx) {
    ctx->pc = 0xBFC107C0u;
    func_00000C80(ctx);
}

// ROM 0xBFC00000: ori v0, zero, 0xBFC0; jr ra; nop
void func_BFC00000(CpuContext *ctx) {
    psx_trace_stack_guard(0x1FC00000u);
    if (ctx->pc != 0) ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00000u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 0xBFC0u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// ROM 0xBFC00100: lui t9, 0x8010; ori t9, t9, 0x500; jalr ra, t9; nop
//       0xBFC00110: jr ra; nop
void func_BFC00100(CpuContext *ctx) {
    psx_trace_stack_guard(0x1FC00100u);
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        ctx->pc = 0;
        switch (resume) {
        case 0xBFC00110u: goto L_BFC00110;
        default: break;
        }
    }
    psx_icache_fetch(ctx, 0xBFC00100u);
    psx_insn_step(ctx, 1u << 25);
    ctx->gpr[25] = 0x80100000u;
    psx_insn_step(ctx, 1u << 25);
    ctx->gpr[25] |= 0x0500u;
    psx_insn_step(ctx, (1u << 25) | (1u << 31));
    {
        const uint32_t target = ctx->gpr[25];
        ctx->gpr[31] = 0xBFC00110u;
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
L_BFC00110:
    psx_icache_fetch(ctx, 0xBFC00110u);
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

void thunk_BFC00110(CpuContext *ctx) {
    ctx->pc = 0xBFC00110u;
    func_BFC00100(ctx);
}

// ROM 0xBFC00200: lui ra, 0x8011; ori ra, ra, 0; jr zero; nop
void func_BFC00200(CpuContext *ctx) {
    psx_trace_stack_guard(0x1FC00200u);
    if (ctx->pc != 0) ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00200u);
    psx_insn_step(ctx, 1u << 31);
    ctx->gpr[31] = 0x80110000u;
    psx_insn_step(ctx, 1u << 31);
    ctx->gpr[31] |= 0x0000u;
    psx_insn_step(ctx, 1u);
    {
        const uint32_t target = ctx->gpr[0];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// ROM 0xBFC00300: jr zero; nop
void func_BFC00300(CpuContext *ctx) {
    psx_trace_stack_guard(0x1FC00300u);
    if (ctx->pc != 0) ctx->pc = 0;
    psx_icache_fetch(ctx, 0xBFC00300u);
    psx_insn_step(ctx, 1u);
    {
        const uint32_t target = ctx->gpr[0];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// A target met without a function around it.
void thunk_miss_BFC02324(CpuContext *ctx) { psx_dispatch_miss(ctx, 0xBFC02324u, 0x1FC02324u); }

// Shell ROM 0xBFC38C00 (runs at 0x80050C00), resume label 0xBFC38C24:
//   0x80050C00: ori v0, zero, 0x8C00; jr ra; nop
//   0x80050C24: ori v0, zero, 0x8C24; jr ra; nop
void func_BFC38C00(CpuContext *ctx) {
    psx_trace_stack_guard(0x1FC38C00u);
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        ctx->pc = 0;
        switch (resume) {
        case 0xBFC38C24u: goto L_BFC38C24;
        default: break;
        }
    }
    psx_icache_fetch(ctx, 0x80050C00u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 0x8C00u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
L_BFC38C24:
    psx_icache_fetch(ctx, 0x80050C24u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 0x8C24u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// Shell thunk: key 0x1FC38C24 | 0xA0000000 is the label.
void thunk_BFC38C24(CpuContext *ctx) {
    ctx->pc = 0xBFC38C24u;
    func_BFC38C00(ctx);
}

struct CpsAnnounce {
    CpsAnnounce() { g_psx_gen_cps = 1; }
} g_cps_announce;

}  // namespace

extern "C" {

const BiosEntry g_psx_bios_entries[] = {
    {0x000005C4u, func_000005C4},
    {0x00000C80u, func_00000C80},
    {0x00000CC0u, thunk_00000CC0},
    {0x1FC00000u, func_BFC00000},
    {0x1FC00100u, func_BFC00100},
    {0x1FC00110u, thunk_BFC00110},
    {0x1FC00200u, func_BFC00200},
    {0x1FC00300u, func_BFC00300},
    {0x1FC02324u, thunk_miss_BFC02324},
    {0x1FC38C00u, func_BFC38C00},
    {0x1FC38C24u, thunk_BFC38C24},
    {0u, nullptr},
};
const uint32_t g_psx_bios_entry_count = 11;

}  // extern "C"
