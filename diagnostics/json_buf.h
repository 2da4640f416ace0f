/* Appending JSON text to a caller's buffer: a piece is written whole or not
 * at all, so a full buffer ends between records and the text stays valid
 * once the caller closes it. Not for the signal handlers (it uses stdio). */
#ifndef CORVANE_DIAGNOSTICS_JSON_BUF_H
#define CORVANE_DIAGNOSTICS_JSON_BUF_H

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace psx_json {

struct Buf {
    char *buf;
    size_t cap;
    size_t off;
    // Whether the piece fit; one that does not leaves the text as it was.
    bool add(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        if (!buf || off >= cap) return false;
        va_list ap;
        va_start(ap, fmt);
        const int n = std::vsnprintf(buf + off, cap - off, fmt, ap);
        va_end(ap);
        if (n < 0 || (size_t)n >= cap - off) {
            buf[off] = '\0';
            return false;
        }
        off += (size_t)n;
        return true;
    }
    size_t room() const { return off < cap ? cap - off : 0; }
};

}  // namespace psx_json

#endif
