// The interpreter. It reaches memory, timing, traps and the GTE through the
// same entry points translated code uses, so both tiers observe one machine.
//
// Instruction words come straight from the RAM image. The physical pc is
// masked to the 2 MiB RAM mirror exactly as the bus masks it; a pc that is not
// in RAM at all is an abort, never a host index.
#include "core/interp.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "core/block_charge.h"
#include "core/gen_helpers.inc"
#include "core/dispatch.h"
#include "core/gte.h"
#include "core/interp_chain.h"
#include "core/irq.h"
#include "core/load_delay.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timing.h"
#include "core/traps.h"
#include "gpu/widescreen.h"

int32_t g_psx_interp_aborted = 0;
uint32_t g_psx_interp_abort_pc = 0;
uint32_t g_psx_interp_abort_insn = 0;
const char *g_psx_interp_abort_reason = nullptr;
uint64_t g_psx_dirty_aborts = 0;
uint64_t g_psx_dirty_insns = 0;

InterpPcHashEntry g_psx_interp_pc_hash[PSX_INTERP_PC_HASH_SLOTS];
WsDivideCacheEntry g_psx_ws_divide_cache[PSX_WS_CACHE_SLOTS];
WsBoundsCacheEntry g_psx_ws_bounds_cache[PSX_WS_CACHE_SLOTS];

namespace {

constexpr const char *kAbortPrimary = "primary opcode";
constexpr const char *kAbortSpecial = "SPECIAL funct";
constexpr const char *kAbortRegimm = "REGIMM rt";
constexpr const char *kAbortCop0 = "COP0 op";
constexpr const char *kAbortCop2 = "COP2 op";
constexpr const char *kAbortDelay = "control-transfer in delay slot";
constexpr const char *kAbortOutside = "pc outside RAM";

constexpr uint32_t kRegRa = 31;
constexpr uint32_t kRegS0 = 16, kRegS4 = 20, kRegS7 = 23;

inline bool pc_in_ram(uint32_t pc) { return (pc & 0x1F800000u) == 0 && pc < 0xC0000000u; }
inline uint32_t ram_offset(uint32_t pc) { return pc & (PSX_RAM_SIZE - 4); }

inline uint32_t ram_word(uint32_t off) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (off & (PSX_RAM_SIZE - 4)), 4);
    return v;
}

void record_abort(uint32_t pc, uint32_t insn, const char *reason) {
    g_psx_interp_aborted = 1;
    g_psx_interp_abort_pc = pc;
    g_psx_interp_abort_insn = insn;
    g_psx_interp_abort_reason = reason;
    g_psx_dirty_aborts++;
}

InterpPcHashEntry *count_slot(uint32_t phys);

inline void count_pc(uint32_t phys) {
    InterpPcHashEntry &e = g_psx_interp_pc_hash[(phys * 0x9E3779B1u) & (PSX_INTERP_PC_HASH_SLOTS - 1)];
    // The first probe's hit inline; the rest as a decoded block claims.
    if (__builtin_expect(e.pc == phys, 1)) e.count++;
    else if (InterpPcHashEntry *f = count_slot(phys)) f->count++;
}

inline void set_reg(CpuContext *ctx, uint32_t r, uint32_t v) {
    if (r) ctx->gpr[r] = v;
}

inline uint32_t bit(uint32_t r) { return 1u << r; }

// Registers named by the instruction, read or written: the scoreboard clears
// their load credit. Per opcode (and per SPECIAL funct) a set of fields.
enum : uint8_t { F_RS = 1, F_RT = 2, F_RD = 4, F_RA = 8, F_REGIMM = 16, F_SPECIAL = 32 };

constexpr std::array<uint8_t, 64> make_op_fields() {
    std::array<uint8_t, 64> t{};
    t[0x00] = F_SPECIAL;
    t[0x01] = F_REGIMM;
    t[0x03] = F_RA;
    for (int op : {0x04, 0x05, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x28, 0x29, 0x2A, 0x2B, 0x2E})
        t[op] = F_RS | F_RT;
    t[0x06] = t[0x07] = F_RS;
    t[0x0F] = F_RT;
    return t;
}

constexpr std::array<uint8_t, 64> make_funct_fields() {
    std::array<uint8_t, 64> t{};
    t[0x00] = t[0x02] = t[0x03] = F_RT | F_RD;
    for (int f : {0x04, 0x06, 0x07, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x2A, 0x2B})
        t[f] = F_RS | F_RT | F_RD;
    t[0x08] = t[0x09] = F_RS | F_RD;
    t[0x10] = t[0x12] = F_RD;
    t[0x11] = t[0x13] = F_RS;
    for (int f : {0x18, 0x19, 0x1A, 0x1B}) t[f] = F_RS | F_RT;
    return t;
}

constexpr std::array<uint8_t, 64> kOpFields = make_op_fields();
constexpr std::array<uint8_t, 64> kFunctFields = make_funct_fields();

inline uint32_t step_fields(uint32_t insn) {
    uint32_t f = kOpFields[insn >> 26];
    if (f & F_SPECIAL) f = kFunctFields[insn & 63];
    if (f & F_REGIMM) f = F_RS | ((((insn >> 16) & 31) & ~1u) == 16 ? F_RA : 0);
    return f;
}

// Credit slot of a named register: r0's credit is never cleared by naming
// it, so it goes to the no-register slot 32, which nothing reads back.
inline uint32_t credit_slot(uint32_t r) { return r | ((uint32_t)(r == 0) << 5); }

// The per-instruction step with the named registers given as fields rather
// than a mask; the same rule as psx_insn_step.
__attribute__((always_inline)) inline void interp_insn_step(CpuContext *ctx, uint32_t insn) {
    const uint32_t f = step_fields(insn);
    psx_insn_step_consume(ctx);
    if (f & F_RS) ctx->load_credit[credit_slot((insn >> 21) & 31)] = 0;
    if (f & F_RT) ctx->load_credit[credit_slot((insn >> 16) & 31)] = 0;
    if (f & F_RD) ctx->load_credit[credit_slot((insn >> 11) & 31)] = 0;
    if (f & F_RA) ctx->load_credit[kRegRa] = 0;
    psx_insn_step_retire(ctx);
}

// ---- widescreen hooks --------------------------------------------------------

// Copies [max(0, phys - before), min(phys + after, 2 MiB)) into words.
uint32_t copy_window(uint32_t phys, uint32_t before, uint32_t after, uint32_t *start_out, uint32_t *words) {
    const uint32_t start = phys > before ? phys - before : 0;
    const uint32_t end = phys + after < PSX_RAM_SIZE ? phys + after : PSX_RAM_SIZE;
    uint32_t n = 0;
    for (uint32_t a = start; a + 4 <= end; a += 4) words[n++] = ram_word(a);
    if (start_out) *start_out = start;
    return n;
}

bool ws_bounds_active(uint32_t pc, uint32_t phys, uint32_t insn) {
    WsBoundsCacheEntry &e = g_psx_ws_bounds_cache[(pc >> 2) & (PSX_WS_CACHE_SLOTS - 1)];
    if (e.pc != pc || e.gen != g_psx_interp_pages_gen || e.insn != insn) {
        uint32_t words[256];
        const uint32_t n = copy_window(phys, 512, 512, nullptr, words);
        e.pc = pc;
        e.gen = g_psx_interp_pages_gen;
        e.insn = insn;
        e.result = (int8_t)(psx_ws_scan_screen_bounds(words, n) ? 1 : 0);
    }
    return e.result != 0;
}

// Returns true when the instruction was rewritten (the step is then done).
bool ws_divide_hook(CpuContext *ctx, uint32_t pc, uint32_t phys, uint32_t insn) {
    WsDivideCacheEntry &e = g_psx_ws_divide_cache[(pc >> 2) & (PSX_WS_CACHE_SLOTS - 1)];
    if (e.pc != pc || e.gen != g_psx_interp_pages_gen || e.insn != insn) {
        const uint32_t start = phys > 512 ? phys - 512 : 0;
        const uint32_t end = phys + 516 < PSX_RAM_SIZE ? phys + 516 : PSX_RAM_SIZE;
        const uint32_t count = end > start ? (end - start) / 4 : 0;
        int32_t magnitude = 0;
        const int kind = psx_interp_ws_divide_scan(count, start, phys, &magnitude);
        e.pc = pc;
        e.gen = g_psx_interp_pages_gen;
        e.insn = insn;
        e.kind = (int8_t)kind;
        e.magnitude = (int16_t)magnitude;
    }
    if (e.kind == 0) return false;

    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    uint32_t source, dest;
    if (op == 0x08 || op == 0x09) {
        source = ctx->gpr[rs] + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFF);
        dest = rt;
    } else {
        source = rt != 0 ? ctx->gpr[rt] : ctx->gpr[rs];
        dest = rd;
    }
    g_psx_ws_hud_from_interp = 1;
    const int32_t result = psx_ws_backdrop_widen((int32_t)source, e.kind == 2 ? 1 : 0, e.magnitude);
    set_reg(ctx, dest, (uint32_t)result);

    const uint32_t s0 = ctx->gpr[kRegS0], s4 = ctx->gpr[kRegS4];
    const int32_t extent = (int16_t)(ctx->gpr[kRegS7] & 0xFFFF);
    const int32_t camera = (int32_t)ctx->read32(0x1F800174) >> 16;
    const uint32_t count_addr = s0 + 3;
    const uint32_t count = (ctx->read32(count_addr & ~3u) >> (8 * (count_addr & 3))) & 0xFF;
    psx_ws_backdrop_ring_add(pc, e.kind, e.magnitude, (int32_t)source, result, extent, camera, count, s4, s0);
    if (extent >= 1 && extent <= 256) {
        g_psx_ws_bd_lo = s4;
        g_psx_ws_bd_hi = s4 + ctx->read32(s4 + (uint32_t)extent * 4) + 0x400;
    }
    return true;
}

// ---- execution ----------------------------------------------------------------

// MULT, MULTU, DIV, DIVU by funct: HI and LO at once; returns the cycles
// until they are ready.
__attribute__((always_inline)) inline uint32_t mul_div(CpuContext *ctx, uint32_t funct, uint32_t vs, uint32_t vt) {
    switch (funct) {
    case 0x18: {
        const int64_t p = (int64_t)(int32_t)vs * (int64_t)(int32_t)vt;
        ctx->lo = (uint32_t)p;
        ctx->hi = (uint32_t)((uint64_t)p >> 32);
        return psx_timing_mult_latency(vs ^ (uint32_t)((int32_t)vs >> 31));  // negative: its complement
    }
    case 0x19: {
        const uint64_t p = (uint64_t)vs * vt;
        ctx->lo = (uint32_t)p;
        ctx->hi = (uint32_t)(p >> 32);
        return psx_timing_mult_latency(vs);
    }
    case 0x1A: {
        const int32_t n = (int32_t)vs, d = (int32_t)vt;
        if (d == 0) {
            ctx->lo = n < 0 ? 1u : 0xFFFFFFFFu;
            ctx->hi = vs;
        } else if (vs == 0x80000000u && d == -1) {
            ctx->lo = 0x80000000u;
            ctx->hi = 0;
        } else {
            ctx->lo = (uint32_t)(n / d);
            ctx->hi = (uint32_t)(n % d);
        }
        return PSX_DIV_CYCLES;
    }
    default:
        if (vt == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = vs;
        } else {
            ctx->lo = vs / vt;
            ctx->hi = vs % vt;
        }
        return PSX_DIV_CYCLES;
    }
}

// A transfer in a delay slot runs as on the console: the slot's transfer is
// evaluated there (condition, target, link at its own address + 8), then
// the one instruction the first transfer goes on to (its target, or the
// word after the slot) runs as the second one's delay slot, and execution
// goes on at the second one's target, or after that instruction. A third
// transfer in that position is not followed: it aborts.
struct SlotTransfer {
    bool pending;
    bool taken;
    uint32_t target;
};
SlotTransfer g_slot = {false, false, 0};

void delay_slot(CpuContext *ctx, uint32_t pc, bool nested);

// The first transfer is done (its link written, its condition known): the
// second one's delay slot at cont, the first one's continuation.
__attribute__((noinline)) int finish_slot_transfer(CpuContext *ctx, uint32_t cont) {
    const SlotTransfer t = g_slot;
    g_slot.pending = false;
    delay_slot(ctx, cont, true);
    ctx->pc = t.taken ? t.target : cont + 4;
    return 1;
}

// Conditional branch: the condition was evaluated by the caller, before the
// delay slot runs.
template <class DS>
__attribute__((always_inline)) inline int finish_branch(CpuContext *ctx, uint32_t pc, bool taken, uint32_t target, DS ds) {
    ds(ctx, pc + 4);
    if (__builtin_expect(g_slot.pending, 0)) return finish_slot_transfer(ctx, taken ? target : pc + 8);
    ctx->pc = taken ? target : pc + 8;
    return 1;
}

template <class DS>
__attribute__((always_inline)) inline int exec_special(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t *next_out, DS ds) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    const uint32_t shamt = (insn >> 6) & 31, funct = insn & 63;
    uint32_t *r = ctx->gpr;
    const uint32_t vs = r[rs], vt = r[rt];
    switch (funct) {
    case 0x00: set_reg(ctx, rd, vt << shamt); return 0;
    case 0x02: set_reg(ctx, rd, vt >> shamt); return 0;
    case 0x03: set_reg(ctx, rd, (uint32_t)((int32_t)vt >> shamt)); return 0;
    case 0x04: set_reg(ctx, rd, vt << (vs & 31)); return 0;
    case 0x06: set_reg(ctx, rd, vt >> (vs & 31)); return 0;
    case 0x07: set_reg(ctx, rd, (uint32_t)((int32_t)vt >> (vs & 31))); return 0;
    case 0x08: {  // JR: the register is read before the delay slot
        ds(ctx, pc + 4);
        if (__builtin_expect(g_slot.pending, 0)) return finish_slot_transfer(ctx, vs);
        ctx->pc = vs;
        return 1;
    }
    case 0x09: {  // JALR: with rd 0 the link is dropped
        set_reg(ctx, rd, pc + 8);
        ds(ctx, pc + 4);
        if (__builtin_expect(g_slot.pending, 0)) return finish_slot_transfer(ctx, vs);
        ctx->pc = vs;
        return psx_interp_call_out(ctx, pc, insn, vs, next_out);
    }
    case 0x0C:  // SYSCALL
        ctx->pc = pc;
        psx_syscall(ctx);
        return ctx->pc != 0 ? 1 : 0;
    case 0x0D: psx_trap_break(ctx, (insn >> 6) & 0xFFFFF, pc);
    case 0x0F: return 0;  // SYNC
    case 0x10: psx_timing_hilo_wait(ctx); set_reg(ctx, rd, ctx->hi); return 0;
    case 0x11: ctx->hi = vs; return 0;
    case 0x12: psx_timing_hilo_wait(ctx); set_reg(ctx, rd, ctx->lo); return 0;
    case 0x13: ctx->lo = vs; return 0;
    case 0x18: case 0x19: case 0x1A: case 0x1B:
        psx_timing_hilo_busy(ctx, mul_div(ctx, funct, vs, vt));
        return 0;
    case 0x20: case 0x21: set_reg(ctx, rd, vs + vt); return 0;  // no overflow trap here
    case 0x22: case 0x23: set_reg(ctx, rd, vs - vt); return 0;
    case 0x24: set_reg(ctx, rd, vs & vt); return 0;
    case 0x25: set_reg(ctx, rd, vs | vt); return 0;
    case 0x26: set_reg(ctx, rd, vs ^ vt); return 0;
    case 0x27: set_reg(ctx, rd, ~(vs | vt)); return 0;
    case 0x2A: set_reg(ctx, rd, (int32_t)vs < (int32_t)vt ? 1 : 0); return 0;
    case 0x2B: set_reg(ctx, rd, vs < vt ? 1 : 0); return 0;
    default:
        record_abort(pc, insn, kAbortSpecial);
        return 1;
    }
}

template <class DS>
__attribute__((always_inline)) inline int exec_regimm(CpuContext *ctx, uint32_t pc, uint32_t insn, DS ds) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const int32_t v = (int32_t)ctx->gpr[rs];
    const uint32_t target = pc + 4 + ((uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) << 2);
    switch (rt) {
    case 0: return finish_branch(ctx, pc, v < 0, target, ds);
    case 1: return finish_branch(ctx, pc, v >= 0, target, ds);
    case 16: case 17: {
        // The link is written whether or not the branch is taken.
        const bool taken = rt == 16 ? v < 0 : v >= 0;
        ctx->gpr[kRegRa] = pc + 8;
        return finish_branch(ctx, pc, taken, target, ds);
    }
    default:
        record_abort(pc, insn, kAbortRegimm);
        return 1;
    }
}

int exec_cop0(CpuContext *ctx, uint32_t pc, uint32_t insn) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    if (rs == 0) {
        set_reg(ctx, rt, ctx->cop0[rd]);
        // Read like a load with no latency: the next step retires it.
        ctx->pending_load_reg = (uint8_t)rt;
        ctx->pending_load_cycles = 0;
        return 0;
    }
    if (rs == 4) {
        ctx->cop0[rd] = ctx->gpr[rt];
        if (rd == PSX_COP0_SR) psx_irq_attention_set();
        return 0;
    }
    if (rs == 16 && (insn & 63) == 0x10) {
        ctx->cop0[PSX_COP0_SR] = psx_sr_rfe(ctx->cop0[PSX_COP0_SR]);
        // As in translated code: inside an interrupt handler this is its return.
        psx_irq_note_rfe();
        return 0;
    }
    record_abort(pc, insn, kAbortCop0);
    return 1;
}

int exec_cop2(CpuContext *ctx, uint32_t pc, uint32_t insn) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    switch (rs) {
    case 0:
        psx_timing_gte_read_wait(ctx, (uint8_t)rt);
        set_reg(ctx, rt, psx_gte_mfc2(ctx, rd));
        return 0;
    case 2:
        psx_timing_gte_read_wait(ctx, (uint8_t)rt);
        set_reg(ctx, rt, psx_gte_cfc2(ctx, rd));
        return 0;
    case 4:
        psx_timing_gte_wait(ctx);
        psx_gte_mtc2(ctx, rd, ctx->gpr[rt]);
        return 0;
    case 6:
        psx_timing_gte_wait(ctx);
        psx_gte_ctc2(ctx, rd, ctx->gpr[rt]);
        return 0;
    default:
        if (insn & (1u << 25)) {
            psx_gte_execute(ctx, insn & 0x1FFFFFFu);
            return 0;
        }
        record_abort(pc, insn, kAbortCop2);
        return 1;
    }
}

template <class DS>
__attribute__((always_inline)) inline int execute(CpuContext *ctx, uint32_t pc, uint32_t phys, uint32_t insn,
                                                  uint32_t *next_out, DS ds) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const uint32_t imm = insn & 0xFFFF;
    const uint32_t simm = (uint32_t)(int32_t)(int16_t)imm;
    uint32_t *r = ctx->gpr;
    const uint32_t vs = r[rs], vt = r[rt];
    const uint32_t addr = vs + simm;
    const uint32_t base_mask = 1u << rs;
// A halfword or word access off its boundary raises the address-error trap
// before it reaches the bus, as the console does.
#define check_align(mask) \
    if (addr & (mask)) psx_trap_address_error(ctx, addr, pc)
#define branch_target (pc + 4 + (simm << 2))
#define jump_target (((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2))

    switch (op) {
    case 0x00: return exec_special(ctx, pc, insn, next_out, ds);
    case 0x01: return exec_regimm(ctx, pc, insn, ds);
    case 0x02:
        ds(ctx, pc + 4);
        if (__builtin_expect(g_slot.pending, 0)) return finish_slot_transfer(ctx, jump_target);
        ctx->pc = jump_target;
        return 1;
    case 0x03:
        r[kRegRa] = pc + 8;
        ds(ctx, pc + 4);
        if (__builtin_expect(g_slot.pending, 0)) return finish_slot_transfer(ctx, jump_target);
        ctx->pc = jump_target;
        return psx_interp_call_out(ctx, pc, insn, jump_target, next_out);
    case 0x04: return finish_branch(ctx, pc, vs == vt, branch_target, ds);
    case 0x05: return finish_branch(ctx, pc, vs != vt, branch_target, ds);
    case 0x06: return finish_branch(ctx, pc, (int32_t)vs <= 0, branch_target, ds);
    case 0x07: return finish_branch(ctx, pc, (int32_t)vs > 0, branch_target, ds);
    case 0x08: case 0x09: set_reg(ctx, rt, vs + simm); return 0;
    case 0x0A: set_reg(ctx, rt, (int32_t)vs < (int32_t)simm ? 1 : 0); return 0;
    case 0x0B:
        if ((imm == 320 || imm == 321) && ws_bounds_active(pc, phys, insn)) {
            set_reg(ctx, rt, (uint32_t)psx_ws_screen_x_test((int32_t)vs, imm));
            return 0;
        }
        set_reg(ctx, rt, vs < simm ? 1 : 0);
        return 0;
    case 0x0C: set_reg(ctx, rt, vs & imm); return 0;
    case 0x0D: set_reg(ctx, rt, vs | imm); return 0;
    case 0x0E: set_reg(ctx, rt, vs ^ imm); return 0;
    case 0x0F: set_reg(ctx, rt, imm << 16); return 0;
    case 0x10: return exec_cop0(ctx, pc, insn);
    case 0x12: return exec_cop2(ctx, pc, insn);
    case 0x20: set_reg(ctx, rt, (uint32_t)(int32_t)(int8_t)psx_mem_timed_lb(ctx, addr, (uint8_t)rt, base_mask)); return 0;
    case 0x21:
        check_align(1);
        set_reg(ctx, rt, (uint32_t)(int32_t)(int16_t)psx_mem_timed_lh(ctx, addr, (uint8_t)rt, base_mask));
        return 0;
    case 0x22: {
        const uint32_t w = psx_mem_timed_lw(ctx, addr & ~3u, (uint8_t)rt, base_mask);
        set_reg(ctx, rt, psx_lwl_merge(r[rt], w, addr & 3));
        return 0;
    }
    case 0x23:
        check_align(3);
        set_reg(ctx, rt, psx_mem_timed_lw(ctx, addr, (uint8_t)rt, base_mask));
        return 0;
    case 0x24: set_reg(ctx, rt, psx_mem_timed_lb(ctx, addr, (uint8_t)rt, base_mask) & 0xFFu); return 0;
    case 0x25:
        check_align(1);
        set_reg(ctx, rt, psx_mem_timed_lh(ctx, addr, (uint8_t)rt, base_mask) & 0xFFFFu);
        return 0;
    case 0x26: {
        const uint32_t w = psx_mem_timed_lw(ctx, addr & ~3u, (uint8_t)rt, base_mask);
        set_reg(ctx, rt, psx_lwr_merge(r[rt], w, addr & 3));
        return 0;
    }
    case 0x28: ctx->write8(addr, vt); return 0;
    case 0x29: {
        check_align(1);
        uint32_t v = vt;
        if (psx_ws_is_x_site(pc)) v = (uint32_t)psx_ws_squash_x((int16_t)vt);
        ctx->write16(addr, v);
        return 0;
    }
    case 0x2A: psx_mem_store_partial(ctx, addr, vt, 1); return 0;
    case 0x2B:
        check_align(3);
        ctx->write32(addr, vt);
        return 0;
    case 0x2E: psx_mem_store_partial(ctx, addr, vt, 0); return 0;
    case 0x32:
        check_align(3);
        psx_timing_gte_wait(ctx);
        psx_gte_mtc2(ctx, rt, psx_mem_timed_lwc2(ctx, addr));
        return 0;
    case 0x3A:
        check_align(3);
        psx_timing_gte_wait(ctx);
        ctx->write32(addr, psx_gte_mfc2(ctx, rt));
        return 0;
    default:
        record_abort(pc, insn, kAbortPrimary);
        return 1;
    }
#undef branch_target
#undef jump_target
#undef check_align
}

inline bool is_divide_hook_candidate(uint32_t insn) {
    const uint32_t op = insn >> 26;
    if (op == 0x08 || op == 0x09) return true;
    if (op == 0) {
        const uint32_t funct = insn & 63;
        return funct == 0x21 || funct == 0x25;
    }
    return false;
}

}  // namespace

uint32_t psx_interp_fetch(uint32_t phys) { return ram_word(phys); }

void psx_interp_abort_fatal(void) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "INTERPRETER ABORT: %s at PC=0x%08X (word 0x%08X)",
                  g_psx_interp_abort_reason ? g_psx_interp_abort_reason : "?", g_psx_interp_abort_pc,
                  g_psx_interp_abort_insn);
    psx_crash_fatal(msg);
}

namespace {

// The delay slot of the reference step: fetched, checked and counted anew.
struct ExactDelay {
    void operator()(CpuContext *ctx, uint32_t pc) const { psx_interp_delay_slot(ctx, pc); }
};

// One instruction after its count and fetch: the cache, the scoreboard step,
// the store-pc note, the widescreen hook and the operation; ds runs a delay
// slot.
template <class DS>
__attribute__((always_inline)) inline int step_fetched(CpuContext *ctx, uint32_t pc, uint32_t off, uint32_t insn, uint32_t *next_out, DS ds) {
    *next_out = pc + 4;
    if (!psx_icache_hit(pc)) psx_icache_fetch(ctx, pc);

    const uint32_t op = insn >> 26;
    if (op >= 0x20 && op <= 0x26) {
        // The timed loads perform the scoreboard step themselves.
        psx_note_store_pc(pc);
    } else {
        interp_insn_step(ctx, insn);
        psx_note_store_pc(pc);
        // Native-wide needs mode 2: test the word before asking.
        if (g_psx_ws_mode == 2 && op != 0x03 && is_divide_hook_candidate(insn) &&
            psx_ws_native_wide_active_for_interp() &&
            ws_divide_hook(ctx, pc, off, insn))
            return 0;
    }
    return execute(ctx, pc, off, insn, next_out, ds);
}

inline bool is_transfer(uint32_t insn) {
    const uint32_t op = insn >> 26, funct = insn & 63;
    return (op >= 1 && op <= 7) || (op == 0 && (funct == 0x08 || funct == 0x09));
}

}  // namespace

int psx_interp_step(CpuContext *ctx, uint32_t pc, uint32_t *next_out) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    count_pc(phys);
    if (!pc_in_ram(pc)) {
        record_abort(pc, 0, kAbortOutside);
        return 1;
    }
    const uint32_t off = ram_offset(pc);
    return step_fetched(ctx, pc, off, ram_word(off), next_out, ExactDelay{});
}

void psx_interp_delay_slot(CpuContext *ctx, uint32_t pc) { delay_slot(ctx, pc, false); }

namespace {

// The transfer at pc, in a delay slot: the step's bookkeeping and charge, its
// link, and its condition and target kept for the transfer it sits under.
void slot_transfer(CpuContext *ctx, uint32_t pc, uint32_t insn) {
    const uint32_t op = insn >> 26, rs = (insn >> 21) & 31, rt = (insn >> 16) & 31, rd = (insn >> 11) & 31;
    if (op == 0x01 && (rt & ~0x11u) != 0) {
        record_abort(pc, insn, kAbortRegimm);
        return;
    }
    count_pc(pc & 0x1FFFFFFFu);
    if (!psx_icache_hit(pc)) psx_icache_fetch(ctx, pc);
    interp_insn_step(ctx, insn);
    psx_note_store_pc(pc);
    const int32_t vs = (int32_t)ctx->gpr[rs], vt = (int32_t)ctx->gpr[rt];
    const uint32_t branch = pc + 4 + ((uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) << 2);
    const uint32_t jump = ((pc + 4) & 0xF0000000u) | ((insn & 0x03FFFFFFu) << 2);
    SlotTransfer t = {true, true, branch};
    switch (op) {
    case 0x00:  // JR, JALR (with rd 0 the link is dropped)
        t.target = (uint32_t)vs;
        if ((insn & 63) == 0x09) set_reg(ctx, rd, pc + 8);
        break;
    case 0x01:
        t.taken = (rt & 1) ? vs >= 0 : vs < 0;
        if (rt & 0x10) ctx->gpr[kRegRa] = pc + 8;
        break;
    case 0x02: t.target = jump; break;
    case 0x03:
        t.target = jump;
        ctx->gpr[kRegRa] = pc + 8;
        break;
    case 0x04: t.taken = vs == vt; break;
    case 0x05: t.taken = vs != vt; break;
    case 0x06: t.taken = vs <= 0; break;
    default: t.taken = vs > 0; break;
    }
    g_slot = t;
    psx_counter_add(&g_psx_dirty_insns, 1);
}

void delay_slot(CpuContext *ctx, uint32_t pc, bool nested) {
    if (!pc_in_ram(pc)) {
        record_abort(pc, 0, kAbortOutside);
        return;
    }
    const uint32_t insn = ram_word(ram_offset(pc));
    if (is_transfer(insn)) {
        if (nested) record_abort(pc, insn, kAbortDelay);
        else slot_transfer(ctx, pc, insn);
        return;
    }
    uint32_t next = 0;
    (void)psx_interp_step(ctx, pc, &next);
    psx_counter_add(&g_psx_dirty_insns, 1);
}

}  // namespace

// ---- decoded blocks -------------------------------------------------------------

InterpBlock g_psx_interp_blocks[PSX_INTERP_BLOCK_SLOTS];
uint32_t g_psx_interp_block_serial = 0;
uint64_t g_psx_interp_block_decodes = 0;
uint64_t g_psx_interp_summed_runs = 0;

namespace {

constexpr uint8_t kCall = 4;  // flags: a transfer that calls (JAL, JALR)

// The pc's slot in the count table, claimed as the reference step claims it;
// null when the probe finds no room (the execution goes uncounted).
InterpPcHashEntry *count_slot(uint32_t phys) {
    uint32_t slot = (phys * 0x9E3779B1u) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    for (int probe = 0; probe < 128; probe++) {
        InterpPcHashEntry &e = g_psx_interp_pc_hash[slot];
        if (e.pc == phys) return &e;
        if (e.pc == 0) {
            e.pc = phys;
            e.count = 0;
            return &e;
        }
        slot = (slot + 1) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    }
    return nullptr;
}

// Counts one execution through the slot kept in the block. A slot is
// claimed when its pc first runs, as the reference step claims it.
inline void count_decoded(InterpBlockInsn &d, uint32_t pc) {
    if (__builtin_expect(d.count == nullptr, 0)) d.count = count_slot(pc & 0x1FFFFFFFu);
    if (d.count) d.count->count++;
}

// Adds the block's whole summed runs to the count table.
void flush_counts(InterpBlock *b) {
    if (b->runs == 0) return;
    for (uint32_t j = 0; j < b->summed; j++)
        if (b->insn[j].count) b->insn[j].count->count += b->runs;
    b->runs = 0;
}

// The summed instructions' count slots, claimed in the order their first
// whole run reaches them (nothing else is counted inside a run).
__attribute__((noinline)) void claim_counts(InterpBlock *b) {
    for (uint32_t j = 0; j < b->summed; j++)
        if (!b->insn[j].count) b->insn[j].count = count_slot(b->insn[j].pc & 0x1FFFFFFFu);
    b->claimed = 1;
}

void drop(InterpBlock *b) {
    flush_counts(b);
    b->pc = 0;
    b->n = 0;
    b->serial = ++g_psx_interp_block_serial;
}

// The delay slot kept in the block: the same step as the reference's, with
// the word it decoded (checked against RAM) and its count slot.
struct DecodedDelay {
    InterpBlock *b;
    uint32_t i;
    void operator()(CpuContext *ctx, uint32_t pc) const {
        InterpBlockInsn &d = b->insn[i];
        const uint32_t off = ram_offset(pc);
        if (__builtin_expect(ram_word(off) != d.word, 0)) {
            drop(b);
            psx_interp_delay_slot(ctx, pc);
            return;
        }
        count_decoded(d, pc);
        uint32_t next = 0;
        (void)step_fetched(ctx, pc, off, d.word, &next, ExactDelay{});
        psx_counter_add(&g_psx_dirty_insns, 1);
    }
};

// ---- the summed path ---------------------------------------------------------------

enum Kind : uint8_t { kNone, kAlu, kMulDiv, kMfHiLo, kMfc0, kLoad, kStore, kTransfer };

Kind kind_of(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 0) {
        const uint32_t f = w & 63;
        switch (f) {
        case 0x00: case 0x02: case 0x03: case 0x04: case 0x06: case 0x07: case 0x0F: case 0x11: case 0x13:
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27: case 0x2A: case 0x2B:
            return kAlu;
        case 0x18: case 0x19: case 0x1A: case 0x1B: return kMulDiv;
        case 0x10: case 0x12: return kMfHiLo;
        case 0x08: case 0x09: return kTransfer;
        default: return kNone;
        }
    }
    if (op == 1) {
        const uint32_t rt = (w >> 16) & 31;
        return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? kTransfer : kNone;
    }
    if (op >= 2 && op <= 7) return kTransfer;
    // SLTIU against 320 or 321 may be a widescreen bounds test.
    if (op == 0x0B && ((w & 0xFFFF) == 320 || (w & 0xFFFF) == 321)) return kNone;
    if (op >= 0x08 && op <= 0x0F) return kAlu;
    if (op == 0x10) return ((w >> 21) & 31) == 0 ? kMfc0 : kNone;
    if (op >= 0x20 && op <= 0x26) return kLoad;
    if (op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E) return kStore;
    return kNone;
}

// The register a transfer links (0: none).
uint32_t link_of(uint32_t w) {
    const uint32_t op = w >> 26;
    if (op == 3) return kRegRa;
    if (op == 1 && (((w >> 16) & 31) & 16)) return kRegRa;
    if (op == 0 && (w & 63) == 0x09) return (w >> 11) & 31;
    return 0;
}

// The scoreboard of a block entered in the steady state, followed at decode
// time by the rules of the per-instruction step and the timed RAM loads.
constexpr int16_t kUntouched = -1;
constexpr int16_t kEntryCycles = 256;  // the entry's pending-load cycles
constexpr uint32_t kRamLoadCycles = 5;

struct Board {
    int16_t credit[33];
    int inflight = -1;  // -1: the entry's, whose credit is 0
    int prev = -1;      // -1: the entry's
    int pending = PSX_NO_LOAD_REG;
    int pcycles = -1;   // -1: the entry's
    uint32_t cycles = 0;
    bool ok = true;

    Board() {
        for (int16_t &c : credit) c = kUntouched;
    }
    int read(int r) {
        if (r < 0) return 0;
        if (credit[r] >= 0 && credit[r] != kEntryCycles) return credit[r];
        if (r == 0 && credit[0] == kUntouched) return 0;
        ok = false;  // a credit the decoder cannot know
        return 0;
    }
    void write(int r, int v) {
        if (r >= 0) credit[r] = (int16_t)v;
        else if (v != 0) ok = false;
    }
    int pending_value() const { return pcycles < 0 ? kEntryCycles : pcycles; }
    // 1 when the instruction's own cycle is charged.
    uint32_t consume() {
        const int c = read(inflight);
        if (c > 0) {
            write(inflight, c - 1);
            return 0;
        }
        return 1;
    }
    void step(uint32_t w) {
        cycles += consume();
        const uint32_t f = step_fields(w);
        if (f & F_RS) write((int)credit_slot((w >> 21) & 31), 0);
        if (f & F_RT) write((int)credit_slot((w >> 16) & 31), 0);
        if (f & F_RD) write((int)credit_slot((w >> 11) & 31), 0);
        if (f & F_RA) write(kRegRa, 0);
        const int q = pending;
        write(q, pending_value());
        prev = q;
        pending = PSX_NO_LOAD_REG;
        if (q < (int)PSX_NO_LOAD_REG) inflight = q;
    }
    void load(uint32_t w) {
        const int rt = (int)((w >> 16) & 31), rs = (int)((w >> 21) & 31);
        uint32_t charge = consume();
        if (rs) write(rs, 0);
        const int q = pending;
        const int h = q == rt ? 0 : q;
        write(h, pending_value());
        prev = h;
        write(h < (int)PSX_NO_LOAD_REG ? h : inflight, 0);
        inflight = 0;
        if (h == (int)PSX_NO_LOAD_REG) charge += 2;
        pcycles = (int)kRamLoadCycles;
        charge += kRamLoadCycles;
        pending = rt;
        cycles += charge;
    }
    // One instruction of the given kind (not a transfer's delay slot rule).
    void apply(InterpBlockInsn &d) {
        switch (d.kind) {
        case kLoad: load(d.word); break;
        case kMfc0:
            step(d.word);
            pending = (int)((d.word >> 16) & 31);
            pcycles = 0;
            break;
        default: step(d.word); break;
        }
        d.cycles = cycles;
        d.idle_inflight = read(inflight) == 0 ? 1 : 0;
    }
    void pack(InterpBoardOut &o) const {
        uint8_t keep[32], set[32];
        o.entry_count = 0;
        for (int r = 0; r < 32; r++) {
            keep[r] = credit[r] == kUntouched ? 0xFF : 0;
            set[r] = credit[r] == kUntouched || credit[r] == kEntryCycles ? 0 : (uint8_t)credit[r];
            if (credit[r] == kEntryCycles) o.entry_reg[o.entry_count++] = (uint8_t)r;
        }
        std::memcpy(o.keep, keep, 32);
        std::memcpy(o.set, set, 32);
        // Credit 32, then the in-flight, previous and pending registers.
        const int16_t c32 = credit[32];
        const uint8_t tail_keep[4] = {(uint8_t)(c32 == kUntouched ? 0xFF : 0), (uint8_t)(inflight < 0 ? 0xFF : 0),
                                      (uint8_t)(prev < 0 ? 0xFF : 0), 0};
        const uint8_t tail_set[4] = {(uint8_t)(c32 == kUntouched || c32 == kEntryCycles ? 0 : c32),
                                     (uint8_t)(inflight < 0 ? 0 : inflight), (uint8_t)(prev < 0 ? 0 : prev),
                                     (uint8_t)pending};
        std::memcpy(&o.keep_tail, tail_keep, 4);
        std::memcpy(&o.set_tail, tail_set, 4);
        o.entry32 = c32 == kEntryCycles ? 0xFFu : 0;
        o.entry_any = o.entry32 != 0 || o.entry_count != 0;
        o.keep_cycles = pcycles < 0 ? ~0u : 0;
        o.set_cycles = pcycles < 0 ? 0 : (uint32_t)pcycles;
        o.cycles = cycles;
    }
};

// Operations of the summed path: one per form, registers resolved. A form
// that writes r0 and nothing else is Nop; the rare ones (an unaligned or
// halfword store, a load into r0, a write to ra other than a function's
// LW restoring it, which the thread tracker watches) take Generic.
#define SUMMED_OPS(X)                                                                                            \
    X(End) X(Generic) X(Nop) X(Sll) X(Srl) X(Sra) X(Sllv) X(Srlv) X(Srav) X(Addu) X(Subu) X(And) X(Or) X(Xor)     \
    X(Nor) X(Slt) X(Sltu) X(Addiu) X(Slti) X(Sltiu) X(Andi) X(Ori) X(Xori) X(Lui) X(Mthi) X(Mtlo) X(Mfhi) X(Mflo) \
    X(Mfc0) X(Mult) X(Multu) X(Div) X(Divu) X(Lb) X(Lbu) X(Lh) X(Lhu) X(Lw) X(LwRa) X(Lwl) X(Lwr) X(Sb) X(Sw)  \
    X(Beq) X(Bne) X(Blez) X(Bgtz) X(Bltz) X(Bgez) X(J) X(Jr)

enum Op : uint8_t {
#define SUMMED_ENUM(n) o##n,
    SUMMED_OPS(SUMMED_ENUM)
#undef SUMMED_ENUM
};

// The summed form of d (its kind known); back: d is a transfer's delay slot.
void decode_op(InterpBlockInsn &d, bool back) {
    const uint32_t w = d.word, op = w >> 26;
    const uint32_t rd = (w >> 11) & 31, rt = (w >> 16) & 31;
    d.rs = (uint8_t)((w >> 21) & 31);
    d.rt = (uint8_t)rt;
    d.back = back ? 1 : 0;
    d.imm = (uint32_t)(int32_t)(int16_t)(w & 0xFFFF);
    uint32_t dst = 0;
    Op o = oGeneric;
    switch (d.kind) {
    case kAlu:
        if (op == 0) {
            static constexpr Op special[64] = {
                oSll, oNop, oSrl, oSra, oSllv, oNop, oSrlv, oSrav, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop,
                oNop, oMthi, oNop, oMtlo, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop,
                oAddu, oAddu, oSubu, oSubu, oAnd, oOr, oXor, oNor, oNop, oNop, oSlt, oSltu, oNop, oNop, oNop, oNop,
                oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop, oNop};
            o = special[w & 63];
            d.imm = (w >> 6) & 31;
            if (o != oMthi && o != oMtlo && o != oNop) dst = rd;  // SYNC is Nop
        } else {
            static constexpr Op imm[8] = {oAddiu, oAddiu, oSlti, oSltiu, oAndi, oOri, oXori, oLui};
            o = imm[op - 0x08];
            if (o == oAndi || o == oOri || o == oXori) d.imm = w & 0xFFFF;
            if (o == oLui) d.imm = (w & 0xFFFF) << 16;
            dst = rt;
        }
        if (o != oMthi && o != oMtlo && dst == 0) o = oNop;
        break;
    case kMulDiv: {
        static constexpr Op md[4] = {oMult, oMultu, oDiv, oDivu};
        o = md[(w & 63) - 0x18];
        break;
    }
    case kMfHiLo:
        o = (w & 63) == 0x10 ? oMfhi : oMflo;
        dst = rd;
        if (dst == 0) o = oGeneric;  // the stall still counts
        break;
    case kMfc0:
        o = rt == 0 ? oNop : oMfc0;
        d.imm = rd;
        dst = rt;
        break;
    case kLoad: {
        static constexpr Op loads[7] = {oLb, oLh, oLwl, oLw, oLbu, oLhu, oLwr};
        o = rt == 0 ? oGeneric : loads[op - 0x20];
        dst = rt;
        break;
    }
    case kStore:
        o = op == 0x28 ? oSb : op == 0x2B ? oSw : oGeneric;
        break;
    case kTransfer: {
        const uint32_t link = link_of(w);
        dst = link;
        d.flags |= (op == 3 || (op == 0 && (w & 63) == 0x09)) ? kCall : 0;
        const uint32_t branch = d.pc + 4 + (d.imm << 2);
        d.imm = branch;
        switch (op) {
        case 0: o = oJr; break;
        case 1: o = (rt & 1) ? oBgez : oBltz; break;
        case 2: case 3: o = oJ; d.imm = ((d.pc + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2); break;
        case 4: o = oBeq; break;
        case 5: o = oBne; break;
        case 6: o = oBlez; break;
        default: o = oBgtz; break;
        }
        break;
    }
    default: o = oEnd; break;
    }
    if (dst == kRegRa && d.kind != kTransfer) o = (o == oLw && !back) ? oLwRa : oGeneric;
    d.rd = (uint8_t)dst;
    d.op = (uint8_t)o;
}

// Whether the summed path may run a transfer with this delay slot: the
// slot's checks run before the transfer and its link is written after the
// slot, so the slot must not name the link register.
bool summable_pair(const InterpBlockInsn &t, const InterpBlockInsn &ds) {
    if (ds.kind == kNone || ds.kind == kTransfer) return false;
    const uint32_t link = link_of(t.word), w = ds.word;
    return link == 0 || (((w >> 21) & 31) != link && ((w >> 16) & 31) != link && ((w >> 11) & 31) != link);
}

// The leading instructions with a summed form and the board after them.
void analyse(InterpBlock *b) {
    Board bd;
    uint32_t k = 0;
    for (uint32_t i = 0; i < b->n; i++) {
        InterpBlockInsn &d = b->insn[i];
        d.kind = kind_of(d.word);
        if (d.kind == kNone) break;
        decode_op(d, false);
        const Board before = bd;
        if (d.kind == kTransfer) {
            if (!(d.flags & PSX_INTERP_DS_INLINE)) break;
            InterpBlockInsn &ds = b->insn[i + 1];
            ds.kind = kind_of(ds.word);
            if (!summable_pair(d, ds)) break;
            decode_op(ds, true);
            bd.step(d.word);
            d.cycles = bd.cycles;
            bd.apply(ds);
            if (!bd.ok) {
                bd = before;
                break;
            }
            k = i + 2;
            break;
        }
        bd.apply(d);
        if (!bd.ok) {
            bd = before;
            break;
        }
        k = i + 1;
    }
    b->summed = k;
    b->ends_in_slot = k >= 2 && (b->insn[k - 2].flags & PSX_INTERP_DS_INLINE);
    b->last = (uint8_t)(k >= 2 && b->ends_in_slot ? k - 2 : k >= 1 ? k - 1 : 0);
    b->run_count = (uint8_t)(b->ends_in_slot ? k - 1 : k);
    b->last_pc = b->pc + 4 * b->last;
    b->plain_end = k == b->n && b->ends_in_slot && b->insn[b->last].rd == 0 && !(b->insn[b->last].flags & kCall);
    // The operation after the summed ones ends the run.
    b->insn[k].op = oEnd;
    b->insn[k].back = 0;
    b->memory = 0;
    for (uint32_t i = 0; i < k; i++) {
        if (b->insn[i].kind == kLoad) b->memory |= 1;
        if (b->insn[i].kind == kStore) b->memory |= 2;  // SWL and SWR read through the context
    }
    b->lines = 0;
    for (uint32_t pc = (b->pc + 16) & ~15u, end = b->pc + 4 * k; pc < end; pc += 16) b->lines++;
    bd.pack(b->out);
    // Statically known: no pending load, no credit on the register in flight
    // (the entry's has none) or on r0.
    b->out_steady = bd.pending == (int)PSX_NO_LOAD_REG && (bd.inflight < 0 || bd.credit[bd.inflight] == 0) &&
                    bd.credit[0] <= 0;
}

// The board after the block's first k instructions (none of them a transfer).
void board_at(InterpBlock *b, uint32_t k, InterpBoardOut &o) {
    Board bd;
    for (uint32_t i = 0; i < k; i++) bd.apply(b->insn[i]);
    bd.pack(o);
}

// Sixteen bytes of the scoreboard or of code at a time.
typedef uint64_t Lanes __attribute__((vector_size(16)));
inline Lanes load_lanes(const void *p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

__attribute__((always_inline)) inline void hand_over(CpuContext *ctx, const InterpBoardOut &o, uint64_t extra) {
    const Lanes lo = (load_lanes(ctx->load_credit) & load_lanes(o.keep)) | load_lanes(o.set);
    const Lanes hi = (load_lanes(ctx->load_credit + 16) & load_lanes(o.keep + 2)) | load_lanes(o.set + 2);
    uint32_t tail;
    std::memcpy(&tail, ctx->load_credit + 32, 4);
    if (__builtin_expect(o.entry_any, 0)) {
        // Registers that take the entry's pending-load cycles, read before
        // anything is written.
        const uint32_t entry_cycles = (uint8_t)ctx->pending_load_cycles;
        std::memcpy(ctx->load_credit, &lo, 16);
        std::memcpy(ctx->load_credit + 16, &hi, 16);
        for (uint32_t j = 0; j < o.entry_count; j++) ctx->load_credit[o.entry_reg[j]] = (uint8_t)entry_cycles;
        tail = (tail & o.keep_tail) | o.set_tail | (entry_cycles & o.entry32);
    } else {
        std::memcpy(ctx->load_credit, &lo, 16);
        std::memcpy(ctx->load_credit + 16, &hi, 16);
        tail = (tail & o.keep_tail) | o.set_tail;
    }
    std::memcpy(ctx->load_credit + 32, &tail, 4);
    ctx->pending_load_cycles = (ctx->pending_load_cycles & o.keep_cycles) | o.set_cycles;
    // The entry test found the whole run's charge fitting, and a stall is
    // added only where the run with it still fits: nothing inside the run
    // moves the horizon (RAM only), so the charge needs no test again.
    const uint32_t n = o.cycles + (uint32_t)extra;
    __atomic_store_n(&g_psx_cycles, __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + n, __ATOMIC_RELAXED);
    g_psx_sched_starve_acc += n;
    g_psx_sched_sample_acc += n;
}

inline uint8_t names_ra(uint32_t w) {
    return (((w >> 16) & 31) == kRegRa || ((w >> 11) & 31) == kRegRa) ? PSX_INTERP_NAMES_RA : 0;
}

inline InterpBlockInsn decoded(uint32_t w, uint32_t pc) {
    InterpBlockInsn d{};
    d.word = w;
    d.flags = names_ra(w);
    d.pc = pc;
    return d;
}

}  // namespace

void psx_interp_pc_counts_sync(void) {
    for (InterpBlock &b : g_psx_interp_blocks) flush_counts(&b);
}

InterpBlock *psx_interp_block_decode(uint32_t pc) {
    if (!pc_in_ram(pc) || (pc & 3)) return nullptr;
    InterpBlock *b = &g_psx_interp_blocks[(pc >> 2) & (PSX_INTERP_BLOCK_SLOTS - 1)];
    // Straight-line code from pc to its first transfer and that transfer's
    // delay slot, within pc's page; a system call or break ends it too.
    flush_counts(b);
    g_psx_interp_block_decodes++;
    b->pc = pc;
    b->serial = ++g_psx_interp_block_serial;
    b->logged = -1;
    b->claimed = 0;
    b->runs = 0;
    b->cached = g_psx_icache_epoch - 1;
    b->mark = 0;
    b->threaded = 0;
    uint32_t n = 0;
    for (uint32_t p = pc;;) {
        const uint32_t w = ram_word(ram_offset(p));
        b->insn[n] = decoded(w, p);
        b->words[n] = w;
        n++;
        if (is_transfer(w)) {
            const uint32_t ds = p + 4;
            if (n < PSX_INTERP_BLOCK_MAX && pc_in_ram(ds)) {
                const uint32_t dw = ram_word(ram_offset(ds));
                if (!is_transfer(dw)) {
                    b->insn[n - 1].flags |= PSX_INTERP_DS_INLINE;
                    b->insn[n] = decoded(dw, ds);
                    b->words[n] = dw;
                    n++;
                }
            }
            break;
        }
        if ((w >> 26) == 0 && ((w & 63) == 0x0C || (w & 63) == 0x0D)) break;
        p += 4;
        if (n == PSX_INTERP_BLOCK_MAX || (p & 0xFFFu) == 0) break;
    }
    b->n = n;
    b->insn[n] = InterpBlockInsn{};
    analyse(b);
    return b;
}

int psx_interp_block_step(CpuContext *ctx, InterpBlock *b, uint32_t i, uint32_t *next_out) {
    InterpBlockInsn &d = b->insn[i];
    const uint32_t pc = b->pc + 4 * i;
    const uint32_t off = ram_offset(pc);
    // A store (the CPU's, a DMA's or the host's) may have rewritten the
    // word: the block goes, and the reference step runs what is there now.
    if (__builtin_expect(ram_word(off) != d.word, 0)) {
        drop(b);
        return psx_interp_step(ctx, pc, next_out);
    }
    count_decoded(d, pc);
    if (d.flags & PSX_INTERP_DS_INLINE) return step_fetched(ctx, pc, off, d.word, next_out, DecodedDelay{b, i + 1});
    return step_fetched(ctx, pc, off, d.word, next_out, ExactDelay{});
}

namespace {

// The operation of a non-transfer instruction as the exact path performs it,
// out of line for the summed path's rare forms.
__attribute__((noinline)) void execute_plain(CpuContext *ctx, uint32_t pc, uint32_t insn) {
    uint32_t next = 0;
    (void)execute(ctx, pc, ram_offset(pc), insn, &next, ExactDelay{});
}

// A stall of MFHI/MFLO at the time the exact path would read (t, before
// HI/LO are ready): summed when no credit is in flight and it still fits.
__attribute__((always_inline)) inline bool hilo_stall(CpuContext *ctx, const InterpBlock *b, const InterpBlockInsn &d,
                                                      uint64_t t, uint64_t *extra) {
    const uint64_t stall = ctx->hilo_ready_cycle - t;
    if (stall == 1) {
        ctx->hilo_ready_cycle = t;
        return true;
    }
    // The block's gate word still holds: nothing inside a run moves its inputs.
    if (d.idle_inflight &&
        psx_rload(g_psx_cycles) + b->out.cycles + *extra + stall < g_psx_block_limit[b->memory & 3u]) {
        *extra += stall;
        return true;
    }
    return false;
}

inline bool hilo_ready(CpuContext *ctx, const InterpBlock *b, const InterpBlockInsn &d, uint64_t now0, uint64_t *extra) {
    const uint64_t t = now0 + d.cycles + *extra;
    return t >= ctx->hilo_ready_cycle || hilo_stall(ctx, b, d, t, extra);
}

inline void note_ra(CpuContext *ctx, uint32_t old_ra, uint32_t pc) {
    if (ctx->gpr[kRegRa] == 1 && old_ra != 1) psx_thread_note_recursion(ctx, old_ra, pc, 0);
}

// The summed path's rare forms: the checks of the fast forms, then the
// operation with loads and stores through the context. False when a check
// failed (nothing ran); *addr_out is a load's or store's address.
__attribute__((noinline)) bool run_generic(CpuContext *ctx, const InterpBlock *b, const InterpBlockInsn &d,
                                           uint64_t now0, uint64_t *extra, uint32_t *addr_out) {
    const uint32_t w = d.word, op = w >> 26;
    uint32_t *r = ctx->gpr;
    const uint32_t old_ra = r[kRegRa];
    switch (d.kind) {
    case kLoad: case kStore: {
        const uint32_t a = r[d.rs] + d.imm;
        *addr_out = a;
        const uint32_t align = (op == 0x21 || op == 0x25 || op == 0x29) ? 1 : (op == 0x23 || op == 0x2B) ? 3 : 0;
        if (!psx_block_ram(a) || (a & align)) return false;
        if (d.kind == kStore) {
            psx_note_store_pc(d.pc);
            execute_plain(ctx, d.pc, w);
            return true;
        }
        const uint32_t vt = r[d.rt];
        uint32_t v;
        switch (op) {
        case 0x20: v = (uint32_t)(int32_t)(int8_t)ctx->read8(a); break;
        case 0x21: v = (uint32_t)(int32_t)(int16_t)ctx->read16(a); break;
        case 0x22: v = psx_lwl_merge(vt, ctx->read32(a & ~3u), a & 3); break;
        case 0x23: v = ctx->read32(a); break;
        case 0x24: v = ctx->read8(a) & 0xFFu; break;
        case 0x25: v = ctx->read16(a) & 0xFFFFu; break;
        default: v = psx_lwr_merge(vt, ctx->read32(a & ~3u), a & 3); break;
        }
        set_reg(ctx, d.rt, v);
        break;
    }
    case kMfHiLo:
        if (!hilo_ready(ctx, b, d, now0, extra)) return false;
        set_reg(ctx, (w >> 11) & 31, (w & 63) == 0x10 ? ctx->hi : ctx->lo);
        break;
    case kMfc0: set_reg(ctx, d.rt, ctx->cop0[(w >> 11) & 31]); break;
    default: execute_plain(ctx, d.pc, w); break;  // an ALU form writing ra
    }
    // A delay slot's note is the transfer's.
    if (!d.back) note_ra(ctx, old_ra, d.pc);
    return true;
}

// What the runner reads of the last block a run went through.
inline void keep_last(InterpChain &c, InterpBlock *b, uint32_t at, uint32_t runs) {
    c.b = b;
    c.serial = b->serial;
    c.at = at;
    c.runs = runs;
}

// The gate word was stale: the same answer from its inputs.
__attribute__((noinline)) bool gate_refreshed(const CpuContext *ctx, uint32_t total, uint32_t mem) {
    psx_block_limit_refresh(ctx);
    return psx_rload(g_psx_cycles) + total < g_psx_block_limit[mem];
}

// The words as decoded, compared with RAM all at once: sixteen bytes at a
// time, the last sixteen overlapping the ones before.
inline bool words_unchanged(const InterpBlock *b, uint32_t k) {
    const uint8_t *ram = g_psx_ram + ram_offset(b->pc);
    const uint8_t *w = reinterpret_cast<const uint8_t *>(b->words);
    if (k < 4) {
        uint32_t x = 0, y = 0;
        std::memcpy(&x, ram + 4 * (k - 1), 4);
        std::memcpy(&y, w + 4 * (k - 1), 4);
        uint64_t diff = x ^ y;
        if (k >= 2) {
            uint64_t p, q;
            std::memcpy(&p, ram, 8);
            std::memcpy(&q, w, 8);
            diff |= p ^ q;
        }
        return diff == 0;
    }
    Lanes diff = load_lanes(ram + 4 * k - 16) ^ load_lanes(w + 4 * k - 16);
    for (uint32_t j = 0; j + 4 < k; j += 4) diff |= load_lanes(ram + 4 * j) ^ load_lanes(w + 4 * j);
    return (diff[0] | diff[1]) == 0;
}

}  // namespace

// The summed path's chains, each with its own mark.
static uint64_t s_chain_mark = 0;

int psx_interp_block_summed(CpuContext *ctx, InterpBlock *b, InterpChain *c, uint32_t *i_out, uint32_t *next_out) {
    static void *const kAt[] = {
#define SUMMED_LABEL(n) &&l_##n,
        SUMMED_OPS(SUMMED_LABEL)
#undef SUMMED_LABEL
    };
    // A block reached from the one before in a chain that cannot start: the
    // runner's count for the one before is done.
    int not_started = -1;
    // This chain's mark: a block carrying it had its words found as decoded
    // here, and they lie in [box_lo, box_lo + box_len), the RAM the chain's
    // own stores are checked against (a store there takes every mark but the
    // storing block's, and that one's too when it lands in its own words).
    // Nothing else writes RAM inside a chain, but a call out that runs code.
    uint64_t mark = ++s_chain_mark;
    uint32_t box_lo = 0, box_len = 0;
    // The scoreboard is the steady state, known from the last hand-over.
    bool steady = false;
    // The last service may have been at this cycle (none of the chain's).
    bool polled_here = true;
    if (b->summed == 0 || g_psx_ws_mode == 2) return -1;
    // The gate's words are for this context (only a call out that runs code
    // can give them to another).
    if (__builtin_expect(ctx != g_psx_block_ctx, 0)) psx_block_limit_refresh(ctx);

// A block that cannot start after the one before: the runner goes on there.
#define NOT_STARTED                                                    \
    do {                                                               \
        if (not_started == PSX_INTERP_CHAINED) c->checked_pc = b->pc;  \
        return not_started;                                            \
    } while (0)

enter:
    const uint32_t k = b->summed;
    // The gate: the sum fits before the next device event and the
    // accumulators' limits, no switch asks for the exact path, and RAM is
    // read and written in place (nothing else watches the bus).
    const uint32_t mem = b->memory & 3u;
    if (__builtin_expect(psx_rload(g_psx_cycles) + b->out.cycles >= g_psx_block_limit[mem], 0) &&
        !gate_refreshed(ctx, b->out.cycles, mem))
        NOT_STARTED;
    // The steady state the decoder assumed: no pending load, no credit in
    // flight or on r0.
    if (!steady) {
        const uint32_t in = ctx->inflight_reg;
        if (ctx->pending_load_reg != PSX_NO_LOAD_REG || in >= PSX_NO_LOAD_REG ||
            (ctx->load_credit[in] | ctx->load_credit[0]) != 0)
            NOT_STARTED;
    }
    // Every line cached: no fetch inside can cost or change a tag. Lines
    // found cached stay so until a tag changes.
    if (b->cached != g_psx_icache_epoch) {
        if (!psx_icache_hit(b->pc)) NOT_STARTED;
        uint32_t line = (b->pc + 16) & ~15u;
        for (uint32_t j = 0; j < b->lines; j++, line += 16)
            if (!psx_icache_hit(line)) NOT_STARTED;
        b->cached = g_psx_icache_epoch;
    }
    // The words as decoded: a rewritten one (a store by a DMA, the host or
    // earlier code) runs on the exact path, which drops the block. Inside
    // the block only its own stores can rewrite it; those are checked where
    // they land.
    const uint32_t base = ram_offset(b->pc), span = 4 * k;
    if (b->mark != mark) {
        if (!words_unchanged(b, k)) NOT_STARTED;
        b->mark = mark;
        if (__builtin_expect(!b->threaded, 0)) {
            // Each operation's code, reached straight from the one before;
            // the one after the summed ones ends the run.
            for (uint32_t j = 0; j <= k; j++) b->insn[j].label = kAt[b->insn[j].op];
            b->threaded = 1;
        }
        if (box_len == 0) {
            box_lo = base;
            box_len = span;
        } else {
            const uint32_t lo = base < box_lo ? base : box_lo;
            const uint32_t hi = base + span > box_lo + box_len ? base + span : box_lo + box_len;
            box_lo = lo;
            box_len = hi - lo;
        }
    }
    g_psx_interp_summed_runs++;

    uint32_t *const r = ctx->gpr;
    const uint64_t now0 = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    uint64_t extra = 0;
    const InterpBlockInsn *d = b->insn;
    const InterpBlockInsn *t = nullptr;  // the transfer
    uint32_t to = 0, old_ra = 0, a;

#define NEXT_OP \
    do {                       \
        ++d;                   \
        goto *d->label;        \
    } while (0)
#define RAM_CHECK(mask) \
    a = r[d->rs] + d->imm; \
    if (__builtin_expect(!psx_block_ram(a) || (a & (mask)) != 0, 0)) goto leave
// A store into the chain's blocks takes their marks. Into the summed words:
// the rest goes exact, which checks each word as it runs (a delay slot's
// store ends the block anyway).
#define SELF_CHECK                                                   \
    if (__builtin_expect(ram_offset(a) - box_lo < box_len, 0)) {     \
        mark = ++s_chain_mark;                                       \
        if (ram_offset(a) - base < span) {                           \
            box_len = 0;                                             \
            if (!d->back) {                                          \
                ++d;                                                 \
                goto leave;                                          \
            }                                                        \
        } else {                                                     \
            b->mark = mark;                                          \
            box_lo = base;                                           \
            box_len = span;                                          \
        }                                                            \
    }

    goto *d->label;
l_Nop: NEXT_OP;
l_Sll: r[d->rd] = r[d->rt] << d->imm; NEXT_OP;
l_Srl: r[d->rd] = r[d->rt] >> d->imm; NEXT_OP;
l_Sra: r[d->rd] = (uint32_t)((int32_t)r[d->rt] >> d->imm); NEXT_OP;
l_Sllv: r[d->rd] = r[d->rt] << (r[d->rs] & 31); NEXT_OP;
l_Srlv: r[d->rd] = r[d->rt] >> (r[d->rs] & 31); NEXT_OP;
l_Srav: r[d->rd] = (uint32_t)((int32_t)r[d->rt] >> (r[d->rs] & 31)); NEXT_OP;
l_Addu: r[d->rd] = r[d->rs] + r[d->rt]; NEXT_OP;
l_Subu: r[d->rd] = r[d->rs] - r[d->rt]; NEXT_OP;
l_And: r[d->rd] = r[d->rs] & r[d->rt]; NEXT_OP;
l_Or: r[d->rd] = r[d->rs] | r[d->rt]; NEXT_OP;
l_Xor: r[d->rd] = r[d->rs] ^ r[d->rt]; NEXT_OP;
l_Nor: r[d->rd] = ~(r[d->rs] | r[d->rt]); NEXT_OP;
l_Slt: r[d->rd] = (int32_t)r[d->rs] < (int32_t)r[d->rt] ? 1 : 0; NEXT_OP;
l_Sltu: r[d->rd] = r[d->rs] < r[d->rt] ? 1 : 0; NEXT_OP;
l_Addiu: r[d->rd] = r[d->rs] + d->imm; NEXT_OP;
l_Slti: r[d->rd] = (int32_t)r[d->rs] < (int32_t)d->imm ? 1 : 0; NEXT_OP;
l_Sltiu: r[d->rd] = r[d->rs] < d->imm ? 1 : 0; NEXT_OP;
l_Andi: r[d->rd] = r[d->rs] & d->imm; NEXT_OP;
l_Ori: r[d->rd] = r[d->rs] | d->imm; NEXT_OP;
l_Xori: r[d->rd] = r[d->rs] ^ d->imm; NEXT_OP;
l_Lui: r[d->rd] = d->imm; NEXT_OP;
l_Mthi: ctx->hi = r[d->rs]; NEXT_OP;
l_Mtlo: ctx->lo = r[d->rs]; NEXT_OP;
l_Mfhi:
    if (!hilo_ready(ctx, b, *d, now0, &extra)) goto leave;
    r[d->rd] = ctx->hi;
    NEXT_OP;
l_Mflo:
    if (!hilo_ready(ctx, b, *d, now0, &extra)) goto leave;
    r[d->rd] = ctx->lo;
    NEXT_OP;
l_Mfc0: r[d->rd] = ctx->cop0[d->imm]; NEXT_OP;
// Busy from the time the exact path would have reached.
l_Mult: ctx->hilo_ready_cycle = now0 + d->cycles + extra + mul_div(ctx, 0x18, r[d->rs], r[d->rt]); NEXT_OP;
l_Multu: ctx->hilo_ready_cycle = now0 + d->cycles + extra + mul_div(ctx, 0x19, r[d->rs], r[d->rt]); NEXT_OP;
l_Div: ctx->hilo_ready_cycle = now0 + d->cycles + extra + mul_div(ctx, 0x1A, r[d->rs], r[d->rt]); NEXT_OP;
l_Divu: ctx->hilo_ready_cycle = now0 + d->cycles + extra + mul_div(ctx, 0x1B, r[d->rs], r[d->rt]); NEXT_OP;
// RAM loads: the address checked, then the value from RAM in place.
#define LOAD_OP(mask, value) \
    RAM_CHECK(mask);         \
    r[d->rd] = (value);      \
    NEXT_OP
l_Lb: LOAD_OP(0, (uint32_t)(int32_t)(int8_t)psx_gen_ram8(a));
l_Lbu: LOAD_OP(0, psx_gen_ram8(a));
l_Lh: LOAD_OP(1, (uint32_t)(int32_t)(int16_t)psx_gen_ram16(a));
l_Lhu: LOAD_OP(1, psx_gen_ram16(a));
l_Lw: LOAD_OP(3, psx_gen_ram32(a));
l_LwRa:
    RAM_CHECK(3);
    old_ra = r[kRegRa];
    r[kRegRa] = psx_gen_ram32(a);
    note_ra(ctx, old_ra, d->pc);
    NEXT_OP;
l_Lwl: LOAD_OP(0, psx_lwl_merge(r[d->rd], psx_gen_ram32(a & ~3u), a & 3));
l_Lwr: LOAD_OP(0, psx_lwr_merge(r[d->rd], psx_gen_ram32(a & ~3u), a & 3));
// The store pc noted before the store, as for every store.
#define STORE_OP(mask, store)           \
    RAM_CHECK(mask);                    \
    psx_note_store_pc(d->pc);           \
    store(ctx, a, r[d->rt]);            \
    SELF_CHECK;                         \
    NEXT_OP
l_Sb: STORE_OP(0, psx_gen_store8);
l_Sw: STORE_OP(3, psx_gen_store32);
l_Generic:
    if (!run_generic(ctx, b, *d, now0, &extra, &a)) goto leave;
    if (d->kind == kStore) SELF_CHECK;
    NEXT_OP;

// The transfer: its condition and target from the registers before the
// delay slot runs; the link after it.
l_Beq: to = r[d->rs] == r[d->rt] ? d->imm : d->pc + 8; goto transfer;
l_Bne: to = r[d->rs] != r[d->rt] ? d->imm : d->pc + 8; goto transfer;
l_Blez: to = (int32_t)r[d->rs] <= 0 ? d->imm : d->pc + 8; goto transfer;
l_Bgtz: to = (int32_t)r[d->rs] > 0 ? d->imm : d->pc + 8; goto transfer;
l_Bltz: to = (int32_t)r[d->rs] < 0 ? d->imm : d->pc + 8; goto transfer;
l_Bgez: to = (int32_t)r[d->rs] >= 0 ? d->imm : d->pc + 8; goto transfer;
l_J: to = d->imm; goto transfer;
l_Jr: to = r[d->rs]; goto transfer;
transfer:
    t = d;
    old_ra = r[kRegRa];
    NEXT_OP;

l_End: {
    if (__builtin_expect(!b->claimed, 0)) claim_counts(b);
    b->runs++;
    hand_over(ctx, b->out, extra);
    steady = b->out_steady != 0;
    // The runner counts a transfer and its delay slot as one run, from the
    // transfer's pc.
    const uint32_t at = b->last_pc, runs = b->run_count;
// On to the next block when the runner would go there and start it summed.
#define CHAIN_ON(res, to_pc)                                                                                \
    do {                                                                                                    \
        InterpBlock *const nb = psx_chain::next(*c, ctx, at, res, to_pc, runs, k, mark, polled_here);       \
        if (nb) {                                                                                           \
            b = nb;                                                                                         \
            not_started = PSX_INTERP_CHAINED;                                                               \
            goto enter;                                                                                     \
        }                                                                                                   \
    } while (0)
    if (__builtin_expect(b->plain_end && c, 1)) {
        // The common end: a branch or jump on to the next block.
        ctx->pc = to;
        note_ra(ctx, old_ra, at);
        CHAIN_ON(1, at + 4);
        keep_last(*c, b, at, runs);
        *i_out = k;
        *next_out = at + 4;
        return 1;
    }
    const bool whole = k == b->n;
    int result = 0;
    uint32_t next = b->pc + span;
    if (t) {
        const uint32_t tpc = t->pc;
        if (t->rd) r[t->rd] = tpc + 8;
        next = tpc + 4;
        ctx->pc = to;
        result = 1;
        if (t->flags & kCall) {
            // A call may run code that takes this block's slot: what the
            // runner reads of it is kept before.
            if (c) keep_last(*c, b, at, runs);
            result = psx_interp_call_out(ctx, tpc, t->word, to, &next);
            bool go_on = true;
            if (!g_psx_call_out_interpreted) {
                // Code ran: RAM, the scoreboard and the switches may be anything.
                mark = ++s_chain_mark;
                box_len = 0;
                steady = false;
                polled_here = true;
                go_on = g_psx_ws_mode != 2;
                if (ctx != g_psx_block_ctx) psx_block_limit_refresh(ctx);
            }
            note_ra(ctx, old_ra, tpc);
            if (c && whole && go_on && !g_psx_interp_aborted) CHAIN_ON(result, next);
            *i_out = k;
            *next_out = next;
            return result;
        }
        note_ra(ctx, old_ra, tpc);
    }
    if (c) {
        if (whole) CHAIN_ON(result, next);
        keep_last(*c, b, at, runs);
    }
    *i_out = k;
    *next_out = next;
    return result;
#undef CHAIN_ON
}

// Leaves the summed path before instruction i: the state the exact path
// has there, and the cycles so far.
leave: {
    const uint32_t i = (uint32_t)(d - b->insn) - d->back;
    if (i == 0) NOT_STARTED;
    for (uint32_t j = 0; j < i; j++) count_decoded(b->insn[j], b->insn[j].pc);
    InterpBoardOut o;
    board_at(b, i, o);
    hand_over(ctx, o, extra);
    if (c) keep_last(*c, b, b->pc + 4 * (i - 1), i);
    *i_out = i;
    *next_out = b->pc + 4 * i;
    return 0;
}
#undef NOT_STARTED
#undef NEXT_OP
#undef RAM_CHECK
#undef SELF_CHECK
#undef LOAD_OP
#undef STORE_OP
}


int psx_interp_ws_divide_scan(uint32_t count, uint32_t window_start, uint32_t target, int32_t *magnitude_out) {
    if (magnitude_out) *magnitude_out = 0;
    if (count > 257) count = 257;
    uint32_t w[257];
    for (uint32_t i = 0; i < count; i++) w[i] = ram_word(window_start + 4 * i);

    struct Tag { uint32_t addr; int kind; int32_t magnitude; };
    Tag tags[32];
    int ntags = 0;
    auto add_tag = [&](uint32_t addr, int kind, int32_t magnitude) {
        for (int i = 0; i < ntags; i++)
            if (tags[i].addr == addr) return;
        if (ntags < 32) tags[ntags++] = Tag{addr, kind, magnitude};
    };
    auto OP = [](uint32_t x) { return x >> 26; };
    auto RS = [](uint32_t x) { return (x >> 21) & 31; };
    auto RT = [](uint32_t x) { return (x >> 16) & 31; };
    auto RD = [](uint32_t x) { return (x >> 11) & 31; };
    auto FN = [](uint32_t x) { return x & 63; };
    auto IMM = [](uint32_t x) { return x & 0xFFFF; };

    for (uint32_t i = 0; i < count; i++) {
        const uint32_t m = w[i];
        if (OP(m) != 0 || FN(m) != 0x18 || RS(m) == RT(m)) continue;

        // The constant 0x66666667 and a halfword loaded from offset 0x176.
        bool qualified = false;
        for (int order = 0; order < 2 && !qualified; order++) {
            const uint32_t x = order == 0 ? RS(m) : RT(m), y = order == 0 ? RT(m) : RS(m);
            bool lui = false, ori = false, lh = false;
            for (uint32_t k = i > 32 ? i - 32 : 0; k < i; k++) {
                const uint32_t p = w[k];
                if (OP(p) == 0x0F && RT(p) == x && IMM(p) == 0x6666) lui = true;
                if (OP(p) == 0x0D && RS(p) == x && RT(p) == x && IMM(p) == 0x6667) ori = true;
                if ((OP(p) == 0x21 || OP(p) == 0x25) && RT(p) == y && IMM(p) == 0x176) lh = true;
            }
            qualified = lui && ori && lh;
        }
        if (!qualified) continue;

        // MFHI then SRA by 5 of the high word: the quotient.
        int32_t tracked = -1;
        int64_t sra_at = -1;
        for (uint32_t k = i + 1; k <= i + 16 && k < count; k++) {
            const uint32_t p = w[k];
            if ((OP(p) >= 1 && OP(p) <= 7) || (OP(p) == 0 && (FN(p) == 0x08 || FN(p) == 0x09))) break;
            if (OP(p) == 0 && FN(p) == 0x10) {
                tracked = (int32_t)RD(p);
                continue;
            }
            if (tracked >= 0 && OP(p) == 0 && FN(p) == 0x03 && RT(p) == (uint32_t)tracked && ((p >> 6) & 31) == 5) {
                sra_at = k;
                tracked = (int32_t)RD(p);
                break;
            }
        }
        if (sra_at < 0) continue;

        // The move that copies the quotient and the add of a width.
        int64_t move_at = -1, add_at = -1;
        int32_t move_rd = -1, add_imm = 0;
        for (uint32_t k = (uint32_t)sra_at + 1; k <= (uint32_t)sra_at + 8 && k < count; k++) {
            const uint32_t p = w[k];
            if (OP(p) == 0 && (FN(p) == 0x21 || FN(p) == 0x25)) {
                const uint32_t a = RS(p), b = RT(p);
                const bool a_tr = (int32_t)a == tracked, b_tr = (int32_t)b == tracked;
                if (move_at < 0 && ((a == 0 && b_tr) || (b == 0 && a_tr))) {
                    move_at = k;
                    move_rd = (int32_t)RD(p);
                } else if (FN(p) == 0x21 && a != 0 && b != 0 && (a_tr || b_tr)) {
                    tracked = (int32_t)RD(p);
                }
            } else if (OP(p) == 0 && FN(p) == 0x23 && ((int32_t)RS(p) == tracked || (int32_t)RT(p) == tracked)) {
                tracked = (int32_t)RD(p);
            } else if (add_at < 0 && (OP(p) == 0x08 || OP(p) == 0x09) &&
                       ((int32_t)RS(p) == tracked || (move_rd >= 0 && (int32_t)RS(p) == move_rd))) {
                add_at = k;
                add_imm = (int16_t)IMM(p);
            }
            if (move_at >= 0 && add_at >= 0) break;
        }
        if (move_at < 0 || add_at < 0 || add_imm == 0) continue;

        const int32_t magnitude = add_imm > 0 ? add_imm : -add_imm;
        const uint32_t move_addr = window_start + 4 * (uint32_t)move_at;
        const uint32_t add_addr = window_start + 4 * (uint32_t)add_at;
        add_tag(move_addr, add_imm > 0 ? 1 : 2, magnitude);
        add_tag(add_addr, add_imm > 0 ? 2 : 1, magnitude);
    }

    for (int i = 0; i < ntags; i++) {
        if (tags[i].addr == target) {
            if (magnitude_out) *magnitude_out = tags[i].magnitude;
            return tags[i].kind;
        }
    }
    return 0;
}

int psx_interp_active(void) { return g_psx_in_interpreter; }
