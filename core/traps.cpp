// Crash lines: one line to "psx_crash.txt", then the fatal exit.
#include "core/traps.h"

#include <cstdio>

#include "diagnostics/crash.h"

void psx_crash_fatal(const char *text) {
    if (!text) text = "";
    if (FILE *f = std::fopen("psx_crash.txt", "w")) {
        std::fprintf(f, "%s\n", text);
        std::fclose(f);
    }
    psx_crash_exit(text);
}
