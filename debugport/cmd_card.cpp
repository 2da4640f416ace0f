// Memory-card commands: the slots and their images, the card transactions
// of the serial-port protocol, the card data-write ring and read summary,
// and the card-manager ring. The resets and card_mgr_clear change trace
// state only; no file is touched.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "diagnostics/trace.h"

// The record with sequence number s sits in slot s & (PSX_CARD_MGR_RING - 1), so the ring size has
// to stay a power of two. The trace command compares the number stored in a slot with the one it
// looks for, so code that fills the ring must store each record's own number in seq.
CardMgrRecord g_psx_card_mgr_ring[PSX_CARD_MGR_RING];
// Serves as one past the newest sequence number, not as the number of records still held. Once it
// exceeds the ring size, the oldest record that can be listed is total - PSX_CARD_MGR_RING.
uint64_t g_psx_card_mgr_total;

namespace {

int32_t clamp_i(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

void reply_error(int32_t id, const char *what) {
    psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, what);
}

// Reason codes index the table directly, so the order of the names is part of the reply format. A
// code of 7 or more gives "unknown" instead of reading past the table.
const char *end_reason_name(uint32_t r) {
    static const char *const names[7] = {"open",         "success",       "abort_reselect", "abort_reset",
                                         "abort_slot",   "abort_bad_cmd", "abort_other"};
    return r < 7 ? names[r] : "unknown";
}

char printable(uint8_t b) { return b >= 32 && b <= 126 ? (char)b : '?'; }

}  // namespace

// Adds one transaction object to a reply that the caller has already begun, in several pieces. The
// caller supplies the comma between objects and sets live for the transaction that is still open.
void psx_debug_card_txn_json(const CardTxn *t, int32_t live) {
    char piece[512];
    snprintf(piece, sizeof piece,
             "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
             "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
             "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
             t->txn_seq, (unsigned)t->slot, (unsigned)t->command, (unsigned)t->sector, (unsigned)t->byte_count,
             (unsigned)t->acks, t->start_byte_seq, t->end_byte_seq, t->start_func, t->end_func,
             end_reason_name(t->end_reason), (unsigned)t->terminal_state, live ? "true" : "false");
    psx_debug_reply_line_checked(piece);
    // Both byte lists stop at 256 entries, while "bytes" in the header keeps the full number. A
    // transaction of 300 bytes reports 300 and lists the first 256 of each direction.
    const uint32_t n = t->byte_count < 256 ? t->byte_count : 256;
    for (int side = 0; side < 2; side++) {
        const uint8_t *bytes = side ? t->received : t->sent;
        for (uint32_t i = 0; i < n; i++) {
            if (i) psx_debug_reply_line_checked(",");
            snprintf(piece, sizeof piece, "\"0x%02X\"", bytes[i]);
            psx_debug_reply_line_checked(piece);
        }
        // Side 0 ends by closing tx and opening rx; side 1 closes rx and the whole object. With no
        // bytes the result is still valid, with two empty lists.
        psx_debug_reply_line_checked(side ? "]}" : "],\"rx\":[");
    }
}

void psx_debug_cmd_mc_status(int32_t id, const char *) {
    char slots[2][1300];
    for (int s = 0; s < 2; s++) {
        const char *path = nullptr;
        // These presets are what the reply shows for any value the status call does not fill in.
        uint8_t magic[2] = {0, 0};
        int32_t present = 0, dirty = 0;
        psx_card_get_status(s, &path, magic, &present, &dirty);
        char esc[1024];
        psx_debug_json_escape(esc, path);
        // The escaped path is at most 1023 characters and the fixed text adds fewer than 100, so a
        // slot fits in 1300 bytes and both slots fit in the 2700 of buf.
        snprintf(slots[s], sizeof slots[s],
                 "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%c%c\",\"magic_hex\":\"%02X%02X\"}",
                 present ? "true" : "false", dirty ? "true" : "false", esc, printable(magic[0]), printable(magic[1]),
                 magic[0], magic[1]);
    }
    char buf[2700];
    snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0], slots[1]);
    psx_debug_reply_line_checked(buf);
}

// Lists the newest writes, oldest first. The count in the reply is the number chosen before the
// entries are formatted; avail and total_seq come straight from the trace.
void psx_debug_cmd_card_data_writes(int32_t id, const char *line) {
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 256), 1, (int32_t)PSX_CARD_WRITE_RING);
    const CardDataWrite *ring = nullptr;
    uint64_t total = 0;
    uint32_t p = 0;
    const uint32_t avail = psx_trace_card_write_get(&ring, &total, &p);
    uint32_t n = avail < (uint32_t)count ? avail : (uint32_t)count;
    // Without a ring there is nothing to index, so no entry is listed, though avail is still
    // reported as it was returned.
    if (!ring) n = 0;
    constexpr size_t kCap = 65536;
    char *buf = (char *)malloc(kCap);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, kCap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[",
                      id, (unsigned long long)total, avail, (int)n);
    // p is taken as the slot after the newest record, so the first one wanted lies n slots back.
    // Adding the ring size first keeps the unsigned difference from wrapping below zero. With p =
    // 3 and n = 5 the walk starts two slots before the end of the ring, then goes on through slots
    // 0, 1 and 2.
    const uint32_t start = (p - n + PSX_CARD_WRITE_RING) % PSX_CARD_WRITE_RING;
    // The last 512 of the 65536 bytes are held back for the entry in progress and the closing
    // brackets. A long list therefore ends early, with its newest entries left out and fewer
    // entries than "count" says.
    for (uint32_t i = 0; i < n && pos < 65024u; i++) {
        const CardDataWrite &w = ring[(start + i) % PSX_CARD_WRITE_RING];
        psx_debug_buf_add(buf, kCap, &pos, 3,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,"
                          "\"mc_state\":%u,\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
                          i ? "," : "", (unsigned long long)w.seq, (unsigned long long)w.cycles, w.addr, w.value,
                          (unsigned)w.width, (unsigned)w.mc_state, (unsigned)w.mc_idx, (unsigned)w.slot, w.store_pc,
                          w.func);
    }
    psx_debug_buf_add(buf, kCap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_card_data_writes_reset(int32_t id, const char *) {
    psx_trace_card_write_reset();
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

// The summaries are read from index 0 upwards with no wrap, unlike the write ring, so there is no
// start position to work out.
void psx_debug_cmd_card_read_summary(int32_t id, const char *) {
    const CardReadSummary *e = nullptr;
    uint32_t n = psx_trace_card_read_get(&e);
    if (!e) n = 0;
    if (n > PSX_CARD_READ_MAX) n = PSX_CARD_READ_MAX;
    constexpr size_t kCap = 16384;
    char *buf = (char *)malloc(kCap);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, kCap, &pos, 0, "{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, n,
                      (int)PSX_CARD_READ_MAX);
    // Same 512-byte margin as in the write list: no new entry starts once pos reaches 15872 of
    // 16384.
    for (uint32_t i = 0; i < n && pos <= 15871u; i++) {
        char peek[33];
        // Each call writes two digits and a terminator, and the next call overwrites that
        // terminator. Sixteen bytes give 32 digits, which with the last terminator fill the 33
        // characters of peek.
        for (int b = 0; b < 16; b++) snprintf(peek + 2 * b, 3, "%02X", e[i].data[b]);
        psx_debug_buf_add(buf, kCap, &pos, 3,
                          "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,"
                          "\"checksum\":\"0x%02X\",\"data_idx\":%u,\"current_func\":\"0x%08X\","
                          "\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\",\"data_peek\":\"%s\"}",
                          i ? "," : "", (unsigned long long)e[i].seq, (unsigned long long)e[i].cycles,
                          (unsigned)e[i].slot, (unsigned)e[i].cmd, (unsigned)e[i].sector, (unsigned)e[i].checksum,
                          (unsigned)e[i].data_idx, e[i].func, e[i].pc, e[i].dest_ram, peek);
    }
    psx_debug_buf_add(buf, kCap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_card_read_summary_reset(int32_t id, const char *) {
    psx_trace_card_read_reset();
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

// Sends the newest closed transactions, oldest first, then the open one if there is one. The open
// one comes on top of count, so count = 16 can yield 17 objects. A negative slot, the default,
// means both slots.
void psx_debug_cmd_card_txn_dump(int32_t id, const char *line) {
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 16), 1, (int32_t)PSX_CARD_TXN_RING);
    const int32_t slot = psx_debug_arg_int(line, "slot", -1);
    const CardTxn *ring = nullptr;
    uint32_t p = 0;
    int32_t armed = 0;
    const uint32_t total = psx_card_txn_get(&ring, &p, &armed);
    uint32_t n = total < (uint32_t)count ? total : (uint32_t)count;
    if (!ring) n = 0;
    const CardTxn *open = psx_card_txn_current();
    char piece[256];
    snprintf(piece, sizeof piece,
             "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[",
             id, total, open ? "true" : "false", slot, (int)n);
    psx_debug_reply_line_checked(piece);
    int emitted = 0;
    // The mask stands in for a modulo, so this ring size must be a power of two as well. With p =
    // 2 and n = 4 the slots visited are the last two of the ring, then 0 and 1.
    const uint32_t start = (p - n + PSX_CARD_TXN_RING) & (PSX_CARD_TXN_RING - 1);
    // The extra pass at i == n is the open transaction; a null pointer there ends the loop.
    for (uint32_t i = 0; i <= n; i++) {
        const CardTxn *t = i < n ? &ring[(start + i) & (PSX_CARD_TXN_RING - 1)] : open;
        if (!t) break;
        // The slot filter runs after the newest n were picked, so it thins that window rather than
        // searching further back. "count" is the size before filtering and "emitted" the number
        // really sent.
        if (slot >= 0 && t->slot != (uint32_t)slot) continue;
        if (emitted++) psx_debug_reply_line_checked(",");
        psx_debug_card_txn_json(t, i == n);
    }
    snprintf(piece, sizeof piece, "],\"emitted\":%d}", emitted);
    psx_debug_reply_line_checked(piece);
}

// Picks a window of sequence numbers ending just below before, or at the newest record when before
// is negative or not below total. With total 1000, all still held, before = 600 and count = 100
// select 500 to 599. Passing the lowest number received as the next before steps back a page. A
// nonzero newest reverses the order only, not the selection.
void psx_debug_cmd_card_mgr_trace(int32_t id, const char *line) {
    const int32_t count = clamp_i(psx_debug_arg_int(line, "count", 256), 1, (int32_t)PSX_CARD_MGR_RING);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0), before = psx_debug_arg_int(line, "before", -1);
    const uint64_t total = g_psx_card_mgr_total;
    const uint64_t oldest = total < PSX_CARD_MGR_RING ? 0 : total - PSX_CARD_MGR_RING;
    uint64_t end = before >= 0 && (uint64_t)before < total ? (uint64_t)before : total;
    // A before older than the whole ring would make end - oldest wrap to a huge unsigned number;
    // raising end to oldest gives an empty list instead.
    if (end < oldest) end = oldest;
    const uint64_t k = end - oldest;
    uint64_t n, first;
    if (k < (uint64_t)count) {
        n = k;
        first = oldest;
    } else {
        n = (uint64_t)count;
        first = end - n;
    }
    const size_t cap = (size_t)n * 688u + 256u;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        reply_error(id, "oom");
        return;
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    int printed = 0;
    for (uint64_t i = 0; i < n && pos + 688u < cap; i++) {
        const uint64_t seq = newest ? end - 1 - i : first + i;
        const CardMgrRecord &r = g_psx_card_mgr_ring[seq & (PSX_CARD_MGR_RING - 1)];
        // The slot holds a record with another number, so it is not the one asked for. Since
        // entries can be skipped here, the comma depends on printed and not on i.
        if (r.seq != seq) continue;
        const uint32_t *w = r.words;
        psx_debug_buf_add(
            buf, cap, &pos, 3,
            "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
            "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"v0\":\"0x%08X\",\"t0\":\"0x%08X\","
            "\"t1\":\"0x%08X\",\"s9f20\":\"0x%08X\",\"s9f24\":\"0x%08X\",\"s9f28\":\"0x%08X\",\"s9f2c\":\"0x%08X\","
            "\"s9f30\":\"0x%08X\",\"s9f34\":\"0x%08X\",\"s7258\":\"0x%08X\",\"s725c\":\"0x%08X\",\"s7264\":\"0x%08X\","
            "\"s74bc\":\"0x%08X\",\"s7500\":\"0x%08X\",\"s7504\":\"0x%08X\",\"s7508\":\"0x%08X\",\"s750c\":\"0x%08X\","
            "\"s7510\":\"0x%08X\",\"s7514\":\"0x%08X\",\"s7518\":\"0x%08X\",\"s751c\":\"0x%08X\",\"s7520\":\"0x%08X\","
            "\"s7528\":\"0x%08X\",\"s752c\":\"0x%08X\",\"s7558\":\"0x%08X\",\"s7568\":\"0x%08X\",\"s756c\":\"0x%08X\"}",
            printed++ ? "," : "", (unsigned long long)r.seq, (unsigned)r.src, r.rep, r.frame, r.func, r.pc, r.ra, r.a0,
            r.a1, r.a2, r.a3, r.v0, r.t0, r.t1, w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10],
            w[11], w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23]);
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_card_mgr_clear(int32_t id, const char *) {
    // With the total at 0 the trace command finds an empty window, so the zeroed records, whose
    // seq is also 0, are not listed as record 0.
    g_psx_card_mgr_total = 0;
    memset(g_psx_card_mgr_ring, 0, sizeof g_psx_card_mgr_ring);
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

// Nothing fills this card trace; the reply keeps its form with no entries.
void psx_debug_cmd_card_trace_dump(int32_t id, const char *line) {
    // Only the upper end is limited, and the value is echoed in the reply. The address arguments
    // affect "filtered" alone: it is 1 if looking up either of them returns nonzero, and the
    // parsed number is dropped.
    int32_t count = psx_debug_arg_int(line, "count", 200);
    if (count > 65536) count = 65536;
    uint32_t v = 0;
    const int32_t filtered =
        (psx_debug_arg_num(line, "addr_lo", &v) != 0 || psx_debug_arg_num(line, "addr_hi", &v) != 0) ? 1 : 0;
    psx_debug_reply("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id, 0ull,
                    count, filtered);
}
