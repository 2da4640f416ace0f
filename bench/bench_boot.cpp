// First boot under the translated stand-in BIOS: from the reset vector
// through the kernel and shell into a program that waits for 120 VBlank
// interrupts, each taken by the kernel's handler. Reports guest frames per
// host second against the console's 59.94, best of several runs.
//
//   bench_boot [runs]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/irq.h"
#include "core/mem.h"
#include "core/threads.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "gpu/gpu.h"
#include "tests/support/guest_machine.h"

namespace {

uint64_t g_frames = 0;
void count_frame() { g_frames++; }

// One boot to the program's end with the given frame callback; false when
// it did not see its 120 frames.
bool boot(CpuContext &ctx, const std::string &rom, bool frontend) {
    test_support::power_on(ctx, rom.c_str());
    g_frames = 0;
    g_psx_frame_count = 0;
    psx_gpu_set_frame_callback(frontend ? psx_frontend_frame_callback : count_frame);
    psx_sched_run(&ctx);
    const uint64_t frames = frontend ? g_psx_frame_count : g_frames;
    return frames == 120 && g_psx_vblank_deliver_count == 120;
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;
    const std::string rom = std::string(STANDIN_DIR) + "/standin_vblank120_bios.rom";
    static CpuContext ctx;
    // The counting callback, then the front end's headless one (its quit
    // flag test more), in the same run.
    for (const bool frontend : {false, true}) {
        double best = 1e30;
        uint64_t cycles = 0;
        for (int r = 0; r < runs; r++) {
            const auto t0 = std::chrono::steady_clock::now();
            if (!boot(ctx, rom, frontend)) {
                std::fprintf(stderr, "bench_boot: the boot of %s did not run its 120 frames\n", rom.c_str());
                return 1;
            }
            best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            cycles = g_psx_cycles;
        }
        if (!frontend)
            std::printf("boot: 120 frames, %llu guest cycles%s\n", (unsigned long long)cycles,
                        pinned ? ", pinned to one CPU" : "");
        std::printf("frames (%s): %8.1f per second  (%6.1f x console's 59.94)\n",
                    frontend ? "front end callback" : "counting callback ", 120.0 / best, 120.0 / best / 59.94);
    }
    return 0;
}
