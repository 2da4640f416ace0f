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
StackGuardFrame g_cur{kNoFrame, 0, 0, 0};
StackGuardFrame g_frames[512];
uint64_t g_frames_pushed = 0;
int64_t g_budget_kb = kBudgetUnread;  // -1 unset or empty; <= 0 no budget
GuardTrip g_trip{};

constexpr const char *kEarlyTrip =
    "PSX_STACK_GUARD_KB early trip \xE2\x80\x94 capture the leak structure (see native_stack run-length cycle + "
    "ce_profile + xprobe)";
constexpr const char *kHardTrip =
    "native stack guard tripped \xE2\x80\x94 runaway guest recursion (direct func_X dispatch; g_psx_dispatch_depth "
    "is blind to it \xE2\x80\x94 see recursion_func + recent_fn ring + the dirty_block cycle)";

__attribute__((noinline, cold)) void guard_new_frame(uint32_t frame) {
    if (g_cur.frame != kNoFrame) g_frames[g_frames_pushed++ & 511] = g_cur;
    g_cur = StackGuardFrame{frame, 1, 0, 0};
}

__attribute__((noinline, cold)) void guard_read_budget() {
    const char *v = std::getenv("PSX_STACK_GUARD_KB");
    // atol's value, kept in 64 bits so that a huge budget stays huge.
    g_budget_kb = (!v || !*v) ? -1 : (int64_t)std::atol(v);
}

__attribute__((noinline, cold, noreturn)) void guard_trip(uint32_t fn, uintptr_t base, uintptr_t limit, uintptr_t sp,
                                                          uint32_t kb, const char *why) {
    g_trip = GuardTrip{fn, base, limit, sp, kb, g_cur.frame};
    psx_crash_exit(why);
}

}  // namespace

void psx_trace_stack_guard(uint32_t fn) {
    g_recent[g_calls & 63] = fn;
    g_calls++;
    uintptr_t sp;
    __asm__ volatile("mov %%rsp, %0" : "=r"(sp));
    // The bounds without a call in the common path: the guard stays a leaf,
    // so it leaves no return address behind for the stack scans to find.
    uintptr_t limit = g_psx_stack_low, base = g_psx_stack_high;
    if (__builtin_expect(base == 0, 0)) psx_stack_bounds(&limit, &base);
    const uint32_t frame = (uint32_t)g_psx_frame_count;
    if (__builtin_expect(g_cur.frame == frame, 1)) g_cur.entries++;
    else guard_new_frame(frame);
    uint32_t kb = 0;
    if (sp < base) {
        const uint64_t used = base - sp;
        kb = (uint32_t)(used >> 10);
        if (kb > g_cur.max_kb) {
            g_cur.max_kb = kb;
            g_cur.max_fn = fn;
        }
        if (__builtin_expect(g_budget_kb == kBudgetUnread, 0)) guard_read_budget();
        if (g_budget_kb > 0 && (uint64_t)g_budget_kb * 1024u < used) guard_trip(fn, base, limit, sp, kb, kEarlyTrip);
    }
    if (limit < base) {
        const uint64_t reserve = base - limit;
        const uint64_t margin = reserve <= 0x7FFFFu ? 0x20000u : reserve / 4;
        if (limit < sp && sp - limit < margin) guard_trip(fn, base, limit, sp, kb, kHardTrip);
    }
}

int32_t psx_trace_ce_profile_json(char *buf, size_t cap) {
    uint64_t off = 0;
    if (!buf || !cap) return 0;
    buf[0] = '\0';
    const bool cur = g_cur.frame != kNoFrame;
    // The unfinished frame goes where its record will be pushed.
    if (cur) g_frames[g_frames_pushed & 511] = g_cur;
    psx_crash_report_printf(buf, cap, &off,
                            "{\"cur_frame\":%u,\"cur_entries\":%u,\"cur_max_kb\":%u,\"trip\":{\"frame\":%u,\"kb\":%u,"
                            "\"base\":\"0x%llX\",\"dealloc\":\"0x%llX\",\"sp\":\"0x%llX\"},\"frames\":[",
                            g_cur.frame, g_cur.entries, g_cur.max_kb, g_trip.frame, g_trip.kb,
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
