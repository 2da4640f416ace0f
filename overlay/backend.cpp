// Overlay compile backends: which one the game gets, and the outside
// compiler's runner. The command is kept as an argument vector so that no
// path in it (the executable's folder, the game's configuration) ever passes
// through a shell; the child gets the two cache paths in its own
// environment only (setenv here would race getenv on other threads), no
// descriptor of ours beyond its three standard ones, and idle priority.
// A reader thread keeps the newest 8192 bytes of its output, then waits for
// it and publishes the exit code and the state (release; read with acquire).
// Nothing stops a running child at shut-down.
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "overlay/jit.h"
#include "overlay/overlay.h"
#include "overlay/tier.h"

extern char **environ;

namespace {

std::vector<std::string> g_command;
std::vector<const char *> g_command_argv = {nullptr};
std::string g_working_dir;
std::string g_cache_dir, g_captures_path;
int32_t g_gcc_cached = -1;
int32_t g_kind = 3;
char g_backend_log[256];

constexpr size_t kTailCap = 8192;
constexpr size_t kStatusTail = 900;
constexpr size_t kEscapedCap = 2040;
constexpr size_t kChunk = 1024;

enum : int32_t { kIdle = 0, kRunning = 1, kDone = 2 };
std::atomic<int32_t> g_state{kIdle};
std::atomic<int32_t> g_last_exit{-1};
uint32_t g_runs = 0, g_fails = 0, g_rescans = 0;

std::mutex g_tail_lock;
char g_tail[kTailCap];
size_t g_tail_len = 0;

struct ReaderArg {
    int fd;
    pid_t pid;
};

// Chunks are at most kChunk bytes, well under the tail.
static_assert(kChunk < kTailCap);
void tail_append(const char *p, size_t n) {
    std::lock_guard<std::mutex> hold(g_tail_lock);
    if (g_tail_len + n > kTailCap) {
        const size_t keep = kTailCap - n;
        std::memmove(g_tail, g_tail + g_tail_len - keep, keep);
        g_tail_len = keep;
    }
    std::memcpy(g_tail + g_tail_len, p, n);
    g_tail_len += n;
}

void *reader_main(void *param) {
    const ReaderArg arg = *(ReaderArg *)param;
    std::free(param);
    char chunk[kChunk];
    for (;;) {
        const ssize_t r = read(arg.fd, chunk, sizeof chunk);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        tail_append(chunk, (size_t)r);
    }
    close(arg.fd);
    int status = 0;
    pid_t w;
    do w = waitpid(arg.pid, &status, 0);
    while (w < 0 && errno == EINTR);
    const int32_t code = w == arg.pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    g_last_exit.store(code, std::memory_order_relaxed);
    g_state.store(kDone, std::memory_order_release);
    return nullptr;
}

// The child's environment: ours, with the two paths (when set) in place of
// any inherited value.
std::vector<std::string> child_environment() {
    std::vector<std::string> env;
    auto named = [](const char *e, const char *name) {
        const size_t n = std::strlen(name);
        return std::strncmp(e, name, n) == 0 && e[n] == '=';
    };
    for (char **e = environ; e && *e; e++) {
        if (!g_cache_dir.empty() && named(*e, "PSX_OVERLAY_CACHE_DIR")) continue;
        if (!g_captures_path.empty() && named(*e, "PSX_OVERLAY_CAPTURES")) continue;
        env.push_back(*e);
    }
    if (!g_cache_dir.empty()) env.push_back("PSX_OVERLAY_CACHE_DIR=" + g_cache_dir);
    if (!g_captures_path.empty()) env.push_back("PSX_OVERLAY_CAPTURES=" + g_captures_path);
    return env;
}

// Starts the child with its output on write_fd; its pid, or -1.
pid_t spawn_child(int write_fd) {
    const std::vector<std::string> env = child_environment();
    std::vector<char *> envp;
    for (const std::string &e : env) envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t fa;
    posix_spawnattr_t at;
    if (posix_spawn_file_actions_init(&fa) != 0) return -1;
    if (posix_spawnattr_init(&at) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    bool ok = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0) == 0 &&
              posix_spawn_file_actions_adddup2(&fa, write_fd, 1) == 0 &&
              posix_spawn_file_actions_adddup2(&fa, write_fd, 2) == 0 &&
              posix_spawn_file_actions_addclosefrom_np(&fa, 3) == 0;
    if (ok && !g_working_dir.empty()) ok = posix_spawn_file_actions_addchdir_np(&fa, g_working_dir.c_str()) == 0;
    // The signal mask and SIGPIPE as a fresh process has them (ours ignores
    // SIGPIPE for the debug port).
    sigset_t none, def;
    sigemptyset(&none);
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    ok = ok && posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF) == 0 &&
         posix_spawnattr_setsigmask(&at, &none) == 0 && posix_spawnattr_setsigdefault(&at, &def) == 0;
    pid_t pid = -1;
    if (ok && posix_spawnp(&pid, g_command_argv[0], &fa, &at, const_cast<char *const *>(g_command_argv.data()),
                           envp.data()) != 0)
        pid = -1;
    // Idle priority, set on our child at once: glibc's spawn attributes take
    // only the real-time and normal policies, not SCHED_IDLE. What the child
    // starts later inherits it.
    if (pid > 0) {
        struct sched_param sp = {};
        sp.sched_priority = 0;
        sched_setscheduler(pid, SCHED_IDLE, &sp);
    }
    posix_spawnattr_destroy(&at);
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Appends the escape of one byte sequence that is not UTF-8 text.
void put_raw(std::string &o, uint8_t c) {
    char b[8];
    std::snprintf(b, sizeof b, "\\u%04x", c);
    o += b;
}

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when none.
size_t utf8_len(const uint8_t *p, size_t n) {
    const uint8_t c = p[0];
    size_t len;
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else return 0;
    if (n < len || p[1] < lo || p[1] > hi) return 0;
    for (size_t i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// The JSON string body for bytes of any value: valid UTF-8 is kept, every
// other byte becomes \u00XX, and the text stops before passing cap.
std::string escape_tail(const uint8_t *p, size_t n, size_t cap) {
    std::string o;
    size_t i = 0;
    while (i < n) {
        std::string piece;
        size_t used = 1;
        const uint8_t c = p[i];
        if (c == '"') piece = "\\\"";
        else if (c == '\\') piece = "\\\\";
        else if (c == '\n') piece = "\\n";
        else if (c == '\t') piece = "\\t";
        else if (c == '\r') piece.clear();
        else if (c < 0x20) put_raw(piece, c);
        else if (c < 0x80) piece.assign(1, (char)c);
        else if (const size_t len = utf8_len(p + i, n - i); len) {
            piece.assign((const char *)p + i, len);
            used = len;
        } else put_raw(piece, c);
        if (o.size() + piece.size() > cap) break;
        o += piece;
        i += used;
    }
    return o;
}

int sljit_none(void) { return 0; }
int sljit_poll(void) { return 0; }

const OverlayBackendOps kGccOps = {"gcc",
                                   psx_overlay_autocompile_configured,
                                   psx_overlay_autocompile_kick,
                                   psx_overlay_autocompile_running,
                                   psx_overlay_autocompile_poll,
                                   nullptr};
const OverlayBackendOps kSljitOps = {"sljit", psx_jit_available, sljit_none, sljit_none, sljit_poll,
                                     psx_jit_ops_compile};
const OverlayBackendOps *g_active_ops = &kGccOps;

int32_t wish(const char *name) {
    if (!name) return 0;
    if (std::strcmp(name, "gcc") == 0) return 1;
    if (std::strcmp(name, "sljit") == 0) return 2;
    if (std::strcmp(name, "tcc") == 0) return 3;
    if (std::strcmp(name, "auto-no-gcc") == 0) return 4;
    return 0;
}

}  // namespace

int32_t psx_overlay_detect_gcc_toolchain(void) {
    if (g_gcc_cached >= 0) return g_gcc_cached;
    g_gcc_cached = 0;
    const char *path = std::getenv("PATH");
    const std::string p = path ? path : "";
    size_t start = 0;
    while (start <= p.size() && !g_gcc_cached) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        const std::string dir = p.substr(start, end - start);
        if (!dir.empty()) {
            for (const char *name : {"gcc", "cc", "clang"}) {
                if (access((dir + "/" + name).c_str(), X_OK) == 0) {
                    g_gcc_cached = 1;
                    break;
                }
            }
        }
        start = end + 1;
    }
    return g_gcc_cached;
}

int32_t psx_overlay_backend_resolve(const char *configured, int32_t gcc_on_path) {
    const int32_t c = wish(configured);
    int32_t kind = c == 1 ? 1 : c == 2 ? 2 : c == 3 || c == 4 ? 3 : gcc_on_path ? 1 : 3;
    const char *e = std::getenv("PSX_OVERLAY_BACKEND");
    if (e && *e) {
        if (std::strcmp(e, "auto") == 0) kind = gcc_on_path ? 1 : 3;
        else if (std::strcmp(e, "auto-no-gcc") == 0) kind = 3;
        else if (const int32_t w = wish(e); w != 0) kind = w == 4 ? 3 : w;
    }
    const int32_t c_or_env = (e && *e && std::strcmp(e, "auto") != 0 && wish(e) != 0) ? wish(e) : c;
    const char *want = c_or_env == 4 ? "auto-no-gcc" : c_or_env == 0 ? "auto" : psx_overlay_backend_name(c_or_env);
    psx_overlay_backend_log("backend resolved: want=%s effective=%s (gcc_toolchain=%d)", want,
                            psx_overlay_backend_name(kind), gcc_on_path);
    g_kind = kind;
    return kind;
}

const char *psx_overlay_backend_name(int32_t kind) {
    switch (kind) {
    case 1: return "gcc";
    case 2: return "sljit";
    case 3: return "tcc";
    case 4: return "auto-no-gcc";
    default: return "auto";
    }
}

void psx_overlay_backend_select(const char *configured, int32_t gcc_on_path) {
    g_active_ops = psx_overlay_backend_resolve(configured, gcc_on_path) == 2 ? &kSljitOps : &kGccOps;
}

int32_t psx_overlay_backend_kind(void) { return g_kind; }

const OverlayBackendOps *psx_overlay_backend_ops(void) { return g_active_ops; }

const OverlayBackendOps *overlay_tier::sljit_ops(void) { return &kSljitOps; }

void psx_overlay_backend_log(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(g_backend_log, sizeof g_backend_log, format, ap);
    va_end(ap);
}

void psx_overlay_autocompile_configure(const char *const *argv, const char *working_dir) {
    g_command.clear();
    for (size_t i = 0; argv && argv[i]; i++) g_command.push_back(argv[i]);
    g_command_argv.clear();
    for (const std::string &a : g_command) g_command_argv.push_back(a.c_str());
    g_command_argv.push_back(nullptr);
    g_working_dir = working_dir ? working_dir : "";
}

void psx_overlay_autocompile_set_paths(const char *cache_dir, const char *captures_path) {
    g_cache_dir = cache_dir ? cache_dir : "";
    g_captures_path = captures_path ? captures_path : "";
}

int32_t psx_overlay_autocompile_configured(void) { return g_command.empty() ? 0 : 1; }

const char *const *psx_overlay_autocompile_argv(void) { return g_command_argv.data(); }

const char *psx_overlay_autocompile_working_dir(void) { return g_working_dir.c_str(); }

int32_t psx_overlay_autocompile_running(void) {
    return g_state.load(std::memory_order_acquire) == kRunning ? 1 : 0;
}

int32_t psx_overlay_autocompile_kick(void) {
    // A finished run waits for its poll (its rescan), so it counts as busy.
    if (g_command.empty() || g_state.load(std::memory_order_acquire) != kIdle) return 0;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 0;
    const pid_t pid = spawn_child(fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        g_fails++;
        return 0;
    }
    ReaderArg *arg = (ReaderArg *)std::malloc(sizeof(ReaderArg));
    pthread_attr_t ta;
    pthread_t th;
    bool started = false;
    g_runs++;
    g_state.store(kRunning, std::memory_order_release);
    if (arg && pthread_attr_init(&ta) == 0) {
        *arg = {fds[0], pid};
        pthread_attr_setdetachstate(&ta, PTHREAD_CREATE_DETACHED);
        started = pthread_create(&th, &ta, reader_main, arg) == 0;
        pthread_attr_destroy(&ta);
    }
    if (!started) {
        // No reader: the child's output goes nowhere and it is not waited for.
        std::free(arg);
        close(fds[0]);
        g_fails++;
        g_state.store(kIdle, std::memory_order_release);
        return 0;
    }
    return 1;
}

int32_t psx_overlay_autocompile_poll(void) {
    if (g_state.load(std::memory_order_acquire) != kDone) return 0;
    g_state.store(kIdle, std::memory_order_relaxed);
    if (g_last_exit.load(std::memory_order_relaxed) == 0) {
        psx_overlay_rescan();
        g_rescans++;
    } else {
        g_fails++;
    }
    return 1;
}

void psx_overlay_autocompile_counters(uint32_t *runs, uint32_t *fails, uint32_t *rescans, int32_t *last_exit) {
    if (runs) *runs = g_runs;
    if (fails) *fails = g_fails;
    if (rescans) *rescans = g_rescans;
    if (last_exit) *last_exit = g_last_exit.load(std::memory_order_acquire);
}

int32_t psx_overlay_autocompile_tail(char *buf, int32_t size) {
    std::lock_guard<std::mutex> hold(g_tail_lock);
    if (!buf || size <= 0) return (int32_t)g_tail_len;
    const size_t n = g_tail_len < (size_t)size ? g_tail_len : (size_t)size;
    std::memcpy(buf, g_tail, n);
    return (int32_t)n;
}

int32_t psx_overlay_autocompile_status_json(char *buf, int32_t size) {
    std::string esc;
    {
        std::lock_guard<std::mutex> hold(g_tail_lock);
        const size_t n = g_tail_len < kStatusTail ? g_tail_len : kStatusTail;
        esc = escape_tail((const uint8_t *)g_tail + g_tail_len - n, n, kEscapedCap);
    }
    static const char *const kNames[] = {"idle", "running", "done"};
    const int32_t st = g_state.load(std::memory_order_acquire);
    if (!buf || size <= 0) return 0;
    const int w = std::snprintf(buf, (size_t)size,
                                "{\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,\"rescans\":%u,"
                                "\"last_exit\":%d,\"output_tail\":\"%s\"}",
                                psx_overlay_autocompile_configured(), kNames[st >= 0 && st <= 2 ? st : 0], g_runs,
                                g_fails, g_rescans, g_last_exit.load(std::memory_order_acquire), esc.c_str());
    if (w < 0 || w >= size) {
        buf[0] = 0;
        return 0;
    }
    return w;
}
