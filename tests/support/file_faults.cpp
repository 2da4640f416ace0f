/*
 * Wraps four file calls: each checks its fault setting, then either sets errno and returns -1 or
 * goes on to the real call. The fail and refuse settings hold until changed or reset, while a
 * short write disarms itself.
 */
#include "tests/support/file_faults.h"

#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

namespace file_faults {
int fail_write = 0, fail_fsync = 0, fail_rename = 0, refuse_create = 0;
int fail_errno = ENOSPC;
long short_write = -1;
}  // namespace file_faults

using namespace file_faults;

extern "C" {
int __real_open(const char *path, int flags, ...);
ssize_t __real_write(int fd, const void *buf, size_t n);
int __real_fsync(int fd);
int __real_rename(const char *a, const char *b);

int __wrap_open(const char *path, int flags, ...) {
    mode_t mode = 0;
    // The mode argument is only passed along with O_CREAT; reading it without one would be
    // undefined.
    if (flags & O_CREAT) {
        va_list ap;
        va_start(ap, flags);
        mode = (mode_t)va_arg(ap, int);
        va_end(ap);
        if (refuse_create) {
            errno = EACCES;
            return -1;
        }
    }
    return __real_open(path, flags, mode);
}
ssize_t __wrap_write(int fd, const void *buf, size_t n) {
    if (fail_write) {
        errno = fail_errno;
        return -1;
    }
    // With short_write at 10, a 25-byte write stores 10 and returns 10, and the caller's retry
    // with the other 15 goes through whole. Writes of 10 bytes or fewer leave it armed.
    if (short_write >= 0 && n > (size_t)short_write) {
        n = (size_t)short_write;
        short_write = -1;
    }
    return __real_write(fd, buf, n);
}
int __wrap_fsync(int fd) {
    if (fail_fsync) {
        errno = fail_errno;
        return -1;
    }
    return __real_fsync(fd);
}
int __wrap_rename(const char *a, const char *b) {
    if (fail_rename) {
        errno = fail_errno;
        return -1;
    }
    return __real_rename(a, b);
}
}
