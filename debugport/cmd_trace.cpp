// Clear and reset commands, the function-trace, call-focus and event-walk
// commands, and the write-trace commands. Dumps build their text in a heap
// buffer, walk their ring with psx_ring_walk and print with the ring's one
// printer; each keeps its own window, clamp and stop rules.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/function_entry.h"
#include "debugport/cmd_trace.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/spu.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/trace.h"

namespace {

using psx_dump::clamp;
using psx_dump::fail;
using psx_dump::opt_arg;
using psx_dump::reply_ok;
using psx_dump::reset_ring;
using psx_dump::Text;

// The dumps' address window: physical, so a given bound is masked.
bool addr_window(int32_t id, const char *line, uint32_t *lo, uint32_t *hi) {
    // Tell a given bound from a default one, because only a given bound is masked.
    bool g_lo = false, g_hi = false;
    *lo = 0;
    *hi = 0xFFFFFFFFu;
    // On a bad argument the callers return without a reply of their own, so this must not fail
    // silently.
    if (!opt_arg(id, line, "addr_lo", true, lo, &g_lo) || !opt_arg(id, line, "addr_hi", true, hi, &g_hi)) return false;
    // Dropping the top three bits maps the mirrored segments onto one physical address: 0x80010000
    // and 0xA0010000 both become 0x00010000. The default upper bound stays 0xFFFFFFFF, so with no
    // bounds given the window spans the address space.
    if (g_lo) *lo &= 0x1FFFFFFFu;
    if (g_hi) *hi &= 0x1FFFFFFFu;
    return true;
}

// Passed to the entry printers as a reserve, so an entry that would eat into the tail's room is
// refused and the reply can still be closed.
constexpr size_t kTail = 40;  // room kept for a closing "],\"emitted\":N}"

template <typename T>
T *acquire(T *const *p) {
    // The acquire load makes the ring's setup visible to a reader that sees its pointer. Callers
    // keep the result in a local and test that, so the check and the walk use the same pointer.
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

uint64_t oldest_of(uint64_t total, uint64_t cap) { return psx_ring_oldest(total, cap); }
// Sequence numbers start at 0, so the newest is total - 1. An empty ring also gives 0, so a client
// must read total to tell it from a ring with one record.
uint64_t newest_of(uint64_t total) { return total ? total - 1 : 0; }

}  // namespace

// ---- clears and resets ------------------------------------------------------------

void psx_debug_cmd_mdec_trace_clear(int32_t id, const char *) {
    psx_mdec_trace_clear();
    reply_ok(id);
}

void psx_debug_cmd_dma_trace_clear(int32_t id, const char *) {
    psx_dma_trace_clear();
    reply_ok(id);
}

void psx_debug_cmd_cdrom_trace_clear(int32_t id, const char *) {
    psx_cdrom_trace_clear();
    reply_ok(id);
}

void psx_debug_cmd_cdrom_command_history_clear(int32_t id, const char *) {
    psx_cdrom_command_history_clear();
    reply_ok(id);
}

void psx_debug_cmd_cdrom_sector_history_clear(int32_t id, const char *) {
    psx_cdrom_sector_history_clear();
    reply_ok(id);
}

void psx_debug_cmd_spu_events_reset(int32_t id, const char *) {
    psx_spu_events_reset();
    psx_debug_reply("{\"id\":%d,\"ok\":true}\n", id);
}

// Uses the trace's reset call, while fntrace_arm_clear below uses its clear call; the command
// names and the function names cross over, so go by the call.
void psx_debug_cmd_fntrace_clear(int32_t id, const char *) {
    psx_fntrace_reset();
    reply_ok(id);
}

void psx_debug_cmd_fntrace_arm_clear(int32_t id, const char *) {
    psx_fntrace_clear();
    reply_ok(id);
}

// The reply has an extra "cleared" field, which is why it is written out and not sent through
// reply_ok.
void psx_debug_cmd_event_ring_clear(int32_t id, const char *) {
    psx_event_ring_clear();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"cleared\":true}\n", id);
}

void psx_debug_cmd_cyc_watch_clear(int32_t id, const char *) {
    // The capacity and the last-dispatch filter stay.
    g_psx_cyc_watch_armed = 0;
    // The watch is disarmed before its region, count and anchor are wiped, so the armed flag is
    // not left standing over a half-cleared region.
    g_psx_cyc_watch_region_start = 0;
    g_psx_cyc_watch_in_region = 0;
    g_psx_cyc_watch_end_phys = 0;
    g_psx_cyc_watch_count = 0;
    g_psx_cyc_watch_anchor_phys = 0;
    memset(g_psx_cyc_watch_hits, 0, sizeof g_psx_cyc_watch_hits);
    reply_ok(id);
}

void psx_debug_cmd_sreg_trace_clear(int32_t id, const char *) {
    // The side table is separate from the ring, and reset_ring below is given just the ring and
    // its total, so it has to be cleared here.
    memset(g_psx_sreg_trace_side, 0, sizeof g_psx_sreg_trace_side);
    // reset_ring also sends the reply, so nothing may be sent after it.
    reset_ring(id, g_psx_sreg_trace_ring, sizeof g_psx_sreg_trace_ring, &g_psx_sreg_trace_total);
}

void psx_debug_cmd_thread_trace_clear(int32_t id, const char *) {
    reset_ring(id, g_psx_thread_trace_ring, sizeof g_psx_thread_trace_ring, &g_psx_thread_trace_total);
}

void psx_debug_cmd_restore_trace_clear(int32_t id, const char *) {
    reset_ring(id, g_psx_restore_trace_ring, sizeof g_psx_restore_trace_ring, &g_psx_restore_trace_total);
}

void psx_debug_cmd_sio_ctrl_reg_clear(int32_t id, const char *) {
    reset_ring(id, g_psx_sio_ctrl_reg_ring, sizeof g_psx_sio_ctrl_reg_ring, &g_psx_sio_ctrl_reg_total);
}

// ---- function trace -----------------------------------------------------------------

void psx_debug_cmd_fn_stats(int32_t id, const char *) {
    // A reference and not a copy: the counters are read while the reply is formatted. The entry
    // total lives in its own global, outside this state.
    const PsxFnTraceState &s = g_psx_fn_trace;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,"
                    "\"unmatched_returns\":%llu,\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,"
                    "\"exit_capacity\":%llu,\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,"
                    "\"direct_seen\":%llu,\"direct_no_cpu\":%llu,\"direct_filtered\":%llu}\n",
                    id, (unsigned long long)g_psx_fn_entry_total, (unsigned long long)s.exit_total, s.stack_top,
                    (unsigned long long)s.unmatched_returns, (unsigned long long)s.stack_overflows,
                    (unsigned long long)s.tail_calls, (unsigned long long)PSX_FN_ENTRY_RING,
                    (unsigned long long)PSX_FN_EXIT_RING, s.filter_lo, s.filter_hi, s.filter_active,
                    (unsigned long long)s.direct_seen, (unsigned long long)s.direct_no_cpu,
                    (unsigned long long)s.direct_filtered);
}

// Empties both function rings and zeroes their counters. The filter bounds and the active flag are
// left as they are, so a filtered trace goes on with the same filter.
void psx_debug_cmd_fn_clear(int32_t id, const char *) {
    PsxFnTraceState &s = g_psx_fn_trace;
    g_psx_fn_entry_total = 0;
    s.exit_total = 0;
    // Drops the calls that are open at this moment together with the history they belong to.
    s.stack_top = 0;
    s.unmatched_returns = s.stack_overflows = s.tail_calls = 0;
    s.direct_seen = s.direct_no_cpu = s.direct_filtered = 0;
    // The totals are already 0 by now; the dumps take their window from them, so leftover records
    // are out of range even before the memory is wiped.
    psx_debug_ring_zero(acquire(&g_psx_fn_entry_ring), sizeof(FnEntryRecord) * PSX_FN_ENTRY_RING);
    psx_debug_ring_zero(acquire(&g_psx_fn_exit_ring), sizeof(FnExitRecord) * PSX_FN_EXIT_RING);
    reply_ok(id);
}

// Clears the flag and keeps the bounds, so a later fn_filter without arguments turns the same
// window on again.
void psx_debug_cmd_fn_disable(int32_t id, const char *) {
    g_psx_fn_trace.filter_active = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"active\":0}\n", id);
}

void psx_debug_cmd_fn_filter(int32_t id, const char *line) {
    // The current bounds are the defaults, so a client can move one end and leave the other.
    uint32_t lo = g_psx_fn_trace.filter_lo, hi = g_psx_fn_trace.filter_hi;
    // Both arguments are parsed before either is stored; a bad "hi" therefore leaves the running
    // filter untouched.
    if (!opt_arg(id, line, "lo", true, &lo) || !opt_arg(id, line, "hi", true, &hi)) return;
    g_psx_fn_trace.filter_lo = lo;
    g_psx_fn_trace.filter_hi = hi;
    // Set last, after both bounds are in place.
    g_psx_fn_trace.filter_active = 1;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}\n", id, lo, hi,
                    g_psx_fn_trace.filter_active);
}

// Prints the newest function entries, oldest first, with no filter. The window is the last count
// records, cut to what the ring still holds.
void psx_debug_cmd_fn_entry_tail(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 64), 1, 256);
    const FnEntryRecord *ring = acquire(&g_psx_fn_entry_ring);
    if (!ring) return fail(id, "not initialized");
    Text t;
    // Allows 512 bytes per entry plus 256 for the head and the tail; with the default 64 entries
    // that is 33024 bytes.
    if (!t.open((size_t)count * 512u + 256u)) return fail(id, "oom");
    const uint64_t total = g_psx_fn_entry_total;
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      (unsigned long long)total);
    PsxRingWalk w;
    w.capacity = PSX_FN_ENTRY_RING;
    // Guards the unsigned subtraction: total 1000 with count 64 starts at 936, while total 10
    // starts at 0 and does not wrap.
    const uint64_t by_count = total > (uint64_t)count ? total - (uint64_t)count : 0;
    const uint64_t oldest = oldest_of(total, PSX_FN_ENTRY_RING);
    // The later of the two starts wins, so the walk does not begin at a sequence number that has
    // been overwritten.
    w.lo = by_count > oldest ? by_count : oldest;
    w.hi = total;
    // Asks the walk to compare stored sequence numbers, which guards against a slot that holds
    // another record than the one expected. The window is at most count long, so no separate count
    // is set.
    w.check_seq = true;
    // One entry's worth of room, 512 bytes, lies between this limit and the size requested above.
    // For count 1 the limit is 256 and the buffer 768.
    const size_t limit = (size_t)count * 512u - 256u;
    const int emitted =
        psx_dump::print_walk(ring, w, t, limit, psx_dump::All(), [&](const FnEntryRecord &r, uint64_t, bool sep) {
            return psx_debug_print_fn_entry(t.buf, t.cap, &t.pos, kTail, &r, sep, 0) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

namespace {

// fn_entry_dump and fn_exit_dump: the sequence window, no check of the
// stored seq, a function window [addr_lo, addr_hi).
template <typename R, typename Print>
void fn_ring_dump(int32_t id, const char *line, const R *ring, uint64_t total, uint64_t capacity, size_t per,
                  Print print) {
    // The callers pass the acquired pointer unchecked, so this test covers both dumps.
    if (!ring) return fail(id, "not initialized");
    uint64_t lo = 0, hi = 0;
    uint32_t alo = 0, ahi = 0xFFFFFFFFu;
    int32_t count = 0;
    // One call reads the sequence window, the function window and the count; the lines below then
    // fit the window to what the ring holds.
    psx_debug_parse_seq_window(line, total, &lo, &hi, &alo, &ahi, &count);
    const uint64_t oldest = oldest_of(total, capacity);
    // The client's window may reach outside the ring. With a capacity of 4096 and a total of 5000,
    // the oldest record is 904, so a request for 0..6000 becomes 904..5000. The reply carries the
    // fitted bounds, so the client can see what was searched.
    if (lo < oldest) lo = oldest;
    if (hi > total) hi = total;
    Text t;
    if (!t.open((size_t)count * per + 256u)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                      (unsigned long long)hi);
    PsxRingWalk w;
    w.capacity = capacity;
    w.lo = lo;
    w.hi = hi;
    // The window can be far longer than count, since it is set by the client's sequence bounds, so
    // the number of entries has to be limited separately.
    w.count = (uint64_t)count;
    const int emitted = psx_dump::print_walk(
        ring, w, t, t.cap - per, [&](const R &r, uint64_t) { return r.func >= alo && r.func < ahi; },
        [&](const R &r, uint64_t, bool sep) { return print(t, r, sep); });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

}  // namespace

// Uses the same printer as fn_entry_tail with the last argument 1 in place of 0, and allows 640
// bytes per entry in place of 512.
void psx_debug_cmd_fn_entry_dump(int32_t id, const char *line) {
    fn_ring_dump(id, line, acquire(&g_psx_fn_entry_ring), g_psx_fn_entry_total, PSX_FN_ENTRY_RING, 640u,
                 [](Text &t, const FnEntryRecord &r, bool sep) {
                     return psx_debug_print_fn_entry(t.buf, t.cap, &t.pos, kTail, &r, sep, 1) != 0;
                 });
}

// Its total comes from the trace state, where the entry ring's total is a global of its own;
// mixing them up would give a window that does not belong to the ring.
void psx_debug_cmd_fn_exit_dump(int32_t id, const char *line) {
    fn_ring_dump(id, line, acquire(&g_psx_fn_exit_ring), g_psx_fn_trace.exit_total, PSX_FN_EXIT_RING, 512u,
                 [](Text &t, const FnExitRecord &r, bool sep) {
                     return psx_debug_print_fn_exit(t.buf, t.cap, &t.pos, kTail, &r, sep) != 0;
                 });
}

// ---- call focus and event walk ------------------------------------------------------

void psx_debug_cmd_call_focus_stats(int32_t id, const char *) {
    // Read once into a local, so total, oldest_seq and newest_seq in the reply agree with one
    // another even if recording goes on.
    const uint64_t total = g_psx_call_focus_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                    id, (unsigned long long)total, (int)PSX_CALL_FOCUS_RING,
                    (unsigned long long)oldest_of(total, PSX_CALL_FOCUS_RING), (unsigned long long)newest_of(total));
}

void psx_debug_cmd_call_focus_reset(int32_t id, const char *) {
    reset_ring(id, acquire(&g_psx_call_focus_ring), sizeof(CallFocusRecord) * PSX_CALL_FOCUS_RING,
               &g_psx_call_focus_total);
}

// Dumps call records filtered by sequence, function and frame, in either direction. The arguments
// are parsed before the buffer is opened, so a bad one ends the command with nothing to release.
void psx_debug_cmd_call_focus_dump(int32_t id, const char *line) {
    const CallFocusRecord *ring = acquire(&g_psx_call_focus_ring);
    if (!ring) return fail(id, "call_focus not initialized");
    const uint64_t total = g_psx_call_focus_total;
    // The ring keeps the last available records, so the oldest readable sequence number is what
    // remains of total after taking them off.
    const uint64_t available = psx_ring_available(total, PSX_CALL_FOCUS_RING), oldest = total - available;
    uint32_t seq_lo = 0, seq_hi = 0, func = 0, flo = 0, fhi = 0xFFFFFFFFu, frlo = 0, frhi = 0xFFFFFFFFu;
    bool g_lo = false, g_hi = false, g_func = false;
    if (!opt_arg(id, line, "seq_lo", false, &seq_lo, &g_lo) || !opt_arg(id, line, "seq_hi", false, &seq_hi, &g_hi) ||
        !opt_arg(id, line, "func", true, &func, &g_func) || !opt_arg(id, line, "func_lo", true, &flo) ||
        !opt_arg(id, line, "func_hi", true, &fhi) || !opt_arg(id, line, "frame_lo", false, &frlo) ||
        !opt_arg(id, line, "frame_hi", false, &frhi))
        return;
    // The given flags matter because 0 is a valid sequence number and cannot stand for "not
    // given". Both bounds are held within oldest..total, so a request beyond the newest record
    // yields an empty window.
    const uint64_t lo = psx_ring_clamp(g_lo ? seq_lo : oldest, oldest, total);
    const uint64_t hi = psx_ring_clamp(g_hi ? seq_hi : total, oldest, total);
    // 64-bit bounds let the end of the window lie above the largest 32-bit address.
    uint64_t fn_lo = flo, fn_hi = fhi;
    // A single "func" replaces func_lo and func_hi. For 0xFFFFFFFF the end becomes 0x100000000,
    // where a 32-bit sum would wrap to 0 and match nothing.
    if (g_func) {
        fn_lo = func;
        fn_hi = (uint64_t)func + 1;
    }
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 128), 1, 512);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    Text t;
    if (!t.open((size_t)count * 1280u + 256u)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,"
                      "\"seq_hi\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available, (unsigned long long)oldest,
                      (unsigned long long)lo, (unsigned long long)hi);
    PsxRingWalk w;
    w.capacity = PSX_CALL_FOCUS_RING;
    w.lo = lo;
    w.hi = hi;
    w.newest = newest != 0;
    w.count = (uint64_t)count;
    w.check_seq = true;
    // Keeps 1280 bytes, one entry, between the limit and the requested size: count 128 gives
    // 162816 of 164096.
    const size_t limit = (size_t)count * 1280u - 1024u;
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit,
        [&](const CallFocusRecord &r, uint64_t) {
            // Word 0 is the function and word 3 the frame. Both windows are half-open, so frame_hi
            // itself is left out, unlike in wtrace_dump.
            const uint32_t f = r.v[0], frame = r.v[3];
            return !(f < fn_lo || f >= fn_hi || frame < frlo || frame >= frhi);
        },
        [&](const CallFocusRecord &r, uint64_t, bool sep) {
            return psx_debug_print_call_focus(t.buf, t.cap, &t.pos, kTail, &r, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Reports the walk counters with the ring size and the entry limit, so a client can tell how much
// history a dump may hold.
void psx_debug_cmd_evcb_walk_stats(int32_t id, const char *) {
    const PsxEvcbWalkState &s = g_psx_evcb_walk;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,"
                    "\"unwound_count\":%llu,\"pending_active\":%d,\"ring_cap\":%d,\"max_entries\":%d}\n",
                    id, (unsigned long long)s.total, (unsigned long long)s.entry_count,
                    (unsigned long long)s.exit_count, (unsigned long long)s.unwound_count, s.pending_active,
                    (int)PSX_EVCB_WALK_RING, (int)PSX_EVCB_MAX_ENTRIES);
}

// ---- write traces -------------------------------------------------------------------

void psx_debug_cmd_wtrace_stats(int32_t id, const char *) {
    const uint64_t total = g_psx_wtrace_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                    "\"ranges\":%d}",
                    id, (unsigned long long)total, (int)PSX_WTRACE_RING,
                    (unsigned long long)oldest_of(total, PSX_WTRACE_RING), (unsigned long long)newest_of(total),
                    g_psx_wtrace_range_count);
}

namespace {

// The ranged and all-writes dumps: rings with a write position, oldest at
// slot 0 until they wrap, then at the write position.
PsxRingWalk position_walk(uint64_t total, uint32_t index, uint64_t capacity, int32_t newest, int32_t count) {
    // Positions here are ages and not sequence numbers: 0 is the oldest record kept and hi is the
    // number kept. slot_lo ties age 0 to its place in the ring.
    PsxRingWalk w;
    w.capacity = capacity;
    w.lo = 0;
    w.hi = psx_ring_available(total, capacity);
    // The write position is the next slot to be overwritten, so once the ring has wrapped it holds
    // the oldest record. With capacity 8, total 20 and index 3 the oldest sits in slot 3; with
    // total 5 it is slot 0.
    w.slot_lo = total < capacity ? 0 : (int64_t)(index & (capacity - 1));
    // The slot just behind the write position, where the newest record sits. Adding the capacity
    // first avoids going below zero: index 0 with capacity 8 gives 7. The mask needs a
    // power-of-two capacity.
    w.slot_last = (int64_t)((index + capacity - 1) & (capacity - 1));
    w.newest = newest != 0;
    w.count = (uint64_t)count;
    return w;
}

}  // namespace

void psx_debug_cmd_wtrace_dump(int32_t id, const char *line) {
    uint32_t alo, ahi;
    if (!addr_window(id, line, &alo, &ahi)) return;
    // -1 means no frame limit. Both frame bounds are inclusive, while the address window leaves
    // out its upper end: frame_lo 10 with frame_hi 10 selects exactly frame 10.
    const int32_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1), frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 2048);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const WriteTraceRecord *ring = acquire(&g_psx_wtrace_ring);
    if (!ring) return fail(id, "trace not initialized");
    const uint64_t total = g_psx_wtrace_total;
    Text t;
    if (!t.open((size_t)count * 512u + 256u)) return fail(id, "oom");
    // The total read above is passed in, so the window and the reply are based on the same number.
    const PsxRingWalk w =
        position_walk(total, g_psx_wtrace_index, PSX_WTRACE_RING, newest, count);
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[",
                      id, (unsigned long long)total, (unsigned)w.hi);
    // Leaves the 256 bytes requested beyond the per-entry room; an entry that does not fit there
    // is refused by the printer, which keeps kTail free.
    const size_t limit = (size_t)count * 512u;
    const unsigned emitted = psx_dump::print_walk(
        ring, w, t, limit,
        [&](const WriteTraceRecord &r, uint64_t) {
            return !((r.addr < alo || r.addr >= ahi) || (frame_lo >= 0 && r.frame < (uint32_t)frame_lo) ||
                     (frame_hi >= 0 && r.frame > (uint32_t)frame_hi));
        },
        [&](const WriteTraceRecord &r, uint64_t, bool sep) {
            return psx_debug_print_wtrace(t.buf, t.cap, &t.pos, kTail, &r, sep, 1) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%u}", emitted);
    t.send();
}

void psx_debug_cmd_wtrace_ranges(int32_t id, const char *) {
    Text t;
    // 64 bytes per range are enough: with a one-digit slot, an entry and its comma take 47.
    if (!t.open(128u + PSX_WTRACE_MAX_RANGES * 64u)) return fail(id, "oom");
    // The reply's "count" is the raw global, while the loop uses this clamped value so that it
    // cannot index past the range table.
    const int32_t n = clamp(g_psx_wtrace_range_count, 0, PSX_WTRACE_MAX_RANGES);
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id,
                      g_psx_wtrace_range_count);
    for (int32_t i = 0; i < n; i++)
        psx_debug_buf_add(t.buf, t.cap, &t.pos, 4, "%s{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "",
                          i, g_psx_wtrace_ranges[i].lo, g_psx_wtrace_ranges[i].hi);
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}");
    t.send();
}

// Removes one range and closes the gap, so the slots behind it are renumbered: with four ranges,
// removing slot 1 turns slots 2 and 3 into 1 and 2. A client that removes several should go from
// the highest slot down or ask for the list again.
void psx_debug_cmd_wtrace_disarm(int32_t id, const char *line) {
    const int32_t slot = psx_debug_arg_int(line, "slot", -1);
    const int32_t n = clamp(g_psx_wtrace_range_count, 0, PSX_WTRACE_MAX_RANGES);
    // A missing "slot" arrives as -1 and is refused here, as are slots at or past the number in
    // use.
    if (slot < 0 || slot >= n) return fail(id, "invalid slot");
    // Moves the n - slot - 1 ranges behind the removed one; for the last slot that is zero bytes.
    memmove(&g_psx_wtrace_ranges[slot], &g_psx_wtrace_ranges[slot + 1], sizeof(WtraceRange) * (size_t)(n - slot - 1));
    g_psx_wtrace_range_count = n - 1;
    // Called after the table and the count are both final, so whatever is derived from the ranges
    // sees the new set.
    psx_wtrace_ranges_changed();
    reply_ok(id);
}

void psx_debug_cmd_wtrace_disarm_all(int32_t id, const char *) {
    // The entries stay in the table; a count of 0 is what puts them out of use.
    g_psx_wtrace_range_count = 0;
    psx_wtrace_ranges_changed();
    reply_ok(id);
}

// Ring, total and write position have to go back together. If total became 0 while the index
// stayed at 5, new records would start at slot 5 but position_walk would look for them from slot
// 0.
void psx_debug_cmd_wtrace_reset(int32_t id, const char *) {
    reset_ring(id, acquire(&g_psx_wtrace_ring), sizeof(WriteTraceRecord) * PSX_WTRACE_RING, &g_psx_wtrace_total,
               &g_psx_wtrace_index);
}

void psx_debug_cmd_wtrace_all_reset(int32_t id, const char *) {
    reset_ring(id, acquire(&g_psx_wtrace_all_ring), sizeof(AllWriteRecord) * PSX_WTRACE_ALL_RING,
               &g_psx_wtrace_all_total, &g_psx_wtrace_all_index);
}

// The stored count goes where the rings pass their write position. Returning it to 0 makes the
// dump and the summary see an empty buffer.
void psx_debug_cmd_wtrace_boot_reset(int32_t id, const char *) {
    reset_ring(id, acquire(&g_psx_wtrace_boot_buf), sizeof(BootWriteRecord) * PSX_WTRACE_BOOT_RING,
               &g_psx_wtrace_boot_total, &g_psx_wtrace_boot_stored);
}

// This ring has no write position to reset: its dump finds records by sequence number alone.
void psx_debug_cmd_wtrace_trans_reset(int32_t id, const char *) {
    reset_ring(id, acquire(&g_psx_wtrace_trans_ring), sizeof(TransWriteRecord) * PSX_WTRACE_TRANS_RING,
               &g_psx_wtrace_trans_total);
}

void psx_debug_cmd_wtrace_all_stats(int32_t id, const char *) {
    const uint64_t total = g_psx_wtrace_all_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                    id, (unsigned long long)total, (int)PSX_WTRACE_ALL_RING,
                    (unsigned long long)oldest_of(total, PSX_WTRACE_ALL_RING), (unsigned long long)newest_of(total));
}

// The counterpart of wtrace_dump for the ring of all writes, with the address window as its one
// filter and 200 bytes allowed per entry. The largest count, 2048, needs 409856 bytes.
void psx_debug_cmd_wtrace_all_dump(int32_t id, const char *line) {
    uint32_t alo, ahi;
    if (!addr_window(id, line, &alo, &ahi)) return;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 2048);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const AllWriteRecord *ring = acquire(&g_psx_wtrace_all_ring);
    if (!ring) return fail(id, "wtrace_all not initialized");
    const uint64_t total = g_psx_wtrace_all_total;
    Text t;
    if (!t.open((size_t)count * 200u + 256u)) return fail(id, "oom");
    const PsxRingWalk w =
        position_walk(total, g_psx_wtrace_all_index, PSX_WTRACE_ALL_RING, newest, count);
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[",
                      id, (unsigned long long)total, (unsigned)w.hi);
    const size_t limit = (size_t)count * 200u;
    const unsigned emitted = psx_dump::print_walk(
        ring, w, t, limit, [&](const AllWriteRecord &r, uint64_t) { return !(r.addr < alo || r.addr >= ahi); },
        [&](const AllWriteRecord &r, uint64_t, bool sep) {
            return psx_debug_print_wtrace_all(t.buf, t.cap, &t.pos, kTail, &r, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%u}", emitted);
    t.send();
}

// Gives total and stored separately because they can differ: total numbers the writes seen, while
// stored is how much of the buffer is filled. "full" is derived from stored, not from total.
void psx_debug_cmd_wtrace_boot_stats(int32_t id, const char *) {
    const uint64_t total = g_psx_wtrace_boot_total;
    const uint32_t stored = g_psx_wtrace_boot_stored;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%d,\"newest_seq\":%llu,"
                    "\"ranges\":%d,\"full\":%s}",
                    id, (unsigned long long)total, stored, (int)PSX_WTRACE_BOOT_RING,
                    (unsigned long long)newest_of(total), g_psx_wtrace_boot_range_count,
                    stored >= PSX_WTRACE_BOOT_RING ? "true" : "false");
}

// Reads the boot trace as a plain array that starts at slot 0, not as a wrapped ring, so the
// window is simply the filled part. The count is limited to 1024, half of what the other write
// dumps allow.
void psx_debug_cmd_wtrace_boot_dump(int32_t id, const char *line) {
    uint32_t alo, ahi;
    if (!addr_window(id, line, &alo, &ahi)) return;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 1024);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const BootWriteRecord *buf = acquire(&g_psx_wtrace_boot_buf);
    if (!buf) return fail(id, "boot trace not initialized");
    // Read once, so the number in the reply and the end of the walk match.
    const uint32_t stored = g_psx_wtrace_boot_stored;
    Text t;
    if (!t.open((size_t)count * 512u + 256u)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
                      (unsigned long long)g_psx_wtrace_boot_total, stored);
    PsxRingWalk w;
    w.capacity = PSX_WTRACE_BOOT_RING;
    // Holds the walk inside the buffer even if the stored count exceeds its capacity.
    w.hi = stored < PSX_WTRACE_BOOT_RING ? stored : PSX_WTRACE_BOOT_RING;
    w.newest = newest != 0;
    w.count = (uint64_t)count;
    const size_t limit = (size_t)count * 512u;
    const unsigned emitted = psx_dump::print_walk(
        buf, w, t, limit, [&](const BootWriteRecord &r, uint64_t) { return !(r.addr < alo || r.addr >= ahi); },
        [&](const BootWriteRecord &r, uint64_t, bool sep) {
            return psx_debug_print_wtrace_boot(t.buf, t.cap, &t.pos, kTail, &r, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%u}", emitted);
    t.send();
}

namespace {

// One distinct written address of the boot trace.
struct BootAddrSummary {
    // Set when the entry is claimed. The first_ fields are written at that moment, the last_
    // fields on each later write as well, and min, max and or cover every value folded in.
    int32_t used;
    uint32_t addr;
    uint64_t writes, first_seq, last_seq;
    uint32_t first_new, last_new, first_pc, last_pc, first_ra, last_ra, first_func, last_func, first_frame,
        last_frame, first_w, last_w, nonzero_writes, min_new, max_new, or_new;
    // Flags for an exact value of 0xFF or 0xFFFF, not for a byte or half inside a larger value.
    int32_t has_ff, has_ffff;
    // The first_nonzero_ fields mean something only while nonzero_writes is above 0; the printer
    // leaves them out otherwise.
    uint64_t first_nonzero_seq;
    uint32_t first_nonzero_new, first_nonzero_pc, first_nonzero_frame, transition_count;
    // The first eight values in order of change, the initial one included; transition_count goes
    // on past eight.
    uint32_t transitions[8];
};

// Open addressing over entry indexes (+1; 0 empty), at least twice the
// entries, so a full trace is summed without a linear search.
constexpr uint32_t kSummarySlots = 2048;

// Multiplies by a large odd constant and keeps the top 11 bits, which gives 0..2047 and has to
// match kSummarySlots. Address 1 lands in slot 1265. Changing the table size means changing the
// shift.
uint32_t summary_hash(uint32_t addr) { return (addr * 0x9E3779B1u) >> 21; }

}  // namespace

// Folds the boot trace into one entry per address in a single pass, using the hash table to find
// the entry, then prints the entries in the order in which their addresses first appeared. Both
// work arrays are freed on each way out.
void psx_debug_cmd_wtrace_boot_summary(int32_t id, const char *line) {
    uint32_t alo, ahi;
    if (!addr_window(id, line, &alo, &ahi)) return;
    // The limit of 1024 fills at most half of the 2048 slots, so a probe for an unknown address
    // reaches an empty slot and ends.
    const int32_t max_addrs = clamp(psx_debug_arg_int(line, "max_addrs", 256), 1, 1024);
    const BootWriteRecord *buf = acquire(&g_psx_wtrace_boot_buf);
    if (!buf) return fail(id, "boot trace not initialized");
    // Zeroed memory is part of the design: a slot of 0 means empty, and counters and flags start
    // at 0 without being set.
    BootAddrSummary *e = (BootAddrSummary *)calloc((size_t)max_addrs, sizeof(BootAddrSummary));
    uint16_t *slots = (uint16_t *)calloc(kSummarySlots, sizeof(uint16_t));
    if (!e || !slots) {
        // One of the two may have been allocated; free accepts a null pointer, so both can be
        // passed.
        free(e);
        free(slots);
        return fail(id, "oom");
    }
    const uint32_t stored = g_psx_wtrace_boot_stored < PSX_WTRACE_BOOT_RING ? g_psx_wtrace_boot_stored
                                                                             : PSX_WTRACE_BOOT_RING;
    int32_t distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < stored; i++) {
        const BootWriteRecord &r = buf[i];
        if (r.addr < alo || r.addr >= ahi) continue;
        // Probing starts at the hashed slot and steps forward, wrapping at the end, until it meets
        // the address or an empty slot.
        uint32_t h = summary_hash(r.addr);
        while (slots[h] && e[slots[h] - 1].addr != r.addr) h = (h + 1) & (kSummarySlots - 1);
        BootAddrSummary *s;
        if (slots[h]) {
            s = &e[slots[h] - 1];
        } else {
            if (distinct >= max_addrs) {
                // A new address beyond the limit is skipped, but the loop goes on so that known
                // addresses keep counting. With max_addrs 2 and writes to A, B, C, A, the entry
                // for A ends with 2 writes and C is reported just through "overflow".
                overflow = true;
                continue;
            }
            s = &e[distinct++];
            // distinct has already been raised, so it is the entry's index plus 1, as the table
            // needs; its largest value, 1024, fits 16 bits.
            slots[h] = (uint16_t)distinct;
            s->used = 1;
            s->addr = r.addr;
            s->first_seq = s->last_seq = r.seq;
            s->first_new = s->last_new = r.new_value;
            s->first_pc = s->last_pc = r.pc;
            s->first_ra = s->last_ra = r.ra;
            s->first_func = s->last_func = r.func;
            s->first_frame = s->last_frame = r.frame;
            s->first_w = s->last_w = r.w;
            s->min_new = s->max_new = s->or_new = r.new_value;
            // The first value counts as a transition of its own, so an address written with one
            // constant value reports a count of 1.
            s->transitions[0] = r.new_value;
            s->transition_count = 1;
        }
        // Taken before last_new is overwritten. For a new entry it equals the current value, so
        // the first write is not counted twice. Values 5, 5, 7, 5 give the transitions 5, 7, 5 and
        // a count of 3.
        const uint32_t prev = s->last_new;
        s->writes++;
        s->last_seq = r.seq;
        s->last_new = r.new_value;
        s->last_pc = r.pc;
        s->last_ra = r.ra;
        s->last_func = r.func;
        s->last_frame = r.frame;
        s->last_w = r.w;
        if (r.new_value != prev) {
            // Past eight changes the list stops growing while the count below continues, so a
            // count above 8 tells the client that the list is cut.
            if (s->transition_count < 8) s->transitions[s->transition_count] = r.new_value;
            s->transition_count++;
        }
        if (r.new_value < s->min_new) s->min_new = r.new_value;
        if (r.new_value > s->max_new) s->max_new = r.new_value;
        s->or_new |= r.new_value;
        if (r.new_value == 0xFFu) s->has_ff = 1;
        if (r.new_value == 0xFFFFu) s->has_ffff = 1;
        if (r.new_value) {
            // Tests the counter before it is raised, which makes this true for the first nonzero
            // write alone.
            if (!s->nonzero_writes) {
                s->first_nonzero_seq = r.seq;
                s->first_nonzero_new = r.new_value;
                s->first_nonzero_pc = r.pc;
                s->first_nonzero_frame = r.frame;
            }
            s->nonzero_writes++;
        }
    }
    // The table serves the lookup only; the entries are now in order in e, so it can go before the
    // text buffer is allocated.
    free(slots);
    Text t;
    // 768 bytes per address plus 512 for the head and the tail; with no matching address, the 512
    // alone remain.
    if (!t.open(stored ? (size_t)distinct * 768u + 512u : 512u)) {
        free(e);
        return fail(id, "oom");
    }
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[",
                      id, (unsigned long long)g_psx_wtrace_boot_total, g_psx_wtrace_boot_stored, distinct,
                      overflow ? "true" : "false");
    const size_t limit = (size_t)distinct * 768u;
    for (int32_t i = 0; i < distinct && t.pos < limit; i++) {
        const BootAddrSummary &s = e[i];
        // Remembers where this entry starts, because it is printed in several steps and any of
        // them can run out of room.
        const size_t at = t.pos;
        bool ok = psx_debug_buf_add(
            t.buf, t.cap, &t.pos, 8,
            "%s{\"addr\":\"0x%08X\",\"writes\":%llu,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
            "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
            "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
            "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
            "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
            i ? "," : "", s.addr, (unsigned long long)s.writes, (unsigned long long)s.first_seq,
            (unsigned long long)s.last_seq, s.first_new, s.last_new, s.first_pc, s.last_pc, s.first_ra, s.last_ra,
            s.first_func, s.last_func, s.first_frame, s.last_frame, s.first_w, s.last_w, s.nonzero_writes, s.min_new,
            s.max_new, s.or_new, s.has_ff ? "true" : "false", s.has_ffff ? "true" : "false");
        // Left out for an address that was written with zeros alone, where these fields would be
        // meaningless zeros.
        if (ok && s.nonzero_writes > 0)
            ok = psx_debug_buf_add(t.buf, t.cap, &t.pos, 8,
                                   ",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\","
                                   "\"first_nonzero_pc\":\"0x%08X\",\"first_nonzero_frame\":%u",
                                   (unsigned long long)s.first_nonzero_seq, s.first_nonzero_new, s.first_nonzero_pc,
                                   s.first_nonzero_frame);
        if (ok) ok = psx_debug_buf_add(t.buf, t.cap, &t.pos, 8, ",\"transitions\":[");
        // The array has eight places while the count may be larger, so the loop is bounded by the
        // smaller of the two.
        const uint32_t nt = s.transition_count < 8 ? s.transition_count : 8;
        for (uint32_t k = 0; ok && k < nt; k++)
            ok = psx_debug_buf_add(t.buf, t.cap, &t.pos, 8, "%s\"0x%08X\"", k ? "," : "", s.transitions[k]);
        if (ok) ok = psx_debug_buf_add(t.buf, t.cap, &t.pos, 8, "],\"transition_count\":%u}", s.transition_count);
        if (!ok) {  // whole entries only
            // Moving the position back and ending the string there removes the partial entry along
            // with its leading comma, so the tail still closes valid JSON.
            t.pos = at;
            t.buf[at] = '\0';
            break;
        }
    }
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}");
    t.send();
    free(e);
}

void psx_debug_cmd_wtrace_trans_stats(int32_t id, const char *) {
    const uint64_t total = g_psx_wtrace_trans_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                    "\"ranges\":%d}",
                    id, (unsigned long long)total, (int)PSX_WTRACE_TRANS_RING,
                    (unsigned long long)oldest_of(total, PSX_WTRACE_TRANS_RING), (unsigned long long)newest_of(total),
                    g_psx_wtrace_trans_range_count);
}

// Dumps the transition ring by sequence number, with an address filter. A client can poll it:
// passing the sequence number after the last one it has seen as seq_lo returns just the later
// records.
void psx_debug_cmd_wtrace_trans_dump(int32_t id, const char *line) {
    uint32_t alo, ahi, seq_lo = 0;
    bool g_seq = false;
    if (!addr_window(id, line, &alo, &ahi) || !opt_arg(id, line, "seq_lo", false, &seq_lo, &g_seq)) return;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 2048);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const TransWriteRecord *ring = acquire(&g_psx_wtrace_trans_ring);
    if (!ring) return fail(id, "wtrace_trans not initialized");
    const uint64_t total = g_psx_wtrace_trans_total;
    // diff is the oldest sequence number still in the ring, or 0 while nothing has been
    // overwritten.
    const uint64_t available = psx_ring_available(total, PSX_WTRACE_TRANS_RING), diff = total - available;
    Text t;
    if (!t.open((size_t)count * 448u + 256u)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)available);
    PsxRingWalk w;
    w.capacity = PSX_WTRACE_TRANS_RING;
    // With "newest" set, seq_lo is ignored and the window covers what the ring holds. Otherwise
    // the start is held within diff..total: with diff 904 and total 5000, a seq_lo of 100 becomes
    // 904 and one of 9000 becomes 5000, an empty window.
    w.lo = newest ? diff : psx_ring_clamp(g_seq ? seq_lo : diff, diff, total);
    w.hi = total;
    w.newest = newest != 0;
    w.count = (uint64_t)count;
    // Leaves 448 bytes, one entry, between the limit and the requested size; for count 1 that is
    // 256 of 704.
    const size_t limit = (size_t)count * 448u - 192u;
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit, [&](const TransWriteRecord &r, uint64_t) { return !(r.addr < alo || r.addr >= ahi); },
        [&](const TransWriteRecord &r, uint64_t, bool sep) {
            return psx_debug_print_wtrace_trans(t.buf, t.cap, &t.pos, kTail, &r, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Switches off the first active watchpoint at the address. A second slot with the same address
// stays active and needs another call.
void psx_debug_cmd_unwatch(int32_t id, const char *line) {
    uint32_t addr = 0;
    bool given = false;
    if (!opt_arg(id, line, "addr", true, &addr, &given)) return;
    // Address 0 can be a real watchpoint, so absence is judged by the flag and not by the value.
    if (!given) return fail(id, "missing addr");
    for (PsxWatchSlot &s : g_psx_watch_slots) {
        // The address is compared as given, without the masking that the dumps apply, so it must
        // have the form in which the slot stores it.
        if (s.active && s.addr == addr) {
            s.active = 0;
            return reply_ok(id);
        }
    }
    fail(id, "watchpoint not found");
}
