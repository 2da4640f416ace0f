// The interpreter. It reaches memory, timing, traps and the GTE through the
// same entry points translated code uses, so both tiers observe one machine.
//
// Instruction words come straight from the RAM image. The physical pc is
// masked to the 2 MiB RAM mirror exactly as the bus masks it; a pc that is not
// in RAM at all is an abort, never a host index.
#include "core/interp.h"

#include <array>
#include <cstring>

#include "core/dispatch.h"
#include "core/gte.h"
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

void count_pc(uint32_t phys) {
    uint32_t slot = (phys * 0x9E3779B1u) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    for (int probe = 0; probe < 128; probe++) {
        InterpPcHashEntry &e = g_psx_interp_pc_hash[slot];
        if (e.pc == phys) { e.count++; return; }
        if (e.pc == 0) { e.pc = phys; e.count = 1; return; }
        slot = (slot + 1) & (PSX_INTERP_PC_HASH_SLOTS - 1);
    }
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
inline void interp_insn_step(CpuContext *ctx, uint32_t insn) {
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

// Conditional branch: the condition was evaluated by the caller, before the
// delay slot runs.
int finish_branch(CpuContext *ctx, uint32_t pc, bool taken, uint32_t target) {
    psx_interp_delay_slot(ctx, pc + 4);
    ctx->pc = taken ? target : pc + 8;
    return 1;
}

int exec_special(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t *next_out) {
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
        psx_interp_delay_slot(ctx, pc + 4);
        ctx->pc = vs;
        return 1;
    }
    case 0x09: {  // JALR: with rd 0 the link is dropped
        set_reg(ctx, rd, pc + 8);
        psx_interp_delay_slot(ctx, pc + 4);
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
    case 0x18: {
        const int64_t p = (int64_t)(int32_t)vs * (int64_t)(int32_t)vt;
        ctx->lo = (uint32_t)p;
        ctx->hi = (uint32_t)((uint64_t)p >> 32);
        psx_timing_hilo_busy(ctx, psx_timing_mult_cycles((int32_t)vs));
        return 0;
    }
    case 0x19: {
        const uint64_t p = (uint64_t)vs * vt;
        ctx->lo = (uint32_t)p;
        ctx->hi = (uint32_t)(p >> 32);
        psx_timing_hilo_busy(ctx, psx_timing_multu_cycles(vs));
        return 0;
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
        psx_timing_hilo_busy(ctx, 37);
        return 0;
    }
    case 0x1B:
        if (vt == 0) {
            ctx->lo = 0xFFFFFFFFu;
            ctx->hi = vs;
        } else {
            ctx->lo = vs / vt;
            ctx->hi = vs % vt;
        }
        psx_timing_hilo_busy(ctx, 37);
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

int exec_regimm(CpuContext *ctx, uint32_t pc, uint32_t insn) {
    const uint32_t rs = (insn >> 21) & 31, rt = (insn >> 16) & 31;
    const int32_t v = (int32_t)ctx->gpr[rs];
    const uint32_t target = pc + 4 + ((uint32_t)(int32_t)(int16_t)(insn & 0xFFFF) << 2);
    switch (rt) {
    case 0: return finish_branch(ctx, pc, v < 0, target);
    case 1: return finish_branch(ctx, pc, v >= 0, target);
    case 16: case 17: {
        // The link is written whether or not the branch is taken.
        const bool taken = rt == 16 ? v < 0 : v >= 0;
        ctx->gpr[kRegRa] = pc + 8;
        return finish_branch(ctx, pc, taken, target);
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

inline int execute(CpuContext *ctx, uint32_t pc, uint32_t phys, uint32_t insn, uint32_t *next_out) {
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
    case 0x00: return exec_special(ctx, pc, insn, next_out);
    case 0x01: return exec_regimm(ctx, pc, insn);
    case 0x02:
        psx_interp_delay_slot(ctx, pc + 4);
        ctx->pc = jump_target;
        return 1;
    case 0x03:
        r[kRegRa] = pc + 8;
        psx_interp_delay_slot(ctx, pc + 4);
        ctx->pc = jump_target;
        return psx_interp_call_out(ctx, pc, insn, jump_target, next_out);
    case 0x04: return finish_branch(ctx, pc, vs == vt, branch_target);
    case 0x05: return finish_branch(ctx, pc, vs != vt, branch_target);
    case 0x06: return finish_branch(ctx, pc, (int32_t)vs <= 0, branch_target);
    case 0x07: return finish_branch(ctx, pc, (int32_t)vs > 0, branch_target);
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
    case 0x2A: ctx->write32(addr & ~3u, psx_swl_merge(ctx->read32(addr & ~3u), vt, addr & 3)); return 0;
    case 0x2B:
        check_align(3);
        ctx->write32(addr, vt);
        return 0;
    case 0x2E: ctx->write32(addr & ~3u, psx_swr_merge(ctx->read32(addr & ~3u), vt, addr & 3)); return 0;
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

int psx_interp_step(CpuContext *ctx, uint32_t pc, uint32_t *next_out) {
    const uint32_t phys = pc & 0x1FFFFFFFu;
    count_pc(phys);
    if (!pc_in_ram(pc)) {
        record_abort(pc, 0, kAbortOutside);
        return 1;
    }
    const uint32_t off = ram_offset(pc);
    const uint32_t insn = ram_word(off);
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
    return execute(ctx, pc, off, insn, next_out);
}

void psx_interp_delay_slot(CpuContext *ctx, uint32_t pc) {
    if (!pc_in_ram(pc)) {
        record_abort(pc, 0, kAbortOutside);
        return;
    }
    const uint32_t insn = ram_word(ram_offset(pc));
    const uint32_t op = insn >> 26, funct = insn & 63;
    if ((op >= 1 && op <= 7) || (op == 0 && (funct == 0x08 || funct == 0x09))) {
        record_abort(pc, insn, kAbortDelay);
        return;
    }
    uint32_t next = 0;
    (void)psx_interp_step(ctx, pc, &next);
    psx_counter_add(&g_psx_dirty_insns, 1);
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
