/* Text helpers of the crash reports. Every one is async-signal-safe: no
 * stdio, no allocation, no locale, so the signal handlers use them too. */
#ifndef CORVANE_DIAGNOSTICS_CRASH_FORMAT_H
#define CORVANE_DIAGNOSTICS_CRASH_FORMAT_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A printf subset: %s %c %d %u %X %%, a width with optional zero fill, and
 * the l and ll length modifiers. Writes at most cap bytes, NUL included (none
 * when cap is 0), and returns the length the whole text would have, like
 * vsnprintf; -1 for a conversion outside the subset. */
int psx_crash_vformat(char *buf, size_t cap, const char *fmt, va_list ap);
int psx_crash_format(char *buf, size_t cap, const char *fmt, ...) __attribute__((format(printf, 3, 4)));

/* "YYYY-MM-DDTHH:MM:SSZ" for seconds since 1970 (UTC) into out (at least 21
 * bytes); empty for a time before 1970 or after 9999. Returns the length. */
int psx_crash_utc_text(int64_t seconds, char *out, size_t cap);

/* A JSON string body: a backslash before '"' and '\\', bytes below 0x20
 * dropped, each byte of invalid UTF-8 written as '?', and the text cut
 * before it would pass PSX_CRASH_ESCAPE_MAX bytes, between whole characters.
 * out needs PSX_CRASH_ESCAPE_MAX + 1 bytes; null src gives "". Returns the
 * length. */
#define PSX_CRASH_ESCAPE_MAX 519
size_t psx_crash_json_escape(const char *src, char *out);

#ifdef __cplusplus
}
#endif

#endif
