// The loopback server end to end: a test thread plays the emulation thread's
// pump, clients are plain sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "debugport/debug.h"
#include "core/mem.h"
#include "diagnostics/trace.h"
#include "platform/net.h"
#include "tests/support/free_port.h"

namespace {

using Clock = std::chrono::steady_clock;

// Gives back a connected socket, or -1 with the descriptor already closed, so a caller has
// something to close only when the result is 0 or above.
int connect_to(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, (sockaddr *)&a, sizeof a) != 0) {
        close(fd);
        return -1;
    }
    // A recv that gets nothing for ten seconds fails instead of blocking on, so a server that goes
    // quiet shows up as a short or empty reply rather than a hung test run.
    timeval tv{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    return fd;
}

// Collects bytes until the peer closes or recv fails, the timeout included. Both end the loop
// alike, so the end of a reply is the server closing its connection.
std::string read_all(int fd) {
    std::string out;
    char buf[65536];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, (size_t)n);
    return out;
}

// Uses a fresh connection per request. A failed connect gives a visible text, so an empty result
// means the server took the connection and sent nothing; AnotherUserGetsNoByteNotEvenPong depends
// on that difference.
std::string ask(int port, const std::string &line) {
    const int fd = connect_to(port);
    if (fd < 0) return "<no connection>";
    send(fd, line.data(), line.size(), MSG_NOSIGNAL);
    std::string r = read_all(fd);
    close(fd);
    return r;
}

// The emulation thread: pumps until told to stop, counting its calls.
struct Emu {
    // Both counters are shared between the test thread and the pump thread, hence atomic.
    std::atomic<bool> run{true};
    std::atomic<uint64_t> pumps{0};
    std::thread t;
    Emu() {
        t = std::thread([this] {
            while (run) {
                psx_debug_pump();
                pumps++;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    ~Emu() {
        // The flag has to drop before the join, or the loop would not end. An Emu local to a test
        // body is gone before TearDown stops the server.
        run = false;
        t.join();
    }
};

// Starts a server on a free port for each test. Nothing pumps until a test creates an Emu or calls
// psx_debug_pump itself, which lets a test choose a frozen emulation.
class DebugServer : public ::testing::Test {
protected:
    int port = 0;
    void SetUp() override {
        port = free_port();
        ASSERT_EQ(psx_debug_server_start(port), 0);
    }
    void TearDown() override { psx_debug_server_stop(); }
};

TEST_F(DebugServer, ListensOnLoopbackOnlyAndAnswers) {
    EXPECT_EQ(psx_debug_server_port(), port);
    // The listening row of the kernel's table: 127.0.0.1 and state 0A.
    std::ifstream in("/proc/net/tcp");
    std::string line, want;
    char port_hex[8];
    // The kernel prints ports as four uppercase hex digits, so 4370 has to be looked up as "1112".
    snprintf(port_hex, sizeof port_hex, "%04X", port);
    bool found = false;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string sl, local, remote, st;
        f >> sl >> local >> remote >> st;
        if (st == "0A" && local.size() == 13 && local.substr(9) == port_hex) {
            found = true;
            EXPECT_EQ(local.substr(0, 8), "0100007F");
        }
    }
    EXPECT_TRUE(found);
    Emu emu;
    // The ping reply carries id 0 although the request said 4, while the frame reply below echoes
    // its id. That one also shows that a carriage return before the newline is accepted.
    EXPECT_EQ(ask(port, "{\"cmd\":\"ping\",\"id\":4}\n"), "{\"id\":0,\"ok\":true,\"pong\":true,\"io_thread\":true}\n");
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":9}\r\n"), "{\"id\":9,\"ok\":true,\"frame\":0}\n");
    EXPECT_EQ(ask(port, "frame_count\n"), "{\"id\":0,\"ok\":false,\"error\":\"unknown command\"}\n");
}

TEST(DebugServerStart, BusyPortFailsAndStopIsHarmless) {
    psx_debug_server_stop();  // never started
    const int port = free_port();
    char err[64];
    // Occupies the port first so that the server's own listen must fail; a failed start reports
    // port 0, and the same port works once the holder is closed.
    const int holder = platform_tcp_listen_loopback(port, err, sizeof err);
    ASSERT_GE(holder, 0);
    EXPECT_EQ(psx_debug_server_start(port), -1);
    EXPECT_EQ(psx_debug_server_port(), 0);
    platform_tcp_close(holder);
    ASSERT_EQ(psx_debug_server_start(port), 0);
    psx_debug_server_stop();
    psx_debug_server_stop();
}

std::atomic<int> g_slow_ms{0};
// Delays just the lines holding the quoted word "slow", so of the two requests in the next test
// the first is held up and the second is not.
void slow_command(const char *line) {
    if (std::strstr(line, "\"slow\"")) std::this_thread::sleep_for(std::chrono::milliseconds(g_slow_ms.load()));
}

TEST_F(DebugServer, LateCompletionNeverAnswersTheNextClient) {
    // A waits 300 ms for a command that sleeps 900 ms, which leaves about 600 ms of it still
    // running when B connects. B's limit of 5000 ms comfortably covers that rest.
    psx_debug_set_busy_timeout_ms(300);
    g_slow_ms = 900;
    psx_debug_set_before_command(slow_command);
    Emu emu;
    // A's command outlives its wait: A gets the busy reply...
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":1,\"slow\":1}\n"), "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    // ...and B, posted while A still runs, waits it out and gets its own
    // reply, not A's late one.
    psx_debug_set_busy_timeout_ms(5000);
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":0}\n");
    psx_debug_set_before_command(nullptr);
    psx_debug_set_busy_timeout_ms(0);
}

// No Emu is created here, so the request stays queued until the test thread pumps once by hand.
// The override going from -1 to 8 shows that the busy reply did not cancel it.
TEST_F(DebugServer, FrozenEmulationGetsTheBusyReplyAndRunsTheRequestLater) {
    psx_debug_set_busy_timeout_ms(200);
    EXPECT_EQ(ask(port, "{\"cmd\":\"press\",\"id\":3,\"buttons\":8,\"frames\":0}\n"),
              "{\"ok\":false,\"err\":\"emu busy or frozen\"}\n");
    EXPECT_EQ(g_psx_input_override_buttons, -1);
    psx_debug_pump();  // the posted request still runs
    EXPECT_EQ(g_psx_input_override_buttons, 8);
    psx_debug_set_busy_timeout_ms(0);
}

TEST_F(DebugServer, StopReturnsPromptlyWhileAClientStaysSilent) {
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    send(fd, "{\"cmd\":", 7, MSG_NOSIGNAL);
    // Gives the server time to accept the client and start waiting for the rest of its unfinished
    // line before the stop. TearDown stops it a second time, which BusyPortFailsAndStopIsHarmless
    // shows to be allowed.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto t0 = Clock::now();
    psx_debug_server_stop();
    EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
    EXPECT_EQ(read_all(fd), "");
    close(fd);
}

TEST_F(DebugServer, LineLimits) {
    // FrozenEmulationGetsTheBusyReplyAndRunsTheRequestLater leaves 8 here when both run in one
    // process, and the check for -1 below needs a known start.
    g_psx_input_override_buttons = -1;
    Emu emu;
    // Exactly 8191 bytes, nothing after them: accepted.
    std::string head = "{\"cmd\":\"frame\",\"id\":5,\"pad\":\"";
    // The head is 29 bytes, so 8162 letters fill the line up to 8191. The JSON stays without its
    // closing quote and brace, and the command is still answered with its id.
    std::string exact = head + std::string(8191 - head.size(), 'a');
    ASSERT_EQ(exact.size(), 8191u);
    {
        const int fd = connect_to(port);
        send(fd, exact.data(), exact.size(), MSG_NOSIGNAL);
        // Closing the write half ends the line without a newline, while the read half stays open
        // for the reply.
        shutdown(fd, SHUT_WR);
        EXPECT_EQ(read_all(fd), "{\"id\":5,\"ok\":true,\"frame\":0}\n");
        close(fd);
    }
    // The newline does not count towards the limit: 8192 bytes are sent here and the request is
    // still accepted.
    EXPECT_EQ(ask(port, exact + "\n"), "{\"id\":5,\"ok\":true,\"frame\":0}\n");
    // 100 MB without a newline: refused unrun, read by the client.
    {
        const int fd = connect_to(port);
        std::string reply;
        // Reads while the main thread is still sending, so the refusal is picked up even if the
        // sends block or break off. The string may be looked at after the join, not before.
        std::thread reader([&] { reply = read_all(fd); });
        const std::string chunk(1 << 20, 'b');
        send(fd, "{\"cmd\":\"press\",\"buttons\":1,\"x\":\"", 33, MSG_NOSIGNAL);
        for (int i = 0; i < 100; i++)
            if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) <= 0) break;
        reader.join();
        close(fd);
        EXPECT_EQ(reply, "{\"id\":0,\"ok\":false,\"error\":\"request too long\"}\n");
        // The refused line began as a press of button value 1, so an unchanged -1 shows that its
        // start was not run either.
        EXPECT_EQ(g_psx_input_override_buttons, -1);
    }
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":6}\n"), "{\"id\":6,\"ok\":true,\"frame\":0}\n");
}

TEST_F(DebugServer, AClientThatNeverReadsDoesNotStallTheEmulation) {
    Emu emu;
    const int fd = connect_to(port);
    ASSERT_GE(fd, 0);
    const char req[] = "{\"cmd\":\"read_ram\",\"id\":1,\"addr\":\"0x80000000\",\"len\":2097152}\n";
    send(fd, req, sizeof req - 1, MSG_NOSIGNAL);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the reply is handed over and stuck
    // With a pump about every millisecond, 500 ms should add hundreds; asking for more than 5
    // leaves room for a loaded machine.
    const uint64_t before = emu.pumps;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_GT(emu.pumps - before, 5u);  // a stalled pump makes none (the send may block 15 s)
    close(fd);
}

TEST(DebugPeer, TableParserCases) {
    const char *head = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
    // 127.0.0.1 as s_addr, the ports 4370 (0x1112) and 54321 (0xD431).
    uint32_t lo;
    inet_pton(AF_INET, "127.0.0.1", &lo);
    uint32_t lo2;
    inet_pton(AF_INET, "127.0.0.2", &lo2);
    // Each row set is searched for the client's end of the connection, local port 54321 and remote
    // port 4370; want is the uid in that row, or -1. The second case puts the server's mirrored
    // row with uid 0 first, so matching the ports in either order would give 0 instead of 1000.
    // The v6 case holds the same addresses in IPv4-mapped form.
    struct Case {
        const char *rows;
        int v6;
        long want;
    } cases[] = {
        {"   0: 0100007F:D431 0100007F:1112 01 00000000:00000000 00:00000000 00000000  1000 0 1\n", 0, 1000},
        {"   0: 0100007F:1112 0100007F:D431 01 00000000:00000000 00:00000000 00000000  0 0 1\n"
         "   1: 0100007F:D431 0100007F:1112 01 00000000:00000000 00:00000000 00000000  1000 0 1\n",
         0, 1000},
        {"   0: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:1112 01 0:0 0:0 0 65534 0 1\n",
         1, 65534},
        {"   0: 0100007F:D432 0100007F:1112 01 00000000:00000000 00:00000000 00000000  1000 0 1\n", 0, -1},  // absent
        {"   0: 0200007F:D431 0100007F:1112 01 00000000:00000000 00:00000000 00000000  1000 0 1\n", 0, -1},
        {"   0: 0100007F:D431 0100007F:1112 01 00000000:00000000 00:00000000 00000000  10x0 0 1\n", 0, -1},
        {"   0: 0100007F:D431 0100007F:1112 01\n", 0, -1},                          // short row
        {"   0: 0100007G:D431 0100007F:1112 01 00000000:00000000 00:00000000 00000000  1000 0 1\n", 0, -1},
        {"", 0, -1},
    };
    for (const Case &c : cases) {
        const std::string text = std::string(head) + c.rows;
        EXPECT_EQ(platform_tcp_table_uid(text.c_str(), c.v6, lo, 54321, lo, 4370), c.want) << c.rows;
    }
    (void)lo2;
    EXPECT_EQ(platform_tcp_table_uid(nullptr, 0, lo, 1, lo, 2), -1);
}

TEST_F(DebugServer, AnotherUserGetsNoByteNotEvenPong) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    Emu emu;
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first, because after setuid the process no longer has the right to change
        // it. Exit code 3 keeps a failed switch apart from a served request, which gives 1.
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        const std::string a = ask(port, "{\"cmd\":\"ping\"}\n");
        const std::string b = ask(port, "{\"cmd\":\"frame\",\"id\":1}\n");
        // Leaves the forked child without running the test framework's exit handlers; the parent
        // keeps the server and the pump threads, which fork does not copy.
        _exit(a.empty() && b.empty() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The same user is still served.
    EXPECT_EQ(ask(port, "{\"cmd\":\"frame\",\"id\":2}\n"), "{\"id\":2,\"ok\":true,\"frame\":0}\n");
}

}  // namespace

namespace {

// The read recorders' switches are read at start; a value that is not a
// number leaves its setting off.
TEST(DebugServerStart, RecorderSwitches) {
    struct Case {
        const char *record_frame, *read_watch;
        int64_t frame;
        int32_t watch_on;
        uint32_t lo, hi;
    } cases[] = {
        {"0x20", "0x100,0x200", 32, 1, 0x100, 0x200},
        {"abc", "zz", -1, 0, 0, 0},
        {"12x", "0x300", -1, 0, 0, 0},           // no comma: nothing changes
        {"7", "0x200,0x100", 7, 0, 0, 0},        // lo not below hi
    };
    for (const Case &c : cases) {
        // Set back before each case, since a rejected value leaves the setting as it was and the
        // previous case's result would otherwise show through.
        g_psx_record_frame = -1;
        g_psx_read_watch_on = 0;
        g_psx_read_watch_lo = g_psx_read_watch_hi = 0;
        setenv("PSX_RECORD_FRAME", c.record_frame, 1);
        setenv("PSX_READ_WATCH", c.read_watch, 1);
        // The switches take effect during start and outlast the stop, so no request is needed.
        // "0x20" is read as hex and gives frame 32.
        ASSERT_EQ(psx_debug_server_start(free_port()), 0);
        psx_debug_server_stop();
        EXPECT_EQ(g_psx_record_frame, c.frame) << c.record_frame;
        EXPECT_EQ(g_psx_read_watch_on, c.watch_on) << c.read_watch;
        EXPECT_EQ(g_psx_read_watch_lo, c.lo) << c.read_watch;
        EXPECT_EQ(g_psx_read_watch_hi, c.hi) << c.read_watch;
    }
    // Later server starts in this process would read them again.
    unsetenv("PSX_RECORD_FRAME");
    unsetenv("PSX_READ_WATCH");
}

}  // namespace
