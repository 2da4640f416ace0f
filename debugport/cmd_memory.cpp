// Guest memory and registers. Memory goes through the bus accessors the CPU
// uses, so an I/O address reaches its device exactly as a guest access would.
#include <stdio.h>
#include <stdlib.h>

#include "core/gte.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "debugport/dump.h"
#include "debugport/request.h"
#include "debugport/table.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"

namespace {

// Caps the bytes of one read_ram reply. Each byte becomes two hex digits, so the longest reply
// carries 4194304 digits.
constexpr int32_t kReadMax = 2097152;
constexpr int32_t kWordsMax = 256;

using psx_dump::fail;
using psx_dump::need_hex;

}  // namespace

void psx_debug_cmd_write_ram(int32_t id, const char *line) {
    uint32_t addr, val;
    // Both arguments are parsed before the write, so a bad val leaves memory untouched. need_hex
    // is relied on to have answered the request when it returns false, as this handler then
    // returns without a reply.
    if (!need_hex(id, line, "addr", &addr) || !need_hex(id, line, "val", &val)) return;
    // Only the low byte is written: a val of 0x1234 stores 0x34.
    psx_mem_write8(addr, val & 0xFFu);
    psx_debug_reply("{\"id\":%d,\"ok\":true}", id);
}

void psx_debug_cmd_read_ram(int32_t id, const char *line) {
    uint32_t addr;
    if (!need_hex(id, line, "addr", &addr)) return;
    int32_t len = psx_debug_arg_int(line, "len", 1);
    // Zero and negative lengths read one byte, and longer ones are shortened, not refused. The
    // reply's len shows the length in use.
    if (len < 1) len = 1;
    if (len > kReadMax) len = kReadMax;
    // Two digits per byte, plus 256 bytes that cover the header, the closing quote and brace, and
    // the terminator. The loop below writes without bounds checks and relies on this size.
    const size_t cap = (size_t)len * 2 + 256;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    int n = snprintf(buf, cap, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"", id, addr, len);
    static const char kHex[] = "0123456789abcdef";
    for (int32_t i = 0; i < len; i++) {
        // The sum is unsigned, so a range that passes 0xFFFFFFFF goes on at address 0. The mask
        // keeps both kHex indexes within 0 to 15.
        const uint32_t b = psx_mem_read8(addr + (uint32_t)i) & 0xFFu;
        buf[n++] = kHex[b >> 4];
        buf[n++] = kHex[b & 15];
    }
    buf[n++] = '"';
    buf[n++] = '}';
    buf[n] = '\0';
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_mem_words(int32_t id, const char *line) {
    uint32_t addr;
    if (!need_hex(id, line, "addr", &addr)) return;
    int32_t count = psx_debug_arg_int(line, "count", 16);
    if (count < 1) count = 1;
    if (count > kWordsMax) count = kWordsMax;
    // An entry such as ,"0x80010000" takes 13 bytes, so 32 per word leaves ample space, and the 8
    // spare entries hold the header and the close.
    const size_t cap = ((size_t)count + 8) * 32;
    char *buf = (char *)malloc(cap);
    if (!buf) return psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
    size_t pos = 0;
    // The tail room of 3 is for "]}" and the terminator. The closing call passes 0 so that it may
    // use that room.
    psx_debug_buf_add(buf, cap, &pos, 3, "{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"words\":[", id, addr);
    for (int32_t i = 0; i < count; i++)
        if (!psx_debug_buf_add(buf, cap, &pos, 3, "%s\"0x%08X\"", i ? "," : "", psx_mem_read32(addr + 4u * (uint32_t)i)))
            break;
    psx_debug_buf_add(buf, cap, &pos, 0, "]}");
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_get_registers(int32_t id, const char *) {
    const CpuContext *c = g_psx_debug_cpu_ctx;
    if (!c) return fail(id, "no cpu");
    constexpr size_t cap = 4096;
    char *buf = (char *)malloc(cap);
    if (!buf) return fail(id, "alloc failed");
    size_t pos = 0;
    psx_debug_buf_add(buf, cap, &pos, 0, "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"gpr\":", id,
                      (unsigned long long)g_psx_frame_count);
    psx_debug_json_hex_words(buf, cap, &pos, c->gpr, 32);
    psx_debug_buf_add(buf, cap, &pos, 0,
                      ",\"hi\":\"0x%08X\",\"lo\":\"0x%08X\",\"cop0_sr\":\"0x%08X\",\"cop0_cause\":\"0x%08X\","
                      "\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                      c->hi, c->lo, c->cop0[12], c->cop0[13], c->cop0[14], g_psx_i_stat, g_psx_i_mask, c->pc);
    psx_debug_reply_line_checked(buf);
    free(buf);
}

void psx_debug_cmd_gte_state(int32_t id, const char *) {
    const CpuContext *c = g_psx_debug_cpu_ctx;
    if (!c) return fail(id, "no cpu");
    // The static buffer is shared by successive calls, so this handler must not run twice at once.
    static char buf[2048];
    size_t pos = 0;
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "{\"id\":%d,\"ok\":true,\"gte_exec\":%llu,\"gte_ctrl\":", id,
                      (unsigned long long)psx_gte_command_count());
    psx_debug_json_hex_words(buf, sizeof buf, &pos, c->gte_ctrl, 32);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, ",\"gte_data\":");
    psx_debug_json_hex_words(buf, sizeof buf, &pos, c->gte_data, 32);
    psx_debug_buf_add(buf, sizeof buf, &pos, 0, "}");
    psx_debug_reply("%s", buf);
}
