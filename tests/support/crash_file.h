// Death tests read "psx_crash.txt", which the dying child writes in the
// working directory. Test programs run side by side in one build folder, so a
// test that reads the file first moves into a directory of its own.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace test_support {

inline void use_private_cwd() {
    char dir[] = "/tmp/corvane-test-XXXXXX";
    if (mkdtemp(dir) && chdir(dir) == 0) return;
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
