// libFuzzer target over the debug port's request unit: an input goes through
// the line reader (over a socket pair), then every getter, the sequence
// window and the escaper; the same bytes also as a /proc/net/tcp table.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "debugport/request.h"
#include "platform/net.h"

// Carries one input through a shared line buffer: the socket reader fills it, raw bytes replace it
// when the reader fails, and the getters, window parser and escaper all read it. The escaped text
// then goes through a bounded append, while the table lookup takes the whole input by itself. A
// result out of bounds traps.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
    // The same thread writes and then reads, so a write too big for the socket's buffer would
    // block for good; the cap bounds it.
    const size_t n = size < 65536 ? size : 65536;
    if (n) (void)!write(sv[0], data, n);
    // End of stream lets the reader finish on input that has no newline.
    shutdown(sv[0], SHUT_WR);
    static char line[PSX_DEBUG_LINE_MAX + 1];
    const long got = platform_tcp_read_line(sv[1], line, sizeof line, 50);
    (void)platform_tcp_more_pending(sv[1]);
    close(sv[0]);
    close(sv[1]);
    if (got < 0) {
        const size_t m = n < PSX_DEBUG_LINE_MAX ? n : PSX_DEBUG_LINE_MAX;
        memcpy(line, data, m);
        line[m] = '\0';
    }
    static const char *keys[] = {"cmd", "id", "addr", "len", "count", "seq_lo", "seq_hi", "addr_lo", "path", ""};
    char s16[16], s32[32], s40[40], s64[64], s256[256], s512[512], esc[1024];
    for (const char *k : keys) {
        (void)psx_debug_arg_int(line, k, -1);
        psx_debug_arg_str16(line, k, s16);
        psx_debug_arg_str32(line, k, s32);
        psx_debug_arg_str40(line, k, s40);
        psx_debug_arg_str64(line, k, s64);
        psx_debug_arg_str256(line, k, s256);
        if (psx_debug_arg_str512(line, k, s512)) psx_debug_json_escape(esc, s512);
        uint32_t v;
        (void)psx_debug_arg_hex(line, k, &v);
        (void)psx_debug_arg_num(line, k, &v);
    }
    uint64_t lo, hi;
    uint32_t alo, ahi;
    int32_t count;
    // The total follows the input length: 10 bytes give 9770.
    psx_debug_parse_seq_window(line, (uint64_t)size * 977u, &lo, &hi, &alo, &ahi, &count);
    if (count < 1 || count > 2048) __builtin_trap();
    psx_debug_json_escape(esc, line);
    if (strlen(esc) > 1023) __builtin_trap();
    char small[48];
    size_t pos = 0;
    // The escaped text can be far longer than 48 bytes, so the append has to cut it and leave pos
    // inside the buffer.
    psx_debug_buf_add(small, sizeof small, &pos, 2, "{\"s\":\"%s\"}", esc);
    if (pos >= sizeof small) __builtin_trap();
    const std::string table(reinterpret_cast<const char *>(data), size);
    (void)platform_tcp_table_uid(table.c_str(), (int)(size & 1), 0x0100007Fu, 4370, 0x0100007Fu, 54321);
    return 0;
}
