// The crash probe ends in one chosen way per row, each in a folder of its
// own; its exit status and the report it leaves are checked with jq.
#include <gtest/gtest.h>

#include "tests/diagnostics/report_check.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace report_check;

const char *const kProbe = CORVANE_CRASH_PROBE;

ProgramRun run_probe(const std::vector<std::string> &args, const std::vector<Env> &env = {},
                   const std::function<void(pid_t)> &during = nullptr, bool gone_folder = false) {
    return run_program(kProbe, args, env, during, gone_folder);
}

// "page=0x..." as printed by the probe.
std::string page_of(const ProgramRun &r) {
    const size_t at = r.out.find("page=");
    return at == std::string::npos ? "" : r.out.substr(at + 5, 18);
}

std::string probe_path() {
    char real[PATH_MAX];
    return realpath(kProbe, real) ? real : kProbe;
}

// Hardware faults: reason "seh" and the fault as the handler saw it.
TEST(CrashProbe, HardwareFaults) {
    const struct {
        const char *row;
        int sig;
        const char *code, *access;
        bool page_is_fault;
    } rows[] = {
        {"segv-write", SIGSEGV, "0xC0000005", "write", true},
        {"segv-read", SIGSEGV, "0xC0000005", "read", true},
        {"exec", SIGSEGV, "0xC0000005", "execute", true},
        {"bus", SIGBUS, "0xC0000005", "read", true},
        {"fpe", SIGFPE, "0xC0000094", "?", false},
        {"ill", SIGILL, "0xC000001D", "?", false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        const ProgramRun r = run_probe({row.row});
        ASSERT_TRUE(died_by(r, row.sig)) << describe(r);
        EXPECT_JQ(r, std::string(".reason == \"seh\" and .seh.code == \"") + row.code + "\" and .seh.access == \"" +
                         row.access + "\"");
        EXPECT_JQ(r, ".cpu.gpr[5] == \"0x00000105\" and .cpu.gpr[31] == \"0x0000011F\"");
        if (row.page_is_fault) {
            ASSERT_EQ(page_of(r).size(), 18u) << r.out;
            EXPECT_JQ(r, ".seh.fault_addr == \"" + page_of(r) + "\"");
        } else {
            EXPECT_JQ(r, ".seh.fault_addr == \"0x0000000000000000\"");
        }
        if (std::string(row.row) == "exec") {
            EXPECT_JQ(r, ".seh.address == .seh.fault_addr");
        } else {
            // The faulting instruction is the probe's own.
            EXPECT_JQ(r, ".seh.module == \"" + probe_path() + "\" and (.seh.address | hex) - (.seh.module_base | hex) "
                         "== (.seh.module_offset | hex)");
        }
        EXPECT_JQ(r, ".native_stack | type == \"object\"");
    }
}

// Signals sent by abort() and by another process: "signal_<n>", no "seh"
// block, and death by the same signal.
TEST(CrashProbe, SentSignals) {
    const ProgramRun a = run_probe({"abort"});
    ASSERT_TRUE(died_by(a, SIGABRT)) << describe(a);
    EXPECT_JQ(a, ".reason == \"signal_6\" and (has(\"seh\") | not)");

    const ProgramRun k = run_probe({"wait"}, {}, [](pid_t pid) { kill(pid, SIGSEGV); });
    ASSERT_TRUE(died_by(k, SIGSEGV)) << describe(k);
    EXPECT_JQ(k, ".reason == \"signal_11\" and (has(\"seh\") | not)");
}

std::pair<uint64_t, uint64_t> symbol_range(const char *name);

// Runaway recursion without a guard: the handler still runs, on its own
// stack, and writes the report.
TEST(CrashProbe, StackOverflowIsCaughtOnTheAlternateStack) {
    const ProgramRun r = run_probe({"overflow"});
    ASSERT_TRUE(died_by(r, SIGSEGV)) << describe(r);
    EXPECT_JQ(r, ".reason == \"seh\" and .seh.code == \"0xC0000005\"");
    // sp lies just below the stack's low bound: both scans start at the
    // lowest mapped word above it, so the recursion is all there.
    const auto fn = symbol_range("probe_overflow");
    ASSERT_LT(fn.first, fn.second);
    EXPECT_JQ(r, "(.seh.stack_scan | length) > 0 and .native_stack.total_frames > 1000 and "
                 "(.native_stack.frames[0].rva | hex) >= " + std::to_string(fn.first) +
                     " and (.native_stack.frames[0].rva | hex) < " + std::to_string(fn.second) +
                     " and .native_stack.frames[0].n > 1000");
}

TEST(CrashProbe, FatalWithoutAContext) {
    const ProgramRun r = run_probe({"--no-cpu", "fatal"});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_EQ(file_text(r.dir + "/psx_crash.txt"), "a\"b\\c\nd\n");
    // The exit hook keeps the fatal reason (control bytes dropped).
    EXPECT_JQ(r, ".reason == \"a\\\"b\\\\cd\" and .cpu == null and .exit_origin == \"unknown\"");
}

// The fatal row's report carries the boundary probe's section, valid with no
// crossing logged.
TEST(CrashProbe, FatalReportHasTheXprobeSection) {
    const ProgramRun r = run_probe({"fatal"});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_JQ(r, ".xprobe.tripped == 0 and .xprobe.watched == [] and .xprobe.summary == [] and "
                 ".xprobe.detail == [] and .xprobe.frame_trip == 0");
}

// Crossings past PSX_XPROBE_FRAME_TRIP in one frame after the warm-up end the
// run through the fatal path: the fourth of frame 2 with a threshold of 3.
TEST(CrashProbe, XprobeFrameTripEndsTheRun) {
    const ProgramRun r = run_probe({"xprobe"}, {{"PSX_XPROBE_FRAME_TRIP", "3"}, {"PSX_XPROBE_WARMUP", "2"}});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_JQ(r, ".reason == \"xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over "
                 "armed threshold \xE2\x80\x94 see xprobe rings)\"");
    EXPECT_JQ(r, ".xprobe.tripped == 1 and .xprobe.trip_frame == 2 and .xprobe.frame_trip == 3 and "
                 ".xprobe.warmup == 2 and .xprobe.stk_kb_trip == 0 and (.xprobe.watched | length) == 4 and "
                 ".xprobe.summary[0].f == 2 and .xprobe.summary[0].cr == 4 and .xprobe.summary[0].a954 == 4 and "
                 ".xprobe.watched[3].ds == \"0x00000003\" and .xprobe.watched[3].op == \"JAL\"");
}

TEST(CrashProbe, NormalExitLeavesTheAtexitReport) {
    const ProgramRun r = run_probe({"exit0"});
    ASSERT_TRUE(exited(r, 0)) << describe(r);
    EXPECT_JQ(r, ".reason == \"atexit\" and .exit_origin == \"tcp_quit\" and .cpu.gpr[31] == \"0x0000011F\"");
}

// Start and size of a function of the probe, from nm.
std::pair<uint64_t, uint64_t> symbol_range(const char *name) {
    const std::string cmd = std::string("nm -S --defined-only ") + kProbe;
    FILE *p = popen(cmd.c_str(), "r");
    std::pair<uint64_t, uint64_t> range{0, 0};
    if (!p) return range;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        unsigned long long start, size;
        char type, sym[400];
        if (std::sscanf(line, "%llx %llx %c %399s", &start, &size, &type, sym) == 4 && std::strcmp(sym, name) == 0)
            range = {start, start + size};
    }
    pclose(p);
    return range;
}

const char *const kEarlyTrip = "PSX_STACK_GUARD_KB early trip \xE2\x80\x94 capture the leak structure (see native_stack "
                               "run-length cycle + ce_profile + xprobe)";
const char *const kHardTrip = "native stack guard tripped \xE2\x80\x94 runaway guest recursion (direct func_X dispatch; "
                              "g_psx_dispatch_depth is blind to it \xE2\x80\x94 see recursion_func + recent_fn ring + "
                              "the dirty_block cycle)";

// A 64 KiB budget: the early trip names the recursing function, and the
// native stack is one run of that function's frames.
TEST(CrashProbe, GuardBudgetTrip) {
    const ProgramRun r = run_probe({"guard"}, {{"PSX_STACK_GUARD_KB", "64"}});
    ASSERT_TRUE(exited(r, 1)) << describe(r);
    EXPECT_JQ(r, std::string(".reason == \"") + kEarlyTrip + "\"");
    EXPECT_JQ(r, ".recursion_func == \"0x80012340\" and .ce_profile.trip.kb >= 64 and .recent_fn.count == 64 and "
                 "(.recent_fn.addrs | all(. == \"0x80012340\"))");
    const auto fn = symbol_range("probe_recurse_guarded");
    ASSERT_LT(fn.first, fn.second);
    EXPECT_JQ(r, "(.native_stack.histogram | max_by(.n)) as $top | ($top.n >= 0.9 * .native_stack.total_frames) and "
                 "($top.rva | hex) >= " + std::to_string(fn.first) + " and ($top.rva | hex) < " +
                     std::to_string(fn.second));
}

// The hard guard: on the main thread with its 64 MiB reserve (16 MiB
// margin), and on a 256 KiB fiber (128 KiB margin).
TEST(CrashProbe, GuardHardTrip) {
    const ProgramRun m = run_probe({"guard"});
    ASSERT_TRUE(exited(m, 1)) << describe(m);
    EXPECT_JQ(m, std::string(".reason == \"") + kHardTrip + "\"");
    EXPECT_JQ(m, ".ce_profile.trip as $t | (($t.base | hex) - ($t.dealloc | hex)) as $reserve | "
                 "$reserve >= 63 * 1048576 and $reserve <= 65 * 1048576 and "
                 "(($t.sp | hex) - ($t.dealloc | hex)) < 16 * 1048576 and ($t.sp | hex) > ($t.dealloc | hex)");

    const ProgramRun f = run_probe({"guard-fiber"});
    ASSERT_TRUE(exited(f, 1)) << describe(f);
    EXPECT_JQ(f, std::string(".reason == \"") + kHardTrip + "\"");
    EXPECT_JQ(f, ".ce_profile.trip as $t | (($t.base | hex) - ($t.dealloc | hex)) == 262144 and "
                 "(($t.sp | hex) - ($t.dealloc | hex)) < 131072 and ($t.sp | hex) > ($t.dealloc | hex)");
}

// A fault inside the native-stack scan: the handler's report stops where
// its own scan faults again, with the whole report of before the scan.
TEST(CrashProbe, FaultInTheStackScan) {
    const ProgramRun r = run_probe({"scanfault"});
    ASSERT_TRUE(died_by(r, SIGSEGV)) << describe(r);
    EXPECT_JQ(r, ".reason == \"seh\" and .native_stack == null");
}

#if !defined(__SANITIZE_ADDRESS__)
// A fault inside malloc: the handler allocates nothing (the probe's malloc
// ends the process with 99 when entered again).
TEST(CrashProbe, FaultInsideMalloc) {
    const ProgramRun r = run_probe({"malloc"});
    ASSERT_TRUE(died_by(r, SIGSEGV)) << describe(r);
    EXPECT_JQ(r, ".reason == \"seh\" and .seh.access == \"write\"");
}
#endif

// SIGABRT at a random moment of a report rewrite: the file on disk is always
// a whole report, the handler's.
TEST(CrashProbe, SignalDuringAWrite) {
    std::mt19937 rng(26);
    for (int i = 0; i < 50; i++) {
        const int us = (int)(rng() % 20001);
        const ProgramRun r = run_probe({"rewrite"}, {}, [us](pid_t pid) {
            usleep((useconds_t)us);
            kill(pid, SIGABRT);
        });
        ASSERT_TRUE(died_by(r, SIGABRT)) << describe(r);
        ASSERT_TRUE(jq(r, ".reason == \"signal_6\"")) << "after " << us << " us: "
                                                     << file_text(r.dir + "/psx_last_run_report.json").substr(0, 400);
    }
}

TEST(CrashProbe, TwoThreadsFaultingAtOnce) {
    for (int i = 0; i < 5; i++) {
        const ProgramRun r = run_probe({"threads"});
        ASSERT_TRUE(died_by(r, SIGSEGV)) << describe(r);
        ASSERT_EQ(page_of(r).size(), 18u) << r.out;
        EXPECT_JQ(r, ".reason == \"seh\" and .seh.access == \"write\" and .seh.fault_addr == \"" + page_of(r) + "\"");
    }
}

// A folder where nothing can be created: the same ending, no report.
TEST(CrashProbe, UnwritableFolder) {
    const struct {
        const char *row;
        int sig, code;  // sig 0: exit code
    } rows[] = {{"segv-write", SIGSEGV, 0}, {"fatal", 0, 1}, {"abort", SIGABRT, 0}, {"exit0", 0, 0}};
    for (const auto &row : rows) {
        const ProgramRun r = run_probe({row.row}, {}, nullptr, true);
        if (row.sig) EXPECT_TRUE(died_by(r, row.sig)) << row.row << " " << describe(r);
        else EXPECT_TRUE(exited(r, row.code)) << row.row << " " << describe(r);
        struct stat st;
        EXPECT_NE(stat((r.dir + "/psx_last_run_report.json").c_str(), &st), 0) << row.row;
    }
}

}  // namespace

namespace {

// Every way the fatal path runs leaves one freeze dump of kind "fatal": no
// watchdog thread runs in the probe, so neither stack is walked.
TEST(CrashProbe, FatalPathsLeaveOneFatalFreezeDump) {
    const struct {
        const char *row;
        int sig;  // 0: exit status 1
    } rows[] = {{"segv-write", SIGSEGV}, {"abort", SIGABRT}, {"fatal", 0}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.row);
        const ProgramRun r = run_probe({row.row});
        ASSERT_TRUE(row.sig ? died_by(r, row.sig) : exited(r, 1)) << describe(r);
        const std::string cmd = "n=$(ls " + r.dir + "/psx_freeze_dump_psx-runtime_*.json | wc -l); test \"$n\" = 1 && jq -e "
                                "'\\''.wedge_kind == 4 and .wedge_kind_name == \"fatal\" and .main_stack == [] and"
                                " .main_stack_samples == []'\\'' " + r.dir + "/psx_freeze_dump_psx-runtime_*.json > /dev/null";
        EXPECT_EQ(std::system(("sh -c '" + cmd + "'").c_str()), 0) << describe(r);
    }
}

}  // namespace
