// The ranged write trace fed by a guest program's stores, translated and in
// the block runner (no game translation linked): after a range is armed
// over the program's buffer its two stores there show in wtrace_dump with
// the storing pc and the frame, and its store beside the range does not.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdio>
#include <string>

#include "core/mem.h"
#include "debugport/debug.h"
#include "debugport/rings.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "frontend/frame.h"
#include "tests/recomp/harness.h"

using json = nlohmann::json;
using namespace recomp_test;

namespace {

std::string hex(uint32_t v) {
    char b[16];
    std::snprintf(b, sizeof b, "0x%08X", v);
    return b;
}

json ask(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    const std::string text(r, len);
    json j = json::parse(text, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << text;
    return j;
}

TEST(DebugRingsFeed, StoresInsideAnArmedRangeAreRecordedWithTheirPcAndFrame) {
    const Program p = load_program(WTRACE_DIR, "wtrace_feed");
    const uint32_t main = p.at("wt_main");
    ASSERT_NE(main, 0u);
    CpuContext ctx{};
    reset_machine(ctx, p);
    psx_trace_set_cpu(&ctx);
    psx_debug_rings_map();
    g_psx_wtrace_ranges[0] = WtraceRange{0x120000u, 0x120008u};
    g_psx_wtrace_range_count = 1;
    psx_wtrace_ranges_changed();
    g_psx_frame_count = 7;
#ifdef WTRACE_INTERPRETED
    psx_mem_mark_interp_pages(main & 0x1FFFFFu, 4);
#endif
    run_dispatched(ctx, main);
    ASSERT_EQ(g_psx_ram[0x120040], 0x34);  // the program ran

    const json j = ask(R"({"cmd":"wtrace_dump","id":1})");
    ASSERT_EQ(j["emitted"], 2) << j.dump();
    const json &word = j["entries"][0], &half = j["entries"][1];
    EXPECT_EQ(word["seq"], 0);
    EXPECT_EQ(word["addr"], "0x00120000");
    EXPECT_EQ(word["old"], "0x00000000");
    EXPECT_EQ(word["new"], "0x00001234");
    EXPECT_EQ(word["pc"], hex(p.at("wt_in_word")));
    EXPECT_EQ(word["frame"], 7);
    EXPECT_EQ(word["w"], 4);
    EXPECT_EQ(word["dma_ch"], -1);
    EXPECT_EQ(half["addr"], "0x00120006");
    EXPECT_EQ(half["new"], "0x00001234");
    EXPECT_EQ(half["pc"], hex(p.at("wt_in_half")));
    EXPECT_EQ(half["w"], 2);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 2);

    // Disarmed, the same stores record nothing.
    ask(R"({"cmd":"wtrace_disarm_all"})");
    EXPECT_EQ((g_psx_store_slow_pages[0x120 >> 5] >> (0x120 & 31)) & 1u, 0u);
    reset_machine(ctx, p);
#ifdef WTRACE_INTERPRETED
    psx_mem_mark_interp_pages(main & 0x1FFFFFu, 4);
#endif
    run_dispatched(ctx, main);
    EXPECT_EQ(g_psx_ram[0x120000], 0x34);
    EXPECT_EQ(ask(R"({"cmd":"wtrace_stats"})")["total"], 2);
}

}  // namespace
