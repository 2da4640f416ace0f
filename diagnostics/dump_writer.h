/* Buffered output to a descriptor through the crash core's formatter: no
 * allocation and no stdio, so the fatal path's signal handlers use it too. */
#ifndef CORVANE_DIAGNOSTICS_DUMP_WRITER_H
#define CORVANE_DIAGNOSTICS_DUMP_WRITER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxDumpWriter {
    int fd;
    size_t len;
    int failed; /* a write came up short: the file misses bytes */
    char buf[1 << 16];
} PsxDumpWriter;

/* Starts w on an open descriptor. */
void psx_dump_writer_init(PsxDumpWriter *w, int fd);
/* Appends formatted text (the crash formatter's subset); a piece longer
 * than the buffer is cut. */
void psx_dump_printf(PsxDumpWriter *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
/* Writes out what is buffered; a failed write drops the rest. */
void psx_dump_flush(PsxDumpWriter *w);

#ifdef __cplusplus
}
#endif

#endif
