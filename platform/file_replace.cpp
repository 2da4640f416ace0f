// Atomic replacement of a user's file: temporary file, fsync, rename, fsync
// of the folder. Plain libc calls only, so tests can wrap them to inject faults.
#include "platform/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <string>

namespace {

// Both temporary name builders below draw from this counter, so two calls in one process, even on
// different threads, get different names. Relaxed order is enough because only the uniqueness of
// the number matters.
std::atomic<unsigned> g_counter{0};

// Returns the error it was given so callers can write `return fail(...)`. A 0 becomes EIO, since 0
// would read as success.
int fail(int e, const char *step, char *err, size_t cap) {
    if (e == 0) e = EIO;
    if (err && cap) snprintf(err, cap, "%s: %s", step, strerror(e));
    return e;
}

// The file a rename must replace: a link's final target when the path exists.
std::string resolve_target(const char *path) {
    struct stat st;
    // rename replaces a link itself rather than the file behind it, so the link is resolved first.
    if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
        char *real = realpath(path, nullptr);
        if (real) {
            std::string out(real);
            free(real);
            return out;
        }
    }
    return path;
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".".
std::string folder_of(const std::string &path) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// write may take only part of the data: if 4 of 10 bytes go out, the loop continues at p + 4 with
// 6 left. With size 0, data is never read, so it may be null.
int write_all(int fd, const void *data, size_t size) {
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        // Without this, a write that makes no progress would loop forever.
        if (n == 0) return EIO;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Syncs and closes fd after the writes, keeping the first failure.
int sync_and_close(int fd, int e, const char **step) {
    // After an earlier error the sync is pointless, but the close still runs so the descriptor is
    // not leaked. *step changes only when the failure found here is the first.
    if (!e && fsync(fd) != 0) {
        e = errno;
        *step = "fsync";
    }
    if (close(fd) != 0 && !e) {
        e = errno;
        *step = "close";
    }
    return e;
}

}  // namespace

int platform_file_replace_parts(const char *path, const PlatformFilePart *parts, size_t count,
                                char *err, size_t err_cap) {
    if (err && err_cap) err[0] = '\0';
    if (!path || !*path) return fail(EINVAL, "path", err, err_cap);
    if (count && !parts) return fail(EINVAL, "data", err, err_cap);
    const std::string target = resolve_target(path);
    const std::string folder = folder_of(target);

    struct stat old_st;
    const bool had_old = stat(target.c_str(), &old_st) == 0;

    std::string tmp;
    int fd = -1;
    // Only a name already taken (EEXIST from O_EXCL) is worth another try; each try draws a new
    // counter value and so a new name.
    for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
        char suffix[64];
        unsigned long salt = static_cast<unsigned long>(time(nullptr)) ^
                             (static_cast<unsigned long>(attempt) << 20);
        snprintf(suffix, sizeof suffix, ".%ld.%u.%lx.tmp", static_cast<long>(getpid()),
                 g_counter.fetch_add(1, std::memory_order_relaxed), salt & 0xFFFFF);
        tmp = target + suffix;
        fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return fail(errno, "create temporary file", err, err_cap);
    }
    if (fd < 0) return fail(EEXIST, "create temporary file", err, err_cap);

    int e = 0;
    const char *step = nullptr;
    // The mode given to open is cut by the umask, so the old mode is set explicitly. The mask
    // drops the file type bits: 0100644 becomes 0644.
    if (had_old && fchmod(fd, old_st.st_mode & 07777) != 0) {
        e = errno;
        step = "keep mode";
    }
    for (size_t i = 0; !e && i < count; i++) {
        // Checked before the data pointer, so an empty part may have null data.
        if (parts[i].size == 0) continue;
        if (!parts[i].data) {
            e = EINVAL;
            step = "data";
            break;
        }
        e = write_all(fd, parts[i].data, parts[i].size);
        if (e) step = "write";
    }
    // The data must be on disk before the rename; otherwise a crash could leave the final name on
    // a file with missing contents.
    e = sync_and_close(fd, e, &step);
    if (!e && rename(tmp.c_str(), target.c_str()) != 0) {
        e = errno;
        step = "rename";
    }
    if (e) {
        unlink(tmp.c_str());
        return fail(e, step, err, err_cap);
    }
    // The rename is only durable once the folder's entry is on disk. Some file
    // systems cannot sync a folder (EINVAL); the file itself is already whole.
    int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be opened is not an error, as the rename has already happened. errno is
    // copied before close can change it.
    if (dfd >= 0) {
        if (fsync(dfd) != 0 && errno != EINVAL && errno != EROFS) e = errno;
        close(dfd);
        if (e) return fail(e, "fsync folder", err, err_cap);
    }
    return 0;
}

int platform_file_replace(const char *path, const void *data, size_t size, char *err, size_t err_cap) {
    PlatformFilePart part = {data, size};
    return platform_file_replace_parts(path, &part, 1, err, err_cap);
}

int platform_file_overwrite(const char *path, const void *data, size_t size, char *err, size_t err_cap) {
    if (err && err_cap) err[0] = '\0';
    if (!path || !*path) return fail(EINVAL, "path", err, err_cap);
    if (size && !data) return fail(EINVAL, "data", err, err_cap);
    // Without O_TRUNC a shorter text keeps the old tail: 40 bytes over a 100-byte file leave bytes
    // 40 to 99 as they were.
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return fail(errno, "open for writing", err, err_cap);
    const char *step = "write";
    int e = write_all(fd, data, size);
    e = sync_and_close(fd, e, &step);
    return e ? fail(e, step, err, err_cap) : 0;
}

int platform_file_stream_begin(PlatformFileStream *s, int dir_fd, const char *name, char *err, size_t err_cap) {
    if (err && err_cap) err[0] = '\0';
    if (!s) return fail(EINVAL, "stream", err, err_cap);
    // Set before the name is checked, so after a failed begin, write returns EBADF and abort does
    // nothing.
    s->fd = -1;
    // The descriptor is borrowed: commit and abort use it but do not close it, so the caller must
    // keep it open until then.
    s->dir_fd = dir_fd;
    s->error = 0;
    // A name of 255 characters is the longest that fits with its terminator.
    if (!name || !*name || strchr(name, '/') || strlen(name) >= sizeof s->name)
        return fail(EINVAL, "name", err, err_cap);
    memcpy(s->name, name, strlen(name) + 1);
    for (int attempt = 0; attempt < 100 && s->fd < 0; attempt++) {
        snprintf(s->tmp, sizeof s->tmp, ".%s.%ld.%u.tmp", name, static_cast<long>(getpid()),
                 g_counter.fetch_add(1, std::memory_order_relaxed));
        s->fd = openat(dir_fd, s->tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (s->fd < 0 && errno != EEXIST) return fail(errno, "create temporary file", err, err_cap);
    }
    if (s->fd < 0) return fail(EEXIST, "create temporary file", err, err_cap);
    // A replaced file keeps its mode.
    struct stat old_st;
    // A link is not followed, and its own mode is not copied to the new file.
    if (fstatat(dir_fd, name, &old_st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old_st.st_mode))
        fchmod(s->fd, old_st.st_mode & 07777);
    return 0;
}

int platform_file_stream_write(PlatformFileStream *s, const void *data, size_t size) {
    if (!s || s->fd < 0) return EBADF;
    // Once an error is stored, later writes do nothing and return it again.
    if (!s->error && size) s->error = data ? write_all(s->fd, data, size) : EINVAL;
    return s->error;
}

int platform_file_stream_commit(PlatformFileStream *s, char *err, size_t err_cap) {
    if (err && err_cap) err[0] = '\0';
    if (!s || s->fd < 0) return fail(EBADF, "stream", err, err_cap);
    const char *step = "write";
    // A stored write error goes in as e, which skips the sync and the rename and leads to the
    // unlink below.
    int e = sync_and_close(s->fd, s->error, &step);
    // Marks the stream as ended: a later abort does nothing and a second commit gets EBADF, so the
    // descriptor is not closed twice.
    s->fd = -1;
    if (!e && renameat(s->dir_fd, s->tmp, s->dir_fd, s->name) != 0) {
        e = errno;
        step = "rename";
    }
    if (e) {
        unlinkat(s->dir_fd, s->tmp, 0);
        return fail(e, step, err, err_cap);
    }
    if (fsync(s->dir_fd) != 0 && errno != EINVAL && errno != EROFS && errno != EBADF)
        return fail(errno, "fsync folder", err, err_cap);
    return 0;
}

void platform_file_stream_abort(PlatformFileStream *s) {
    if (!s || s->fd < 0) return;
    close(s->fd);
    s->fd = -1;
    unlinkat(s->dir_fd, s->tmp, 0);
}

int platform_file_replace_at(int dir_fd, const char *name, const void *data, size_t size, char *err, size_t err_cap) {
    PlatformFileStream s;
    int e = platform_file_stream_begin(&s, dir_fd, name, err, err_cap);
    if (e) return e;
    // The result can be ignored because the stream keeps the error, and commit reports it and
    // removes the temporary file.
    platform_file_stream_write(&s, data, size);
    return platform_file_stream_commit(&s, err, err_cap);
}
