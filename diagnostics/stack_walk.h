/* Stack walks of the main (emulation) thread, taken from the watchdog
 * thread: a real-time signal makes the main thread record its registers and
 * a copy of its stack and go on; the caller unwinds and names that copy, so
 * the main thread never waits on a lock it may hold itself. */
#ifndef CORVANE_DIAGNOSTICS_STACK_WALK_H
#define CORVANE_DIAGNOSTICS_STACK_WALK_H

#include "diagnostics/dump_writer.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Records the calling thread as the main thread and installs the sampling
 * handler; called by psx_watchdog_start. */
void psx_watchdog_walk_init(void);
/* Whether the caller is the recorded main thread. */
int psx_watchdog_on_main_thread(void);
/* One walk as a JSON array of frames {"depth","addr","symbol","displacement",
 * "module","rva"}; "[]" before psx_watchdog_walk_init, on the main thread
 * itself, or when the main thread does not answer within 200 ms. */
void psx_watchdog_walk_main_stack(PsxDumpWriter *w);

#ifdef __cplusplus
}
#endif

#endif
