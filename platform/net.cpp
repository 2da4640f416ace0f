// Loopback sockets for the debug port. Nothing here listens anywhere but
// 127.0.0.1, and a peer's user is read from the kernel's socket tables, which
// list every socket with its owner's uid.
#include "platform/net.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int kBacklog = 16;
constexpr int kSendStepMs = 2000;
// Caps one send at 1 MiB, so a long transfer comes back to the clock between chunks.
constexpr size_t kSendChunk = 1u << 20;

// Monotonic time, so setting the wall clock neither stretches nor cuts short a deadline.
int64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void set_timeout(int fd, int opt, int ms) {
    struct timeval tv;
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, opt, &tv, sizeof tv);
}

// One field of a table row: the next run of non-blanks.
const char *field(const char *p, const char *end, const char **f_end) {
    while (p < end && (*p == ' ' || *p == '\t')) p++;
    // At the end of the row s and *f_end are both end; that empty field is how the table search
    // notices a short row.
    const char *s = p;
    while (p < end && *p != ' ' && *p != '\t') p++;
    *f_end = p;
    return s;
}

// Callers pass at most 8 digits, which just fill v; a longer run would shift its leading digits
// out. *out is written only on success.
bool hex_run(const char *s, size_t n, uint32_t *out) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        const char c = s[i];
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else return false;
        v = (v << 4) | (uint32_t)d;
    }
    *out = v;
    return true;
}

// "IP:PORT" of a row against the wanted pair; false also when malformed.
bool endpoint_is(const char *s, const char *e, int v6, uint32_t ip, int port, bool *bad) {
    // Eight hex digits per 32-bit word: an IPv4 field is 8 + 5 = 13 characters with its colon and
    // four port digits, an IPv6 field 37. Checking the length first keeps s[ip_len] inside the
    // field.
    const size_t ip_len = v6 ? 32 : 8;
    if ((size_t)(e - s) != ip_len + 5 || s[ip_len] != ':') {
        *bad = true;
        return false;
    }
    uint32_t words[4] = {0, 0, 0, 0}, p = 0;
    for (size_t i = 0; i < ip_len / 8; i++)
        if (!hex_run(s + 8 * i, 8, &words[i])) {
            *bad = true;
            return false;
        }
    if (!hex_run(s + ip_len + 1, 4, &p)) {
        *bad = true;
        return false;
    }
    if ((int)p != port) return false;
    if (!v6) return words[0] == ip;
    // ::ffff:a.b.c.d, each word as the kernel prints a host-order u32.
    uint32_t mapped;
    const uint32_t ffff = htonl(0xFFFFu);
    memcpy(&mapped, &ffff, 4);
    return words[0] == 0 && words[1] == 0 && words[2] == mapped && words[3] == ip;
}

// Files under /proc report no useful size, so the text is read until fread returns 0, doubling the
// buffer as it fills. Failure to open or allocate gives -1, the same answer as no matching row.
long uid_from_file(const char *path, int v6, uint32_t lip, int lport, uint32_t rip, int rport) {
    FILE *f = fopen(path, "re");
    if (!f) return -1;
    size_t cap = 1 << 16, len = 0;
    char *text = (char *)malloc(cap);
    long uid = -1;
    if (text) {
        size_t n;
        while ((n = fread(text + len, 1, cap - len - 1, f)) > 0) {
            len += n;
            // Only the terminator's byte is left. Without growing here, the next fread would ask
            // for 0 bytes and its 0 would pass for end of file.
            if (cap - len < 2) {
                char *grown = (char *)realloc(text, cap * 2);
                // The old block survives a failed realloc, so the rows read so far are still
                // searched.
                if (!grown) break;
                text = grown;
                cap *= 2;
            }
        }
        text[len] = '\0';
        uid = platform_tcp_table_uid(text, v6, lip, lport, rip, rport);
        free(text);
    }
    fclose(f);
    return uid;
}

}  // namespace

int platform_tcp_listen_loopback(int port, char *err, size_t err_cap) {
    if (port < 0 || port > 65535) {
        if (err && err_cap) snprintf(err, err_cap, "port %d out of range", port);
        return -1;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (err && err_cap) snprintf(err, err_cap, "socket: %s", strerror(errno));
        return -1;
    }
    const int one = 1;
    // Lets a restarted program bind the port again while connections of the last run linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    // Port 0 passes the range check and makes the system pick a free port, which
    // platform_tcp_local_port then reports.
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, (struct sockaddr *)&a, sizeof a) != 0 || listen(fd, kBacklog) != 0) {
        // The message is built before close, which may change errno.
        if (err && err_cap) snprintf(err, err_cap, "bind: %s", strerror(errno));
        close(fd);
        return -1;
    }
    return fd;
}

int platform_tcp_local_port(int fd) {
    struct sockaddr_in a = {};
    socklen_t n = sizeof a;
    if (getsockname(fd, (struct sockaddr *)&a, &n) != 0 || a.sin_family != AF_INET) return 0;
    return ntohs(a.sin_port);
}

int platform_tcp_accept(int listener) {
    for (;;) {
        const int c = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0 || errno != EINTR) return c;
    }
}

void platform_tcp_close(int fd) {
    if (fd < 0) return;
    // close alone does not wake a thread blocked in accept or recv on this descriptor; shutdown
    // does, so it must come first.
    shutdown(fd, SHUT_RDWR);
    close(fd);
}

long platform_tcp_read_line(int fd, char *buf, size_t cap, int deadline_ms) {
    if (!buf || cap < 2) return -1;
    // One end time for the whole line: a peer sending a byte at a time gains no extra time, since
    // each poll gets only what is left.
    const int64_t end = now_ms() + deadline_ms;
    size_t held = 0;
    buf[0] = '\0';
    while (held < cap - 1) {
        const int64_t left = end - now_ms();
        if (left <= 0) return -1;
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        // Readiness from poll can be gone by now; MSG_DONTWAIT turns that into EAGAIN and another
        // poll instead of a wait past the deadline.
        const ssize_t n = recv(fd, buf + held, cap - 1 - held, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return -1;  // closed or failed before a newline
        // Only the new bytes need searching. Bytes that arrived after the newline stay in buf and
        // count in the result, so the newline need not be the last byte held.
        const char *nl = (const char *)memchr(buf + held, '\n', (size_t)n);
        held += (size_t)n;
        buf[held] = '\0';
        if (nl) return (long)held;
    }
    // The buffer filled without a newline: cap 8 returns 7 here, so a caller must look for the
    // newline to tell a whole line from a cut one.
    return (long)held;
}

int platform_tcp_more_pending(int fd) {
    char c;
    // MSG_PEEK leaves the byte queued for the next read. A closed peer or an empty queue gives 0.
    const ssize_t n = recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 1 && c != '\n' ? 1 : 0;
}

void platform_tcp_drain(int fd, int ms) {
    // Fixed on entry, so a peer that keeps sending cannot prolong the drain.
    const int64_t end = now_ms() + ms;
    char sink[4096];
    for (;;) {
        const int64_t left = end - now_ms();
        if (left <= 0) return;
        struct pollfd p = {fd, POLLIN, 0};
        const int r = poll(&p, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return;
        const ssize_t n = recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (n == 0) return;
        if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return;
    }
}

size_t platform_tcp_send_all(int fd, const void *data, size_t len, int total_ms) {
    const int64_t start = now_ms();
    // Makes a stalled send return EAGAIN after 2 s, so the loop gets to check total_ms. The
    // timeout stays set on the socket afterwards.
    set_timeout(fd, SO_SNDTIMEO, kSendStepMs);
    const char *p = (const char *)data;
    size_t sent = 0;
    while (sent < len && now_ms() - start <= total_ms) {
        size_t n = len - sent;
        if (n > kSendChunk) n = kSendChunk;
        // MSG_NOSIGNAL turns a vanished peer into an EPIPE error, which ends the loop. A short
        // send is normal: sent advances by what was taken.
        const ssize_t r = send(fd, p + sent, n, MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;  // a 2 s step ran out
            break;
        }
        sent += (size_t)r;
    }
    return sent;
}

long platform_tcp_table_uid(const char *text, int v6, uint32_t lip, int lport, uint32_t rip, int rport) {
    if (!text) return -1;
    // line rests on the newline before the next row; text without any newline holds no rows and
    // falls through to -1.
    const char *line = strchr(text, '\n');  // the heading row
    while (line && *line) {
        const char *s = line + 1;
        const char *e = strchr(s, '\n');
        if (!e) e = s + strlen(s);
        line = *e ? e : nullptr;
        const char *fe;
        const char *f[8];
        const char *fend[8];
        const char *p = s;
        int nf = 0;
        // Blank-separated fields of a row: 1 is the local end, 2 the remote end and 7 the uid. The
        // queue sizes share one field, joined by a colon, as do the timer values.
        for (; nf < 8; nf++) {
            f[nf] = field(p, e, &fe);
            fend[nf] = fe;
            if (fe == f[nf]) break;
            p = fe;
        }
        if (nf < 8) continue;  // short or empty row
        bool bad = false;
        if (!endpoint_is(f[1], fend[1], v6, lip, lport, &bad) || !endpoint_is(f[2], fend[2], v6, rip, rport, &bad))
            continue;
        // uid: decimal digits only.
        long uid = 0;
        // Ten digits hold the largest 32-bit uid, 4294967295.
        bool ok = fend[7] > f[7] && fend[7] - f[7] <= 10;
        for (const char *c = f[7]; ok && c < fend[7]; c++) {
            if (*c < '0' || *c > '9') ok = false;
            else uid = uid * 10 + (*c - '0');
        }
        return ok ? uid : -1;
    }
    return -1;
}

long platform_tcp_peer_uid(int fd) {
    struct sockaddr_in local = {}, peer = {};
    socklen_t ln = sizeof local, pn = sizeof peer;
    if (getsockname(fd, (struct sockaddr *)&local, &ln) != 0 || getpeername(fd, (struct sockaddr *)&peer, &pn) != 0)
        return -1;
    if (local.sin_family != AF_INET || peer.sin_family != AF_INET) return -1;
    // The peer's socket: its local end is our remote end.
    const int pport = ntohs(peer.sin_port), lport = ntohs(local.sin_port);
    // Both ends are on this machine, so the peer's socket has its own row with the ends swapped:
    // if fd is port 9000 and the peer 50000, the row sought has local 50000 and remote 9000.
    long uid = uid_from_file("/proc/net/tcp", 0, peer.sin_addr.s_addr, pport, local.sin_addr.s_addr, lport);
    // A client that connects over IPv4 through an IPv6 socket is listed only in tcp6, under its
    // v4-mapped address.
    if (uid < 0) uid = uid_from_file("/proc/net/tcp6", 1, peer.sin_addr.s_addr, pport, local.sin_addr.s_addr, lport);
    return uid;
}
