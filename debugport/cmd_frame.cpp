// Frame records, read recording, the pad override and the removed commands.
// The debug port never pauses or steps the emulation: those names answer a
// fixed error.
#include <stdlib.h>
#include <string.h>

#include "debugport/debug.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"

namespace {

constexpr int32_t kMaxRange = 200;
// Kept between commands. 0 stands for no freeze, so sending frame 0 turns a freeze off.
uint32_t g_capture_freeze_frame = 0;

// msg goes into the JSON unescaped, so it must not hold quotes or backslashes.
void fail(int32_t id, const char *msg) { psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg); }

// The record of frame f when the ring holds it.
const FrameHistoryRecord *record_of(uint64_t f) {
    // The ring size is subtracted only once count exceeds it, as the unsigned result would wrap
    // before that. If the ring had 1000 slots and count were 2500, frames 1500 to 2499 would pass.
    const uint64_t count = g_psx_frame_record_count;
    if (!g_psx_frame_record_ring || f >= count || (count > PSX_FRAME_RECORD_RING && f < count - PSX_FRAME_RECORD_RING))
        return nullptr;
    const FrameHistoryRecord *r = &g_psx_frame_record_ring[f % PSX_FRAME_RECORD_RING];
    // The slot is shared by frames a whole ring apart, so the stored number must confirm that this
    // is the frame asked for. Callers have to handle null even for a frame inside the range.
    return r->frame == (uint32_t)f ? r : nullptr;
}

// Answers frame_range and, with series set, frame_timeseries, which uses shorter keys and a few
// more fields. Both ends are inclusive. A frame without a record still gets a placeholder, so a
// client can match array positions to frame numbers. An end before start gives an empty array.
void frame_list(int32_t id, const char *line, bool series) {
    const int32_t start = psx_debug_arg_int(line, "start", -1), end = psx_debug_arg_int(line, "end", -1);
    if (start < 0 || end < 0) return fail(id, "missing start/end");
    // The widened difference can't overflow. Start 0 and end 199 differ by 199 and pass as 200
    // frames; end 200 is refused.
    if ((int64_t)end - start >= kMaxRange) return fail(id, "max 200 frames per request");
    // Room for 200 frames at 320 or 256 bytes each, plus 256 for the header. Raising kMaxRange or
    // adding fields means raising these too.
    const size_t cap = series ? 64256 : 51456;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    // Two closing brackets and the terminator.
    const size_t tail = 3;
    psx_debug_buf_add(buf, cap, &pos, tail, series ? "{\"id\":%d,\"ok\":true,\"ts\":[" : "{\"id\":%d,\"ok\":true,\"frames\":[",
                      id);
    // A 64-bit counter, because end may be the largest 32-bit value and a 32-bit f would overflow
    // on the step past it.
    for (int64_t f = start; f <= end; f++) {
        const char *sep = f == start ? "" : ",";
        const FrameHistoryRecord *r = record_of((uint64_t)f);
        if (r && series)
            psx_debug_buf_add(buf, cap, &pos, tail,
                              "%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":"
                              "\"0x%04X\",\"dc\":%u}",
                              sep, r->frame, r->verify, r->sr, r->i_stat, r->i_mask, r->pad, r->dispatch_count);
        else if (r)
            psx_debug_buf_add(buf, cap, &pos, tail,
                              "%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}",
                              sep, r->frame, r->verify, r->sr, r->i_stat, r->pad);
        else if (series)
            psx_debug_buf_add(buf, cap, &pos, tail, "%snull", sep);
        else
            psx_debug_buf_add(buf, cap, &pos, tail, "%s{\"frame\":%d,\"available\":false}", sep, (int32_t)f);
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

}  // namespace

void psx_debug_cmd_frame(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, (unsigned long long)g_psx_frame_count);
}

// Chooses the frame whose reads are recorded into the list that record_reads_dump and
// record_frame_dump print. The counters are cleared before the new number is stored, so the old
// list is gone as soon as this runs; dump it first if it is still needed. A negative or missing
// frame is stored as -1.
void psx_debug_cmd_record_frame(int32_t id, const char *line) {
    int32_t f = psx_debug_arg_int(line, "frame", -1);
    if (f < 0) f = -1;
    g_psx_record_count = 0;
    g_psx_record_overflow = 0;
    g_psx_record_frame = f;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id, (long long)f,
                    (unsigned long long)g_psx_frame_count);
}

// Gives the inclusive range of frames the ring can hold. An empty ring and a ring with just frame
// 0 both report oldest 0 and newest 0, so count is what tells them apart.
void psx_debug_cmd_history(int32_t id, const char *) {
    const uint64_t c = g_psx_frame_record_count;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id, (unsigned long long)c,
                    (unsigned long long)(c < PSX_FRAME_RECORD_RING ? 0 : c - PSX_FRAME_RECORD_RING),
                    (unsigned long long)(c ? c - 1 : 0));
}

// Scans from oldest to newest, so the answer is the earliest failure still held; one already
// overwritten can't be found. Just a verify of exactly 0 counts as a failure. Finding none is
// still an ok reply, with frame -1.
void psx_debug_cmd_first_failure(int32_t id, const char *) {
    const uint64_t c = g_psx_frame_record_count;
    for (uint64_t f = c < PSX_FRAME_RECORD_RING ? 0 : c - PSX_FRAME_RECORD_RING; f < c; f++) {
        const FrameHistoryRecord *r = record_of(f);
        if (r && r->verify == 0) {
            psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame, r->diff_count);
            return;
        }
    }
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

void psx_debug_cmd_frame_timeseries(int32_t id, const char *line) { frame_list(id, line, true); }
void psx_debug_cmd_frame_range(int32_t id, const char *line) { frame_list(id, line, false); }

void psx_debug_cmd_get_frame(int32_t id, const char *line) {
    const int32_t f = psx_debug_arg_int(line, "frame", -1);
    if (f < 0) return fail(id, "missing frame");
    const uint64_t c = g_psx_frame_record_count;
    // Repeats the range test of record_of so that the client gets separate errors for a frame
    // outside the ring and for a slot that holds another frame's record.
    if (!g_psx_frame_record_ring || (uint64_t)f >= c || (c > PSX_FRAME_RECORD_RING && (uint64_t)f < c - PSX_FRAME_RECORD_RING))
        return fail(id, "frame not in buffer");
    const FrameHistoryRecord *r = record_of((uint64_t)f);
    if (!r) return fail(id, "frame record mismatch");
    char name[1024];
    // last_func is a fixed-size field that may fill all its bytes without a terminator, so it is
    // copied into a buffer one byte longer and ended there before being escaped.
    char last[sizeof r->last_func + 1];
    memcpy(last, r->last_func, sizeof r->last_func);
    last[sizeof r->last_func] = '\0';
    psx_debug_json_escape(name, last);
    constexpr size_t cap = 8192;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
                      "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
                      "\"display\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"disabled\":%d},\"pad_buttons\":\"0x%04X\","
                      "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                      "\"last_func\":\"%s\",\"gpr\":",
                      id, r->frame, r->verify, r->diff_count, r->sr, r->cause, r->epc, r->i_stat, r->i_mask, r->x, r->y,
                      r->w, r->h, r->off, r->pad, r->sio_stat, r->sio_ctrl, r->dispatch_count,
                      (unsigned long long)r->total_dispatches, name);
    // The format above stops right after the gpr key, because this call supplies its value, the 32
    // registers. The final brace must follow it.
    psx_debug_json_hex_words(buf, cap, &pos, r->gpr, 32);
    psx_debug_buf_add(buf, cap, &pos, 0, "}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

// Reports the four slots that set_snapshot fills. These are the current settings; a stored frame
// record keeps the addresses that were in force for it.
void psx_debug_cmd_get_snapshots(int32_t id, const char *) {
    const uint32_t *a = g_psx_snapshot_addr;
    const int32_t *on = g_psx_snapshot_active;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":1,"
                    "\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%d},{\"slot\":3,"
                    "\"addr\":\"0x%08X\",\"active\":%d}]}",
                    id, a[0], on[0], a[1], on[1], a[2], on[2], a[3], on[3]);
}

// Sets the freeze frame, or just reports it when frame is missing or negative. With a freeze at
// 500, frozen is 0 at frame 480 and 1 from frame 500 on.
void psx_debug_cmd_capture_freeze(int32_t id, const char *line) {
    const int32_t f = psx_debug_arg_int(line, "frame", -1);
    if (f >= 0) g_capture_freeze_frame = (uint32_t)f;
    const uint32_t cur = (uint32_t)g_psx_frame_count;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                    g_capture_freeze_frame, cur, g_capture_freeze_frame != 0 && cur >= g_capture_freeze_frame ? 1 : 0);
}

// Takes buttons as a decimal integer, unlike set_input, which parses hex. Negative values are
// refused because -1 is what clear_input stores for no override. The override comes with a frame
// count, 2 unless given.
void psx_debug_cmd_press(int32_t id, const char *line) {
    const int32_t b = psx_debug_arg_int(line, "buttons", -1);
    if (b < 0) return fail(id, "missing buttons");
    g_psx_input_override_buttons = b;
    g_psx_input_override_frames = psx_debug_arg_int(line, "frames", 2);
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_set_input(int32_t id, const char *line) {
    uint32_t b = 0;
    // The result has three cases: 0 for an absent argument, negative for a malformed one, positive
    // for a value in b.
    const int32_t r = psx_debug_arg_hex(line, "buttons", &b);
    if (r == 0) return fail(id, "missing buttons");
    if (r < 0) return fail(id, "bad buttons");
    // Dropping the top bit keeps the stored value from turning negative and so from being taken
    // for the -1 of clear_input. 0xFFFFFFFF becomes 0x7FFFFFFF.
    g_psx_input_override_buttons = (int32_t)(b & 0x7FFFFFFFu);
    g_psx_input_override_frames = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_clear_input(int32_t id, const char *) {
    g_psx_input_override_buttons = -1;
    g_psx_input_override_frames = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_turbo_state(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d}", id, g_psx_debug_turbo);
}

// The debug port inspects and adjusts a running game; it never stops one.
void psx_debug_cmd_pause(int32_t id, const char *) {
    fail(id, "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
             "synthesizing a snapshot");
}
void psx_debug_cmd_continue(int32_t id, const char *) {
    fail(id, "continue is removed (pause is removed; nothing to resume)");
}
void psx_debug_cmd_step(int32_t id, const char *) {
    fail(id, "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
             "synchronously");
}
// Like the three commands above, this changes no state. The error still carries the id, so a
// client waiting for that reply gets an answer.
void psx_debug_cmd_run_to_frame(int32_t id, const char *) {
    fail(id, "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead");
}
