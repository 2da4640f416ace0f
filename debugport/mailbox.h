/* What the always-linked pump shares with the server: a posted-request hint
 * the pump reads with one relaxed load, and the server's operations, set
 * when it starts (so a program that never starts it carries none of it). */
#ifndef CORVANE_DEBUGPORT_MAILBOX_H
#define CORVANE_DEBUGPORT_MAILBOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_debug_posted;
extern void (*g_psx_debug_run_posted)(void);
extern void (*g_psx_debug_stop_hook)(void);

#ifdef __cplusplus
}
#endif

#endif
