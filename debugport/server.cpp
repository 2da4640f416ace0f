// The debug server. The IO thread accepts one connection at a time, checks
// that the peer runs as this user, reads one line under a deadline and
// posts it; the emulation thread runs it at its next pump point, where all
// emulation state is its own. Requests are numbered, so a command that
// finishes after its client got the busy reply cannot answer the next
// client. Replies are taken out under the lock and sent without it, so a
// client that never reads cannot stall the emulation.
#include "debugport/debug.h"

#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/function_entry.h"
#include "core/mem.h"
#include "debugport/mailbox.h"
#include "debugport/outfile.h"
#include "debugport/request.h"
#include "debugport/rings.h"
#include "debugport/table.h"
#include "diagnostics/lockstep.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "diagnostics/watchdog.h"
#include "diagnostics/watchdog_standins.h"
#include "platform/net.h"

namespace {

constexpr int kLineDeadlineMs = 5000;
constexpr int kBusyTimeoutMs = 30000;
constexpr int kSendTotalMs = 15000;
constexpr int kTooLongDrainMs = 1000;
constexpr size_t kLineBuf = PSX_DEBUG_LINE_MAX + 1;

const char kPong[] = "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n";
const char kBusy[] = "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n";
const char kTooLong[] = "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n";

struct Mailbox {
    SDL_mutex *mu = nullptr;
    SDL_cond *request = nullptr;
    SDL_cond *done = nullptr;
    int32_t state = 0;  // 0 idle, 1 posted, 2 reply ready
    uint64_t posted_no = 0;  // number of the posted request
    uint64_t done_no = 0;    // number the ready reply answers
    char line[kLineBuf] = {};
    // The ready reply, taken out by the IO thread.
    char *ready = nullptr;
    size_t ready_cap = 0, ready_len = 0;
};
Mailbox g_mb;

int32_t g_running = 0;  // atomic
int g_listener = -1;
int32_t g_port = 0;
SDL_Thread *g_thread = nullptr;
int32_t g_busy_ms = kBusyTimeoutMs;
// Request being run by the pump (0 none, from the execute seam).
uint64_t g_taken_no = 0;
int32_t g_handed = 0;
uint64_t g_stall_ms = 0;  // the IO thread's sends
void (*g_before_command)(const char *line) = nullptr;

// The connection the IO thread reads from, so stop can wake it.
SDL_mutex *g_client_mu = nullptr;
int g_client = -1;
int32_t g_client_reading = 0;
uint32_t g_refused = 0;

int32_t load(const int32_t &v) { return __atomic_load_n(&v, __ATOMIC_RELAXED); }
void store(int32_t &v, int32_t x) { __atomic_store_n(&v, x, __ATOMIC_RELAXED); }

void set_client(int fd, int32_t reading) {
    SDL_LockMutex(g_client_mu);
    g_client = fd;
    g_client_reading = reading;
    SDL_UnlockMutex(g_client_mu);
}

void end_client(int fd) {
    set_client(-1, 0);
    platform_tcp_close(fd);
}

// The line as the pump sees it: cut at the newline and a "\r" before it.
void trim_line(char *buf, long n) {
    char *nl = (char *)memchr(buf, '\n', (size_t)n);
    if (nl) *nl = '\0';
    const size_t len = strlen(buf);
    if (len > 0 && buf[len - 1] == '\r') buf[len - 1] = '\0';
}

void serve(int fd, char *buf, char **out, size_t *out_cap) {
    const long uid = platform_tcp_peer_uid(fd);
    if (uid < 0 || (uid_t)uid != geteuid()) {
        if (g_refused++ == 0)
            fprintf(stderr, "corvane: debug port refused a client of another user (uid %ld)\n", uid);
        psx_trace_tcp_note_dropped();
        return;
    }
    set_client(fd, 1);
    const long n = platform_tcp_read_line(fd, buf, kLineBuf, kLineDeadlineMs);
    set_client(fd, 0);
    if (n <= 0) return;
    if (!memchr(buf, '\n', (size_t)n) && (size_t)n >= PSX_DEBUG_LINE_MAX && platform_tcp_more_pending(fd)) {
        psx_debug_send_all(fd, kTooLong, sizeof kTooLong - 1, 0);
        platform_tcp_drain(fd, kTooLongDrainMs);
        return;
    }
    trim_line(buf, n);
    if (strstr(buf, "\"ping\"")) {
        psx_debug_send_all(fd, kPong, sizeof kPong - 1, 0);
        return;
    }
    SDL_LockMutex(g_mb.mu);
    memcpy(g_mb.line, buf, strlen(buf) + 1);
    const uint64_t mine = ++g_mb.posted_no;
    g_mb.state = 1;
    store(g_psx_debug_posted, 1);
    SDL_CondSignal(g_mb.request);
    int waited = 0;
    const int busy_ms = load(g_busy_ms);
    while (!(g_mb.state == 2 && g_mb.done_no == mine) && load(g_running) && waited < busy_ms) {
        const int step = busy_ms - waited < 1000 ? busy_ms - waited : 1000;
        const uint32_t t0 = SDL_GetTicks();
        SDL_CondWaitTimeout(g_mb.done, g_mb.mu, (uint32_t)step);
        waited += (int)(SDL_GetTicks() - t0);
    }
    size_t len = 0;
    const bool answered = g_mb.state == 2 && g_mb.done_no == mine;
    if (answered) {
        char *b = g_mb.ready;
        const size_t c = g_mb.ready_cap;
        len = g_mb.ready_len;
        g_mb.ready = *out;
        g_mb.ready_cap = *out_cap;
        g_mb.ready_len = 0;
        *out = b;
        *out_cap = c;
        g_mb.state = 0;
    }
    SDL_UnlockMutex(g_mb.mu);
    if (answered) {
        if (len > 0) psx_debug_send_all(fd, *out, len, 1);
    } else {
        psx_debug_send_all(fd, kBusy, sizeof kBusy - 1, 0);
    }
}

int io_thread(void *) {
    char *buf = (char *)malloc(kLineBuf);
    char *out = nullptr;
    size_t out_cap = 0;
    while (buf && load(g_running)) {
        const int fd = platform_tcp_accept(g_listener);
        if (fd < 0) {
            if (!load(g_running)) break;
            SDL_Delay(5);
            continue;
        }
        set_client(fd, 0);
        serve(fd, buf, &out, &out_cap);
        end_client(fd);
    }
    free(buf);
    free(out);
    return 0;
}

void map_rings_once() {
    static bool mapped = false;
    if (mapped) return;
    mapped = true;
    psx_debug_rings_map();
}

// Environment switches the read recorders take at start; a value that is
// not a number leaves the setting off.
void read_env() {
    const char *rf = getenv("PSX_RECORD_FRAME");
    if (rf && *rf) {
        char *end = nullptr;
        const long long v = strtoll(rf, &end, 0);
        if (end == rf || *end) {
            fprintf(stderr, "corvane: PSX_RECORD_FRAME is not a number: %s\n", rf);
        } else {
            g_psx_record_frame = v;
            g_psx_record_count = 0;
            g_psx_record_overflow = 0;
        }
    }
    // "lo,hi": RAM word reads in [lo, hi) go to the read recorder.
    const char *rw = getenv("PSX_READ_WATCH");
    if (rw && *rw) {
        char text[64];
        snprintf(text, sizeof text, "%s", rw);
        char *comma = strchr(text, ',');
        char *e1 = nullptr, *e2 = nullptr;
        unsigned long lo = 0, hi = 0;
        if (comma) {
            *comma = '\0';
            lo = strtoul(text, &e1, 0);
            hi = strtoul(comma + 1, &e2, 0);
        }
        if (!comma || e1 == text || *e1 || e2 == comma + 1 || *e2) {
            fprintf(stderr, "corvane: PSX_READ_WATCH is not lo,hi: %s\n", rw);
        } else if (lo < hi) {
            // Beyond 32 bits a bound saturates, as a 32-bit strtoul does.
            g_psx_read_watch_lo = lo > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)lo;
            g_psx_read_watch_hi = hi > 0xFFFFFFFFul ? 0xFFFFFFFFu : (uint32_t)hi;
            g_psx_read_watch_on = 1;
            psx_block_limit_drop();
        }
    }
    psx_fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

void run_posted(void);
void server_stop(void);

}  // namespace

int32_t psx_debug_server_start(int32_t port) {
    if (g_listener >= 0) return 0;
    if (port <= 0) port = PSX_DEBUG_DEFAULT_PORT;
    read_env();
    char err[160];
    const int fd = platform_tcp_listen_loopback(port, err, sizeof err);
    if (fd < 0) {
        fprintf(stderr, "corvane: debug port %d not opened: %s\n", port, err);
        return -1;
    }
    if (!g_mb.mu) {
        g_mb.mu = SDL_CreateMutex();
        g_mb.request = SDL_CreateCond();
        g_mb.done = SDL_CreateCond();
        g_client_mu = SDL_CreateMutex();
    }
    if (!g_mb.mu || !g_mb.request || !g_mb.done || !g_client_mu) {
        fprintf(stderr, "corvane: debug port %d not opened: no mutex\n", port);
        platform_tcp_close(fd);
        return -1;
    }
    map_rings_once();
    psx_debug_out_set_folder(nullptr);
    g_listener = fd;
    g_port = platform_tcp_local_port(fd);
    g_psx_debug_run_posted = run_posted;
    g_psx_debug_stop_hook = server_stop;
    store(g_running, 1);
    g_thread = SDL_CreateThread(io_thread, "psx-dbg-io", nullptr);
    if (!g_thread) {
        store(g_running, 0);
        platform_tcp_close(fd);
        g_listener = -1;
        g_port = 0;
        fprintf(stderr, "corvane: debug port %d not opened: no IO thread\n", port);
        return -1;
    }
    return 0;
}

namespace {

void server_stop(void) {
    if (!g_thread) {
        if (g_listener >= 0) platform_tcp_close(g_listener);
        g_listener = -1;
        return;
    }
    store(g_running, 0);
    shutdown(g_listener, SHUT_RDWR);
    // A client still sending its line is cut off; one being answered gets
    // its reply (quit relies on it).
    SDL_LockMutex(g_client_mu);
    if (g_client >= 0 && g_client_reading) shutdown(g_client, SHUT_RDWR);
    SDL_UnlockMutex(g_client_mu);
    SDL_LockMutex(g_mb.mu);
    SDL_CondSignal(g_mb.done);
    SDL_UnlockMutex(g_mb.mu);
    SDL_WaitThread(g_thread, nullptr);
    g_thread = nullptr;
    close(g_listener);
    g_listener = -1;
    g_port = 0;
}

}  // namespace

int32_t psx_debug_server_port(void) { return g_port; }

uint64_t psx_debug_send_all(int fd, const char *data, size_t len, int32_t emu) {
    const uint32_t t0 = SDL_GetTicks();
    platform_tcp_send_all(fd, data, len, kSendTotalMs);
    if (emu) psx_watchdog_heartbeat();
    const uint32_t ms = SDL_GetTicks() - t0;
    psx_trace_tcp_stall_add(ms);
    g_stall_ms += ms;
    return g_stall_ms;
}

namespace {

void run_line(const char *line) {
    psx_debug_reply_begin();
    g_psx_debug_in_pump = 1;
    const int32_t id = psx_debug_arg_int(line, "id", 0);
    char cmd[64];
    if (!psx_debug_arg_str64(line, "cmd", cmd)) {
        size_t n = strnlen(line, sizeof cmd - 1);
        memcpy(cmd, line, n);
        while (n > 0 && (cmd[n - 1] == '\r' || cmd[n - 1] == ' ' || cmd[n - 1] == '\t')) n--;
        cmd[n] = '\0';
    }
    if (g_before_command) g_before_command(line);
    psx_lockstep_bypass_enter();
    const int32_t found = cmd[0] ? psx_debug_dispatch(cmd, id, line) : 0;
    psx_lockstep_bypass_leave();
    if (!found) psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "unknown command");
    if (psx_debug_reply_overflowed()) {
        psx_debug_reply_begin();
        psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "reply too large");
    }
    g_psx_debug_in_pump = 0;
}

void run_posted(void) {
    if (g_psx_debug_in_pump || !g_mb.mu) return;
    static char line[kLineBuf];
    SDL_LockMutex(g_mb.mu);
    store(g_psx_debug_posted, 0);
    if (g_mb.state != 1) {
        SDL_UnlockMutex(g_mb.mu);
        return;
    }
    memcpy(line, g_mb.line, kLineBuf);
    line[PSX_DEBUG_LINE_MAX] = '\0';
    g_taken_no = g_mb.posted_no;
    SDL_UnlockMutex(g_mb.mu);
    g_handed = 0;
    run_line(line);
    psx_debug_finish_request();
    g_taken_no = 0;
}

}  // namespace

void psx_debug_finish_request(void) {
    if (g_handed || !g_taken_no || !g_mb.mu) return;
    g_handed = 1;
    SDL_LockMutex(g_mb.mu);
    if (g_mb.state == 1 && g_mb.posted_no == g_taken_no) {
        size_t len = 0;
        psx_debug_reply_swap(&g_mb.ready, &g_mb.ready_cap, &len);
        g_mb.ready_len = len;
        g_mb.done_no = g_taken_no;
        g_mb.state = 2;
        SDL_CondSignal(g_mb.done);
    }
    SDL_UnlockMutex(g_mb.mu);
}

const char *psx_debug_execute(const char *line, size_t *len) {
    const uint64_t taken = g_taken_no;
    g_taken_no = 0;
    run_line(line ? line : "");
    g_taken_no = taken;
    return psx_debug_reply_text(len);
}

void psx_debug_set_before_command(void (*fn)(const char *line)) { g_before_command = fn; }

void psx_debug_set_busy_timeout_ms(int32_t ms) { store(g_busy_ms, ms > 0 ? ms : kBusyTimeoutMs); }
