// Runs a program that ends in a chosen way in a folder of its own and checks
// the last-run report it leaves with jq.
#pragma once

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace report_check {

// Every folder a run made goes when the test program ends (in the process
// that made it, so a forked child leaves them to its parent).
inline std::vector<std::string> &made_dirs() {
    static std::vector<std::string> dirs;
    return dirs;
}
inline pid_t &made_dirs_owner() {
    static pid_t owner = 0;
    return owner;
}
inline void remove_made_dirs() {
    if (getpid() != made_dirs_owner()) return;
    for (const std::string &d : made_dirs()) {
        const std::string cmd = "rm -rf '" + d + "'";
        if (std::system(cmd.c_str()) != 0) continue;
    }
    made_dirs().clear();
}

inline std::string make_dir() {
    const char *root = std::getenv("TMPDIR");
    std::string tmpl = std::string(root && *root ? root : "/tmp") + "/corvane-probe-XXXXXX";
    if (!mkdtemp(tmpl.data())) return "";
    if (made_dirs_owner() != getpid()) {
        made_dirs_owner() = getpid();
        made_dirs().clear();
        std::atexit(remove_made_dirs);
    }
    made_dirs().push_back(tmpl);
    return tmpl;
}

struct Env {
    std::string name, value;
};

struct ProgramRun {
    int status = -1;
    std::string out;  // standard output
    std::string dir;
};

// Runs exe with args in a new folder; `during` gets its pid once it printed
// "ready". With gone_folder the folder is removed before exe starts: nothing
// can be created in it.
inline ProgramRun run_program(const char *exe, const std::vector<std::string> &args, const std::vector<Env> &env = {},
              const std::function<void(pid_t)> &during = nullptr, bool gone_folder = false) {
    ProgramRun r;
    r.dir = make_dir();
    int out[2];
    if (r.dir.empty() || pipe(out) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        if (chdir(r.dir.c_str()) != 0) _exit(111);
        if (gone_folder && rmdir(r.dir.c_str()) != 0) _exit(112);
        for (const Env &e : env) setenv(e.name.c_str(), e.value.c_str(), 1);
        setenv("PSX_HEADLESS", "1", 0);  // no run waits on a chooser or a message box
        std::vector<char *> argv{(char *)exe};
        for (const std::string &a : args) argv.push_back((char *)a.c_str());
        argv.push_back(nullptr);
        execv(exe, argv.data());
        _exit(113);
    }
    close(out[1]);
    char buf[256];
    ssize_t n;
    bool signalled = false;
    while ((n = read(out[0], buf, sizeof buf)) > 0) {
        r.out.append(buf, (size_t)n);
        if (during && !signalled && r.out.find("ready") != std::string::npos) {
            signalled = true;
            during(pid);
        }
    }
    close(out[0]);
    waitpid(pid, &r.status, 0);
    return r;
}

// The freeze dumps of the watchdog named "psx-runtime" in dir.
inline std::vector<std::string> dumps(const std::string &dir) {
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d) return out;
    while (dirent *e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.rfind("psx_freeze_dump_psx-runtime_", 0) == 0 && n.size() > 5 && n.substr(n.size() - 5) == ".json")
            out.push_back(dir + "/" + n);
    }
    closedir(d);
    return out;
}

// jq -e over any file; filters use no single quotes.
inline bool jq_file(const std::string &path, const std::string &filter) {
    const std::string cmd = "jq -e '" + filter + "' " + path + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Runs body in a forked child inside dir; returns its exit status.
inline int in_child(const std::string &dir, const std::function<void()> &body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(100);
        body();
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

inline bool died_by(const ProgramRun &r, int sig) { return WIFSIGNALED(r.status) && WTERMSIG(r.status) == sig; }
inline bool exited(const ProgramRun &r, int code) { return WIFEXITED(r.status) && WEXITSTATUS(r.status) == code; }

inline std::string describe(const ProgramRun &r) {
    std::ostringstream s;
    s << "status " << r.status << " (";
    if (WIFSIGNALED(r.status)) s << "signal " << WTERMSIG(r.status);
    else if (WIFEXITED(r.status)) s << "exit " << WEXITSTATUS(r.status);
    s << ") in " << r.dir << ", output: " << r.out;
    return s.str();
}

// hex: "0x..." as a number (exact below 2^53, which user addresses are).
const char *const kJqDefs =
    "def hex: ltrimstr(\"0x\") | ascii_upcase | explode | map(if . >= 65 then . - 55 else . - 48 end) "
    "| reduce .[] as $d (0; . * 16 + $d); ";

// jq -e over the run's report; filters use no single quotes.
inline bool jq(const ProgramRun &r, const std::string &filter) {
    const std::string cmd =
        "jq -e '" + std::string(kJqDefs) + filter + "' " + r.dir + "/psx_last_run_report.json > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

inline std::string file_text(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

#define EXPECT_JQ(run, filter) \
    EXPECT_TRUE(report_check::jq(run, filter)) \
        << (filter) << "\n" << report_check::file_text((run).dir + "/psx_last_run_report.json")

}  // namespace report_check
