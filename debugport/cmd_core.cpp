// The diagnostics core's commands: the freeze status, the small rings of the
// interrupt service and the watched RAM word, the cycle watch, the DMA
// state, the device-event and parity trace controls, and quit.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/dispatch.h"
#include "core/dispatch_miss.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/precise_slice.h"
#include "core/sched.h"
#include "debugport/debug.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "diagnostics/crash.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"

namespace {

// At most this many distinct functions are counted at once. In psx_debug_cmd_freeze_check further
// ones compete for the slot with the lowest count.
constexpr int32_t kHistSlots = 16;

struct Hist {
    uint32_t func;
    uint32_t count;
};

}  // namespace

void psx_debug_cmd_synth_recurse(int32_t, const char *) {}

// Reached only through the execute seam: the IO thread answers "ping"
// lines itself.
void psx_debug_cmd_ping(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"frame\":%llu,\"dispatch_miss_total\":%llu,\"dispatch_miss_unique\":%d}",
                    id, (unsigned long long)g_psx_frame_count, (unsigned long long)psx_trace_dispatch_miss_total(),
                    g_psx_dispatch_miss_unique);
}

// Sends the cycle watch's reply in pieces: the head with the settings, one piece for each recorded
// hit, then the closing brackets. No buffer has to hold the whole list, so small stack arrays are
// enough.
void psx_debug_cmd_cyc_watch_dump(int32_t id, const char *) {
    // The addresses that were set are kept as their physical form.
    const uint32_t anchor = g_psx_cyc_watch_anchor_phys, end = g_psx_cyc_watch_end_phys;
    char head[512];
    // Both forms of each address print the same value, because just the physical one is kept.
    // "region" is 1 once an end address other than zero is set.
    snprintf(head, sizeof head,
             "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
             "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
             id, anchor, anchor, end, end, end != 0 ? 1 : 0, g_psx_cyc_watch_armed ? 1 : 0, g_psx_cyc_watch_max,
             g_psx_cyc_watch_count);
    psx_debug_reply_line_checked(head);
    // The hit count is capped before it is used to index the array. "hits" in the head is sent
    // uncapped, so it can be larger than the number of entries that follow.
    const uint32_t n = g_psx_cyc_watch_count < PSX_CYC_WATCH_MAX ? g_psx_cyc_watch_count : PSX_CYC_WATCH_MAX;
    for (uint32_t i = 0; i < n; i++) {
        const CycWatchHit &h = g_psx_cyc_watch_hits[i];
        char item[128];
        // The longest item is 73 characters, with ten-digit and twenty-digit numbers, so 128 bytes
        // never cut one short. The comma goes before each item but the first.
        snprintf(item, sizeof item, "%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.index,
                 h.phys, (unsigned long long)h.value);
        psx_debug_reply_line_checked(item);
    }
    psx_debug_reply_line_checked("]}");
}

// Dumps the interrupt trace ring, oldest kept entry first. The whole reply is built in one buffer
// and sent once at the end, unlike the cycle watch's.
void psx_debug_cmd_irqctx_ring(int32_t id, const char *) {
    // Static because of its size, so two calls must not run at the same time. Each call starts
    // again at position 0 and overwrites the last reply.
    static char buf[49152];
    size_t pos = 0;
    const uint64_t total = g_psx_irq_trace_seq;
    psx_debug_buf_add(buf, sizeof buf, &pos, 3, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      (unsigned long long)total);
    // The sequence number counts all entries so far, not those still held. Before the ring has
    // filled once, just the first "total" slots are read; afterwards, one full ring's worth.
    const uint64_t n = total < PSX_IRQ_TRACE_SIZE ? total : PSX_IRQ_TRACE_SIZE;
    for (uint64_t k = total - n; k < total; k++) {
        const IrqTraceEntry &e = g_psx_irq_trace[k % PSX_IRQ_TRACE_SIZE];
        // Entries may fill 48640 of the 49152 bytes, which keeps 512 back so that the closing
        // brackets still fit. When an entry does not fit the loop ends. As the walk goes from old
        // to new, the newest entries are the ones left out, and "total" still tells how many were
        // recorded.
        if (!psx_debug_buf_add(
                buf, 48640, &pos, 3,
                "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
                "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
                "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
                "\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\",\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\","
                "\"redirects\":%u}",
                k == total - n ? "" : ",", (unsigned long long)e.seq, (unsigned long long)e.cycle, e.frame, e.vblank,
                e.d44, e.cdrom_active, e.dma_depth, e.sr, e.istat, e.imask, e.take_pc, e.real_epc, e.exit_pc,
                e.exit_reason, e.same_thread, e.restored, e.v1_exit, e.v1_saved, e.ra_exit, e.ra_saved,
                (uint32_t)e.redirects))
            break;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

// Dumps the writes to the watched word in the same way as the interrupt trace: the newest 32 at
// most, oldest first, each with the old and new value and the DMA state noted with it.
void psx_debug_cmd_d44_ring(int32_t id, const char *) {
    static char buf[8192];
    size_t pos = 0;
    const uint64_t total = g_psx_d44_ring_seq;
    psx_debug_buf_add(buf, sizeof buf, &pos, 3, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id,
                      (unsigned long long)total);
    // With total 40, n is 32 and k runs from 8 to 39, reading slots 8 to 31 and then 0 to 7. The
    // literal 32 here and in the index below must match the size of the ring.
    const uint64_t n = total < 32 ? total : 32;
    for (uint64_t k = total - n; k < total; k++) {
        const WatchedWordWrite &e = g_psx_d44_ring[k % 32];
        // The limit of 7936 leaves 256 of the 8192 bytes for the closing brackets.
        if (!psx_debug_buf_add(buf, 7936, &pos, 3,
                               "%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
                               "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
                               k == total - n ? "" : ",", (unsigned long long)e.seq, e.frame, e.old_value, e.new_value,
                               e.store_pc, e.dma_depth, e.dma_channel, e.dma_addr, e.dma_bcr))
            break;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

// Collects interrupt, serial, dirty-RAM, slice and scheduler counters together with a histogram of
// the functions entered lately, all in one reply. Two calls a moment apart show which counters
// still move. The optional "window" sets how many of the latest function entries are counted.
void psx_debug_cmd_freeze_check(int32_t id, const char *line) {
    int32_t window = psx_debug_arg_int(line, "window", 256);
    // A window of 1 to 65536 keeps the unsigned arithmetic below valid and bounds the time spent
    // in the histogram loop.
    if (window < 1) window = 1;
    if (window > 65536) window = 65536;
    uint64_t checks = 0, holdoff = 0, entries = 0, reentry = 0;
    int32_t idle = 0;
    uint32_t in_handler = 0;
    // Some of these go out under other names: idle as "dispatch_count", in_handler as
    // "in_exception" and holdoff as "post_exception_cooldown".
    psx_irq_stats(&checks, &idle, &in_handler, &holdoff, &entries, &reentry);
    int32_t sio_pending = 0, sio_countdown = 0, sio_card = 0;
    uint16_t sio_stat = 0, sio_ctrl = 0;
    psx_sio_get_irq_state(&sio_pending, &sio_countdown, &sio_stat, &sio_ctrl, &sio_card);
    const SioIrqLogEntry *ring = nullptr;
    uint32_t sio_pos = 0;
    // The reply uses just the returned total. The ring pointer and position are there to receive
    // the call's other results.
    const uint32_t sio_total = psx_sio_irq_log_get(&ring, &sio_pos);

    // Histogram of the functions entered in the window.
    Hist hist[kHistSlots];
    int32_t slots = 0;
    uint32_t fmin = 0, fmax = 0, recent = 0;
    const FnEntryRecord *fr = g_psx_fn_entry_ring;
    const uint64_t total = g_psx_fn_entry_total;
    // Without a ring, or before the first entry, the minimum, maximum and recent count stay 0 and
    // the histogram is empty.
    if (fr && total > 0) {
        // With total 1000 and window 256, from is 744 and the loop reads entries 744 to 999. With
        // total 100 it starts at 0.
        const uint64_t from = total > (uint64_t)window ? total - (uint64_t)window : 0;
        // Starting at the highest value lets the first function become the minimum.
        fmin = 0xFFFFFFFFu;
        for (uint64_t k = from; k < total; k++) {
            // Masking stands in for a modulo, which holds only while PSX_FN_ENTRY_RING is a power
            // of two.
            const uint32_t f = fr[k & (PSX_FN_ENTRY_RING - 1)].func;
            recent++;
            if (f < fmin) fmin = f;
            if (f > fmax) fmax = f;
            int32_t i = 0;
            while (i < slots && hist[i].func != f) i++;
            if (i < slots) {
                hist[i].count++;
            } else if (slots < kHistSlots) {
                hist[slots++] = {f, 1};
            } else {
                // The table is full, so look for the lowest count; on a tie the earlier slot wins.
                int32_t lo = 0;
                for (int32_t j = 1; j < slots; j++)
                    if (hist[j].count < hist[lo].count) lo = j;
                // A newcomer replaces only a function seen once. With counts 5, 1, 1 and so on it
                // takes the second slot. If each slot has 2 or more, the newcomer is dropped.
                // Counts are therefore a lower bound: a function pushed out and seen again starts
                // over at 1.
                if (hist[lo].count <= 1) hist[lo] = {f, 1};
            }
        }
        // Stable: equal counts keep their slot order.
        for (int32_t i = 1; i < slots; i++)
            for (int32_t j = i; j > 0 && hist[j].count > hist[j - 1].count; j--) {
                // Insertion sort, highest count first: 2, 5, 5 becomes 5, 5, 2.
                const Hist t = hist[j];
                hist[j] = hist[j - 1];
                hist[j - 1] = t;
            }
    }
    static char buf[8192];
    size_t pos = 0;
    // The arguments must stay in step with the format string, in order and in width.
    // "async_rfe_set", "paused", "step_count" and "run_to" are filled with literal zeros and carry
    // no state. "client_connected" tells whether the event socket is open.
    psx_debug_buf_add(
        buf, sizeof buf, &pos, 3,
        "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
        "\"dispatch_count\":%u,\"in_exception\":%d,\"post_exception_cooldown\":%d,\"exception_entries\":%llu,"
        "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
        "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":%llu,"
        "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
        "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
        "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
        "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
        "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,\"fn_entry_total\":%llu,"
        "\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%d,\"mc_aborts\":%d,\"mc_read_done\":%d,"
        "\"tx_writes\":%d,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":%d,\"step_count\":%d,\"run_to\":%u,"
        "\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\","
        "\"recent_total\":%u,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\","
        "\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\","
        "\"nestgate_depth\":%llu,\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,"
        "\"hist\":[",
        id, g_psx_last_func_addr, g_psx_last_store_pc, (unsigned long long)checks, (uint32_t)idle, (int32_t)in_handler,
        (int32_t)holdoff, (unsigned long long)entries, (unsigned long long)reentry, sio_pending, sio_countdown,
        sio_stat, sio_ctrl, sio_card, g_psx_i_stat, g_psx_i_mask, g_psx_async_rfe_resume_pc,
        g_psx_dirty_safe_resume_pc, 0ull, (unsigned long long)g_psx_async_rfe_fire_count,
        (unsigned long long)g_psx_reach_dirty_count, (unsigned long long)g_psx_reach_traps_count, g_psx_reach_async_pc,
        (unsigned long long)g_psx_dirty_blocks, (unsigned long long)g_psx_dirty_insns,
        (unsigned long long)g_psx_dirty_aborts, (unsigned long long)g_psx_dirty_guard_yields,
        (unsigned long long)g_psx_slice_fired, (unsigned long long)g_psx_slice_irq_taken, g_psx_slice_block,
        g_psx_slice_first_pc, g_psx_slice_first_insn, g_psx_slice_committed, g_psx_slice_istat, g_psx_slice_imask,
        g_psx_slice_sr, g_psx_slice_entry_deliverable, (unsigned long long)total, sio_total, psx_sio_byte_seq(),
        psx_sio_mc_max_state(), psx_sio_mc_aborts(), psx_sio_mc_read_done(), psx_sio_tx_writes(),
        (unsigned long long)psx_sched_now(), (unsigned long long)g_psx_frame_count, 0, 0, 0u,
        psx_debug_event_socket_open(), window, fmin, fmax, recent, (unsigned long long)g_psx_pczero_count,
        g_psx_pczero_addr, g_psx_pczero_ra, g_psx_pczero_in_exc, g_psx_pczero_async_rfe, g_psx_pczero_dirty_safe,
        (unsigned long long)g_psx_nestgate_depth_count, (unsigned long long)g_psx_nestgate_rfepend_count,
        (unsigned long long)g_psx_nestgate_escreason_count, (unsigned long long)g_psx_nestgate_iec_count);
    // The slots are already sorted, so if room runs out below the 8128 limit, the functions with
    // the lowest counts are lost. The last 64 bytes are kept for the closing brackets.
    for (int32_t i = 0; i < slots; i++)
        if (!psx_debug_buf_add(buf, 8128, &pos, 3, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "",
                               hist[i].func, hist[i].count))
            break;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

void psx_debug_cmd_dma_state(int32_t id, const char *) {
    DmaStatus s;
    // Cleared first, so that a field the status call does not fill is printed as 0 and not as
    // stack garbage.
    memset(&s, 0, sizeof s);
    psx_dma_get_status(&s);
    char buf[2048];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 3, "{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[",
                      id, s.dpcr, s.dicr);
    for (int32_t c = 0; c < 7; c++) {
        const DmaChannelStatus &ch = s.ch[c];
        // The seven channels share 1856 of the 2048 bytes; the other 192 are kept for the closing
        // brackets.
        if (!psx_debug_buf_add(buf, 1856, &pos, 3,
                               "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
                               "\"remaining_words\":%u,\"cycles_accum\":%u}",
                               c ? "," : "", c, ch.madr, ch.bcr, ch.chcr, ch.active, ch.remaining_words, ch.cycles_accum))
            break;
    }
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
}

void psx_debug_cmd_devtrace_ctl(int32_t id, const char *line) {
    // The default of -1 tells a missing "arm" apart from 0, which disarms. Values other than 0 and
    // 1 change nothing, so a request with neither argument just reads the state.
    const int32_t reset = psx_debug_arg_int(line, "reset", 0), arm = psx_debug_arg_int(line, "arm", -1);
    // The clear comes before the arming, so a request with both starts recording from an empty
    // trace.
    if (reset) psx_devtrace_clear();
    if (arm == 0 || arm == 1) psx_devtrace_set_armed(arm);
    // Sent last, so the reply shows the state after the changes.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}\n", id, psx_devtrace_armed(),
                    (unsigned long long)psx_devtrace_total());
}

// Follows the same rules as psx_debug_cmd_devtrace_ctl for "reset" and "arm", and also reports
// whether the parity trace is frozen.
void psx_debug_cmd_parity_ctl(int32_t id, const char *line) {
    const int32_t reset = psx_debug_arg_int(line, "reset", 0), arm = psx_debug_arg_int(line, "arm", -1);
    if (reset) psx_parity_clear();
    if (arm == 0 || arm == 1) psx_parity_set_armed(arm);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}\n", id, psx_parity_armed(),
                    psx_parity_frozen(), (unsigned long long)psx_parity_total());
}

void psx_debug_cmd_quit(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
    // Set before the shutdown steps, so that the exit is already marked as asked for by this
    // command when they run.
    psx_crash_set_exit_origin("tcp_quit");
    // The client gets its reply before the server stops and the run ends.
    psx_debug_finish_request();
    // The hook is optional. If it returns, the server is stopped and the process ends here with
    // status 0.
    if (g_psx_debug_quit_hook) g_psx_debug_quit_hook("tcp_quit");
    psx_debug_server_stop();
    exit(0);
}
