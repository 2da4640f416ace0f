// Guest programs that once hung or misbehaved in the core: a SYSCALL inside
// an interrupt handler, a jump to itself outside translated code. This file
// is built twice: with the program's translation, and with no game
// translation and PSX_FORCE_INTERP=1 (CORE_FAULTS_INTERPRETED), so both tiers
// run the same guest code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "core/dispatch.h"
#include "core/interp.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "tests/irq/ram_vector.h"
#include "tests/recomp/harness.h"
#include "tests/support/crash_file.h"

namespace {

using recomp_test::Program;

// Mailbox words (testrom/irq/irq_cases.S).
constexpr uint32_t kMode = 0x00, kCount = 0x04, kSysCount = 0x2C, kSysA0 = 0x30, kAfterSys = 0x3C,
                   kVictim = 0x40, kLoopDone = 0x90;

uint32_t mb(uint32_t off) { return psx_mem_read32(0x80100000u + off); }
void set_mb(uint32_t off, uint32_t v) { psx_mem_write32(0x80100000u + off, v); }

class CoreFaults : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef CORE_FAULTS_INTERPRETED
        setenv("PSX_FORCE_INTERP", "1", 1);
#endif
        prog = recomp_test::load_program(IRQ_DIR, "irq_cases");
        recomp_test::reset_machine(ctx, prog);
    }

    void install_vector(uint32_t handler) { irq_test::install_ram_vector(handler); }

    Program prog;
    CpuContext ctx{};
};

// A SYSCALL inside the interrupt handler: the RFE that closes the SYSCALL's
// exception is not the handler's return. The handler goes on, acknowledges
// and returns once; the interrupted code keeps its registers, a0 included.
TEST_F(CoreFaults, SyscallInsideTheHandlerDoesNotEndIt) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 6);
    g_psx_i_stat = 1u << PSX_IRQ_CDROM;
    g_psx_i_mask = 1u << PSX_IRQ_CDROM;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.gpr[4] = 0x4A4A;
    psx_dispatch(&ctx, prog.at("victim"));

    EXPECT_EQ(mb(kCount), 1u);
    EXPECT_EQ(mb(kSysCount), 1u);
    EXPECT_EQ(mb(kSysA0), 5u);
    EXPECT_EQ(mb(kAfterSys), 1u);
    EXPECT_EQ(g_psx_i_stat, 0u);
    EXPECT_EQ(g_psx_irq_deliver_count, 1u);
    const uint32_t expect[] = {0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x106, 0x107, 0x200, 0x201, 0x202};
    for (uint32_t i = 0; i < 11; i++) EXPECT_EQ(mb(kVictim + 4 * i), expect[i]) << i;
    EXPECT_EQ(ctx.gpr[4], 0x4A4Au);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(g_psx_irq_depth, 0);
    EXPECT_EQ(g_psx_irq_exc_level, 0u);
    // 0x401, pushed twice (0x404, 0x410) and popped twice (0x414, 0x415): interrupts back on.
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR] & 0xFu, 0x5u);
#ifdef CORE_FAULTS_INTERPRETED
    EXPECT_GT(g_psx_dirty_insns, 50u);
#endif
}

// A wait loop in RAM where nothing is translated (above 64 KiB, below the
// overlay base): "j ." and two jumps
// pointing at each other. Guest time moves while it waits, root counter 0's
// interrupt is taken and its handler ends the wait (the loop's word becomes
// "jr ra"), and the program goes on.
TEST_F(CoreFaults, WaitLoopOutsideTranslatedCodeLetsTimeRun) {
    install_vector(prog.at("irq_handler"));
    set_mb(kMode, 7);
    for (uint32_t shape : {0u, 1u}) {
        SCOPED_TRACE(shape ? "two jumps" : "jump to itself");
        set_mb(kCount, 0);
        set_mb(kLoopDone, 0);
        g_psx_i_stat = 0;
        g_psx_i_mask = 1u << PSX_IRQ_TIMER0;
        g_psx_irq_holdoff_until = 0;
        ctx.cop0[PSX_COP0_SR] = 0x401;
        ctx.gpr[4] = shape;
        const uint64_t t0 = g_psx_cycles;
        psx_dispatch(&ctx, prog.at("wait_loop"));
        EXPECT_EQ(mb(kCount), 1u);
        EXPECT_EQ(mb(kLoopDone), 1u);
        EXPECT_GE(g_psx_cycles - t0, 2000u);  // the counter's target was reached in guest time
        EXPECT_EQ(g_psx_irq_in_handler, 0u);
    }
}

// A halfword or word access off its boundary ends in the address-error trap
// before it reaches memory, in the interpreter. (Translated game code keeps
// no checks; the translated BIOS checks as the interpreter does.)
TEST_F(CoreFaults, MisalignedAccessTrapsInTheInterpreter) {
    test_support::use_private_cwd();
    // A load is AdEL, a store AdES.
    struct Case {
        const char *label;
        uint32_t address;
        const char *kind;
    } cases[] = {
        {"mis_lh", 0x80100001, "ADEL"},  {"mis_lhu", 0x80100003, "ADEL"},  {"mis_lw", 0x80100002, "ADEL"},
        {"mis_sh", 0x80100005, "ADES"},  {"mis_sw", 0x80100007, "ADES"},   {"mis_lwc2", 0x80100002, "ADEL"},
        {"mis_swc2", 0x80100001, "ADES"},
    };
    for (uint32_t i = 0; i < 7; i++) {
        SCOPED_TRACE(cases[i].label);
        std::remove("psx_crash.txt");
        ctx.gpr[4] = i;
#ifdef CORE_FAULTS_INTERPRETED
        EXPECT_EXIT(psx_dispatch(&ctx, prog.at("misaligned")), ::testing::ExitedWithCode(1), "");
#else
        EXPECT_EXIT(recomp_test::run_interpreted(ctx, prog.at("misaligned")), ::testing::ExitedWithCode(1), "");
#endif
        char want[64];
        std::snprintf(want, sizeof want, "%s: addr=0x%08X PC=0x%08X ", cases[i].kind, cases[i].address,
                      prog.at(cases[i].label));
        EXPECT_EQ(test_support::crash_line().rfind(want, 0), 0u) << test_support::crash_line();
    }
}

}  // namespace
