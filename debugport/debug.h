/* Debug port: a loopback server, opt-in, serving only its own user. An IO
 * thread takes one request line per connection and hands it through a
 * mailbox to the emulation thread, which runs it at its next pump point and
 * hands the reply back. */
#ifndef CORVANE_DEBUGPORT_DEBUG_H
#define CORVANE_DEBUGPORT_DEBUG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_DEBUG_DEFAULT_PORT 4370

/* 0 when listening; -1 (with a line on standard error) when the socket,
 * the bind or the IO thread failed. A port of 0 or below means 4370. */
int32_t psx_debug_server_start(int32_t port);
/* Ends the IO thread; safe twice and without a start. */
void psx_debug_server_stop(void);
/* The port being listened on (0 when stopped). */
int32_t psx_debug_server_port(void);

/* The emulation thread's command pump: stamps the heartbeat, and runs a
 * posted request. */
void psx_debug_pump(void);
/* Runs a request line exactly as the pump does, without a socket; returns
 * the reply text (valid until the next command) and its length. */
const char *psx_debug_execute(const char *line, size_t *len);

/* Sends a reply within 15 s; returns the total send stall so far in ms.
 * emu: the reply came from the emulation (stamps the heartbeat). */
uint64_t psx_debug_send_all(int fd, const char *data, size_t len, int32_t emu);

/* Watch slots report changes only to an event socket, which nothing opens. */
void psx_trace_watchpoint_poll(void);
int32_t psx_debug_event_socket_open(void);

/* The pad override word for this frame, or -1 (counts the override down). */
int32_t psx_debug_input_override_next(void);
int32_t psx_debug_turbo_enabled(void);
extern int32_t g_psx_input_override_buttons; /* -1 none */
extern int32_t g_psx_input_override_frames;  /* 0 holds until cleared */
extern int32_t g_psx_debug_turbo;

/* How `quit` leaves: set by the front end to its orderly exit; without it,
 * exit(0). */
extern void (*g_psx_debug_quit_hook)(const char *origin);

/* Test seams: the busy-reply wait (0 restores 30 s). */
void psx_debug_set_busy_timeout_ms(int32_t ms);
/* Test seam: called on the emulation thread before each command runs. */
void psx_debug_set_before_command(void (*fn)(const char *line));

#ifdef __cplusplus
}
#endif

#endif
