// Memory-card image, CD-ROM sector and CD-ROM command history commands.
// Each reply is built in a heap buffer and appended whole.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "devices/cdrom.h"
#include "devices/dma.h"
#include "devices/memcard.h"

namespace {

// Dumps memory-card bytes, CD-ROM sector bytes and the DMA and CD-ROM history rings as JSON. The
// two byte dumps copy into a buffer and print it through add_hex_tail. Each history handler
// fetches a ring pointer and its total, works out the oldest sequence number still held, opens the
// text with open_history, and describes the range with seq_walk. print_walk then applies a filter
// and calls a lambda that appends one record. The handler must close the entries list itself,
// adding the emitted number, before it sends the text.
constexpr uint32_t kCardBytes = 131072;

// Sequence numbers [lo, hi) of a ring whose slots carry their seq.
PsxRingWalk seq_walk(uint64_t capacity, uint64_t lo, uint64_t hi, bool newest, uint64_t count) {
    PsxRingWalk w;
    w.capacity = capacity;
    w.lo = lo;
    w.hi = hi;
    w.newest = newest;
    // Handlers that have already moved lo up to match the requested count pass UINT64_MAX here;
    // the others pass the count itself.
    w.count = count;
    w.check_seq = true;
    return w;
}

using psx_dump::clamp;
using psx_dump::fail;
using psx_dump::Text;

// A history dump's text and its head; false after answering "oom".
bool open_history(int32_t id, Text *t, size_t cap, uint64_t total, uint64_t oldest) {
    if (!t->open(cap)) {
        // The failure is answered here, so a caller must simply return; a second reply would carry
        // the same id. On success the entries array is left open for the caller to fill and close.
        fail(id, "oom");
        return false;
    }
    psx_debug_buf_add(t->buf, t->cap, &t->pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[",
                      id, (unsigned long long)total, (unsigned long long)oldest);
    return true;
}

// Two lower-case hex digits per byte while 4 bytes of room remain, then
// the closing quote and brace.
void add_hex_tail(char *buf, size_t cap, size_t *pos, const uint8_t *bytes, uint32_t n) {
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && *pos + 4 <= cap; i++) {
        // The high half of the byte comes first, so 0xA5 is written as a5.
        buf[(*pos)++] = kDigits[bytes[i] >> 4];
        buf[(*pos)++] = kDigits[bytes[i] & 15];
    }
    psx_debug_buf_add(buf, cap, pos, 0, "\"}");
}

}  // namespace

// Checks the arguments, copies part of a card image into a temporary buffer and prints it as hex.
// bytes is owned here, so each exit after the allocation has to free it.
void psx_debug_cmd_card_buffer_dump(int32_t id, const char *line) {
    const int32_t slot = psx_debug_arg_int(line, "slot", 0), offset = psx_debug_arg_int(line, "offset", 0);
    int32_t len = psx_debug_arg_int(line, "len", 256);
    if (slot != 0 && slot != 1) return fail(id, "bad slot");
    // The cast lets one test catch both ends: -1 becomes 4294967295 and is refused. An offset
    // equal to kCardBytes passes, but leaves nothing to read and ends in the read-failed answer
    // below.
    if ((uint32_t)offset > kCardBytes) return fail(id, "bad offset");
    if (len <= 0) return fail(id, "bad len");
    uint32_t want = (uint32_t)len > kCardBytes ? kCardBytes : (uint32_t)len;
    // Trims the length to what is left of the image: offset 131000 with len 256 gives 72. The
    // offset check above keeps this subtraction from wrapping.
    if (want > kCardBytes - (uint32_t)offset) want = kCardBytes - (uint32_t)offset;
    // malloc(0) may return null, which would be reported as a failed allocation, so an empty
    // request asks for one byte.
    uint8_t *bytes = (uint8_t *)malloc(want ? want : 1);
    if (!bytes) return fail(id, "alloc failed");
    const int got = want ? psx_card_copy_image(slot, (uint32_t)offset, want, bytes) : 0;
    // Covers a failed read as well as the zero-length case, so n below is at least 1.
    if (got <= 0) {
        free(bytes);
        return fail(id, "slot empty or read failed");
    }
    const uint32_t n = (uint32_t)got < want ? (uint32_t)got : want;
    // Two digits per byte plus 256 for the head and the closing: 256 bytes of data give a cap of
    // 768.
    const size_t cap = (size_t)n * 2u + 256u;
    Text t;
    if (!t.open(cap)) {
        free(bytes);
        return fail(id, "alloc failed");
    }
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"",
                      id, slot, offset, (int)n);
    add_hex_tail(t.buf, t.cap, &t.pos, bytes, n);
    t.send();
    free(bytes);
}

// Unlike the card dump, this one corrects arguments and does not refuse them: a negative offset
// becomes 0 and len is forced into 1 to 2340. The reply's len is the number of bytes obtained,
// which may be 0 and then gives an empty hex string.
void psx_debug_cmd_cdrom_sector_dump(int32_t id, const char *line) {
    int32_t offset = psx_debug_arg_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    int32_t len = psx_debug_arg_int(line, "len", 128);
    len = len < 1 ? 1 : (len > 2340 ? 2340 : len);
    // Its size has to match the upper limit of len above, since len is what the sector call is
    // told it may write.
    uint8_t bytes[2340];
    CdromSectorDumpInfo info;
    memset(&info, 0, sizeof info);
    uint32_t n = psx_cdrom_sector_dump((uint32_t)offset, (uint32_t)len, bytes, &info);
    // Keeps the hex loop inside bytes even if a larger number comes back.
    if (n > (uint32_t)len) n = (uint32_t)len;
    const size_t cap = (size_t)n * 2u + 512u;
    Text t;
    if (!t.open(cap)) return fail(id, "oom");
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0,
                      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                      "\"offset\":%d,\"len\":%u,\"hex\":\"",
                      id, (int)info.available, (int)info.read_pos, (int)info.size, info.last_lba, (int)info.last_size,
                      info.last_frame, (unsigned)info.last_mode, (unsigned)info.last_have_raw, offset, n);
    add_hex_tail(t.buf, t.cap, &t.pos, bytes, n);
    t.send();
}

// Prints CD-ROM command records, optionally limited to a range of frames. The whole held range is
// open to the walk, so the filter can reach records older than the last count.
void psx_debug_cmd_cdrom_command_history(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 128), 1, 8192);
    const int32_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1), frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const uint64_t total = psx_cdrom_command_history_get(&ring);
    // cap_ring must match the length of the ring fetched above, because both the oldest sequence
    // number and the walk depend on it.
    const uint64_t cap_ring = 8192, oldest = psx_ring_oldest(total, cap_ring);
    // Each requested record gets 640 bytes. The clamp to at least 1 keeps the unsigned subtraction
    // from wrapping: count = 1 gives limit 256 and cap 896, so the limit sits one record's share
    // below the cap.
    const size_t cap = (size_t)count * 640u + 256u, limit = (size_t)count * 640u - 384u;
    Text t;
    if (!open_history(id, &t, cap, total, oldest)) return;
    const PsxRingWalk w = seq_walk(cap_ring, oldest, total, true, (uint64_t)count);
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit,
        [&](const CdromCommandRecord &r, uint64_t) {
            // Both bounds are inclusive and a negative one is ignored, so frame_lo = 100 with
            // frame_hi = -1 keeps frame 100 and later.
            return !(frame_lo >= 0 && r.frame < (uint32_t)frame_lo) && !(frame_hi >= 0 && r.frame > (uint32_t)frame_hi);
        },
        [&](const CdromCommandRecord &r, uint64_t, bool sep) {
            psx_debug_buf_add(
                t.buf, t.cap, &t.pos, 8,
                "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
                sep ? "," : "", (unsigned long long)r.seq, r.frame,
                r.kind == 'C'   ? "exec"
                : r.kind == 'Q' ? "queued"
                                : "unknown",
                (unsigned)r.cmd, (unsigned)r.param_count);
            // param_count is printed as recorded, but at most 16 parameters are read from the
            // record.
            const uint32_t np = r.param_count < 16 ? r.param_count : 16;
            // The position test stops the list 96 bytes before cap.
            for (uint32_t k = 0; k < np && t.pos < (size_t)count * 640u + 160u; k++)
                psx_debug_buf_add(t.buf, t.cap, &t.pos, 8, "%s\"0x%02X\"", k ? "," : "", (unsigned)r.params[k]);
            psx_debug_buf_add(
                t.buf, t.cap, &t.pos, 8,
                "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\","
                "\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                (unsigned)r.stat, (unsigned)r.request, (unsigned)r.irq_enable, (unsigned)r.irq_flag, (unsigned)r.mode,
                (unsigned)r.seek_msf[0], (unsigned)r.seek_msf[1], (unsigned)r.seek_msf[2], (unsigned)r.read_msf[0],
                (unsigned)r.read_msf[1], (unsigned)r.read_msf[2], (unsigned)r.read_cmd, (unsigned)r.reading,
                (unsigned)r.pending_cmd, (unsigned)r.pending, (unsigned)r.queued_cmd, (unsigned)r.queued, r.func, r.pc,
                r.i_stat);
            return true;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

namespace {

// Ring windows starting at max(total - count, oldest).
uint64_t window_start(uint64_t total, uint64_t oldest, int32_t count) {
    // Returning early keeps the unsigned subtraction from wrapping. With total 70000, oldest 4464
    // and count 256 the result is 69744; with count 65536 it is 4464.
    if ((uint64_t)count >= total) return 0;
    const uint64_t s = total - (uint64_t)count;
    return s > oldest ? s : oldest;
}

// Case matters: A, F and S have lower-case partners with names of their own. An unlisted byte
// gives "unknown", so the caller can print the result with %s without a null check.
const char *cdrom_kind_name(uint8_t k) {
    switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
    }
}

// Both ends are inclusive, and a negative bound leaves that end open. The sign is tested before
// the cast, as -1 would otherwise become 4294967295 and shut out nearly every frame as a lower
// bound.
bool frame_in(uint32_t frame, int32_t lo, int32_t hi) {
    return (lo < 0 || frame >= (uint32_t)lo) && (hi < 0 || frame <= (uint32_t)hi);
}

}  // namespace

// Prints the last count DMA trace records. It takes no frame arguments, so the range is fixed by
// window_start alone and the walk gets psx_dump::All() as its filter.
void psx_debug_cmd_dma_trace_dump(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 16384);
    const DmaTraceEntry *ring = nullptr;
    const uint64_t total = psx_dma_trace_get(&ring);
    const uint64_t capn = PSX_DMA_TRACE_CAPACITY, oldest = psx_ring_oldest(total, capn);
    // The same sizing scheme with 512 bytes per record: count = 1 gives limit 256 and cap 768.
    const size_t cap = (size_t)count * 512u + 256u, limit = (size_t)count * 512u - 256u;
    Text t;
    if (!open_history(id, &t, cap, total, oldest)) return;
    const PsxRingWalk w = seq_walk(capn, window_start(total, oldest, count), total, false, UINT64_MAX);
    const int emitted =
        psx_dump::print_walk(ring, w, t, limit, psx_dump::All(), [&](const DmaTraceEntry &r, uint64_t, bool sep) {
            // The kind is turned into a fixed word, so a value outside the three known ones still
            // prints as valid JSON.
            const char *kind = r.kind == PSX_DMA_TRACE_START      ? "start"
                               : r.kind == PSX_DMA_TRACE_WRITE    ? "write"
                               : r.kind == PSX_DMA_TRACE_COMPLETE ? "complete"
                                                                  : "unknown";
            psx_debug_buf_add(t.buf, t.cap, &t.pos, 8,
                              "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
                              "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
                              "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
                              "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                              sep ? "," : "", (unsigned long long)r.seq, r.frame, kind, (unsigned)r.ch, r.words, r.madr,
                              r.bcr, r.chcr, r.dpcr, r.dicr_before, r.dicr_after, r.i_stat_before, r.i_stat_after,
                              r.func, r.pc);
            return true;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Prints CD-ROM DMA transfers with the first and last words each one moved. The frame filter looks
// at frame_start alone, so a transfer running into a later frame is judged by where it began.
void psx_debug_cmd_dma_cdrom_history(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 8192);
    const int32_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1), frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const int32_t newest = psx_debug_arg_int(line, "newest", 0);
    const DmaCdHistoryEntry *ring = nullptr;
    const uint64_t total = psx_dma_cd_history_get(&ring);
    const uint64_t capn = PSX_DMA_CD_HISTORY_CAPACITY, oldest = psx_ring_oldest(total, capn);
    // Records get 1152 bytes here because each may hold two lists of up to 16 words.
    const size_t cap = (size_t)count * 1152u + 256u, limit = (size_t)count * 1152u - 896u;
    Text t;
    if (!open_history(id, &t, cap, total, oldest)) return;
    // With newest set, the walk begins count records before the end, and the frame filter sees
    // only those. Without it, the walk begins at the oldest record held.
    const uint64_t start = newest ? window_start(total, oldest, count) : oldest;
    const PsxRingWalk w = seq_walk(capn, start, total, false, (uint64_t)count);
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit,
        [&](const DmaCdHistoryEntry &r, uint64_t) { return frame_in(r.frame_start, frame_lo, frame_hi); },
        [&](const DmaCdHistoryEntry &r, uint64_t, bool sep) {
            // Stops right after the first_words key, because the array that belongs to it is
            // appended by the next call; the closing brace comes after last_words.
            psx_debug_buf_add(
                t.buf, t.cap, &t.pos, 8,
                "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
                "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
                "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
                "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\","
                "\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%d,"
                "\"sector_read_pos_start\":%d,"
                "\"sector_read_pos_end\":%d,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
                "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":",
                sep ? "," : "", (unsigned long long)r.seq, r.frame_start, r.frame_end, r.start_addr, r.final_addr,
                r.requested_words, r.moved_words, r.bcr, r.chcr, r.dpcr, r.dicr_start, r.dicr_end, r.i_stat_start,
                r.i_stat_end, r.func, r.pc, r.lba, (int)r.sector_size, (int)r.sector_read_pos_start,
                (int)r.sector_read_pos_end, (unsigned)r.mode, (unsigned)r.sector_available_start,
                (unsigned)r.sector_available_end, (unsigned)r.completed);
            // The cap of 16 applies to both lists, so a larger stored count does not lengthen the
            // read.
            psx_debug_json_hex_words(t.buf, t.cap, &t.pos, r.first_words, r.first_count < 16 ? r.first_count : 16);
            psx_debug_buf_add(t.buf, t.cap, &t.pos, 8, ",\"last_words\":");
            psx_debug_json_hex_words(t.buf, t.cap, &t.pos, r.last_words, r.last_count < 16 ? r.last_count : 16);
            psx_debug_buf_add(t.buf, t.cap, &t.pos, 4, "}");
            return true;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Prints the CD-ROM trace in sequence order. The window is cut to the last count records before
// the frame filter runs, so finding an older frame takes a larger count.
void psx_debug_cmd_cdrom_trace_dump(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 256), 1, 65536);
    const int32_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1), frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const CdromTraceEntry *ring = nullptr;
    const uint64_t total = psx_cdrom_trace_get(&ring);
    const uint64_t capn = 65536, oldest = psx_ring_oldest(total, capn);
    // At the largest count, 65536, this asks for 23593216 bytes, so a failed allocation is a case
    // to expect; open_history answers it.
    const size_t cap = (size_t)count * 360u + 256u, limit = (size_t)count * 360u - 144u;
    Text t;
    if (!open_history(id, &t, cap, total, oldest)) return;
    const PsxRingWalk w = seq_walk(capn, window_start(total, oldest, count), total, false, UINT64_MAX);
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit, [&](const CdromTraceEntry &r, uint64_t) { return frame_in(r.frame, frame_lo, frame_hi); },
        [&](const CdromTraceEntry &r, uint64_t, bool sep) {
            psx_debug_buf_add(
                t.buf, t.cap, &t.pos, 8,
                "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
                "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
                "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
                "\"param\":%u,\"resp_read\":%u,"
                "\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,\"sector_size\":%d,\"pending_cmd\":\"0x%02X\","
                "\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
                sep ? "," : "", (unsigned long long)r.seq, cdrom_kind_name(r.kind), r.addr, r.val, (unsigned)r.w,
                r.func, r.pc, r.frame, r.i_stat, (unsigned)r.index, (unsigned)r.stat, (unsigned)r.request,
                (unsigned)r.irq_enable, (unsigned)r.irq_flag, (unsigned)r.mode, (unsigned)r.param,
                (unsigned)r.resp_read, (unsigned)r.resp_count, (unsigned)r.sector_avail, (int)r.sector_pos,
                (int)r.sector_size, (unsigned)r.pending_cmd, (unsigned)r.pending, r.pending_delay, (unsigned)r.reading,
                (unsigned)r.read_cmd, r.read_delay);
            return true;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}

// Prints sector records with their stored bytes as hex, for one lba if the request names it. The
// walk may search the whole held range, so a matching sector can be older than the last count
// records.
void psx_debug_cmd_cdrom_sector_history(int32_t id, const char *line) {
    const int32_t count = clamp(psx_debug_arg_int(line, "count", 64), 1, 8192);
    uint32_t lba = 0;
    const int32_t has_lba = psx_debug_arg_hex(line, "lba", &lba);
    // The result has three cases: negative is refused here, positive turns the filter on, and zero
    // leaves it off, so lba 0 can still be asked for.
    if (has_lba < 0) return fail(id, "bad lba");
    const CdromSectorRecord *ring = nullptr;
    const uint64_t total = psx_cdrom_sector_history_get(&ring);
    const uint64_t capn = 8192, oldest = psx_ring_oldest(total, capn);
    // Each record gets 760 bytes, as the hex text takes two characters per stored byte; count = 1
    // gives limit 256 and cap 1016.
    const size_t cap = (size_t)count * 760u + 256u, limit = (size_t)count * 760u - 504u;
    Text t;
    if (!open_history(id, &t, cap, total, oldest)) return;
    const PsxRingWalk w = seq_walk(capn, oldest, total, true, (uint64_t)count);
    const int emitted = psx_dump::print_walk(
        ring, w, t, limit,
        [&](const CdromSectorRecord &r, uint64_t) { return !(has_lba > 0 && (uint32_t)r.lba != lba); },
        [&](const CdromSectorRecord &r, uint64_t, bool sep) {
            psx_debug_buf_add(t.buf, t.cap, &t.pos, 8,
                              "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
                              "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
                              "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,"
                              "\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
                              sep ? "," : "", (unsigned long long)r.seq, r.lba, r.size, r.frame, (unsigned)r.mode,
                              (unsigned)r.have_raw, (unsigned)r.raw_mode, (unsigned)r.xa_file, (unsigned)r.xa_channel,
                              (unsigned)r.xa_submode, (unsigned)r.xa_coding, (unsigned)r.data_delivered,
                              (unsigned)r.xa_audio_delivered, (unsigned)r.skip_reason, (unsigned)r.bytes_len);
            // bytes_len is printed as recorded, while the hex is limited to the size of the bytes
            // array, so the text may cover fewer bytes than bytes_len says.
            const uint32_t nb = r.bytes_len < sizeof r.bytes ? r.bytes_len : (uint32_t)sizeof r.bytes;
            // This also writes the closing quote and the record's brace, so nothing more may be
            // appended to the entry.
            add_hex_tail(t.buf, t.cap, &t.pos, r.bytes, nb);
            return true;
        });
    psx_debug_buf_add(t.buf, t.cap, &t.pos, 0, "],\"emitted\":%d}", emitted);
    t.send();
}
