/* Crash lines of the execution core. */
#ifndef CORVANE_CORE_TRAPS_H
#define CORVANE_CORE_TRAPS_H

#ifdef __cplusplus
extern "C" {
#endif

/* Writes text and a line break to "psx_crash.txt" (replacing it), then the fatal exit. */
__attribute__((noreturn)) void psx_crash_fatal(const char *text);

#ifdef __cplusplus
}
#endif

#endif
