/*
 * Text gathers in the writer's 64 KiB buffer and goes out when the next piece no longer fits, so
 * the tail needs a closing psx_dump_flush. A failed write only sets failed; later flushes still
 * try the descriptor.
 */
#include "diagnostics/dump_writer.h"

#include <errno.h>
#include <stdarg.h>
#include <unistd.h>

#include "diagnostics/crash_format.h"

void psx_dump_writer_init(PsxDumpWriter *w, int fd) {
    w->fd = fd;
    w->len = 0;
    w->failed = 0;
}

void psx_dump_flush(PsxDumpWriter *w) {
    size_t off = 0;
    while (off < w->len) {
        const ssize_t n = write(w->fd, w->buf + off, w->len - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {  // a full disk loses the rest
            w->failed = 1;
            break;
        }
        off += (size_t)n;
    }
    w->len = 0;
}

void psx_dump_printf(PsxDumpWriter *w, const char *fmt, ...) {
    // The second pass formats the same piece again into the emptied buffer, which is why va_start
    // runs afresh each time.
    for (int pass = 0; pass < 2; ++pass) {
        va_list ap;
        va_start(ap, fmt);
        const size_t room = sizeof w->buf - w->len;
        const int n = psx_crash_vformat(w->buf + w->len, room, fmt, ap);
        va_end(ap);
        if (n < 0) return;
        if ((size_t)n < room) {
            w->len += (size_t)n;
            return;
        }
        if (pass == 0 && w->len) {
            psx_dump_flush(w);
        } else {
            w->len = sizeof w->buf - 1;  // cut, without the NUL
            return;
        }
    }
}
