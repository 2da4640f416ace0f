/* The one fatal exit. */
#ifndef CORVANE_DIAGNOSTICS_CRASH_H
#define CORVANE_DIAGNOSTICS_CRASH_H

#ifdef __cplusplus
extern "C" {
#endif

/* Records the first reason ("(fatal)" when none) and ends the process with status 1. */
__attribute__((noreturn)) void psx_crash_exit(const char *reason);
/* The first recorded reason, or null before any fatal exit. */
const char *psx_crash_reason(void);
/* Writes the last-run report "psx_last_run_report.json" (a later call
 * replaces it). exception_record is null except from the crash handlers. */
void psx_crash_write_report(const char *reason, const void *exception_record);

#ifdef __cplusplus
}
#endif

#endif
