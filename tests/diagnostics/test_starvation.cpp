// The starvation watchdog: its serial-port ring, the dump it writes and the
// check that ends a run whose heartbeat stopped. The clock is the test's.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "core/dispatch.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "diagnostics/crash.h"
#include "diagnostics/watchdog.h"
#include "report_check.h"

namespace {

uint64_t g_now = 0;
uint64_t fake_clock() { return g_now; }

// jq -e over the dump's lines slurped into one array.
bool jq_lines(const std::string &path, const std::string &filter) {
    const std::string cmd = "jq -e -s '" + filter + "' " + path + " > /dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

class Starvation : public ::testing::Test {
protected:
    void SetUp() override {
        // Forked children share the folder made here.
        GTEST_FLAG_SET(death_test_style, "fast");
        g_psx_watchdog_clock = fake_clock;
        dir = report_check::make_dir();
        ASSERT_FALSE(dir.empty());
        unsetenv("PSX_STARVATION_TIMEOUT_US");
    }
    void TearDown() override { g_psx_watchdog_clock = nullptr; }
    std::string dir;
};

TEST_F(Starvation, RingKeepsTheNewestEntriesAndTheDumpShowsThemOldestFirst) {
    g_psx_last_func_addr = 0x80010000u;
    g_psx_last_store_pc = 0x80010234u;
    g_psx_i_stat = 0x81u;
    g_psx_i_mask = 0x0Du;
    // Seq 0 is overwritten by seq 16384; seq 1 is the oldest shown.
    for (uint32_t i = 0; i < PSX_SIO_WATCH_RING; ++i) {
        g_now = 1000 + i;
        psx_watchdog_sio_record(1 + i % 14, (uint8_t)i, (uint8_t)(i >> 8), 0x1003u, 0x0005u, 1, -12, 1, 0, 345, 2,
                                i & 0xFF, 1, 3, 4, 1, 1);
    }
    g_now = 99999;
    g_psx_last_store_pc = 0x800FFFF0u;
    psx_watchdog_pc_sample();
    const SioWatchEntry *ring = nullptr;
    ASSERT_EQ(psx_watchdog_sio_ring(&ring), 16385u);
    EXPECT_EQ(ring[0].seq, 16384u);
    EXPECT_EQ(ring[0].kind, PSX_SIO_WATCH_PC_SAMPLE);
    EXPECT_EQ(ring[1].seq, 1u);

    const std::string path = dir + "/dump.jsonl";
    ASSERT_EQ(psx_watchdog_starvation_dump(path.c_str()), 0);
    // Every line is JSON; meta first, then 16384 entries from seq 1 on.
    EXPECT_TRUE(jq_lines(path, "length == 16385 and .[0].meta.total == 16385 and .[0].meta.shown == 16384"));
    EXPECT_TRUE(jq_lines(path, ".[0].meta.current_func == \"0x80010000\" and .[0].meta.last_store_pc == \"0x800FFFF0\""
                               " and .[0].meta.i_stat == \"0x00000081\" and .[0].meta.now_us == 99999"
                               " and .[0].meta.last_heartbeat_us == 0 and .[0].meta.in_exception == 0"));
    EXPECT_TRUE(jq_lines(path, "[.[1:][].seq] == [range(1; 16385)]"));
    // Entry 1: kind 2, tx 1, rx 0; STAT 5 has bits 0 and 2 set.
    EXPECT_TRUE(jq_lines(path, ".[1] == {\"seq\":1,\"kind\":\"RX_READ\",\"cyc\":0,\"us\":1001,\"func\":\"0x80010000\","
                               "\"pc\":\"0x80010234\",\"ctrl\":\"0x1003\",\"stat\":\"0x0005\",\"tx\":\"0x01\","
                               "\"rx\":\"0x00\",\"in_exc\":0,\"shift_act\":1,\"shift_rem\":-12,\"buf\":1,"
                               "\"ack_pend\":0,\"ack_rem\":345,\"owner\":2,\"bbidx\":1,\"dev\":1,\"mc\":3,\"pad\":4,"
                               "\"slot\":1,\"gact\":1,\"tx_rdy\":1,\"tx_em\":1,\"i_stat\":\"0x00000081\","
                               "\"i_mask\":\"0x0000000D\"}"));
    // Entry 300 (kind 1 + 300 % 14 = 7): tx 0x2C, rx 0x01.
    EXPECT_TRUE(jq_lines(path, ".[300] | .kind == \"SHIFT_START\" and .tx == \"0x2C\" and .rx == \"0x01\""));
    EXPECT_TRUE(jq_lines(path, ".[-1] | .seq == 16384 and .kind == \"PC_SAMPLE\" and .ctrl == \"0x0000\" and"
                               " .stat == \"0x0000\" and .tx == \"0x00\" and .rx == \"0x00\" and .us == 99999 and"
                               " .pc == \"0x800FFFF0\" and .shift_rem == 0 and .tx_rdy == 0"));
    // A dump was written: the once form does not write another.
    const std::string again = dir + "/again.jsonl";
    EXPECT_EQ(psx_watchdog_starvation_dump_once(again.c_str()), 1);
    EXPECT_NE(access(again.c_str(), F_OK), 0);
}

TEST_F(Starvation, KindNames) {
    const struct {
        uint32_t kind;
        const char *name;
    } cases[] = {{0, "?"}, {1, "TX_WRITE"}, {7, "SHIFT_START"}, {11, "ACK_FIRE"}, {14, "RESET"},
                 {15, "PC_SAMPLE"}, {16, "?"}, {255, "?"}};
    for (const auto &c : cases) EXPECT_STREQ(psx_watchdog_sio_kind_name(c.kind), c.name) << c.kind;
}

TEST_F(Starvation, AnUnopenableDumpIsSkippedButMarked) {
    const std::string path = dir + "/missing/dump.jsonl";
    EXPECT_EQ(psx_watchdog_starvation_dump(path.c_str()), 0);
    EXPECT_EQ(psx_watchdog_starvation_dump_once(path.c_str()), 1);
}

// Each case runs the check in a child of its own, since the timeout is read
// once per process.
struct CheckCase {
    const char *env;  // null: unset
    uint64_t heartbeat_at;  // 0: never stamped
    uint64_t now;
    bool exits;
    uint64_t stall;
};

TEST_F(Starvation, CheckVerdicts) {
    const uint64_t hb = 5000000;
    const CheckCase cases[] = {
        {nullptr, hb, hb + 4000000, false, 0},           // at the default timeout: still fine
        {nullptr, hb, hb + 4000001, true, 4000001},      // one past it
        {"", hb, hb + 4000001, true, 4000001},           // empty keeps the default
        {"300000", hb, hb + 300000, false, 0},
        {"300000", hb, hb + 300001, true, 300001},
        {"0", hb, hb + 100000000000ull, false, 0},       // off
        {"abc", hb, hb + 100000000000ull, false, 0},     // not a number: off
        {"-1", hb, ~0ull, false, 0},                     // the largest timeout never fires
        {"18446744073709551616", hb, ~0ull, false, 0},  // past 2^64: the same
        {nullptr, 0, 100000000000ull, false, 0},         // never stamped: inert
        {"1", hb, hb - 1, false, 0},                     // stamped after now was read: fresh
    };
    for (const CheckCase &c : cases) {
        SCOPED_TRACE(std::string(c.env ? c.env : "(unset)") + " now " + std::to_string(c.now));
        auto run = [&] {
            if (chdir(dir.c_str()) != 0) _exit(3);
            if (c.env) setenv("PSX_STARVATION_TIMEOUT_US", c.env, 1);
            if (c.heartbeat_at) {
                g_now = c.heartbeat_at;
                psx_watchdog_heartbeat();
            }
            g_now = c.now;
            psx_watchdog_starvation_check();
            psx_watchdog_starvation_check();
            _exit(0);
        };
        if (c.exits) {
            const std::string msg = "starvation_watchdog: " + std::to_string(c.stall) +
                                    " us without heartbeat \xE2\x80\x94 ring dumped to starvation_dump.jsonl, aborting";
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(2), msg);
        } else {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
        }
    }
}

TEST_F(Starvation, AStarvedRunLeavesTheDumpAndTheReportSaysWhy) {
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) _exit(3);
            psx_crash_install();
            g_now = 700;
            psx_watchdog_sio_record(1, 0x01, 0xFF, 0x1003u, 0x7u, 1, 100, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1);
            psx_watchdog_heartbeat();
            g_now = 700 + 4000001;
            psx_watchdog_pc_sample();
            psx_watchdog_starvation_check();
            _exit(0);
        },
        ::testing::ExitedWithCode(2), "4000001 us without heartbeat");
    const std::string dump = dir + "/starvation_dump.jsonl";
    EXPECT_TRUE(jq_lines(dump, "length == 3 and .[0].meta.total == 2 and .[0].meta.last_heartbeat_us == 700"
                               " and .[0].meta.now_us == 4000701 and .[1].kind == \"TX_WRITE\" and .[1].rx == \"0xFF\""
                               " and .[2].kind == \"PC_SAMPLE\""));
    report_check::ProgramRun r;
    r.dir = dir;
    EXPECT_JQ(r, ".exit_origin == \"starvation_watchdog\" and .reason == \"atexit\"");
}

}  // namespace
