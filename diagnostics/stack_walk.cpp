#include "diagnostics/stack_walk.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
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
// The part of the main thread's stack a walk can read, from its stack
// pointer up: deep enough for the dispatcher under a GL driver's frames.
constexpr size_t kStackCopy = 256 * 1024;
constexpr size_t kPage = 4096;

pthread_t g_main;
std::atomic<pid_t> g_main_tid{0};
// The open request (0: none) and the last one answered. The handler takes
// the open request before it writes the registers and the stack copy, so a
// late or repeated signal finds none and never rewrites what the watchdog is
// reading.
std::atomic<uint32_t> g_request{0};
std::atomic<uint32_t> g_answered{0};
std::atomic<uint32_t> g_serial{0};
// What the handler saw: the interrupted registers in DWARF order (rax, rdx,
// rcx, rbx, rsi, rdi, rbp, rsp, r8-r15, then the pc) and the stack above
// the stack pointer.
uint64_t g_regs[17];
unsigned char g_stack[kStackCopy];
size_t g_stack_len = 0;
// The main thread's own stack, for copies where process_vm_readv is refused.
uintptr_t g_main_stack_lo = 0, g_main_stack_hi = 0;
void *g_pcs[kMaxFrames];
int g_npcs = 0;
char g_name[512];

pid_t current_tid() { return (pid_t)syscall(SYS_gettid); }

// Copies up to kStackCopy bytes from sp up, page by page so the copy ends
// at the first unmapped page instead of faulting. Only system calls and
// plain stores: the handler may have interrupted malloc or the unwinder's
// own lock holder (a JIT registering its frames, as llvmpipe does). The
// stack of other frames is read whole, padding included: no sanitizer.
__attribute__((no_sanitize("address", "thread"))) size_t copy_stack(uintptr_t sp) {
    constexpr size_t kPieces = kStackCopy / kPage + 1;
    struct iovec local = {g_stack, kStackCopy};
    struct iovec remote[kPieces];
    size_t n = 0, total = 0;
    for (uintptr_t a = sp; n < kPieces && total < kStackCopy; ++n) {
        const size_t to_page_end = kPage - (a & (kPage - 1));
        const size_t len = to_page_end < kStackCopy - total ? to_page_end : kStackCopy - total;
        remote[n] = {(void *)a, len};
        a += len;
        total += len;
    }
    const ssize_t got = process_vm_readv(getpid(), &local, 1, remote, n, 0);
    if (got > 0) return (size_t)got;
    // Refused (a sandbox): the main thread's own stack, whose bounds are known.
    if (sp < g_main_stack_lo || sp >= g_main_stack_hi) return 0;
    size_t len = g_main_stack_hi - sp;
    if (len > kStackCopy) len = kStackCopy;
    const unsigned char *src = (const unsigned char *)sp;
    for (size_t i = 0; i < len; ++i) g_stack[i] = src[i];
    return len;
}

// On the main thread, interrupted anywhere: it records what a walk needs
// and returns at once. The walk itself runs on the watchdog thread, so
// nothing here can wait for a lock the interrupted code holds.
void on_sample(int, siginfo_t *, void *uc) {
    const int saved = errno;
    const uint32_t req =
        current_tid() == g_main_tid.load(std::memory_order_relaxed) ? g_request.exchange(0, std::memory_order_acquire) : 0;
    if (req != 0) {
        const greg_t *r = ((ucontext_t *)uc)->uc_mcontext.gregs;
        const int order[17] = {REG_RAX, REG_RDX, REG_RCX, REG_RBX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_R8,
                               REG_R9,  REG_R10, REG_R11, REG_R12, REG_R13, REG_R14, REG_R15, REG_RIP};
        for (int i = 0; i < 17; ++i) g_regs[i] = (uint64_t)r[order[i]];
        g_stack_len = copy_stack((uintptr_t)r[REG_RSP]);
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

// The unwinder reads the registers and the stack copy the handler left;
// memory outside the copy ends the walk.
pid_t one_thread(Dwfl *, void *, void **arg) {
    if (*arg) return 0;
    *arg = (void *)1;
    return g_main_tid.load();
}

bool read_copy(Dwfl *, Dwarf_Addr addr, Dwarf_Word *out, void *) {
    const uint64_t lo = g_regs[7];
    if (addr < lo || addr - lo > g_stack_len || g_stack_len - (addr - lo) < sizeof *out) return false;
    memcpy(out, g_stack + (addr - lo), sizeof *out);
    return true;
}

bool initial_registers(Dwfl_Thread *thread, void *) {
    Dwarf_Word regs[17];
    for (int i = 0; i < 17; ++i) regs[i] = g_regs[i];
    return dwfl_thread_state_registers(thread, 0, 17, regs);
}

const Dwfl_Thread_Callbacks kThreadCallbacks = {one_thread, nullptr, read_copy, initial_registers, nullptr, nullptr};
bool g_attached = false;

int take_frame(Dwfl_Frame *state, void *) {
    Dwarf_Addr pc = 0;
    if (!dwfl_frame_pc(state, &pc, nullptr) || pc == 0) return DWARF_CB_ABORT;
    g_pcs[g_npcs++] = (void *)(uintptr_t)pc;
    return g_npcs < kMaxFrames ? DWARF_CB_OK : DWARF_CB_ABORT;
}

// The frames from the recorded state, by each module's call-frame records.
bool unwind_copy() {
    if (!g_dwfl && !report_modules()) return false;
    if (!g_attached) g_attached = dwfl_attach_state(g_dwfl, nullptr, getpid(), &kThreadCallbacks, nullptr);
    if (!g_attached) return false;
    // A library loaded since the last walk (a GL driver) needs a new report.
    if (!dwfl_addrmodule(g_dwfl, (Dwarf_Addr)g_regs[16])) report_modules();
    g_npcs = 0;
    dwfl_getthread_frames(g_dwfl, g_main_tid.load(), take_frame, nullptr);
    return g_npcs > 0;
}
#endif

// The recorded state as return addresses, innermost first.
void unwind_recorded() {
    g_npcs = 0;
#if CORVANE_HAVE_LIBDW
    if (unwind_copy()) return;
#endif
    // Without the unwinder: the interrupted pc alone.
    g_pcs[0] = (void *)(uintptr_t)g_regs[16];
    g_npcs = 1;
}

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
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        void *lo = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack(&attr, &lo, &size) == 0) {
            g_main_stack_lo = (uintptr_t)lo;
            g_main_stack_hi = (uintptr_t)lo + size;
        }
        pthread_attr_destroy(&attr);
    }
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
    unwind_recorded();
    psx_dump_printf(w, "[");
    for (int i = 0; i < g_npcs; ++i) write_frame(w, i, (uintptr_t)g_pcs[i]);
    psx_dump_printf(w, "]");
}
