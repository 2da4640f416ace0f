// Death tests read "psx_crash.txt", which the dying child writes in the
// working directory. Test programs run side by side in one build folder, so a
// test that reads the file first moves into a directory of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace test_support {

// The folder is removed when the test program ends. A death test's child
// leaves it alone: the parent still reads the crash file in it.
inline std::string &private_cwd_path() {
    static std::string path;
    return path;
}
inline pid_t &private_cwd_owner() {
    static pid_t owner = 0;
    return owner;
}
inline void remove_private_cwd() {
    if (private_cwd_path().empty() || getpid() != private_cwd_owner()) return;
    if (chdir("/") != 0) return;
    std::error_code ec;
    std::filesystem::remove_all(private_cwd_path(), ec);
    private_cwd_path().clear();
}

inline void use_private_cwd() {
    const char *root = std::getenv("TMPDIR");
    std::string tmpl = std::string(root && *root ? root : "/tmp") + "/corvane-test-XXXXXX";
    char *dir = tmpl.data();
    if (mkdtemp(dir) && chdir(dir) == 0) {
        remove_private_cwd();  // a second call in one program: the first folder goes now
        if (chdir(dir) != 0) std::abort();
        const bool first = private_cwd_owner() == 0;
        private_cwd_path() = dir;
        private_cwd_owner() = getpid();
        if (first) std::atexit(remove_private_cwd);
        return;
    }
    std::perror("private working directory");
    std::abort();
}

// The first line of the crash file, newline included; empty when absent.
inline std::string crash_line() {
    FILE *f = std::fopen("psx_crash.txt", "r");
    if (!f) return "";
    char line[512] = {};
    const char *got = std::fgets(line, sizeof line, f);
    std::fclose(f);
    return got ? line : "";
}

}  // namespace test_support
