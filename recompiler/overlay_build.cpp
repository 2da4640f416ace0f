// See overlay_build.h.
#include "recompiler/overlay_build.h"

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/crc32.h"

// Compiles generated C++ source into a shared library and installs it in a cache folder with a
// text manifest. overlay_build_install does the whole job: it stops early if the library is there,
// writes headers and source to a fresh temporary folder, runs the compiler, reads the result into
// memory and places the two files. The helpers it relies on report failure by return value, which
// it turns into a BuildResult and a message in why. The stem made from first_page and run_crc
// names both files, so it decides whether a build is skipped.
extern char **environ;

namespace recomp {

namespace {

namespace fs = std::filesystem;

// write may take fewer bytes than asked, so the loop moves on by what was accepted: 60 of 100
// leaves 40 for the next call. A result of 0 is a failure, as retrying could go on forever.
bool write_all(int fd, const void *data, size_t size) {
    const char *p = (const char *)data;
    while (size) {
        const ssize_t w = write(fd, p, size);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        size -= (size_t)w;
    }
    return true;
}

bool write_file(const std::string &path, const std::string &text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write_all(fd, text.data(), text.size());
    return close(fd) == 0 && ok;
}

bool read_file(const std::string &path, std::string *out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    out->clear();
    char buf[65536];
    for (;;) {
        const ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
            close(fd);
            return false;
        }
        if (r == 0) break;
        out->append(buf, (size_t)r);
    }
    close(fd);
    return true;
}

// Puts bytes at dir/name through a temporary file in dir and a rename:
// mode 0644, synced, never an existing file rewritten in place.
bool place(const std::string &dir, const std::string &name, const std::string &bytes) {
    // The temporary file is in the target folder because rename cannot cross file systems. mkstemp
    // replaces the six X in tmpl, which must stay last.
    std::string tmpl = dir + "/.tmp-" + name + "-XXXXXX";
    const int fd = mkstemp(tmpl.data());
    if (fd < 0) return false;
    // mkstemp creates the file with mode 0600, hence the fchmod. The sync comes before the rename
    // so that the final name is not given to data still waiting to be written.
    bool ok = fchmod(fd, 0644) == 0 && write_all(fd, bytes.data(), bytes.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmpl.c_str(), (dir + "/" + name).c_str()) == 0;
    if (!ok) unlink(tmpl.c_str());
    return ok;
}

// Every missing folder of path, made private to us.
bool make_dirs(const std::string &path) {
    std::string cur;
    size_t pos = 0;
    while (pos <= path.size()) {
        const size_t slash = path.find('/', pos);
        const size_t end = slash == std::string::npos ? path.size() : slash;
        cur = path.substr(0, end);
        // An absolute path yields an empty first piece, which is skipped: /a/b makes /a, then
        // /a/b. EEXIST also comes back for a plain file, so the stat at the end checks that path
        // is a folder.
        if (!cur.empty() && mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
        if (slash == std::string::npos) break;
        pos = slash + 1;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Runs argv (argv[0] on PATH) with our standard output and error; its
// exit status, or -1 when it could not start or ended by a signal.
int run(const std::vector<std::string> &args) {
    std::vector<char *> argv;
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid;
    // No shell is involved, so spaces in arguments need no quoting, and args[0] must be a program
    // name without options.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    pid_t w;
    do w = waitpid(pid, &status, 0);
    while (w < 0 && errno == EINTR);
    return w == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void remove_tree(const std::string &dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

std::string overlay_library_stem(const OverlayLibrary &lib) {
    char b[32];
    std::snprintf(b, sizeof b, "%08x_%08x", lib.first_page, lib.run_crc);
    return b;
}

std::string overlay_manifest_functions(const OverlayLibrary &lib) {
    std::string manifest;
    char line[64];
    for (const OverlayLibFunction &f : lib.funcs) {
        std::snprintf(line, sizeof line, "F %08X %08x\n", f.address, f.crc);
        manifest += line;
        for (const auto &[start, len] : f.ranges) {
            std::snprintf(line, sizeof line, "R %08x %x\n", start, len);
            manifest += line;
        }
    }
    return manifest;
}

BuildResult overlay_build_install(const std::string &dir, const OverlayLibrary &lib, const std::string &cxx,
                                  const HeaderFiles &headers, std::string *why) {
    const std::string stem = overlay_library_stem(lib);
    struct stat st;
    // lstat does not follow links, so even a dangling link under this name counts as present.
    if (lstat((dir + "/" + stem + ".so").c_str(), &st) == 0) return BuildResult::Skipped;
    if (!make_dirs(dir)) {
        *why = "cannot make the cache folder " + dir;
        return BuildResult::Failed;
    }
    std::error_code ec;
    std::string tmp = (fs::temp_directory_path(ec) / "corvane-overlay-XXXXXX").string();
    if (ec || !mkdtemp(tmp.data())) {
        *why = "cannot make a temporary folder";
        return BuildResult::Failed;
    }
    bool ok = true;
    for (const auto &[rel, text] : headers) {
        const std::string p = tmp + "/" + rel;
        ok = ok && make_dirs(fs::path(p).parent_path().string()) && write_file(p, text);
    }
    const std::string src = tmp + "/" + stem + ".cpp", out = tmp + "/" + stem + ".so";
    if (!ok || !write_file(src, lib.source)) {
        remove_tree(tmp);
        *why = "cannot write the source in " + tmp;
        return BuildResult::Failed;
    }
    // The headers were written under tmp, so -I tmp lets the source include them. With -z defs an
    // undefined symbol fails the link here rather than the later load.
    const int code = run({cxx, "-std=c++20", "-O2", "-fPIC", "-shared", "-fvisibility=hidden", "-fno-exceptions",
                          "-Wl,-z,defs", "-I", tmp, "-o", out, src});
    std::string bytes;
    if (code != 0 || !read_file(out, &bytes)) {
        remove_tree(tmp);
        *why = cxx + " failed for " + stem + " (exit " + std::to_string(code) + ")";
        return BuildResult::Failed;
    }
    remove_tree(tmp);
    std::string manifest = overlay_manifest_functions(lib);
    char line[64];
    // Computed over the same bytes that are placed below; the size is in hexadecimal, so 4096
    // appears as 1000.
    std::snprintf(line, sizeof line, "S %zx %08x\n", bytes.size(), psx_crc32(bytes.data(), bytes.size()));
    manifest += line;
    // The manifest first: a library in the cache always has its own.
    if (!place(dir, stem + ".ranges", manifest) || !place(dir, stem + ".so", bytes)) {
        *why = "cannot place " + stem + " in " + dir;
        return BuildResult::Failed;
    }
    return BuildResult::Built;
}

}  // namespace recomp
