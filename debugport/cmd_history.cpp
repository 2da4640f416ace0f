// Memory-card image, CD-ROM sector and CD-ROM command history commands.
// Each reply is built in a heap buffer and appended whole.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "debugport/request.h"
#include "debugport/table.h"
#include "devices/cdrom.h"
#include "devices/memcard.h"

namespace {

constexpr uint32_t kCardBytes = 131072;

void reply_error(int32_t id, const char *what) {
    psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, what);
}

// Two lower-case hex digits per byte while 4 bytes of room remain, then
// the closing quote and brace.
void add_hex_tail(char *buf, size_t cap, size_t *pos, const uint8_t *bytes, uint32_t n) {
    static const char kDigits[] = "0123456789abcdef";
    for (uint32_t i = 0; i < n && *pos + 4 <= cap; i++) {
        buf[(*pos)++] = kDigits[bytes[i] >> 4];
        buf[(*pos)++] = kDigits[bytes[i] & 15];
    }
    psx_debug_buf_add(buf, cap, pos, 0, "\"}");
}

}  // namespace

void psx_debug_cmd_card_buffer_dump(int32_t id, const char *line) {
    const int32_t slot = psx_debug_arg_int(line, "slot", 0), offset = psx_debug_arg_int(line, "offset", 0);
    int32_t len = psx_debug_arg_int(line, "len", 256);
    if (slot != 0 && slot != 1) return reply_error(id, "bad slot");
    if ((uint32_t)offset > kCardBytes) return reply_error(id, "bad offset");
    if (len <= 0) return reply_error(id, "bad len");
    uint32_t want = (uint32_t)len > kCardBytes ? kCardBytes : (uint32_t)len;
    if (want > kCardBytes - (uint32_t)offset) want = kCardBytes - (uint32_t)offset;
    uint8_t *bytes = (uint8_t *)malloc(want ? want : 1);
    if (!bytes) return reply_error(id, "alloc failed");
    const int got = want ? psx_card_copy_image(slot, (uint32_t)offset, want, bytes) : 0;
    if (got <= 0) {
        free(bytes);
        return reply_error(id, "slot empty or read failed");
    }
    const uint32_t n = (uint32_t)got < want ? (uint32_t)got : want;
    const size_t cap = (size_t)n * 2u + 256u;
    char *buf = (char *)malloc(cap);
    if (!buf) {
        free(bytes);
        return reply_error(id, "alloc failed");
    }
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot,
                      offset, (int)n);
    add_hex_tail(buf, cap, &pos, bytes, n);
    psx_debug_reply_line_checked(buf);
    free(buf);
    free(bytes);
}

void psx_debug_cmd_cdrom_sector_dump(int32_t id, const char *line) {
    int32_t offset = psx_debug_arg_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    int32_t len = psx_debug_arg_int(line, "len", 128);
    len = len < 1 ? 1 : (len > 2340 ? 2340 : len);
    uint8_t bytes[2340];
    CdromSectorDumpInfo info;
    memset(&info, 0, sizeof info);
    uint32_t n = psx_cdrom_sector_dump((uint32_t)offset, (uint32_t)len, bytes, &info);
    if (n > (uint32_t)len) n = (uint32_t)len;
    const size_t cap = (size_t)n * 2u + 512u;
    char *buf = (char *)malloc(cap);
    if (!buf) return reply_error(id, "oom");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0,
                      "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},"
                      "\"last\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},"
                      "\"offset\":%d,\"len\":%u,\"hex\":\"",
                      id, (int)info.available, (int)info.read_pos, (int)info.size, info.last_lba, (int)info.last_size,
                      info.last_frame, (unsigned)info.last_mode, (unsigned)info.last_have_raw, offset, n);
    add_hex_tail(buf, cap, &pos, bytes, n);
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_cdrom_command_history(int32_t id, const char *line) {
    int32_t count = psx_debug_arg_int(line, "count", 128);
    count = count < 1 ? 1 : (count > 8192 ? 8192 : count);
    const int32_t frame_lo = psx_debug_arg_int(line, "frame_lo", -1), frame_hi = psx_debug_arg_int(line, "frame_hi", -1);
    const CdromCommandRecord *ring = nullptr;
    const uint64_t total = psx_cdrom_command_history_get(&ring);
    const uint64_t cap_ring = 8192, oldest = total >= cap_ring ? total - cap_ring : 0;
    const size_t cap = (size_t)count * 640u + 256u, limit = (size_t)count * 640u - 384u;
    char *buf = (char *)malloc(cap);
    if (!buf) return reply_error(id, "oom");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id,
                      (unsigned long long)total, (unsigned long long)oldest);
    int emitted = 0;
    for (uint64_t seq = total; ring && seq > oldest && emitted < count && pos < limit;) {
        seq--;
        const CdromCommandRecord &r = ring[seq & (cap_ring - 1)];
        if (r.seq != seq) continue;
        if (frame_lo >= 0 && r.frame < (uint32_t)frame_lo) continue;
        if (frame_hi >= 0 && r.frame > (uint32_t)frame_hi) continue;
        psx_debug_buf_add(buf, cap, &pos, 8, "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,\"params\":[",
                          emitted ? "," : "", (unsigned long long)r.seq, r.frame,
                          r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown", (unsigned)r.cmd,
                          (unsigned)r.param_count);
        const uint32_t np = r.param_count < 16 ? r.param_count : 16;
        for (uint32_t k = 0; k < np && pos < (size_t)count * 640u + 160u; k++)
            psx_debug_buf_add(buf, cap, &pos, 8, "%s\"0x%02X\"", k ? "," : "", (unsigned)r.params[k]);
        psx_debug_buf_add(buf, cap, &pos, 8,
                          "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
                          "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
                          "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\","
                          "\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\"}",
                          (unsigned)r.stat, (unsigned)r.request, (unsigned)r.irq_enable, (unsigned)r.irq_flag,
                          (unsigned)r.mode, (unsigned)r.seek_msf[0], (unsigned)r.seek_msf[1], (unsigned)r.seek_msf[2],
                          (unsigned)r.read_msf[0], (unsigned)r.read_msf[1], (unsigned)r.read_msf[2],
                          (unsigned)r.read_cmd, (unsigned)r.reading, (unsigned)r.pending_cmd, (unsigned)r.pending,
                          (unsigned)r.queued_cmd, (unsigned)r.queued, r.func, r.pc, r.i_stat);
        emitted++;
    }
    psx_debug_buf_add(buf, cap, &pos, 0, "],\"emitted\":%d}", emitted);
    psx_debug_reply_line_checked(buf);
    free(buf);
}
