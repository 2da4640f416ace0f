/* Debug requests and replies: the argument getters over a request line (keys
 * are found by substring search, since peers send bare lines and hex), the
 * growing reply buffer and the JSON helpers every command uses. */
#ifndef CORVANE_DEBUGPORT_REQUEST_H
#define CORVANE_DEBUGPORT_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DEBUG_LINE_MAX 8191u
#define PSX_DEBUG_REPLY_CAP_MAX (64u * 1024u * 1024u)

/* int: strtoll base 0 clamped to i32 (an optional quote before the digits);
 * def when absent or not a number. */
int32_t psx_debug_arg_int(const char *line, const char *key, int32_t def);
/* Text values: a quoted value up to its closing quote (no escapes), or a
 * bare token up to ",", "}" or a blank; an all-decimal bare token becomes
 * "0x%llX" of its value. Null when the key is absent. */
char *psx_debug_arg_str16(const char *line, const char *key, char out[16]);
char *psx_debug_arg_str32(const char *line, const char *key, char out[32]);
char *psx_debug_arg_str40(const char *line, const char *key, char out[40]);
char *psx_debug_arg_str64(const char *line, const char *key, char out[64]);
char *psx_debug_arg_str256(const char *line, const char *key, char out[256]);
char *psx_debug_arg_str512(const char *line, const char *key, char out[512]);
/* 1 when the text getter's value was cut at its capacity. */
int32_t psx_debug_arg_was_cut(void);

/* hex and num arguments: 1 with *out set, 0 when absent, -1 when present but
 * not a number (the caller answers "bad <key>"). hex reads base 16 after an
 * optional 0x (a bare decimal reaches it rewritten as hex); num reads base 0.
 * Values beyond 32 bits saturate at 0xFFFFFFFF. */
int32_t psx_debug_arg_hex(const char *line, const char *key, uint32_t *out);
int32_t psx_debug_arg_num(const char *line, const char *key, uint32_t *out);

/* Sequence window of the trace dumps; returns the clamped count (1..2048). */
int32_t psx_debug_parse_seq_window(const char *line, uint64_t total, uint64_t *seq_lo, uint64_t *seq_hi,
                                   uint32_t *addr_lo, uint32_t *addr_hi, int32_t *count);

/* The reply buffer of the running command. */
void psx_debug_reply(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
void psx_debug_reply_line(const char *text);
void psx_debug_reply_line_checked(const char *text);
/* Reply bytes so far (the buffer belongs to the emulation thread). */
const char *psx_debug_reply_text(size_t *len);

/* Escapes src into dst (1024 bytes): quote, backslash, control bytes and
 * bytes that are not UTF-8 as \u00XX; whole escapes only. Null src: "". */
char *psx_debug_json_escape(char dst[1024], const char *src);
/* Appends ["0x%08X",...] while pos stays below cap - 16; closes the list. */
void psx_debug_json_hex_words(char *buf, size_t cap, size_t *pos, const uint32_t *words, size_t count);
/* The one appender of bounded replies: the piece goes in whole, leaving
 * `keep` bytes free for the closing text, or not at all (returns 0). */
int32_t psx_debug_buf_add(char *buf, size_t cap, size_t *pos, size_t keep, const char *fmt, ...)
    __attribute__((format(printf, 5, 6)));

/* Server-side state the reply operations use. */
extern int32_t g_psx_debug_in_pump;
/* Starts a command's reply (length 0, no overflow). */
void psx_debug_reply_begin(void);
/* 1 when a piece was refused for the size cap during this command. */
int32_t psx_debug_reply_overflowed(void);
/* Test seam: the reply size cap (0 restores 64 MiB). */
void psx_debug_set_reply_cap(size_t cap);
/* Takes the built reply out (pointer, capacity, length) and leaves the given
 * buffer in its place, empty; the mailbox hands replies over this way. */
void psx_debug_reply_swap(char **buf, size_t *cap, size_t *len);

#ifdef __cplusplus
}
#endif

#endif
