// Function-entry trace and saved-register trace commands.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/function_entry.h"
#include "debugport/cmd_trace.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"

namespace {

using psx_dump::clamp;
using psx_dump::fail;
using psx_dump::opt_arg;
using psx_dump::Text;

// Room each record print is told to keep back for the end of the reply. The closing text with a
// ten-digit count, newline and terminator takes 25 bytes, so 40 leaves some to spare.
constexpr size_t kTail = 40;

// The game's three task-yield functions.
bool is_yield(uint32_t func) { return func == 0x800223E0u || func == 0x800171D4u || func == 0x8005B40Cu; }

}  // namespace

// Adds a function address to the trace, or clears the armed list when target is 0. A missing
// target is an error rather than a clear, so leaving the argument out can't drop the list. When
// opt_arg fails, the command returns without a reply of its own.
void psx_debug_cmd_fntrace_arm(int32_t id, const char *line) {
    uint32_t target = 0;
    bool given = false;
    if (!opt_arg(id, line, "target", true, &target, &given)) return;
    if (!given) return fail(id, "missing target");
    if (target == 0) {
        psx_fntrace_clear();
        psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
        return;
    }
    psx_fntrace_arm(target);
    // The count is read after the arm call, so the reply shows the list as it now stands.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, psx_fntrace_armed_count());
}

void psx_debug_cmd_fntrace_armed(int32_t id, const char *) {
    // Static, so calls of this command must not overlap. A target takes up to 13 bytes with its
    // comma, and the loop stops at the first one that does not fit. count still gives the full
    // number then, so a client can tell that the list was cut. The 4 bytes kept back hold the
    // closing brackets and the terminator.
    static char buf[2048];
    size_t pos = 0;
    const uint32_t n = psx_fntrace_armed_count();
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, n);
    for (uint32_t i = 0; i < n; i++)
        if (!psx_debug_buf_add(buf, sizeof buf, &pos, 4, "%s\"0x%08X\"", i ? "," : "", psx_fntrace_armed_at(i))) break;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

// Prints trace entries whose target lies from target_lo up to, but not including, target_hi.
// Without sequence bounds it picks from the newest end of the ring; with either bound it reads a
// fixed sequence window, which lets a client page through a long trace.
void psx_debug_cmd_fntrace_dump(int32_t id, const char *line) {
    uint32_t tlo = 0, thi = 0xFFFFFFFFu, seq_lo = 0, seq_hi = 0;
    bool g, g_lo = false, g_hi = false;
    if (!opt_arg(id, line, "target_lo", true, &tlo, &g) || !opt_arg(id, line, "target_hi", true, &thi, &g) ||
        !opt_arg(id, line, "seq_lo", false, &seq_lo, &g_lo) || !opt_arg(id, line, "seq_hi", false, &seq_hi, &g_hi))
        return;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, (int32_t)PSX_FNTRACE_CAPACITY);
    const size_t cap = 0x400000u;
    Text t;
    if (!t.open(cap)) return fail(id, "oom");
    // Read once, so the header and the window agree while the trace goes on growing. Acquire order
    // keeps the ring reads below from moving ahead of this load.
    const uint64_t total = __atomic_load_n(&g_psx_fntrace_seq, __ATOMIC_ACQUIRE);
    const uint64_t available = psx_ring_available(total, PSX_FNTRACE_CAPACITY);
    const uint64_t oldest = total - available;
    PsxRingWalk w;
    w.capacity = PSX_FNTRACE_CAPACITY;
    w.count = (uint64_t)count;
    // These stay 0 in the reply when no sequence bound is given; the walk then uses oldest and
    // total instead.
    uint64_t lo = 0, hi = 0;
    if (!g_lo && !g_hi) {
        w.lo = oldest;
        w.hi = total;
        w.newest = true;
    } else {
        // hi is one past the last entry, and a seq_hi of 0 or beyond total means total. With total
        // 1000 and 400 held, oldest is 600: seq_lo 500 and seq_hi 700 give entries 600 to 699. A
        // seq_hi of 550 pulls lo down to 550 as well, which leaves an empty window instead of a
        // reversed one.
        hi = (g_hi && seq_hi >= 1 && seq_hi <= total) ? seq_hi : total;
        const uint64_t want = g_lo ? seq_lo : 0;
        lo = want > oldest ? want : oldest;
        if (lo > hi) lo = hi;
        w.lo = lo;
        w.hi = hi;
    }
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                      "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)lo,
                      (unsigned long long)hi, tlo, thi, psx_fntrace_armed_count());
    // The text limit given to the walk lies 255 bytes below cap, so there is still room in the
    // buffer when the walk ends.
    const int emitted = psx_dump::print_walk(
        __atomic_load_n(&g_psx_fntrace, __ATOMIC_ACQUIRE), w, t, 0x3FFF01u,
        [&](const FntraceEntry &r, uint64_t) { return r.target >= tlo && r.target < thi; },
        [&](const FntraceEntry &r, uint64_t seq, bool sep) {
            return psx_debug_print_fntrace(t.buf, t.cap, &t.pos, kTail, &r, seq, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}\n", emitted);
    t.send();
}

// Prints saved-register records, filtered by tcb, function range and frame range. func_hi is
// exclusive but frame_hi is inclusive: frame_lo and frame_hi of 500 select frame 500, while equal
// func_lo and func_hi select nothing.
void psx_debug_cmd_sreg_trace_dump(int32_t id, const char *line) {
    uint32_t seq_lo = 0, tcb = 0, flo = 0, fhi = 0xFFFFFFFFu, frlo = 0, frhi = 0xFFFFFFFFu;
    bool g_seq = false, g_tcb = false, g;
    if (!opt_arg(id, line, "seq_lo", false, &seq_lo, &g_seq) || !opt_arg(id, line, "tcb", true, &tcb, &g_tcb) ||
        !opt_arg(id, line, "func_lo", true, &flo, &g) || !opt_arg(id, line, "func_hi", true, &fhi, &g) ||
        !opt_arg(id, line, "frame_lo", false, &frlo, &g) || !opt_arg(id, line, "frame_hi", false, &frhi, &g))
        return;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 4096);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const uint64_t total = g_psx_sreg_trace_total;
    const uint64_t available = psx_ring_available(total, PSX_SREG_TRACE_RING), oldest = total - available;
    // A filter changes where the search starts: the last count records may hold no match, so the
    // search has to begin at the oldest one held.
    const bool filtered = g_tcb || flo != 0 || frlo != 0 || fhi != 0xFFFFFFFFu || frhi != 0xFFFFFFFFu;
    uint64_t start;
    // An explicit seq_lo wins, clamped to what the ring holds. Otherwise, with total 10000, oldest
    // 2000 and count 256, an unfiltered dump starts at 9744 and a filtered one at 2000. count is
    // compared with total first because the unsigned subtraction would wrap if count were larger.
    if (g_seq) start = psx_ring_clamp(seq_lo, oldest, total);
    else if (filtered || (uint64_t)count >= total) start = oldest;
    else start = total - (uint64_t)count > oldest ? total - (uint64_t)count : oldest;
    // Budgets 1024 bytes a record, with limit 1024 below cap: count 1 gives 1280 and 256. The
    // clamp to at least 1 matters here, as a count of 0 would wrap limit to a huge value.
    const size_t cap = (size_t)count * 1024u + 256u, limit = (size_t)count * 1024u - 768u;
    Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest);
    PsxRingWalk w;
    w.capacity = PSX_SREG_TRACE_RING;
    w.lo = start;
    w.hi = total;
    w.newest = newest != 0;
    w.count = (uint64_t)count;
    w.check_seq = true;
    const int emitted = psx_dump::print_walk(
        g_psx_sreg_trace_ring, w, t, limit,
        [&](const SregTraceRecord &r, uint64_t) {
            return !filtered ||
                   !((g_tcb && r.tcb != tcb) || r.func < flo || r.func >= fhi || r.frame < frlo || r.frame > frhi);
        },
        [&](const SregTraceRecord &r, uint64_t, bool sep) {
            return psx_debug_print_sreg(t.buf, t.cap, &t.pos, kTail, &r, sep, 0) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Finds one record and prints its neighbours. By default it looks for an entry to a yield function
// with s0 and s1 both zero; zero=0 or yield_only=0 lifts that test. The first walk locates the
// match, and the second prints the window around it.
void psx_debug_cmd_sreg_trace_find(int32_t id, const char *line) {
    uint32_t tcb = 0, frlo = 0, frhi = 0xFFFFFFFFu;
    bool g_tcb = false, g;
    if (!opt_arg(id, line, "tcb", true, &tcb, &g_tcb) || !opt_arg(id, line, "frame_lo", false, &frlo, &g) ||
        !opt_arg(id, line, "frame_hi", false, &frhi, &g))
        return;
    const int32_t zero = psx_debug_arg_int(line, "zero", 1), yield_only = psx_debug_arg_int(line, "yield_only", 1);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const int32_t window = clamp(psx_debug_arg_int(line, "window", 24), 0, 80);
    const uint64_t total = g_psx_sreg_trace_total;
    if (!total) {
        psx_debug_reply("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
        return;
    }
    const uint64_t available = psx_ring_available(total, PSX_SREG_TRACE_RING), oldest = total - available;
    PsxRingWalk w;
    w.capacity = PSX_SREG_TRACE_RING;
    w.lo = oldest;
    w.hi = total;
    w.newest = newest != 0;
    w.count = 1;
    w.check_seq = true;
    uint64_t match = 0;
    uint32_t match_frame = 0;
    // The callback returns 1 for a match and 0 to pass on, and the walk count of 1 ends the search
    // at the first match. match and match_frame carry the result out and have meaning only when
    // found is nonzero.
    const uint64_t found = psx_ring_walk(g_psx_sreg_trace_ring, w, [&](const SregTraceRecord &r, uint64_t seq) {
        if (g_tcb && r.tcb != tcb) return 0;
        if (r.frame < frlo || r.frame > frhi) return 0;
        if (yield_only && !is_yield(r.func)) return 0;
        if (zero && (r.s0 || r.s1)) return 0;
        match = seq;
        match_frame = r.frame;
        return 1;
    });
    // The match plus window records on either side: a window of 24 gives 49 records, a buffer of
    // 31872 bytes and a limit of 31232.
    const size_t span = 2u * (size_t)window + 1u;
    const size_t cap = span * 640u + 512u, limit = span * 640u - 128u;
    Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
                      (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
                      found ? "true" : "false");
    if (!found) {
        psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, ",\"entries\":[]}");
    } else {
        psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, ",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[",
                          (unsigned long long)match, match_frame);
        PsxRingWalk around;
        around.capacity = PSX_SREG_TRACE_RING;
        // Comparing against oldest plus window avoids an unsigned wrap near the start: match 10,
        // oldest 0 and window 24 give lo 0. hi is exclusive, hence the extra 1, and stops at
        // total.
        around.lo = match > oldest + (uint64_t)window ? match - (uint64_t)window : oldest;
        around.hi = match + (uint64_t)window + 1 < total ? match + (uint64_t)window + 1 : total;
        around.check_seq = true;
        // Neighbours are filtered by tcb alone, so records that failed the other search tests
        // still show up as context. The window counts sequence numbers, so with a tcb filter fewer
        // than span records may print.
        psx_dump::print_walk(
            g_psx_sreg_trace_ring, around, t, limit,
            [&](const SregTraceRecord &r, uint64_t) { return !g_tcb || r.tcb == tcb; },
            [&](const SregTraceRecord &r, uint64_t, bool sep) {
                return psx_debug_print_sreg(t.buf, t.cap, &t.pos, 8, &r, sep, 1) != 0;
            });
        psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}");
    }
    t.send();
}
