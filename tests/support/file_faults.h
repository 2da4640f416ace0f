// File calls that fail on demand, for tests of the writers of users' files.
// A test program links corvane_file_faults and wraps open, write, fsync and
// rename (corvane_wrap_file_calls in tests/CMakeLists.txt).
#pragma once

#include <errno.h>

namespace file_faults {

// Which call fails (0 none), and with which errno.
extern int fail_write, fail_fsync, fail_rename;
// Creating a file fails with EACCES, as in a read-only folder (the tests run
// as root, which permission bits would not stop).
extern int refuse_create;
extern int fail_errno;
// The next write longer than this stops after this many bytes (-1 off).
extern long short_write;

inline void reset() {
    fail_write = fail_fsync = fail_rename = refuse_create = 0;
    fail_errno = ENOSPC;
    short_write = -1;
}

}  // namespace file_faults
