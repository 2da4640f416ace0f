// The report pass-through commands through the execute seam: each wraps its
// owner's JSON under one key, and a writer that fills its buffer answers an
// error, never a value cut in the middle.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debugport/cmd_report.h"
#include "debugport/debug.h"
#include "diagnostics/event_ring.h"

namespace {

using nlohmann::json;

std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// The reply must be exactly one JSON object followed by the newline.
json parse(const std::string &reply) {
    EXPECT_FALSE(reply.empty());
    EXPECT_EQ(reply.back(), '\n') << reply;
    json j = json::parse(reply, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << reply.substr(0, 400);
    return j;
}

struct Report {
    const char *cmd;
    const char *key;
};
const Report kReports[] = {
    {"ce_profile", "ce"},       {"xprobe", "xprobe"},         {"stack_profile", "sp"},
    {"game_options", "go"},     {"vk_perf", "vk_perf"},       {"latency", "summary"},
    {"xlate", "xlate"},         {"lockstep", "lockstep"},     {"lockstep_func", "lockstep_func"},
    {"event_ring_tail", "ring"},
};

TEST(DebugPassThrough, EachReportParsesUnderItsKey) {
    for (const Report &r : kReports) {
        const json j = parse(run(std::string("{\"cmd\":\"") + r.cmd + "\",\"id\":11}"));
        ASSERT_TRUE(j.is_object()) << r.cmd;
        EXPECT_EQ(j.value("id", -1), 11) << r.cmd;
        EXPECT_EQ(j.value("ok", false), true) << r.cmd;
        EXPECT_TRUE(j.contains(r.key)) << r.cmd;
        EXPECT_EQ(j.size(), 3u) << r.cmd;  // id, ok and the one wrapped value
    }
}

TEST(DebugPassThrough, ArgumentsShapeTheReports) {
    // latency: the frames key only with raw.
    const json plain = parse(run(R"({"cmd":"latency","id":1})"));
    EXPECT_FALSE(plain.contains("frames"));
    const json raw = parse(run(R"({"cmd":"latency","id":1,"raw":1,"count":5})"));
    EXPECT_TRUE(raw.contains("summary"));
    EXPECT_TRUE(raw.contains("frames"));
    // vk_perf: an empty array whatever the count.
    for (const char *line : {R"({"cmd":"vk_perf","id":2})", R"({"cmd":"vk_perf","id":2,"count":5000})"})
        EXPECT_EQ(run(line), "{\"id\":2,\"ok\":true,\"vk_perf\":[]}\n") << line;
    // xlate: no sub runs "stats".
    EXPECT_EQ(run(R"({"cmd":"xlate","id":3})"), run(R"({"cmd":"xlate","id":3,"sub":"stats"})"));
    // xprobe_arm: echoes the values passed, 0 for the absent ones.
    EXPECT_EQ(run(R"({"cmd":"xprobe_arm","id":4,"frame_trip":3,"warmup":-2})"),
              "{\"id\":4,\"ok\":true,\"frame_trip\":3,\"stk_kb\":0,\"warmup\":-2}\n");
}

TEST(DebugPassThrough, LockstepWindowNeedsBothBounds) {
    struct Case {
        const char *cmd;
        const char *key;
    } cases[] = {{"lockstep", "lockstep"}, {"lockstep_func", "lockstep_func"}};
    for (const Case &c : cases) {
        const std::string head = std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":5";
        const json before = parse(run(head + "}"))[c.key];
        EXPECT_EQ(parse(run(head + ",\"lo\":7}"))[c.key], before) << c.cmd;
        EXPECT_EQ(parse(run(head + ",\"hi\":9}"))[c.key], before) << c.cmd;
        EXPECT_EQ(parse(run(head + ",\"lo\":7,\"hi\":9}"))[c.key]["window"], json::array({7, 9})) << c.cmd;
        EXPECT_EQ(parse(run(head + ",\"lo\":-1,\"hi\":20}"))[c.key]["window"], json::array({7, 9})) << c.cmd;
    }
}

TEST(DebugPassThrough, EventRingTailClampsItsCount) {
    // 5000 entries recorded: the ring holds them all.
    constexpr uint64_t kTotal = 5000;
    for (uint64_t s = 0; s < kTotal; s++) {
        EventRingEntry &e = g_psx_event_ring[s & (PSX_EVENT_RING_SIZE - 1)];
        e = EventRingEntry{};
        e.seq = s;
        e.cycle = s * 10;
        e.kind = 1;
    }
    g_psx_event_ring_total = kTotal;
    struct Case {
        const char *args;
        size_t events;
    } cases[] = {
        {"", 64}, {",\"n\":0", 1}, {",\"n\":-3", 1}, {",\"n\":1", 1}, {",\"n\":4000", 4000}, {",\"n\":10000", 4000},
    };
    for (const Case &c : cases) {
        const json j = parse(run(std::string("{\"cmd\":\"event_ring_tail\",\"id\":6") + c.args + "}"));
        EXPECT_EQ(j.value("ok", false), true) << c.args;
        ASSERT_TRUE(j["ring"]["events"].is_array()) << c.args;
        EXPECT_EQ(j["ring"]["events"].size(), c.events) << c.args;
    }
}

TEST(DebugPassThrough, AWriterThatFillsItsBufferAnswersAnError) {
    // A one-byte buffer holds no value at all: every writer overflows it.
    psx_debug_report_set_writer_cap(1);
    for (const Report &r : kReports) {
        const std::string reply = run(std::string("{\"cmd\":\"") + r.cmd + "\",\"id\":8}");
        const json j = parse(reply);
        EXPECT_EQ(j.value("ok", true), false) << r.cmd;
        if (std::string(r.cmd) == "xlate")
            EXPECT_TRUE(j["error"] == "reply too large" || j["error"] == "xlate failed") << reply;
        else
            EXPECT_EQ(reply, "{\"id\":8,\"ok\":false,\"error\":\"reply too large\"}\n") << r.cmd;
    }
    EXPECT_EQ(run(R"({"cmd":"latency","id":8,"raw":1})"), "{\"id\":8,\"ok\":false,\"error\":\"reply too large\"}\n");
    // Buffers that hold a writer's head but not its whole list: a whole
    // (shortened) reply or the error, never a cut value.
    for (size_t cap : {300u, 700u, 2000u}) {
        psx_debug_report_set_writer_cap(cap);
        for (const Report &r : kReports) {
            // The translation writer promises whole JSON only from its
            // shortest reply up; its own buffer is far beyond that.
            if (std::string(r.cmd) == "xlate") continue;
            const json j = parse(run(std::string("{\"cmd\":\"") + r.cmd + "\",\"id\":9}"));
            if (j.value("ok", false))
                EXPECT_TRUE(j.contains(r.key)) << r.cmd << " " << cap;
            else
                EXPECT_TRUE(j["error"] == "reply too large" || j["error"] == "xlate failed") << r.cmd << " " << cap;
        }
    }
    psx_debug_report_set_writer_cap(0);
    EXPECT_EQ(parse(run(R"({"cmd":"ce_profile","id":10})")).value("ok", false), true);
}

}  // namespace
