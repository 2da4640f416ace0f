// The README's command, measured: corvane_demo boots the demo from its disc
// image headless under the plain stand-in BIOS and runs its 300 frames, once
// translated and once with PSX_FORCE_INTERP=1, alternated, pinned to one
// CPU. Prints guest frames per host second (start-up included) for each,
// best of the runs, their ratio and how many times real time (59.94 frames
// a second) the translated run is.
//
//   bench_demo [runs]
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/disc_kit.h"

// POSIX leaves this declaration to the program. The list ends with a null pointer, which is what
// stops the copying loop in run_demo.
extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Runs the demo once; the frames it reports (0 when it failed) and the host
// seconds it took.
long run_demo(const std::string &disc, bool interp, double *seconds) {
    std::vector<std::string> args = {CORVANE_DEMO, "--bios", STANDIN_PLAIN_ROM, "--game", DEMO_TOML, "--disc", disc,
                                     "--headless"};
    std::vector<std::string> env = {"PSX_HEADLESS=1", "PSX_NO_DIALOGS=1", "SDL_AUDIODRIVER=dummy"};
    if (interp) env.push_back("PSX_FORCE_INTERP=1");
    // Inherited PSX_ settings are dropped, because a PSX_FORCE_INTERP in the caller's shell would
    // otherwise turn the translated run into an interpreted one. SDL_AUDIODRIVER is dropped
    // because it is already set above, and a duplicate name would leave open which value wins.
    for (char **e = environ; *e; e++) {
        const std::string v = *e;
        if (v.rfind("PSX_", 0) != 0 && v.rfind("SDL_AUDIODRIVER=", 0) != 0) env.push_back(v);
    }
    // These pointers refer to the strings' own storage, so args and env must not change or go away
    // between here and the spawn.
    std::vector<char *> argv, envp;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return 0;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    // Standard error goes into the same pipe, so a failed run can be printed with its messages.
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    pid_t pid;
    // The clock starts before the spawn and is read after waitpid, so process creation, start-up
    // and exit all count.
    const Clock::time_point t0 = Clock::now();
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before reading, or read would never report end of
    // file. After a failed spawn this leaves no writer, and the loop below ends at once.
    close(fds[1]);
    std::string out;
    char buf[4096];
    // The pipe is drained before waitpid, since a child blocked on a full pipe would never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, (size_t)n);
    close(fds[0]);
    if (rc != 0) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const size_t at = out.find("corvane runtime: ");
    const size_t fr = out.find(" frames", at == std::string::npos ? 0 : at);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || at == std::string::npos || fr == std::string::npos) {
        std::fprintf(stderr, "bench_demo: the run failed:\n%s\n", out.c_str());
        return 0;
    }
    // Other lines may start with the same prefix, so the last one before " frames" is taken. The
    // prefix is 17 characters long: "corvane runtime: 300 frames" gives 300.
    size_t k = out.rfind("corvane runtime: ", fr);
    return std::strtol(out.c_str() + k + 17, nullptr, 10);
}

}  // namespace

int main(int argc, char **argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() >= 0 ? sched_getcpu() : 0, &one);
    // The spawned demo inherits this affinity, so pinning the bench pins the measured process as
    // well.
    const bool pinned = sched_setaffinity(0, sizeof one, &one) == 0;

    const disc_kit::Bytes exe = disc_kit::read_file(DEMO_EXE);
    const std::string dir = disc_kit::make_temp_dir();
    const disc_kit::Bytes iso =
        disc_kit::cooked_iso(disc_kit::kLabel, {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, exe}});
    // A PS-EXE begins with a 2048-byte header, so a file no longer than that holds no program; an
    // unreadable one is caught here too.
    if (exe.size() <= 2048 || dir.empty() || !disc_kit::write_file(dir + "/demo.bin", disc_kit::raw_mode2(iso)) ||
        !disc_kit::write_text(dir + "/demo.cue", "FILE \"demo.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n")) {
        std::fprintf(stderr, "bench_demo: cannot write the disc\n");
        return 1;
    }
    double best[2] = {1e30, 1e30};
    long frames[2] = {0, 0};
    for (int r = 0; r < runs; r++) {
        // Alternating the two modes within a round spreads slow changes in host speed over both.
        for (int interp = 0; interp < 2; interp++) {
            double s = 0;
            const long f = run_demo(dir + "/demo.cue", interp != 0, &s);
            // A single failed run ends the benchmark, and the temporary disc is removed first.
            if (f <= 0) {
                disc_kit::remove_tree(dir);
                return 1;
            }
            frames[interp] = f;
            best[interp] = std::min(best[interp], s);
        }
    }
    disc_kit::remove_tree(dir);
    // The frame count is the last run's and the time is the fastest run's, which fit together as
    // long as the runs report the same count. For example, 300 frames in 2.0 s are 150 frames/s,
    // or 2.5 x real time.
    const double fps[2] = {frames[0] / best[0], frames[1] / best[1]};
    std::printf("demo from its disc, headless, start-up included, best of %d%s\n", runs, pinned ? ", pinned to one CPU" : "");
    std::printf("  translated          %4ld frames  %8.3f s host  %8.1f frames/s  (%5.1f x real time)\n", frames[0], best[0],
                fps[0], fps[0] / 59.94);
    std::printf("  forced interpreted  %4ld frames  %8.3f s host  %8.1f frames/s  (%5.1f x real time)\n", frames[1], best[1],
                fps[1], fps[1] / 59.94);
    std::printf("  translated / forced interpreted: %.2f\n", fps[0] / fps[1]);
    return 0;
}
