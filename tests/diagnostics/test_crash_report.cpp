// The last-run report and its text helpers: the formatter, the UTC text, the
// JSON escaping, the bounded appends and the report as a whole.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "diagnostics/crash.h"
#include "diagnostics/crash_format.h"
#include "diagnostics/trace.h"
#include "frontend/frame.h"
#include "tests/support/crash_file.h"

namespace {

using nlohmann::json;

// ---- formatter ----

// The same format and values through snprintf and through ours, into a
// roomy buffer and into one that cuts the text.
template <typename... A>
void same_as_snprintf(const char *fmt, A... args) {
    for (size_t cap : {size_t{256}, size_t{6}, size_t{1}, size_t{0}}) {
        char want[256], got[256];
        std::memset(want, 'W', sizeof want);
        std::memset(got, 'W', sizeof got);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-truncation"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
        const int wn = std::snprintf(want, cap, fmt, args...);
        const int gn = psx_crash_format(got, cap, fmt, args...);
#pragma GCC diagnostic pop
        EXPECT_EQ(gn, wn) << fmt << " cap " << cap;
        EXPECT_EQ(std::memcmp(got, want, sizeof want), 0) << fmt << " cap " << cap << ": '" << std::string(got, cap ? strnlen(got, cap) : 0) << "'";
    }
}

TEST(CrashFormat, MatchesSnprintfOnItsSubset) {
    same_as_snprintf("plain text, 100%% sure");
    same_as_snprintf("%d|%d|%d|%d", 0, -1, INT_MIN, INT_MAX);
    same_as_snprintf("%u|%u", 0u, UINT_MAX);
    same_as_snprintf("%X|%X|%X", 0u, 0xDEADBEEFu, 0xAu);
    same_as_snprintf("0x%08X|%08X|%2X", 0x1Fu, 0xFFFFFFFFu, 0x123u);
    same_as_snprintf("[%5d][%05d][%05d][%1d]", -42, -42, 42, 12345);
    same_as_snprintf("%ld|%lu|%lX", LONG_MIN, ULONG_MAX, 0xABCDEF0123456789ul);
    same_as_snprintf("%lld|%llu|%llX|%016llX", LLONG_MIN, ULLONG_MAX, 0x7FFC12345678ull, 0x1ull);
    same_as_snprintf("%s|%8s|%1s|%s", "abc", "abc", "abc", "");
    same_as_snprintf("%c%c|%3c", 'x', '"', 'y');
    same_as_snprintf("{\"reason\": \"%s\", \"frame\": %llu, \"depth\": %d}\n", "a\\b", 300ull, -1);
}

TEST(CrashFormat, RefusesConversionsOutsideItsSubset) {
    char buf[32];
    for (const char *fmt : {"%f", "%p", "%-5d", "%.3s", "%ls"}) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat"
#pragma GCC diagnostic ignored "-Wformat-extra-args"
        EXPECT_EQ(psx_crash_format(buf, sizeof buf, fmt, 1), -1) << fmt;
#pragma GCC diagnostic pop
        EXPECT_EQ(buf[0], '\0') << fmt;
    }
}

// Worked by hand: 951782400 = 11016 days (1970..1999: 30 years, 7 leap
// days = 10957; January 31 + February 28) and 4102444799 = the day before
// 2100-01-01 (47482 days) ends a second before midnight.
TEST(CrashFormat, UtcText) {
    const struct {
        int64_t t;
        const char *want;
    } rows[] = {
        {0, "1970-01-01T00:00:00Z"},
        {86399, "1970-01-01T23:59:59Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {951868800, "2000-03-01T00:00:00Z"},
        {4102444799, "2099-12-31T23:59:59Z"},
        {-1, ""},
    };
    for (const auto &r : rows) {
        char out[64];
        std::memset(out, 'x', sizeof out);
        const int n = psx_crash_utc_text(r.t, out, sizeof out);
        EXPECT_STREQ(out, r.want) << r.t;
        EXPECT_EQ(n, (int)std::strlen(r.want)) << r.t;
    }
    char small[20];  // one short of the text and its NUL
    EXPECT_EQ(psx_crash_utc_text(0, small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

// ---- escaping ----

std::string escape(const std::string &s) {
    char out[PSX_CRASH_ESCAPE_MAX + 1];
    const size_t n = psx_crash_json_escape(s.c_str(), out);
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST(CrashFormat, JsonEscape) {
    const std::string dash = "\xE2\x80\x94";
    const struct {
        std::string in, want;
    } rows[] = {
        {"a\"b\\c", "a\\\"b\\\\c"},
        {"x\n\ty\x01\x1F", "xy"},
        {"frame " + dash + " end", "frame " + dash + " end"},
        {"\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80"},  // two and four bytes
        {"\xFF" "a", "?a"},
        {"\x80", "?"},                       // a lone continuation byte
        {"\xC0\x80", "??"},                  // overlong
        {"\xED\xA0\x80", "???"},             // a surrogate
        {"\xF4\x90\x80\x80", "????"},        // past U+10FFFF
        {"ab\xE2\x80", "ab??"},              // cut short at the end
        {std::string(517, 'a') + dash, std::string(517, 'a')},  // the cut falls inside the dash
        {std::string(516, 'a') + dash, std::string(516, 'a') + dash},
        {std::string(518, 'a') + "\"", std::string(518, 'a')},  // its escape would pass 519
        {std::string(517, 'a') + "\"", std::string(517, 'a') + "\\\""},
        {std::string(102400, 'r'), std::string(519, 'r')},
    };
    for (const auto &r : rows) EXPECT_EQ(escape(r.in), r.want) << r.in.substr(0, 40);
    char out[PSX_CRASH_ESCAPE_MAX + 1];
    EXPECT_EQ(psx_crash_json_escape(nullptr, out), 0u);
    EXPECT_STREQ(out, "");
}

// ---- bounded appends ----

TEST(CrashReportPrintf, AnAppendCrossingTheLimitIsDroppedWhole) {
    static char big[PSX_CRASH_REPORT_BYTES + 64];
    uint64_t off = PSX_CRASH_REPORT_BYTES - 1 - 5;
    EXPECT_EQ(psx_crash_report_printf(big, sizeof big, &off, "%s", "abcdef"), 0);
    EXPECT_EQ(off, PSX_CRASH_REPORT_BYTES - 6u);
    EXPECT_EQ(psx_crash_report_printf(big, sizeof big, &off, "%s", "abcde"), 1);
    EXPECT_EQ(off, PSX_CRASH_REPORT_BYTES - 1u);
    EXPECT_EQ(std::string(big + off - 5), "abcde");
    EXPECT_EQ(psx_crash_report_printf(big, sizeof big, &off, "%c", 'x'), 0);  // only the NUL fits
    EXPECT_EQ(off, PSX_CRASH_REPORT_BYTES - 1u);
}

// A small buffer bounds the append by its own capacity: nothing is written
// past it.
TEST(CrashReportPrintf, ASmallBufferIsBoundedByItsCapacity) {
    char arena[64];
    std::memset(arena, 'S', sizeof arena);
    uint64_t off = 10;
    EXPECT_EQ(psx_crash_report_printf(arena, 16, &off, "%d", 123456), 0);
    EXPECT_EQ(off, 10u);
    for (size_t i = 16; i < sizeof arena; i++) ASSERT_EQ(arena[i], 'S') << i;
    EXPECT_EQ(psx_crash_report_printf(arena, 16, &off, "%d", 12345), 1);
    EXPECT_EQ(off, 15u);
    EXPECT_EQ(std::string(arena + 10), "12345");
    for (size_t i = 16; i < sizeof arena; i++) ASSERT_EQ(arena[i], 'S') << i;
    off = 16;
    EXPECT_EQ(psx_crash_report_printf(arena, 16, &off, "x"), 0);
    EXPECT_EQ(off, 16u);
}

// ---- the report ----

json read_report() {
    std::ifstream f("psx_last_run_report.json");
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = ss.str();
    EXPECT_FALSE(text.empty());
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text.substr(0, 2000);
    return j;
}

class Report : public ::testing::Test {
protected:
    void SetUp() override { test_support::use_private_cwd(); }
};

TEST_F(Report, AnyReasonGivesValidJson) {
    const std::string big(102400, 'R');
    const struct {
        const char *in;
        std::string want;
    } rows[] = {
        {nullptr, "(unknown)"},
        {big.c_str(), std::string(519, 'R')},
        {"ctl\x01\x02\x1F\n\"q\"\\", "ctl\"q\"\\"},
        {"bad \xFF utf", "bad ? utf"},
    };
    for (const auto &r : rows) {
        psx_crash_write_report(r.in, nullptr);
        const json j = read_report();
        ASSERT_TRUE(j.is_object());
        EXPECT_EQ(j["reason"], r.want);
    }
}

// Before any context, miss or trip: the head, a null cpu, and empty tails,
// in the order the readers expect.
TEST_F(Report, HeadAndEmptySections) {
    g_psx_frame_count = 300;
    g_psx_last_func_addr = 0x80012340u;
    psx_crash_write_report("r", nullptr);
    const json j = read_report();
    std::vector<std::string> keys;
    std::ifstream f("psx_last_run_report.json");
    std::string line;
    while (std::getline(f, line))
        if (line.size() > 3 && line.compare(0, 3, "  \"") == 0) keys.push_back(line.substr(3, line.find('"', 3) - 3));
    const std::vector<std::string> want = {"reason", "exit_origin", "build", "timestamp", "frame", "dispatch_depth",
                                           "last_func_addr", "last_store_pc", "cpu", "recursion_func", "recent_fn",
                                           // the interpreter's per-PC profiles, empty
                                           "reentry_interp_8001A954", "dispatch_8001A954", "dispatch_80046264",
                                           "stack_profile", "xprobe", "ce_profile", "native_stack", "dispatch_tail",
                                           "unknown_dispatch_tail",
                                           "dirty_block_tail"};
    EXPECT_EQ(keys, want);
    EXPECT_EQ(j["dispatch_80046264"]["history"], json::array());
    EXPECT_EQ(j["dispatch_80046264"]["cur_frame"], 0xFFFFFFFFu);
    EXPECT_EQ(j["exit_origin"], "unknown");
    EXPECT_TRUE(std::regex_match(j["build"].get<std::string>(),
                                 std::regex(R"(([0-9a-f]{7}(-dirty)?|unknown) \([A-Z][a-z]{2} [ 123]\d \d{4} \d\d:\d\d:\d\d\))")))
        << j["build"];
    EXPECT_TRUE(std::regex_match(j["timestamp"].get<std::string>(), std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    EXPECT_EQ(j["frame"], 300);
    EXPECT_EQ(j["last_func_addr"], "0x80012340");
    EXPECT_TRUE(j["cpu"].is_null());
    EXPECT_EQ(j["recursion_func"], "0x00000000");
    EXPECT_EQ(j["recent_fn"], json::parse(R"({"total":0,"count":0,"addrs":[]})"));
    EXPECT_EQ(j["dispatch_tail"], json::parse(R"({"total":0,"count":0,"addrs":[]})"));
    EXPECT_EQ(j["unknown_dispatch_tail"], json::parse(R"({"total":0,"count":0,"entries":[]})"));
    EXPECT_EQ(j["dirty_block_tail"], json::parse(R"({"total":0,"count":0,"entries":[]})"));
    EXPECT_FALSE(j.contains("seh"));
}

TEST_F(Report, CpuOriginAndDispatchMisses) {
    CpuContext ctx{};
    for (int n = 0; n < 32; n++) ctx.gpr[n] = 0x100u + (uint32_t)n;
    ctx.pc = 0x80010000u;
    ctx.hi = 7;
    ctx.lo = 8;
    ctx.cop0[12] = 0x401u;
    ctx.cop0[13] = 0x24u;
    ctx.cop0[14] = 0xBFC00180u;
    psx_trace_set_cpu(&ctx);
    g_psx_frame_count = 7;
    psx_crash_set_exit_origin("tcp_quit");
    psx_crash_set_exit_origin(nullptr);  // ignored
    for (uint32_t i = 0; i < 60; i++) psx_trace_dispatch_miss(0x80100000u + 4 * i, 0x100000u + 4 * i, 0x1000u + i, i, 2 * i);
    psx_crash_write_report("misses", nullptr);
    psx_trace_set_cpu(nullptr);
    const json j = read_report();
    EXPECT_EQ(j["exit_origin"], "tcp_quit");
    const json &cpu = j["cpu"];
    EXPECT_EQ(cpu["pc"], "0x80010000");
    EXPECT_EQ(cpu["hi"], "0x00000007");
    EXPECT_EQ(cpu["lo"], "0x00000008");
    EXPECT_EQ(cpu["sr"], "0x00000401");
    EXPECT_EQ(cpu["cause"], "0x00000024");
    EXPECT_EQ(cpu["epc"], "0xBFC00180");
    ASSERT_EQ(cpu["gpr"].size(), 32u);
    EXPECT_EQ(cpu["gpr"][0], "0x00000100");
    EXPECT_EQ(cpu["gpr"][31], "0x0000011F");
    // The newest 50 of 60: sequence numbers 10..59.
    const json &m = j["unknown_dispatch_tail"];
    EXPECT_EQ(m["total"], 60);
    EXPECT_EQ(m["count"], 50);
    ASSERT_EQ(m["entries"].size(), 50u);
    EXPECT_EQ(m["entries"][0], json::parse(R"({"seq":10,"addr":"0x80100028","phys":"0x00100028","ra":"0x0000100A",)"
                                           R"("a0":"0x0000000A","a1":"0x00000014","frame":7})"));
    EXPECT_EQ(m["entries"][49]["seq"], 59);
}

// Written from nested calls: the scan finds this test's own frames, every
// one a return address inside the program's text.
TEST_F(Report, NativeStackHoldsTheCallersFrames) {
    psx_crash_write_report("scan", nullptr);
    const json j = read_report();
    const json &ns = j["native_stack"];
    ASSERT_TRUE(ns.is_object());
    const uint64_t lo = std::stoull(ns["text_lo_rva"].get<std::string>(), nullptr, 16);
    const uint64_t hi = std::stoull(ns["text_hi_rva"].get<std::string>(), nullptr, 16);
    EXPECT_LT(lo, hi);
    EXPECT_GT(ns["total_frames"].get<int>(), 3);
    int sum = 0;
    for (const json &run : ns["frames"]) {
        const uint64_t rva = std::stoull(run["rva"].get<std::string>(), nullptr, 16);
        EXPECT_GE(rva, lo + 7);
        EXPECT_LT(rva, hi);
        sum += run["n"].get<int>();
    }
    EXPECT_EQ(sum, ns["total_frames"].get<int>());
    EXPECT_EQ(ns["runs_emitted"].get<size_t>(), ns["frames"].size());
}

// A folder where nothing can be created: no report, no crash.
TEST_F(Report, AnUnwritableFolderWritesNothing) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(rmdir(cwd), 0);
    psx_crash_write_report("nowhere", nullptr);
    struct stat st;
    EXPECT_NE(stat("psx_last_run_report.json", &st), 0);
}

// The first fatal call writes the report; one made while exiting (here from
// an exit handler) ends the process at once with status 1 and leaves it.
void fatal_again() { psx_crash_exit("second"); }

TEST_F(Report, ASecondFatalExitEndsAtOnce) {
    EXPECT_EXIT(
        {
            std::atexit(fatal_again);
            psx_crash_exit(nullptr);
        },
        ::testing::ExitedWithCode(1), "fatal: \\(fatal\\)");
    const json j = read_report();
    EXPECT_EQ(j["reason"], "(fatal)");
}

}  // namespace
