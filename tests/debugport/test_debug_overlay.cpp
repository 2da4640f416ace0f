// Overlay-tier commands through the execute seam: the knobs reach the tier,
// and every reply that carries a tier object parses whole.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "debugport/debug.h"
#include "overlay/overlay.h"

using nlohmann::json;

namespace {

std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

json run_json(const std::string &line) { return json::parse(run(line)); }

TEST(DebugOverlay, IrqRateLimitOfZeroOrLessMeansOne) {
    struct Case {
        const char *args;
        int want;
    } cases[] = {{"", 1}, {R"(,"n":0)", 1}, {R"(,"n":-4)", 1}, {R"(,"n":7)", 7}};
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"overlay_irq_ratelimit","id":1)") + c.args + "}");
        EXPECT_EQ(j["ratelimit"], c.want) << c.args;
        EXPECT_EQ(j["irq_suppress"], 1);
        int32_t on = 0;
        uint32_t n = 0;
        psx_overlay_irq_get_suppress(&on, &n, nullptr);
        EXPECT_EQ(on, 1);
        EXPECT_EQ(n, (uint32_t)c.want) << c.args;
    }
    const json j = run_json(R"({"cmd":"overlay_irq_suppress_off","id":2})");
    EXPECT_EQ(j["irq_suppress"], 0);
    EXPECT_EQ(j["was_suppressed"], 0);
    int32_t on = 1;
    psx_overlay_irq_get_suppress(&on, nullptr, nullptr);
    EXPECT_EQ(on, 0);
    EXPECT_EQ(run_json(R"({"cmd":"overlay_irq_suppress_on","id":3})")["irq_suppress"], 1);
    psx_overlay_irq_get_suppress(&on, nullptr, nullptr);
    EXPECT_EQ(on, 1);
    psx_overlay_irq_set_suppress(0, 0);
}

TEST(DebugOverlay, NativeBlockClearsThenAdds) {
    psx_overlay_native_block_clear();
    psx_overlay_native_block_add(0x00011000u);
    psx_overlay_native_block_add(0x00012000u);
    struct Case {
        const char *args;
        std::vector<std::string> want;
    } cases[] = {
        {"", {"0x00011000", "0x00012000"}},
        {R"(,"addr":"0x80013000")", {"0x00011000", "0x00012000", "0x00013000"}},
        {R"(,"clear":1,"addr":"0x80098000")", {"0x00098000"}},  // exactly that address
        {R"(,"clear":1)", {}},
    };
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":"overlay_native_block","id":4)") + c.args + "}");
        EXPECT_EQ(j["blocked"].get<std::vector<std::string>>(), c.want) << c.args;
        EXPECT_EQ(j["count"], c.want.size()) << c.args;
    }
    EXPECT_EQ(run(R"({"cmd":"overlay_native_block","id":5,"clear":1,"addr":"xyz"})"),
              "{\"id\":5,\"ok\":false,\"error\":\"bad addr\"}\n");
    EXPECT_EQ(run_json(R"({"cmd":"overlay_native_block","id":5})")["count"], 0);  // the bad request changed nothing
}

TEST(DebugOverlay, SwitchesReachTheTier) {
    struct Case {
        const char *cmd, *key;
        int value;
        int32_t (*get)(void);
    } cases[] = {
        {"overlay_native_off", "native_exec", 0, psx_overlay_get_native_exec},
        {"overlay_native_on", "native_exec", 1, psx_overlay_get_native_exec},
        {"overlay_diff_on", "diff_mode", 1, psx_overlay_get_diff_mode},
        {"overlay_diff_off", "diff_mode", 0, psx_overlay_get_diff_mode},
    };
    for (const Case &c : cases) {
        const json j = run_json(std::string(R"({"cmd":")") + c.cmd + R"(","id":6})");
        EXPECT_EQ(j[c.key], c.value) << c.cmd;
        EXPECT_EQ(c.get(), c.value) << c.cmd;
    }
}

TEST(DebugOverlay, ProbeArmsAndReadsBack) {
    json j = run_json(R"({"cmd":"overlay_cps_probe","id":7,"addr":"0x80098010"})");
    EXPECT_EQ(j["probe_pc"], "0x00098010");
    EXPECT_EQ(j["count"], 0);
    j = run_json(R"({"cmd":"overlay_cps_probe","id":7})");
    EXPECT_EQ(j["probe_pc"], "0x00098010");
    EXPECT_EQ(run(R"({"cmd":"overlay_cps_probe","id":7,"addr":"g"})"), "{\"id\":7,\"ok\":false,\"error\":\"bad addr\"}\n");
}

TEST(DebugOverlay, TierObjectsParse) {
    const struct {
        const char *cmd, *key;
    } cases[] = {
        {"overlay_candidates", "candidates"},   {"overlay_native_ring", "ring"},
        {"overlay_shadow_detail", "detail"},    {"overlay_shadow_dump", "shadow"},
        {"autocompile_status", "compile"},
    };
    for (const auto &c : cases) {
        const json j = run_json(std::string(R"({"cmd":")") + c.cmd + R"(","id":8})");
        EXPECT_EQ(j["ok"], true) << c.cmd;
        EXPECT_TRUE(j.contains(c.key)) << c.cmd;
    }
    const json j = run_json(R"({"cmd":"overlay_capture_dump","id":9})");
    EXPECT_EQ(j["capture_entries"], psx_overlay_capture_count());
    EXPECT_EQ(run_json(R"({"cmd":"overlay_rescan","id":10})")["ok"], true);
}

}  // namespace
