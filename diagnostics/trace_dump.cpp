/*
 * Turns the trace rings into JSON arrays for the freeze dump. Each ring section follows one path:
 * load the ring and its running total, cut the total down to the newest k records, describe that
 * window with last_k, and let psx_ring_walk hand each record to a lambda that prints it. Sections
 * with many records print through Out, which appends raw bytes to the dump buffer, while the
 * others use psx_dump_printf. Nothing here changes a ring, so the only state the sections share is
 * the writer they are given.
 */
#include "diagnostics/trace_dump.h"

#include <cstring>

#include "core/mixed.h"
#include "diagnostics/ring_walk.h"
#include "diagnostics/trace_rings.h"

// The section writers run on the watchdog thread too, reading without locks
// while the emulation thread writes: ring pointers are loaded with acquire,
// and a record whose stored sequence number or frame is not the expected one
// is being rewritten and is skipped.

namespace {

// Relaxed is enough because the total only chooses which numbers to ask for; whether a slot really
// holds such a record is decided record by record during the walk.
inline uint64_t load_total(const uint64_t *p) { return __atomic_load_n(p, __ATOMIC_RELAXED); }

// Each caller loads the pointer once and keeps the local copy, so the null test and the walk see
// the same ring. Acquire keeps the reads made through the pointer from moving ahead of its load.
template <typename T>
inline T *load_ring(T *const *p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

// Where the newest k of a ring with a separate write position start: its
// seq is total - k + i at slot (start + i) mod size.
inline uint64_t window_start(uint64_t total, uint64_t index, uint64_t size, uint64_t k) {
    // Needs k <= size, which newest guarantees: adding size before subtracting k then keeps the
    // unsigned sum from dropping below zero. With size 8, total 20, index 4 and k 3 this gives (4
    // + 8 - 3) % 8 = 1, so slots 1, 2 and 3 hold seq 17, 18 and 19. Until the ring has wrapped,
    // seq and slot are equal and total - k is the slot itself.
    if (total > size) return (index % size + size - k) % size;
    return total - k;
}

// Takes the smallest of total, size and cap. The result never exceeds total or size, and both
// window_start and last_k rely on that for their subtractions.
inline uint64_t newest(uint64_t total, uint64_t size, uint32_t cap) {
    uint64_t k = total < size ? total : size;
    return k < cap ? k : cap;
}

// The newest k records of a ring, oldest first, each only while its stored
// seq is the one wanted; start: the slot of the first (-1: seq mod size).
inline PsxRingWalk last_k(uint64_t total, uint64_t size, uint64_t k, int64_t start = -1) {
    // The window runs from total - k up to but not including total, as total is the number the
    // next record will get. For total 20 and k 3 it asks for 17, 18 and 19. With k 0 both ends
    // meet and the section prints an empty array.
    PsxRingWalk w;
    w.capacity = size;
    w.lo = total - k;
    w.hi = total;
    w.check_seq = true;
    w.slot_lo = start;
    return w;
}

// The big sections are written field by field straight into the writer's
// buffer: the general formatter would parse each record's format again,
// and a dump holds hundreds of thousands of records. No allocation, no
// stdio: still safe in the fatal path's handlers.
class Out {
public:
    // Only the pointer is kept and the write position lives in the writer, so making a new Out for
    // every record costs next to nothing and loses no state.
    explicit Out(PsxDumpWriter *w) : w_(w) {}
    // Room for one record (every record here is below 1 KiB).
    void record() {
        // Must run before the first byte of a record, since lit, text, hex and dec append without
        // checking for room. A record that could grow past 1023 bytes would need a larger reserve
        // here.
        if (sizeof w_->buf - w_->len < 1024) psx_dump_flush(w_);
    }
    // N counts the literal's terminating zero, hence N - 1: the buffer holds plain bytes and its
    // length is kept in len.
    template <size_t N>
    void lit(const char (&s)[N]) {
        std::memcpy(w_->buf + w_->len, s, N - 1);
        w_->len += N - 1;
    }
    // Stops after 64 characters, so a long string is cut rather than allowed to use up the room
    // record() set aside. Nothing is escaped: a quote or backslash in s would break the JSON.
    void text(const char *s) {
        for (size_t i = 0; s[i] && i < 64; i++) w_->buf[w_->len++] = s[i];
    }
    // "0x%08X" with its quotes.
    void hex(uint32_t v) {
        static const char kDigits[] = "0123456789ABCDEF";
        char *p = w_->buf + w_->len;
        p[0] = '"', p[1] = '0', p[2] = 'x';
        // Goes from the top four bits down to the lowest, shifting by 28, 24 and so on to 0.
        // Leading zeros stay, so 0x1F becomes "0x0000001F" and the length is fixed at 12 bytes
        // with the quotes.
        for (int i = 0; i < 8; i++) p[3 + i] = kDigits[(v >> (28 - 4 * i)) & 0xF];
        p[11] = '"';
        w_->len += 12;
    }
    // The name is the whole piece of JSON in front of the value: comma, quoted key and colon. It
    // goes through text, so it must stay within 64 characters.
    struct HexField {
        const char *name;
        uint32_t v;
    };
    // Each name (with its leading comma) followed by its value in hex.
    template <size_t N>
    void hex_fields(const HexField (&fields)[N]) {
        for (const HexField &f : fields) {
            text(f.name);
            hex(f.v);
        }
    }
    void dec(uint64_t v) {
        // Twenty digits are what the largest 64-bit value, 18446744073709551615, needs.
        char tmp[20];
        int n = 0;
        // Digits come out lowest first and are then copied backwards: 305 is stored as 5, 0, 3 and
        // written as 305. The test stands at the end of the loop so that zero still yields one
        // digit.
        do {
            tmp[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) w_->buf[w_->len++] = tmp[--n];
    }

private:
    PsxDumpWriter *w_;
};

}  // namespace

void psx_trace_dump_wtrace_all(PsxDumpWriter *w, uint32_t cap) {
    const AllWriteRecord *ring = load_ring(&g_psx_wtrace_all_ring);
    psx_dump_printf(w, "[");
    // A ring that was never mapped is null; the brackets are printed outside this test, so the
    // section is still a valid empty array.
    if (ring) {
        const uint64_t total = load_total(&g_psx_wtrace_all_total);
        const uint64_t k = newest(total, PSX_WTRACE_ALL_RING, cap);
        // This ring keeps its write position apart from its total, so the first slot is worked out
        // from that index and handed to last_k instead of being taken as seq mod size.
        const uint64_t start = window_start(total, __atomic_load_n(&g_psx_wtrace_all_index, __ATOMIC_RELAXED),
                                            PSX_WTRACE_ALL_RING, k);
        // Cleared only after a record has been printed. Skipped records therefore leave no stray
        // comma, even when the very first one wanted is skipped.
        bool first = true;
        psx_ring_walk(ring, last_k(total, PSX_WTRACE_ALL_RING, k, (int64_t)start), [&](const AllWriteRecord &e, uint64_t) {
            Out o(w);
            o.record();
            if (!first) o.lit(",");
            o.lit("{\"seq\":");
            o.dec(e.seq);
            o.lit(",\"addr\":");
            o.hex(e.addr);
            o.lit(",\"new\":");
            o.hex(e.new_value);
            o.lit(",\"pc\":");
            o.hex(e.pc);
            o.lit(",\"ra\":");
            o.hex(e.ra);
            o.lit(",\"frame\":");
            o.dec(e.frame);
            o.lit(",\"w\":");
            o.dec(e.w);
            o.lit("}");
            first = false;
            return 1;
        });
    }
    psx_dump_printf(w, "]");
}

void psx_trace_dump_wtrace(PsxDumpWriter *w, uint32_t cap) {
    const WriteTraceRecord *ring = load_ring(&g_psx_wtrace_ring);
    psx_dump_printf(w, "[");
    if (ring) {
        const uint64_t total = load_total(&g_psx_wtrace_total);
        const uint64_t k = newest(total, PSX_WTRACE_RING, cap);
        // Same layout as the all-writes ring: the slot comes from the separate index, the number
        // from the total.
        const uint64_t start =
            window_start(total, __atomic_load_n(&g_psx_wtrace_index, __ATOMIC_RELAXED), PSX_WTRACE_RING, k);
        bool first = true;
        psx_ring_walk(ring, last_k(total, PSX_WTRACE_RING, k, (int64_t)start), [&](const WriteTraceRecord &e, uint64_t) {
            Out o(w);
            o.record();
            if (!first) o.lit(",");
            o.lit("{\"seq\":");
            o.dec(e.seq);
            // Every name starts with a comma, so these fields can only follow seq, which opens the
            // object. The array's size is taken from its initializer, so a field is added by
            // adding a pair. The record's dma_ch is not printed.
            const Out::HexField fields[] = {{",\"addr\":", e.addr}, {",\"old\":", e.old},   {",\"new\":", e.new_value},
                          {",\"ra\":", e.ra},     {",\"func\":", e.func}, {",\"pc\":", e.pc},
                          {",\"cpu_pc\":", e.cpu_pc}, {",\"sp\":", e.sp}, {",\"v0\":", e.v0},
                          {",\"v1\":", e.v1},     {",\"a0\":", e.a0},     {",\"a1\":", e.a1},
                          {",\"a2\":", e.a2},     {",\"a3\":", e.a3},     {",\"t0\":", e.t0},
                          {",\"t1\":", e.t1}};
            o.hex_fields(fields);
            o.lit(",\"frame\":");
            o.dec(e.frame);
            o.lit(",\"w\":");
            o.dec(e.w);
            o.lit("}");
            first = false;
            return 1;
        });
    }
    psx_dump_printf(w, "]");
}

void psx_trace_dump_frame_history(PsxDumpWriter *w, uint32_t cap) {
    const FrameHistoryRecord *ring = load_ring(&g_psx_frame_record_ring);
    psx_dump_printf(w, "[");
    if (ring) {
        // Acquire pairs with the release store in psx_trace_frame_record, which is made after the
        // record is filled: a count of f + 1 means that the record of frame f was complete when
        // counted.
        const uint64_t count = __atomic_load_n(&g_psx_frame_record_count, __ATOMIC_ACQUIRE);
        const uint64_t k = newest(count, PSX_FRAME_RECORD_RING, cap);
        bool first = true;
        PsxRingWalk win = last_k(count, PSX_FRAME_RECORD_RING, k);
        win.check_seq = false;  // a record carries its frame, checked below
        psx_ring_walk(ring, win, [&](const FrameHistoryRecord &e, uint64_t f) {
            // The slot is frame mod 36000, so frame 72005 shares slot 5 with frame 36005; a
            // leftover of the older frame fails this test. The record stores 32 bits of the frame
            // number, hence the cast. Leaving before first is cleared keeps the commas right.
            if (e.frame != (uint32_t)f) return 0;
            // One byte more than the field, because last_func may fill all its bytes without a
            // terminating zero.
            char last[sizeof e.last_func + 1];
            size_t n = 0;
            // Plain printable text only, so a torn record keeps the JSON valid.
            for (; n < sizeof e.last_func && e.last_func[n]; n++) {
                const char c = e.last_func[n];
                last[n] = (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') ? c : '?';
            }
            last[n] = '\0';
            psx_dump_printf(w, "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                               "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                               "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                               "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                            first ? "" : ",", e.frame, (int)e.verify, e.sr, e.cause, e.epc, e.i_stat, e.i_mask,
                            (unsigned)e.pad, (unsigned)e.sio_stat, (unsigned)e.sio_ctrl, e.dispatch_count,
                            (unsigned long long)e.total_dispatches, (unsigned)e.x, (unsigned)e.y, (unsigned)e.w,
                            (unsigned)e.h, (unsigned)e.off, last);
            first = false;
            return 1;
        });
    }
    psx_dump_printf(w, "]");
}

// The serial-port pc ring has no recorder.
void psx_trace_dump_sio_pc(PsxDumpWriter *w, uint32_t) { psx_dump_printf(w, "[]"); }

void psx_trace_dump_thread_trace(PsxDumpWriter *w, uint32_t cap) {
    // The thread ring is a static array, so there is no pointer to test; a total of 0 gives an
    // empty window.
    const uint64_t total = load_total(&g_psx_thread_trace_total);
    const uint64_t k = newest(total, PSX_THREAD_TRACE_RING, cap);
    psx_dump_printf(w, "[");
    bool first = true;
    psx_ring_walk(g_psx_thread_trace_ring, last_k(total, PSX_THREAD_TRACE_RING, k), [&](const ThreadTraceRecord &e,
                                                                                        uint64_t) {
        Out o(w);
        o.record();
        if (!first) o.lit(",");
        o.lit("{\"seq\":");
        o.dec(e.seq);
        o.lit(",\"kind\":");
        o.dec(e.kind);
        o.lit(",\"name\":\"");
        // Written between quotes without escaping, which works because the names in
        // psx_debug_thread_trace_kind_name are short and plain.
        o.text(psx_debug_thread_trace_kind_name(e.kind));
        o.lit("\"");
        // A shorter selection than psx_debug_thread_trace_json prints: the saved registers, the
        // task fields and a few others are left out.
        const Out::HexField fields[] = {{",\"current_tcb\":", e.current_tcb}, {",\"target_tcb\":", e.target_tcb},
                      {",\"current_state\":", e.current_state}, {",\"target_state\":", e.target_state},
                      {",\"target_pc\":", e.target_pc},     {",\"func\":", e.func},
                      {",\"store_pc\":", e.store_pc},       {",\"ra\":", e.ra},
                      {",\"sp\":", e.sp},                   {",\"a0\":", e.a0},
                      {",\"a1\":", e.a1},                   {",\"sr\":", e.sr},
                      {",\"epc\":", e.epc},                 {",\"istat\":", e.istat},
                      {",\"imask\":", e.imask}};
        o.hex_fields(fields);
        o.lit(",\"frame\":");
        o.dec(e.frame);
        o.lit(",\"in_exc\":");
        o.dec(e.in_exc);
        o.lit("}");
        first = false;
        return 1;
    });
    psx_dump_printf(w, "]");
}

void psx_trace_dump_restore_trace(PsxDumpWriter *w, uint32_t cap) {
    // Static like the thread ring, with the slot following from the sequence number, so last_k
    // gets no start.
    const uint64_t total = load_total(&g_psx_restore_trace_total);
    const uint64_t k = newest(total, PSX_RESTORE_TRACE_RING, cap);
    psx_dump_printf(w, "[");
    bool first = true;
    psx_ring_walk(g_psx_restore_trace_ring, last_k(total, PSX_RESTORE_TRACE_RING, k), [&](const RestoreTraceRecord &e,
                                                                                          uint64_t) {
        // The format string and the arguments must be kept in step by hand: 64-bit values are cast
        // for %llu and each flag or name has its own place in the list.
        psx_dump_printf(w, "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\","
                           "\"cpu_pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,"
                           "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
                           "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
                        first ? "" : ",", (unsigned long long)e.seq, e.kind, psx_debug_restore_trace_kind_name(e.kind),
                        e.jmp, e.target, e.cpu_pc, e.func, e.store_pc, e.byte_seq, e.ra, e.sp, e.sr, e.epc, e.istat,
                        e.imask, e.frame, (unsigned)e.in_exc);
        first = false;
        return 1;
    });
    psx_dump_printf(w, "]");
}

void psx_trace_dump_fn_entry(PsxDumpWriter *w, uint32_t cap) {
    const FnEntryRecord *ring = load_ring(&g_psx_fn_entry_ring);
    psx_dump_printf(w, "[");
    if (ring) {
        // Loaded only after the ring is known to exist. The slot is seq mod size here, without a
        // separate write position.
        const uint64_t total = load_total(&g_psx_fn_entry_total);
        const uint64_t k = newest(total, PSX_FN_ENTRY_RING, cap);
        bool first = true;
        psx_ring_walk(ring, last_k(total, PSX_FN_ENTRY_RING, k), [&](const FnEntryRecord &e, uint64_t) {
            psx_dump_printf(w, "%s{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                               "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                            first ? "" : ",", (unsigned long long)e.seq, e.func, e.ra, e.a0, e.a1, e.a2, e.a3, e.t1,
                            e.frame);
            first = false;
            return 1;
        });
    }
    psx_dump_printf(w, "]");
}

void psx_trace_dump_dirty_block(PsxDumpWriter *w, uint32_t cap) {
    const DirtyBlockEntry *ring = __atomic_load_n(&g_psx_dirty_block_ring, __ATOMIC_ACQUIRE);
    const uint64_t total = __atomic_load_n(&g_psx_dirty_block_seq, __ATOMIC_RELAXED);
    psx_dump_printf(w, "[");
    if (ring) {
        // The same cut as in newest: a sequence of 10 with a cap of 4 leaves n = 4 and asks for
        // numbers 6 to 9.
        uint64_t n = total < PSX_DIRTY_BLOCK_RING ? total : PSX_DIRTY_BLOCK_RING;
        if (n > cap) n = cap;
        bool first = true;
        // The emulation thread may be rewriting a slot: one whose number is
        // not the wanted one belongs to another record.
        psx_ring_walk(ring, last_k(total, PSX_DIRTY_BLOCK_RING, n), [&](const DirtyBlockEntry &e, uint64_t) {
            psx_dump_printf(w,
                            "%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
                            "\"frame\":%u}",
                            first ? "" : ",", (unsigned long long)e.seq, e.target, e.ra, e.a0, e.a1, e.a2, e.a3, e.t0,
                            e.t1, e.sp, e.frame);
            first = false;
            return 1;
        });
    }
    psx_dump_printf(w, "]");
}
