// The debug port in the real program: padecho headless in a scratch folder,
// every command name sent with its default arguments, and the client tool.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "debugport/table.h"
#include "tests/support/disc_kit.h"
#include "tests/support/free_port.h"

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// Rows that must answer with their command, not "not available".
const std::set<std::string> kBuiltRows = {
    // trace windows, ranges and watches
    "rtrace_stats", "rtrace_ranges", "rtrace_dump", "mmio_dump", "gp1_dump", "rtrace_clear", "mmio_clear",
    "probe_trace", "probe_clear", "sreg_trace_stats", "thread_ctx_ring", "thread_trace", "restore_trace",
    "restore_trace_window", "record_reads_dump", "record_frame_dump", "frame_fingerprint", "set_snapshot",
    "read_frame_ram", "watch", "cyc_watch", "dirty_break_range", "rtrace_arm", "wtrace_range", "wtrace_arm",
    "wtrace_add", "turbo", "savestate", "evcb_walk_dump", "evcb_snapshot", "sio_trace_window", "sio_irq_window",
    "sio_ctrl_reg_window", "sio_ctrl_reg_trace", "sio_pc_window",
    // clears and resets, function trace, call focus, event walk, write traces, function-entry and
    // saved-register traces
    "mdec_trace_clear", "dma_trace_clear", "cdrom_trace_clear", "cdrom_command_history_clear",
    "cdrom_sector_history_clear", "spu_events_reset", "fntrace_clear", "fntrace_arm_clear", "event_ring_clear",
    "cyc_watch_clear", "sreg_trace_clear", "thread_trace_clear", "restore_trace_clear", "sio_ctrl_reg_clear",
    "fn_stats", "fn_clear", "fn_disable", "fn_filter", "fn_entry_tail", "fn_entry_dump", "fn_exit_dump",
    "call_focus_stats", "call_focus_reset", "call_focus_dump", "evcb_walk_stats", "wtrace_stats", "wtrace_dump",
    "wtrace_ranges", "wtrace_disarm", "wtrace_del", "wtrace_disarm_all", "wtrace_reset", "wtrace_clear",
    "wtrace_all_reset", "wtrace_boot_reset", "wtrace_trans_reset", "wtrace_all_stats", "wtrace_all_dump",
    "wtrace_boot_stats", "wtrace_boot_dump", "wtrace_boot_summary", "wtrace_trans_stats", "wtrace_trans_dump",
    "unwatch", "fntrace_arm", "fntrace_armed", "fntrace_dump", "sreg_trace_dump", "sreg_trace_find",
};

// Reads the whole file as raw bytes. A file that does not exist yet gives an empty string, so
// wait_for can poll for the log before the child has created it.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens one connection per request and reads until the other end closes it or stays silent too
// long, so a reply may arrive in several pieces. A refused connection also gives an empty string,
// the same result as a connection closed without a reply.
std::string ask(int port, const std::string &line) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The 40 seconds bound each single recv, not the whole exchange, so a hung command cannot
    // block the sweep for ever.
    timeval tv{40, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string out;
    if (connect(fd, (sockaddr *)&a, sizeof a) == 0) {
        // Without MSG_NOSIGNAL, writing to a connection the program has already dropped would
        // raise SIGPIPE and end the test process.
        send(fd, line.data(), line.size(), MSG_NOSIGNAL);
        char buf[65536];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, (size_t)n);
    }
    close(fd);
    return out;
}

// padecho headless in its own folder; the log in "run.log".
struct PadechoRun {
    fs::path dir;
    // Above 0 while there is a child to reap. end() sets it back to -1, so a second call, such as
    // the one in the destructor, cannot signal a process that has since been given the same
    // number.
    pid_t pid = -1;
    // Starts the program at once; an empty port_arg means that the switch is left out altogether.
    // The constructor does not wait for start-up, so a test calls wait_for before it talks to the
    // port.
    explicit PadechoRun(const std::string &port_arg) {
        dir = disc_kit::make_temp_dir();
        std::ofstream(dir / ".gitignore") << "";
        fs::copy_file(CORVANE_PADECHO, dir / "corvane");
        fs::copy_file(PADECHO_ROM, dir / "bios.rom");
        pid = fork();
        if (pid == 0) {
            // The child leaves with _exit, not exit, because it is a copy of the test process:
            // exit would flush inherited stdio buffers a second time and run the parent's exit
            // handlers.
            if (chdir(dir.c_str()) != 0) _exit(127);
            // Comes after chdir, so the relative name lands in this run's folder. Descriptor 2
            // joins stdout in the same file, and wait_for therefore sees messages from both
            // streams.
            if (!freopen("run.log", "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(127);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (port_arg.empty()) execl("./corvane", "corvane", "--headless", "bios.rom", (char *)nullptr);
            else execl("./corvane", "corvane", "--headless", "--debug-port", port_arg.c_str(), "bios.rom", (char *)nullptr);
            _exit(127);
        }
    }
    // Polls the log 20 times a second, so 30 seconds means 600 reads. It searches the whole log
    // each time, and a line printed before the call counts too.
    bool wait_for(const std::string &text, int seconds) const {
        for (int i = 0; i < seconds * 20; i++) {
            if (slurp(dir / "run.log").find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // With sig 0 nothing is sent and the child must leave by itself, as after a quit command.
    // Returns the exit status, -1 when there is no child or a signal ended it, and -2 when it was
    // still running after 400 waits of 50 ms, about 20 seconds, and had to be killed.
    int end(int sig = 0) {
        if (pid <= 0) return -1;
        if (sig) kill(pid, sig);
        int status = 0;
        for (int i = 0; i < 400; i++) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        pid = -1;
        return -2;
    }
    // Also runs when a failed ASSERT leaves the test early. The child is ended and reaped first,
    // so it no longer writes into the folder while the tree is removed.
    ~PadechoRun() {
        end(SIGKILL);
        disc_kit::remove_tree(dir.string());
    }
};

TEST(DebugSweep, EveryNameAnswersAndQuitEndsTheRun) {
    const int port = free_port();
    PadechoRun r(std::to_string(port));
    // ask does not retry a refused connection, so the first request has to wait for this line.
    ASSERT_TRUE(r.wait_for("corvane: debug port listening on 127.0.0.1:" + std::to_string(port), 30))
        << slurp(r.dir / "run.log");
    int id = 100;
    // The table ends at a row with a null name. The id grows in the loop header, so skipped rows
    // use one up too: row k is sent with id 100 + k.
    for (const PsxDebugCommand *c = g_psx_debug_commands; c->name; c++, id++) {
        // quit would end the program in the middle of the sweep, so it is sent after the loop.
        if (std::string(c->name) == "quit") continue;
        const std::string reply = ask(port, "{\"cmd\":\"" + std::string(c->name) + "\",\"id\":" + std::to_string(id) + "}\n");
        // This row is expected to close without a reply. It is handled before the parse, because
        // an empty string is not JSON.
        if (std::string(c->name) == "synth_recurse") {
            EXPECT_EQ(reply, "");
            continue;
        }
        json j = json::parse(reply, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << c->name << ": " << reply;
        if (kBuiltRows.count(c->name)) {
            EXPECT_EQ(reply.find("not available"), std::string::npos) << reply;
        }
        // ping answers with id 0 whatever id was sent; the other rows must echo theirs, which ties
        // each reply to its request.
        EXPECT_EQ(j["id"], std::string(c->name) == "ping" ? 0 : id) << c->name;
        // Many rows may refuse a request without arguments, so ok may be true or false here but
        // has to be present as a boolean.
        EXPECT_TRUE(j["ok"].is_boolean()) << c->name;
    }
    const std::string bye = ask(port, "{\"cmd\":\"quit\",\"id\":7}\n");
    EXPECT_EQ(bye, "{\"id\":7,\"ok\":true}\n");
    // No signal is sent: the quit command alone must bring the process to exit status 0. The
    // report is read after this, when the process has finished writing it.
    EXPECT_EQ(r.end(), 0) << slurp(r.dir / "run.log");
    json report = json::parse(slurp(r.dir / "psx_last_run_report.json"), nullptr, false);
    ASSERT_FALSE(report.is_discarded());
    EXPECT_EQ(report["exit_origin"], "tcp_quit");
}

TEST(DebugSweep, NoSwitchNoServer) {
    PadechoRun r("");
    ASSERT_TRUE(r.wait_for("executing from PC", 30)) << slurp(r.dir / "run.log");
    // Leaves a late server message time to reach the log; the check for its absence would prove
    // little straight after start-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Status 0 means the program caught SIGTERM and shut down in order. A process killed by the
    // signal itself would give -1.
    EXPECT_EQ(r.end(SIGTERM), 0);
    EXPECT_EQ(slurp(r.dir / "run.log").find("debug port"), std::string::npos) << slurp(r.dir / "run.log");
}

TEST(DebugSweep, BadPortArgumentLeavesTheServerOff) {
    // 70000 lies above 65535, the highest port. The run must carry on without a server, not stop
    // at the bad argument.
    PadechoRun r("70000");
    ASSERT_TRUE(r.wait_for("executing from PC", 30)) << slurp(r.dir / "run.log");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(r.end(SIGTERM), 0);
    const std::string log = slurp(r.dir / "run.log");
    EXPECT_NE(log.find("--debug-port wants a decimal port 0..65535"), std::string::npos) << log;
    EXPECT_EQ(log.find("listening"), std::string::npos) << log;
}

// corvane-debug against the run: its output and status.
struct Tool {
    // Stays -1 when the client could not be started or did not exit normally.
    int status = -1;
    std::string out;
};
// The shell splits args at spaces, so one string can carry several arguments. The client's stderr
// is dropped, and out holds its stdout alone.
Tool tool(int port, const std::string &args) {
    Tool t;
    const std::string cmd = std::string(CORVANE_DEBUG_TOOL) + " --port " + std::to_string(port) + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    char buf[4096];
    while (p && fgets(buf, sizeof buf, p)) t.out += buf;
    const int s = p ? pclose(p) : -1;
    t.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    return t;
}

TEST(DebugClient, FramePressClearAndQuit) {
    const int port = free_port();
    // The client's status tells the cases apart: 2 with no server, 1 for an error reply, 0 for
    // success.
    EXPECT_EQ(tool(port, "frame").status, 2);  // nothing listens yet
    PadechoRun r(std::to_string(port));
    ASSERT_TRUE(r.wait_for("listening", 30)) << slurp(r.dir / "run.log");
    Tool t = tool(port, "frame");
    EXPECT_EQ(t.status, 0);
    // Searching backwards from position 0 compares the start of the text alone, since the frame
    // number that follows differs from run to run.
    EXPECT_EQ(t.out.rfind("{\"id\":1,\"ok\":true,\"frame\":", 0), 0u) << t.out;
    // 16384 is 0x4000, bit 14. Pressed buttons read as 0 bits, so the guest should see 0xFFFF
    // without 0x4000, which is 0xBFFF.
    EXPECT_EQ(tool(port, "--id 5 press buttons=16384 frames=0").out, "{\"id\":5,\"ok\":true}\n");
    // Reads the button word that the guest program keeps in its RAM, up to 40 times, because a
    // press takes a while to get there. 0xFFFF counts from the seventh read on, so the idle value
    // from before a press is not taken for the answer. -1 means neither value was seen.
    auto buttons = [&] {
        for (int i = 0; i < 40; i++) {
            const std::string w = tool(port, "mem_words addr=0x80100004 count=1").out;
            if (w.find("0x0000BFFF") != std::string::npos) return 0xBFFF;
            if (i > 5 && w.find("0x0000FFFF") != std::string::npos) return 0xFFFF;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    };
    EXPECT_EQ(buttons(), 0xBFFF);
    EXPECT_EQ(tool(port, "clear_input").status, 0);
    EXPECT_EQ(buttons(), 0xFFFF);
    // Tries the first row without a handler and stops there. When every row has one, the loop
    // checks nothing.
    for (const PsxDebugCommand *c = g_psx_debug_commands; c->name; c++) {
        if (c->handler) continue;
        EXPECT_EQ(tool(port, c->name).status, 1) << c->name;  // a row not built yet
        break;
    }
    EXPECT_EQ(tool(port, "press").status, 1);  // missing buttons
    EXPECT_EQ(tool(port, "quit").status, 0);
    EXPECT_EQ(r.end(), 0);
}

}  // namespace
