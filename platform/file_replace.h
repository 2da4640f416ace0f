/* The one writer for files users keep (cards, save states, settings, option
 * values): the new bytes go to a unique temporary file beside the target,
 * which is synced and renamed over it, so a crash or a full disk leaves either
 * the old file or the new one, never a short one. */
#ifndef CORVANE_PLATFORM_FILE_REPLACE_H
#define CORVANE_PLATFORM_FILE_REPLACE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PlatformFilePart {
    const void *data;
    size_t size;
} PlatformFilePart;

/* Replaces `path` with the concatenation of the parts. A symbolic link keeps
 * pointing at its target, which is what gets replaced; a replaced file keeps
 * its mode, a new one gets 0666 less the umask. Returns 0, or the errno value
 * of the step that failed, with "<step>: <reason>" in `err` (may be null). On
 * failure the temporary file is gone and the old file is untouched. */
int platform_file_replace_parts(const char *path, const PlatformFilePart *parts, size_t count,
                                char *err, size_t err_cap);
int platform_file_replace(const char *path, const void *data, size_t size, char *err, size_t err_cap);

/* For a folder that refuses new files: writes data over the start of the
 * existing file `path` (never created, never truncated) and syncs it. Not
 * atomic; callers use it only where the replacement cannot be made. Same
 * results as above. */
int platform_file_overwrite(const char *path, const void *data, size_t size, char *err, size_t err_cap);

/* The same writer relative to an open folder, for a plain name in it (no
 * "/"); nothing on the way follows a symbolic link: a link named `name` is
 * replaced by the file, never written through. */
int platform_file_replace_at(int dir_fd, const char *name, const void *data, size_t size, char *err, size_t err_cap);

/* Streamed form for output too big to hold: begin, any number of writes
 * (the first failure sticks), then commit (the rename) or abort (the old
 * file stays). */
typedef struct PlatformFileStream {
    int dir_fd;
    int fd;
    int error;
    char name[256];
    char tmp[320];
} PlatformFileStream;
int platform_file_stream_begin(PlatformFileStream *s, int dir_fd, const char *name, char *err, size_t err_cap);
int platform_file_stream_write(PlatformFileStream *s, const void *data, size_t size);
int platform_file_stream_commit(PlatformFileStream *s, char *err, size_t err_cap);
void platform_file_stream_abort(PlatformFileStream *s);

#ifdef __cplusplus
}
#endif

#endif
