// Timed loads and the load-delay scoreboard.
//
// A load charges its whole cost when it executes; its register then becomes
// pending, and at the next instruction it is in flight with a credit of that
// cost. Following instructions spend the credit instead of a cycle each,
// until it is used up, an instruction names the register, another load
// starts or an instruction-cache miss occurs.
#include "core/load_delay.h"

#include "core/block_charge.h"

#include <cstdlib>

#include "core/env_switch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/precise_slice.h"
#include "core/sched.h"
#include "core/timing.h"

namespace {

enum Width { kLw = 0, kLh = 1, kLb = 2, kLwc2 = 3 };
enum Region { kScratchpad, kRam, kSpu, kCdrom, kListedIo, kOther, kRegionCount };

// Cycles charged for the access itself, by region and width (LW, LH, LB, LWC2).
constexpr uint8_t kCost[kRegionCount][4] = {
    /* scratchpad */ {0, 0, 0, 0},
    /* RAM        */ {5, 5, 5, 4},
    /* SPU        */ {38, 18, 18, 37},
    /* CD-ROM     */ {26, 14, 8, 25},
    /* listed I/O */ {3, 3, 3, 2},
    /* other      */ {2, 2, 2, 1},
};

int g_load_delay = -1;
int g_mmio_wait = -1;
int g_poll_proof_read = 0;
uint32_t g_poll_proof = 0;

inline bool load_delay_on() { return psx_env_switch(&g_load_delay, "PSX_LOAD_DELAY", true); }
inline bool mmio_wait_on() { return psx_env_switch(&g_mmio_wait, "PSX_MMIO_WAIT", true); }

// Extra cycles per RAM load; text that is not a positive number charges nothing.
__attribute__((noinline)) uint32_t poll_proof_read() {
    if (!g_poll_proof_read) {
        g_poll_proof_read = 1;
        const char *v = std::getenv("PSX_POLL_PROOF");
        if (v && v[0]) {
            long long n = std::strtoll(v, nullptr, 10);
            if (n > 0) g_poll_proof = n > 0x7FFFFFFF ? 0x7FFFFFFFu : (uint32_t)n;
        }
    }
    return g_poll_proof;
}
// (Every timed load asks: the read once, inline after.)
inline uint32_t poll_proof() { return g_poll_proof_read ? g_poll_proof : poll_proof_read(); }

inline bool in(uint32_t p, uint32_t lo, uint32_t hi) { return p >= lo && p <= hi; }

inline Region classify(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (in(p, 0x1F800000, 0x1F8003FF)) return kScratchpad;
    if ((p & 0x1F800000u) == 0) return kRam;
    if (in(p, 0x1F801000, 0x1F802FFF) && mmio_wait_on()) {
        if (in(p, 0x1F801C00, 0x1F801FFF)) return kSpu;
        if (in(p, 0x1F801800, 0x1F80180F)) return kCdrom;
        if (in(p, 0x1F801000, 0x1F801023) || in(p, 0x1F801040, 0x1F80105F) ||
            in(p, 0x1F801070, 0x1F801077) || in(p, 0x1F801080, 0x1F80113F) ||
            in(p, 0x1F801810, 0x1F801817) || in(p, 0x1F801820, 0x1F801827))
            return kListedIo;
    }
    return kOther;
}

template <Width W>
inline uint32_t plain_read(uint32_t address) {
    if (W == kLw) return psx_mem_read32(address);
    if (W == kLh) return psx_mem_read16(address);
    return psx_mem_read8(address);
}

template <Width W>
inline uint32_t ctx_read(CpuContext *ctx, uint32_t address) {
    if (W == kLw) return ctx->read32(address);
    if (W == kLh) return ctx->read16(address);
    return ctx->read8(address);
}

// The instruction's own step, then the previous load retires; returns the
// cycles charged so far and leaves in h the register that retired (32: the
// previous instruction issued no load).
inline uint32_t load_step(CpuContext *ctx, uint8_t rt, uint32_t base_mask, uint8_t &h) {
    // The instruction's own step: a cycle of credit or a charged cycle, then
    // the named base register loses its credit.
    uint32_t charge = 0;
    uint8_t &credit = ctx->load_credit[ctx->inflight_reg];
    if (credit) credit--;
    else charge = 1;
    const uint32_t named = base_mask & ~1u;
    if ((named & (named - 1)) == 0) {  // one register or none
        if (named) ctx->load_credit[__builtin_ctz(named)] = 0;
    } else {
        for (uint32_t m = named; m; m &= m - 1) ctx->load_credit[__builtin_ctz(m)] = 0;
    }

    // Retire the previous load. A new load ends the overlap of the one in
    // flight and drops the credit of a load that directly precedes it; a load
    // into the register already pending retires nothing of its own.
    const uint8_t q = ctx->pending_load_reg;
    h = q == rt ? 0 : q;
    ctx->load_credit[h] = (uint8_t)ctx->pending_load_cycles;
    ctx->prev_load_reg = h;
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    ctx->load_credit[h < PSX_NO_LOAD_REG ? h : ctx->inflight_reg] = 0;
    ctx->inflight_reg = 0;
    return charge;
}

template <Width W>
inline uint32_t ram_read(uint32_t address) {
    const uint8_t *ram = g_psx_ram + (address & (PSX_RAM_SIZE - (W == kLw ? 4u : W == kLh ? 2u : 1u)));
    if (W == kLw) {
        uint32_t v;
        __builtin_memcpy(&v, ram, 4);
        return v;
    }
    if (W == kLh) {
        uint16_t v;
        __builtin_memcpy(&v, ram, 2);
        return v;
    }
    return *ram;
}

// The common case's RAM load with a load pending or a credit in flight: the
// whole scoreboard step, out of the steady state's way.
template <Width W>
__attribute__((noinline)) uint32_t timed_ram_unsteady(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    uint8_t h;
    const uint32_t c = kCost[kRam][W];
    const uint32_t charge = load_step(ctx, rt, base_mask, h) + (h == PSX_NO_LOAD_REG ? 2 : 0) + c;
    ctx->pending_load_cycles = c;
    ctx->pending_load_reg = rt;
    __atomic_store_n(&g_psx_cycles, __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + charge, __ATOMIC_RELAXED);
    g_psx_sched_starve_acc += charge;
    g_psx_sched_sample_acc += charge;
    return ram_read<W>(address);
}

template <Width W>
__attribute__((noinline)) uint32_t timed_load_full(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask);

template <Width W>
inline uint32_t timed_load(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    rt &= 31u;  // a register field is five bits
    // The common case: a RAM load the bus serves with the read alone, whose
    // charge (at most 8 cycles) reaches no device event or watchdog hook. The
    // limit word for plain reads folds all of it (the switches, lockstep and
    // default costs among it) for the context it was worked out for.
    const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    if (__builtin_expect(psx_block_ram(address) && now + 8 < g_psx_block_limit[1] && ctx == g_psx_block_ctx, 1)) {
        // The steady state (nothing pending, no credit in flight) inline:
        // load_step's cycle charged, the base register's credit ended,
        // nothing retiring (the no-register slot's credit is a sink nothing
        // reads).
        const uint8_t in = ctx->inflight_reg;
        if (__builtin_expect((ctx->pending_load_reg != PSX_NO_LOAD_REG) | (ctx->load_credit[in] != 0), 0))
            return timed_ram_unsteady<W>(ctx, address, rt, base_mask);
        const uint32_t named = base_mask & ~1u;
        if ((named & (named - 1)) == 0) {
            if (named) ctx->load_credit[__builtin_ctz(named)] = 0;
        } else {
            for (uint32_t m = named; m; m &= m - 1) ctx->load_credit[__builtin_ctz(m)] = 0;
        }
        const uint32_t c = kCost[kRam][W];
        const uint32_t charge = 1 + 2 + c;
        ctx->prev_load_reg = PSX_NO_LOAD_REG;
        ctx->inflight_reg = 0;
        ctx->pending_load_cycles = c;
        ctx->pending_load_reg = rt;
        __atomic_store_n(&g_psx_cycles, now + charge, __ATOMIC_RELAXED);
        g_psx_sched_starve_acc += charge;
        g_psx_sched_sample_acc += charge;
        return ram_read<W>(address);
    }
    return timed_load_full<W>(ctx, address, rt, base_mask);
}

// Every other case (with its frame out of the common case's way).
template <Width W>
uint32_t timed_load_full(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    if (!load_delay_on()) return plain_read<W>(address);

    uint8_t h;
    uint32_t charge = load_step(ctx, rt, base_mask, h);
    const Region r = classify(address);
    if (r == kScratchpad) {
        ctx->pending_load_cycles = 0;
    } else {
        if (h == PSX_NO_LOAD_REG) charge += 2;  // the previous instruction issued no load
        const uint32_t c = kCost[r][W];
        ctx->pending_load_cycles = c;
        charge += c;
        if (r == kRam) charge += poll_proof();
    }
    ctx->pending_load_reg = rt;
    if (charge) psx_sched_add_cycles_inline(charge);
    return ctx_read<W>(ctx, address);
}

}  // namespace

int32_t g_psx_exact_path = -1;

int32_t psx_exact_path_read(void) {
    if (g_psx_exact_path < 0) {
        // Summed charges assume the default load costs.
        const bool exact = psx_env_switch_read("PSX_EXACT_PATH", 0) || !load_delay_on() || poll_proof() != 0;
        g_psx_exact_path = exact ? 1 : 0;
    }
    return g_psx_exact_path;
}

const CpuContext *g_psx_block_ctx = nullptr;

namespace {

// A charge of n fits the watchdog accumulator acc while g_psx_cycles + n
// stays below the cycle this returns: both move by every charge alike, and
// any other change to them drops the gate.
inline uint64_t acc_limit(uint64_t now, uint32_t acc, uint32_t limit) {
    return acc > limit ? 0 : now + (limit - acc) + 1;
}

}  // namespace

// Every input, each read where it lives: the words the inline test compares.
void psx_block_limit_refresh(const CpuContext *ctx) {
    uint64_t base = 0;
    if (psx_exact_path_read() == 0 && (g_psx_sched_fine_step | g_psx_lockstep_replaying | g_psx_lockstep_mode) == 0) {
        const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
        base = g_psx_sched_horizon;
        const uint64_t starve = acc_limit(now, g_psx_sched_starve_acc, PSX_SCHED_STARVE_LIMIT);
        const uint64_t sample = acc_limit(now, g_psx_sched_sample_acc, PSX_SCHED_SAMPLE_LIMIT);
        if (starve < base) base = starve;
        if (sample < base) base = sample;
    }
    for (int m = 0; m < 4; m++) g_psx_block_limit[m] = m == 0 || psx_mem_plain_access(ctx, m & 1, m & 2) ? base : 0;
    g_psx_block_ctx = ctx;
    psx_chain_limit_drop();
}

// The inline test failed: the gate may be stale, or the block may not start
// in the steady state. The same answer, from the inputs.
int psx_block_entry(const CpuContext *ctx, uint32_t pc, uint32_t total, int memory) {
    memory &= 3;
    const uint64_t end = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED) + total;
    if (end >= g_psx_block_limit[memory] || (memory != 0 && ctx != g_psx_block_ctx)) {
        psx_block_limit_refresh(ctx);
        if (end >= g_psx_block_limit[memory]) return 0;
    }
    return psx_block_steady(ctx) && psx_icache_hit(pc);
}

uint64_t g_psx_idle_skip_cycles = 0;

void psx_block_idle_skip(const CpuContext *ctx, uint32_t pc, uint32_t n, int memory, int cached) {
    memory &= 3;
    if (!cached || n == 0 || g_psx_precise_slice_gate || (g_psx_sched_fine_step | g_psx_lockstep_replaying | g_psx_lockstep_mode) ||
        (memory != 0 && ctx != g_psx_block_ctx) || !psx_block_steady(ctx))
        return;
    const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    // Turn j (1..k) ends at now + j * n: its entry test and its charge need
    // that below the gate word and the horizon.
    uint64_t end = g_psx_block_limit[memory] < g_psx_sched_horizon ? g_psx_block_limit[memory] : g_psx_sched_horizon;
    if (end <= now + n) return;
    uint64_t k = (end - 1 - now) / n;
    // The polls before turns 1..k (at now + (j - 1) * n) must each take the
    // idle service: before the attention cycle and short of the pump.
    const uint64_t at = g_psx_irq_attention_at;
    if (at <= now) return;
    const uint64_t polls = (at - 1 - now) / n + 1;
    if (polls < k) k = polls;
    const uint64_t count = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED);
    const uint64_t to_pump = (PSX_IRQ_PUMP_MASK + 1u - ((count + 1u) & PSX_IRQ_PUMP_MASK)) & PSX_IRQ_PUMP_MASK;
    if (to_pump < k) k = to_pump;
    if (k == 0) return;
    const uint64_t cycles = k * n;
    // What the k idle polls leave, then the k charges.
    __atomic_store_n(&g_psx_irq_service_count, count + k, __ATOMIC_RELAXED);
    g_psx_irq_service_pc = pc;
    g_psx_irq_service_cycle = now + (k - 1) * n;
    if (!g_psx_irq_in_handler)
        __atomic_store_n(&g_psx_irq_idle_checks, (int32_t)(__atomic_load_n(&g_psx_irq_idle_checks, __ATOMIC_RELAXED) + (int64_t)k),
                         __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_cycles, now + cycles, __ATOMIC_RELAXED);
    g_psx_sched_starve_acc += (uint32_t)cycles;
    g_psx_sched_sample_acc += (uint32_t)cycles;
    g_psx_idle_skip_cycles += cycles;
}

void psx_block_exit(CpuContext *ctx, const uint8_t *state, uint32_t cycles) {
    const uint8_t entry_cycles = (uint8_t)ctx->pending_load_cycles;
    for (uint32_t k = 0; k < state[4]; k++) {
        const uint8_t r = state[5 + 2 * k] & 31u, v = state[6 + 2 * k];
        // Index 32 is the no-register slot; a register field is five bits.
        ctx->load_credit[state[5 + 2 * k] == PSX_NO_LOAD_REG ? PSX_NO_LOAD_REG : r] = v == 255 ? entry_cycles : v;
    }
    if (state[0] != 255) ctx->inflight_reg = state[0];
    if (state[1] != 255) ctx->prev_load_reg = state[1];
    if (state[2] != 255) ctx->pending_load_reg = state[2];
    if (state[3] != 255) ctx->pending_load_cycles = state[3];
    psx_sched_add_cycles_inline(cycles);
}

__attribute__((noinline)) void psx_exact_step(CpuContext *ctx, uint32_t reg_mask) { psx_insn_step(ctx, reg_mask); }

__attribute__((noinline)) void psx_exact_fetch(CpuContext *ctx, uint32_t pc) {
    if (!psx_icache_hit(pc)) psx_icache_fetch(ctx, pc);
}

__attribute__((noinline)) void psx_exact_fetch_step(CpuContext *ctx, uint32_t pc, uint32_t reg_mask) {
    if (!psx_icache_hit(pc)) psx_icache_fetch(ctx, pc);
    psx_insn_step(ctx, reg_mask);
}

uint32_t psx_mem_timed_lw(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    return timed_load<kLw>(ctx, address, rt, base_mask);
}

uint32_t psx_mem_timed_lh(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    return timed_load<kLh>(ctx, address, rt, base_mask);
}

uint32_t psx_mem_timed_lb(CpuContext *ctx, uint32_t address, uint8_t rt, uint32_t base_mask) {
    return timed_load<kLb>(ctx, address, rt, base_mask);
}

uint32_t psx_mem_timed_lwc2(CpuContext *ctx, uint32_t address) {
    // No register receives a credit; the load only ends the overlap in flight.
    ctx->load_credit[ctx->inflight_reg] = 0;
    ctx->inflight_reg = 0;
    const Region r = classify(address);
    if (r == kScratchpad) {
        ctx->pending_load_cycles = 0;
    } else {
        uint32_t charge = ctx->prev_load_reg == PSX_NO_LOAD_REG ? 2 : 0;
        const uint32_t c = kCost[r][kLwc2];
        ctx->pending_load_cycles = c;
        charge += c;
        if (r == kRam) charge += poll_proof();
        psx_sched_add_cycles_inline(charge);
    }
    ctx->pending_load_reg = PSX_NO_LOAD_REG;
    return psx_mem_read32(address);
}
