// Mixed-mode execution: the block runner that interprets guest code without a
// usable translation, and the call-out decision of interpreted JAL/JALR that
// hands calls to translated code, native overlays or a nested dispatcher
// level. Calls and returns keep travelling through the context's pc; the
// escape latch unwinds nested levels when a return does not come back where
// it was expected.
//
// Everything here runs on the emulation thread. A guest exception handler can
// leave through a long jump across these frames, so they hold only trivially
// destructible locals.
#include "core/mixed.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/block_charge.h"
#include "core/dispatch.h"
#include "core/dispatch_miss.h"
#include "core/env_switch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/interp_chain.h"
#include "core/irq.h"
#include "core/kernel.h"
#include "core/mem.h"
#include "core/threads.h"
#include "debugport/debug.h"
#include "diagnostics/crash.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "overlay/overlay.h"
#include "platform/memory.h"
#include "platform/stack.h"
#include "xlate/xlate.h"

int32_t g_psx_in_interpreter = 0;
uint32_t g_psx_call_out_interpreted = 0;
int32_t g_psx_slice_active = 0;
int32_t g_psx_mixed_depth_now = 0;
uint64_t g_psx_dirty_last_pump_insns = 0;
uint32_t g_psx_dirty_last_exit_pc = 0;
uint32_t g_psx_dirty_runner_calls = 0;
int32_t g_psx_recursion_limit = -1;
int32_t g_psx_recursion_tripped = 0;
uint32_t g_psx_async_rfe_resume_pc = 0;
uint32_t g_psx_reach_async_pc = 0;

uint64_t g_psx_dirty_blocks = 0;
uint64_t g_psx_dirty_pump_count = 0;
uint64_t g_psx_dirty_pump_max_gap = 0;
uint64_t g_psx_dirty_guard_yields = 0;
uint64_t g_psx_dirty_midblock_count = 0;
uint64_t g_psx_overlay_interp_entries = 0;
uint64_t g_psx_async_rfe_fire_count = 0;
uint64_t g_psx_reach_dirty_count = 0;
uint64_t g_psx_pczero_count = 0;

const char *g_psx_dirty_unsupported_msg = nullptr;
uint32_t g_psx_dirty_unsup_last_insn = 0;
uint32_t g_psx_dirty_unsup_last_pc = 0;
uint32_t g_psx_dirty_unsup_entry_insns = 0;
uint32_t g_psx_dirty_unsup_entry_sp = 0;
uint32_t g_psx_dirty_unsup_entry_ra = 0;
uint32_t g_psx_dirty_unsup_entry = 0;

int32_t g_psx_pczero_latched = 0;
uint32_t g_psx_pczero_addr = 0;
uint32_t g_psx_pczero_ra = 0;
uint32_t g_psx_pczero_in_exc = 0;
uint32_t g_psx_pczero_async_rfe = 0;
uint32_t g_psx_pczero_dirty_safe = 0;

DirtyEntryStat g_psx_dirty_entry_hash[PSX_DIRTY_ENTRY_SLOTS];
DirtyBlockEntry *g_psx_dirty_block_ring = nullptr;
uint64_t g_psx_dirty_block_seq = 0;
DirtyFlowEntry g_psx_dirty_flow_ring[PSX_DIRTY_FLOW_RING];
uint64_t g_psx_dirty_flow_total = 0;
InsnLogEntry g_psx_insn_ring[PSX_INSN_RING];
uint64_t g_psx_insn_log_seq = 0;
PcProfile g_psx_prof_reentry_interp_8001a954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PcProfile g_psx_prof_dispatch_8001a954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PcProfile g_psx_prof_dispatch_80046264 = {{}, 0, 0, 0xFFFFFFFFu, 0};

uint32_t g_psx_ra_watch_value = 0;
int32_t g_psx_ra_watch_valid = 0;
uint32_t g_psx_ra_watch_before_ra = 0;
uint32_t g_psx_ra_watch_insn = 0;
uint32_t g_psx_ra_watch_load_pc = 0;
uint32_t g_psx_ra_watch_src_addr = 0;
uint32_t g_psx_ra_watch_regs[32];
uint32_t g_psx_freeze_target = 0;
int32_t g_psx_freeze_snap_valid = 0;
uint32_t g_psx_freeze_snap_insn = 0;
uint32_t g_psx_freeze_snap_pc = 0;
uint32_t g_psx_freeze_snap_tcb = 0;
uint32_t g_psx_freeze_snap_regs[32];
uint32_t g_psx_insn_freeze_addr = 0;
uint32_t g_psx_insn_freeze_nth = 0;
uint32_t g_psx_insn_freeze_count = 0;
uint32_t g_psx_insn_gate_lo = 0;
uint32_t g_psx_insn_gate_hi = 0;

namespace {

using psx_chain::block_logged;
using psx_chain::insn_always_logged;
using psx_chain::log_flow;

constexpr uint32_t kRegA0 = 4, kRegS0 = 16, kRegSp = 29, kRegRa = 31;
constexpr uint32_t kProfiledA954 = 0x8001A954u;
constexpr uint32_t kProfiled6264 = 0x80046264u;
// JAL targets whose every outcome is reported to the boundary probe.
inline bool watched_call(uint32_t target) {
    switch (target) {
    case 0x8001A954u: case 0x80046264u: case 0x8004630Cu: case 0x8004DFA0u: case 0x8001C1ACu: case 0x8001C4C0u:
        return true;
    default:
        return false;
    }
}
// Interpreted instructions between event services before the runner pumps.
constexpr uint64_t kPumpGap = PSX_DIRTY_PUMP_GAP;
constexpr uint32_t kDebugPumpInsns = 4096;
// Below it, any next block fits under the yield's count.
constexpr uint32_t kChainGuard = PSX_DIRTY_GUARD_INSNS - PSX_INTERP_BLOCK_MAX;

constexpr const char *kRecursionMsg =
    "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block cycle for "
    "the recursing PC)";
constexpr const char *kGuardMsg = "instruction guard";

// Outcome sites reported with op "RES".
enum ResSite : uint32_t {
    kResEscapeTranslated = 2,
    kResPcTranslated = 3,
    kResBailTranslated = 4,
    kResReturnTranslated = 5,
    kResEscapeNative = 6,
    kResPcNative = 7,
    kResBailNative = 8,
    kResReturnNative = 9,
    kResLowDispatch = 10,
    kResInterpreted = 11,
    kResUndecodableDispatch = 12,
};

inline uint64_t cycles_now() { return psx_rload(g_psx_cycles); }
inline uint32_t frame32() { return (uint32_t)psx_rload(g_psx_frame_count); }
inline uint32_t phys_of(uint32_t a) { return a & 0x1FFFFFFFu; }
inline bool above_64k(uint32_t a) { return (a & 0x1FFF0000u) != 0; }
// psx_interp_fetch inline: the RAM word at a physical address.
inline uint32_t ram_word_at(uint32_t phys) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (phys & (PSX_RAM_SIZE - 4u)), 4);
    return v;
}
inline bool same_29(uint32_t a, uint32_t b) { return ((a ^ b) & 0x1FFFFFFFu) == 0; }

// ---- switches ----------------------------------------------------------------

long env_number(const char *name, long fallback) {
    const char *v = std::getenv(name);
    if (!v || !v[0]) return fallback;
    return std::strtol(v, nullptr, 10);
}

int32_t recursion_limit() {
    if (g_psx_recursion_limit < 0) {
        long n = env_number("PSX_RECURSION_LIMIT", 256);
        if (n < 32) n = 32;
        if (n > INT32_MAX) n = INT32_MAX;
        g_psx_recursion_limit = (int32_t)n;
    }
    return g_psx_recursion_limit;
}

int32_t g_mixed_owner = -1;
bool mixed_owner_on() { return psx_env_switch(&g_mixed_owner, "PSX_MIXED_OWNER", true); }

int64_t g_mixed_stack_bytes = -1;
uint64_t mixed_stack_bytes() {
    if (g_mixed_stack_bytes < 0) {
        long kb = env_number("PSX_MIXED_STACK_KB", 700);
        if (kb < 64) kb = 64;
        if (kb > (long)(INT32_MAX / 1024)) kb = INT32_MAX / 1024;
        g_mixed_stack_bytes = (int64_t)kb * 1024;
    }
    return (uint64_t)g_mixed_stack_bytes;
}

// ---- diagnostic records ------------------------------------------------------

void profile_event(PcProfile &p) {
    const uint32_t f = frame32();
    if (p.cur_frame == f) {
        p.cur_count++;
        return;
    }
    if (p.cur_frame != 0xFFFFFFFFu) {
        p.history[p.count & 31] = PcProfileHistory{p.cur_frame, p.cur_count, cycles_now()};
        p.count++;
        if (p.cur_count > p.max_per_frame) p.max_per_frame = p.cur_count;
    }
    p.cur_frame = f;
    p.cur_count = 1;
}

DirtyEntryStat *entry_stat(uint32_t phys) {
    uint32_t slot = (phys * 0x9E3779B1u) & (PSX_DIRTY_ENTRY_SLOTS - 1);
    for (int probe = 0; probe < 128; probe++) {
        DirtyEntryStat &e = g_psx_dirty_entry_hash[slot];
        if (e.pc == phys) return &e;
        if (e.pc == 0) {
            e.pc = phys;
            return &e;
        }
        slot = (slot + 1) & (PSX_DIRTY_ENTRY_SLOTS - 1);
    }
    return nullptr;
}

// Guest pointers followed for the logs are read from the memory images, never
// through the bus: a stray pointer must not read a device register or show up
// in a lockstep or read-watch record. Anything else reads as 0.
uint32_t image_read(uint32_t address, uint32_t bytes) {
    if (address >= 0xC0000000u) return 0;
    const uint32_t p = phys_of(address);
    const uint8_t *src = nullptr;
    if (p < 0x800000u) {
        const uint32_t off = p & (PSX_RAM_SIZE - 1);
        if (off + bytes > PSX_RAM_SIZE) return 0;
        src = g_psx_ram + off;
    } else if (p >= 0x1F800000u && p - 0x1F800000u + bytes <= PSX_SCRATCHPAD_SIZE) {
        src = g_psx_scratchpad + (p - 0x1F800000u);
    } else {
        return 0;
    }
    uint32_t v = 0;
    std::memcpy(&v, src, bytes);
    return v;
}

bool insn_logged(uint32_t phys) {
    if (g_psx_insn_gate_hi > g_psx_insn_gate_lo && phys >= g_psx_insn_gate_lo && phys < g_psx_insn_gate_hi)
        return true;
    return insn_always_logged(phys);
}

void log_insn(const CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t next, uint32_t result, uint32_t s0_before,
              bool transferred) {
    InsnLogEntry &e = g_psx_insn_ring[g_psx_insn_log_seq & (PSX_INSN_RING - 1)];
    const uint32_t *r = ctx->gpr;
    e.seq = g_psx_insn_log_seq;
    e.pc = pc;
    e.insn = insn;
    e.next_pc = next;
    e.result_pc = result;
    e.s0_before = s0_before;
    e.s0_after = r[kRegS0];
    e.sp = r[kRegSp];
    e.ra = r[kRegRa];
    e.v0 = r[2];
    e.v1 = r[3];
    e.a0 = r[4];
    e.a1 = r[5];
    e.a2 = r[6];
    e.a3 = r[7];
    e.t0 = r[8];
    e.t1 = r[9];
    e.t2 = r[10];
    e.tcb = psx_kernel_current_tcb();
    e.task_ptr = image_read(0x1F8001D4u, 4);
    e.task_mode = e.task_ptr ? image_read(e.task_ptr + 0x48, 2) : 0;
    e.task_submode = e.task_ptr ? image_read(e.task_ptr + 0x4A, 2) : 0;
    e.frame = frame32();
    e.transferred = transferred ? 1 : 0;
    psx_counter_add(&g_psx_insn_log_seq, 1);
}

// The ring is large: it is mapped when the first block is logged. Without
// memory for it blocks are not logged.
DirtyBlockEntry *block_ring() {
    DirtyBlockEntry *r = __atomic_load_n(&g_psx_dirty_block_ring, __ATOMIC_ACQUIRE);
    if (!r) {
        r = (DirtyBlockEntry *)platform_zeroed_region(sizeof(DirtyBlockEntry) * PSX_DIRTY_BLOCK_RING,
                                                      "the interpreted-block log");
        if (r) __atomic_store_n(&g_psx_dirty_block_ring, r, __ATOMIC_RELEASE);
    }
    return r;
}

void log_block(const CpuContext *ctx, uint32_t target) {
    DirtyBlockEntry *const ring = block_ring();
    if (!ring) return;
    DirtyBlockEntry &e = ring[g_psx_dirty_block_seq & (PSX_DIRTY_BLOCK_RING - 1)];
    const uint32_t *r = ctx->gpr;
    e.seq = g_psx_dirty_block_seq;
    e.target = target;
    e.ra = r[kRegRa];
    e.a0 = r[4];
    e.a1 = r[5];
    e.a2 = r[6];
    e.a3 = r[7];
    e.t0 = r[8];
    e.t1 = r[9];
    e.t2 = r[10];
    e.sp = r[kRegSp];
    e.frame = frame32();
    psx_counter_add(&g_psx_dirty_block_seq, 1);
}

void record_unsupported(const char *msg, uint32_t insn, uint32_t pc, uint32_t n, uint32_t entry, uint32_t entry_ra,
                        uint32_t entry_sp) {
    g_psx_dirty_unsupported_msg = msg;
    g_psx_dirty_unsup_last_insn = insn;
    g_psx_dirty_unsup_last_pc = pc;
    g_psx_dirty_unsup_entry_insns = n;
    g_psx_dirty_unsup_entry_sp = entry_sp;
    g_psx_dirty_unsup_entry_ra = entry_ra;
    g_psx_dirty_unsup_entry = entry;
}

// The first time ra takes the watched value from another value.
void ra_watch(const CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t old_ra, uint32_t load_addr) {
    if (ctx->gpr[kRegRa] != g_psx_ra_watch_value || old_ra == g_psx_ra_watch_value) return;
    g_psx_ra_watch_valid = 1;
    g_psx_ra_watch_before_ra = old_ra;
    g_psx_ra_watch_insn = insn;
    g_psx_ra_watch_load_pc = pc;
    g_psx_ra_watch_src_addr = load_addr;
    std::memcpy(g_psx_ra_watch_regs, ctx->gpr, sizeof g_psx_ra_watch_regs);
}

// ---- event service from interpreted code -------------------------------------

// Services events at P. True: execution goes on at P (ctx->pc = P). False:
// the escape latch is raised or the service redirected; ctx->pc holds the
// continuation. The full service, for when the attention word or the pump's
// count asks for it.
__attribute__((noinline)) bool service_full_at(CpuContext *ctx, uint32_t p) {
    const uint32_t saved = g_psx_dirty_safe_resume_pc;
    g_psx_dirty_safe_resume_pc = p;
    ctx->pc = p;
    psx_irq_service(ctx);
    g_psx_dirty_safe_resume_pc = saved;
    if (g_psx_dispatch_escape) return false;
    if (ctx->pc == 0) {
        // The handler returned normally.
        if (p) psx_counter_add(&g_psx_async_rfe_fire_count, 1);
    } else if (!same_29(ctx->pc, p)) {
        return false;
    }
    ctx->pc = p;
    return true;
}

// The service at P with its common cases inline: polled here already, or a
// service that would find nothing to do (the attention word not reached, not
// the pump's turn), which only counts itself as psx_irq_service would.
__attribute__((always_inline)) inline bool service_at(CpuContext *ctx, uint32_t p) {
    g_psx_dirty_last_pump_insns = g_psx_dirty_insns;
    const uint64_t now = cycles_now();
    if (now == g_psx_irq_service_cycle && same_29(p, g_psx_irq_service_pc)) {
        if (g_psx_dispatch_escape) return false;
        ctx->pc = p;
        return true;
    }
    const uint64_t k = psx_rload(g_psx_irq_service_count) + 1;
    if (__builtin_expect(p != 0 && now < g_psx_irq_attention_at && (k & PSX_IRQ_PUMP_MASK) != 0, 1)) {
        psx_irq_idle_service(now, k, p);
        ctx->pc = p;
        return !g_psx_dispatch_escape;
    }
    return service_full_at(ctx, p);
}

// ---- block runner exits -------------------------------------------------------

// Common exit of every call that took the target.
int runner_exit(CpuContext *ctx, uint32_t target, int32_t saved_in) {
    if (ctx->pc == 0) {
        psx_counter_add(&g_psx_pczero_count, 1);
        if (!g_psx_pczero_latched) {
            g_psx_pczero_latched = 1;
            g_psx_pczero_addr = target;
            g_psx_pczero_ra = ctx->gpr[kRegRa];
            g_psx_pczero_in_exc = psx_irq_in_handler();
            g_psx_pczero_dirty_safe = g_psx_dirty_safe_resume_pc;
        }
    }
    const uint64_t gap = g_psx_dirty_insns - g_psx_dirty_last_pump_insns;
    if (gap > kPumpGap) {
        psx_counter_add(&g_psx_dirty_pump_count, 1);
        const uint32_t cont = ctx->pc;
        // A service that leaves pc 0 keeps the continuation.
        service_at(ctx, cont);
        if (gap > g_psx_dirty_pump_max_gap) psx_rstore(g_psx_dirty_pump_max_gap, gap);
    }
    g_psx_in_interpreter = saved_in;
    return 1;
}

inline bool text_guard_changed(uint32_t phys) {
    if (phys >= PSX_RAM_SIZE) return false;
    const uint32_t page = phys >> 12;
    return (g_psx_text_guard_changed[page >> 5] >> (page & 31)) & 1u;
}

// Whether any per-instruction record of the runner is armed: the ra watch,
// the freeze target or a logged range set through the debug port.
inline bool diagnostics_armed() {
    if (__builtin_expect((g_psx_ra_watch_value | g_psx_freeze_target) == 0 && g_psx_insn_gate_hi <= g_psx_insn_gate_lo, 1))
        return false;
    if (g_psx_ra_watch_value != 0 && !g_psx_ra_watch_valid) return true;
    return !g_psx_trace_frozen && (g_psx_freeze_target != 0 || g_psx_insn_gate_hi > g_psx_insn_gate_lo);
}

inline bool exact_path_off() { return (g_psx_exact_path < 0 ? psx_exact_path_read() : g_psx_exact_path) == 0; }

// Words the interpreter decodes as a callee's first instruction: the
// SPECIAL functions, REGIMM branches and primary opcodes it knows.
constexpr uint64_t bits(std::initializer_list<int> ns) {
    uint64_t m = 0;
    for (int n : ns) m |= 1ull << n;
    return m;
}
constexpr uint64_t kSpecialDecodable = bits({0, 2, 3, 4, 6, 7, 8, 9, 12, 13, 16, 17, 18, 19, 24, 25, 26, 27, 32, 33, 34,
                                             35, 36, 37, 38, 39, 42, 43});
constexpr uint64_t kRegimmDecodable = bits({0, 1, 16, 17});
constexpr uint64_t kPrimaryDecodable = bits({2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 18, 32, 33, 34,
                                             35, 36, 37, 38, 40, 41, 42, 43, 46, 48, 50, 56, 58});
bool decodable_first_word(uint32_t w) {
    if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu) return false;
    const uint32_t op = w >> 26;
    if (op == 0) return (kSpecialDecodable >> (w & 63)) & 1;
    if (op == 1) return (kRegimmDecodable >> ((w >> 16) & 31)) & 1;
    return (kPrimaryDecodable >> op) & 1;
}

}  // namespace

// ---- block runner ----------------------------------------------------------------

int psx_interp_run_block(CpuContext *ctx, uint32_t target, uint32_t ret) {
    if (g_psx_dispatch_depth > recursion_limit() && !g_psx_recursion_tripped) {
        g_psx_recursion_tripped = 1;
        psx_crash_exit(kRecursionMsg);
    }

    const int32_t saved_in = g_psx_in_interpreter;
    if (target == kProfiledA954) profile_event(g_psx_prof_dispatch_8001a954);
    else if (target == kProfiled6264) profile_event(g_psx_prof_dispatch_80046264);
    g_psx_in_interpreter = 1;

    if (target == PSX_EXC_RETURN_SENTINEL) {
        const bool in_handler = psx_irq_in_handler() != 0;
        psx_counter_add(&g_psx_reach_dirty_count, 1);
        if (!in_handler) psx_counter_add(&g_psx_reach_traps_count, 1);
        ctx->pc = 0;
        if (in_handler) {
            g_psx_in_interpreter = saved_in;
            psx_irq_abort();
        }
        return runner_exit(ctx, target, saved_in);
    }

    psx_xprobe_log(target, PSX_XPROBE_DD, 1, target, ctx->gpr[kRegA0], ctx->gpr[kRegSp], ctx->gpr[kRegRa], 0);
    const uint32_t key = phys_of(target);

    // Translated game code first, while its page still runs compiled.
    bool in_text = false;
    if (psx_mem_page_runs_compiled(key)) {
        g_psx_mixed_depth_now++;
        psx_lockstep_func_enter(target, ctx);
        const int32_t took = tr_dispatch_switch(ctx, target);
        psx_lockstep_func_exit(target, ctx, took);
        g_psx_mixed_depth_now--;
        if (took) return runner_exit(ctx, target, saved_in);
        in_text = tr_in_game_text(target) != 0;
    } else if (tr_in_game_text(target)) {
        // Game text marked must-interpret still has a translation that is
        // good to run at its entries. A page the text guard found changed has
        // only a stale one: it is interpreted.
        if (text_guard_changed(key)) in_text = true;
        else if (tr_dispatch_switch(ctx, target)) return runner_exit(ctx, target, saved_in);
    }

    // Native overlays.
    OverlayFpInput fp;
    bool fp_pending = false;
    if ((!above_64k(target) || key >= g_psx_overlay_base) && psx_overlay_has_candidate(key)) {
        psx_overlay_fp_snapshot(&fp, ctx);
        if (key == g_psx_insn_freeze_addr) {
            g_psx_insn_freeze_count++;
            if (g_psx_insn_freeze_nth != 0 && g_psx_insn_freeze_count == g_psx_insn_freeze_nth)
                g_psx_trace_frozen = 1;
        }
        if (psx_overlay_dispatch(ctx, target)) {
            psx_overlay_fp_record(target, &fp, ctx, 1);
            return runner_exit(ctx, target, saved_in);
        }
        fp_pending = true;
    } else if (psx_overlay_dispatch(ctx, target)) {
        return runner_exit(ctx, target, saved_in);
    }

    if (!in_text && !psx_mem_page_must_interpret(key)) {
        g_psx_in_interpreter = saved_in;
        return 0;
    }

    const bool low_entry = !above_64k(target);
    if (low_entry || key >= g_psx_overlay_base) psx_counter_add(&g_psx_overlay_interp_entries, 1);
    g_psx_interp_aborted = 0;
    DirtyEntryStat *stat = entry_stat(key);
    if (stat) {
        stat->hits++;
        if (target != g_psx_dirty_last_exit_pc) stat->fresh++;
    }
    g_psx_dirty_last_exit_pc = 0;
    if (!g_psx_trace_frozen) log_block(ctx, target);
    if (__builtin_expect(g_psx_cyc_watch_armed | g_psx_dirty_break_armed, 0) && psx_trace_dispatch_probe(target, ctx))
        psx_trace_interp_hook();

    if ((++g_psx_dirty_runner_calls & 63u) == 0) {
        ctx->pc = target;
        psx_irq_service(ctx);
    }

    const uint32_t entry_ra = ctx->gpr[kRegRa], entry_sp = ctx->gpr[kRegSp];
    uint32_t pc = target;
    uint32_t next_debug_pump = kDebugPumpInsns;
    bool guard_yield = false;

    // The runner's state, shared with the summed path's chains. Decoded
    // blocks unless the exact path is forced. The pc last found
    // must-interpret on the way to it (1: none, never a block's): a block
    // that starts there need not ask again.
    InterpChain c{};
    c.ret = ret;
    auto chain_stop = [&]() { return low_entry ? 0 : std::min(next_debug_pump, kChainGuard); };
    c.n_stop = chain_stop();
    c.known_page = ~0u;
    c.checked_pc = 1;
    c.decoded = exact_path_off();
    uint32_t &n = c.n, &checked_pc = c.checked_pc;
    const bool decoded = c.decoded != 0;
    auto must_interpret = [&](uint32_t a) __attribute__((always_inline)) { return psx_chain::must_interpret(c, a); };
    // A block a chain just found unable to start summed: it runs per
    // instruction at once rather than being tried again.
    uint32_t unstarted_pc = 1;

    // After the instruction at at, with ran instructions counted as runs
    // (a transfer and its delay slot count once): the counts, then where the
    // runner goes on. 0: at *go_on; 1: the runner ends.
    auto advance = [&](uint32_t at, int transferred, uint32_t next, uint32_t *go_on, uint32_t runs,
                       uint32_t ran) __attribute__((always_inline)) -> int {
        n += runs;
        psx_counter_add(&g_psx_dirty_insns, ran);
        if (transferred) {
            if (g_psx_dispatch_escape || ctx->pc == 0) return 1;
            // The handler's RFE went with this jump: the dispatcher ends the handler.
            if (g_psx_irq_return_pending) return 1;
            const uint32_t to = ctx->pc;
            if (!service_at(ctx, to)) return 1;
            // A taken branch stays here only inside interpreted code above
            // 64 KiB; anything else goes back to the dispatcher, a crossing
            // for the boundary probe.
            if (to == ret || low_entry || !above_64k(to) || !must_interpret(to)) {
                psx_xprobe_log(at, PSX_XPROBE_BR, 0, to, ctx->gpr[kRegA0], ctx->gpr[kRegSp], ctx->gpr[kRegRa], 0);
                return 1;
            }
            checked_pc = to;
            if (!g_psx_trace_frozen) log_flow(ctx, at, to);
            if (n >= next_debug_pump) {
                next_debug_pump = n - n % kDebugPumpInsns + kDebugPumpInsns;
                c.n_stop = chain_stop();
                // A debug request may move pages between the tiers.
                checked_pc = 1;
                psx_debug_pump();
                psx_trace_interp_hook();
            }
            *go_on = to;
        } else {
            if ((ret != 0 && next == ret) || !must_interpret(next)) {
                // The caller's return point, or a page where translated code
                // takes over.
                ctx->pc = next;
                service_at(ctx, next);
                return 1;
            }
            checked_pc = next;
            *go_on = next;
        }

        if (n >= PSX_DIRTY_GUARD_INSNS) {
            // Yield; the dispatcher re-enters the runner here.
            ctx->pc = *go_on;
            record_unsupported(kGuardMsg, psx_interp_fetch(phys_of(*go_on)), *go_on, n, target, entry_ra, entry_sp);
            psx_counter_add(&g_psx_dirty_guard_yields, 1);
            if (stat) stat->insns += PSX_DIRTY_GUARD_INSNS;
            guard_yield = true;
            if (g_psx_dirty_insns - g_psx_dirty_last_pump_insns > kPumpGap) service_at(ctx, *go_on);
            return 1;
        }
        return 0;
    };

    // An unsupported first word declines the target (2: the dispatch-miss
    // handling takes it). Any other abort left guest state half changed:
    // the run ends as a failure, after the record.
    auto aborted = [&]() -> int {
        g_psx_interp_aborted = 0;
        if (n == 0 && g_psx_interp_abort_pc == target) return 2;
        record_unsupported(g_psx_interp_abort_reason, g_psx_interp_abort_insn, g_psx_interp_abort_pc, n, target,
                           entry_ra, entry_sp);
        psx_counter_add(&g_psx_dirty_midblock_count, 1);
        psx_interp_abort_fatal();
    };

    for (;;) {
        InterpBlock *b = decoded && !diagnostics_armed() ? psx_interp_block_at(pc) : nullptr;
        if (b && !(block_logged(b) && !g_psx_trace_frozen)) {
            // The block's instructions without the per-instruction records,
            // while the runner goes on straight through it.
            uint32_t serial = b->serial;
            uint32_t i = (pc - b->pc) >> 2;
            int stop = 0;
            // Summed charges when nothing can stop the runner inside the
            // block: no yield due, not the caller's return point, the page
            // interpreted.
            const bool tried = b->pc == unstarted_pc;
            unstarted_pc = 1;
            if (i == 0 && !tried && b->summed != 0 && n + b->n < PSX_DIRTY_GUARD_INSNS &&
                (ret == 0 || ret - b->pc - 4 >= 4 * (b->n - 1)) && (b->pc == checked_pc || must_interpret(b->pc))) {
                uint32_t next = b->pc + 4, ran = 0;
                const int transferred = psx_interp_block_summed(ctx, b, &c, &ran, &next);
                if (transferred == PSX_INTERP_CHAINED) {
                    pc = unstarted_pc = checked_pc;
                    continue;
                }
                if (transferred >= 0) {
                    // The last block of the chain, as read before any call
                    // out (which may take its slot).
                    b = c.b;
                    serial = c.serial;
                    if (g_psx_interp_aborted) {
                        n += c.runs - 1;
                        psx_counter_add(&g_psx_dirty_insns, ran - 1);
                        stop = aborted();
                    } else if (advance(c.at, transferred, next, &pc, c.runs, ran)) {
                        stop = 1;
                    }
                    if (!stop) {
                        i = ran;
                        if (i >= b->n || pc != b->pc + 4 * i || b->serial != serial) continue;
                    }
                }
            }
            while (!stop) {
                const uint32_t at = b->pc + 4 * i;
                const uint32_t old_ra = ctx->gpr[kRegRa];
                const uint32_t width = (b->insn[i].flags & PSX_INTERP_DS_INLINE) ? 2 : 1;
                uint32_t next = at + 4;
                const int transferred = psx_interp_block_step(ctx, b, i, &next);
                if (g_psx_interp_aborted) {
                    stop = aborted();
                    break;
                }
                if (ctx->gpr[kRegRa] == 1 && old_ra != 1) psx_thread_note_recursion(ctx, old_ra, at, 0);
                if (advance(at, transferred, next, &pc, 1, 1)) {
                    stop = 1;
                    break;
                }
                i += width;
                if (i >= b->n || pc != b->pc + 4 * i || b->serial != serial) break;
            }
            if (stop == 2) {
                g_psx_in_interpreter = saved_in;
                return 0;
            }
            if (stop) break;
            continue;
        }

        const uint32_t insn = psx_interp_fetch(phys_of(pc));
        const uint32_t old_ra = ctx->gpr[kRegRa], old_s0 = ctx->gpr[kRegS0];
        const bool watching = g_psx_ra_watch_value != 0 && !g_psx_ra_watch_valid;
        uint32_t load_addr = 0;
        if (watching && (insn >> 26) >= 0x20 && (insn >> 26) <= 0x25)
            load_addr = ctx->gpr[(insn >> 21) & 31] + (uint32_t)(int32_t)(int16_t)(insn & 0xFFFF);

        uint32_t next = pc + 4;
        const int transferred = psx_interp_step(ctx, pc, &next);
        if (g_psx_interp_aborted) {
            if (aborted() == 2) {
                g_psx_in_interpreter = saved_in;
                return 0;
            }
            break;
        }
        if (ctx->gpr[kRegRa] == 1 && old_ra != 1) psx_thread_note_recursion(ctx, old_ra, pc, 0);
        if (watching) ra_watch(ctx, pc, insn, old_ra, load_addr);

        const uint32_t result = transferred ? ctx->pc : next;
        if (!g_psx_trace_frozen) {
            if (g_psx_freeze_target != 0 && (g_psx_freeze_target == result || g_psx_freeze_target == next)) {
                if (!g_psx_freeze_snap_valid) {
                    g_psx_freeze_snap_valid = 1;
                    g_psx_freeze_snap_insn = insn;
                    g_psx_freeze_snap_pc = pc;
                    g_psx_freeze_snap_tcb = psx_kernel_current_tcb();
                    std::memcpy(g_psx_freeze_snap_regs, ctx->gpr, sizeof g_psx_freeze_snap_regs);
                }
                g_psx_trace_frozen = 1;
            } else if (insn_logged(phys_of(pc))) {
                log_insn(ctx, pc, insn, next, result, old_s0, transferred != 0);
            }
        }
        if (advance(pc, transferred, next, &pc, 1, 1)) break;
    }

    psx_counter_add(&g_psx_dirty_blocks, 1);
    if (stat && !guard_yield) stat->insns += n;
    g_psx_dirty_last_exit_pc = ctx->pc;
    if (fp_pending) psx_overlay_fp_record(target, &fp, ctx, 0);
    return runner_exit(ctx, target, saved_in);
}

// ---- interpreted calls ----------------------------------------------------------

int psx_interp_call_translated(CpuContext *ctx, uint32_t target) {
    if (target == kProfiledA954) profile_event(g_psx_prof_reentry_interp_8001a954);
    if (!psx_mem_page_runs_compiled(phys_of(target))) return 0;
    if (mixed_owner_on() && (uint64_t)psx_stack_used() > mixed_stack_bytes()) {
        // Too deep on the host stack: an outer level makes the call instead.
        ctx->pc = target;
        g_psx_dispatch_escape = 1; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 1);
        return 1;
    }
    g_psx_mixed_depth_now++;
    psx_lockstep_func_enter(target, ctx);
    const int32_t took = tr_dispatch_switch(ctx, target);
    psx_lockstep_func_exit(target, ctx, took);
    g_psx_mixed_depth_now--;
    return took;
}

int psx_interp_call_compiled(CpuContext *ctx, uint32_t target, uint32_t ret, uint32_t *next_out) {
    ctx->pc = 0;
    psx_dispatch_call(ctx, target, ret);
    if (g_psx_dispatch_escape || ctx->pc != 0) return 1;
    if (!service_at(ctx, ret)) return 1;
    ctx->pc = 0;
    *next_out = ret;
    return 0;
}

int psx_interp_return_check(CpuContext *ctx, uint32_t ret, uint32_t) {
    if (!service_at(ctx, ret)) return 1;
    ctx->pc = ret;
    return 0;
}

int psx_interp_bail_check(CpuContext *ctx, uint32_t ret, uint32_t sp) {
    const uint32_t cur_sp = ctx->gpr[kRegSp], ra = ctx->gpr[kRegRa];
    if (!g_psx_dispatch_escape) {
        if (cur_sp == sp && same_29(ra, ret)) return 0;
        // An unexpected return: unwind to the level that waits for ra.
        g_psx_dispatch_escape = 1; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 1);
        psx_counter_add(&g_psx_bail_first_count, 1);
        psx_thread_hot_pair_note(ret, sp, ra, cur_sp);
        ctx->pc = ra;
        return 1;
    }
    if (same_29(ctx->pc, ret) && cur_sp == sp) {
        g_psx_dispatch_escape = 0; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 0);
        ctx->pc = 0;
        psx_counter_add(&g_psx_bail_resolved_count, 1);
        return 0;
    }
    return 1;
}

namespace {

// The call out's outcomes other than an interpreted callee: the translated
// or native call already made (ran) or none made.
__attribute__((noinline)) int call_out_rest(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target,
                                            uint32_t *next_out, uint32_t sp0, bool interpreted, int ran,
                                            bool native) {
    const bool is_jal = (insn >> 26) == 3;
    const uint32_t ret = pc + 8;
    const uint32_t key = phys_of(target);
    const bool watched = is_jal && watched_call(target);
    auto res = [&](uint32_t site) {
        if (watched)
            psx_xprobe_log(pc, PSX_XPROBE_RES, site, target, ctx->gpr[kRegA0], ctx->gpr[kRegSp], ctx->gpr[kRegRa], 0);
    };

    if (!ran) {
        if (interpreted || (above_64k(target) && psx_mem_page_must_interpret(key))) {
            if (!is_jal || decodable_first_word(psx_interp_fetch(key))) {
                res(kResInterpreted);
                ctx->pc = target;
                g_psx_call_out_interpreted = 1;
                return 1;
            }
            res(kResUndecodableDispatch);
        } else if (!above_64k(target)) {
            res(kResLowDispatch);
        }
        return psx_interp_call_compiled(ctx, target, ret, next_out);
    }

    if (g_psx_dispatch_escape) {
        res(native ? kResEscapeNative : kResEscapeTranslated);
        return 1;
    }
    if (ctx->pc != 0) {
        res(native ? kResPcNative : kResPcTranslated);
        return 1;
    }
    const uint32_t rd = (insn >> 11) & 31;
    if (is_jal || rd == 0 || rd == 31) {
        if (psx_interp_bail_check(ctx, ret, sp0)) {
            res(native ? kResBailNative : kResBailTranslated);
            return 1;
        }
    }
    if (psx_interp_return_check(ctx, ret, native ? 1u : 0u)) return 1;
    res(native ? kResReturnNative : kResReturnTranslated);
    *next_out = ret;
    return 0;
}

}  // namespace

namespace {

// A callee not interpreted: the boundary probe's crossing, then a
// translated, native or dispatched call.
__attribute__((noinline)) int call_out_compiled(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target,
                                                uint32_t *next_out, uint32_t sp0) {
    const bool is_jal = (insn >> 26) == 3;
    psx_xprobe_log(pc, is_jal ? PSX_XPROBE_JAL : PSX_XPROBE_JALR, 0, target, psx_interp_fetch(phys_of(pc + 4)), sp0,
                   ctx->gpr[kRegRa], 0);
    g_psx_call_out_interpreted = 0;
    ctx->pc = 0;
    int ran = psx_interp_call_translated(ctx, target);
    bool native = false;
    if (!ran) {
        ctx->pc = 0;
        ran = psx_overlay_try_native_call(ctx, target);
        native = ran != 0;
    }
    return call_out_rest(ctx, pc, insn, target, next_out, sp0, false, ran, native);
}

}  // namespace

namespace {

// The call out after the text translation's hook: every outcome.
__attribute__((noinline)) int call_out_full(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target,
                                            uint32_t *next_out) {
    const uint32_t sp0 = ctx->gpr[kRegSp];
    // A target in a must-interpret RAM page does not run compiled (without
    // the text guard the two answers are each other's complement, and so
    // they are on a page the guard found changed): the page is asked once.
    const uint32_t key = phys_of(target);
    const bool interpreted = above_64k(target) && psx_mem_page_must_interpret_inline(key) &&
                             (!g_psx_text_guard_image || text_guard_changed(key));
    if (!interpreted) return call_out_compiled(ctx, pc, insn, target, next_out, sp0);
    g_psx_call_out_interpreted = 0;
    if (target == kProfiledA954) profile_event(g_psx_prof_reentry_interp_8001a954);
    ctx->pc = 0;
    const int ran = psx_overlay_try_native_call(ctx, target);
    // The common outcome of an interpreted caller: the callee is interpreted
    // too, and the runner goes on at it.
    const bool is_jal = (insn >> 26) == 3;
    if (!ran && (!is_jal || decodable_first_word(ram_word_at(key)))) {
        if (is_jal && watched_call(target))
            psx_xprobe_log(pc, PSX_XPROBE_RES, kResInterpreted, target, ctx->gpr[kRegA0], ctx->gpr[kRegSp],
                           ctx->gpr[kRegRa], 0);
        ctx->pc = target;
        g_psx_call_out_interpreted = 1;
        return 1;
    }
    return call_out_rest(ctx, pc, insn, target, next_out, sp0, true, ran, ran != 0);
}

__attribute__((noinline)) int call_out_hooked(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target,
                                              uint32_t *next_out, uint64_t n) {
    psx_xlate_call_rest(ctx, target, n);
    return call_out_full(ctx, pc, insn, target, next_out);
}

}  // namespace

int psx_interp_call_out(CpuContext *ctx, uint32_t pc, uint32_t insn, uint32_t target, uint32_t *next_out) {
    // The delay slot did not run: the step ends here with its abort.
    if (g_psx_interp_aborted) return 1;

    if (g_psx_slice_active || g_psx_lockstep_replaying) {
        ctx->pc = target;
        return 1;
    }

    // The callee mostly runs without the dispatcher's entry hook (chained in
    // the runner, or translated or native straight from here): the text
    // translation sees the call now (psx_xlate_enter, its rest out of line
    // with everything after it). Where the dispatcher does enter it, the
    // hook finds any replaced argument already pointing at its copy.
    if (psx_xlate_live()) {
        const uint64_t n = __atomic_load_n(&g_psx_xlate_calls, __ATOMIC_RELAXED);
        __atomic_store_n(&g_psx_xlate_calls, n + 1, __ATOMIC_RELAXED);
        if (__builtin_expect(psx_xlate_call_due(ctx, n), 0)) return call_out_hooked(ctx, pc, insn, target, next_out, n);
    }

    // The common case inline, with no call to keep values across: an
    // interpreted callee on an interpreted RAM page (everything above 64 KiB
    // is under the force-interpretation switch), no native candidate, a
    // decodable first word, nothing to log or count for the target.
    const uint32_t key = phys_of(target);
    const int32_t sw = g_psx_page_switches;
    if (above_64k(target) && key <= 0x1FFFFFu &&
        (sw == 1 || (sw == 0 && ((g_psx_interp_pages[key >> 17] >> ((key >> 12) & 31u)) & 1u))) &&
        (!g_psx_text_guard_image || text_guard_changed(key)) &&
        (g_psx_overlay_native_exec == 0 || g_psx_overlay_candidate_count == 0) && target != kProfiledA954) {
        const bool is_jal = (insn >> 26) == 3;
        if (!is_jal || (decodable_first_word(ram_word_at(key)) && !watched_call(target))) {
            ctx->pc = target;
            g_psx_call_out_interpreted = 1;
            return 1;
        }
    }
    return call_out_full(ctx, pc, insn, target, next_out);
}
