// Dispatch-miss handling. Most targets without a translation are small
// trampolines (the BIOS call vectors, jumps games patch into kernel code):
// they are decoded straight from guest memory and followed without running
// them, unless a jump's delay slot does work: that pair is interpreted.
// What is left goes to the native overlay tier, to the interpreter above
// the overlay base, and otherwise ends the program with a report.
#include "core/dispatch_miss.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/traps.h"
#include "diagnostics/crash.h"
#include "diagnostics/trace.h"
#include "overlay/overlay.h"

uint64_t g_psx_reach_traps_count = 0;

namespace {

// PSX_FAIL_FAST_UNKNOWN_DISPATCH, -1 until read.
int32_t g_fail_fast = -1;

constexpr uint32_t kKeyPcZero = 0x00000E10u;

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31; }
inline uint32_t imm_of(uint32_t w) { return w & 0xFFFF; }
inline uint32_t sext(uint32_t imm) { return (uint32_t)(int32_t)(int16_t)imm; }
// JR r: SPECIAL, funct 8, with rt, rd and shift amount all zero.
inline bool is_jr(uint32_t w) { return (w & 0xFC1FFFFFu) == 8u; }

// Only plain memory is read for patterns: a wild jump into I/O space must not
// set off a device register's read side effects.
bool readable_memory(uint32_t address) {
    if (address >= 0xC0000000u) return false;
    const uint32_t p = address & 0x1FFFFFFFu;
    return p < 0x800000u ||                                     // RAM and its mirrors
           (p >= 0x1F800000u && p < 0x1F800000u + PSX_SCRATCHPAD_SIZE) ||
           (p >= 0x1FC00000u && p < 0x1FC00000u + PSX_BIOS_SIZE);
}

bool read_word(CpuContext *ctx, uint32_t address, uint32_t *out) {
    if (!readable_memory(address) || !ctx->read32) return false;
    *out = ctx->read32(address);
    return true;
}

bool fail_fast_on() { return psx_env_switch(&g_fail_fast, "PSX_FAIL_FAST_UNKNOWN_DISPATCH", true); }

[[noreturn]] void misaligned_fatal(CpuContext *ctx, uint32_t address, uint32_t key) {
    char msg[768];
    std::snprintf(msg, sizeof msg,
                  "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n"
                  "  cpu->pc:      0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n"
                  "  $v0:          0x%08X\n  $a0:          0x%08X\n  $a1:          0x%08X\n"
                  "  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n"
                  "  COP0_SR:      0x%08X\n  COP0_Cause:   0x%08X\n",
                  address, address & ~3u, key, ctx->pc, ctx->gpr[31], ctx->gpr[25], ctx->gpr[2], ctx->gpr[4],
                  ctx->gpr[5], ctx->gpr[6], ctx->gpr[7], ctx->cop0[PSX_COP0_EPC], ctx->cop0[PSX_COP0_SR],
                  ctx->cop0[PSX_COP0_CAUSE]);
    psx_crash_fatal(msg);
}

// The load-immediate pair LUI r then ADDIU/ORI r, r, lo; false when w1 does
// not complete it.
bool lui_pair(uint32_t w0, uint32_t w1, uint32_t r, uint32_t *value) {
    if (rs_of(w1) != r || rt_of(w1) != r) return false;
    const uint32_t hi = imm_of(w0) << 16;
    if (op_of(w1) == 9) {
        *value = hi + sext(imm_of(w1));
        return true;
    }
    if (op_of(w1) == 13) {
        *value = hi | imm_of(w1);
        return true;
    }
    return false;
}

// Only RAM code can be run by the interpreter.
inline bool in_ram(uint32_t address) { return (address & 0x1F800000u) == 0 && address < 0xC0000000u; }

// What the trampoline at address asks for.
enum class Trampoline { None, Followed, RunPair };

// Decodes the trampoline at address. Followed: ctx->pc (and, for the BIOS
// call stub, one register) set. RunPair: a J or JR in RAM whose delay slot
// does work (run-time trampolines hand a callback its index there), to be
// run by the interpreter with its slot.
Trampoline resolve_trampoline(CpuContext *ctx, uint32_t address) {
    uint32_t w0, w1 = 0, w2 = 0;
    if (!read_word(ctx, address, &w0)) return Trampoline::None;
    const bool have1 = read_word(ctx, address + 4, &w1);
    const bool have2 = read_word(ctx, address + 8, &w2);

    // J and JR rs: followed at once only over a NOP; a slot that does work
    // outside RAM cannot be run, and is not dropped either.
    const bool jump = op_of(w0) == 2 || (op_of(w0) == 0 && (w0 & 63) == 8);
    if (jump && have1 && w1 != 0) return in_ram(address) ? Trampoline::RunPair : Trampoline::None;
    if (op_of(w0) == 2) {
        ctx->pc = (address & 0xF0000000u) | ((w0 << 2) & 0x0FFFFFFCu);
        return Trampoline::Followed;
    }
    if (op_of(w0) == 0 && (w0 & 63) == 8) {
        ctx->pc = ctx->gpr[rs_of(w0)];
        return Trampoline::Followed;
    }
    // BIOS call stub: ADDIU r, $zero, vector; JR r; ADDIU n, $zero, function.
    if (op_of(w0) == 9 && rs_of(w0) == 0 && have1 && is_jr(w1) && rs_of(w1) == rt_of(w0)) {
        if (have2 && op_of(w2) == 9 && rs_of(w2) == 0 && rt_of(w2) != 0) ctx->gpr[rt_of(w2)] = sext(imm_of(w2));
        ctx->pc = sext(imm_of(w0));
        return Trampoline::Followed;
    }
    // LUI r, hi; ADDIU/ORI r, r, lo; then JR r or a jump-table load.
    if (op_of(w0) == 15 && have1) {
        const uint32_t r = rt_of(w0);
        uint32_t value;
        if (!lui_pair(w0, w1, r, &value) || !have2) return Trampoline::None;
        if (is_jr(w2) && rs_of(w2) == r) {
            ctx->pc = value;
            return Trampoline::Followed;
        }
        // SLL x, i, 2; ADD(U) r, r, x; LW r, off(r); [NOP;] JR r
        uint32_t w3, w4, w5;
        if (!read_word(ctx, address + 12, &w3) || !read_word(ctx, address + 16, &w4) ||
            !read_word(ctx, address + 20, &w5))
            return Trampoline::None;
        const uint32_t x = rd_of(w2), i = rt_of(w2);
        if ((w2 & 0xFC0007FFu) != 0x80u) return Trampoline::None;
        if ((w3 & 0xFC0007FEu) != 0x20u || rs_of(w3) != r || rt_of(w3) != x || rd_of(w3) != r) return Trampoline::None;
        if ((w4 & 0xFFFF0000u) != (0x8C000000u | (r << 21) | (r << 16))) return Trampoline::None;
        uint32_t jr = w5;
        if (w5 == 0 && !read_word(ctx, address + 24, &jr)) return Trampoline::None;
        if (!is_jr(jr) || rs_of(jr) != r) return Trampoline::None;
        // The SLL has not run: the index is read from i now.
        uint32_t entry;
        if (!read_word(ctx, value + ctx->gpr[i] * 4 + sext(imm_of(w4)), &entry)) return Trampoline::None;
        ctx->pc = entry;
        return Trampoline::Followed;
    }
    return Trampoline::None;
}

// Following trampolines passes no guest time. A walk that comes back to an
// address it has seen (a "j ." wait loop, two stubs pointing at each other)
// would spin for ever with time frozen and no interrupt able to end it, so
// such a jump is run instead. The walk is what happened since time last moved.
constexpr int kWalkLimit = 16;
uint32_t g_walk[kWalkLimit];
int g_walk_len = 0;
uint64_t g_walk_cycle = ~0ull;

bool walk_comes_back(uint32_t address) {
    const uint64_t t = psx_rload(g_psx_cycles);
    if (t != g_walk_cycle) {
        g_walk_len = 0;
        g_walk_cycle = t;
    }
    for (int i = 0; i < g_walk_len; i++)
        if (g_walk[i] == address) return true;
    if (g_walk_len == kWalkLimit) return true;
    g_walk[g_walk_len++] = address;
    return false;
}

// Runs the jump at address and its delay slot in the interpreter, so its
// cycles are charged, then takes what interrupts are due. False where the
// interpreter cannot run it (outside RAM); an abort inside RAM ends the run.
bool run_jump(CpuContext *ctx, uint32_t address) {
    uint32_t next = address + 4;
    const int transferred = psx_interp_step(ctx, address, &next);
    if (g_psx_interp_aborted) {
        if (in_ram(address)) psx_interp_abort_fatal();
        g_psx_interp_aborted = 0;
        return false;
    }
    const uint32_t to = transferred ? ctx->pc : next;
    g_walk_len = 0;
    ctx->pc = to;
    psx_irq_poll(ctx, to);
    // A handler that returned normally leaves pc 0 or at the jump's target;
    // one that went elsewhere keeps its continuation.
    if (!g_psx_dispatch_escape && (ctx->pc == 0 || ((ctx->pc ^ to) & 0x1FFFFFFFu) == 0)) ctx->pc = to;
    return true;
}

[[noreturn]] void jump_loop_fatal(uint32_t address) {
    char msg[128];
    std::snprintf(msg, sizeof msg, "DISPATCH FATAL: jump loop at 0x%08X outside RAM, where it cannot be run",
                  address);
    psx_crash_fatal(msg);
}

}  // namespace

void psx_dispatch_miss(CpuContext *ctx, uint32_t address, uint32_t key) {
    if (address == 0) {
        ctx->pc = 0;
        return;
    }
    if (address == PSX_EXC_RETURN_SENTINEL) {
        if (psx_irq_in_handler()) {
            ctx->pc = 0;
            psx_irq_abort();
        }
        psx_counter_add(&g_psx_reach_traps_count, 1);
    }
    if (key == kKeyPcZero) {
        ctx->pc = 0;
        return;
    }
    if (address & 3u) misaligned_fatal(ctx, address, key);

    uint32_t gpr_before[32];
    std::memcpy(gpr_before, ctx->gpr, sizeof gpr_before);
    const Trampoline t = resolve_trampoline(ctx, address);
    if (t == Trampoline::RunPair) {
        if (!run_jump(ctx, address)) jump_loop_fatal(address);
        return;
    }
    if (t == Trampoline::Followed) {
        if (!walk_comes_back(address)) return;
        std::memcpy(ctx->gpr, gpr_before, sizeof gpr_before);
        if (!run_jump(ctx, address)) jump_loop_fatal(address);
        return;
    }

    psx_trace_dispatch_miss(address, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
    if (psx_overlay_dispatch(ctx, address)) return;
    if (key >= g_psx_overlay_base) {
        // Code the game loaded at run time: its page is interpreted from now on.
        psx_mem_mark_interp_pages(key & ~0xFFFu, 0x1000);
        if (psx_interp_run_block(ctx, address, 0)) return;
    }
    if (fail_fast_on()) {
        psx_crash_write_report("fail_fast_unknown_dispatch", nullptr);
        char msg[512];
        std::snprintf(msg, sizeof msg,
                      "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X "
                      "\xE2\x80\x94 see psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, "
                      "seed it \xE2\x80\x94 recompiler/seeds/ \xE2\x80\x94 and regen; "
                      "PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n",
                      address, key, ctx->gpr[31], ctx->gpr[4], ctx->gpr[5]);
        psx_crash_fatal(msg);
    }
    ctx->pc = 0;
}
