// The context's hook slots for native code: unaligned loads and stores, COP2
// moves and commands, the widescreen on-screen test, indirect jumps and
// calls. The unaligned and COP2 hooks reach memory only through the
// context's read32/write32 and charge no guest time (callers that keep guest
// time charge around them).
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/threads.h"
#include "diagnostics/lockstep.h"
#include "gpu/widescreen.h"
#include "overlay/overlay.h"

namespace {

// The base register number sits in bits 21-25. The low half is sign-extended before the wrapping
// add, so an offset of 0xFFFC means base minus 4.
inline uint32_t hook_address(const CpuContext *ctx, uint32_t insn) {
    return ctx->gpr[(insn >> 21) & 31] + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFF);
}

}  // namespace

// Splits the address into an aligned word and a byte offset k: 0x1006 gives word 0x1004 and k = 2.
// The word is read for stores too, since the merge needs the old memory bytes to write back a
// whole word.
void psx_overlay_ctx_unaligned_hook(CpuContext *ctx, uint32_t insn) {
    const uint32_t a = hook_address(ctx, insn);
    const uint32_t rt = (insn >> 16) & 31, k = a & 3u, aligned = a & ~3u;
    const uint32_t m = ctx->read32(aligned);
    const uint32_t r = ctx->gpr[rt];
    switch (insn >> 26) {
    case 34: ctx->gpr[rt] = psx_lwl_merge(r, m, k); break;
    case 38: ctx->gpr[rt] = psx_lwr_merge(r, m, k); break;
    case 42: ctx->write32(aligned, psx_swl_merge(m, r, k)); break;
    case 46: ctx->write32(aligned, psx_swr_merge(m, r, k)); break;
    default: break;
    }
    // Guest register 0 must read as zero, and a load with rt = 0 has just written it.
    ctx->gpr[0] = 0;
}

void psx_overlay_ctx_cop2_hook(CpuContext *ctx, uint32_t insn) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    switch (insn >> 26) {
    case 18:
        switch (rs) {
        case 0: ctx->gpr[rt] = psx_gte_mfc2(ctx, rd); ctx->gpr[0] = 0; break;
        case 2: ctx->gpr[rt] = psx_gte_cfc2(ctx, rd); ctx->gpr[0] = 0; break;
        case 4: psx_gte_mtc2(ctx, rd, ctx->gpr[rt]); break;
        case 6: psx_gte_ctc2(ctx, rd, ctx->gpr[rt]); break;
        default:
            // Bit 25 is the top bit of rs, so rs 16 to 31 are commands, passed on as their low 25
            // bits. Other unlisted rs values do nothing.
            if (insn & (1u << 25)) psx_gte_execute(ctx, insn & 0x1FFFFFFu);
            break;
        }
        break;
    // Here rt names a COP2 data register, not a general one.
    case 50: psx_gte_mtc2(ctx, rt, ctx->read32(hook_address(ctx, insn))); break;
    case 58: {
        const uint32_t a = hook_address(ctx, insn);
        ctx->write32(a, psx_gte_mfc2(ctx, rt));
        break;
    }
    default: break;
    }
}

// Tries compiled code, then a native candidate, then the general dispatcher. Returns 0 when
// control came back normally, 1 when an escape or a nonzero pc is still pending.
int32_t psx_overlay_ctx_jump_hook(CpuContext *ctx, uint32_t target, uint32_t ret, int32_t is_call) {
    psx_xprobe_native_crossing(ctx, target, ret, 0);
    const uint32_t sp0 = ctx->gpr[PSX_CPU_REG_SP];
    int32_t result;
    int32_t handled = 0;
    if (psx_mem_page_runs_compiled(target & 0x1FFFFFFFu)) {
        // A nonzero pc afterwards counts as a pending transfer, so it is cleared before each
        // attempt, including after one that declined.
        ctx->pc = 0;
        handled = tr_dispatch_switch(ctx, target) != 0;
    }
    if (!handled) {
        ctx->pc = 0;
        handled = psx_overlay_try_native_call(ctx, target) != 0;
    }
    if (!handled) {
        ctx->pc = 0;
        psx_dispatch_call(ctx, target, ret);
        result = (g_psx_dispatch_escape != 0 || ctx->pc != 0) ? 1 : 0;
    } else if (g_psx_dispatch_escape != 0 || ctx->pc != 0) {
        // For calls, the next test drops the segment bits: returning to 0x00010008 matches a ret
        // of 0x80010008.
        result = 1;
    } else if (is_call != 0 && (ctx->gpr[PSX_CPU_REG_SP] != sp0 ||
                                ((ret ^ ctx->gpr[PSX_CPU_REG_RA]) & 0x1FFFFFFFu) != 0)) {
        // The callee came back somewhere else: hand that to the dispatcher.
        g_psx_dispatch_escape = 1; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 1);
        g_psx_bail_first_count++;
        psx_thread_hot_pair_note(ret, sp0, ctx->gpr[PSX_CPU_REG_RA], ctx->gpr[PSX_CPU_REG_SP]);
        ctx->pc = ctx->gpr[PSX_CPU_REG_RA];
        result = 1;
    } else {
        result = 0;
    }
    psx_xprobe_native_crossing(ctx, target, ret, 1);
    return result;
}

void psx_overlay_install_ctx_hooks(CpuContext *ctx) {
    ctx->unaligned_hook = psx_overlay_ctx_unaligned_hook;
    ctx->cop2_hook = psx_overlay_ctx_cop2_hook;
    ctx->ws_screen_x_hook = psx_ws_screen_x_test;
    ctx->jump_hook = psx_overlay_ctx_jump_hook;
}
