// Debug trace rings. The thread and restore traces are static; the write
// traces (about 120 MB together), the function-entry ring and the frame
// history are mapped on request, so a run without the debug server pays
// nothing for them. Nothing in this build feeds the thread, restore, write
// or function-entry rings: their hooks stay empty and the rings print empty.
#include "diagnostics/trace_rings.h"

#include <cstring>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/sched.h"
#include "devices/sio.h"
#include "diagnostics/json_buf.h"
#include "diagnostics/latency.h"
#include "diagnostics/peek.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "platform/memory.h"

ThreadTraceRecord g_psx_thread_trace_ring[PSX_THREAD_TRACE_RING];
// The number the next record would get, which is also how many were recorded so far. The dump
// takes it as the open end of its window.
uint64_t g_psx_thread_trace_total = 0;
RestoreTraceRecord g_psx_restore_trace_ring[PSX_RESTORE_TRACE_RING];
uint64_t g_psx_restore_trace_total = 0;

AllWriteRecord *g_psx_wtrace_all_ring = nullptr;
uint64_t g_psx_wtrace_all_total = 0;
// Write position, kept beside the total; the dump uses it to find the oldest wanted slot once the
// ring has wrapped.
uint32_t g_psx_wtrace_all_index = 0;
// The ranged write trace and the read trace live with their feeds in
// trace.cpp, so the store path does not link the rest of these rings.
FnEntryRecord *g_psx_fn_entry_ring = nullptr;
uint64_t g_psx_fn_entry_total = 0;
FrameHistoryRecord *g_psx_frame_record_ring = nullptr;
// One past the newest recorded frame, not a tally of records: recording that starts late makes it
// jump straight to that frame number plus one.
uint64_t g_psx_frame_record_count = 0;
FrameTimingSide *g_psx_frame_timing_side = nullptr;

uint32_t g_psx_snapshot_addr[4] = {0, 0, 0, 0};
// Paired with g_psx_snapshot_addr by position; a window is copied only when it is active and its
// address is not zero.
int32_t g_psx_snapshot_active[4] = {0, 0, 0, 0};

BiosCallEntry g_psx_bioscall_ring[PSX_BIOSCALL_RING];
uint64_t g_psx_bioscall_total = 0;
BiosCallSlot g_psx_bioscall_slots[PSX_BIOSCALL_SLOTS];
int32_t g_psx_bioscall_unique = 0;

int32_t psx_trace_rings_map(void) {
    platform_map_once(&g_psx_wtrace_ring, PSX_WTRACE_RING, "write trace");
    platform_map_once(&g_psx_wtrace_all_ring, PSX_WTRACE_ALL_RING, "all-writes trace");
    platform_map_once(&g_psx_fn_entry_ring, PSX_FN_ENTRY_RING, "function-entry ring");
    platform_map_once(&g_psx_rtrace_ring, PSX_RTRACE_RING, "read trace");
    platform_map_once(&g_psx_frame_timing_side, PSX_FRAME_TIMING_SIDE_RING, "frame timing ring");
    // The order matters: psx_trace_frame_record tests only the history ring but writes to both, so
    // the history must not exist without the timing ring. This is also why the result below need
    // not test the timing ring.
    if (g_psx_frame_timing_side) platform_map_once(&g_psx_frame_record_ring, PSX_FRAME_RECORD_RING, "frame history");
    g_psx_trace_hooks_on = 1;
    // Comes after the mapping because stores are routed to the hooked path only while the write
    // trace exists.
    psx_wtrace_ranges_changed();
    return (g_psx_wtrace_ring && g_psx_wtrace_all_ring && g_psx_fn_entry_ring && g_psx_rtrace_ring &&
            g_psx_frame_record_ring)
               ? 1
               : 0;
}

// These names go into JSON unescaped, and the dump cuts them at 64 characters, so a new one must
// be short and free of quotes and backslashes.
const char *psx_debug_thread_trace_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        default: return "unknown";
    }
}

// Numbered separately from the thread trace: kind 2 is "rfe_escape" here but "restore" there.
const char *psx_debug_restore_trace_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "restore_escape";
        case 2: return "rfe_escape";
        case 3: return "restore_resume";
        case 4: return "rfe_resume";
        default: return "unknown";
    }
}

size_t psx_debug_thread_trace_json(char *buf, size_t pos, size_t cap, const ThreadTraceRecord *e, int32_t sep) {
    // Bad arguments or a full buffer give pos back unchanged, so a caller can chain calls by
    // passing on each result.
    if (!buf || !e || pos >= cap) return pos;
    psx_json::Buf b{buf, cap, pos};
    b.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
          "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
          "\"s3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\","
          "\"saved_a2\":\"0x%08X\",\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\","
          "\"saved_s2\":\"0x%08X\",\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\","
          "\"saved_pc\":\"0x%08X\",\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
          "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\","
          "\"frame\":%u,\"in_exc\":%u}",
          sep ? "," : "", (unsigned long long)e->seq, e->kind, psx_debug_thread_trace_kind_name(e->kind),
          e->current_tcb, e->target_tcb, e->current_state, e->target_state, e->current_ptr, e->target_pc, e->func,
          e->store_pc, e->ra, e->sp, e->a0, e->a1, e->a2, e->a3, e->s0, e->s1, e->s2, e->s3, e->sr, e->epc,
          e->saved_a0, e->saved_a1, e->saved_a2, e->saved_a3, e->saved_s0, e->saved_s1, e->saved_s2, e->saved_s3,
          e->saved_sp, e->saved_ra, e->saved_pc, e->saved_sr, e->task_ptr, e->task_state, e->task_mode,
          e->task_submode, e->istat, e->imask, e->frame, (unsigned)e->in_exc);
    return b.off;
}

void psx_trace_frame_record(void) {
    FrameHistoryRecord *ring = g_psx_frame_record_ring;
    const CpuContext *ctx = g_psx_cpu_ctx;
    // Does nothing until the history ring is mapped and a CPU context is published.
    if (!ring || !ctx) return;
    const uint64_t f = g_psx_frame_count;
    FrameHistoryRecord &r = ring[f % PSX_FRAME_RECORD_RING];
    // Clears what the slot held one lap earlier, so fields not set below, such as diff_count and
    // unused windows, read as zero.
    std::memset(&r, 0, sizeof r);
    r.frame = (uint32_t)f;
    // The cleared value 0 would read as a failed verification.
    r.verify = -1;
    std::memcpy(r.gpr, ctx->gpr, sizeof r.gpr);
    r.hi = ctx->hi;
    r.lo = ctx->lo;
    r.sr = ctx->cop0[PSX_COP0_SR];
    r.cause = ctx->cop0[PSX_COP0_CAUSE];
    r.epc = ctx->cop0[PSX_COP0_EPC];
    r.i_stat = g_psx_i_stat;
    r.i_mask = g_psx_i_mask;
    DisplayInfo d{};
    psx_gpu_get_display_info(&d);
    r.x = (uint16_t)d.x;
    r.y = (uint16_t)d.y;
    r.w = (uint16_t)d.width;
    r.h = (uint16_t)d.height;
    r.off = d.disabled ? 1 : 0;
    r.pad = psx_pad_buttons0();
    r.sio_stat = psx_sio_stat();
    r.sio_ctrl = psx_sio_ctrl();
    r.total_dispatches = f;
    // Fits the 32-byte field with its terminating zero and contains only characters that the
    // dump's filter lets through.
    std::strcpy(r.last_func, "(no tracking)");
    for (int i = 0; i < 4; i++) {
        const uint32_t a = g_psx_snapshot_addr[i];
        if (!g_psx_snapshot_active[i] || !a) continue;
        r.win_addr[i] = a;
        // Peeked, never through the bus: a window over I/O reads zeros.
        for (uint32_t k = 0; k < 128; k++) r.win[i][k] = psx_diag_peek8(a + k);
    }
    // Published last, with release, so that a reader who sees the new count also sees the filled
    // record.
    __atomic_store_n(&g_psx_frame_record_count, f + 1, __ATOMIC_RELEASE);

    // The host timing of the frame before, from its latency record.
    FrameTimingSide &t = g_psx_frame_timing_side[f % PSX_FRAME_TIMING_SIDE_RING];
    t = FrameTimingSide{};
    t.frame = f + 1;
    const uint64_t n = psx_latency_count();
    FrameTiming cur{}, prev{};
    // Record n - 1 is the latest one begun. With no records, or when it cannot be read, the tick
    // fields keep their zeros.
    if (n && psx_latency_get(n - 1, &cur)) {
        t.input_ticks = cur.stamps[0];
        t.paced_ticks = cur.stamps[1];
        t.swap_begin_ticks = cur.stamps[2];
        t.swap_end_ticks = cur.stamps[3];
        // A missing or later previous stamp would make the unsigned difference meaningless, so the
        // period stays 0 for unknown. Stamps of 1000 and 17000 give 16000.
        if (n > 1 && psx_latency_get(n - 2, &prev) && prev.stamps[0] && cur.stamps[0] >= prev.stamps[0])
            t.period_ticks = cur.stamps[0] - prev.stamps[0];
    }
    t.frequency = psx_latency_frequency();
    t.counter = n;
    t.cycles = psx_sched_now();
}

void psx_trace_bios_call_log(uint32_t table, uint32_t index, uint32_t func, uint32_t a0, uint32_t a1, uint32_t a2,
                             uint32_t a3, uint32_t ra) {
    const uint64_t seq = g_psx_bioscall_total;
    // The mask equals seq mod size only because the size is a power of two; entry 65536 goes back
    // to slot 0.
    BiosCallEntry &e = g_psx_bioscall_ring[seq & (PSX_BIOSCALL_RING - 1)];
    // Filled by position, so the order must match the fields of BiosCallEntry.
    e = BiosCallEntry{seq, table, index, func, a0, a1, a2, a3, ra, g_psx_last_func_addr,
                      (uint32_t)g_psx_frame_count, (uint8_t)(psx_irq_in_handler() ? 1 : 0)};
    g_psx_bioscall_total = seq + 1;
    // Spreads the pairs over the table: table 0xA0 with index 0 starts at slot 40, with index 1 at
    // slot 409 once masked.
    const uint32_t start = (table >> 2) ^ (index * 0x9E3779B1u);
    // Tries the following slots in turn, wrapping at the end, and visits each at most once. If
    // other pairs fill the whole table, the call is still in the log but is not counted.
    for (uint32_t i = 0; i < PSX_BIOSCALL_SLOTS; i++) {
        BiosCallSlot &s = g_psx_bioscall_slots[(start + i) & (PSX_BIOSCALL_SLOTS - 1)];
        // The count test keeps an empty, zeroed slot from passing for the pair (0, 0).
        if (s.count && s.table == table && s.index == index) {
            s.count++;
            return;
        }
        // An empty slot means the pair has not been seen, as it would have been placed here at the
        // latest.
        if (!s.count) {
            s = BiosCallSlot{table, index, 1};
            g_psx_bioscall_unique++;
            return;
        }
    }
}
