/* Loopback TCP for the debug port: a listener bound to 127.0.0.1 only, reads
 * and sends with deadlines, and the user id behind a connected peer. */
#ifndef CORVANE_PLATFORM_NET_H
#define CORVANE_PLATFORM_NET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A listening socket on 127.0.0.1:port (backlog 16, close-on-exec), or -1
 * with the reason in err. */
int platform_tcp_listen_loopback(int port, char *err, size_t err_cap);
/* The port a listener is bound to (0 when unknown). */
int platform_tcp_local_port(int fd);
/* The next connection (close-on-exec), or -1 (listener shut down, error). */
int platform_tcp_accept(int listener);
/* Wakes every blocked call on fd, then closes it. */
void platform_tcp_close(int fd);

/* Reads until a newline, cap - 1 bytes held, end of stream or the deadline
 * (milliseconds for the whole read). Returns the bytes held (NUL-terminated,
 * newline kept) or -1 on an error or timeout before any newline. */
long platform_tcp_read_line(int fd, char *buf, size_t cap, int deadline_ms);
/* 1 when a byte other than a newline is waiting, without waiting. */
int platform_tcp_more_pending(int fd);
/* Reads and discards input for at most ms milliseconds or until the peer
 * closes. */
void platform_tcp_drain(int fd, int ms);
/* Sends everything within total_ms (each send waits at most 2 s); returns
 * the bytes sent. SIGPIPE never fires. */
size_t platform_tcp_send_all(int fd, const void *data, size_t len, int total_ms);

/* The uid owning the peer's end of the connected socket fd, found by the
 * exact address pair in /proc/net/tcp and /proc/net/tcp6; -1 when none. */
long platform_tcp_peer_uid(int fd);
/* The table search itself over the text of one /proc/net/tcp{,6} file:
 * the row whose local end is (lip, lport) and remote end (rip, rport), IPv4
 * addresses as s_addr values; v6 tables match their v4-mapped form. The
 * row's uid, or -1 when absent or the row is malformed. */
long platform_tcp_table_uid(const char *text, int v6, uint32_t lip, int lport, uint32_t rip, int rport);

#ifdef __cplusplus
}
#endif

#endif
