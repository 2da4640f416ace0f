// Runs the freeze watchdog (tick 10 ms, samples 2 ms apart) over a main
// thread that behaves one chosen way, in the folder it is started in:
//   freeze  frames stop, the thread spins in probe_spin_marker
//   spin    frames advance, nothing else does
//   slow    a frame every fourth tick (4 or 5 per window, however slowly the
//           ticks come), paced by a nanosleep resumed after EINTR
//   starve  one heartbeat, then charged cycles until the starvation check ends it
//   stamp   a healthy run for 300 ms: this thread charges cycles (so the
//           starvation check runs), counts frames and interpreted
//           instructions and changes the registers and the scratchpad under
//           the heartbeat's CPU text, while a second thread stamps the
//           heartbeat; it ends once a heartbeat file exists
// It prints "ready" once the watchdog runs and ends when a dump appears (or
// after 4 s).
#include <dirent.h>
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "diagnostics/crash.h"
#include "diagnostics/trace.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"

namespace {

uint64_t now_ns() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000u + (uint64_t)ts.tv_nsec;
}

// A dump exists once its file ends with its closing brace: the watchdog
// thread may still be writing a file that is there.
bool dump_written() {
    DIR *d = opendir(".");
    if (!d) return false;
    bool found = false;
    while (dirent *e = readdir(d)) {
        if (std::strncmp(e->d_name, "psx_freeze_dump_", 16) != 0) continue;
        if (FILE *f = std::fopen(e->d_name, "rb")) {
            char tail[2] = {};
            if (std::fseek(f, -2, SEEK_END) == 0 && std::fread(tail, 1, 2, f) == 2 && tail[0] == '}' &&
                tail[1] == '\n')
                found = true;
            std::fclose(f);
        }
    }
    closedir(d);
    return found;
}

// Ticks so far, as the heartbeat's ring counts them (up to 64).
uint64_t heartbeat_ticks() {
    static char text[65536];
    FILE *f = std::fopen("psx_freeze_heartbeat.json", "rb");
    if (!f) return 0;
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    uint64_t ticks = 0;
    for (const char *p = std::strstr(text, "{\"wall\":"); p; p = std::strstr(p + 1, "{\"wall\":")) ++ticks;
    return ticks;
}

volatile uint64_t g_sink = 0;
CpuContext g_ctx;

int g_stop_stamps = 0;
uint64_t g_stamps = 0;

void *stamp_heartbeats(void *) {
    while (!__atomic_load_n(&g_stop_stamps, __ATOMIC_RELAXED)) {
        psx_watchdog_heartbeat();
        ++g_stamps;
        struct timespec ms = {0, 1000000};
        nanosleep(&ms, nullptr);
    }
    return nullptr;
}

}  // namespace

// Busy until the deadline, then looks for a dump, so a stack sample taken
// during the look still names this function; kept out of line so the walks
// can name it.
extern "C" __attribute__((noinline)) bool probe_spin_marker(uint64_t until_ns) {
    while (now_ns() < until_ns) g_sink = g_sink + 1;
    // Not a tail call: the look must run in this frame, or a sample taken
    // during it would show its caller instead.
    const bool found = dump_written();
    __asm__ volatile("" ::: "memory");
    return found;
}

// Sleeps the whole span even when the sampling signal cuts the sleep short.
extern "C" __attribute__((noinline)) uint64_t probe_sleep_marker(uint32_t ms) {
    struct timespec left = {(time_t)(ms / 1000u), (long)(ms % 1000u) * 1000000L};
    const uint64_t start = now_ns();
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    return now_ns() - start;
}

int main(int argc, char **argv) {
    struct rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    if (argc < 2) {
        std::fprintf(stderr, "usage: watchdog_probe freeze|spin|slow|starve|stamp\n");
        return 3;
    }
    const char *row = argv[1];
    psx_crash_install();
    if (!std::strcmp(row, "starve")) {
        psx_watchdog_heartbeat();
        std::printf("ready\n");
        std::fflush(stdout);
        const uint64_t end = now_ns() + 10000000000ull;
        while (now_ns() < end) psx_sched_add_cycles(1000);
        return 0;  // the check never fired
    }
    psx_watchdog_set_timing(10, 2);
    g_psx_cpu_ctx = &g_ctx;
    if (!std::strcmp(row, "stamp")) {
        psx_watchdog_heartbeat();
        if (!psx_watchdog_start("psx-runtime")) return 3;
        pthread_t th;
        if (pthread_create(&th, nullptr, stamp_heartbeats, nullptr) != 0) return 3;
        std::printf("ready\n");
        std::fflush(stdout);
        const uint64_t end = now_ns() + 300000000ull;
        const uint64_t give_up = now_ns() + 10000000000ull;
        while (now_ns() < end || (access("psx_freeze_heartbeat.json", F_OK) != 0 && now_ns() < give_up)) {
            psx_sched_add_cycles(1000);
            __atomic_store_n(&g_psx_frame_count, g_psx_frame_count + 1, __ATOMIC_RELAXED);
            psx_counter_add(&g_psx_dirty_insns, 1);
            g_ctx.gpr[2] += 1;
            g_ctx.pc += 4;
            g_psx_scratchpad[0] += 1;
        }
        __atomic_store_n(&g_stop_stamps, 1, __ATOMIC_RELAXED);
        pthread_join(th, nullptr);
        std::printf("stamps=%llu\n", (unsigned long long)g_stamps);
        return 0;
    }
    if (!psx_watchdog_start("psx-runtime")) {
        std::fprintf(stderr, "watchdog_probe: no watchdog thread\n");
        return 3;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    const uint64_t start = now_ns();
    const uint64_t end = start + 4000000000ull;
    uint64_t paced_ns = 0, asked_ms = 0;
    bool dumped = false;
    while (now_ns() < end && !dumped) {
        if (!std::strcmp(row, "freeze")) {
            dumped = probe_spin_marker(now_ns() + 50000000u);
        } else if (!std::strcmp(row, "spin")) {
            dumped = probe_spin_marker(now_ns() + 5000000u);
            __atomic_store_n(&g_psx_frame_count, g_psx_frame_count + 1, __ATOMIC_RELAXED);
        } else if (!std::strcmp(row, "slow")) {
            dumped = dump_written();
            paced_ns += probe_sleep_marker(20);
            asked_ms += 20;
            // Counted from the ticks, not the clock: a sanitizer or a busy
            // machine slows the ticks, and frames paced by the clock alone
            // would then fill a window.
            const uint64_t frame = 1 + heartbeat_ticks() / 4;
            if (frame > g_psx_frame_count) __atomic_store_n(&g_psx_frame_count, frame, __ATOMIC_RELAXED);
        } else {
            std::fprintf(stderr, "watchdog_probe: unknown row %s\n", row);
            return 3;
        }
    }
    if (!std::strcmp(row, "slow"))
        std::printf("asked_ms=%llu paced_ms=%llu\n", (unsigned long long)asked_ms,
                    (unsigned long long)(paced_ns / 1000000u));
    std::printf("dump=%d\n", dump_written() ? 1 : 0);
    std::fflush(stdout);
    return 0;
}
