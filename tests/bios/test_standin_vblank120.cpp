// First boot: 120 VBlanks reach the kernel's handler; the headless program ends cleanly.
#include <cstdio>
#include <fstream>

#include <vector>

#include "diagnostics/devtrace.h"
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

// 120 VBlanks: the GPU's frame callback, the raises, the deliveries and the
// kernel's own count agree, and the loop ends with the program.
void expect_vblank120(CpuContext &ctx) {
    power_on(ctx, rom("standin_vblank120"));
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(mb(STANDIN_MB_VB_DONE), (uint32_t)STANDIN_VBLANK120_DONE);
    EXPECT_EQ(mb(STANDIN_MB_VB_COUNT), 120u);
    EXPECT_EQ(rd(STANDIN_VBLANK_COUNT), 120u);
    EXPECT_EQ(g_callbacks, 120u);
    EXPECT_EQ(g_psx_vblank_raise_count, 120u);
    EXPECT_EQ(g_psx_vblank_deliver_count, 120u);
    EXPECT_EQ(g_psx_irq_deliver_count, 120u);
    EXPECT_EQ(g_psx_irq_in_handler, 0u);
    EXPECT_EQ(rd(STANDIN_SHELL_MARKER), (uint32_t)STANDIN_SHELL_MARK);
}

// Every poll through the full service: none that the attention word would
// have spared did anything, and the counts are the same.
TEST_F(StandinRun, Vblank120AttentionCheck) {
    if (STANDIN_FORCE_INTERP) setenv("PSX_FORCE_INTERP", "1", 1);
    g_psx_irq_attention_check = 1;
    expect_vblank120(ctx);
    g_psx_irq_attention_check = 0;
    EXPECT_EQ(g_psx_irq_attention_misses, 0u) << std::hex << g_psx_irq_attention_miss_pc;
}

// The device-event trace armed: two VBlank-line records per VBlank (the
// VBlank timer's own and the GPU's raise at its VBlank), cycles and frames
// never going back.
TEST_F(StandinRun, Vblank120DeviceTrace) {
    if (STANDIN_FORCE_INTERP) setenv("PSX_FORCE_INTERP", "1", 1);
    psx_devtrace_set_armed(1);
    expect_vblank120(ctx);
    const uint64_t total = psx_devtrace_total();
    ASSERT_GT(total, 0u);
    ASSERT_LT(total, PSX_DEVTRACE_RING);
    std::vector<DevTraceEntry> e((size_t)total);
    ASSERT_EQ(psx_devtrace_copy(e.data(), (uint32_t)total), (uint32_t)total);
    uint64_t vblank = 0;
    for (size_t i = 0; i < e.size(); i++) {
        EXPECT_EQ(e[i].seq, i);
        if (e[i].irq == PSX_IRQ_VBLANK) {
            vblank++;
            EXPECT_EQ(e[i].detail, 0u) << i;
        }
        if (i) {
            EXPECT_GE(e[i].cycle, e[i - 1].cycle) << i;
            EXPECT_GE(e[i].frame, e[i - 1].frame) << i;
        }
    }
    EXPECT_EQ(vblank, 2 * g_psx_vblank_raise_count);
    EXPECT_EQ(g_psx_vblank_raise_count, 120u);
}

#ifndef STANDIN_INTERPRETED
TEST_F(StandinRun, Vblank120Translated) {
    expect_vblank120(ctx);
    EXPECT_EQ(g_psx_dirty_insns, 0u);
}
#else
// The program in the block runner (no game translation is linked), the ROM
// and the kernel still translated: the same results and counts.
TEST_F(StandinRun, Vblank120Interpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    expect_vblank120(ctx);
    EXPECT_GT(g_psx_dirty_insns, 1000u);
}
#endif

#ifndef STANDIN_INTERPRETED

// The program itself, headless: status 0 and the completion line.
TEST(StandinProgram, HeadlessRunEndsCleanly) {
    int status = -1;
    const std::string out = run_program(std::string(CORVANE_VBLANK120) + " " + rom("standin_vblank120"), &status);
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("corvane runtime: executing from PC=0xBFC00000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("corvane runtime: execution completed, PC=0x00000000\n"), std::string::npos) << out;
    EXPECT_NE(out.find("corvane runtime: 120 frames, 120 VBlank interrupts delivered\n"), std::string::npos) << out;
}

// With the game's configuration: its entry pc ends the boot, and the BIOS
// high-level mode (on by default, overridden by PSX_BIOS_HLE) skips the
// shell or not.
TEST(StandinProgram, GameConfigurationChoosesTheBiosBackend) {
    const std::string base = std::string(CORVANE_VBLANK120) + " --game " + STANDIN_DIR "/standin_vblank120.toml " +
                             rom("standin_vblank120") + " --disc " + blank_disc();
    struct Row {
        const char *env, *backend;
    } rows[] = {
        {"", "corvane: bios_backend=HLE (LLE fallback)  bios_boot=HLE (shell skipped)\n"},
        {"PSX_BIOS_HLE=0 ", "corvane: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)\n"},
        {"PSX_BIOS_HLE_KEEP_INTRO=1 ", "corvane: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)\n"},
    };
    for (const Row &r : rows) {
        int status = -1;
        const std::string out = run_program(std::string(r.env) + base, &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find(r.backend), std::string::npos) << out;
        EXPECT_NE(out.find("corvane runtime: 120 frames, 120 VBlank interrupts delivered\n"), std::string::npos)
            << out;
    }
}

// [runtime] bios_hle = false in the game's configuration chooses the
// recompiled BIOS and its real intro, with no environment switch.
TEST(StandinProgram, GameConfigurationTurnsHighLevelBiosOff) {
    const std::string toml = ::testing::TempDir() + "standin_vblank120_lle.toml";
    {
        std::ifstream in(STANDIN_DIR "/standin_vblank120.toml");
        std::ofstream out(toml);
        out << in.rdbuf() << "\n[runtime]\nbios_hle = false\n";
    }
    int status = -1;
    const std::string out =
        run_program(std::string(CORVANE_VBLANK120) + " --game " + toml + " " + rom("standin_vblank120") +
                        " --disc " + blank_disc(),
                    &status);
    std::remove(toml.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << out;
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("corvane: bios_backend=LLE (recompiled BIOS)  bios_boot=LLE (real intro)\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("corvane runtime: 120 frames, 120 VBlank interrupts delivered\n"), std::string::npos) << out;
}

// Bad command lines and files end with status 1 and say why.
TEST(StandinProgram, BadInputEndsWithAMessage) {
    struct Row {
        std::string args, says;
    } rows[] = {
        {"--game /nonexistent/game.toml " + rom("standin_vblank120"),
         "corvane: failed to load --game /nonexistent/game.toml: game config not found: /nonexistent/game.toml"},
        {"/nonexistent/bios.bin", "corvane: no BIOS selected; exiting.\n"},
    };
    for (const Row &r : rows) {
        int status = -1;
        const std::string out = run_program(std::string(CORVANE_VBLANK120) + " " + r.args, &status);
        ASSERT_TRUE(WIFEXITED(status)) << r.args << "\n" << out;
        EXPECT_EQ(WEXITSTATUS(status), 1) << r.args << "\n" << out;
        EXPECT_NE(out.find(r.says), std::string::npos) << r.args << "\n" << out;
        EXPECT_EQ(out.find("executing from"), std::string::npos) << r.args;
    }
}

// The demo guest, with both thread schedulers.
TEST(StandinProgram, DemoRunsItsFramesOnBothSchedulers) {
    for (const char *sched : {"1", "0"}) {
        int status = -1;
        const std::string out = run_program(std::string("PSX_HLE_SCHEDULER=") + sched + " " + CORVANE_DEMO + " " +
                                                STANDIN_DIR "/demo_bios.rom",
                                            &status);
        ASSERT_TRUE(WIFEXITED(status)) << out;
        EXPECT_EQ(WEXITSTATUS(status), 0) << out;
        EXPECT_NE(out.find("corvane runtime: execution completed, PC=0x00000000\n"), std::string::npos) << out;
        EXPECT_NE(out.find("corvane runtime: 300 frames, 300 VBlank interrupts delivered\n"), std::string::npos)
            << out;
    }
}

#endif

}  // namespace
