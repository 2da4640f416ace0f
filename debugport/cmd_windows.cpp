// Thread and restore traces, and the serial-port windows: rings listed by
// sequence number or around one guest byte sequence number. Every listing
// walks its ring with the one walker; each record type has one printer.
#include <stdio.h>
#include <stdlib.h>

#include "core/threads.h"
#include "debugport/cmd_watch.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "devices/sio.h"
#include "diagnostics/trace_rings.h"

namespace {

// Entries are added with this many bytes held back, and the closing text is then added with none
// held back, so a full buffer still ends as valid JSON. The longest closing text, with "emitted"
// and a 20-digit "oldest_seq", takes 57 characters.
constexpr size_t kTailRoom = 64;

using psx_dump::clamp;
using psx_dump::fail;
using psx_dump::Text;

// The byte window around centre c, both ends included: c - before (0 when
// that is not positive; a negative before counts as 0) to c + after (c when
// after is negative).
struct ByteWindow {
    // Both ends are 64-bit so that a centre near the int32_t maximum plus after cannot overflow.
    int64_t lo, hi;
    bool holds(uint64_t v) const { return (int64_t)v >= lo && (int64_t)v <= hi; }
};
// With c = 5, before = 8 and after = 16 the low end would be -3 and is raised to 0, so the window
// is 0 to 21.
ByteWindow byte_window(int32_t c, int32_t before, int32_t after) {
    const int64_t lo = (int64_t)c - (before > 0 ? before : 0);
    return ByteWindow{lo > 0 ? lo : 0, after < 0 ? (int64_t)c : (int64_t)c + after};
}

// The windows' byte_seq (required), before and after: false after
// answering "missing byte_seq".
bool byte_window_arg(int32_t id, const char *line, int32_t *byte_seq, ByteWindow *win) {
    *byte_seq = psx_debug_arg_int(line, "byte_seq", -1);
    // A negative byte_seq gets the same answer as a missing one, since -1 is the default.
    if (*byte_seq < 0) {
        fail(id, "missing byte_seq");
        return false;
    }
    *win = byte_window(*byte_seq, psx_debug_arg_int(line, "before", 8), psx_debug_arg_int(line, "after", 16));
    return true;
}

// ---- printers ---------------------------------------------------------------------

int32_t print_thread_ctx(char *buf, size_t cap, size_t *pos, size_t keep, const ThreadCtxEntry &e, int32_t sep) {
    // Kind 1 prints as "restore" and any other kind as "save". The result is nonzero when the
    // entry was added, which the walk's callback passes on as a bool.
    return psx_debug_buf_add(buf, cap, pos, keep,
                             "%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\","
                             "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
                             sep ? "," : "", e.sequence, e.frame, e.kind == 1 ? "restore" : "save", e.tcb, e.resume_pc,
                             e.sp, e.ra, e.sr, e.epc);
}

int32_t print_restore(char *buf, size_t cap, size_t *pos, size_t keep, const RestoreTraceRecord &r, int32_t sep) {
    // The kind goes out both as its number and as its name. sep puts the comma in front of the
    // entry, so nothing has to be taken back after the last one.
    return psx_debug_buf_add(
        buf, cap, pos, keep,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
        "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
        "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
        "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        sep ? "," : "", (unsigned long long)r.seq, r.kind, psx_debug_restore_trace_kind_name(r.kind), r.jmp, r.target,
        r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr,
        r.epc, r.istat, r.imask, r.frame, (unsigned)r.in_exc);
}

}  // namespace

int32_t psx_debug_print_sio_byte(char *buf, size_t cap, size_t *pos, const SioByteTraceEntry *r) {
    const SioByteTraceEntry &e = *r;
    // Nothing is held back here, because the closing text of a serial-port window is sent as a
    // separate reply and does not share this buffer. No comma is written either.
    return psx_debug_buf_add(buf, cap, pos, 0,
                             "{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%d,\"mc_post\":%d,"
                             "\"dev_pre\":%d,\"dev_post\":%d,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%d,"
                             "\"irq_cd\":%d,\"in_exc\":%d,\"ctr\":%d,\"sr\":\"0x%08X\",\"slot0\":%d,\"slot1\":%d}",
                             e.seq, e.tx, e.rx, e.mc_pre, e.mc_post, e.dev_pre, e.dev_post, (unsigned)e.ctrl, e.func,
                             e.abort, e.irq_cd, e.in_exc, e.ctr, e.sr, e.slot0, e.slot1);
}

int32_t psx_debug_print_sio_irq(char *buf, size_t cap, size_t *pos, const SioIrqLogEntry *r) {
    const SioIrqLogEntry &e = *r;
    // A source other than 1 or 2 is still listed, under the name "unknown".
    const char *src = e.src == 1 ? "card" : e.src == 2 ? "pad" : "unknown";
    return psx_debug_buf_add(buf, cap, pos, 0,
                             "{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
                             "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
                             "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
                             e.seq, src, (unsigned)e.slot, (unsigned)e.delay, e.byte_seq, (unsigned)e.mc_state,
                             e.active_device, (unsigned)e.ctrl, e.func, (unsigned)e.counter_7514, e.i_stat_before,
                             e.i_stat_after);
}

// ---- thread context, thread trace, restore trace ---------------------------------

namespace {

// The text of the thread and restore dumps with their head (total,
// available); false after answering "oom".
bool open_ring_text(int32_t id, Text *t, size_t bytes, uint64_t total, uint64_t available) {
    // On failure the error has already been answered, so the caller must only return. On success
    // the caller adds the entries and the closing brackets, then sends the text.
    if (!t->open(bytes)) {
        fail(id, "oom");
        return false;
    }
    psx_debug_buf_add(t->buf, t->cap, &t->pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available);
    return true;
}

}  // namespace

void psx_debug_cmd_thread_ctx_ring(int32_t id, const char *line) {
    // A count of 0 or less is valid and gives the totals with an empty list.
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 64), 0, (int32_t)PSX_THREAD_CTX_RING);
    // The total is read once, so the head, the number of entries and the walk all rest on the same
    // value.
    const uint64_t total = g_psx_thread_ctx_seq;
    const uint64_t available = psx_ring_available(total, PSX_THREAD_CTX_RING);
    const uint64_t n = available < (uint64_t)count ? available : (uint64_t)count;
    Text t;
    // An entry takes at most 170 characters, so 240 for each leaves slack, and the extra 256 cover
    // the head and the closing text. A count of 64 opens 15616 bytes.
    if (!open_ring_text(id, &t, n * 240 + 256, total, available)) return;
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_THREAD_CTX_RING, n);
    // The walk gets no size bound of its own, since the text was sized for all n entries.
    psx_dump::print_walk(g_psx_thread_ctx_ring, w, t, SIZE_MAX, psx_dump::All(),
                         [&](const ThreadCtxEntry &e, uint64_t, bool sep) {
                             return print_thread_ctx(t.buf, t.cap, &t.pos, kTailRoom, e, sep) != 0;
                         });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}\n");
    t.send();
}

void psx_debug_cmd_thread_trace(int32_t id, const char *line) {
    // The limit of 2048 also bounds the memory asked for below, at 2048 * 1152 + 256 = 2359552
    // bytes.
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 200), 0, 2048);
    const bool newest = psx_debug_arg_int(line, "newest", 0) != 0;
    // The defaults filter nothing: the frame range covers every 32-bit value, and the other
    // filters count only when their argument was given.
    uint32_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    // keys, vals and given run in parallel, and the flags below pick entries of given by position.
    // A key inserted in the middle would shift those positions.
    const char *keys[] = {"seq_lo", "frame_lo", "frame_hi", "kind", "current_tcb", "target_tcb", "tcb"};
    uint32_t *vals[] = {&seq_lo, &frame_lo, &frame_hi, &kind, &cur, &tgt, &tcb};
    int32_t given[7];
    for (int i = 0; i < 7; i++) {
        given[i] = psx_debug_arg_num(line, keys[i], vals[i]);
        // A negative result means the argument was there but unreadable. The command then names it
        // and stops, so a mistyped filter is not silently ignored. A positive result means it was
        // given.
        if (given[i] < 0) {
            char msg[48];
            snprintf(msg, sizeof msg, "bad %s", keys[i]);
            return fail(id, msg);
        }
    }
    // The frame bounds have no flag, because their default values already say that they filter
    // nothing.
    const bool has_seq = given[0] > 0, has_kind = given[3] > 0, has_cur = given[4] > 0, has_tgt = given[5] > 0,
               has_tcb = given[6] > 0;
    const uint64_t total = g_psx_thread_trace_total;
    const uint64_t available = psx_ring_available(total, PSX_THREAD_TRACE_RING);
    // The sequence number of the oldest record still held: with 5000 recorded and 4096 available
    // it is 904.
    const uint64_t oldest = total - available;
    uint64_t n = available < (uint64_t)count ? available : (uint64_t)count;
    uint64_t start;
    if (has_seq) {
        // The start has to end up between oldest and total, or the subtraction below would wrap.
        // With total 5000, seq_lo 4990 and a count of 200, n shrinks to 10.
        start = psx_ring_clamp(seq_lo, oldest, total);
        if (n > total - start) n = total - start;
    } else {
        start = total - n;
    }
    const bool filtered = has_kind || has_cur || has_tgt || has_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    // The last n records may hold few matches or none, so a filtered request without seq_lo
    // searches from the oldest record on. n then limits the matches listed, not the span searched.
    if (filtered && !has_seq) start = oldest;

    Text t;
    if (!open_ring_text(id, &t, n * 1152 + 256, total, available)) return;
    // The walk's bound lies below the buffer's end: for n = 200 it is 229504 in a buffer of
    // 230656. With n = 0 the test keeps the subtraction from wrapping to a huge size.
    const size_t limit = n * 1152 > 896 ? n * 1152 - 896 : 0;
    PsxRingWalk w;
    w.capacity = PSX_THREAD_TRACE_RING;
    w.newest = newest;
    w.count = n;
    // A filtered walk covers everything from start to the newest record and leaves it to w.count
    // to stop after n matches.
    if (filtered) {
        w.lo = start;
        w.hi = total;
    } else {
        // Without a filter the span is exactly n records. With total 5000, seq_lo 1000 and a count
        // of 200, the walk covers 1000 to 1199, or 4800 to 4999 when newest is set: newest
        // overrides where seq_lo would start.
        w.lo = newest ? total - n : start;
        w.hi = w.lo + n;
    }
    const int32_t emitted = psx_dump::print_walk(
        g_psx_thread_trace_ring, w, t, limit + 1,
        [&](const ThreadTraceRecord &r, uint64_t) {
            // The conditions must all hold. tcb matches a record on either side, so it is dropped
            // only when neither its current nor its target block is the one asked for. Both frame
            // bounds are inclusive.
            return !filtered ||
                   !((has_kind && r.kind != kind) || (has_cur && r.current_tcb != cur) ||
                     (has_tgt && r.target_tcb != tgt) || (has_tcb && r.current_tcb != tcb && r.target_tcb != tcb) ||
                     r.frame < frame_lo || r.frame > frame_hi);
        },
        [&](const ThreadTraceRecord &r, uint64_t, bool sep) {
            const size_t before = t.pos;
            // This printer takes no amount to hold back, so it is given a smaller capacity
            // instead. It returns the new position, and an unchanged one means that nothing was
            // added.
            t.pos = psx_debug_thread_trace_json(t.buf, t.pos, t.cap - kTailRoom, &r, sep);
            return t.pos != before;
        });
    // oldest_seq lets the client see whether the records it wanted have already been overwritten.
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d,\"oldest_seq\":%llu}", emitted,
                      (unsigned long long)oldest);
    t.send();
}

void psx_debug_cmd_restore_trace(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 200), 0, (int32_t)PSX_RESTORE_TRACE_RING);
    const uint64_t total = g_psx_restore_trace_total;
    const uint64_t available = psx_ring_available(total, PSX_RESTORE_TRACE_RING);
    const uint64_t n = available < (uint64_t)count ? available : (uint64_t)count;
    Text t;
    if (!open_ring_text(id, &t, n * 512 + 256, total, available)) return;
    // The same guard as in the thread trace: n = 0 gives 0 and not a wrapped size, while n = 200
    // gives 102144 in a buffer of 102656.
    const size_t limit = n * 512 > 256 ? n * 512 - 256 : 0;
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_RESTORE_TRACE_RING, n);
    psx_dump::print_walk(g_psx_restore_trace_ring, w, t, limit + 1, psx_dump::All(),
                         [&](const RestoreTraceRecord &r, uint64_t, bool sep) {
                             return print_restore(t.buf, t.cap, &t.pos, kTailRoom, r, sep) != 0;
                         });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "]}");
    t.send();
}

void psx_debug_cmd_restore_trace_window(int32_t id, const char *line) {
    int32_t byte_seq;
    ByteWindow win;
    // The helper has already sent the error, so answering again would give the request two
    // replies.
    if (!byte_window_arg(id, line, &byte_seq, &win)) return;
    const uint64_t total = g_psx_restore_trace_total;
    const uint64_t available = psx_ring_available(total, PSX_RESTORE_TRACE_RING);
    Text t;
    // The size is fixed at 4 MiB because the number of matches is known only once the filter has
    // run.
    if (!t.open(0x400000)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, kTailRoom,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)available, byte_seq);
    // byte_seq is a field of the record, not its position in the ring, so every available record
    // has to be tested.
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_RESTORE_TRACE_RING, available);
    // The bound 0x3FFE01 is 511 bytes short of the buffer's end. emitted counts the entries
    // printed, which can be far fewer than available.
    const int32_t emitted = psx_dump::print_walk(
        g_psx_restore_trace_ring, w, t, 0x3FFE01, [&](const RestoreTraceRecord &r, uint64_t) { return win.holds(r.byte_seq); },
        [&](const RestoreTraceRecord &r, uint64_t, bool sep) {
            return print_restore(t.buf, t.cap, &t.pos, kTailRoom, r, sep) != 0;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// ---- serial port ---------------------------------------------------------------

namespace {

// The serial-port printers in the form piece_walk calls.
int32_t print_sio_byte(char *b, size_t c, size_t *p, const SioByteTraceEntry &e, bool) {
    // The separator flag is ignored here. Walks using this printer or the next pass true as their
    // third argument, while those using the control-register printer, which takes the flag, pass
    // false.
    return psx_debug_print_sio_byte(b, c, p, &e);
}
int32_t print_sio_irq(char *b, size_t c, size_t *p, const SioIrqLogEntry &e, bool) {
    return psx_debug_print_sio_irq(b, c, p, &e);
}
int32_t print_sio_ctrl_reg(char *b, size_t c, size_t *p, const SioCtrlRegRecord &r, bool sep) {
    return psx_debug_print_sio_ctrl_reg(b, c, p, 0, &r, sep);
}

}  // namespace

void psx_debug_cmd_sio_trace_window(int32_t id, const char *line) {
    const int32_t seq = psx_debug_arg_int(line, "seq", -1);
    if (seq < 0) return fail(id, "missing seq");
    int32_t before = psx_debug_arg_int(line, "before", 8);
    const int32_t after = psx_debug_arg_int(line, "after", 16);
    // A negative before counts as 0, so the window cannot start after seq.
    if (before < 0) before = 0;
    const SioByteTraceEntry *ring = nullptr;
    uint32_t pos = 0;
    const uint32_t total = psx_sio_trace_get(&ring, &pos);
    // An empty log is answered in the usual shape, with no entries. Returning here also keeps
    // total - 1 below from wrapping.
    if (total == 0 || !ring) {
        psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, 0u, 0u, seq);
        psx_debug_reply("],\"emitted\":%d}\n", 0);
        return;
    }
    const uint64_t oldest = psx_ring_oldest(total, PSX_SIO_TRACE_RING);
    const int64_t from = (int64_t)seq - before;
    // The window starts at seq - before unless that is no longer held. With oldest 0 and before 8,
    // seq 20 starts at 12, and seq 5 starts at oldest because the difference would be negative.
    const uint64_t first = before < seq && from >= (int64_t)oldest ? (uint64_t)from : oldest;
    uint64_t last = after < 0 ? (uint64_t)seq : (uint64_t)seq + (uint64_t)after;
    // Bytes after the newest one do not exist yet, so the end is cut to the last recorded number.
    if (last > total - 1u) last = total - 1u;
    // The head, the entries and the closing text go out as separate pieces of one JSON object.
    // Once the head is sent, an error reply or an early return would leave that object broken.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%u,\"seq\":%d,\"entries\":[", id, total,
                    (unsigned)oldest, seq);
    PsxRingWalk w;
    w.capacity = PSX_SIO_TRACE_RING;
    w.lo = first;
    // The walk's upper end is exclusive while last is inclusive.
    w.hi = last + 1;
    w.check_seq = true;
    int32_t emitted = 0;
    // The window can miss the ring on either side. With oldest 1000, seq 500 and after 16, last is
    // 516 and first is 1000; with total 100, seq 5000 and before 8, first is 4992 and last is 99.
    // Both give an empty list.
    if (first <= last)
        emitted = psx_dump::piece_walk(ring, w, true, psx_dump::All(), print_sio_byte);
    psx_debug_reply("],\"emitted\":%d}\n", emitted);
}

void psx_debug_cmd_sio_irq_window(int32_t id, const char *line) {
    int32_t byte_seq;
    ByteWindow win;
    if (!byte_window_arg(id, line, &byte_seq, &win)) return;
    // A negative src lists every source. Otherwise only an exact match passes, 1 for card and 2
    // for pad, and the reply repeats the value as src_filter.
    const int32_t src = psx_debug_arg_int(line, "src", -1);
    const SioIrqLogEntry *ring = nullptr;
    uint32_t pos = 0;
    const uint32_t total = psx_sio_irq_log_get(&ring, &pos);
    // Without a ring the walk must cover nothing, whatever total says.
    const uint64_t available = ring ? psx_ring_available(total, PSX_SIO_IRQ_LOG_RING) : 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,"
                    "\"entries\":[",
                    id, total, (unsigned)available, byte_seq, src);
    PsxRingWalk w = psx_dump::newest_walk(total, PSX_SIO_IRQ_LOG_RING, available);
    // The oldest record's slot is worked out back from the log's own write position. The unsigned
    // subtraction may wrap and the mask brings it back into range, which needs a ring size that is
    // a power of two: in a ring of 8, pos 3 with 8 available gives slot 3.
    w.slot_lo = (int64_t)((pos - (uint32_t)available) & (PSX_SIO_IRQ_LOG_RING - 1));
    const int32_t emitted = psx_dump::piece_walk(
        ring, w, true,
        [&](const SioIrqLogEntry &e, uint64_t) { return win.holds(e.byte_seq) && (src < 0 || e.src == (uint32_t)src); },
        print_sio_irq);
    psx_debug_reply("],\"emitted\":%d}\n", emitted);
}

void psx_debug_cmd_sio_ctrl_reg_window(int32_t id, const char *line) {
    int32_t byte_seq;
    ByteWindow win;
    if (!byte_window_arg(id, line, &byte_seq, &win)) return;
    const uint64_t total = g_psx_sio_ctrl_reg_total;
    const uint64_t available = psx_ring_available(total, PSX_SIO_CTRL_REG_RING);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                    (unsigned long long)total, (unsigned long long)available, byte_seq);
    // The walk takes in all available records, and the filter below keeps those whose byte_seq
    // lies in the window.
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_SIO_CTRL_REG_RING, available);
    const int32_t emitted = psx_dump::piece_walk(
        g_psx_sio_ctrl_reg_ring, w, false, [&](const SioCtrlRegRecord &r, uint64_t) { return win.holds(r.byte_seq); },
        print_sio_ctrl_reg);
    psx_debug_reply("],\"emitted\":%d}\n", emitted);
}

void psx_debug_cmd_sio_ctrl_reg_trace(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 200), 0, (int32_t)PSX_SIO_CTRL_REG_RING);
    const uint64_t total = g_psx_sio_ctrl_reg_total;
    const uint64_t available = psx_ring_available(total, PSX_SIO_CTRL_REG_RING);
    // The entries are sent piece by piece and not gathered in one text, so this listing has no
    // "oom" answer, unlike the restore trace.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                    (unsigned long long)total, (unsigned long long)available);
    const PsxRingWalk w = psx_dump::newest_walk(total, PSX_SIO_CTRL_REG_RING, (uint64_t)count);
    psx_dump::piece_walk(g_psx_sio_ctrl_reg_ring, w, false, psx_dump::All(), print_sio_ctrl_reg);
    psx_debug_reply("]}\n");
}

void psx_debug_cmd_sio_pc_window(int32_t id, const char *line) {
    const int32_t byte_seq = psx_debug_arg_int(line, "byte_seq", -1);
    if (byte_seq < 0) return fail(id, "missing byte_seq");
    // Read as the other windows read them; nothing stands behind this one.
    uint32_t v;
    // The bounds are checked only for being readable. The second read reuses v because neither
    // value is needed afterwards.
    if (psx_debug_arg_hex(line, "addr_lo", &v) < 0) return fail(id, "bad addr_lo");
    if (psx_debug_arg_hex(line, "addr_hi", &v) < 0) return fail(id, "bad addr_hi");
    // The reply has the same fields as the other byte windows, so a client can parse it in the
    // same way and finds no entries.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id, 0ull,
                    0ull, byte_seq);
    psx_debug_reply("],\"emitted\":%d}\n", 0);
}
