// The record frame's read list, the per-frame history's RAM regions and the
// frame fingerprint ring. set_snapshot chooses the four 128-byte regions
// each frame record copies; the rest only read.
#include <stdlib.h>

#include "debugport/cmd_watch.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"

namespace {

// Bytes each entry print is told to leave for the end of the reply; the brackets, newline and
// terminator need 4.
constexpr size_t kTailRoom = 8;
// Must agree with the size of each win copy in a frame record, since read_frame_ram uses it to
// bound its reads there.
constexpr uint32_t kRegionBytes = 128;

using psx_dump::clamp;
using psx_dump::fail;

// The list from index `from` to its end, as a window the walker visits.
PsxRingWalk list_window(uint32_t from) {
    // Unlike the other rings, this list is read from index 0 without wrapping, so an index is also
    // a slot. hi is capped at the list's capacity, and a from past the end gives an empty window:
    // 100 entries and from 150 make lo and hi both 100.
    PsxRingWalk w;
    w.capacity = PSX_RECORD_ENTRIES;
    w.hi = g_psx_record_count < PSX_RECORD_ENTRIES ? g_psx_record_count : PSX_RECORD_ENTRIES;
    w.lo = from < w.hi ? from : w.hi;
    return w;
}

}  // namespace

// Prints recorded entries of kind 3 alone. offset skips matching entries, so a client pages by
// adding the number of entries it received. The printed i is the position in the whole list and
// must not be used as the next offset.
void psx_debug_cmd_record_reads_dump(int32_t id, const char *line) {
    int32_t offset = psx_debug_arg_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 1500), 1, 4000);
    // An entry prints in at most 74 bytes, so 112 for each leaves slack and the 512 covers the
    // header. That is why the walk below gets no text limit: count alone bounds the output.
    const size_t cap = (size_t)count * 112 + 512;
    psx_dump::Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
                      (long long)g_psx_record_frame, g_psx_record_count, offset);
    // Only I/O reads count, for the offset as for the count.
    int64_t skip = offset;
    PsxRingWalk w = list_window(0);
    w.count = (uint64_t)count;
    // The filter has a side effect, as it counts down skip, so it relies on seeing entries once
    // each and in list order. The kind test must come first. With kinds 3, 1, 3, 3 and offset 2,
    // indexes 0 and 2 are skipped, index 1 does not count, and index 3 is the first one printed.
    psx_dump::print_walk(
        g_psx_record_entries, w, t, SIZE_MAX,
        [&](const FrameReadEntry &e, uint64_t) {
            if (e.kind != 3) return false;
            if (skip > 0) {
                skip--;
                return false;
            }
            return true;
        },
        [&](const FrameReadEntry &e, uint64_t i, bool sep) {
            return psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                                     "%s{\"i\":%d,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                                     sep ? "," : "", (int)i, e.addr, e.value, e.store_pc) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}\n");
    t.send();
}

// Prints recorded entries of one kind, or of all kinds when kind is negative or missing. Here
// offset is a raw list index applied before the kind filter, unlike in record_reads_dump: the next
// page starts at the last printed i plus 1. overflow is reported so that a client can judge
// whether the list is complete.
void psx_debug_cmd_record_frame_dump(int32_t id, const char *line) {
    int32_t offset = psx_debug_arg_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 1500), 1, 4000);
    const int32_t kind = psx_debug_arg_int(line, "kind", -1);
    const size_t cap = (size_t)count * 160 + 512;
    psx_dump::Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[",
                      id, (long long)g_psx_record_frame, g_psx_record_count, g_psx_record_overflow, offset);
    // offset was raised to at least 0 above; a negative one would turn into a huge index in this
    // cast.
    PsxRingWalk w = list_window((uint32_t)offset);
    w.count = (uint64_t)count;
    psx_dump::print_walk(
        g_psx_record_entries, w, t, SIZE_MAX,
        [&](const FrameReadEntry &e, uint64_t) { return kind < 0 || e.kind == (uint32_t)kind; },
        [&](const FrameReadEntry &e, uint64_t i, bool sep) {
            return psx_debug_buf_add(
                       t.buf, t.cap, &t.pos, kTailRoom,
                       "%s{\"i\":%d,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\","
                       "\"ra\":\"0x%08X\",\"cyc\":%llu}",
                       sep ? "," : "", (int)i, psx_trace_frame_read_kind_name(e.kind), e.addr, e.value, e.store_pc,
                       e.ra, (unsigned long long)e.cycles) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}\n");
    t.send();
}

// Prints per-frame fingerprints, optionally limited to frame_lo through frame_hi, both inclusive.
// A negative or missing bound is no bound. The bounds are held in 64 bits so that they compare
// correctly with unsigned 32-bit frame numbers.
void psx_debug_cmd_frame_fingerprint(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 1024), 1, (int32_t)PSX_FRAME_FP_RING);
    const int64_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1);
    const int64_t frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const uint64_t total = g_psx_frame_fp_total;
    const uint64_t available = psx_ring_available(total, PSX_FRAME_FP_RING);
    const size_t cap = (size_t)count * 224 + 512;
    psx_dump::Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
                      (unsigned long long)total, (unsigned)available);
    PsxRingWalk w;
    w.capacity = PSX_FRAME_FP_RING;
    w.lo = total - available;
    w.hi = total;
    w.count = (uint64_t)count;
    // Tells the walker which slot holds the oldest entry. Until the ring has filled, that is slot
    // 0. Afterwards it is the slot to be written next: in a ring of 8 with index 13, 13 & 7 gives
    // slot 5. The mask needs a ring size that is a power of two.
    w.slot_lo = total < PSX_FRAME_FP_RING ? 0 : (int64_t)(g_psx_frame_fp_index & (PSX_FRAME_FP_RING - 1));
    psx_dump::print_walk(
        g_psx_frame_fp_ring, w, t, SIZE_MAX,
        [&](const FrameFingerprint &r, uint64_t) {
            return !((frame_lo >= 0 && (int64_t)r.frame < frame_lo) || (frame_hi >= 0 && (int64_t)r.frame > frame_hi));
        },
        [&](const FrameFingerprint &r, uint64_t, bool sep) {
            return psx_debug_buf_add(
                       t.buf, t.cap, &t.pos, kTailRoom,
                       "%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"mmio\":\"0x%016llx\","
                       "\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"cyc\":%llu}",
                       sep ? "," : "", r.frame, (unsigned long long)r.wr, (unsigned long long)r.pc,
                       (unsigned long long)r.wc, (unsigned long long)r.mmio, (unsigned long long)r.mc,
                       (unsigned long long)r.sp, (unsigned long long)r.sc, (unsigned long long)r.cyc) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}\n");
    t.send();
}

// Points one of the slots at an address for later frame records; address 0 switches the slot off.
// Records already in the ring carry their own addresses, so changing a slot leaves older frames
// readable at the old address.
void psx_debug_cmd_set_snapshot(int32_t id, const char *line) {
    const int32_t slot = psx_debug_arg_int(line, "slot", -1);
    if (slot < 0 || slot > 3) return fail(id, "invalid slot (0-3)");
    uint32_t addr;
    const int32_t has = psx_debug_arg_hex(line, "addr", &addr);
    if (has == 0) return fail(id, "missing addr");
    if (has < 0) return fail(id, "bad addr");
    g_psx_snapshot_addr[slot] = addr;
    g_psx_snapshot_active[slot] = addr != 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

// Reads RAM as it was at a past frame. It searches the addresses stored in that frame's record,
// not the current slot settings, so a region must have been chosen before the frame was recorded.
void psx_debug_cmd_read_frame_ram(int32_t id, const char *line) {
    const int32_t frame = psx_debug_arg_int(line, "frame", -1);
    if (frame < 0) return fail(id, "missing frame");
    const FrameHistoryRecord *ring = g_psx_frame_record_ring;
    if (!ring) return fail(id, "ring buffer not allocated");
    uint32_t addr;
    const int32_t has = psx_debug_arg_hex(line, "addr", &addr);
    if (has == 0) return fail(id, "missing addr");
    if (has < 0) return fail(id, "bad addr");
    const int32_t len = clamp(psx_debug_arg_int(line, "len", 1), 1, (int32_t)kRegionBytes);
    const uint64_t count = g_psx_frame_record_count;
    const uint64_t first = psx_ring_oldest(count, PSX_FRAME_RECORD_RING);
    // Checked before the slot is read, because the modulo below would map an out-of-range frame to
    // some other frame's record.
    if ((uint64_t)frame < first || (uint64_t)frame >= count) return fail(id, "frame not in buffer");
    const FrameHistoryRecord &r = ring[(uint64_t)frame % PSX_FRAME_RECORD_RING];
    for (uint32_t i = 0; i < 4; i++) {
        const uint64_t b = r.win_addr[i];
        // The whole span must lie in one region; two adjoining regions are not joined. The sums
        // are 64-bit so that addresses near the top of the range don't wrap. For a region at
        // 0x80010000, address 0x80010078 with len 8 ends exactly at the region's end and is
        // accepted, while len 9 is not.
        if (!b || b > addr || (uint64_t)addr + (uint64_t)len > b + kRegionBytes) continue;
        static const char kHex[] = "0123456789abcdef";
        // Two digits a byte and a terminator. The clamp of len to kRegionBytes keeps the loop
        // inside this array.
        char hex[2 * kRegionBytes + 1];
        const uint8_t *bytes = r.win[i] + (addr - b);
        for (int32_t k = 0; k < len; k++) {
            hex[2 * k] = kHex[bytes[k] >> 4];
            hex[2 * k + 1] = kHex[bytes[k] & 15];
        }
        hex[2 * len] = '\0';
        psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}", id, frame,
                        addr, len, hex);
        return;
    }
    fail(id, "address not in any snapshot region for this frame");
}
