// CD-ROM, movie and sound commands: the controller, the disc-load speed
// knobs (turbo_loads, cdrom_instant_rate), the MDEC decoder and the SPU.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/function_entry.h"
#include "core/irq.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "frontend/frame.h"
#include "frontend/host.h"

namespace {

int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Trace kinds index this table, so the order of the names must follow the kind numbers. A kind of
// 12 or more reads the same as kind 0, "unknown".
const char *mdec_kind_name(uint32_t k) {
    static const char *const names[12] = {"unknown",     "reset",        "ctrl_write",   "cmd_begin",
                                          "cmd_done",    "decode_done",  "dma_in_start", "dma_in_end",
                                          "dma_out_start", "dma_out_end", "output_drained", "read_underflow"};
    return k < 12 ? names[k] : "unknown";
}

// Kind 0 and any number past the table both show as "?".
const char *spu_kind_name(uint32_t k) {
    static const char *const names[5] = {"?", "KEYON", "KEYOFF", "END_STOP", "END_LOOP"};
    return k < 5 ? names[k] : "?";
}

}  // namespace

// Doubles as a query: without n the default of -1 matches neither accepted value, so nothing
// changes. Any value other than 0 or 1 is ignored without an error, so a client should check
// "enabled" in the reply, which is read after the change.
void psx_debug_cmd_turbo_loads(int32_t id, const char *line) {
    const int32_t n = psx_debug_arg_int(line, "n", -1);
    if (n == 0 || n == 1) g_psx_turbo_loads_enabled = n;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}",
                    id, g_psx_turbo_loads_enabled, psx_cdrom_load_active(), psx_boot_trigger_reached(),
                    (unsigned long long)g_psx_turbo_frames);
}

// Only a positive n is passed on; a missing, zero or negative one leaves the rate alone. The reply
// asks the controller for its rate instead of echoing n, so it shows what is really in force.
void psx_debug_cmd_cdrom_instant_rate(int32_t id, const char *line) {
    const int32_t n = psx_debug_arg_int(line, "n", 0);
    if (n > 0) psx_cdrom_set_instant_rate(n);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, psx_cdrom_instant_rate());
}

void psx_debug_cmd_cdrom_bursts(int32_t id, const char *line) {
    // The upper limit of 128 equals the size of the array below, so the two must change together.
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 32), 1, 128);
    CdromBurst bursts[128];
    int n = psx_cdrom_bursts_copy(bursts, count);
    // The number returned is forced into 0 to count before it is used as a loop bound over the
    // local array.
    if (n < 0) n = 0;
    if (n > count) n = count;
    char piece[320];
    snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"total\":%u,\"instant_max_per_frame\":%d,\"bursts\":[", id,
             psx_cdrom_burst_count(), psx_cdrom_instant_rate());
    psx_debug_reply_line_checked(piece);
    for (int i = 0; i < n; i++) {
        const CdromBurst &b = bursts[i];
        // The end frame belongs to the burst, hence the + 1: a burst from frame 100 to frame 104
        // lasted 5 frames, and one that starts and ends in frame 100 lasted 1.
        snprintf(piece, sizeof piece,
                 "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,\"rate\":%u,"
                 "\"divisor\":%u}",
                 i ? "," : "", b.start_frame, b.end_frame, b.end_frame - b.start_frame + 1,
                 (unsigned long long)(b.end_tick - b.start_tick), b.sectors, b.rate, b.divisor);
        psx_debug_reply_line_checked(piece);
    }
    psx_debug_reply_line_checked("]}");
}

// Nothing in the controller counts replaced interrupt codes, so this
// reports the zero record.
void psx_debug_cmd_cd_overwrite(int32_t id, const char *) {
    const CdIrqOverwriteLog &l = g_psx_cd_irq_overwrite;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
                    "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
                    id, l.count, (unsigned)l.first.prev_int, (unsigned)l.first.new_int, l.first.frame,
                    (unsigned)l.last.prev_int, (unsigned)l.last.new_int, l.last.frame);
}

// Sends the last tail entries of the disc read log, oldest first, each as its own piece, so no
// buffer has to hold the whole list.
void psx_debug_cmd_cd_read_log(int32_t id, const char *line) {
    const int32_t tail = psx_debug_arg_int(line, "tail", 256);
    const uint32_t total = psx_dma_cd_read_log_count();
    // Held in 64 bits so that it compares correctly with an unsigned 32-bit total; a total above
    // 2^31 - 1 would turn negative in a plain int. A negative tail counts as 0, and no request
    // lists more than 65536.
    int64_t count = tail < 0 ? 0 : tail;
    if (count > (int64_t)total) count = total;
    if (count > 65536) count = 65536;
    char piece[160];
    snprintf(piece, sizeof piece, "{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
             (int)count);
    psx_debug_reply_line_checked(piece);
    int printed = 0;
    // count never exceeds total, so the start cannot wrap. With total 1000 and the default tail of
    // 256 this covers entries 744 to 999.
    for (uint32_t i = total - (uint32_t)count; i < total; i++) {
        // Reset on each pass, so an entry for which the lookup sets no sector address keeps -1 and
        // is skipped, and values from the previous entry cannot leak into it. "count" in the
        // header includes skipped entries, so the list may be shorter.
        int32_t lba = -1;
        uint32_t dest = 0, size = 0;
        psx_dma_cd_read_log_get(i, &lba, &dest, &size);
        if (lba < 0) continue;
        snprintf(piece, sizeof piece, "%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", printed++ ? "," : "", lba,
                 dest, size);
        psx_debug_reply_line_checked(piece);
    }
    psx_debug_reply_line_checked("]}");
}

// Prints one copy of the controller's status. The record is zeroed first, so a field the
// controller does not fill reads as 0 and not as stack contents. The read and seek positions are
// printed in decimal just as stored, with no conversion here.
void psx_debug_cmd_cdrom_state(int32_t id, const char *) {
    CdromStatus s;
    memset(&s, 0, sizeof s);
    psx_cdrom_get_status(&s);
    psx_debug_reply(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,"
        "\"response_read\":%d,\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,"
        "\"sector_size\":%d,\"reading\":%d,\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,"
        "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],"
        "\"pending\":{\"cmd\":\"0x%02X\",\"active\":%d,\"delay\":%d,\"phase\":%d},"
        "\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, (unsigned long long)s.seq, (int)s.has_disc, (unsigned)s.index, (unsigned)s.stat, (unsigned)s.request,
        (unsigned)s.irq_enable, (unsigned)s.irq_flag, (unsigned)s.mode, (int)s.param_count, (int)s.response_read,
        (int)s.response_count, (int)s.sector_available, (int)s.sector_read_pos, (int)s.sector_size, (int)s.reading,
        (int)s.read_minute, (int)s.read_second, (int)s.read_frame, (unsigned)s.read_cmd, s.read_delay,
        (unsigned)s.filter_file, (unsigned)s.filter_channel, (unsigned)s.muted, (unsigned)s.seek_minute,
        (unsigned)s.seek_second, (unsigned)s.seek_frame, (unsigned)s.pending_cmd, (int)s.pending_active,
        s.pending_delay, (int)s.pending_phase, s.last_sector_lba, (int)s.last_sector_size, s.last_sector_frame,
        (unsigned)s.last_sector_mode, (unsigned)s.last_sector_have_raw, s.i_stat);
}

// Gathers what bears on movie playback from several places: the frontend's skip settings, the
// decoder, the disc controller, the interrupt counter and the first pad. Each value comes from its
// own call or global, so this is not a single snapshot of the machine.
void psx_debug_cmd_fmv_state(int32_t id, const char *) {
    int32_t auto_skip = -1;
    uint32_t table = 0, movie = 0;
    // Together with the presets above, this gives the reply defined values even where the frontend
    // sets nothing. The test for null further down covers a frontend that hands back a null path.
    const char *path = "(null)";
    psx_frontend_get_fmv_skip(&auto_skip, &table, &movie, &path);
    MdecStatus m;
    memset(&m, 0, sizeof m);
    psx_mdec_get_status(&m);
    // The configuration path is the user's text: escape it.
    char esc[1024];
    psx_debug_json_escape(esc, path ? path : "(null)");
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_total_table\":"
                    "\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
                    "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
                    "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
                    id, esc, auto_skip, table, movie, psx_mdec_decode_count(), m.decode_macroblocks,
                    m.dma_out_words, psx_cdrom_xa_active(), (unsigned long long)psx_cdrom_dataready_count(),
                    (unsigned long long)g_psx_irq_cdrom_deliver_count, (unsigned)psx_pad_buttons0());
}

// Prints the decoder status from a zeroed record. trace_total is the same counter that bounds the
// sequence numbers in the MDEC trace command, so a client can note it here and later ask for the
// events from that number on with seq_lo.
void psx_debug_cmd_mdec_state(int32_t id, const char *) {
    MdecStatus m;
    memset(&m, 0, sizeof m);
    psx_mdec_get_status(&m);
    psx_debug_reply(
        "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
        "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
        "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
        "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
        "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
        "\"trace_total\":%llu}",
        id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
        m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
        m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
        m.dma_in_words, m.dma_out_words, m.dma_read_underflows, (unsigned long long)psx_mdec_trace_count());
}

// Works on the half-open range from lo to hi, by default the last 256 events. With total 10000 the
// default range is 9744 to 9999. Count then limits how many records are copied out of the range.
// Two allocations are made, and each way out after them frees what it holds.
void psx_debug_cmd_mdec_trace(int32_t id, const char *line) {
    const uint64_t total = psx_mdec_trace_count();
    uint32_t v = 0;
    uint64_t lo = total < 256 ? 0 : total - 256, hi = total;
    if (psx_debug_arg_num(line, "seq_lo", &v) > 0) lo = v;
    // An upper end beyond the newest event is cut to total, so the reply reports the range really
    // used.
    if (psx_debug_arg_num(line, "seq_hi", &v) > 0) hi = v < total ? v : total;
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 256), 1, 4096);
    // Events more than 4096 back are treated as gone. With total 10000 the oldest is 5904, so
    // seq_lo = 100 is raised to 5904, and the reply shows that raised value as seq_lo.
    const uint64_t oldest = total < 4096 ? 0 : total - 4096;
    if (lo < oldest) lo = oldest;
    MdecTraceEntry *recs = (MdecTraceEntry *)malloc(sizeof(MdecTraceEntry) * (size_t)count);
    if (!recs) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom");
        return;
    }
    uint32_t n = psx_mdec_trace_copy(lo, hi, recs, (uint32_t)count);
    // The records array has room for count entries, so a larger returned number must not become
    // the loop bound.
    if (n > (uint32_t)count) n = (uint32_t)count;
    // A record with all its numbers at full width takes about 315 characters, so 384 each is
    // enough. The extra 256 hold the header and the tail, also when there are no records.
    const size_t cap = (size_t)n * 384u + 256u;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        free(recs);
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
                      "\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)oldest, (unsigned long long)lo,
                      (unsigned long long)hi);
    for (uint32_t i = 0; i < n; i++) {
        if (pos + 128 >= (size_t)n * 384u) break;
        const MdecTraceEntry &e = recs[i];
        psx_debug_buf_add(buf, cap, &pos, 32,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":\"0x%08X\",\"command\":\"0x%08X\","
                          "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
                          "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
                          i ? "," : "", (unsigned long long)e.seq, e.frame, mdec_kind_name(e.kind), e.value,
                          e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks,
                          e.blocks, e.stop_reason, e.underruns);
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "],\"emitted\":%u}", n);
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(recs);
}

// Prints the mixer state and the running counters from a zeroed record. The mask keeps the low 24
// bits, one for each voice; %06X sets only a minimum width and would print higher bits too.
void psx_debug_cmd_spu_status(int32_t id, const char *) {
    SpuStatus s;
    memset(&s, 0, sizeof s);
    psx_spu_get_status(&s);
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"active_mask\":\"0x%06X\",\"main_l\":%d,\"main_r\":%d,"
                    "\"cd_l\":%d,\"cd_r\":%d,\"key_on_count\":%u,\"render_frames\":%llu,\"nonzero_frames\":%llu,"
                    "\"last_peak\":%d,\"peak\":%d,\"cd_frames\":%u,\"cd_push_frames\":%llu,"
                    "\"cd_overflow_frames\":%llu,\"cd_underflow_frames\":%llu}",
                    id, (unsigned)s.ctrl, s.active_mask & 0xFFFFFFu, (int)s.main_l, (int)s.main_r, (int)s.cd_l,
                    (int)s.cd_r, s.key_on_count, (unsigned long long)s.render_frames,
                    (unsigned long long)s.nonzero_frames, s.last_peak, s.peak, s.cd_frames,
                    (unsigned long long)s.cd_push_frames, (unsigned long long)s.cd_overflow_frames,
                    (unsigned long long)s.cd_underflow_frames);
}

void psx_debug_cmd_spu_voices(int32_t id, const char *) {
    constexpr size_t kCap = 8192;
    char *buf = (char *)malloc(kCap);
    if (!buf) {
        // The sound commands report a failed allocation under "err", while the MDEC trace uses
        // "error", so a client has to look for both keys.
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
        return;
    }
    SpuRegs r;
    memset(&r, 0, sizeof r);
    // The shared registers are read once here and each voice by its own call below. The active
    // mask and a voice's "active" value thus come from separate reads.
    psx_spu_get_regs(&r);
    size_t pos = 0;
    psx_debug_buf_add(buf, kCap, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"ctrl\":\"0x%04X\",\"main_l\":\"0x%04X\",\"main_r\":\"0x%04X\","
                      "\"kon\":\"0x%06X\",\"koff\":\"0x%06X\",\"pmon\":\"0x%06X\",\"non\":\"0x%06X\","
                      "\"eon\":\"0x%06X\",\"endx\":\"0x%06X\",\"active_mask\":\"0x%06X\",\"voices\":[",
                      id, (unsigned)r.ctrl, (unsigned)r.main_l, (unsigned)r.main_r, r.kon, r.koff, r.pmon, r.non,
                      r.eon, r.endx, r.active_mask);
    // A voice takes about 250 characters, so all 24 need some 6000 of the 8192 bytes and the loop
    // has no room check of its own. A longer record format would call for a larger kCap.
    for (int32_t v = 0; v < 24; v++) {
        SpuVoiceInfo e;
        // Cleared for each voice, so a field left unset reads as 0 and not as the value of the
        // voice before it.
        memset(&e, 0, sizeof e);
        psx_spu_get_voice(v, &e);
        psx_debug_buf_add(buf, kCap, &pos, 3,
                          "%s{\"v\":%d,\"active\":%d,\"vol_l\":\"0x%04X\",\"vol_r\":\"0x%04X\",\"pitch\":\"0x%04X\","
                          "\"start\":\"0x%05X\",\"loop\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\","
                          "\"cur_addr\":\"0x%05X\",\"repeat_addr\":\"0x%05X\",\"flags\":\"0x%02X\","
                          "\"sample_idx\":%d,\"phase\":\"0x%04X\"}",
                          v ? "," : "", v, (int)e.active, (unsigned)e.vol_l, (unsigned)e.vol_r, (unsigned)e.pitch,
                          e.start, e.loop, (unsigned)e.adsr_lo, (unsigned)e.adsr_hi, e.cur_addr, e.repeat_addr,
                          (unsigned)e.flags, e.sample_idx, (unsigned)e.phase);
    }
    psx_debug_buf_add(buf, kCap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

// Copies up to count key and end events from the sound unit, then formats the copy. The event
// array and the text buffer are both held until the reply has gone out, and a failure to get the
// second frees the first.
void psx_debug_cmd_spu_events(int32_t id, const char *line) {
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 256), 1, 4096);
    SpuEvent *ev = (SpuEvent *)malloc(sizeof(SpuEvent) * (size_t)count);
    if (!ev) {
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
        return;
    }
    uint32_t n = psx_spu_events_copy(ev, (uint32_t)count);
    // Keeps the loop and the buffer size within the array just allocated, whatever number the copy
    // returns.
    if (n > (uint32_t)count) n = (uint32_t)count;
    // Each event gets 256 bytes, more than its fixed fields need, and the one extra share holds
    // the header and closing brackets. With no events the buffer is still 256 bytes and the reply
    // carries an empty list.
    const size_t cap = ((size_t)n + 1u) * 256u;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        free(ev);
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"err\":\"alloc\"}", id);
        return;
    }
    size_t pos = 0;
    // "total" is the sound unit's own event counter, read after the copy was made, while "count"
    // is the number of events listed in this reply.
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%u,\"events\":[", id,
                      (unsigned long long)psx_spu_event_count(), n);
    for (uint32_t i = 0; i < n; i++) {
        const SpuEvent &e = ev[i];
        psx_debug_buf_add(buf, cap, &pos, 3,
                          "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"v\":%d,\"pitch\":\"0x%04X\","
                          "\"addr\":\"0x%05X\",\"adsr_lo\":\"0x%04X\",\"adsr_hi\":\"0x%04X\",\"vol_l\":\"0x%04X\","
                          "\"vol_r\":\"0x%04X\"}",
                          i ? "," : "", (unsigned long long)e.seq, e.frame, spu_kind_name(e.kind), (int)e.v,
                          (unsigned)e.pitch, e.addr, (unsigned)e.adsr_lo, (unsigned)e.adsr_hi, (unsigned)e.vol_l,
                          (unsigned)e.vol_r);
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(ev);
}
