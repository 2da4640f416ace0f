// The one non-blocking reader of small text files the user keeps beside the
// program or names in a configuration (no TOML here: the pad mapping readers
// and their fuzzer use it too).
#include "frontend/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int psx_config_read_regular(const std::filesystem::path &p, std::string *text, std::string *why, uint64_t max_bytes) {
    auto fail = [&](int e, const char *reason) {
        if (why) *why = reason;
        return e;
    };
    const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int e = errno;
        return fail(e, std::strerror(e));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        return dir ? fail(EISDIR, "it is a directory") : fail(EINVAL, "not a regular file");
    }
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(fd);
            return fail(e, std::strerror(e));
        }
        if (n == 0) break;
        // Checked as it grows: the size fstat gave can change under us.
        if ((uint64_t)n > max_bytes - out.size()) {
            ::close(fd);
            return fail(EFBIG, "larger than the limit");
        }
        out.append(buf, (size_t)n);
    }
    ::close(fd);
    if (text) *text = std::move(out);
    return 0;
}
