// Device-event and parity trace dumps, the event-ring file and the
// scheduler's device-event granularity switch.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/psx_core.h"
#include "debugport/outfile.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/event_ring.h"
#include "diagnostics/parity.h"

namespace {

// 12 MiB of reply text, allocated for each dump and freed before the command returns.
constexpr size_t kText = 0xC00000;

void reply_error(int32_t id, const char *what) {
    psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, what);
}

// Two dispatches belong to one run when everything but their place in time
// agrees.
bool same_dispatch(const ParityEvent &a, const ParityEvent &b) {
    // Just epc, state and the w words are compared. The other fields, such as pc, ra and sp, may
    // differ within a run. Events of a kind other than 0 never join one.
    return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state && memcmp(a.w, b.w, sizeof a.w) == 0;
}

}  // namespace

// Copies the newest device events out of the trace, filters the copy by cycle and source, and
// sends what is left as one reply. "count" in the reply is the number copied, "emitted" the number
// that passed the filters and fitted.
void psx_debug_cmd_devtrace_dump(int32_t id, const char *line) {
    int32_t count = psx_debug_arg_int(line, "count", 65536);
    count = count < 1 ? 1 : (count > 1048576 ? 1048576 : count);
    uint32_t v = 0;
    // The range is half open: with cyc_lo 100 and cyc_hi 200, cycle 100 is kept and 200 is not. A
    // bound that is not given keeps its default, which leaves that side open.
    uint64_t lo = 0, hi = ~0ull;
    if (psx_debug_arg_num(line, "cyc_lo", &v) > 0) lo = v;
    if (psx_debug_arg_num(line, "cyc_hi", &v) > 0) hi = v;
    const int32_t src = psx_debug_arg_int(line, "src", -1);
    DevTraceEntry *ev = (DevTraceEntry *)malloc(sizeof(DevTraceEntry) * (size_t)count);
    char *buf = (char *)malloc(kText);
    if (!ev || !buf) {
        // Either allocation may be the one that failed; free accepts the null pointer of the
        // other.
        free(ev);
        free(buf);
        reply_error(id, "oom");
        return;
    }
    uint32_t n = psx_devtrace_copy(ev, (uint32_t)count);
    // Keeps the loop inside the allocated array, whatever count the copy reports.
    if (n > (uint32_t)count) n = (uint32_t)count;
    size_t pos = 0;
    psx_debug_buf_add(buf, kText, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%u,\"events\":[",
                      id, (unsigned long long)psx_devtrace_total(), psx_devtrace_armed(), n);
    uint32_t emitted = 0;
    // Stops 256 bytes short of the buffer's end, so there is room for another event and the
    // closing text.
    for (uint32_t i = 0; i < n && pos <= 0xBFFF00u; i++) {
        const DevTraceEntry &e = ev[i];
        if (e.cycle < lo || e.cycle >= hi) continue;
        // A negative src, the default, means no source filter.
        if (src >= 0 && e.irq != (uint32_t)src) continue;
        if (psx_debug_buf_add(buf, kText, &pos, 32,
                              "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}",
                              emitted ? "," : "", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame,
                              e.irq, psx_devtrace_kind_name(e.irq), e.detail))
            emitted++;
    }
    psx_debug_buf_add(buf, kText, &pos, 0, "],\"emitted\":%u}", emitted);
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(ev);
}

// Works like the device-event dump but has no filters. With "transitions" set, runs of equal
// dispatches are folded into one entry that carries a repeat count.
void psx_debug_cmd_parity_dump(int32_t id, const char *line) {
    int32_t count = psx_debug_arg_int(line, "count", 131072);
    count = count < 1 ? 1 : (count > 131072 ? 131072 : count);
    const int32_t transitions = psx_debug_arg_int(line, "transitions", 0);
    ParityEvent *ev = (ParityEvent *)malloc(sizeof(ParityEvent) * (size_t)count);
    char *buf = (char *)malloc(kText);
    if (!ev || !buf) {
        free(ev);
        free(buf);
        reply_error(id, "oom");
        return;
    }
    uint32_t n = psx_parity_copy(ev, (uint32_t)count);
    if (n > (uint32_t)count) n = (uint32_t)count;
    size_t pos = 0;
    psx_debug_buf_add(buf, kText, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
                      (unsigned long long)psx_parity_total(), psx_parity_armed(), psx_parity_frozen(), n);
    uint32_t emitted = 0;
    // The margin is 2048 bytes here, since one parity entry prints far more fields than a device
    // event.
    for (uint32_t i = 0; i < n && pos <= 0xBFF800u; i++) {
        uint32_t reps = 1;
        if (transitions)
            while (i + 1 < n && same_dispatch(ev[i], ev[i + 1])) {
                // Moves i to the last event of the run. If events 5 to 8 are alike, reps ends at
                // 4, i at 8, and the outer loop goes on with 9.
                i++;
                reps++;
            }
        // Taken after the folding, so the printed sequence number, frame and cycle are those of
        // the last event in the run.
        const ParityEvent &e = ev[i];
        if (psx_debug_buf_add(
                buf, kText, &pos, 32,
                "%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
                "\"target\":\"0x%08X\",\"w\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                "\"wwpc\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"],"
                "\"wwcy\":[%llu,%llu,%llu,%llu,%llu,%llu],\"wwf\":[%u,%u,%u,%u,%u,%u],"
                "\"wwt\":[\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\",\"0x%08X\"]}",
                emitted ? "," : "", (unsigned long long)e.seq, e.frame, (unsigned long long)e.cycle, reps,
                psx_parity_kind_name(e.kind), e.cur_tcb, e.pc, e.ra, e.sp, e.epc, e.state, e.target, e.w[0], e.w[1],
                e.w[2], e.w[3], e.w[4], e.w[5], e.wwpc[0], e.wwpc[1], e.wwpc[2], e.wwpc[3], e.wwpc[4], e.wwpc[5],
                (unsigned long long)e.wwcy[0], (unsigned long long)e.wwcy[1], (unsigned long long)e.wwcy[2],
                (unsigned long long)e.wwcy[3], (unsigned long long)e.wwcy[4], (unsigned long long)e.wwcy[5],
                e.wwfr[0], e.wwfr[1], e.wwfr[2], e.wwfr[3], e.wwfr[4], e.wwfr[5], e.wwtcb[0], e.wwtcb[1],
                e.wwtcb[2], e.wwtcb[3], e.wwtcb[4], e.wwtcb[5]))
            emitted++;
    }
    psx_debug_buf_add(buf, kText, &pos, 0, "],\"emitted\":%u}", emitted);
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(ev);
}

// Switches the scheduler between fine and normal stepping. The mode is required, and a request
// without it changes nothing.
void psx_debug_cmd_overlay_native_event_granularity(int32_t id, const char *line) {
    char mode[32];
    if (!psx_debug_arg_str32(line, "mode", mode)) {
        reply_error(id, "missing mode (conservative|normal)");
        return;
    }
    // Any text other than "conservative" selects normal stepping. The reply below is made from the
    // switch itself, so it names the mode in force and not the text that was sent.
    g_psx_sched_fine_step = strcmp(mode, "conservative") == 0 ? 1 : 0;
    // Fine stepping forbids summed charges: the gate is worked out again.
    psx_block_limit_drop();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                    g_psx_sched_fine_step ? "conservative" : "normal");
}

// The ring is formatted in memory and handed to the one writer, so the file
// lands beneath the output folder and a failed write leaves the old file.
void psx_debug_cmd_event_ring_dump(int32_t id, const char *line) {
    char path[256];
    const char *name = psx_debug_arg_str256(line, "path", path);
    // Whether the path was cut to fit the buffer is not judged here but passed on to the writer
    // with the name. The default name is never marked as cut.
    const int32_t cut = name ? psx_debug_arg_was_cut() : 0;
    if (!name) name = "event_ring.json";
    char *text = nullptr;
    size_t len = 0;
    // A negative result means there was no memory for the text; otherwise the text belongs to this
    // function.
    const int64_t entries = psx_event_ring_format(&text, &len);
    if (entries < 0) return reply_error(id, "oom");
    const int32_t rc = psx_debug_out_write(name, cut, text, len);
    // Freed before the result is looked at, so each of the returns below leaves nothing behind.
    free(text);
    // A refused path gets its own message; other failures of the writer share the next one.
    if (rc == -1) return reply_error(id, "path refused");
    if (rc != 0) return reply_error(id, "event_ring file open failed");
    char esc[1024];
    // The name can come from the request, so quotes and backslashes in it must be escaped before
    // it is put into the JSON reply.
    psx_debug_json_escape(esc, name);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, esc, (int)entries);
}
