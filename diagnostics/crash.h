/* The one fatal exit, the last-run report and the crash handlers. */
#ifndef CORVANE_DIAGNOSTICS_CRASH_H
#define CORVANE_DIAGNOSTICS_CRASH_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A hardware fault as the crash handler saw it. */
typedef struct PsxCrashException {
    uint32_t code;       /* 0xC0000005 access violation, 0xC0000094 divide by zero, 0xC000001D illegal instruction */
    int32_t access;      /* access violations: 0 read, 1 write, 8 execute; otherwise -1 */
    uint64_t address;    /* instruction pointer at the fault */
    uint64_t fault_addr; /* the address accessed (access violations) */
    uint64_t sp;         /* stack pointer at the fault */
} PsxCrashException;

#define PSX_CRASH_ACCESS_VIOLATION 0xC0000005u
#define PSX_CRASH_INT_DIVIDE_BY_ZERO 0xC0000094u
#define PSX_CRASH_ILLEGAL_INSTRUCTION 0xC000001Du

/* Size of the report buffer; every append keeps its text below this. */
#define PSX_CRASH_REPORT_BYTES 8388608u

/* Records the first reason ("(fatal)" when none), writes the last-run report
 * and the fatal freeze dump, and ends the process with status 1. A second
 * call ends it at once. */
__attribute__((noreturn)) void psx_crash_exit(const char *reason);
/* The first recorded fatal reason, or null before any. */
const char *psx_crash_reason(void);
/* Builds "psx_last_run_report.json" and writes it (a later call replaces it).
 * exception is null except from the crash handlers. */
void psx_crash_write_report(const char *reason, const PsxCrashException *exception);
/* Names how the process is being ended ("tcp_quit", "sdl_window_close"); the
 * text must live for the whole process. Null is ignored. */
void psx_crash_set_exit_origin(const char *origin);
/* Appends formatted text at *offset of buf (capacity cap): at most
 * min(cap, PSX_CRASH_REPORT_BYTES) - *offset bytes, NUL included. Returns 1
 * and advances *offset, or 0 (offset unchanged) when it does not fit. The
 * format is the subset of psx_crash_vformat. */
int psx_crash_report_printf(char *buf, size_t cap, uint64_t *offset, const char *fmt, ...)
    __attribute__((format(printf, 4, 5)));
/* The exit hook: rewrites the report on every exit(), with the first fatal
 * reason when there is one, else "atexit". */
void psx_crash_on_atexit(void);
/* "<revision>[-dirty] (<date> <time>)" of this build. */
const char *psx_crash_build_text(void);

/* Installs the crash handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT on an
 * alternate stack), raises the main thread's stack limit to 64 MiB where the
 * hard limit allows, and registers the exit hook; returns atexit's result.
 * Call once, first thing in main. */
int psx_crash_install(void);
/* Gives the calling thread its own alternate signal stack and reads its
 * stack bounds; every thread the program starts calls it first. */
void psx_crash_thread_init(void);
/* The handlers' work: a signal sent by a process or by abort() (reason
 * "signal_<n>"), then death by that signal; and a hardware fault (reason
 * "seh"), after which the caller lets the process die. */
void psx_crash_on_signal(int sig);
void psx_crash_on_seh(const PsxCrashException *exception);
/* "signal_<n>" in a static 64-byte buffer. */
const char *psx_crash_signal_name(int sig);

/* Test hook: called at every frame the native-stack scan finds. */
extern void (*g_psx_crash_scan_hook)(void);

#ifdef __cplusplus
}
#endif

#endif
