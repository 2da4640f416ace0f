#include "diagnostics/stack_walk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>

#if CORVANE_HAVE_LIBDW
#include <elfutils/libdwfl.h>
#endif

#include "diagnostics/watchdog.h"

namespace {

constexpr int kMaxFrames = 128;

pthread_t g_main;
std::atomic<pid_t> g_main_tid{0};
// The open request (0: none) and the last one answered. The handler takes
// the open request before it writes the frames, so a late or repeated signal
// finds none and never rewrites frames the watchdog is reading.
std::atomic<uint32_t> g_request{0};
std::atomic<uint32_t> g_answered{0};
std::atomic<uint32_t> g_serial{0};
void *g_pcs[kMaxFrames];
int g_npcs = 0;
char g_name[512];

pid_t current_tid() { return (pid_t)syscall(SYS_gettid); }

// On the main thread, interrupted anywhere: backtrace() was called once
// before, so it loads nothing here.
void on_sample(int, siginfo_t *, void *uc) {
    const int saved = errno;
    const uint32_t req =
        current_tid() == g_main_tid.load(std::memory_order_relaxed) ? g_request.exchange(0, std::memory_order_acquire) : 0;
    if (req != 0) {
        void *raw[kMaxFrames + 16];
        const int n = backtrace(raw, kMaxFrames + 16);
        const uintptr_t rip = (uintptr_t)((ucontext_t *)uc)->uc_mcontext.gregs[REG_RIP];
        // Drop this handler's own frames: the walk starts at the interrupted pc.
        int first = 0;
        for (int i = 0; i < n; ++i)
            if ((uintptr_t)raw[i] == rip) {
                first = i;
                break;
            }
        int k = 0;
        for (int i = first; i < n && k < kMaxFrames; ++i) g_pcs[k++] = raw[i];
        g_npcs = k;
        g_answered.store(req, std::memory_order_release);
    }
    errno = saved;
}

// The symbol text with quotes, backslashes and control bytes as '_'.
void clean_name(const char *src, char *out, size_t cap) {
    size_t n = 0;
    for (; src[n] && n + 1 < cap && n < 510; ++n) {
        const unsigned char c = (unsigned char)src[n];
        out[n] = (c == '"' || c == '\\' || c < 0x20) ? '_' : (char)c;
    }
    out[n] = '\0';
}

void write_symbol(PsxDumpWriter *w, const char *raw, unsigned long long displacement) {
    int status = -1;
    char *dem = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
    clean_name(status == 0 && dem ? dem : raw, g_name, sizeof g_name);
    free(dem);
    psx_dump_printf(w, ",\"symbol\":\"%s\",\"displacement\":%llu", g_name, displacement);
}

void write_module(PsxDumpWriter *w, const char *path, unsigned long long rva) {
    if (!path || !*path) return;
    const char *base = strrchr(path, '/');
    clean_name(base ? base + 1 : path, g_name, sizeof g_name);
    if (g_name[0]) psx_dump_printf(w, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", g_name, rva);
}

#if CORVANE_HAVE_LIBDW
char *g_debuginfo_path = nullptr;
const Dwfl_Callbacks kCallbacks = {dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr,
                                   &g_debuginfo_path};
Dwfl *g_dwfl = nullptr;

// The process's modules as they are now (a library loaded later needs a
// second report).
bool report_modules() {
    if (!g_dwfl) g_dwfl = dwfl_begin(&kCallbacks);
    if (!g_dwfl) return false;
    dwfl_report_begin(g_dwfl);
    const int rc = dwfl_linux_proc_report(g_dwfl, getpid());
    dwfl_report_end(g_dwfl, nullptr, nullptr);
    return rc == 0;
}

bool name_with_libdw(PsxDumpWriter *w, uintptr_t pc, uintptr_t look) {
    if (!g_dwfl && !report_modules()) return false;
    Dwfl_Module *mod = dwfl_addrmodule(g_dwfl, look);
    if (!mod && report_modules()) mod = dwfl_addrmodule(g_dwfl, look);
    if (!mod) return false;
    GElf_Off off = 0;
    GElf_Sym sym;
    const char *name = dwfl_module_addrinfo(mod, look, &off, &sym, nullptr, nullptr, nullptr);
    if (name) write_symbol(w, name, (unsigned long long)(pc - (look - off)));
    Dwarf_Addr base = 0;
    const char *mname = dwfl_module_info(mod, nullptr, &base, nullptr, nullptr, nullptr, nullptr, nullptr);
    write_module(w, mname, (unsigned long long)(pc - base));
    return true;
}
#endif

void write_frame(PsxDumpWriter *w, int depth, uintptr_t pc) {
    psx_dump_printf(w, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", depth ? "," : "", depth, (unsigned long long)pc);
    // A return address points after its call: look up the byte before it so
    // a call that ends a function names that function.
    const uintptr_t look = depth ? pc - 1 : pc;
#if CORVANE_HAVE_LIBDW
    if (name_with_libdw(w, pc, look)) {
        psx_dump_printf(w, "}");
        return;
    }
#endif
    Dl_info info;
    if (dladdr((void *)look, &info) == 0) {
        psx_dump_printf(w, "}");
        return;
    }
    if (info.dli_sname) write_symbol(w, info.dli_sname, (unsigned long long)(pc - (uintptr_t)info.dli_saddr));
    write_module(w, info.dli_fname, (unsigned long long)(pc - (uintptr_t)info.dli_fbase));
    psx_dump_printf(w, "}");
}

// Polls every millisecond, up to ms milliseconds, for the answer to req.
bool wait_answer(uint32_t req, int ms) {
    for (int i = 0; i <= ms; ++i) {
        if (g_answered.load(std::memory_order_acquire) == req) return true;
        if (i == ms) break;
        struct timespec ts = {0, 1000000};
        nanosleep(&ts, nullptr);
    }
    return false;
}

}  // namespace

void psx_watchdog_walk_init(void) {
    void *warm[4];
    backtrace(warm, 4);  // loads the unwinder now, not inside the handler
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = on_sample;
    sa.sa_flags = SA_SIGINFO | SA_RESTART | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    sigaction(psx_watchdog_sample_signal(), &sa, nullptr);
    g_main = pthread_self();
    g_main_tid.store(current_tid());
}

int psx_watchdog_on_main_thread(void) { return current_tid() == g_main_tid.load(); }

void psx_watchdog_walk_main_stack(PsxDumpWriter *w) {
    const pid_t main_tid = g_main_tid.load();
    if (main_tid == 0 || current_tid() == main_tid) {
        psx_dump_printf(w, "[]");
        return;
    }
    uint32_t req = g_serial.fetch_add(1) + 1;
    if (req == 0) req = g_serial.fetch_add(1) + 1;
    g_request.store(req, std::memory_order_release);
    const bool sent = pthread_kill(g_main, psx_watchdog_sample_signal()) == 0;
    bool got = sent && wait_answer(req, 200);
    // Withdrawn unless the handler took it already: then it is writing the
    // frames now and answers within moments.
    if (!got && g_request.exchange(0) != req) got = wait_answer(req, 1000);
    if (!got) {
        psx_dump_printf(w, "[]");
        return;
    }
    psx_dump_printf(w, "[");
    for (int i = 0; i < g_npcs; ++i) write_frame(w, i, (uintptr_t)g_pcs[i]);
    psx_dump_printf(w, "]");
}
