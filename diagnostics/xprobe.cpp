// The boundary probe: every crossing between interpreted and translated code
// is counted per frame with the deepest mixed nesting and host stack seen;
// crossings at six watched game functions (or forced ones) are kept in a
// ring. Armed thresholds on crossings per frame or host stack end the run
// through the fatal path, once, after a warm-up frame. Emulation thread only.
#include <climits>
#include <cstdlib>

#include "core/mem.h"
#include "core/mixed.h"
#include "diagnostics/crash.h"
#include "diagnostics/json_buf.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"
#include "platform/stack.h"

namespace {

// Counts transfers between the two kinds of code, keeps selected ones for a JSON report and can
// end the run when a limit is passed. Crossings enter through psx_xprobe_log, directly or by way
// of psx_xprobe_native_crossing; it updates the running frame in g_cur, stores chosen crossings in
// g_ring, then tests the thresholds. The first crossing of a new frame moves the old totals into
// g_sum, so a frame without crossings leaves no summary. Thresholds come from psx_xprobe_arm or,
// failing that, from the environment at the first logged crossing.
constexpr uint32_t kA954 = 0x8001A954u;
// Stands both for an empty g_cur and for no nested crossing seen yet.
constexpr uint32_t kNoFrame = 0xFFFFFFFFu;
constexpr uint32_t kDetail = 24;
constexpr uint32_t kSiteNativeCall = 20, kSiteNativeReturn = 21;
constexpr const char *kTripReason =
    "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold \xE2\x80\x94 "
    "see xprobe rings)";
const char *const kOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};
// The detail list names only the transfers.
const char *const kDetailOpNames[] = {"JAL", "JALR", "JR", "J", "DD", "BR"};

inline bool watched(uint32_t t) {
    switch (t) {
    case 0x8001A954u: case 0x8001C1ACu: case 0x8001C4C0u: case 0x80046264u: case 0x8004630Cu: case 0x8004DFA0u:
        return true;
    default:
        return false;
    }
}

// The counts keep growing and their low bits pick the slot, which needs power-of-two ring sizes;
// once a ring is full, a new entry overwrites the oldest.
XprobeCrossing g_ring[PSX_XPROBE_RING];
uint64_t g_ring_count = 0;
XprobeFrameSummary g_sum[PSX_XPROBE_SUMMARY_RING];
uint64_t g_sum_count = 0;

struct Current {
    uint32_t frame = kNoFrame, cr = 0, a954 = 0;
    int32_t dmax = 0;
    uint32_t stk = 0;
    uint64_t start = 0;
} g_cur;
uint32_t g_first_depth_frame = kNoFrame;
uint64_t g_first_depth_cycle = 0;
int32_t g_tripped = 0;
uint32_t g_trip_frame = 0;
int32_t g_frame_trip = 0, g_stk_kb_trip = 0, g_warmup = 0;
bool g_thresholds_read = false;

// Host stack in use, KiB: below the base of the stack the bounds cache
// names (the thread's or a guest-thread fiber's), as psx_stack_used answers,
// without its call on the hot path.
inline uint32_t stack_kib() {
    const uintptr_t low = g_psx_stack_low, high = g_psx_stack_high;
    if (__builtin_expect(high == 0, 0)) return (uint32_t)(psx_stack_used() / 1024);
    // The stack grows downward, so the distance from the upper bound is what is in use: 5000 bytes
    // gives 4 KiB. An address outside the bounds reads as 0, which can neither raise the frame's
    // maximum nor trip the limit.
    const uintptr_t sp = (uintptr_t)__builtin_frame_address(0);
    return sp >= low && sp < high ? (uint32_t)((high - sp) / 1024) : 0;
}

inline uint64_t cycles_now() { return __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED); }

// A whole number from the environment, clamped to the i32 range; text that
// is no number reads as 0 (off), as does an unset or empty switch.
int32_t env_threshold(const char *name) {
    const char *v = std::getenv(name);
    if (!v || !*v) return 0;
    const long long n = std::strtoll(v, nullptr, 10);
    // Clamping before the cast keeps the sign: 3000000000 becomes 2147483647 rather than a
    // negative threshold.
    if (n > INT_MAX) return INT_MAX;
    if (n < INT_MIN) return INT_MIN;
    return (int32_t)n;
}

__attribute__((noinline, cold)) void read_thresholds() {
    g_thresholds_read = true;
    g_frame_trip = env_threshold("PSX_XPROBE_FRAME_TRIP");
    g_stk_kb_trip = env_threshold("PSX_XPROBE_STK_KB");
    g_warmup = env_threshold("PSX_XPROBE_WARMUP");
}

// The cycle span ends at the moment of this call: at the next frame's first crossing for a closed
// frame, at report time for the current one.
XprobeFrameSummary summary_of(const Current &c) {
    return XprobeFrameSummary{c.frame, c.cr, c.a954, c.dmax, c.stk, cycles_now() - c.start};
}

// The crossing that opens a frame is counted here, so cr starts at 1 and a954 at 0 or 1. stk can
// start at 0 because psx_xprobe_log measures the stack right afterwards.
__attribute__((noinline)) void new_frame(uint32_t frame, uint32_t tgt, int32_t depth) {
    if (g_cur.frame != kNoFrame) g_sum[g_sum_count++ & (PSX_XPROBE_SUMMARY_RING - 1)] = summary_of(g_cur);
    g_cur.frame = frame;
    g_cur.cr = 1;
    g_cur.a954 = tgt == kA954;
    g_cur.dmax = depth;
    g_cur.stk = 0;
    g_cur.start = cycles_now();
}

__attribute__((noinline)) void record(uint32_t frame, uint32_t src, uint32_t op, uint32_t site, uint32_t tgt,
                                      uint32_t ds, uint32_t sp, uint32_t ra, uint32_t stk, int32_t depth) {
    XprobeCrossing &e = g_ring[g_ring_count++ & (PSX_XPROBE_RING - 1)];
    e.frame = frame;
    e.cycles = cycles_now();
    e.src = src;
    e.tgt = tgt;
    e.ds = ds;
    e.sp = sp;
    e.ra = ra;
    e.stk = stk;
    e.i_stat = g_psx_i_stat;
    e.i_mask = g_psx_i_mask;
    // The field has 16 bits; without the clamp a depth of 70000 would be stored as 4464 instead of
    // 65535.
    e.d = (uint16_t)(depth < 0 ? 0 : depth > 65535 ? 65535 : depth);
    e.op = (uint8_t)op;
    e.site = (uint8_t)site;
}

// The state is set before the exit call, so a crossing logged on the way out cannot trip again and
// a report made there already shows the trip.
__attribute__((noinline, cold)) void trip(uint32_t frame) {
    g_tripped = 1;
    g_trip_frame = frame;
    psx_crash_exit(kTripReason);
}

// The detail form adds the interrupt words and prints op 6 as "?", since its name list is one
// shorter. False means the entry was not added, and the callers end their list there.
bool crossing_json(psx_json::Buf &b, const char *sep, const XprobeCrossing &e, bool detail) {
    const char *op = detail ? (e.op < 6 ? kDetailOpNames[e.op] : "?") : (e.op < 7 ? kOpNames[e.op] : "?");
    if (!detail)
        return b.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                     "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u}",
                     sep, e.frame, (unsigned long long)e.cycles, op, e.site, e.src, e.tgt, e.ds, e.sp, e.ra, e.d,
                     e.stk);
    return b.add("%s{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\","
                 "\"ds\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u,\"ist\":\"0x%X\","
                 "\"imk\":\"0x%X\"}",
                 sep, e.frame, (unsigned long long)e.cycles, op, e.site, e.src, e.tgt, e.ds, e.sp, e.ra, e.d, e.stk,
                 e.i_stat, e.i_mask);
}

}  // namespace

int32_t psx_xprobe_log(uint32_t src, uint32_t op, uint32_t site, uint32_t tgt, uint32_t ds, uint32_t sp, uint32_t ra,
                       int32_t forced) {
    const uint32_t frame = (uint32_t)g_psx_frame_count;
    const int32_t depth = g_psx_mixed_depth_now;
    if (__builtin_expect(frame == g_cur.frame, 1)) {
        g_cur.cr++;
        g_cur.a954 += tgt == kA954;
        if (depth > g_cur.dmax) g_cur.dmax = depth;
    } else {
        new_frame(frame, tgt, depth);
    }
    // Latches once: the sentinel is replaced by the first frame with a depth above 0, and later
    // crossings leave it alone.
    if (depth > 0 && g_first_depth_frame == kNoFrame) {
        g_first_depth_frame = frame;
        g_first_depth_cycle = cycles_now();
    }
    const uint32_t stk = stack_kib();
    if (stk > g_cur.stk) g_cur.stk = stk;
    if (forced || watched(tgt)) record(frame, src, op, site, tgt, ds, sp, ra, stk, depth);
    if (__builtin_expect(!g_thresholds_read, 0)) read_thresholds();
    // A limit must be exceeded, not just reached: a frame trip of 100 fires on the 101st crossing.
    // The stack test uses this crossing's reading, not the frame's maximum. Widening the frame to
    // 64 bits keeps the comparison signed, so a negative warm-up passes at once.
    if (__builtin_expect((g_frame_trip | g_stk_kb_trip) > 0 && !g_tripped, 0) && (int64_t)frame >= g_warmup &&
        ((g_frame_trip > 0 && g_cur.cr > (uint32_t)g_frame_trip) ||
         (g_stk_kb_trip > 0 && stk > (uint32_t)g_stk_kb_trip)))
        trip(frame);
    return g_tripped;
}

// Unwatched targets return before logging, so they do not add to the frame's count either. The ds
// field carries register 2, the MIPS result register, on a return and register 4, the first
// argument, on a call.
void psx_xprobe_native_crossing(CpuContext *ctx, uint32_t target, uint32_t src, int32_t returning) {
    if (!ctx || !watched(target)) return;
    psx_xprobe_log(src, PSX_XPROBE_RES, returning ? kSiteNativeReturn : kSiteNativeCall, target,
                   returning ? ctx->gpr[2] : ctx->gpr[4], ctx->gpr[PSX_CPU_REG_SP], ctx->gpr[PSX_CPU_REG_RA], 1);
}

// Marking the thresholds as read stops the environment from overwriting these values later. The
// rings and the current frame's count are kept, so crossings already made in this frame count
// toward the new limit.
void psx_xprobe_arm(int32_t frame_trip, int32_t stk_kb_trip, int32_t warmup) {
    g_thresholds_read = true;
    g_tripped = 0;
    g_frame_trip = frame_trip;
    g_stk_kb_trip = stk_kb_trip;
    g_warmup = warmup;
}

// Returns the text length, or 0 with an empty string when a fixed part does not fit. Lists are cut
// short instead, and their loops stop early to leave room for the closing text.
int32_t psx_xprobe_json(char *buf, size_t cap) {
    psx_json::Buf b{buf, cap, 0};
    auto fail = [&]() -> int32_t {
        if (buf && cap) buf[0] = '\0';
        return 0;
    };
    if (!b.add("{\n    \"tripped\": %d, \"trip_frame\": %u, \"mixed_depth_now\": %d,\n    \"first_depth_frame\": %u, "
               "\"first_depth_cycle\": %llu,\n    \"frame_trip\": %d, \"stk_kb_trip\": %d, \"warmup\": %d,\n",
               g_tripped, g_trip_frame, g_psx_mixed_depth_now, g_first_depth_frame,
               (unsigned long long)g_first_depth_cycle, g_frame_trip, g_stk_kb_trip, g_warmup))
        return fail();

    // Crossings oldest first; the ring keeps the newest 16384.
    const uint64_t n_ring = g_ring_count < PSX_XPROBE_RING ? g_ring_count : PSX_XPROBE_RING;
    const uint64_t first = g_ring_count - n_ring;
    if (!b.add("    \"watched\": [")) return fail();
    const char *sep = "";
    for (uint64_t i = first; i < g_ring_count && b.room() > 240; i++) {
        const XprobeCrossing &e = g_ring[i & (PSX_XPROBE_RING - 1)];
        // Forced entries at unwatched targets are left out here unless their op is PSX_XPROBE_RES;
        // they can still appear in the detail list.
        if (e.op != PSX_XPROBE_RES && !watched(e.tgt)) continue;
        if (!crossing_json(b, sep, e, false)) break;
        sep = ",";
    }
    if (!b.add("],\n    \"summary\": [")) return fail();

    // The current frame's summary is the newest, then the ring's newest.
    sep = "";
    uint32_t listed = 0;
    if (g_cur.frame != kNoFrame && b.room() > 160) {
        const XprobeFrameSummary s = summary_of(g_cur);
        if (b.add("{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", s.f, s.cr, s.a954, s.dmax,
                  s.stk, (unsigned long long)s.cyc)) {
            sep = ",";
            listed = 1;
        }
    }
    // Walks backward from the newest: with five summaries stored, k = 0 reads entry 4. Counting
    // the current frame in listed keeps the total within the ring's size.
    for (uint64_t k = 0; k < g_sum_count && listed < PSX_XPROBE_SUMMARY_RING && k < PSX_XPROBE_SUMMARY_RING &&
                         b.room() > 160;
         k++, listed++) {
        const XprobeFrameSummary &s = g_sum[(g_sum_count - 1 - k) & (PSX_XPROBE_SUMMARY_RING - 1)];
        if (!b.add("%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}", sep, s.f, s.cr, s.a954,
                   s.dmax, s.stk, (unsigned long long)s.cyc))
            break;
        sep = ",";
    }
    if (!b.add("],\n    \"detail\": [")) return fail();

    // The last 24 of the current frame, else the last 24 overall; oldest first.
    uint64_t from = g_ring_count, of_frame = 0;
    // Stopping at first keeps the walk off overwritten slots. With 100 recorded and the last 30
    // from this frame, it ends at 76 and lists 76 to 99.
    while (from > first && of_frame < kDetail && g_ring[(from - 1) & (PSX_XPROBE_RING - 1)].frame == g_cur.frame) {
        from--;
        of_frame++;
    }
    if (of_frame == 0) from = g_ring_count - (n_ring < kDetail ? n_ring : kDetail);
    sep = "";
    for (uint64_t i = from; i < g_ring_count && b.room() > 280; i++) {
        if (!crossing_json(b, sep, g_ring[i & (PSX_XPROBE_RING - 1)], true)) break;
        sep = ",";
    }
    if (!b.add("]\n  }")) return fail();
    return (int32_t)b.off;
}
