// Serial-port and pad commands: register state and protocol counters, the
// byte trace and interrupt log, the pacing model, the IRQ arming audit, the
// pads and the pad configuration mode (the one knob here).
#include <stdio.h>
#include <string.h>

#include "debugport/cmd_watch.h"
#include "debugport/debug.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "devices/sio.h"

namespace {

// Keeps a requested count within 1..hi, so a zero or negative count still asks for one record.
int32_t clamp_count(int32_t v, int32_t hi) { return v < 1 ? 1 : (v > hi ? hi : v); }

// Maps the numeric stop reason of a burst to its reply text; 0 and unlisted values give "n/a".
const char *break_reason_name(uint64_t r) {
    return r == 1 ? "idle" : r == 2 ? "mode_clear" : r == 3 ? "capped" : "n/a";
}

const char *owner_name(uint64_t o) {
    return o == PSX_SIO_OWNER_NONE ? "none" : o == PSX_SIO_OWNER_CARD ? "card" : o == PSX_SIO_OWNER_PAD ? "pad" : "unknown";
}

// Both dumps list the newest records, oldest first, ending at the ring's
// write position.
PsxRingWalk newest_window(uint32_t total, uint32_t p, uint32_t n, uint32_t capacity) {
    // The subtraction may wrap below zero, and the mask brings it back into the ring, which needs
    // a power-of-two capacity. With capacity 8, p = 2 and n = 5 it gives (2 - 5) & 7 = 5, so the
    // walk covers slots 5, 6, 7, 0 and 1. The caller must keep n at or below both total and
    // capacity.
    PsxRingWalk w;
    w.capacity = capacity;
    w.lo = total - n;
    w.hi = total;
    w.slot_lo = (int64_t)((p - n) & (capacity - 1));
    return w;
}

}  // namespace

// Takes one snapshot of the port registers and the counters through their getters and sends it as
// a single reply. The received byte is masked to 8 bits to fit its two-digit field.
void psx_debug_cmd_sio_state(int32_t id, const char *) {
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
                    "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,"
                    "\"mc_read_done\":%d,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,"
                    "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,"
                    "\"last_ctrl_on_tx\":\"0x%04X\"}",
                    id, (unsigned)psx_sio_stat(), (unsigned)psx_sio_ctrl(), (unsigned)(psx_sio_rx() & 0xFF),
                    (unsigned)psx_pad_buttons0(), psx_sio_mc_probes(), psx_sio_mc_acks(), psx_sio_mc_cmds(),
                    psx_sio_mc_reads(), psx_sio_mc_read_done(), psx_sio_mc_last_caller(), psx_sio_mc_aborts(),
                    psx_sio_mc_abort_state(), (unsigned)psx_sio_mc_abort_ctrl(), psx_sio_mc_max_state(),
                    psx_sio_tx_writes(), psx_sio_tx_gated(), (unsigned)psx_sio_last_ctrl_on_tx());
}

// Sends the reply in parts: a head that opens the entries array, one piece per record from the
// walk, then the closing brackets. No return may be added between the head and the tail, or the
// client is left with unfinished JSON.
void psx_debug_cmd_sio_trace(int32_t id, const char *line) {
    // The ring size is the upper limit, which keeps n within what newest_window can address.
    const int32_t count = clamp_count(psx_debug_arg_int(line, "count", 64), (int32_t)PSX_SIO_TRACE_RING);
    const SioByteTraceEntry *ring = nullptr;
    uint32_t p = 0;
    const uint32_t total = psx_sio_trace_get(&ring, &p);
    uint32_t n = total < (uint32_t)count ? total : (uint32_t)count;
    // Without a ring the window is empty, so the walk has no record to read and the client gets an
    // empty list.
    if (!ring) n = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total, (int)n);
    psx_dump::piece_walk(ring, newest_window(total, p, n, PSX_SIO_TRACE_RING), true, psx_dump::All(),
                         [](char *b, size_t c, size_t *pos, const SioByteTraceEntry &e, bool) {
                             return psx_debug_print_sio_byte(b, c, pos, &e);
                         });
    psx_debug_reply_line_checked("]}");
}

// Works like the byte trace, with a source filter on top. The filter is applied inside the newest
// window and does not reach further back for more matches: with count 64 and 10 matching records
// among those 64, shown is 64 and emitted is 10.
void psx_debug_cmd_sio_irq_dump(int32_t id, const char *line) {
    const int32_t count = clamp_count(psx_debug_arg_int(line, "count", 64), (int32_t)PSX_SIO_IRQ_LOG_RING);
    // A negative src, which is also the default, turns the filter off.
    const int32_t src = psx_debug_arg_int(line, "src", -1);
    const SioIrqLogEntry *ring = nullptr;
    uint32_t p = 0;
    const uint32_t total = psx_sio_irq_log_get(&ring, &p);
    uint32_t shown = total < (uint32_t)count ? total : (uint32_t)count;
    if (!ring) shown = 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%d,\"src_filter\":%d,\"entries\":[", id,
                    total, (int)shown, src);
    const int32_t emitted = psx_dump::piece_walk(
        ring, newest_window(total, p, shown, PSX_SIO_IRQ_LOG_RING), true,
        [src](const SioIrqLogEntry &e, uint64_t) { return src < 0 || e.src == (uint32_t)src; },
        [](char *b, size_t c, size_t *pos, const SioIrqLogEntry &e, bool) { return psx_debug_print_sio_irq(b, c, pos, &e); });
    // The number of entries sent is known after the walk, so it goes in the tail while shown goes
    // in the head.
    psx_debug_reply("],\"emitted\":%d}", emitted);
}

// The struct is zeroed before the getter fills it, so a field the getter left alone would read as
// 0 and not as stack contents. The same is done for the arming audit and the pacing state.
void psx_debug_cmd_sio_burst_stats(int32_t id, const char *) {
    SioBurstStats s;
    memset(&s, 0, sizeof s);
    psx_sio_burst_stats_get(&s);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
                    "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
                    "\"last_break_reason\":\"%s\"}",
                    id, (unsigned long long)s.calls, (unsigned long long)s.iterations_total,
                    (unsigned long long)s.iteration_max, (unsigned long long)s.idle_breaks,
                    (unsigned long long)s.mode_clear_breaks, (unsigned long long)s.capped_breaks,
                    (unsigned long long)s.fires_in_burst, (unsigned long long)s.last_iterations,
                    break_reason_name(s.last_break_reason));
}

// Reports the arming counters per device class as nested objects, built piece by piece in one
// 512-byte buffer that is sent before it is reused.
void psx_debug_cmd_sio_arm_audit(int32_t id, const char *) {
    SioArmAudit a;
    memset(&a, 0, sizeof a);
    psx_sio_arm_audit_get(&a);
    char piece[512];
    snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
             psx_sio_countdown_after_last_card());
    psx_debug_reply_line_checked(piece);
    // Pairs each reply key with its counters; the array order is the order of the keys in the
    // reply.
    const struct {
        const char *name;
        const SioArmAuditEntry *e;
    } devs[3] = {{"card", &a.card}, {"pad", &a.pad}, {"none", &a.none}};
    for (int i = 0; i < 3; i++) {
        // The comma goes out before the second and third object, so none trails the last one.
        if (i) psx_debug_reply_line_checked(",");
        const SioArmAuditEntry &e = *devs[i].e;
        snprintf(piece, sizeof piece,
                 "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                 "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                 devs[i].name, e.tx_total, e.armed, e.no_ack, e.no_ackirqen, e.ctrl_last, e.stat_pre_last,
                 e.stat_post_last);
        psx_debug_reply_line_checked(piece);
    }
    psx_debug_reply_line_checked("}}");
}

// Shows the pacing model in one reply: the byte now shifting, the buffered byte, the acknowledge
// delay, the bus owner and the counters of dropped and promoted writes. The active-timing flag
// comes from a global and not from the snapshot.
void psx_debug_cmd_pace_state(int32_t id, const char *) {
    SioPaceState s;
    memset(&s, 0, sizeof s);
    psx_sio_get_pace(&s);
    psx_debug_reply(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}",
        id, s.model_cycle_paced ? "cycle_paced" : "access_legacy", (unsigned long long)s.sio_quantum_cycles,
        g_psx_sio_timing_active, (unsigned long long)s.shift_active, (unsigned long long)s.shift_remaining,
        (unsigned long long)s.tx_buffered, (unsigned long long)s.ack_active, (unsigned long long)s.ack_remaining,
        owner_name(s.bus_owner), (unsigned long long)s.bus_byte_index, (unsigned long long)s.tx_writes_buffered,
        (unsigned long long)s.dropped_busy, (unsigned long long)s.dropped_cross_device,
        (unsigned long long)s.promotions, (unsigned long long)s.promotions_in_card,
        (unsigned long long)s.pad_bytes_in_card_data, (unsigned long long)s.pad_bytes_cross_device);
}

// Reads both pads once and reports them per slot; the top-level "pad" field repeats slot 0's
// buttons. The input override is reported beside them with its remaining state, without being
// applied here.
void psx_debug_cmd_pad_status(int32_t id, const char *) {
    const int32_t b0 = psx_pad_get_buttons(0), b1 = psx_pad_get_buttons(1);
    // The cast to unsigned and the 16-bit mask keep a negative button value from printing as eight
    // hex digits: -1 shows as 0xFFFF.
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"pad\":\"0x%04X\",\"slot0\":{\"buttons\":\"0x%04X\",\"connected\":%s,"
                    "\"analog\":%s},\"slot1\":{\"buttons\":\"0x%04X\",\"connected\":%s,\"analog\":%s},"
                    "\"override\":%d,\"override_frames\":%d}",
                    id, (unsigned)b0 & 0xFFFFu, (unsigned)b0 & 0xFFFFu, psx_pad_is_connected(0) ? "true" : "false",
                    psx_pad_is_analog(0) ? "true" : "false", (unsigned)b1 & 0xFFFFu,
                    psx_pad_is_connected(1) ? "true" : "false", psx_pad_is_analog(1) ? "true" : "false",
                    g_psx_input_override_buttons, g_psx_input_override_frames);
}

// Query and setter in one. Without "set", or with a negative value, nothing changes and the
// current mode is reported.
void psx_debug_cmd_pad_cfg(int32_t id, const char *line) {
    const int32_t set = psx_debug_arg_int(line, "set", -1);
    if (set >= 0) psx_pad_set_legacy_config(set);
    // Read back after the setter, so the reply shows the mode in force and not the number the
    // client sent.
    const int legacy = psx_pad_legacy_config();
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"legacy_cfg\":%d,\"mode\":\"%s\"}", id, legacy,
                    legacy ? "legacy-0xF3" : "new-state-machine");
}

// No store records serial-port pcs or call chains: both lists stay empty.
void psx_debug_cmd_sio_pc_trace(int32_t id, const char *line) {
    // The arguments are parsed and dropped, so a client may send its usual filters and still
    // receive a well-formed empty reply.
    uint32_t unused = 0;
    (void)psx_debug_arg_int(line, "count", 200);
    (void)psx_debug_arg_hex(line, "addr_lo", &unused);
    (void)psx_debug_arg_hex(line, "addr_hi", &unused);
    char head[128];
    // total and available are constant zeros, which tells a client that there is nothing to page
    // through.
    snprintf(head, sizeof head, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    psx_debug_reply_line_checked(head);
    psx_debug_reply_line_checked("]}");
}

// Gives the same empty answer as the pc trace, sent as one reply because there are no entries to
// stream.
void psx_debug_cmd_chain_trace(int32_t id, const char *line) {
    (void)psx_debug_arg_int(line, "count", 200);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[]}", id, 0ull, 0);
}
