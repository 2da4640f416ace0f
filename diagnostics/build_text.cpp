// The build text of the reports: the source revision when the build was
// configured, "-dirty" when its tree had changes, then the compile time.
#include "diagnostics/crash.h"

#ifndef CORVANE_BUILD_REV
#define CORVANE_BUILD_REV "unknown"
#endif
#ifndef CORVANE_BUILD_DIRTY
#define CORVANE_BUILD_DIRTY ""
#endif

const char *psx_crash_build_text(void) { return CORVANE_BUILD_REV CORVANE_BUILD_DIRTY " (" __DATE__ " " __TIME__ ")"; }
