// Request getters, the reply buffer and the JSON helpers. Requests are not
// parsed as JSON: a key is found by searching for it in double quotes, so a
// bare line or a hand-typed request works the same.
#include "debugport/request.h"

#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A command's text passes through here twice: the argument getters pull values out of the request
// line, and the reply functions append lines to one growing buffer, g_reply, which is read in
// place or swapped out when the command ends. psx_debug_reply_begin has to run before each
// command, or its text follows the last one's. This flag gates psx_debug_reply and
// psx_debug_reply_line_checked, which write nothing while it is 0. The getters share g_cut and the
// formatter shares g_format, so one thread at a time may use them.
int32_t g_psx_debug_in_pump = 0;

namespace {

constexpr size_t kReplyFirstCap = 65536;
constexpr size_t kFormatBuf = 65536;

// Describes the latest get_str call alone. Read it before fetching another text or number
// argument, since every call resets it; psx_debug_arg_int leaves it untouched.
int32_t g_cut = 0;

struct Reply {
    char *buf = nullptr;
    size_t cap = 0;
    size_t len = 0;
    size_t cap_max = PSX_DEBUG_REPLY_CAP_MAX;
    int32_t overflow = 0;
};
Reply g_reply;

// Kept off the stack: a command may run on a guest fiber's small stack.
char g_format[kFormatBuf];

// The value after "key" and its blanks and colons, or null when absent.
const char *locate(const char *line, const char *key) {
    if (!line || !key) return nullptr;
    // The quotes belong to the pattern, so asking for lo cannot match inside "seq_lo". Keys up to
    // 125 characters fit; a longer one counts as absent.
    char pat[128];
    const int n = snprintf(pat, sizeof pat, "\"%s\"", key);
    if (n < 0 || (size_t)n >= sizeof pat) return nullptr;
    const char *p = strstr(line, pat);
    if (!p) return nullptr;
    p += n;
    while (*p == ' ' || *p == ':') p++;
    return p;
}

char *get_str(const char *line, const char *key, char *out, size_t cap) {
    g_cut = 0;
    const char *p = locate(line, key);
    if (!p) return nullptr;
    size_t n = 0;
    if (*p == '"') {
        p++;
        while (p[n] && p[n] != '"' && n < cap - 1) n++;
        // Stopping on neither a quote nor the terminator means the capacity ran out. A value whose
        // closing quote is missing runs to the end of the line and is not marked cut.
        if (p[n] && p[n] != '"') g_cut = 1;
        memcpy(out, p, n);
        out[n] = '\0';
        return out;
    }
    while (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ' && n < cap - 1) n++;
    if (p[n] && p[n] != ',' && p[n] != '}' && p[n] != ' ') g_cut = 1;
    memcpy(out, p, n);
    out[n] = '\0';
    // Bare 4096 becomes 0x1000, so a later base 16 read still gives 4096. Quoted "4096" skips this
    // step and reads as 0x4096. An empty bare value stays empty.
    bool digits = n > 0;
    for (size_t i = 0; i < n && digits; i++) digits = out[i] >= '0' && out[i] <= '9';
    if (digits) {
        const unsigned long long v = strtoull(out, nullptr, 10);
        char hex[24];
        snprintf(hex, sizeof hex, "0x%llX", v);
        if (strlen(hex) < cap) memcpy(out, hex, strlen(hex) + 1);
        else g_cut = 1;
    }
    return out;
}

// Whole text as an unsigned number in base; saturates at 32 bits.
bool parse_u32(const char *s, int base, uint32_t *out) {
    // strtoull would skip a leading blank and take a sign, turning -1 into a huge value, so these
    // are refused first.
    if (!s || !*s || *s == '-' || *s == '+' || *s == ' ') return false;
    if (base == 16 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s += 2;
    if (!*s) return false;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = strtoull(s, &end, base);
    // Trailing text fails the whole number: 12z is refused, not read as 12.
    if (end == s || *end != '\0') return false;
    *out = (errno == ERANGE || v > 0xFFFFFFFFull) ? 0xFFFFFFFFu : (uint32_t)v;
    return true;
}

int32_t get_number(const char *line, const char *key, int base, uint32_t *out) {
    char v[32];
    if (!get_str(line, key, v, sizeof v)) return 0;
    // A cut text could still parse, but as a different number, so it is refused before parsing.
    if (g_cut) return -1;
    return parse_u32(v, base, out) ? 1 : -1;
}

// Length of the valid UTF-8 sequence at s (0 when it is not one).
size_t utf8_len(const unsigned char *s) {
    const unsigned char c = s[0];
    auto cont = [](unsigned char b) { return (b & 0xC0u) == 0x80u; };
    if (c >= 0xC2 && c <= 0xDF) return cont(s[1]) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        return s[1] >= lo && s[1] <= hi && cont(s[2]) && cont(s[3]) ? 4 : 0;
    }
    return 0;
}

}  // namespace

int32_t psx_debug_arg_int(const char *line, const char *key, int32_t def) {
    const char *p = locate(line, key);
    if (!p) return def;
    if (*p == '"') p++;
    if (!((*p >= '0' && *p <= '9') || *p == '-')) return def;
    errno = 0;
    char *end = nullptr;
    // Reads straight from the request line, so whatever follows the digits ends the number: 12,"x"
    // gives 12. Base 0 makes 0x10 sixteen and 010 eight.
    const long long v = strtoll(p, &end, 0);
    if (end == p) return def;
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return (int32_t)v;
}

char *psx_debug_arg_str16(const char *line, const char *key, char out[16]) { return get_str(line, key, out, 16); }
char *psx_debug_arg_str32(const char *line, const char *key, char out[32]) { return get_str(line, key, out, 32); }
char *psx_debug_arg_str40(const char *line, const char *key, char out[40]) { return get_str(line, key, out, 40); }
char *psx_debug_arg_str64(const char *line, const char *key, char out[64]) { return get_str(line, key, out, 64); }
char *psx_debug_arg_str256(const char *line, const char *key, char out[256]) { return get_str(line, key, out, 256); }
char *psx_debug_arg_str512(const char *line, const char *key, char out[512]) { return get_str(line, key, out, 512); }
int32_t psx_debug_arg_was_cut(void) { return g_cut; }

int32_t psx_debug_arg_hex(const char *line, const char *key, uint32_t *out) { return get_number(line, key, 16, out); }
int32_t psx_debug_arg_num(const char *line, const char *key, uint32_t *out) { return get_number(line, key, 0, out); }

int32_t psx_debug_parse_seq_window(const char *line, uint64_t total, uint64_t *seq_lo, uint64_t *seq_hi,
                                   uint32_t *addr_lo, uint32_t *addr_hi, int32_t *count) {
    // By default the window covers the last 1048576 records: a total of 1048600 starts at 24, and
    // a smaller total than the window starts at 0.
    uint64_t lo = total > 1048576u ? total - 1048576u : 0, hi = total;
    uint32_t alo = 0, ahi = 0xFFFFFFFFu;
    char v[32];
    // Sequence numbers are 64 bits wide, so they bypass parse_u32, which would saturate them at
    // 32. Text that is no number reads as 0 here, while a bad address below keeps its default.
    if (get_str(line, "seq_lo", v, sizeof v)) lo = strtoull(v, nullptr, 0);
    if (get_str(line, "seq_hi", v, sizeof v)) hi = strtoull(v, nullptr, 0);
    uint32_t a;
    if (get_str(line, "addr_lo", v, sizeof v) && parse_u32(v, 16, &a)) alo = a;
    if (get_str(line, "addr_hi", v, sizeof v) && parse_u32(v, 16, &a)) ahi = a;
    int32_t n = psx_debug_arg_int(line, "count", 256);
    if (n <= 0) n = 1;
    if (n > 2048) n = 2048;
    if (seq_lo) *seq_lo = lo;
    if (seq_hi) *seq_hi = hi;
    if (addr_lo) *addr_lo = alo;
    if (addr_hi) *addr_hi = ahi;
    if (count) *count = n;
    return n;
}

void psx_debug_reply_line(const char *text) {
    if (!text) return;
    const size_t n = strlen(text);
    Reply &r = g_reply;
    // The 2 extra bytes hold the newline and the terminator. With 65000 bytes held, a 600-byte
    // text needs 65602, so the capacity doubles from 65536 to 131072.
    if (r.len + n + 2 > r.cap) {
        size_t cap = r.cap ? r.cap : kReplyFirstCap;
        while (cap < r.len + n + 2 && cap <= r.cap_max) cap *= 2;
        // The refused piece is left out whole and what was already there stays. The flag holds
        // until the next psx_debug_reply_begin.
        if (cap > r.cap_max || cap < r.len + n + 2) {
            r.overflow = 1;
            return;
        }
        // The result goes to its own variable because a failed realloc leaves the old block
        // allocated, and r.buf must still own it.
        char *grown = (char *)realloc(r.buf, cap);
        if (!grown) {
            r.overflow = 1;
            return;
        }
        r.buf = grown;
        r.cap = cap;
    }
    memcpy(r.buf + r.len, text, n);
    r.buf[r.len + n] = '\n';
    r.len += n + 1;
    r.buf[r.len] = '\0';
}

void psx_debug_reply_line_checked(const char *text) {
    if (g_psx_debug_in_pump) psx_debug_reply_line(text);
}

void psx_debug_reply(const char *fmt, ...) {
    if (!g_psx_debug_in_pump) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(g_format, sizeof g_format, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    if ((size_t)n < sizeof g_format) {
        psx_debug_reply_line(g_format);
        return;
    }
    // The text needs more than the shared buffer holds, and n is its full length, so it is
    // formatted again at exact size. The argument list is restarted because the first pass used it
    // up.
    char *big = (char *)malloc((size_t)n + 1);
    if (!big) return;
    va_start(ap, fmt);
    vsnprintf(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    psx_debug_reply_line(big);
    free(big);
}

// The length counts each line's newline but not the terminator. The pointer is stale once a later
// append grows the buffer.
const char *psx_debug_reply_text(size_t *len) {
    if (len) *len = g_reply.len;
    return g_reply.buf ? g_reply.buf : "";
}

void psx_debug_reply_begin(void) {
    g_reply.len = 0;
    g_reply.overflow = 0;
    if (g_reply.buf) g_reply.buf[0] = '\0';
}

int32_t psx_debug_reply_overflowed(void) { return g_reply.overflow; }

void psx_debug_set_reply_cap(size_t cap) { g_reply.cap_max = cap ? cap : PSX_DEBUG_REPLY_CAP_MAX; }

// Ownership moves both ways. The buffer given must be null with capacity 0 or come from malloc,
// since a later append may realloc it. The overflow flag stays, so it can still be read
// afterwards.
void psx_debug_reply_swap(char **buf, size_t *cap, size_t *len) {
    char *b = g_reply.buf;
    const size_t c = g_reply.cap, l = g_reply.len;
    g_reply.buf = *buf;
    g_reply.cap = *cap;
    g_reply.len = 0;
    *buf = b;
    *cap = c;
    *len = l;
}

char *psx_debug_json_escape(char dst[1024], const char *src) {
    size_t o = 0;
    dst[0] = '\0';
    if (!src) return dst;
    const unsigned char *s = (const unsigned char *)src;
    while (*s) {
        char esc[8];
        size_t n;
        const char *piece = esc;
        if (*s == '"' || *s == '\\') {
            esc[0] = '\\';
            esc[1] = (char)*s;
            n = 2;
            s++;
        } else if (*s < 0x20 || (*s >= 0x80 && utf8_len(s) == 0)) {
            snprintf(esc, sizeof esc, "\\u%04X", *s);
            n = 6;
            s++;
        } else {
            n = *s < 0x80 ? 1 : utf8_len(s);
            piece = (const char *)s;
            s += n;
        }
        // With 1020 bytes written, a 6-byte escape would end at 1026, so the text stops there
        // instead of splitting it.
        if (o + n > 1023) break;
        memcpy(dst + o, piece, n);
        o += n;
    }
    dst[o] = '\0';
    return dst;
}

void psx_debug_json_hex_words(char *buf, size_t cap, size_t *pos, const uint32_t *words, size_t count) {
    // Below 18 the limit cap - 16 would leave no room to start, and below 16 it would wrap around
    // to a huge value.
    if (!buf || !pos || cap < 18) return;
    psx_debug_buf_add(buf, cap, pos, 1, "[");
    // An entry takes at most 13 characters. With cap 40 the position goes 1, 13, 26 and then
    // passes the limit of 24, so two words are printed and the list still closes.
    for (size_t i = 0; i < count && *pos < cap - 16; i++)
        if (!psx_debug_buf_add(buf, cap, pos, 1, "%s\"0x%08X\"", i ? "," : "", words[i])) break;
    psx_debug_buf_add(buf, cap, pos, 0, "]");
}

int32_t psx_debug_buf_add(char *buf, size_t cap, size_t *pos, size_t keep, const char *fmt, ...) {
    if (!buf || !pos || *pos >= cap) return 0;
    const size_t room = cap - *pos;
    va_list ap;
    va_start(ap, fmt);
    const int n = vsnprintf(buf + *pos, room, fmt, ap);
    va_end(ap);
    // One byte beyond keep is needed for the terminator: with room 10 and keep 1, 8 characters fit
    // and 9 do not. A refused piece may be partly written, so the terminator goes back at the old
    // position to hide it.
    if (n < 0 || (size_t)n + keep >= room) {
        buf[*pos] = '\0';
        return 0;
    }
    *pos += (size_t)n;
    return 1;
}
