// Timing hooks: what multiplies, divides, GTE commands and instruction
// fetches cost, charged through the cycle scheduler. HI/LO and GTE results
// are computed at once; these hooks only model when they would be ready.
#include "core/timing.h"

#include <cstdlib>

#include "core/env_switch.h"
#include "core/sched.h"
#include "diagnostics/lockstep.h"

uint32_t g_psx_icache_tags[PSX_ICACHE_WORDS];
uint64_t g_psx_icache_epoch = 0;

namespace {

// GTE command latencies by the low six bits of the command word.
constexpr uint8_t kGteCycles[64] = {
    /* 0x00 */ 14, 14, 0, 0, 0, 0, 7, 0,  0, 0, 0, 0, 5, 0, 0, 0,
    /* 0x10 */ 7, 7, 7, 18, 12, 0, 43, 0, 0, 0, 7, 16, 10, 0, 13, 0,
    /* 0x20 */ 29, 0, 0, 0, 0, 0, 0, 0,  4, 7, 16, 0, 0, 4, 4, 0,
    /* 0x30 */ 22, 0, 0, 0, 0, 0, 0, 0,  0, 0, 0, 0, 0, 4, 4, 38,
};

int g_icache_on = -1;

bool icache_on() { return psx_env_switch(&g_icache_on, "PSX_ICACHE", true); }

inline uint64_t now() { return psx_rload(g_psx_cycles); }

// Charges the cycles until a ready stamp, when it lies ahead.
inline void wait_until(uint64_t ready) {
    const uint64_t t = now();
    if (t < ready) psx_sched_add_cycles((uint32_t)(ready - t));
}

}  // namespace

uint32_t psx_timing_mult_cycles(int32_t rs) {
    // Negative operands count by their complement.
    const uint32_t m = (uint32_t)(rs ^ (rs >> 31));
    return psx_timing_mult_latency(m);
}

uint32_t psx_timing_multu_cycles(uint32_t rs) { return psx_timing_mult_latency(rs); }

void psx_timing_hilo_busy(CpuContext *ctx, uint32_t latency) { ctx->hilo_ready_cycle = now() + latency; }

void psx_timing_hilo_wait(CpuContext *ctx) {
    const uint64_t t = now();
    if (t >= ctx->hilo_ready_cycle) return;
    const uint64_t d = ctx->hilo_ready_cycle - t;
    if (d == 1) {
        ctx->hilo_ready_cycle = t;
        return;
    }
    // The load in flight completes during the stall.
    uint8_t &credit = ctx->load_credit[ctx->inflight_reg];
    credit = d >= credit ? 0 : (uint8_t)(credit - d);
    psx_sched_add_cycles_inline((uint32_t)d);
}

uint32_t psx_timing_gte_cycles(uint32_t command) { return kGteCycles[command & 0x3F]; }

void psx_timing_gte_start(CpuContext *ctx, uint32_t latency) {
    wait_until(ctx->gte_ready_cycle);
    ctx->gte_ready_cycle = now() + latency;
}

void psx_timing_gte_wait(CpuContext *ctx) { wait_until(ctx->gte_ready_cycle); }

void psx_timing_gte_read_wait(CpuContext *ctx, uint8_t rt) {
    // The moved value arrives like a load: rt becomes the pending load
    // register, costing whatever is left of the GTE command.
    const uint64_t t = now();
    if (t < ctx->gte_ready_cycle) {
        ctx->pending_load_cycles = (uint32_t)(ctx->gte_ready_cycle - t);
        psx_sched_add_cycles(ctx->pending_load_cycles);
    } else {
        ctx->pending_load_cycles = 0;
    }
    ctx->pending_load_reg = rt & 31u;
}

void psx_icache_reset(void) {
    for (uint32_t i = 0; i < PSX_ICACHE_WORDS; i++) g_psx_icache_tags[i] = 1;
    g_psx_icache_epoch++;
}

void psx_icache_fetch(CpuContext *ctx, uint32_t pc) {
    if (g_psx_lockstep_replaying || !icache_on()) return;
    const uint32_t i = (pc >> 2) & (PSX_ICACHE_WORDS - 1);
    if (g_psx_icache_tags[i] == pc) return;

    ctx->load_credit[ctx->inflight_reg] = 0;
    ctx->inflight_reg = 0;

    if (pc > 0x9FFFFFFFu) {  // KSEG1 and above are uncached
        psx_sched_add_cycles(4);
        return;
    }
    // Fill the line from pc on: the words before pc in the line stay invalid.
    const uint32_t base = pc & ~0xFu;
    const uint32_t w = (pc >> 2) & 3;
    const uint32_t first = i & ~3u;
    g_psx_icache_epoch++;
    for (uint32_t k = 0; k < 4; k++) {
        const uint32_t tag = base + 4 * k + 2;
        g_psx_icache_tags[first + k] = k >= w ? (tag & ~2u) : tag;
    }
    psx_sched_add_cycles(7 - w);
}
