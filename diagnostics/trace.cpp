// Trace hooks. Until the diagnostics rings exist the recorders keep nothing;
// the empty hooks stay empty by design.
#include "diagnostics/trace.h"

#include <cstdlib>

#include "diagnostics/crash.h"
#include "frontend/frame.h"
#include "platform/stack.h"

CpuContext *g_psx_cpu_ctx = nullptr;

void psx_trace_set_cpu(CpuContext *ctx) { g_psx_cpu_ctx = ctx; }
uint32_t psx_trace_cpu_ra(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_RA] : 0; }
uint32_t psx_trace_cpu_sp(void) { return g_psx_cpu_ctx ? g_psx_cpu_ctx->gpr[PSX_CPU_REG_SP] : 0; }

void psx_trace_write_hook(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_write_all_hook(uint32_t, uint32_t, uint32_t) {}
void psx_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void psx_trace_ram_read(uint32_t, uint32_t) {}
void psx_trace_card_write(uint32_t, uint32_t, uint32_t) {}
void psx_trace_card_read(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, const uint8_t *) {}
void psx_trace_card_write_arm(uint32_t, uint32_t, uint32_t, uint32_t) {}
void psx_trace_sio_reg_hook(uint32_t, uint32_t, uint32_t) {}

namespace {

// Native stack guard. Only threads that run guest code call it, one at a
// time, so its state has no lock.
struct StackGuardFrame {
    uint32_t frame, entries, max_kb, max_fn;
};

struct GuardTrip {
    uint32_t fn;
    uint64_t base, dealloc, sp;
    uint32_t kb, frame;
};

constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr int64_t kBudgetUnread = -2;

uint32_t g_recent[64];
uint32_t g_calls = 0;
// The current frame; its entries are the calls since g_cur_first (a count
// kept apart costs a read-modify-write per call).
StackGuardFrame g_cur{kNoFrame, 0, 0, 0};
uint32_t g_cur_first = 0;
StackGuardFrame g_frames[512];
uint64_t g_frames_pushed = 0;
int64_t g_budget_kb = kBudgetUnread;  // -1 unset or empty; <= 0 no budget
uint64_t g_budget_bytes = UINT64_MAX;  // a use above it trips
GuardTrip g_trip{};

constexpr const char *kEarlyTrip =
    "PSX_STACK_GUARD_KB early trip \xE2\x80\x94 capture the leak structure (see native_stack run-length cycle + "
    "ce_profile + xprobe)";
constexpr const char *kHardTrip =
    "native stack guard tripped \xE2\x80\x94 runaway guest recursion (direct func_X dispatch; g_psx_dispatch_depth "
    "is blind to it \xE2\x80\x94 see recursion_func + recent_fn ring + the dirty_block cycle)";

StackGuardFrame current_record() {
    StackGuardFrame r = g_cur;
    if (r.frame != kNoFrame) r.entries = g_calls - g_cur_first;
    return r;
}

// A use of at least this many bytes raises the frame's max_kb.
uint64_t g_cur_next_bytes = 1024;

// Call number n (already counted) starts a frame.
void guard_new_frame(uint32_t frame, uint32_t n) {
    if (g_cur.frame != kNoFrame) {
        StackGuardFrame done = g_cur;
        done.entries = n - g_cur_first;
        g_frames[g_frames_pushed++ & 511] = done;
    }
    g_cur = StackGuardFrame{frame, 0, 0, 0};
    g_cur_first = n;
    g_cur_next_bytes = 1024;
}

void guard_read_budget() {
    const char *v = std::getenv("PSX_STACK_GUARD_KB");
    // atol's value, kept in 64 bits so that a huge budget stays huge.
    g_budget_kb = (!v || !*v) ? -1 : (int64_t)std::atol(v);
    if (g_budget_kb > 0 && (uint64_t)g_budget_kb <= (UINT64_MAX >> 10)) g_budget_bytes = (uint64_t)g_budget_kb << 10;
}

__attribute__((noinline, cold, noreturn)) void guard_trip(uint32_t fn, uintptr_t base, uintptr_t limit, uintptr_t sp,
                                                          uint32_t kb, const char *why) {
    g_trip = GuardTrip{fn, base, limit, sp, kb, g_cur.frame};
    psx_crash_exit(why);
}

// The bounds the fast path last saw and, for them, the highest sp at which
// either limit may trip (0: none can). ~0 bounds match no stack, so a
// thread's first call takes the slow path.
__thread uintptr_t t_seen_low = ~(uintptr_t)0;
__thread uintptr_t t_seen_high = ~(uintptr_t)0;
__thread uintptr_t t_trip_floor = 0;

uintptr_t trip_floor(uintptr_t limit, uintptr_t base) {
    uintptr_t floor = 0;
    if (base != 0 && g_budget_bytes < base) floor = base - g_budget_bytes;  // used > budget
    if (limit < base) {
        const uint64_t reserve = base - limit;
        const uint64_t margin = reserve <= 0x7FFFFu ? 0x20000u : reserve / 4;
        if (limit + margin > floor) floor = limit + margin;
    }
    return floor;
}

__attribute__((noinline, cold)) void guard_raise_max(uint32_t fn, uintptr_t sp, uintptr_t base) {
    if (sp >= base) return;
    const uint32_t kb = (uint32_t)((base - sp) >> 10);
    if (kb > g_cur.max_kb) {
        g_cur.max_kb = kb;
        g_cur.max_fn = fn;
        g_cur_next_bytes = ((uint64_t)kb + 1) << 10;
    }
}

// The exact rules, for an sp at or below the floor: the budget on the use
// above sp, then the hard margin below it.
__attribute__((noinline, cold)) void guard_check(uint32_t fn, uintptr_t sp, uintptr_t limit, uintptr_t base) {
    uint32_t kb = 0;
    if (sp < base) {
        const uint64_t used = base - sp;
        kb = (uint32_t)(used >> 10);
        if (g_budget_kb > 0 && used > g_budget_bytes) guard_trip(fn, base, limit, sp, kb, kEarlyTrip);
    }
    if (limit < base) {
        const uint64_t reserve = base - limit;
        const uint64_t margin = reserve <= 0x7FFFFu ? 0x20000u : reserve / 4;
        if (limit < sp && sp - limit < margin) guard_trip(fn, base, limit, sp, kb, kHardTrip);
    }
}

// A use above the frame's maximum so far: the new maximum, then the limits.
__attribute__((noinline, cold)) void guard_deeper(uint32_t fn, uintptr_t sp, uintptr_t limit, uintptr_t base) {
    guard_raise_max(fn, sp, base);
    if (sp <= t_trip_floor) guard_check(fn, sp, limit, base);
}

// The first call (the budget), a new frame, and a stack the fast path has
// not seen: bounds read where needed and the floor computed for them.
__attribute__((noinline, cold)) void guard_slow(uint32_t fn, uintptr_t sp, uint32_t frame, uint32_t n) {
    if (g_budget_kb == kBudgetUnread) guard_read_budget();
    uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (base == 0) psx_stack_bounds(&limit, &base);
    if (limit != t_seen_low || base != t_seen_high) {
        t_seen_low = g_psx_stack_low;
        t_seen_high = g_psx_stack_high;
        t_trip_floor = trip_floor(t_seen_low, t_seen_high);
    }
    if (g_cur.frame != frame) guard_new_frame(frame, n);
    guard_raise_max(fn, sp, base);
    guard_check(fn, sp, limit, base);
}

}  // namespace

// Every translated function's first call. The common path reads two thread
// words, compares, and calls nothing: it stays a leaf, so it leaves no return
// address behind for the stack scans to find.
void psx_trace_stack_guard(uint32_t fn) {
    const uint32_t n = g_calls;
    g_recent[n & 63] = fn;
    g_calls = n + 1;
    uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    const uint32_t frame = (uint32_t)g_psx_frame_count;
    const uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (__builtin_expect(g_cur.frame != frame || base != t_seen_high || limit != t_seen_low, 0)) {
        guard_slow(fn, sp, frame, n);
        return;
    }
    // The rare paths are tail calls: the common one needs no frame of its own.
    if (__builtin_expect(base - sp >= g_cur_next_bytes, 0)) return guard_deeper(fn, sp, limit, base);
    if (__builtin_expect(sp <= t_trip_floor, 0)) return guard_check(fn, sp, limit, base);
}

int32_t psx_trace_ce_profile_json(char *buf, size_t cap) {
    uint64_t off = 0;
    if (!buf || !cap) return 0;
    buf[0] = '\0';
    const bool cur = g_cur.frame != kNoFrame;
    // The unfinished frame goes where its record will be pushed.
    const StackGuardFrame now = current_record();
    if (cur) g_frames[g_frames_pushed & 511] = now;
    psx_crash_report_printf(buf, cap, &off,
                            "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                            "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                            now.frame, now.entries, now.max_kb, g_trip.frame, g_trip.kb,
                            (unsigned long long)g_trip.base, (unsigned long long)g_trip.dealloc,
                            (unsigned long long)g_trip.sp);
    const uint64_t end = g_frames_pushed + (cur ? 1 : 0);
    const uint64_t n = end < 512 ? end : 512;
    for (uint64_t i = end - n; i < end && cap - off >= 96; i++) {
        const StackGuardFrame &r = g_frames[i & 511];
        psx_crash_report_printf(buf, cap, &off, "%s{\"f\":%u,\"e\":%u,\"mkb\":%u,\"mf\":\"0x%08X\"}",
                                i == end - n ? "" : ",", r.frame, r.entries, r.max_kb, r.max_fn);
    }
    psx_crash_report_printf(buf, cap, &off, "]}");
    return (int32_t)off;
}

int32_t psx_trace_stack_guard_recent(uint32_t out[64], uint32_t *total) {
    const uint32_t calls = g_calls;
    const uint32_t n = calls < 64 ? calls : 64;
    for (uint32_t i = 0; i < n; i++) out[i] = g_recent[(calls - n + i) & 63];
    if (total) *total = calls;
    return (int32_t)n;
}

uint32_t psx_trace_stack_guard_trip_fn(void) { return g_trip.fn; }
void psx_trace_bios_hook(uint32_t, CpuContext *) {}
void psx_trace_restore_hook(uint32_t, uint32_t, uint32_t) {}

namespace {
DispatchMissEntry g_miss_ring[PSX_DISPATCH_MISS_RING];
uint64_t g_miss_total = 0;
}  // namespace

// The table of distinct missed keys comes with the rest of the probes.
void psx_trace_dispatch_miss(uint32_t addr, uint32_t phys, uint32_t ra, uint32_t a0, uint32_t a1) {
    DispatchMissEntry &e = g_miss_ring[g_miss_total & (PSX_DISPATCH_MISS_RING - 1)];
    e.seq = g_miss_total;
    e.addr = addr;
    e.phys = phys;
    e.ra = ra;
    e.a0 = a0;
    e.a1 = a1;
    e.frame = (uint32_t)g_psx_frame_count;
    g_miss_total++;
}

uint64_t psx_trace_dispatch_miss_total(void) { return g_miss_total; }

void psx_trace_dispatch_miss_get(uint64_t seq, DispatchMissEntry *out) {
    if (out) *out = g_miss_ring[seq & (PSX_DISPATCH_MISS_RING - 1)];
}

void psx_trace_dispatch_hook(uint32_t) {}
// The cycle watch and the break latch are armed only by debug commands that
// do not exist yet: nothing ever fires.
int32_t psx_trace_dispatch_probe(uint32_t, CpuContext *) { return 0; }
void psx_trace_interp_hook(void) {}

// The interpreter keeps no per-PC profiles yet.
int32_t psx_trace_pc_profiles_json(char *, size_t) { return 0; }
uint64_t psx_trace_dispatch_tail_total(void) { return 0; }
uint32_t psx_trace_dispatch_tail_get(uint16_t) { return 0; }

// Nothing records native runs yet.
void psx_trace_insn_native(uint32_t, uint32_t, uint32_t) {}
