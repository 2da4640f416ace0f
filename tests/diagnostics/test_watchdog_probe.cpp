// The freeze watchdog's thread over a real main thread (watchdog_probe):
// the dump's kind and stacks, the heartbeat while it runs, and the
// starvation watchdog ending a run whose heartbeat stopped. Under
// ThreadSanitizer the sampling signal waits for an intercepted call, so the
// rows there check the verdicts and that the sanitizer reported nothing, not
// the stacks.
#include <limits.h>

#include "report_check.h"

namespace {

using report_check::ProgramRun;

#ifdef __SANITIZE_THREAD__
constexpr bool kTsan = true;
#else
constexpr bool kTsan = false;
#endif
constexpr bool kStacks = !kTsan;

// One row of the probe, its standard error kept in the run's folder.
ProgramRun run_row(const char *row, const std::vector<report_check::Env> &env = {},
                   const std::function<void(pid_t)> &during = nullptr) {
    const std::string cmd = std::string("exec ") + CORVANE_WATCHDOG_PROBE + " " + row + " 2> stderr.txt";
    return report_check::run_program("/bin/sh", {"-c", cmd}, env, during);
}

std::string stderr_of(const ProgramRun &r) { return report_check::file_text(r.dir + "/stderr.txt"); }

#define EXPECT_NO_SANITIZER_REPORT(r) \
    EXPECT_EQ(stderr_of(r).find("ThreadSanitizer"), std::string::npos) << stderr_of(r)

bool jq_at(const std::string &path, const std::string &filter, const char *opts = "-e") {
    const std::string cmd = "jq " + std::string(opts) + " '" + filter + "' " + path + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

std::string the_dump(const std::string &dir) {
    const std::string cmd = "ls " + dir + "/psx_freeze_dump_psx-runtime_*.json 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char line[PATH_MAX] = {};
    std::string out;
    int n = 0;
    while (fgets(line, sizeof line, p)) {
        out = line;
        ++n;
    }
    pclose(p);
    if (n != 1) return "";
    if (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

// The ring's length of a heartbeat that parses, holds what every heartbeat
// holds and whose newest sample is the head's own; -1 otherwise.
int heartbeat_ring(const std::string &path) {
    const std::string cmd = "jq 'if .fatal == null and .backend == \"psx-runtime\" and (.cpu.gpr | length) == 32"
                            " and .ring[-1].frame == .frame_count then (.ring | length) else -1 end' " +
                            path + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    int n = -1;
    if (fscanf(p, "%d", &n) != 1) n = -1;
    pclose(p);
    return n;
}

// Reads the heartbeat file while the probe runs; counts reads and bad ones.
// One sample a tick: the ring grows, to 64 at most, and never shrinks.
struct HeartbeatWatch {
    int reads = 0;
    int bad = 0;
    int last = 0;
    void operator()(pid_t pid) {
        char link[64], dir[PATH_MAX] = {};
        snprintf(link, sizeof link, "/proc/%d/cwd", (int)pid);
        if (readlink(link, dir, sizeof dir - 1) <= 0) return;
        const std::string hb = std::string(dir) + "/psx_freeze_heartbeat.json";
        for (int i = 0; i < 400 && the_dump(dir).empty(); ++i) {
            if (access(hb.c_str(), F_OK) == 0) {
                ++reads;
                const int n = heartbeat_ring(hb);
                if (n < 1 || n > 64 || n < last) ++bad;
                if (n > last) last = n;
            }
            usleep(5000);
        }
    }
};

struct Row {
    const char *row;
    const char *kind;
    int samples;  // arrays in main_stack_samples
    bool marker_in_samples;
};

TEST(WatchdogProbe, FreezeSpinAndSlowRows) {
    const Row rows[] = {
        {"freeze", "hard_freeze", 0, false},
        {"spin", "spin_freeze", 8, true},
        {"slow", "slow_frames", 8, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.row);
        HeartbeatWatch watch;
        const ProgramRun r = run_row(row.row, {}, [&](pid_t pid) { watch(pid); });
        ASSERT_TRUE(report_check::exited(r, 0)) << report_check::describe(r) << stderr_of(r);
        EXPECT_NO_SANITIZER_REPORT(r);
        EXPECT_NE(r.out.find("dump=1"), std::string::npos) << r.out;
        const std::string dump = the_dump(r.dir);
        ASSERT_FALSE(dump.empty()) << report_check::describe(r);
        EXPECT_TRUE(jq_at(dump, ".wedge_kind_name == \"" + std::string(row.kind) + "\"")) << report_check::file_text(dump);
        EXPECT_GT(watch.reads, 0);
        EXPECT_EQ(watch.bad, 0);
        EXPECT_TRUE(jq_at(r.dir + "/psx_freeze_heartbeat.json", ".fatal == null"));
        const char *named = "map(.symbol // \"\" | contains(\"probe_spin_marker\")) | any";
        if (row.samples == 0) {
            EXPECT_TRUE(jq_at(dump, ".main_stack_samples == []")) << report_check::file_text(dump);
            if (kStacks) {
                EXPECT_TRUE(jq_at(dump, ".main_stack | " + std::string(named))) << report_check::file_text(dump);
            }
        } else {
            EXPECT_TRUE(jq_at(dump, ".main_stack == [] and (.main_stack_samples | length) == 8"))
                << report_check::file_text(dump);
            if (kStacks) {
                EXPECT_TRUE(jq_at(dump, ".main_stack_samples | map(length > 0) | all")) << report_check::file_text(dump);
            }
        }
        if (row.marker_in_samples && kStacks) {
            EXPECT_TRUE(jq_at(dump, ".main_stack_samples | map(" + std::string(named) + ") | all"))
                << report_check::file_text(dump);
        }
        if (!strcmp(row.row, "slow")) {
            // The sampling signal cuts sleeps short; the pacing resumes them.
            unsigned long long asked = 0, paced = 0;
            const size_t at = r.out.find("asked_ms=");
            ASSERT_NE(at, std::string::npos);
            ASSERT_EQ(sscanf(r.out.c_str() + at, "asked_ms=%llu paced_ms=%llu", &asked, &paced), 2);
            EXPECT_GE(paced, asked);
        }
    }
}

TEST(WatchdogProbe, AStarvedRunEndsWithStatus2AndItsRing) {
    const std::string cmd = std::string("exec ") + CORVANE_WATCHDOG_PROBE + " starve 2> stderr.txt";
    const ProgramRun r =
        report_check::run_program("/bin/sh", {"-c", cmd}, {{"PSX_STARVATION_TIMEOUT_US", "300000"}});
    ASSERT_TRUE(report_check::exited(r, 2)) << report_check::describe(r);
    const std::string err = report_check::file_text(r.dir + "/stderr.txt");
    EXPECT_NE(err.find(" us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, aborting"),
              std::string::npos)
        << err;
    const std::string dump = r.dir + "/starvation_dump.jsonl";
    // Every line parses; the meta line says the heartbeat is over 0.3 s old.
    EXPECT_EQ(std::system(("jq -c . " + dump + " > /dev/null 2>&1").c_str()), 0);
    EXPECT_TRUE(jq_at(dump, ".[0].meta | (.now_us - .last_heartbeat_us) > 300000 and .total >= 1"
                            " and .shown == ([.total, 16384] | min)", "-e -s"));
    EXPECT_TRUE(jq_at(dump, "length >= 2 and (.[1:] | map(.kind == \"PC_SAMPLE\") | all)", "-e -s"));
    EXPECT_JQ(r, ".exit_origin == \"starvation_watchdog\"");
    EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
}

// A healthy run: a second thread stamps the heartbeat (as the debug port's
// IO thread does) while the emulation thread's charges run the starvation
// check, and the freeze watchdog ticks over counters and registers that
// change. The run goes on, no dump is written, and the sanitized build sees
// no race but the one suppressed in the CPU text. (There the first race
// found, suppressed or not, stops its thread for about a second while the
// sanitizer names its frames: a freeze for the watchdog.)
TEST(WatchdogProbe, AHeartbeatStampedFromAnotherThreadKeepsTheRunAlive) {
    const ProgramRun r = run_row("stamp", {{"PSX_STARVATION_TIMEOUT_US", "10000000"}});
    ASSERT_TRUE(report_check::exited(r, 0)) << report_check::describe(r) << stderr_of(r);
    EXPECT_NE(r.out.find("stamps="), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stamps=0\n"), std::string::npos) << r.out;
    EXPECT_NE(access((r.dir + "/starvation_dump.jsonl").c_str(), F_OK), 0);
    if (!kTsan) {
        EXPECT_TRUE(the_dump(r.dir).empty());
    }
    EXPECT_TRUE(jq_at(r.dir + "/psx_freeze_heartbeat.json", ".fatal == null and (.ring | length) >= 1"));
    EXPECT_NO_SANITIZER_REPORT(r);
}

}  // namespace
