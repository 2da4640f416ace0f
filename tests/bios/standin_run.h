// Running programs under the translated stand-in BIOS from the reset vector,
// as the program's entry does: the machine set-up and what the tests read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>

#include "core/crc32.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/threads.h"
#include "core/timers.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "testrom/bios/standin.h"
#include "tests/support/guest_context.h"
#include "tests/support/guest_machine.h"
#include "tests/support/guest_symbols.h"

namespace standin_run {

#ifdef STANDIN_INTERPRETED
constexpr bool STANDIN_FORCE_INTERP = true;
#else
constexpr bool STANDIN_FORCE_INTERP = false;
#endif


inline uint64_t g_callbacks = 0;
inline void frame_callback() {
    g_callbacks++;
    g_psx_frame_count++;
}

inline uint32_t rd(uint32_t a) { return psx_mem_read32(a); }
inline void wr(uint32_t a, uint32_t v) { psx_mem_write32(a, v); }
inline uint32_t mb(uint32_t off) { return rd(STANDIN_MAILBOX + off); }


inline std::string rom(const char *name) { return std::string(STANDIN_DIR) + "/" + name + "_bios.rom"; }
inline std::string sym(const char *name) { return std::string(STANDIN_DIR) + "/" + name + ".sym"; }

// The machine as the program's entry builds it, at the reset vector.
inline void power_on(CpuContext &ctx, const std::string &image) {
    test_support::power_on(ctx, image.c_str());
    g_psx_vblank_raise_count = 0;
    g_psx_frame_count = 0;
    g_callbacks = 0;
    psx_gpu_set_frame_callback(frame_callback);
}

// Deliveries whose EPC lies in [lo, hi) among the newest 64.
inline int deliveries_between(uint32_t lo, uint32_t hi, bool *all_returned) {
    int n = 0;
    *all_returned = true;
    const uint64_t count = g_psx_irq_trace_seq < 64 ? g_psx_irq_trace_seq : 64;
    for (uint64_t k = 0; k < count; k++) {
        const IrqTraceEntry &e = g_psx_irq_trace[(g_psx_irq_trace_seq - 1 - k) & 63];
        if (e.real_epc >= lo && e.real_epc < hi) {
            n++;
            if (!e.same_thread) *all_returned = false;
        }
    }
    return n;
}

// Runs a built program headless (no chooser, no message box); its output and
// exit status.
inline std::string run_program(const std::string &cmd, int *status) {
    // Headless through the environment, so tools that take no such option run too.
    FILE *p = popen(("PSX_HEADLESS=1 " + cmd + " 2>&1").c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    *status = pclose(p);
    return out;
}

// A disc image of zeros: it opens but holds no volume descriptor, which a
// run with a game configuration accepts after its warning.
inline std::string blank_disc() {
    const std::string path = ::testing::TempDir() + "standin_blank_disc.bin";
    std::ofstream(path, std::ios::binary) << std::string(16 * 2352, '\0');
    return path;
}

class StandinRun : public ::testing::Test {
protected:
    CpuContext ctx{};
};

}  // namespace standin_run
