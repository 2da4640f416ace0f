// The boundary probe: per-frame summaries, the watched ring and its JSON,
// native crossings, and the thresholds (from the environment or armed) with
// the trip through the fatal path in a child process.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/mixed.h"
#include "core/psx_core.h"
#include "diagnostics/lockstep.h"
#include "frontend/frame.h"
#include "tests/diagnostics/report_check.h"

using nlohmann::json;

namespace {

constexpr uint32_t kA954 = 0x8001A954u, kOther = 0x80012345u;

json probe_json() {
    static char buf[1 << 20];
    const int32_t n = psx_xprobe_json(buf, sizeof buf);
    EXPECT_GT(n, 0);
    return json::parse(std::string(buf, (size_t)(n > 0 ? n : 0)), nullptr, false);
}

void at(uint64_t frame, uint64_t cycles) {
    g_psx_frame_count = frame;
    __atomic_store_n(&g_psx_cycles, cycles, __ATOMIC_RELAXED);
}

// A crossing from a frame at least 16 KiB below the caller's.
__attribute__((noinline)) void log_deep(uint32_t tgt) {
    volatile char pad[16384];
    pad[0] = 1;
    psx_xprobe_log(0x80010000u, PSX_XPROBE_JAL, 0, tgt, 0, 0, 0, 0);
    pad[16383] = pad[0];
}

}  // namespace

// Frame 3: three crossings (two at 0x8001A954, one at depth 2); frame 4: one.
TEST(Xprobe, FrameSummariesCountCrossingsA954DepthAndStack) {
    at(3, 100);
    psx_xprobe_log(0x80010000u, PSX_XPROBE_JAL, 0, kA954, 0, 0, 0, 0);
    at(3, 200);
    g_psx_mixed_depth_now = 2;
    log_deep(kOther);
    g_psx_mixed_depth_now = 1;
    psx_xprobe_log(0x80010000u, PSX_XPROBE_JR, 0, kA954, 0, 0, 0, 0);
    at(4, 350);
    g_psx_mixed_depth_now = 0;
    psx_xprobe_log(0x80010000u, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
    const json j = probe_json();
    ASSERT_FALSE(j.is_discarded());
    ASSERT_EQ(j["summary"].size(), 2u);
    const json &cur = j["summary"][0], &prev = j["summary"][1];
    EXPECT_EQ(cur["f"], 4);
    EXPECT_EQ(cur["cr"], 1);
    EXPECT_EQ(cur["a954"], 0);
    EXPECT_EQ(cur["dmax"], 0);
    EXPECT_EQ(prev["f"], 3);
    EXPECT_EQ(prev["cr"], 3);
    EXPECT_EQ(prev["a954"], 2);
    EXPECT_EQ(prev["dmax"], 2);
    EXPECT_GE(prev["stk"], 16);
    EXPECT_EQ(prev["cyc"], 250);  // from the frame's first crossing to the next frame's
    EXPECT_EQ(j["first_depth_frame"], 3);
    EXPECT_EQ(j["first_depth_cycle"], 200);
    EXPECT_EQ(j["tripped"], 0);
    // Only the watched target was recorded.
    ASSERT_EQ(j["watched"].size(), 2u);
    EXPECT_EQ(j["watched"][0]["tgt"], "0x8001A954");
    EXPECT_EQ(j["watched"][0]["op"], "JAL");
    EXPECT_EQ(j["watched"][1]["op"], "JR");
    EXPECT_EQ(j["watched"][1]["d"], 1);
    // No crossing of frame 4 was recorded: the detail is the last overall.
    EXPECT_EQ(j["detail"].size(), 2u);
}

// Forced crossings are recorded whatever their target; the watched list
// shows op 6 and watched targets, the detail every recorded crossing of the
// current frame, op 6 as "?". Native crossings log only the watched targets.
TEST(Xprobe, WatchedAndForcedCrossingsAndNativeOnes) {
    at(7, 0);
    CpuContext ctx{};
    ctx.gpr[4] = 0xA0A0A0A0u;
    ctx.gpr[2] = 0xB0B0B0B0u;
    ctx.gpr[29] = 0x801FFF00u;
    ctx.gpr[31] = 0x80011110u;
    psx_xprobe_log(0x80010000u, PSX_XPROBE_JR, 3, kOther, 0x1234u, 0, 0, 1);  // forced
    psx_xprobe_native_crossing(&ctx, 0x80046264u, 0x80022220u, 0);
    psx_xprobe_native_crossing(&ctx, 0x8004DFA0u, 0x80022224u, 1);
    psx_xprobe_native_crossing(&ctx, kOther, 0x80022228u, 0);  // not watched
    psx_xprobe_native_crossing(nullptr, kA954, 0x80022228u, 0);
    const json j = probe_json();
    ASSERT_EQ(j["watched"].size(), 2u);
    const json &call = j["watched"][0], &ret = j["watched"][1];
    EXPECT_EQ(call["op"], "RES");
    EXPECT_EQ(call["site"], 20);
    EXPECT_EQ(call["ds"], "0xA0A0A0A0");
    EXPECT_EQ(call["src"], "0x80022220");
    EXPECT_EQ(call["sp"], "0x801FFF00");
    EXPECT_EQ(call["ra"], "0x80011110");
    EXPECT_EQ(ret["site"], 21);
    EXPECT_EQ(ret["ds"], "0xB0B0B0B0");
    ASSERT_EQ(j["detail"].size(), 3u);
    EXPECT_EQ(j["detail"][0]["op"], "JR");
    EXPECT_EQ(j["detail"][0]["tgt"], "0x80012345");
    EXPECT_EQ(j["detail"][1]["op"], "?");
    EXPECT_EQ(j["detail"][2]["op"], "?");
    EXPECT_EQ(j["summary"][0]["cr"], 3);  // the two native ones and the forced one
}

// The JSON is whole, or empty, at every buffer size, and never writes past
// the capacity; long lists are cut and closed.
TEST(Xprobe, JsonParsesAtEveryBufferSize) {
    for (uint32_t f = 0; f < 6; f++) {
        at(f, f * 1000);
        for (uint32_t i = 0; i < 5; i++)
            psx_xprobe_log(0x80010000u + i, PSX_XPROBE_JAL, 0, i & 1 ? kA954 : 0x8001C1ACu, i, 0, 0, 0);
    }
    static char full[1 << 16];
    const int32_t whole = psx_xprobe_json(full, sizeof full);
    ASSERT_GT(whole, 0);
    for (size_t cap = 0; cap <= (size_t)whole + 2; cap++) {
        std::vector<char> buf(cap + 1, 'x');
        const int32_t n = psx_xprobe_json(buf.data(), cap);
        ASSERT_GE(n, 0);
        EXPECT_EQ(buf[cap], 'x');
        if (n > 0) {
            ASSERT_LT((size_t)n, cap);
            EXPECT_FALSE(json::parse(std::string(buf.data(), (size_t)n), nullptr, false).is_discarded()) << cap;
        } else if (cap > 0) {
            EXPECT_EQ(buf[0], '\0');
        }
    }
    const json j = json::parse(std::string(full, (size_t)whole));
    EXPECT_EQ(j["watched"].size(), 30u);
    EXPECT_EQ(j["summary"].size(), 6u);
    EXPECT_EQ(j["detail"].size(), 5u);
}

// Armed thresholds: none before the warm-up frame, none with both at 0;
// 3 crossings per frame allowed, the fourth of a later frame trips.
TEST(Xprobe, ArmedThresholdsTripAfterTheWarmupOnly) {
    const std::string dir = report_check::make_dir();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::exit(9);
            psx_xprobe_arm(0, 0, 0);
            at(1, 0);
            for (int i = 0; i < 1000; i++) psx_xprobe_log(0, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
            psx_xprobe_arm(3, 0, 5);
            at(4, 0);
            for (int i = 0; i < 1000; i++) psx_xprobe_log(0, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
            at(5, 0);
            for (int i = 0; i < 3; i++) psx_xprobe_log(0, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
            std::fprintf(stderr, "three-ok\n");
            psx_xprobe_log(0, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "three-ok");
    EXPECT_TRUE(report_check::jq_file(dir + "/psx_last_run_report.json",
                                      ".xprobe.tripped == 1 and .xprobe.trip_frame == 5 and .xprobe.warmup == 5 and "
                                      ".xprobe.summary[0].cr == 4"));
}

// A host stack threshold in KiB trips once a crossing's stack passes it.
TEST(Xprobe, StackThresholdTrips) {
    const std::string dir = report_check::make_dir();
    EXPECT_EXIT(
        {
            if (chdir(dir.c_str()) != 0) std::exit(9);
            psx_xprobe_arm(0, 4, 0);
            at(1, 0);
            log_deep(kOther);
            std::exit(0);
        },
        testing::ExitedWithCode(1), "");
    EXPECT_TRUE(report_check::jq_file(dir + "/psx_last_run_report.json",
                                      ".xprobe.tripped == 1 and .xprobe.stk_kb_trip == 4 and .xprobe.summary[0].stk > 4"));
}

// Thresholds from the environment, read at the first crossing: text that is
// no number is 0 (off), negative values are off, huge ones are clamped.
TEST(Xprobe, EnvironmentThresholds) {
    struct Case {
        const char *trip, *warmup;
        bool trips;
    };
    const Case cases[] = {{"abc", "", false},  {"-5", "", false}, {"", "", false},
                          {"99999999999999999999", "", false}, {"3", "", true}, {"3", "2", false},
                          {"3", "-4", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.trip) + " / " + c.warmup);
        const std::string dir = report_check::make_dir();
        EXPECT_EXIT(
            {
                if (chdir(dir.c_str()) != 0) std::exit(9);
                setenv("PSX_XPROBE_FRAME_TRIP", c.trip, 1);
                setenv("PSX_XPROBE_WARMUP", c.warmup, 1);
                at(1, 0);
                for (int i = 0; i < 100; i++) psx_xprobe_log(0, PSX_XPROBE_J, 0, kOther, 0, 0, 0, 0);
                std::exit(0);
            },
            testing::ExitedWithCode(c.trips ? 1 : 0), "");
    }
}
