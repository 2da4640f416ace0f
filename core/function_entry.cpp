// Function-entry hook: the text translation's call hook, the parity record,
// the note after a flattened bail, the one-shot boot trigger, the freeze on a
// dispatch into the first 64 bytes, and the function trace ring.
#include "core/function_entry.h"

#include <cstdlib>

#include "core/dispatch.h"
#include "core/env_switch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "platform/memory.h"
#include "core/sched.h"
#include "core/threads.h"
#include "devices/cdrom.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "frontend/snapshot.h"
#include "xlate/xlate.h"

uint32_t g_psx_boot_trigger_pc = 0;
int32_t g_psx_boot_trigger_hit = 0;
int32_t g_psx_trace_frozen = 0;

// Static storage: untouched pages cost nothing, and readers on other threads
// (freeze dumps) can index the ring at any time.
FntraceEntry *g_psx_fntrace = nullptr;
uint64_t g_psx_fntrace_seq = 0;
uint32_t g_psx_fntrace_armed[PSX_FNTRACE_MAX_ARMED];
uint32_t g_psx_fntrace_armed_count = 0;
int32_t g_psx_fntrace_trace_all = 0;
int32_t g_psx_fntrace_all_env = -1;
uint64_t g_psx_entry_flattened_seen = 0;
// Armed until the first entry has read the trace switch.
uint32_t g_psx_entry_armed = 1;
uint64_t g_psx_main_progress = 0;

namespace {

// The last four main-line targets, replaced in turn.
uint32_t g_recent[4] = {1u, 1u, 1u, 1u};
uint32_t g_recent_next = 0;

// A program that waits for the VBlank in a loop leaves it every frame for
// its frame's work; one that spins never does. The interrupt handler's own
// steps say nothing about the program, so they are left out.
void note_progress(uint32_t target) {
    if (psx_rload(g_psx_irq_in_handler)) return;
    if (target == g_recent[0] || target == g_recent[1] || target == g_recent[2] || target == g_recent[3]) return;
    g_recent[g_recent_next] = target;
    g_recent_next = (g_recent_next + 1) & 3u;
    __atomic_store_n(&g_psx_main_progress, g_psx_main_progress + 1, __ATOMIC_RELAXED);
}

// Fires once, on the first entry whose physical address is the trigger: the
// boot phase ends there.
void boot_trigger_check(CpuContext *ctx, uint32_t target) {
    if (g_psx_boot_trigger_hit || g_psx_boot_trigger_pc == 0) return;
    if ((target & 0x1FFFFFFFu) != g_psx_boot_trigger_pc) return;
    g_psx_boot_trigger_hit = 1;
    psx_mem_clear_boot_code_pages();
    psx_cdrom_apply_configured_speed();
    psx_snapshot_capture_boot_state(ctx);
}

int32_t read_all_env() { return psx_env_switch_read("PSX_FNTRACE_ALL", 0); }

bool is_armed(uint32_t target) {
    const uint32_t n = g_psx_fntrace_armed_count;
    for (uint32_t i = 0; i < n; i++)
        if (g_psx_fntrace_armed[i] == target) return true;
    return false;
}

// The ring is large and most runs never record: it is mapped at the first
// record. Without memory for it nothing is recorded.
FntraceEntry *ring() {
    FntraceEntry *r = __atomic_load_n(&g_psx_fntrace, __ATOMIC_ACQUIRE);
    if (!r) {
        r = (FntraceEntry *)platform_zeroed_region(sizeof(FntraceEntry) * PSX_FNTRACE_CAPACITY, "the function trace");
        if (r) __atomic_store_n(&g_psx_fntrace, r, __ATOMIC_RELEASE);
    }
    return r;
}

void record(const CpuContext *ctx, uint32_t target) {
    FntraceEntry *const r = ring();
    if (!r) return;
    const uint64_t seq = g_psx_fntrace_seq;
    FntraceEntry &e = r[seq & PSX_FNTRACE_MASK];
    e.frame = psx_frame_count32();
    e.target = target;
    e.ra = ctx->gpr[31];
    e.a0 = ctx->gpr[4];
    e.a1 = ctx->gpr[5];
    e.a2 = ctx->gpr[6];
    e.a3 = ctx->gpr[7];
    e.s3 = ctx->gpr[19];
    e.sp = ctx->gpr[29];
    __atomic_store_n(&g_psx_fntrace_seq, seq + 1, __ATOMIC_RELEASE);
}

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';'; }

bool is_all_token(const char *p) {
    return (p[0] == 'A' || p[0] == 'a') && (p[1] == 'L' || p[1] == 'l') && (p[2] == 'L' || p[2] == 'l') &&
           (p[3] == '\0' || is_separator(p[3]));
}

}  // namespace

void psx_on_function_entry(CpuContext *ctx, uint32_t target) {
    // The translation may rewrite argument strings: it goes first, so the
    // function and every record below see what the guest will see.
    psx_xlate_on_call(ctx, target);
    if (psx_parity_armed()) psx_parity_record(0, target, ctx->gpr[31], ctx->gpr[29], target, psx_ctx_read32_cb, ctx);

    const uint64_t flattened = psx_rload(g_psx_bail_flattened_count);
    if (flattened != g_psx_entry_flattened_seen) {
        // The first entry after a flattened bail, with the function that ran.
        g_psx_entry_flattened_seen = flattened;
        psx_direct_gate_set(PSX_DIRECT_GATE_BAIL, 0);
        psx_thread_hot_pair_note(psx_rload(g_psx_last_func_addr), ctx->gpr[29], target,
                                 ctx->gpr[31]);
    }

    boot_trigger_check(ctx, target);
    note_progress(target);

    // The first 64 bytes of physical memory hold no code: a dispatch there
    // means control is already lost, so the traces keep what led to it.
    const int32_t was_frozen = g_psx_trace_frozen;
    if ((target & 0x1FFFFFC0u) == 0) g_psx_trace_frozen = 1;

    if (g_psx_fntrace_all_env < 0) g_psx_fntrace_all_env = read_all_env();
    psx_function_entry_refresh();
    if (!(g_psx_fntrace_all_env | g_psx_fntrace_trace_all) && !is_armed(target)) return;
    if (was_frozen) return;
    record(ctx, target);
}

void psx_boot_trigger_set(uint32_t pc) {
    g_psx_boot_trigger_pc = pc & 0x1FFFFFFFu;
    g_psx_boot_trigger_hit = 0;
    psx_function_entry_refresh();
}

// The text translation never arms the entry: direct calls run its hook
// themselves, so a player with a translation keeps them. An armed cycle watch
// or break latch counts, so direct calls hide no target from the dispatch
// probe.
void psx_function_entry_refresh(void) {
    const bool trigger = g_psx_boot_trigger_pc != 0 && !g_psx_boot_trigger_hit;
    const bool trace = g_psx_fntrace_all_env != 0 || g_psx_fntrace_trace_all || g_psx_fntrace_armed_count != 0;
    const bool probe = (g_psx_cyc_watch_armed | g_psx_dirty_break_armed) != 0;
    g_psx_entry_armed = (trigger || trace || probe || psx_parity_armed()) ? 1u : 0u;
    psx_direct_gate_set(PSX_DIRECT_GATE_ENTRY, g_psx_entry_armed != 0);
}

int psx_boot_trigger_reached(void) { return g_psx_boot_trigger_hit; }

void psx_fntrace_arm(uint32_t address) {
    if (address == 0) {
        psx_fntrace_clear();
        return;
    }
    if (address == 0xFFFFFFFFu) {
        g_psx_fntrace_trace_all = 1;
        psx_function_entry_refresh();
        return;
    }
    if (is_armed(address) || g_psx_fntrace_armed_count >= PSX_FNTRACE_MAX_ARMED) return;
    g_psx_fntrace_armed[g_psx_fntrace_armed_count++] = address;
    psx_function_entry_refresh();
}

void psx_fntrace_clear(void) {
    for (uint32_t i = 0; i < PSX_FNTRACE_MAX_ARMED; i++) g_psx_fntrace_armed[i] = 0;
    g_psx_fntrace_armed_count = 0;
    g_psx_fntrace_trace_all = 0;
    psx_function_entry_refresh();
}

uint32_t psx_fntrace_armed_count(void) { return g_psx_fntrace_armed_count; }

uint32_t psx_fntrace_armed_at(uint32_t index) {
    return index < g_psx_fntrace_armed_count ? g_psx_fntrace_armed[index] : 0;
}

void psx_fntrace_arm_from_env(const char *name) {
    if (!name) return;
    const char *p = std::getenv(name);
    if (!p) return;
    while (*p) {
        if (is_separator(*p)) {
            p++;
            continue;
        }
        if (is_all_token(p)) {
            g_psx_fntrace_trace_all = 1;
            psx_function_entry_refresh();
            p += 3;
            continue;
        }
        char *end = nullptr;
        unsigned long long v = std::strtoull(p, &end, 0);
        if (end == p) {
            // No leading digits: drop the rest of the token.
            while (*p && !is_separator(*p)) p++;
            continue;
        }
        // Read as a 32-bit strtoul reads: a magnitude beyond 32 bits
        // saturates, a small negated one wraps.
        if (v > 0xFFFFFFFFull && v <= 0xFFFFFFFF00000000ull) v = 0xFFFFFFFFull;
        psx_fntrace_arm((uint32_t)v);
        p = end;
    }
}

void psx_fntrace_reset(void) { __atomic_store_n(&g_psx_fntrace_seq, 0, __ATOMIC_RELEASE); }

uint32_t psx_ctx_read32_cb(CpuContext *ctx, uint32_t address) { return ctx->read32(address); }

uint32_t psx_frame_count32(void) { return (uint32_t)psx_rload(g_psx_frame_count); }

uint64_t psx_trace_now(void) { return psx_sched_now(); }
