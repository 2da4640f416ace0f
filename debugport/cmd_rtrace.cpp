// Read, MMIO, GP1, probe and saved-register trace commands. The read trace
// is fed by the bus for reads inside its ranges; the MMIO, GP1 and probe
// rings have no writer, so their dumps list what tests or later feeds put
// there. Every dump walks its ring with the one walker and prints with the
// one printer of its record type.
#include <stdio.h>
#include <stdlib.h>

#include "debugport/cmd_watch.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"

namespace {

// The big limit is 256 bytes below the big buffer, the same gap that smaller dumps get from their
// + 256.
constexpr size_t kBigDump = 128u * 1024u * 1024u;
constexpr size_t kBigLimit = 0x7FFFF00u;
// Kept free by every entry for the closing ],"emitted":N}, which with a ten-digit N and the
// terminator takes 24 bytes.
constexpr size_t kTailRoom = 32;

using psx_dump::clamp;
using psx_dump::fail;
using psx_dump::reset_ring;

// A copy of one ring's globals, taken when the command starts, so that one function can serve
// three rings. The capacity must be a power of two, because slots are found by masking with
// capacity - 1.
struct HeapRing {
    const ReadTraceRecord *ring;
    uint64_t total;
    uint32_t index;
    uint32_t capacity;
};

// The dump of one heap ring of read records: rtrace_dump and mmio_dump
// (address filter, each frame bound only when not negative) and gp1_dump
// (both frame bounds always).
void read_dump(int32_t id, const char *line, const HeapRing &h, const char *missing, bool gp1) {
    // The rings are reached through pointers that may still be null, so this test comes before
    // anything reads a record.
    if (!h.ring) return fail(id, missing);
    uint32_t addr = 0;
    int32_t has_addr = 0;
    // gp1_dump does not look at addr, so has_addr stays 0 and the address test in the filter lets
    // every record through.
    if (!gp1) {
        has_addr = psx_debug_arg_hex(line, "addr", &addr);
        if (has_addr < 0) return fail(id, "bad addr");
    }
    // For the read and MMIO dumps -1 means no bound on that side, so frame_lo=100 alone keeps
    // frame 100 and all later ones. The GP1 dump has no such marker and starts from 0 to
    // 2147483647.
    const int64_t frame_lo = psx_debug_arg_int(line, "frame_lo", gp1 ? 0 : -1);
    const int64_t frame_hi = psx_debug_arg_int(line, "frame_hi", gp1 ? 2147483647 : -1);
    const int32_t count =
        clamp(psx_debug_arg_int(line, "count", gp1 ? 4096 : 65536), 1, (int32_t)h.capacity);
    const bool newest = psx_debug_arg_int(line, "newest", 0) != 0;

    // A count of 262144 or more takes the large buffer; its text can still
    // pass the reply's size cap, which then answers "reply too large".
    const bool big = count >= 262144;
    // Allows 512 bytes per entry: a count of 1000 gets 512256 bytes and a limit of 512000. At
    // 262144 entries that rule reaches 128 MiB, the fixed size used from there on.
    const size_t cap = big ? kBigDump : (size_t)count * 512 + 256;
    const size_t limit = big ? kBigLimit : (size_t)count * 512;
    psx_dump::Text t;
    if (!t.open(cap)) return fail(id, "oom");
    const uint64_t available = psx_ring_available(h.total, h.capacity);
    psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                      (unsigned long long)h.total, (unsigned)available);

    PsxRingWalk w;
    w.capacity = h.capacity;
    // The walk covers the sequence numbers from lo up to but not including hi. With capacity 8 and
    // 10 records written, 8 remain and the range is 2 to 9.
    w.lo = h.total - available;
    w.hi = h.total;
    w.newest = newest;
    w.count = (uint64_t)count;
    // Until the ring has filled, the oldest record is in slot 0. After that it is in the slot the
    // next write will take: in the example above, index 10 masks to slot 2, which holds record 2.
    w.slot_lo = h.total < h.capacity ? 0 : (int64_t)(h.index & (h.capacity - 1));
    // The newest record is one behind the write index, here slot 1 for record 9. Subtracting
    // unsigned and then masking keeps the slot in range when the index is 0.
    w.slot_last = (int64_t)((h.index - 1u) & (h.capacity - 1));
    const uint32_t emitted = psx_dump::print_walk(
        h.ring, w, t, limit,
        [&](const ReadTraceRecord &r, uint64_t) {
            // The address must match exactly. Segment bits are not stripped, so 0x1F801810 does
            // not find a record stored as 0xBF801810.
            if (has_addr > 0 && r.addr != addr) return false;
            return gp1 ? !((int64_t)r.frame < frame_lo || (int64_t)r.frame > frame_hi)
                       : !((frame_lo >= 0 && (int64_t)r.frame < frame_lo) ||
                           (frame_hi >= 0 && (int64_t)r.frame > frame_hi));
        },
        [&](const ReadTraceRecord &r, uint64_t, bool sep) {
            return psx_debug_print_read(t.buf, t.cap, &t.pos, kTailRoom, &r, sep, gp1 ? 1 : 0) != 0;
        });
    // Comes last because the number of printed records is known only after the walk.
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%u}", emitted);
    t.send();
}

}  // namespace

void psx_debug_cmd_rtrace_stats(int32_t id, const char *) {
    // Read once, so total, oldest_seq and newest_seq describe the same moment. An empty ring and a
    // ring with one record both give newest_seq 0, and total tells them apart.
    const uint64_t total = g_psx_rtrace_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%d,\"oldest_seq\":%llu,\"newest_seq\":%llu,"
                    "\"ranges\":%d}",
                    id, (unsigned long long)total, (int)PSX_RTRACE_RING,
                    (unsigned long long)psx_ring_oldest(total, PSX_RTRACE_RING),
                    (unsigned long long)(total ? total - 1 : 0), g_psx_rtrace_range_count);
}

void psx_debug_cmd_rtrace_ranges(int32_t id, const char *) {
    // The loop is held to the array's size even if the global count is out of range, while the
    // reply's count shows the global as it is.
    const int32_t n = clamp(g_psx_rtrace_range_count, 0, PSX_RTRACE_MAX_RANGES);
    // The reply goes out in pieces and is valid JSON only once the last is sent, so no early
    // return may be added between this line and the closing one.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"count\":%d,\"ranges\":[", id, g_psx_rtrace_range_count);
    for (int32_t i = 0; i < n; i++) {
        if (i) psx_debug_reply(",");
        psx_debug_reply("{\"slot\":%d,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, g_psx_rtrace_ranges[i].lo,
                        g_psx_rtrace_ranges[i].hi);
    }
    psx_debug_reply("]}");
}

void psx_debug_cmd_rtrace_dump(int32_t id, const char *line) {
    read_dump(id, line, HeapRing{g_psx_rtrace_ring, g_psx_rtrace_total, g_psx_rtrace_index, PSX_RTRACE_RING},
              "rtrace not initialized", false);
}

void psx_debug_cmd_mmio_dump(int32_t id, const char *line) {
    read_dump(id, line,
              HeapRing{g_psx_mmio_trace_ring, g_psx_mmio_trace_total, g_psx_mmio_trace_index, PSX_MMIO_TRACE_RING},
              "mmio trace not initialized", false);
}

void psx_debug_cmd_gp1_dump(int32_t id, const char *line) {
    read_dump(id, line,
              HeapRing{g_psx_gp1_trace_ring, g_psx_gp1_trace_total, g_psx_gp1_trace_index, PSX_GP1_TRACE_RING},
              "gp1 trace not initialized", true);
}

void psx_debug_cmd_rtrace_clear(int32_t id, const char *) {
    // The size is spelled out because the ring is a pointer here, and sizeof on it would give only
    // the pointer's size. Total and index are reset together, as read_dump derives its slots from
    // both.
    reset_ring(id, g_psx_rtrace_ring, sizeof(ReadTraceRecord) * PSX_RTRACE_RING, &g_psx_rtrace_total,
               &g_psx_rtrace_index);
}

void psx_debug_cmd_mmio_clear(int32_t id, const char *) {
    reset_ring(id, g_psx_mmio_trace_ring, sizeof(ReadTraceRecord) * PSX_MMIO_TRACE_RING, &g_psx_mmio_trace_total,
               &g_psx_mmio_trace_index);
}

void psx_debug_cmd_probe_trace(int32_t id, const char *line) {
    // Unlike the dumps above, a count of 0 is allowed and gives an empty list along with the
    // totals.
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 200), 0, (int32_t)PSX_PROBE_RING);
    const uint64_t total = g_psx_probe_total;
    const uint64_t available = psx_ring_available(total, PSX_PROBE_RING);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                    (unsigned long long)total, (unsigned long long)available);
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_PROBE_RING, (uint64_t)count);
    // Each record is printed and sent as its own piece, so no buffer for the whole list is needed.
    // That is also why the printer gets a tail room of 0: the closing text is a separate reply.
    psx_dump::piece_walk(g_psx_probe_ring, w, false, psx_dump::All(),
                         [](char *b, size_t c, size_t *p, const ProbeRecord &r, bool sep) {
                             return psx_debug_print_probe(b, c, p, 0, &r, sep);
                         });
    psx_debug_reply("]}\n");
}

void psx_debug_cmd_probe_clear(int32_t id, const char *) {
    // This ring is a true array, so sizeof covers all its records. It has no separate write index
    // to reset.
    reset_ring(id, g_psx_probe_ring, sizeof g_psx_probe_ring, &g_psx_probe_total);
}

void psx_debug_cmd_sreg_trace_stats(int32_t id, const char *) {
    // Both figures in the reply come from this one reading, so available cannot disagree with
    // total.
    const uint64_t total = g_psx_sreg_trace_total;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                    (unsigned long long)total, (unsigned long long)psx_ring_available(total, PSX_SREG_TRACE_RING),
                    (unsigned)PSX_SREG_TRACE_RING);
}
