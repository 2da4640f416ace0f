// The debug port's cost while no client talks, for bench/debugport_cost.sh
// (callgrind counts host instructions inside bench_dbg_round):
//   bench_debugport heartbeat|stopped|started N   N calls of the heartbeat
//                                                 alone, or of the pump with
//                                                 the server stopped/started
//   bench_debugport boot off|on                   vblank120 in the block
//                                                 runner, server off or on
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/irq.h"
#include "core/sched.h"
#include "core/threads.h"
#include "debugport/debug.h"
#include "diagnostics/watchdog.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "tests/support/guest_machine.h"

extern "C" {
__attribute__((noinline)) void bench_dbg_round(int mode, long n) {
    for (long i = 0; i < n; i++) {
        if (mode == 0) psx_watchdog_heartbeat();
        else psx_debug_pump();
        __asm__ volatile("" ::: "memory");
    }
}

__attribute__((noinline)) void bench_dbg_boot(CpuContext *ctx) { psx_sched_run(ctx); }
}

namespace {

int free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, (sockaddr *)&a, sizeof a);
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr *)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

void count_frame() { g_psx_frame_count++; }

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_debugport heartbeat|stopped|started N | boot off|on\n");
        return 2;
    }
    const std::string mode = argv[1];
    const bool server = mode == "started" || (mode == "boot" && std::strcmp(argv[2], "on") == 0);
    if (server && psx_debug_server_start(free_port()) != 0) return 1;
    if (mode == "boot") {
        setenv("PSX_FORCE_INTERP", "1", 1);  // no game translation: the block runner
        static CpuContext ctx;
        const std::string rom = std::string(STANDIN_DIR) + "/standin_vblank120_bios.rom";
        test_support::power_on(ctx, rom.c_str());
        g_psx_frame_count = 0;
        psx_gpu_set_frame_callback(count_frame);
        bench_dbg_boot(&ctx);
        std::printf("boot: %llu frames, %llu VBlank deliveries, server %s\n", (unsigned long long)g_psx_frame_count,
                    (unsigned long long)g_psx_vblank_deliver_count, server ? "on" : "off");
    } else {
        bench_dbg_round(mode == "heartbeat" ? 0 : 1, std::atol(argv[2]));
    }
    if (server) psx_debug_server_stop();
    return 0;
}
