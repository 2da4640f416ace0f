// From reset to the boot trigger with the demo program on a disc: the
// translated stand-in BIOS runs its intro (or the high-level boot skips the
// shell), reads the volume descriptor, the root, SYSTEM.CNF and the PS-EXE
// by DMA at the drive's own speed, and jumps to the entry, where the trigger
// fires. Reports the guest cycles and the host time to the trigger (best of
// several runs) for the .cue/.bin and the .iso, pinned to one CPU.
//
//   bench_disc_boot [runs]
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/bios_hook.h"
#include "core/function_entry.h"
#include "core/sched.h"
#include "core/threads.h"
#include "devices/cdrom.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "tests/support/disc_kit.h"
#include "tests/support/guest_machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// Where the trigger fired: the one call that clears the boot's
// must-interpret marks.
uint64_t g_trigger_cycles = 0;
Clock::time_point g_trigger_time;
bool g_triggered = false;

void count_frame() { g_psx_frame_count++; }

struct Mode {
    const char *name;
    int32_t hle_events, hle_boot;
};

// One boot from reset; false when the trigger did not fire.
bool boot(CpuContext &ctx, const std::string &disc, uint32_t entry, const Mode &mode, double *seconds) {
    test_support::power_on(ctx, STANDIN_PLAIN_ROM);
    g_psx_frame_count = 0;
    psx_gpu_set_frame_callback(count_frame);
    psx_cdrom_reset(disc.c_str());
    psx_boot_trigger_set(entry);
    psx_bios_hook_install(mode.hle_events, mode.hle_boot);
    g_psx_bios_hle_boot_done = 0;
    g_triggered = false;
    const Clock::time_point t0 = Clock::now();
    psx_sched_run(&ctx);
    if (!g_triggered) return false;
    *seconds = std::chrono::duration<double>(g_trigger_time - t0).count();
    return true;
}

}  // namespace

extern "C" void __real_psx_mem_clear_boot_code_pages(void);
extern "C" void __wrap_psx_mem_clear_boot_code_pages(void) {
    g_trigger_time = Clock::now();
    g_trigger_cycles = psx_sched_now();
    g_triggered = true;
    __real_psx_mem_clear_boot_code_pages();
}

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;

    const disc_kit::Bytes exe = disc_kit::read_file(DEMO_EXE);
    if (exe.size() <= 2048) {
        std::fprintf(stderr, "bench_disc_boot: cannot read %s\n", DEMO_EXE);
        return 1;
    }
    const uint32_t entry = exe[0x10] | exe[0x11] << 8 | exe[0x12] << 16 | (uint32_t)exe[0x13] << 24;
    const std::string dir = disc_kit::make_temp_dir();
    const disc_kit::Bytes iso =
        disc_kit::cooked_iso(disc_kit::kLabel, {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, exe}});
    if (dir.empty() || !disc_kit::write_file(dir + "/demo.iso", iso) ||
        !disc_kit::write_file(dir + "/demo.bin", disc_kit::raw_mode2(iso)) ||
        !disc_kit::write_text(dir + "/demo.cue",
                              "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")) {
        std::fprintf(stderr, "bench_disc_boot: cannot write the discs\n");
        return 1;
    }

    static CpuContext ctx;
    const Mode modes[] = {{"translated intro", 0, 0}, {"high-level boot", 1, 1}};
    std::printf("reset to boot trigger, demo program (%zu bytes of text)%s\n", exe.size() - 2048,
                pinned ? ", pinned to one CPU" : "");
    int status = 0;
    for (const Mode &mode : modes) {
        for (const char *image : {"demo.cue", "demo.iso"}) {
            double best = 1e30;
            uint64_t cycles = 0;
            for (int r = 0; r < runs; r++) {
                double s;
                if (!boot(ctx, dir + "/" + image, entry, mode, &s)) {
                    std::fprintf(stderr, "bench_disc_boot: %s, %s: the trigger did not fire\n", mode.name, image);
                    status = 1;
                    break;
                }
                best = std::min(best, s);
                cycles = g_trigger_cycles;
            }
            if (status) break;
            const double guest = (double)cycles / 33868800.0;
            std::printf("  %-17s %-9s %11llu guest cycles (%6.3f s guest)  %8.2f ms host  (%5.1f x real time)\n",
                        mode.name, image, (unsigned long long)cycles, guest, best * 1e3, guest / best);
        }
    }
    disc_kit::remove_tree(dir);
    return status;
}
