// Shared set-up of the dispatcher, dispatch-miss and block-runner tests: a
// CPU context on the real bus, the guest words behind the hand-written
// translated units in RAM, and page 0x100000 (the code without a
// translation) marked must-interpret.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/crash_file.h"
#include "tests/support/guest_context.h"
#include "core/dispatch.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "tests/support/units/guest_code.h"

namespace dispatch_test {

using namespace mips;

// A return address no guest code lives at: the caller the test stands for.
constexpr uint32_t kHostRet = 0x80001720;
constexpr uint32_t kStackTop = 0x801FFF00;

class DispatchTest : public ::testing::Test {
protected:
    CpuContext ctx{};

    void SetUp() override {
        test_support::init_context(ctx);
        guest::load(guest::game_text());
        guest::load(guest::interpreted());
        guest::load(guest::bios_words());
        psx_mem_mark_interp_pages(0x100000, 0x1000);
        ctx.gpr[sp] = kStackTop;
    }

    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }

    uint32_t peek32(uint32_t addr) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + (addr & (PSX_RAM_SIZE - 1)), 4);
        return v;
    }
    void poke32(uint32_t addr, uint32_t v) { guest::poke(addr, {v}); }

    // A guest call from the host: ra holds the return address, as after a JAL.
    void call(uint32_t target, uint32_t ret = kHostRet) {
        ctx.gpr[ra] = ret;
        psx_dispatch_call(&ctx, target, ret);
    }
};

// Fatal paths write their files into the working directory: each death test
// runs in a folder of its own.
inline void enter_temp_dir() {
    test_support::use_private_cwd();
    std::remove("psx_crash.txt");
    std::remove("psx_last_run_report.json");
}

inline std::string read_file(const char *name) {
    std::ifstream f(name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

}  // namespace dispatch_test
