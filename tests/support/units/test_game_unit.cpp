// A game unit written by hand exactly as the translator emits one, from the
// game-text words in guest_code.h: single-entry functions with their resume
// switches, the miss stub, the dispatch switch, its membership test, the
// game-text predicate (load address 0x80010000, text size 0x64800), the
// static initialiser, and the dispatch loop it carries.
#include "core/psx_core.h"
#include "tests/support/units/unit_support.h"

namespace {

// 0x80010000: addiu v0, a0, 1; jr ra; nop
void func_80010000(CpuContext *ctx) {
    // pc is an input here: 0 means enter at the top, and other values name a resume label. With no
    // labels to honour, a leftover value is just cleared.
    if (ctx->pc != 0) ctx->pc = 0;  // no resume labels
    psx_trace_stack_guard(0x80010000u);
    // The 3 is the number of instructions in the block: addiu, jr and its delay slot. A non-zero
    // result ends the function before the block's own steps run.
    if (psx_interp_precise_slice(ctx, 0x80010000u, 3, 0)) return;
    psx_icache_fetch(ctx, 0x80010000u);
    // The mask has one bit for each register the instruction names, here v0 (bit 2) and a0 (bit
    // 4). Register zero is bit 0, so a nop passes 1.
    psx_insn_step(ctx, (1u << 2) | (1u << 4));
    ctx->gpr[2] = ctx->gpr[4] + 1u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        // The target is read before the delay slot steps, because a jump uses the register value
        // from before its delay slot.
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        // The jump isn't made as a C++ call: the target goes out in pc and the function returns to
        // its caller, so guest calls don't nest on the host stack.
        ctx->pc = target;
        return;
    }
}

// 0x80010010: addiu sp, sp, -8; sw ra, 0(sp); jal 0x80010000; addiu a0, zero, 5
// 0x80010020: jal 0x80010000; addu a0, v0, zero
// 0x80010028: lw ra, 0(sp); addiu sp, sp, 8; jr ra; nop
void func_80010010(CpuContext *ctx) {
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        // pc is cleared before the switch, so an unknown resume value falls through to the
        // function's entry with pc at 0.
        ctx->pc = 0;
        switch (resume) {
        case 0x80010020u: goto L_80010020;
        case 0x80010028u: goto L_80010028;
        default: break;
        }
    }
    psx_trace_stack_guard(0x80010010u);
    if (psx_interp_precise_slice(ctx, 0x80010010u, 4, 0)) return;
    psx_icache_fetch(ctx, 0x80010010u);
    psx_insn_step(ctx, 1u << 29);
    ctx->gpr[29] = ctx->gpr[29] - 8u;
    psx_insn_step(ctx, (1u << 31) | (1u << 29));
    // The address of the sw itself is noted just before the write, so the two lines belong
    // together.
    psx_note_store_pc(0x80010014u);
    ctx->write32(ctx->gpr[29] + 0u, ctx->gpr[31]);
    psx_insn_step(ctx, 1u << 31);
    // The link is the address after the delay slot at 0x8001001C. It has to be a resume label,
    // since the callee's jr ra comes back through it.
    ctx->gpr[31] = 0x80010020u;
    psx_insn_step(ctx, (1u << 4) | 1u);
    // The delay slot's write is done before leaving, so the callee sees a0 = 5 and returns 6.
    ctx->gpr[4] = 5u;
    psx_irq_poll(ctx, 0x80010000u);
    ctx->pc = 0x80010000u;
    return;
L_80010020:
    if (psx_interp_precise_slice(ctx, 0x80010020u, 2, 0)) return;
    psx_icache_fetch(ctx, 0x80010020u);
    psx_insn_step(ctx, 1u << 31);
    ctx->gpr[31] = 0x80010028u;
    psx_insn_step(ctx, (1u << 4) | (1u << 2) | 1u);
    // v0 from the first call becomes the second argument: 6 goes in and 7 comes back.
    ctx->gpr[4] = ctx->gpr[2];
    psx_irq_poll(ctx, 0x80010000u);
    ctx->pc = 0x80010000u;
    return;
L_80010028:
    if (psx_interp_precise_slice(ctx, 0x80010028u, 4, 0)) return;
    psx_icache_fetch(ctx, 0x80010028u);
    // No separate step precedes this load: the destination register 31 and the mask for sp are
    // handed to the timed load instead.
    ctx->gpr[31] = psx_mem_timed_lw(ctx, ctx->gpr[29] + 0u, 31, 1u << 29);
    psx_insn_step(ctx, 1u << 29);
    ctx->gpr[29] = ctx->gpr[29] + 8u;
    // The block began at 0x80010028 and now crosses into the next 16-byte cache line, which needs
    // its own fetch.
    psx_icache_fetch(ctx, 0x80010030u);
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// 0x80010040: addu s7, ra, zero
// 0x80010044: jal 0x80010000; addu a0, s1, zero
// 0x8001004C: addu s1, v0, zero; addiu s0, s0, -1; bne s0, zero, 0x80010044; nop
// 0x8001005C: jr s7; nop
void func_80010040(CpuContext *ctx) {
    const uint32_t resume = ctx->pc;
    if (resume != 0) {
        ctx->pc = 0;
        switch (resume) {
        case 0x80010044u: goto L_80010044;
        case 0x8001004Cu: goto L_8001004C;
        case 0x8001005Cu: goto L_8001005C;
        default: break;
        }
    }
    psx_trace_stack_guard(0x80010040u);
    if (psx_interp_precise_slice(ctx, 0x80010040u, 1, 0)) return;
    psx_icache_fetch(ctx, 0x80010040u);
    psx_insn_step(ctx, (1u << 23) | (1u << 31) | 1u);
    // The return address is kept in s7 because the jal in the loop overwrites ra.
    ctx->gpr[23] = ctx->gpr[31];
    // The block ends here only because 0x80010044 is a branch target, so it polls and then falls
    // through without returning.
    psx_irq_poll(ctx, 0x80010044u);
L_80010044:
    if (psx_interp_precise_slice(ctx, 0x80010044u, 2, 0)) return;
    psx_icache_fetch(ctx, 0x80010044u);
    psx_insn_step(ctx, 1u << 31);
    ctx->gpr[31] = 0x8001004Cu;
    psx_insn_step(ctx, (1u << 4) | (1u << 17) | 1u);
    ctx->gpr[4] = ctx->gpr[17];
    psx_irq_poll(ctx, 0x80010000u);
    ctx->pc = 0x80010000u;
    return;
L_8001004C:
    if (psx_interp_precise_slice(ctx, 0x8001004Cu, 4, 0)) return;
    psx_icache_fetch(ctx, 0x8001004Cu);
    psx_insn_step(ctx, (1u << 17) | (1u << 2) | 1u);
    ctx->gpr[17] = ctx->gpr[2];
    psx_icache_fetch(ctx, 0x80010050u);
    psx_insn_step(ctx, 1u << 16);
    // s0 is decremented before it is tested, so s0 = 3 makes three calls and raises s1 by 3, while
    // s0 = 0 wraps to 0xFFFFFFFF and keeps looping.
    ctx->gpr[16] = ctx->gpr[16] - 1u;
    psx_insn_step(ctx, (1u << 16) | 1u);
    {
        // The condition is settled before the delay slot steps, as on the CPU.
        const bool taken = ctx->gpr[16] != ctx->gpr[0];
        psx_insn_step(ctx, 1u);
        if (taken) {
            psx_irq_poll(ctx, 0x80010044u);
            // A taken branch stays inside the function and jumps to the label directly, with pc
            // still 0.
            goto L_80010044;
        }
        psx_irq_poll(ctx, 0x8001005Cu);
    }
L_8001005C:
    if (psx_interp_precise_slice(ctx, 0x8001005Cu, 2, 0)) return;
    psx_icache_fetch(ctx, 0x8001005Cu);
    psx_insn_step(ctx, (1u << 23) | 1u);
    {
        const uint32_t target = ctx->gpr[23];
        // The jr sits in the last word of its line, so its delay slot at 0x80010060 needs another
        // fetch.
        psx_icache_fetch(ctx, 0x80010060u);
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// 0x80010080: jr zero; nop
void func_80010080(CpuContext *ctx) {
    if (ctx->pc != 0) ctx->pc = 0;
    psx_trace_stack_guard(0x80010080u);
    if (psx_interp_precise_slice(ctx, 0x80010080u, 2, 0)) return;
    psx_icache_fetch(ctx, 0x80010080u);
    psx_insn_step(ctx, 1u);
    {
        // Register zero is the target, so pc goes out as 0.
        const uint32_t target = ctx->gpr[0];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// 0x80010090: addiu ra, zero, 0x1234; jr zero; nop
void func_80010090(CpuContext *ctx) {
    if (ctx->pc != 0) ctx->pc = 0;
    psx_trace_stack_guard(0x80010090u);
    if (psx_interp_precise_slice(ctx, 0x80010090u, 3, 0)) return;
    psx_icache_fetch(ctx, 0x80010090u);
    psx_insn_step(ctx, (1u << 31) | 1u);
    // ra becomes 0x1234 while the jump goes through register zero, so on exit ra and pc differ.
    ctx->gpr[31] = 0x1234u;
    psx_insn_step(ctx, 1u);
    {
        const uint32_t target = ctx->gpr[0];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// 0x80011000 and 0x80012000: addiu v0, zero, 1; jr ra; nop
void func_80011000(CpuContext *ctx) {
    if (ctx->pc != 0) ctx->pc = 0;
    psx_trace_stack_guard(0x80011000u);
    if (psx_interp_precise_slice(ctx, 0x80011000u, 3, 0)) return;
    psx_icache_fetch(ctx, 0x80011000u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 1u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// The body matches func_80011000, but the guard, slice and fetch calls carry this function's own
// address.
void func_80012000(CpuContext *ctx) {
    if (ctx->pc != 0) ctx->pc = 0;
    psx_trace_stack_guard(0x80012000u);
    if (psx_interp_precise_slice(ctx, 0x80012000u, 3, 0)) return;
    psx_icache_fetch(ctx, 0x80012000u);
    psx_insn_step(ctx, (1u << 2) | 1u);
    ctx->gpr[2] = 1u;
    psx_insn_step(ctx, (1u << 31) | 1u);
    {
        const uint32_t target = ctx->gpr[31];
        psx_insn_step(ctx, 1u);
        psx_irq_poll(ctx, target);
        ctx->pc = target;
        return;
    }
}

// A known jump target without a translation.
void stub_80013000(CpuContext *ctx) { psx_dispatch_miss(ctx, 0x80013000u, 0x00013000u); }

// Constructing the file-scope object sets the flag during static initialisation, with no explicit
// call.
struct CpsAnnounce {
    CpsAnnounce() { g_psx_gen_cps = 1; }
} g_cps_announce;

}  // namespace

extern "C" {

// Returns 1 once a case has run and 0 for an unknown address, leaving ctx untouched then. The poll
// comes before pc is set.
int32_t tr_dispatch_switch(CpuContext *ctx, uint32_t address) {
    switch (address) {
    case 0x80010000u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80010000(ctx); return 1;
    case 0x80010010u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80010010(ctx); return 1;
    case 0x80010020u:
    // Labels inside a function share its call but pass their address in pc, which the resume
    // switch then consumes; function starts pass 0.
    case 0x80010028u: psx_irq_poll_once(ctx, address); ctx->pc = address; func_80010010(ctx); return 1;
    case 0x80010040u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80010040(ctx); return 1;
    case 0x80010044u:
    case 0x8001004Cu:
    case 0x8001005Cu: psx_irq_poll_once(ctx, address); ctx->pc = address; func_80010040(ctx); return 1;
    case 0x80010080u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80010080(ctx); return 1;
    case 0x80010090u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80010090(ctx); return 1;
    case 0x80011000u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80011000(ctx); return 1;
    case 0x80012000u: psx_irq_poll_once(ctx, address); ctx->pc = 0; func_80012000(ctx); return 1;
    // The stub still counts as handled: the miss is reported from inside it and the switch returns
    // 1.
    case 0x80013000u: psx_irq_poll_once(ctx, address); ctx->pc = 0; stub_80013000(ctx); return 1;
    default: return 0;
    }
}

// Lists the same 13 addresses as tr_dispatch_switch but runs nothing. A label added to one has to
// be added to the other.
int32_t tr_has_entry(uint32_t address) {
    switch (address) {
    case 0x80010000u: case 0x80010010u: case 0x80010020u: case 0x80010028u:
    case 0x80010040u: case 0x80010044u: case 0x8001004Cu: case 0x8001005Cu:
    case 0x80010080u: case 0x80010090u: case 0x80011000u: case 0x80012000u:
    case 0x80013000u:
        return 1;
    default:
        return 0;
    }
}

// One unsigned comparison checks both ends, since addresses below 0x10000 wrap to huge values.
// 0x800747FF gives 0x647FF and is inside; 0x80074800 is outside. The mask lets 0xA0010000 match as
// well.
int32_t tr_in_game_text(uint32_t address) { return (address & 0x1FFFFFFFu) - 0x10000u <= 0x647FFu ? 1 : 0; }

}  // extern "C"

#include "core/dispatch_loop.inc"
