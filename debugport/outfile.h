/* Files a debug command writes on request: a client's path resolves beneath
 * the output folder (the working folder when the server started), never
 * through a symbolic link, and the bytes go through the one file writer. */
#ifndef CORVANE_DEBUGPORT_OUTFILE_H
#define CORVANE_DEBUGPORT_OUTFILE_H

#include <stddef.h>
#include <stdint.h>

#include "platform/file_replace.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Holds `folder` (null: the working folder) as the output folder; 0 or -1. */
int32_t psx_debug_out_set_folder(const char *folder);

/* Opens a stream for path (cut: its getter cut it). 0 when open; -1 when the
 * path is refused (answer "path refused"); -2 when the file cannot be made. */
int32_t psx_debug_out_begin(const char *path, int32_t cut, PlatformFileStream *s);
/* Commits (commit 1) or abandons the stream and lets its folder go; 0 when
 * the file was replaced. */
int32_t psx_debug_out_end(PlatformFileStream *s, int32_t commit);
/* Makes the folder path names (an existing real folder is accepted, a
 * symbolic link is not); 0, -1 when refused, -2 when it cannot be made. */
int32_t psx_debug_out_mkdir(const char *path, int32_t cut);
/* The whole file at once; same results, -2 also for a failed write (the old
 * file stays). */
int32_t psx_debug_out_write(const char *path, int32_t cut, const void *data, size_t size);

#ifdef __cplusplus
}
#endif

#endif
