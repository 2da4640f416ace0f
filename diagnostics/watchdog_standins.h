/* Counters the freeze watchdog reports from components built elsewhere. */
#ifndef CORVANE_DIAGNOSTICS_WATCHDOG_STANDINS_H
#define CORVANE_DIAGNOSTICS_WATCHDOG_STANDINS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Milliseconds the trace server's sends stalled, and clients it dropped. */
uint64_t psx_trace_tcp_stall_ms(void);
uint32_t psx_trace_tcp_clients_dropped(void);
/* The server adds a send's stall, and counts a client it refused. */
void psx_trace_tcp_stall_add(uint64_t ms);
void psx_trace_tcp_note_dropped(void);

#ifdef __cplusplus
}
#endif

#endif
