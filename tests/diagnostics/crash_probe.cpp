// A test tool that ends in one chosen way so the tests can read what the crash
// handlers and the fatal path leave behind. It installs the handlers as the
// program does and, unless given --no-cpu, publishes a CPU context whose
// general registers hold 0x100 + n.
//
//   crash_probe [--no-cpu] ROW
//
// Rows print what the test needs to know (a page address, "ready") on
// standard output before they end.
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/psx_core.h"
#include "core/traps.h"
#include "diagnostics/crash.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"
#include "diagnostics/trace.h"
#include "platform/fiber.h"

extern "C" volatile int g_probe_malloc_fault;  // crash_probe_malloc.c

extern "C" {
volatile int g_probe_never = -1;  // keeps the recursions from ending or being folded

// Recursion with no guard call: runs off the end of the stack.
__attribute__((noinline)) int probe_overflow(int n) {
    volatile char pad[1024];
    pad[0] = (char)n;
    if (n == g_probe_never) return 0;
    const int r = probe_overflow(n + 1);
    __asm__ volatile("" ::: "memory");
    return r + pad[0];
}

// A translated function calling itself: the guard at every entry.
__attribute__((noinline)) int probe_recurse_guarded(int n) {
    psx_trace_stack_guard(0x80012340u);
    // Every byte written: no stale value of an earlier call stays in the
    // frame for the stack scan to count.
    volatile char pad[64];
    for (int i = 0; i < 64; i++) pad[i] = (char)n;
    if (n == g_probe_never) return 0;
    const int r = probe_recurse_guarded(n + 1);
    __asm__ volatile("" ::: "memory");
    return r + pad[0];
}
}

namespace {

CpuContext g_ctx;
// Faults go to a page nobody may touch (a null store would stop at UBSan).
int *volatile g_bad = nullptr;

void say(const char *fmt, unsigned long long v) {
    std::printf(fmt, v);
    std::fflush(stdout);
}

void *page(int prot) {
    void *p = mmap(nullptr, 4096, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        std::perror("mmap");
        std::exit(3);
    }
    say("page=0x%016llX\n", (unsigned long long)(uintptr_t)p);
    return p;
}

void fault_in_scan() { *g_bad = 1; }

void fiber_entry(void *) {
    probe_recurse_guarded(0);
    std::exit(4);
}

std::atomic<int> g_ready{0};

void *faulting_thread(void *) {
    psx_crash_thread_init();
    g_ready.fetch_add(1);
    while (g_ready.load() < 2) {
    }
    *g_bad = 2;
    return nullptr;
}

int run(const char *row) {
    if (!std::strcmp(row, "segv-write")) {
        *(volatile int *)page(PROT_NONE) = 1;
    } else if (!std::strcmp(row, "segv-read")) {
        return *(volatile int *)page(PROT_NONE);
    } else if (!std::strcmp(row, "exec")) {
        ((void (*)())page(PROT_READ))();
    } else if (!std::strcmp(row, "bus")) {
        // A mapping past the end of its (empty) file.
        const int fd = open("bus.dat", O_RDWR | O_CREAT | O_TRUNC, 0644);
        void *p = fd < 0 ? MAP_FAILED : mmap(nullptr, 4096, PROT_READ, MAP_SHARED, fd, 0);
        if (p == MAP_FAILED) return 3;
        say("page=0x%016llX\n", (unsigned long long)(uintptr_t)p);
        return *(volatile int *)p;
    } else if (!std::strcmp(row, "fpe")) {
        // The division in assembly: out of reach of the compiler and UBSan.
        volatile int zero = 0;
        int x = 7, d = zero;
        __asm__ volatile("cltd\n\tidivl %1" : "+a"(x) : "r"(d) : "edx");
        return x;
    } else if (!std::strcmp(row, "ill")) {
        __asm__ volatile("ud2");
    } else if (!std::strcmp(row, "abort")) {
        std::abort();
    } else if (!std::strcmp(row, "wait")) {
        say("ready%llu\n", 0);
        for (;;) pause();
    } else if (!std::strcmp(row, "overflow")) {
        return probe_overflow(0);
    } else if (!std::strcmp(row, "fatal")) {
        psx_crash_fatal("a\"b\\c\nd");
    } else if (!std::strcmp(row, "xprobe")) {
        // Frame 2, every crossing at the watched 0x8001A954; the thresholds
        // come from the environment.
        g_psx_frame_count = 2;
        for (uint32_t i = 0; i < 100; i++)
            psx_xprobe_log(0x80010000u + 4 * i, PSX_XPROBE_JAL, 0, 0x8001A954u, i, 0x801FFF00u, 0x80010008u, 0);
    } else if (!std::strcmp(row, "guard")) {
        return probe_recurse_guarded(0);
    } else if (!std::strcmp(row, "guard-fiber")) {
        if (!platform_fiber_convert_thread()) return 3;
        PlatformFiber *f = platform_fiber_create(256 * 1024, fiber_entry, nullptr);
        if (!f) return 3;
        platform_fiber_switch(f);
        return 4;
    } else if (!std::strcmp(row, "scanfault")) {
        g_bad = (int *)page(PROT_NONE);
        g_psx_crash_scan_hook = fault_in_scan;
        psx_crash_exit("scan fault");
    } else if (!std::strcmp(row, "malloc")) {
        g_probe_malloc_fault = 1;
        void *volatile p = std::malloc(16);
        return p != nullptr;
    } else if (!std::strcmp(row, "exit0")) {
        psx_crash_set_exit_origin("tcp_quit");
        std::exit(0);
    } else if (!std::strcmp(row, "rewrite")) {
        say("ready%llu\n", 0);
        for (;;) psx_crash_write_report("rewrite", nullptr);
    } else if (!std::strcmp(row, "threads")) {
        g_bad = (int *)page(PROT_NONE);
        pthread_t t[2];
        for (pthread_t &h : t)
            if (pthread_create(&h, nullptr, faulting_thread, nullptr) != 0) return 3;
        for (pthread_t &h : t) pthread_join(h, nullptr);
        return 4;
    } else {
        std::fprintf(stderr, "crash_probe: unknown row %s\n", row);
        return 2;
    }
    return 5;  // the row did not end the process
}

}  // namespace

int main(int argc, char **argv) {
    // No core files from the rows that die by a signal.
    struct rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    psx_crash_install();
    int i = 1;
    bool cpu = true;
    if (i < argc && !std::strcmp(argv[i], "--no-cpu")) {
        cpu = false;
        i++;
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: crash_probe [--no-cpu] ROW\n");
        return 2;
    }
    if (cpu) {
        for (int n = 0; n < 32; n++) g_ctx.gpr[n] = 0x100u + (uint32_t)n;
        psx_trace_set_cpu(&g_ctx);
    }
    return run(argv[i]);
}
