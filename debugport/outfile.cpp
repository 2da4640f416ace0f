// Output paths of debug commands. A path may name sub-folders of the output
// folder; it is refused when it leaves the folder, passes a symbolic link or
// names something other than a regular file. openat2 checks that in the
// kernel; where it is refused, a walk one component at a time does.
#include "debugport/outfile.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace {

int g_out_fd = -1;
std::string g_out_path;  // its real path, for absolute client paths

int walk_beneath(int base, const std::string &rel) {
    int cur = dup(base);
    size_t at = 0;
    while (cur >= 0 && at < rel.size()) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos) slash = rel.size();
        const std::string part = rel.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            close(cur);
            errno = EXDEV;
            return -1;
        }
        const int next = openat(cur, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        close(cur);
        cur = next;
    }
    return cur;
}

int open_beneath(int base, const std::string &rel) {
    struct open_how how;
    memset(&how, 0, sizeof how);
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const long fd = syscall(SYS_openat2, base, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return (int)fd;
    if (errno == ENOSYS || errno == EPERM) return walk_beneath(base, rel);
    return -1;
}

// The folder holding the file, opened beneath the output folder, and the
// file's name; -1 when refused, -2 when a folder on the way does not exist
// (the file cannot be made, which is not a refusal).
int resolve(const char *path, int32_t cut, std::string *leaf) {
    if (g_out_fd < 0 && psx_debug_out_set_folder(nullptr) != 0) return -1;
    if (cut || !path || !*path) return -1;
    std::string rel = path;
    if (rel[0] == '/') {
        const std::string prefix = g_out_path == "/" ? "/" : g_out_path + "/";
        if (rel.compare(0, prefix.size(), prefix) != 0) return -1;
        rel = rel.substr(prefix.size());
    }
    const size_t slash = rel.rfind('/');
    *leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    if (leaf->empty() || *leaf == "." || *leaf == "..") return -1;
    const int dfd = open_beneath(g_out_fd, dir);
    if (dfd < 0) return errno == ENOENT ? -2 : -1;
    struct stat st;
    if (fstatat(dfd, leaf->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode)) {
        close(dfd);
        return -1;
    }
    // O_PATH descriptors cannot take files: reopen the folder itself.
    const int wfd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(dfd);
    return wfd;
}

}  // namespace

int32_t psx_debug_out_set_folder(const char *folder) {
    const int fd = open(folder ? folder : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    char *real = realpath(folder ? folder : ".", nullptr);
    if (!real) {
        close(fd);
        return -1;
    }
    if (g_out_fd >= 0) close(g_out_fd);
    g_out_fd = fd;
    g_out_path = real;
    free(real);
    return 0;
}

int32_t psx_debug_out_begin(const char *path, int32_t cut, PlatformFileStream *s) {
    std::string leaf;
    const int dfd = resolve(path, cut, &leaf);
    if (dfd < 0) return dfd;
    const int e = platform_file_stream_begin(s, dfd, leaf.c_str(), nullptr, 0);
    if (e) {
        close(dfd);
        return -2;
    }
    return 0;
}

int32_t psx_debug_out_mkdir(const char *path, int32_t cut) {
    if (g_out_fd < 0 && psx_debug_out_set_folder(nullptr) != 0) return -1;
    if (cut || !path || !*path) return -1;
    std::string rel = path;
    while (rel.size() > 1 && rel.back() == '/') rel.pop_back();
    if (rel[0] == '/') {
        const std::string prefix = g_out_path == "/" ? "/" : g_out_path + "/";
        if (rel.compare(0, prefix.size(), prefix) != 0) return -1;
        rel = rel.substr(prefix.size());
    }
    const size_t slash = rel.rfind('/');
    const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
    const std::string dir = slash == std::string::npos ? "" : rel.substr(0, slash);
    if (leaf.empty() || leaf == "." || leaf == "..") return -1;
    const int dfd = open_beneath(g_out_fd, dir);
    if (dfd < 0) return -1;
    int32_t r = 0;
    if (mkdirat(dfd, leaf.c_str(), 0755) != 0) {
        struct stat st;
        if (errno != EEXIST) r = -2;
        else if (fstatat(dfd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) r = -1;
    }
    close(dfd);
    return r;
}

int32_t psx_debug_out_write(const char *path, int32_t cut, const void *data, size_t size) {
    std::string leaf;
    const int dfd = resolve(path, cut, &leaf);
    if (dfd < 0) return dfd;
    const int e = platform_file_replace_at(dfd, leaf.c_str(), data, size, nullptr, 0);
    close(dfd);
    return e ? -2 : 0;
}

int32_t psx_debug_out_end(PlatformFileStream *s, int32_t commit) {
    if (!s) return -2;
    int e = EBADF;
    if (commit) e = platform_file_stream_commit(s, nullptr, 0);
    else platform_file_stream_abort(s);
    if (s->dir_fd >= 0) close(s->dir_fd);
    s->dir_fd = -1;
    return e ? -2 : 0;
}
