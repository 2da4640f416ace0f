// Native overlay dispatch: whether native code exists for a guest address,
// is still built from the bytes now in RAM, and may run; if so it runs it.
//
// Candidates come from overlay libraries (loader.cpp) and the JIT; all share
// one append-only table, hashed by physical address (the newest of an
// address wins, its chain leads to the older ones). Validation is lazy: the
// page write counters summed over a candidate's ranges tell whether anything
// was stored there since the last check; only then is the CRC recomputed.
// The write hook (shadow.cpp) kills a candidate that overwrites its own code
// while it runs. Everything runs on the emulation thread.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/block_charge.h"
#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "devices/dma.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "overlay/jit.h"
#include "overlay/jit_worker.h"
#include "overlay/tier.h"

using namespace overlay_tier;

OverlayCandidate g_psx_overlay_candidates[PSX_OVERLAY_MAX_CANDIDATES];
uint32_t g_psx_overlay_candidate_count = 0;
OverlayCandidateSlot g_psx_overlay_cand_hash[PSX_OVERLAY_HASH_SLOTS];
uint32_t g_psx_overlay_native_exec = 1;
uint32_t g_psx_overlay_fallback = 0;

namespace overlay_tier {

Counters g_count{};
int32_t g_active_stack[kStackDepth];
uint32_t g_active_depth = 0;
uint32_t g_in_progress = 0;
uint32_t g_active = 0;
uint32_t g_gate_suppress = 0;
uint32_t g_gate_budget = 0;
int32_t g_gate_cdrom_skip = 0;
int32_t g_gate_cdrom_defer = 0;

}  // namespace overlay_tier

namespace {

constexpr uint32_t kRingSize = 16384u;
constexpr uint32_t kMaxBlocked = 64u;
constexpr uint32_t kMaxJitAttempts = 512u;
constexpr uint32_t kHashMul = 0x9E3779B1u;
constexpr uint32_t kJitWindow = 8192u;

struct RecentCall {
    uint32_t address;
    uint32_t crc;
    uint32_t frame;
    uint64_t seq;
    uint32_t returned;
};
// Written at (counter & 0x3FFF) with sequence counter + 1: both advance
// together on every run, so the sequence alone gives the slot.
RecentCall g_ring[kRingSize];
uint64_t g_ring_seq = 0;

uint32_t g_blocked[kMaxBlocked];
uint32_t g_blocked_count = 0;
uint64_t g_block_hits = 0;

uint32_t g_jit_attempts[kMaxJitAttempts];
uint32_t g_jit_attempt_count = 0;
uint32_t g_jit_registered = 0;

// The CPS probe.
struct Probe {
    uint32_t address;
    uint64_t count;
    uint32_t chosen;
    int32_t ci, range_count, crc_matched, outcome, in_range;
} g_probe{0, 0, 0, -2, -1, -1, -1, 0};

// The interrupt gate.
uint32_t g_gate_rate = 0;
uint32_t g_gate_calls = 0;
uint64_t g_gate_skipped = 0;
uint64_t g_gate_last_pump = ~0ull;
int32_t g_gate_post_pump = 0;

// The fallback slot's last call.
uint32_t g_fallback_a = 0, g_fallback_b = 0;
uint64_t g_fallback_calls = 0;

// The CPS path's index: per RAM page, the candidates whose ranges touch it,
// in table order, so that "first in table order" is a short walk.
std::vector<int32_t> g_page_cands[PSX_RAM_PAGES];

// Addresses are multiples of 4 and cluster in a few pages: the product's
// high bits spread them.
inline uint32_t home_slot(uint32_t p) { return (p * kHashMul) >> 17; }

// The block runner asks whether an address has a candidate and then
// dispatches it: the last answer is kept (the hash changes only on
// registration, which forgets it).
uint32_t g_last_p = ~0u;
int32_t g_last_ci = -1;

int32_t probe_hash(uint32_t p) {
    uint32_t s = home_slot(p);
    for (uint32_t i = 0; i < PSX_OVERLAY_HASH_SLOTS; i++) {
        const OverlayCandidateSlot &slot = g_psx_overlay_cand_hash[s];
        if (slot.address == p) return slot.index;
        if (slot.address == 0) return -1;
        s = (s + 1) & (PSX_OVERLAY_HASH_SLOTS - 1);
    }
    return -1;
}

inline int32_t lookup(uint32_t p) {
    if (p == g_last_p) return g_last_ci;
    const int32_t ci = probe_hash(p);
    g_last_p = p;
    g_last_ci = ci < 0 ? -1 : ci;
    return g_last_ci;
}

// The write-count sum of a candidate whose one range lies in one page is
// that page's counter: kept per candidate as its page, else kNoPage.
constexpr uint16_t kNoPage = 0xFFFF;
uint16_t g_one_page[PSX_OVERLAY_MAX_CANDIDATES];

inline uint32_t cand_gen(int32_t ci, const OverlayCandidate &c) {
    const uint16_t pg = g_one_page[ci];
    if (pg != kNoPage) return g_psx_page_write_counts[pg];
    return ranges_gen(c.range_start, c.range_len, c.range_count);
}

bool listed(const uint32_t *list, uint32_t n, uint32_t v) {
    for (uint32_t i = 0; i < n; i++)
        if (list[i] == v) return true;
    return false;
}

bool contains(const OverlayCandidate &c, uint32_t p) {
    for (int32_t r = 0; r < c.range_count; r++)
        if (c.range_start[r] <= p && p - c.range_start[r] < c.range_len[r]) return true;
    return false;
}

inline void gate_check(CpuContext *ctx, bool poll, uint32_t pc) {
    if (poll) psx_irq_poll(ctx, pc);
    else psx_irq_service(ctx);
}

// The post-call pump after a native call.
__attribute__((noinline)) void post_call_pump(CpuContext *ctx) {
    const uint64_t now = psx_sched_now();
    if (g_gate_budget != 0 && g_gate_last_pump != ~0ull && now - g_gate_last_pump < g_gate_budget) {
        g_gate_skipped++;
        return;
    }
    g_gate_last_pump = now;
    if (ctx->pc == 0) psx_irq_service(ctx);
    else psx_irq_poll(ctx, ctx->pc);
}

// Runs candidate ci; traced on the lookup path. Returns the dispatch result.
inline __attribute__((always_inline)) int32_t run_candidate(CpuContext *ctx, int32_t ci, uint32_t ring_address, bool traced) {
    OverlayCandidate &c = g_psx_overlay_candidates[ci];
    RecentCall &slot = g_ring[g_ring_seq & (kRingSize - 1)];
    const uint64_t seq = ++g_ring_seq;
    const uint32_t saved_in_progress = g_in_progress;
    g_count.calls++;
    g_in_progress = c.address;
    slot = RecentCall{ring_address, c.crc, (uint32_t)__atomic_load_n(&g_psx_frame_count, __ATOMIC_RELAXED), seq, 0};
    // A call nested deeper than the stack runs unpushed, and its return
    // must then leave its caller's entry alone.
    const bool pushed = g_active_depth < (uint32_t)kStackDepth;
    if (pushed) g_active_stack[g_active_depth++] = ci;
    g_count.native_dispatches++;
    if (traced) psx_trace_insn_native(c.address, (uint32_t)seq, 0);
    c.code(ctx);
    if (g_gate_post_pump) post_call_pump(ctx);
    if (traced) psx_trace_insn_native(c.address, (uint32_t)seq, 1);
    // A long jump that lands inside this call restores a depth at least ours.
    if (pushed) g_active_depth--;
    g_in_progress = saved_in_progress;
    slot.returned = 1;
    if (g_psx_overlay_fallback) {
        g_count.native_dispatches--;
        g_count.interp_fallbacks++;
        g_psx_overlay_fallback = 0;
        return 0;
    }
    return 1;
}

// Validation, shared by the chain walk and the CPS path: the write-count
// fast path, else a CRC. What a miss counts differs between the two and is
// left to callers.
enum class Check { FastPath, CrcMatch, CrcMiss };
inline Check validate(int32_t ci, OverlayCandidate &c) {
    const uint32_t gen = cand_gen(ci, c);
    if (c.state == 0 && gen == c.val_gen) {
        g_count.gen_fastpath++;
        return Check::FastPath;
    }
    const uint32_t crc = ranges_crc(c.range_start, c.range_len, c.range_count);
    g_count.crc_checks++;
    g_count.last_crc = crc;
    c.val_gen = gen;
    return crc == c.crc ? Check::CrcMatch : Check::CrcMiss;
}


// The walk along the chain from the found index: stale and dead builds are
// passed over for older ones of the same address.
__attribute__((noinline)) int32_t candidate_walk(CpuContext *ctx, int32_t ci, uint32_t a) {
    for (;;) {
        OverlayCandidate &c = g_psx_overlay_candidates[ci];
        if (c.state == 2) {
            ci = c.chain;
            if (ci < 0) break;
            continue;
        }
        const Check k = validate(ci, c);
        if (k == Check::CrcMatch && c.state != 0) {
            g_count.revalidations++;
            g_count.valid++;
            c.state = 0;
        } else if (k == Check::CrcMiss) {
            g_count.crc_misses++;
            if (c.state == 0) {
                g_count.invalidations++;
                valid_dec();
            }
            c.state = 1;
            g_count.stale_blocked++;
            ci = c.chain;
            if (ci < 0) break;
            continue;
        }
        if (c.device) break;
        if ((g_diff_mode || (g_psx_jit_live && c.dll < 0)) && !g_in_shadow && c.diff_passes <= 31) {
            // A paced DMA writing RAM across the two halves would lose its
            // data to the restore: that call is interpreted.
            if (psx_dma_transferring()) break;
            psx_overlay_shadow_diff(ctx, &c, a);
            return 1;
        }
        if (!g_psx_overlay_native_exec) {
            g_count.would_run++;
            break;
        }
        if (listed(g_blocked, g_blocked_count, c.address & 0x1FFFFFFFu)) {
            g_block_hits++;
            g_count.would_run++;
            break;
        }
        ctx->pc = 0;
        return run_candidate(ctx, ci, c.address, true);
    }
    g_count.interp_fallbacks++;
    return 0;
}

// Direct entry (a resume point inside a function) into the first library
// candidate in table order whose ranges hold p. JIT code always starts at
// its head, so it is never entered here.
__attribute__((noinline)) int32_t cps_path(CpuContext *ctx, uint32_t a, uint32_t p) {
    const bool probe = g_probe.address != 0 && g_probe.address == p;
    if (!g_psx_gen_cps) {
        g_count.interp_fallbacks++;
        return 0;
    }
    int32_t ci = -1, in_range = 0;
    if (p < kRamSize) {
        for (const int32_t i : g_page_cands[p >> 12]) {
            const OverlayCandidate &c = g_psx_overlay_candidates[i];
            if (c.state == 2 || c.dll < 0 || !contains(c, p)) continue;
            if (ci < 0) ci = i;
            if (!probe) break;
            in_range++;
        }
    }
    if (probe) {
        g_probe.count++;
        g_probe.in_range = in_range;
        g_probe.ci = ci;
        if (ci < 0) {
            g_probe.chosen = 0;
            g_probe.range_count = -1;
            g_probe.crc_matched = -1;
            g_probe.outcome = 0;
        } else {
            g_probe.crc_matched = -1;
            g_probe.outcome = -1;
            g_probe.chosen = g_psx_overlay_candidates[ci].address;
            g_probe.range_count = g_psx_overlay_candidates[ci].range_count;
        }
    }
    if (ci < 0) {
        g_count.interp_fallbacks++;
        return 0;
    }
    OverlayCandidate &c = g_psx_overlay_candidates[ci];
    const Check k = validate(ci, c);
    if (k == Check::CrcMiss) {
        if (c.state == 0) valid_dec();
        c.state = 1;
        if (probe) g_probe.crc_matched = 0, g_probe.outcome = 1;
        g_count.interp_fallbacks++;
        return 0;
    }
    if (k == Check::CrcMatch && c.state != 0) {
        g_count.valid++;
        c.state = 0;
    }
    if (probe) g_probe.crc_matched = 1;
    int32_t outcome = 2;
    if (c.device) outcome = 3;
    else if (!g_psx_overlay_native_exec) outcome = 4, g_count.would_run++;
    else if (listed(g_blocked, g_blocked_count, c.address) || listed(g_blocked, g_blocked_count, p))
        outcome = 4, g_block_hits++, g_count.would_run++;
    if (probe) g_probe.outcome = outcome;
    if (outcome != 2) {
        g_count.interp_fallbacks++;
        return 0;
    }
    ctx->pc = a;
    return run_candidate(ctx, ci, a, false);
}

// The first page of the must-interpret run below p (the page of p itself is
// not asked): libraries are named by it.
uint32_t run_first_page(uint32_t p) {
    uint32_t q = p >> 12;
    const uint32_t bound = (p & 0x1FFF0000u) ? g_psx_overlay_base >> 12 : 0;
    while (q > bound && q - 1 < PSX_RAM_PAGES) {
        if (!((g_psx_interp_pages[(q - 1) >> 5] >> ((q - 1) & 31)) & 1u)) break;
        q--;
    }
    return q << 12;
}

// Finds, loads or compiles a candidate for p: reloaded shards, the page
// run's libraries (each page searched once until a rescan), then the JIT.
// Returns its index or -1.
__attribute__((noinline)) int32_t find_or_load(uint32_t a, uint32_t p) {
    if (g_psx_jit_tier_enabled && g_psx_jit_async && g_psx_jit_shards_ready.exchange(0) != 0) {
        psx_jit_shard_reload_all();
        const int32_t ci = lookup(p);
        if (ci >= 0) return ci;
    }
    const uint32_t page = run_first_page(p);
    if (!listed(g_checked_pages, (uint32_t)g_checked_count, page)) {
        if (g_checked_count < 64) g_checked_pages[g_checked_count++] = page;
        for (int32_t i = 0; i < psx_overlay_cache_index_count(); i++) {
            if (psx_overlay_cache_index_address(i) != page) continue;
            const char *path = psx_overlay_cache_index_path(i);
            if (overlay_loader_is_loaded(path)) continue;
            g_file_found = 1;
            psx_overlay_load_dll(path);
        }
        const int32_t ci = lookup(p);
        if (ci >= 0) return ci;
    }
    if (!g_psx_jit_tier_enabled || !(g_diff_mode || g_psx_jit_live) || g_in_shadow) return -1;
    const OverlayBackendOps *ops = psx_jit_ops_if_available();
    if (!ops) return -1;
    const bool attempted = listed(g_jit_attempts, g_jit_attempt_count, p);
    // A mirror above the RAM image has no window inside it.
    if (attempted || p >= kRamSize || !psx_mem_page_must_interpret(p)) return -1;
    if (g_jit_attempt_count < kMaxJitAttempts) g_jit_attempts[g_jit_attempt_count++] = p;
    if (g_psx_jit_async) {
        const uint32_t size = p + kJitWindow > kRamSize ? kRamSize - p : kJitWindow;
        const uint32_t crc = ~psx_crc32_update(0xFFFFFFFFu, g_psx_ram + p, size);
        psx_jit_enqueue(a, p, g_psx_ram + p, size, crc);
        return -1;
    }
    if (!ops->compile) return -1;
    OverlayCompileOutput out{};
    ops->compile(a, g_psx_ram, kRamSize, 0, &out);
    if (out.code) {
        psx_overlay_register_jit_candidate(p, out.code, out.covered_start, out.covered_len, 0);
        psx_jit_shard_persist(p, out.covered_start, out.covered_len, out.blob, out.blob_len);
    }
    std::free(out.blob);
    return lookup(p);
}

void page_index_add(int32_t ci) {
    const OverlayCandidate &c = g_psx_overlay_candidates[ci];
    for (int32_t r = 0; r < c.range_count; r++) {
        const uint32_t last = (c.range_start[r] + c.range_len[r] - 1) >> 12;
        for (uint32_t pg = c.range_start[r] >> 12; pg <= last; pg++) {
            std::vector<int32_t> &v = g_page_cands[pg];
            if (v.empty() || v.back() != ci) v.push_back(ci);
        }
    }
}

void gate(CpuContext *ctx, bool poll, uint32_t pc) {
    // The common case, first: nothing suppresses, skips or defers the check
    // (a shadow run's native half always runs suppressed).
    if (__builtin_expect((g_gate_suppress | g_gate_budget | (uint32_t)g_gate_cdrom_skip | (uint32_t)g_gate_cdrom_defer) == 0, 1)) {
        gate_check(ctx, poll, pc);
        return;
    }
    shadow_gate_tick();
    if (g_gate_suppress) {
        if (g_gate_rate == 0 || (++g_gate_calls % g_gate_rate) != 0) {
            g_gate_skipped++;
            return;
        }
    }
    if (g_gate_cdrom_skip && (g_psx_i_stat & g_psx_i_mask) == 4u) {
        g_gate_skipped++;
        return;
    }
    if (g_gate_budget != 0) {
        const uint64_t now = psx_sched_now();
        if (g_gate_last_pump != ~0ull && now - g_gate_last_pump < g_gate_budget) {
            g_gate_skipped++;
            return;
        }
        g_gate_last_pump = now;
    }
    if (g_gate_cdrom_defer && (g_psx_i_stat & 4u)) {
        g_psx_i_stat &= ~4u;
        psx_irq_attention_set();
        gate_check(ctx, poll, pc);
        g_psx_i_stat |= 4u;
        psx_irq_attention_set();
        return;
    }
    gate_check(ctx, poll, pc);
}

}  // namespace

namespace overlay_tier {

int32_t add_candidate(const OverlayCandidate &c) {
    if (g_psx_overlay_candidate_count >= PSX_OVERLAY_MAX_CANDIDATES) return -1;
    const int32_t ci = (int32_t)g_psx_overlay_candidate_count++;
    OverlayCandidate &n = g_psx_overlay_candidates[ci];
    n = c;
    const uint32_t p = c.address;
    uint32_t s = home_slot(p);
    n.chain = -1;
    for (uint32_t i = 0; i < PSX_OVERLAY_HASH_SLOTS; i++) {
        OverlayCandidateSlot &slot = g_psx_overlay_cand_hash[s];
        if (slot.address == p || slot.address == 0) {
            if (slot.address == p) n.chain = slot.index;
            slot.address = p;
            slot.index = ci;
            break;
        }
        s = (s + 1) & (PSX_OVERLAY_HASH_SLOTS - 1);
    }
    page_index_add(ci);
    const bool one = n.range_count == 1 && (n.range_start[0] >> 12) == ((n.range_start[0] + n.range_len[0] - 1) >> 12);
    g_one_page[ci] = one ? (uint16_t)(n.range_start[0] >> 12) : kNoPage;
    g_last_p = ~0u;
    return ci;
}

uint32_t candidate_crc(const OverlayCandidate &c) { return ranges_crc(c.range_start, c.range_len, c.range_count); }

}  // namespace overlay_tier

int32_t psx_overlay_lookup(uint32_t phys) { return lookup(phys); }

int32_t psx_overlay_has_candidate(uint32_t phys) { return lookup(phys & 0x1FFFFFFFu) >= 0; }

int32_t psx_overlay_dispatch(CpuContext *ctx, uint32_t a) {
    const uint32_t p = a & 0x1FFFFFFFu;
    if (p < g_psx_overlay_base) return 0;
    int32_t ci = lookup(p);
    if (__builtin_expect(ci >= 0, 1)) {
        // The common case first: a valid candidate whose pages saw no
        // store, with nothing switched on that could refuse or shadow it.
        OverlayCandidate &c = g_psx_overlay_candidates[ci];
        if (c.state == 0 && !c.device && cand_gen(ci, c) == c.val_gen &&
            (g_diff_mode | g_psx_jit_live | (g_psx_overlay_native_exec ^ 1u) | g_blocked_count) == 0) {
            g_count.gen_fastpath++;
            // Entered at its head (pc 0): code that cannot serve the pc it
            // finds asks for the fallback before any side effect.
            ctx->pc = 0;
            return run_candidate(ctx, ci, c.address, true);
        }
        return candidate_walk(ctx, ci, a);
    }
    if (g_active) ci = find_or_load(a, p);
    if (ci >= 0) return candidate_walk(ctx, ci, a);
    return cps_path(ctx, a, p);
}

namespace {

// The call with a candidate found: out of line, so that the common answer
// (no candidate) sets up no frame for the fingerprint's snapshot.
__attribute__((noinline)) int32_t native_call(CpuContext *ctx, uint32_t a) {
    OverlayFpInput in;
    psx_overlay_fp_snapshot(&in, ctx);
    const int32_t r = psx_overlay_dispatch(ctx, a);
    if (r) psx_overlay_fp_record(a, &in, ctx, 1);
    return r;
}

}  // namespace

int32_t psx_overlay_try_native_call(CpuContext *ctx, uint32_t a) {
    if (!g_psx_overlay_native_exec || lookup(a & 0x1FFFFFFFu) < 0) return 0;
    return native_call(ctx, a);
}

uint32_t psx_overlay_register_jit_candidate(uint32_t p, OverlayFuncFn code, uint32_t start, uint32_t length,
                                            uint32_t crc) {
    start &= 0x1FFFFFFFu;
    if (g_psx_overlay_candidate_count >= PSX_OVERLAY_MAX_CANDIDATES || !code || !range_ok(start, length)) return p;
    OverlayCandidate c{};
    c.address = p & 0x1FFFFFFFu;
    c.code = code;
    c.range_start[0] = start;
    c.range_len[0] = length;
    c.range_count = 1;
    psx_mem_watch_pages(start, length);
    c.crc = crc ? crc : candidate_crc(c);
    c.val_gen = ranges_gen(c.range_start, c.range_len, 1);
    c.dll = -1;
    if (add_candidate(c) < 0) return p;
    g_count.valid++;
    g_jit_registered++;
    psx_overlay_log("sljit shard registered 0x%08X [%u bytes]", c.address, length);
    return p;
}

uint32_t psx_jit_stat_shards_registered(void) { return g_jit_registered; }

int32_t psx_overlay_set_native_exec(int32_t on) {
    g_psx_overlay_native_exec = on != 0;
    return on != 0;
}
int32_t psx_overlay_get_native_exec(void) { return (int32_t)g_psx_overlay_native_exec; }

int32_t psx_overlay_native_block_add(uint32_t address) {
    const uint32_t p = address & 0x1FFFFFFFu;
    if (listed(g_blocked, g_blocked_count, p)) return (int32_t)g_blocked_count;
    if (g_blocked_count >= kMaxBlocked) return -1;
    g_blocked[g_blocked_count++] = p;
    return (int32_t)g_blocked_count;
}
void psx_overlay_native_block_clear(void) {
    g_blocked_count = 0;
    g_block_hits = 0;
}
int32_t psx_overlay_native_block_list(uint32_t *out, int32_t n) {
    for (int32_t i = 0; out && i < n && (uint32_t)i < g_blocked_count; i++) out[i] = g_blocked[i];
    return (int32_t)g_blocked_count;
}
uint64_t psx_overlay_native_block_hits(void) { return g_block_hits; }

void psx_overlay_cps_probe_arm(uint32_t address) {
    g_probe = Probe{address & 0x1FFFFFFFu, 0, 0, -2, -1, -1, -1, 0};
}
void psx_overlay_cps_probe_get(uint32_t *address, uint64_t *count, uint32_t *chosen, int32_t *ci,
                               int32_t *range_count, int32_t *crc_matched, int32_t *outcome, int32_t *in_range) {
    if (address) *address = g_probe.address;
    if (count) *count = g_probe.count;
    if (chosen) *chosen = g_probe.chosen;
    if (ci) *ci = g_probe.ci;
    if (range_count) *range_count = g_probe.range_count;
    if (crc_matched) *crc_matched = g_probe.crc_matched;
    if (outcome) *outcome = g_probe.outcome;
    if (in_range) *in_range = g_probe.in_range;
}

int32_t psx_overlay_irq_set_suppress(int32_t on, uint32_t n) {
    g_gate_calls = 0;
    g_gate_skipped = 0;
    g_gate_rate = n;
    g_gate_suppress = on != 0;
    return on != 0;
}
void psx_overlay_irq_get_suppress(int32_t *on, uint32_t *n, uint64_t *skipped) {
    if (on) *on = (int32_t)g_gate_suppress;
    if (n) *n = g_gate_rate;
    if (skipped) *skipped = g_gate_skipped;
}
void psx_overlay_irq_set_gate(uint32_t budget, int32_t cdrom_only_skip, int32_t cdrom_defer, int32_t post_pump) {
    g_gate_budget = budget;
    g_gate_cdrom_skip = cdrom_only_skip != 0;
    g_gate_cdrom_defer = cdrom_defer != 0;
    g_gate_post_pump = post_pump != 0;
    g_gate_last_pump = ~0ull;
}

uint32_t psx_overlay_get_in_progress(void) { return g_in_progress; }
int32_t psx_overlay_valid_count(void) { return g_count.valid; }
uint64_t psx_overlay_stat_gen_fastpath(void) { return g_count.gen_fastpath; }
int32_t psx_overlay_active(void) { return (int32_t)g_active; }

void psx_overlay_get_dispatch_stats(OverlayDispatchStats *out) {
    if (!out) return;
    out->interp_fallbacks = g_count.interp_fallbacks;
    out->native_dispatches = g_count.native_dispatches;
    out->calls = g_count.calls;
    out->would_run = g_count.would_run;
    out->block_hits = g_block_hits;
    out->gen_fastpath = g_count.gen_fastpath;
    out->stale_blocked = g_count.stale_blocked;
    out->crc_checks = g_count.crc_checks;
    out->last_crc = g_count.last_crc;
    out->crc_misses = g_count.crc_misses;
    out->invalidations = g_count.invalidations;
    out->revalidations = g_count.revalidations;
    out->valid = g_count.valid;
}

// ---- the ABI's entries into the runtime -----------------------------------------

void psx_overlay_abi_call(CpuContext *ctx, uint32_t target, uint32_t return_address) {
    psx_xprobe_native_crossing(ctx, target, return_address, 0);
    psx_dispatch_call(ctx, target, return_address);
    psx_xprobe_native_crossing(ctx, target, return_address, 1);
}
void psx_overlay_abi_irq_check(CpuContext *ctx) { gate(ctx, false, 0); }
namespace {
// The gate unless its idle service already ran, then the limit word the
// charge slot tests, once dropped, set again.
__attribute__((noinline)) void irq_poll_rest(CpuContext *ctx, uint32_t pc, bool serviced) {
    if (!serviced) gate(ctx, true, pc);
    if (g_psx_block_limit[0] == 0 && g_psx_exact_path != 1 &&
        (g_psx_sched_fine_step | g_psx_lockstep_replaying | g_psx_lockstep_mode) == 0)
        psx_block_limit_refresh(ctx);
}
}  // namespace
void psx_overlay_abi_irq_poll(CpuContext *ctx, uint32_t pc) {
    // The common case without a frame: no gate setting, the idle service,
    // the limit word standing.
    if (__builtin_expect((g_gate_suppress | g_gate_budget | (uint32_t)g_gate_cdrom_skip | (uint32_t)g_gate_cdrom_defer) == 0, 1)) {
        const uint64_t now = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
        const uint64_t n = __atomic_load_n(&g_psx_irq_service_count, __ATOMIC_RELAXED) + 1;
        if (__builtin_expect(now < g_psx_irq_attention_at && (n & PSX_IRQ_PUMP_MASK) != 0, 1)) {
            psx_irq_idle_service(now, n, pc);
            if (__builtin_expect(g_psx_block_limit[0] != 0, 1)) return;
            irq_poll_rest(ctx, pc, true);
            return;
        }
    }
    irq_poll_rest(ctx, pc, false);
}
void psx_overlay_abi_fallback(CpuContext *, uint32_t a, uint32_t b) {
    g_fallback_calls++;
    g_fallback_a = a;
    g_fallback_b = b;
    g_psx_overlay_fallback = 1;
}
void psx_overlay_get_fallback_info(uint32_t *a, uint32_t *b, uint64_t *calls) {
    if (a) *a = g_fallback_a;
    if (b) *b = g_fallback_b;
    if (calls) *calls = g_fallback_calls;
}

// ---- long jumps out of native code ----------------------------------------------

void psx_overlay_landing_save(OverlayLanding *out) {
    if (!out) return;
    out->depth = g_active_depth;
    out->in_progress = g_in_progress;
    out->in_shadow = g_in_shadow;
}

void psx_overlay_landing_restore(const OverlayLanding *saved) {
    if (!saved) return;
    if (g_active_depth > saved->depth) g_active_depth = saved->depth;
    g_in_progress = saved->in_progress;
    g_psx_overlay_fallback = 0;
    if (!saved->in_shadow && g_in_shadow) shadow_end_cut_short();
}

// ---- debug texts -----------------------------------------------------------------

namespace overlay_tier {

bool JsonOut::add(int32_t reserve, const char *fmt, ...) {
    if (failed || size == 0) return false;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(buf + len, (size_t)(size - len), fmt, ap);
    va_end(ap);
    if (n < 0 || n + reserve >= size - len) {
        buf[len] = 0;
        return false;
    }
    len += n;
    return true;
}

int32_t JsonOut::finish(const char *close) {
    const int32_t n = (int32_t)std::strlen(close);
    if (size == 0 || failed || len + n >= size) {
        if (size) buf[0] = 0;
        return 0;
    }
    std::memcpy(buf + len, close, (size_t)n + 1);
    len += n;
    return len;
}

}  // namespace overlay_tier

int32_t psx_overlay_native_ring_json(char *buf, int32_t size) {
    JsonOut o(buf, size);
    if (!o.add(2, "{\"native_exec\":%d,\"calls_total\":%llu,\"would_run\":%llu,\"in_progress\":\"0x%08X\",\"recent\":[",
               (int)g_psx_overlay_native_exec, (unsigned long long)g_count.calls,
               (unsigned long long)g_count.would_run, g_in_progress))
        return o.finish("");
    for (uint32_t i = 0; i < kRingSize; i++) {
        const RecentCall &e = g_ring[(g_ring_seq - 1 - i) & (kRingSize - 1)];
        if (e.seq == 0 || o.room() < 140) break;
        if (!o.add(2, "%s{\"addr\":\"0x%08X\",\"crc\":\"0x%08X\",\"frame\":%u,\"seq\":%llu,\"returned\":%d}",
                   i ? "," : "", e.address, e.crc, e.frame, (unsigned long long)e.seq, (int)e.returned))
            break;
    }
    return o.finish("]}");
}

int32_t psx_overlay_candidates_json(char *buf, int32_t size) {
    JsonOut o(buf, size);
    if (!o.add(1, "[")) return o.finish("");
    for (uint32_t i = 0; i < g_psx_overlay_candidate_count; i++) {
        if (o.room() < 160) break;
        const OverlayCandidate &c = g_psx_overlay_candidates[i];
        const uint32_t live = c.range_count ? candidate_crc(c) : 0;
        const uint32_t gen = ranges_gen(c.range_start, c.range_len, c.range_count);
        if (!o.add(1,
                   "%s{\"addr\":\"0x%08X\",\"state\":%d,\"nranges\":%d,\"crc\":\"0x%08X\",\"live\":\"0x%08X\","
                   "\"match\":%d,\"val_gen\":%u,\"gen\":%u,\"dll\":%d,\"diff_passes\":%u}",
                   i ? "," : "", c.address, c.state, c.range_count, c.crc, live, live == c.crc ? 1 : 0, c.val_gen,
                   gen, c.dll, c.diff_passes))
            break;
    }
    return o.finish("]");
}
