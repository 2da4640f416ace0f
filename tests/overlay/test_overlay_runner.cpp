// The outside compiler's runner: the child's output tail and exit code, the
// poll's rescan, the status text, and what the child gets (its own
// environment, three descriptors, an argument vector no shell reads).
#include <filesystem>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "overlay/jit.h"
#include "overlay/overlay.h"
#include "overlay/tier.h"

namespace {

// Under the system's temporary folder (TMPDIR), which the test command
// removes after the run.
std::string temp_dir() {
    std::error_code ec;
    std::string t = (std::filesystem::temp_directory_path(ec) / "ovl_runner_XXXXXX").string();
    return mkdtemp(t.data()) ? t : std::string();
}

bool exists(const std::string &path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

void configure(std::vector<const char *> argv, const char *dir = nullptr) {
    argv.push_back(nullptr);
    psx_overlay_autocompile_configure(argv.data(), dir);
}

// Waits (at most 20 s) for the child to end and its reader to publish.
bool wait_done() {
    for (int i = 0; i < 2000 && psx_overlay_autocompile_running(); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return !psx_overlay_autocompile_running();
}

std::string tail() {
    std::vector<char> b(16384);
    const int32_t n = psx_overlay_autocompile_tail(b.data(), (int32_t)b.size());
    return std::string(b.data(), (size_t)n);
}

std::string status() {
    char b[4096];
    const int32_t n = psx_overlay_autocompile_status_json(b, sizeof b);
    return std::string(b, (size_t)n);
}

// The status text's "output_tail" as jq decodes it.
std::string jq_tail(const std::string &json, const std::string &dir) {
    const std::string in = dir + "/status.json", out = dir + "/tail.txt";
    FILE *f = std::fopen(in.c_str(), "wb");
    if (!f) return "<no file>";
    std::fwrite(json.data(), 1, json.size(), f);
    std::fclose(f);
    const std::string cmd = "jq -j .output_tail '" + in + "' > '" + out + "'";
    if (std::system(cmd.c_str()) != 0) return "<not JSON>";
    std::string s;
    f = std::fopen(out.c_str(), "rb");
    for (int c; f && (c = std::fgetc(f)) != EOF;) s += (char)c;
    if (f) std::fclose(f);
    return s;
}

struct Counters {
    uint32_t runs, fails, rescans;
    int32_t last_exit;
};
Counters counters() {
    Counters c{};
    psx_overlay_autocompile_counters(&c.runs, &c.fails, &c.rescans, &c.last_exit);
    return c;
}

}  // namespace

TEST(OverlayRunner, LongOutputAndFailingExit) {
    const std::string dir = temp_dir();
    // 10000 bytes on standard output, then 10000 on standard error; byte i
    // is the digit i mod 10.
    configure({"/bin/sh", "-c",
               "awk 'BEGIN{for(i=0;i<10000;i++) printf \"%d\", i%10}'; "
               "awk 'BEGIN{for(i=10000;i<20000;i++) printf \"%d\", i%10}' >&2; exit 3"});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    std::string want;
    for (int i = 20000 - 8192; i < 20000; i++) want += (char)('0' + i % 10);
    EXPECT_EQ(tail(), want);
    EXPECT_EQ(counters().last_exit, 3);
    EXPECT_EQ(psx_overlay_autocompile_poll(), 1);
    const Counters c = counters();
    EXPECT_EQ(c.runs, 1u);
    EXPECT_EQ(c.fails, 1u);
    EXPECT_EQ(c.rescans, 0u);
    EXPECT_EQ(psx_overlay_autocompile_poll(), 0);  // idle again: nothing more
    const std::string s = status();
    EXPECT_EQ(s.rfind("{\"configured\":1,\"state\":\"idle\",\"runs\":1,\"fails\":1,\"rescans\":0,\"last_exit\":3,"
                      "\"output_tail\":\"",
                      0),
              0u)
        << s;
    EXPECT_EQ(jq_tail(s, dir), want.substr(want.size() - 900));
}

TEST(OverlayRunner, ExitZeroRescansOnceAndKickWhileBusyCountsNothing) {
    configure({"sleep", "1"});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    EXPECT_EQ(psx_overlay_autocompile_running(), 1);
    EXPECT_EQ(psx_overlay_autocompile_kick(), 0);
    EXPECT_EQ(psx_overlay_autocompile_poll(), 0);  // still running
    Counters c = counters();
    EXPECT_EQ(c.runs, 1u);
    EXPECT_EQ(c.fails, 0u);
    ASSERT_TRUE(wait_done());
    // Done but not yet polled: a kick would lose the finished run's rescan.
    EXPECT_EQ(psx_overlay_autocompile_kick(), 0);
    EXPECT_EQ(psx_overlay_autocompile_poll(), 1);
    c = counters();
    EXPECT_EQ(c.runs, 1u);
    EXPECT_EQ(c.fails, 0u);
    EXPECT_EQ(c.rescans, 1u);
    EXPECT_EQ(c.last_exit, 0);
    EXPECT_EQ(psx_overlay_autocompile_poll(), 0);
    EXPECT_EQ(counters().rescans, 1u);
}

TEST(OverlayRunner, StartFailureAndNoCommand) {
    EXPECT_EQ(psx_overlay_autocompile_kick(), 0);  // nothing configured
    EXPECT_EQ(counters().fails, 0u);
    configure({"/nonexistent/overlay-compiler"});
    EXPECT_EQ(psx_overlay_autocompile_kick(), 0);
    const Counters c = counters();
    EXPECT_EQ(c.runs, 0u);
    EXPECT_EQ(c.fails, 1u);
    EXPECT_EQ(psx_overlay_autocompile_running(), 0);
    EXPECT_EQ(status(), "{\"configured\":1,\"state\":\"idle\",\"runs\":0,\"fails\":1,\"rescans\":0,\"last_exit\":-1,"
                        "\"output_tail\":\"\"}");
}

TEST(OverlayRunner, ChildGetsItsOwnEnvironmentNullInputAndThreeDescriptors) {
    const std::string dir = temp_dir();
    setenv("PSX_OVERLAY_CACHE_DIR", "ours", 1);
    unsetenv("PSX_OVERLAY_CAPTURES");
    psx_overlay_autocompile_set_paths("/c dir", "/x/overlay_captures.json");
    // A descriptor of ours that does not close on exec (a log, a socket).
    const int leak = open("/dev/null", O_RDONLY);
    ASSERT_GE(leak, 3);
    configure({"/bin/sh", "-c",
               "printf '%s|%s|' \"$PSX_OVERLAY_CACHE_DIR\" \"$PSX_OVERLAY_CAPTURES\"; "
               "readlink /proc/$$/fd/0; ls /proc/$$/fd"});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(tail(), "/c dir|/x/overlay_captures.json|/dev/null\n0\n1\n2\n");
    EXPECT_STREQ(getenv("PSX_OVERLAY_CACHE_DIR"), "ours");
    EXPECT_EQ(getenv("PSX_OVERLAY_CAPTURES"), nullptr);
    close(leak);
}

TEST(OverlayRunner, ChildRunsAtIdlePriority) {
    // The policy is set on the child just after it starts: it waits (at most
    // 5 s) to see it, then prints field 41 of its stat line (5 = SCHED_IDLE).
    configure({"/bin/sh", "-c",
               "for i in $(seq 100); do set -- $(cat /proc/$$/stat); [ \"${41}\" = 5 ] && break; sleep 0.05; done; "
               "echo \"policy ${41}\""});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(tail(), "policy 5\n");
}

TEST(OverlayRunner, FolderNamesStartNothing) {
    const std::string dir = temp_dir();
    const std::string work = dir + "/w $(touch p1) `touch p2`; touch p3";
    ASSERT_EQ(mkdir(work.c_str(), 0700), 0);
    configure({"pwd"}, work.c_str());
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    EXPECT_EQ(tail(), work + "\n");
    for (const char *p : {"p1", "p2", "p3"}) {
        EXPECT_FALSE(exists(dir + "/" + p)) << p;
        EXPECT_FALSE(exists(work + "/" + p)) << p;
        EXPECT_FALSE(exists(p)) << p;
    }
}

TEST(OverlayRunner, StatusTextIsJsonForAnyBytes) {
    const std::string dir = temp_dir();
    // A quote, a backslash, a line feed, a tab, a carriage return, a control
    // byte, a lone 0xFF, "é" (valid), a truncated three-byte lead.
    configure({"/bin/sh", "-c", "printf 'a\"b\\\\c\\n\\td\\r\\001\\377\\303\\251\\342\\202'"});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    const std::string s = status();
    EXPECT_NE(s.find("\"output_tail\":\"a\\\"b\\\\c\\n\\td\\u0001\\u00ff\xC3\xA9\\u00e2\\u0082\"}"),
              std::string::npos)
        << s;
    EXPECT_EQ(jq_tail(s, dir), "a\"b\\c\n\td\x01\xC3\xBF\xC3\xA9\xC3\xA2\xC2\x82");
    // Too small a buffer: length 0, never a cut text.
    char small[40];
    EXPECT_EQ(psx_overlay_autocompile_status_json(small, sizeof small), 0);
    EXPECT_EQ(small[0], 0);
}

TEST(OverlayRunner, CutAt900BytesNeverSplitsTheText) {
    const std::string dir = temp_dir();
    // 1000 two-byte characters and an "x": 2001 bytes, whose last 900 begin
    // with the second byte of a character.
    configure({"/bin/sh", "-c", "awk 'BEGIN{for(i=0;i<1000;i++) printf \"\\303\\251\"; printf \"x\"}'"});
    ASSERT_EQ(psx_overlay_autocompile_kick(), 1);
    ASSERT_TRUE(wait_done());
    ASSERT_EQ(tail().size(), 2001u);
    // The stray byte 0xA9 becomes \u00a9; then 449 whole characters and "x".
    std::string want = "\xC2\xA9";
    for (int i = 0; i < 449; i++) want += "\xC3\xA9";
    want += "x";
    const std::string s = status();
    EXPECT_NE(s.find("\"output_tail\":\"\\u00a9\xC3\xA9"), std::string::npos) << s;
    EXPECT_EQ(jq_tail(s, dir), want);
}

TEST(OverlayBackend, SelectionMakesOneTableActive) {
    struct Row {
        const char *configured;
        const char *env;  // null: unset
        int32_t gcc;
        int32_t kind;
        const char *active;
    };
    const Row rows[] = {
        {"sljit", "bogus", 1, 2, "sljit"}, {"auto", nullptr, 0, 3, "gcc"},   {"auto", nullptr, 1, 1, "gcc"},
        {"gcc", "sljit", 1, 2, "sljit"},   {"sljit", "tcc", 0, 3, "gcc"},    {nullptr, "auto-no-gcc", 1, 3, "gcc"},
        {"auto-no-gcc", nullptr, 1, 3, "gcc"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.configured ? r.configured : "(none)") + " / " + (r.env ? r.env : "(unset)"));
        if (r.env) setenv("PSX_OVERLAY_BACKEND", r.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        psx_overlay_backend_select(r.configured, r.gcc);
        EXPECT_EQ(psx_overlay_backend_kind(), r.kind);
        EXPECT_STREQ(psx_overlay_backend_ops()->name, r.active);
    }
    // The JIT's table is offered unless PSX_NO_SLJIT is set (read once).
    EXPECT_EQ(psx_jit_ops_if_available(), overlay_tier::sljit_ops());
    const OverlayBackendOps *j = psx_overlay_backend_ops();
    ASSERT_STREQ(j->name, "gcc");
    EXPECT_EQ(j->available(), 0);  // nothing configured
}
