// The freeze watchdog over a guest program under the stand-in BIOS that
// branches to itself with interrupts off. Translated, the loop runs in one
// translated function and nothing the verdict compares moves but the frames:
// a spin, with every stack sample in that function. In the block runner
// (PSX_FORCE_INTERP, no game translation linked) the interpreted count moves
// and the run stays healthy. Ticks of 50 ms (200 ms in the block runner) put
// the first verdict one to four seconds in. And the demo's heartbeat after a
// whole run.
#include <time.h>

#include "diagnostics/watchdog.h"
#include "tests/bios/standin_run.h"
#include "tests/diagnostics/report_check.h"

namespace {

constexpr uint32_t kTickMs = 50;
// The block runner needs 10 frames a window to look healthy; slower ticks
// keep that true for a sanitized build on a loaded machine.
constexpr uint32_t kInterpretedTickMs = 200;
// Samples in the heartbeat's ring once ticks 20 and 21 judged a full window.
constexpr size_t kJudged = PSX_WATCHDOG_WINDOW + 1;

uint64_t now_ms() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000u + (uint64_t)ts.tv_nsec / 1000000u;
}

// Samples in the ring of the heartbeat in the current folder.
size_t heartbeat_samples() {
    const std::string text = report_check::file_text("psx_freeze_heartbeat.json");
    size_t n = 0;
    for (size_t at = text.find("{\"wall\":"); at != std::string::npos; at = text.find("{\"wall\":", at + 1)) ++n;
    return n;
}

uint64_t g_next_look = 0;
uint64_t g_deadline = 0;

// At each frame, as the program's entry counts it; every 10 ms the run ends
// once the heartbeat holds a judged window (status 0), or after the
// deadline (3).
void on_frame() {
    __atomic_store_n(&g_psx_frame_count, g_psx_frame_count + 1, __ATOMIC_RELAXED);
    const uint64_t t = now_ms();
    if (t < g_next_look) return;
    g_next_look = t + 10;
    if (heartbeat_samples() >= kJudged) _exit(0);
    if (t > g_deadline) _exit(3);
}

// Runs the spinning program with the watchdog in a folder of its own.
std::string run_spin(bool interpreted) {
    const std::string dir = report_check::make_dir();
    const int status = report_check::in_child(dir, [&] {
        if (interpreted) setenv("PSX_FORCE_INTERP", "1", 1);
        CpuContext ctx{};
        standin_run::power_on(ctx, standin_run::rom("watchdog_spin"));
        psx_gpu_set_frame_callback(on_frame);
        const uint32_t tick = interpreted ? kInterpretedTickMs : kTickMs;
        psx_watchdog_set_timing(tick, 2);
        if (!psx_watchdog_start("psx-runtime")) _exit(101);
        g_deadline = now_ms() + 100 * tick;
        psx_sched_run(&ctx);
        _exit(102);  // the loop never ends
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    return dir;
}

#ifndef STANDIN_INTERPRETED

TEST(WatchdogGuest, ATranslatedLoopAtOnePcIsASpinInItsFunction) {
    const std::string dir = run_spin(false);
    const std::vector<std::string> found = report_check::dumps(dir);
    ASSERT_EQ(found.size(), 1u);
    const std::string &f = found[0];
    EXPECT_TRUE(report_check::jq_file(f, ".wedge_kind_name == \"spin_freeze\" and .main_stack == [] and"
                                         " (.main_stack_samples | length) == 8"))
        << report_check::file_text(f);
    // The program's text starts at 0x80010000: its translated function.
    EXPECT_TRUE(report_check::jq_file(f, ".main_stack_samples | map(any(.[]; .symbol == \"func_80010000\")) | all"))
        << report_check::file_text(f);
    EXPECT_TRUE(report_check::jq_file(dir + "/psx_freeze_heartbeat.json",
                                      ".fatal == null and .dirty_ram_insns == 0 and (.ring | length) >= 21"));
}

// The demo's whole run leaves a heartbeat that parses and names no fatal error.
TEST(WatchdogGuest, TheDemoLeavesAValidHeartbeat) {
    const report_check::ProgramRun r = report_check::run_program(CORVANE_DEMO, {DEMO_ROM});
    ASSERT_TRUE(report_check::exited(r, 0)) << report_check::describe(r);
    EXPECT_TRUE(report_check::jq_file(r.dir + "/psx_freeze_heartbeat.json",
                                      ".fatal == null and .backend == \"psx-runtime\" and (.ring | length) >= 1 and"
                                      " (.cpu.gpr | length) == 32"))
        << report_check::file_text(r.dir + "/psx_freeze_heartbeat.json");
}

#else

TEST(WatchdogGuest, TheSameLoopInTheBlockRunnerStaysHealthy) {
    const std::string dir = run_spin(true);
    EXPECT_TRUE(report_check::dumps(dir).empty());
    EXPECT_TRUE(report_check::jq_file(dir + "/psx_freeze_heartbeat.json",
                                      ".fatal == null and .dirty_ram_insns > 0 and (.ring | length) >= 21"))
        << report_check::file_text(dir + "/psx_freeze_heartbeat.json");
}

#endif

}  // namespace
