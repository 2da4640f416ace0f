// What tests that run guest programs share: the machine's time and
// interrupt state put back to power-on, and symbols read from the nm
// listing a guest build writes beside its image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/timers.h"

namespace test_support {

// Time 0, the scheduler, root counters and interrupt state as at power-on,
// no line raised or enabled, an empty instruction cache.
inline void reset_time_and_interrupts() {
    __atomic_store_n(&g_psx_cycles, (uint64_t)0, __ATOMIC_RELAXED);
    g_psx_sched_starve_acc = 0;
    g_psx_sched_sample_acc = 0;
    psx_sched_resync();
    psx_timer_reset();
    psx_irq_reset();
    g_psx_i_stat = 0;
    g_psx_i_mask = 0;
    psx_icache_reset();
}

// The address of one symbol of an nm listing (addresses sign-extended to
// 64 bits); a test failure when it is absent.
inline uint32_t nm_symbol(const std::string &sym_file, const std::string &name) {
    std::ifstream f(sym_file);
    std::string line;
    while (std::getline(f, line)) {
        std::istringstream ls(line);
        std::string addr, type, sym;
        if (ls >> addr >> type >> sym && sym == name) return (uint32_t)std::stoull(addr, nullptr, 16);
    }
    ADD_FAILURE() << name << " not in " << sym_file;
    return 0;
}

}  // namespace test_support
