// The widescreen knobs through the execute seam: each changes its setting
// when given and always reports the current values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "debugport/debug.h"
#include "frontend/frame.h"
#include "gpu/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/soft_raster.h"
#include "gpu/widescreen.h"
#include "tests/core/test_gte.h"

namespace {

using namespace gte_test;

// Copies the reply by its reported length, so a later command cannot change a result the test
// still holds.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// One request line and its full expected reply, without the newline that run_cases adds.
struct Case {
    const char *line;
    const char *reply;
};

// Runs the cases in array order. The settings persist between commands, so a case may depend on
// the values that earlier ones left behind.
void run_cases(const Case *cases, size_t n) {
    for (size_t i = 0; i < n; i++) EXPECT_EQ(run(cases[i].line), std::string(cases[i].reply) + "\n") << cases[i].line;
}

TEST(DebugVideo, BackdropMarginAndAblationKnobs) {
    // A request without m reports the 12 set just before it. For the ablation mode, -1 leaves the
    // 2 in place, while 7, outside the accepted modes, falls back to 0.
    const Case cases[] = {
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":-1})", R"({"id":1,"ok":true,"margin":-1,"mode":"whole-row"})"},
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":0})", R"({"id":1,"ok":true,"margin":0,"mode":"off"})"},
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":12})", R"({"id":1,"ok":true,"margin":12,"mode":"widen-cols"})"},
        {R"({"cmd":"ws_backdrop_margin","id":1})", R"({"id":1,"ok":true,"margin":12,"mode":"widen-cols"})"},
        // The absent mark given literally counts as nothing given.
        {R"({"cmd":"ws_backdrop_margin","id":1,"m":-123456789})",
         R"({"id":1,"ok":true,"margin":12,"mode":"widen-cols"})"},
        {R"({"cmd":"gl_ws_ablate","id":2,"mode":2})", R"({"id":2,"ok":true,"mode":2})"},
        {R"({"cmd":"gl_ws_ablate","id":2,"mode":-1})", R"({"id":2,"ok":true,"mode":2})"},
        {R"({"cmd":"gl_ws_ablate","id":2,"mode":7})", R"({"id":2,"ok":true,"mode":0})"},
    };
    run_cases(cases, std::size(cases));
    // The reply could be right while the setting is not, so the variable itself is checked as
    // well.
    EXPECT_EQ(g_psx_ws_backdrop_margin, 12);
}

TEST(DebugVideo, StretchKnobs) {
    // Every value the replies show from these counters is set here first. The distinct numbers 3,
    // 4 and 5 would expose two fields that were swapped.
    g_psx_ws_stretch_on = 0;
    g_psx_ws_stretch_mode = 0;
    g_psx_ws_stretch_applied = 3;
    g_psx_ws_dbg_matched = 4;
    g_psx_ws_dbg_matched_tagged = 5;
    // 0xA0010000 keeps its low 29 bits and becomes 00010000, and 801FFFF0 becomes 001ffff0; hex is
    // accepted with or without 0x. The CLUT 12345 keeps 2345. The pct of 40 set by the first
    // command shows up in the second, so both share that setting. In the last case the negative on
    // and pct count as not given and leave 0 and 40 standing.
    const Case cases[] = {
        // Mode 0 still turns the stretch on, in stretch mode 1; the ranges
        // keep 29 bits and the CLUT 16.
        {R"({"cmd":"ws_dbg_stretch","id":3,"mode":0,"pct":40,"lo":"0xA0010000","hi":"801FFFF0","clut":"12345"})",
         R"({"id":3,"ok":true,"mode":0,"on":1,"pct":40,"lo":"00010000","hi":"001ffff0","clut":"2345","matched":4,)"
         R"("matched_tagged":5,"applied":3})"},
        {R"({"cmd":"ws_backdrop_stretch","id":4,"on":0,"thresh":6,"mode":2})",
         R"({"id":4,"ok":true,"on":0,"pct":40,"thresh":6,"mode":2,"dbg":{"applied":3,"prims":0,"wide_cur":0,"base":0,)"
         R"("wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"00000000","src_hi":"00000000"}})"},
        {R"({"cmd":"ws_backdrop_stretch","id":4,"on":-1,"pct":-5})",
         R"({"id":4,"ok":true,"on":0,"pct":40,"thresh":6,"mode":2,"dbg":{"applied":3,"prims":0,"wide_cur":0,"base":0,)"
         R"("wide_w":0,"off":0,"bd_lo":"00000000","bd_hi":"00000000","src_lo":"00000000","src_hi":"00000000"}})"},
    };
    run_cases(cases, std::size(cases));
}

TEST(DebugVideo, RevealAndRefreshKnobsParse) {
    const std::string fresh = run(R"({"cmd":"zeph9_freshfix","id":5})");
    const nlohmann::json f = nlohmann::json::parse(fresh);
    // Before any validation has run the total is 0 and the bad count is -1, which tells "not
    // measured" from "none bad".
    EXPECT_EQ(f["validate_total"], 0);
    EXPECT_EQ(f["validate_bad"], -1);
    // These replies are checked for valid JSON and ok alone, not for their field values.
    for (const char *line : {R"({"cmd":"zeph9_reveal","id":5})", R"({"cmd":"ws_nw","id":5})"}) {
        const nlohmann::json j = nlohmann::json::parse(run(line), nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        EXPECT_EQ(j["ok"], true) << line;
    }
    // Compared with the frontend's own getter, so the check holds whichever way native wide is set
    // at this point.
    EXPECT_EQ(nlohmann::json::parse(run(R"({"cmd":"ws_nw","id":5})"))["native_wide"], psx_frontend_get_native_wide());
}

// Identity rotation, V0 = 0 and Z from TRZ: SZ3 is TRZ.
void project_at(int32_t z) {
    // Cleared first, so the vector and the translation in X and Y are 0 and the depth comes from
    // TRZ alone.
    CpuContext ctx;
    zero(ctx);
    set_matrix(ctx, RT11RT12, kIdentity);
    ctx.gte_ctrl[TRZ] = (uint32_t)z;
    ctx.gte_ctrl[H] = 0x100;
    psx_gte_execute(&ctx, RTPS | kSf);
}

TEST(DebugVideo, FarThresholdReportsOnlyWhatWasSeenSinceTheLastRead) {
    // A 16:9 frame that is not suppressed, with the far gate counting.
    psx_ws_set_full_2d(1);
    psx_ws_configure(16, 9, 0, 0, 2);
    psx_gte_set_aspect(16, 9);
    psx_gte_set_far_gate(1);
    // Reading the statistics starts a new count, so depths projected before this point stay out of
    // sz_n below.
    psx_gte_far_stats(nullptr, nullptr, nullptr, nullptr);
    project_at(0x100);
    project_at(0x400);
    // The depths 0x100 and 0x400 are 256 and 1024: they give the minimum, the maximum and a count
    // of 2, with one of them far.
    const Case first[] = {{R"({"cmd":"ws_far_threshold","id":6,"t":1000})",
                           R"({"id":6,"ok":true,"threshold":1000,"sz_min":256,"sz_max":1024,"sz_n":2,"sz_far":1})"}};
    run_cases(first, 1);
    // One new depth, 0x200 = 512, is both minimum and maximum. Had the first read not reset the
    // statistics, 256 and 1024 would still show. The request without t keeps the threshold at
    // 1000.
    project_at(0x200);
    const Case second[] = {{R"({"cmd":"ws_far_threshold","id":6})",
                            R"({"id":6,"ok":true,"threshold":1000,"sz_min":512,"sz_max":512,"sz_n":1,"sz_far":0})"}};
    run_cases(second, 1);
}

// X = 100 at Z = H = 0x100 and OFX = 160: the unscaled SX is 260.
int16_t sx_of_100() {
    CpuContext ctx;
    zero(ctx);
    set_matrix(ctx, RT11RT12, kIdentity);
    set_vector(ctx, 0, 100, 0, 0);
    ctx.gte_ctrl[TRZ] = 0x100;
    ctx.gte_ctrl[H] = 0x100;
    // OFX is a 16.16 fixed-point number, so the 160 goes into the upper half. SX is then 160 + 100
    // x 0x100 / 0x100 = 260.
    ctx.gte_ctrl[OFX] = 160u << 16;
    psx_gte_execute(&ctx, RTPS | kSf);
    // SXY2 packs SY in the upper and SX in the lower 16 bits; the cast keeps SX with its sign.
    return (int16_t)psx_gte_mfc2(&ctx, SXY2);
}

TEST(DebugVideo, AspectSquashesTheProjectionAndRefusesBadFractions) {
    psx_ws_set_full_2d(1);
    psx_ws_configure(16, 9, 0, 0, 2);
    // A missing den is refused in the same way as a zero num.
    const Case cases[] = {
        {R"({"cmd":"ws_aspect","id":7,"num":0,"den":9})", R"x({"id":7,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_aspect","id":7,"num":16})", R"x({"id":7,"ok":false,"error":"need num>0 den>0 (4 3 = squash off)"})x"},
        {R"({"cmd":"ws_aspect","id":7,"num":16,"den":9})", R"({"id":7,"ok":true,"num":16,"den":9})"},
    };
    run_cases(cases, std::size(cases));
    // (4 x 9) / (3 x 16) = 3/4: SX = 160 + 100 x 3/4.
    EXPECT_EQ(sx_of_100(), 235);
    // Replays the first two cases, the refused ones, while 16:9 is in force, to show that a
    // refusal leaves the earlier ratio alone.
    run_cases(cases, 2);  // refused fractions change nothing
    EXPECT_EQ(sx_of_100(), 235);
    // With 4:3 the factor is (4 x 3) / (3 x 4) = 1, so SX returns to 260.
    const Case off[] = {{R"({"cmd":"ws_aspect","id":8,"num":4,"den":3})", R"({"id":8,"ok":true,"num":4,"den":3})"}};
    run_cases(off, 1);
    EXPECT_EQ(sx_of_100(), 260);
}

TEST(DebugVideo, MarginOverrideAndItsMissingValue) {
    // -1 is the one negative value with a meaning, clearing the override; -2 gets the same error
    // as no value at all.
    for (const char *line : {R"({"cmd":"ws_margin","id":9})", R"({"cmd":"ws_margin","id":9,"value":-2})"})
        EXPECT_EQ(run(line), "{\"id\":9,\"ok\":false,\"error\":\"missing value (>=0 to force, -1 to clear)\"}\n");
    const nlohmann::json forced = nlohmann::json::parse(run(R"({"cmd":"ws_margin","id":9,"value":40})"));
    EXPECT_EQ(forced["override"], 40);
    const nlohmann::json cleared = nlohmann::json::parse(run(R"({"cmd":"ws_margin","id":9,"value":-1})"));
    EXPECT_EQ(cleared["override"], -1);
    // Once the override is cleared, the margin depends on the widescreen state, so the reply is
    // compared with the live status, not with fixed numbers.
    WsStatus st{};
    psx_ws_get_status(&st);
    EXPECT_EQ(cleared["x_margin"], st.x_margin);
    EXPECT_EQ(cleared["active"], st.active);
}

TEST(DebugVideo, BackdropRingListsTheNewest512) {
    // The pc carries the record number: record i has 0x80010000 + i. The list runs oldest first,
    // from record 88 (0x58) to record 599 (0x257). The exact seq of 600 needs a ring to which
    // nothing else in this process has added.
    for (uint32_t i = 0; i < 600; i++) psx_ws_backdrop_ring_add(0x80010000u + i, 1, 2, -3, 4, 5, 6, i, 0, 0);
    const nlohmann::json j = nlohmann::json::parse(run(R"({"cmd":"ws_backdrop_ring","id":10})"));
    EXPECT_EQ(j["id"], 10);
    EXPECT_EQ(j["seq"], 600);
    EXPECT_EQ(j["n"], 512);
    ASSERT_EQ(j["ents"].size(), 512u);
    EXPECT_EQ(j["ents"][0]["pc"], "80010058");  // record 88 = 600 - 512
    EXPECT_EQ(j["ents"][0]["o"], -3);
    EXPECT_EQ(j["ents"][511]["pc"], "80010257");
}

TEST(DebugVideo, VramPeekAndTheGlCommandsWithoutGl) {
    psx_gpu_reset();
    // VRAM is 1024 pixels wide, so pixel (x, y) sits at index y x 1024 + x.
    g_psx_vram[5 * 1024 + 1020] = 0x1234;
    g_psx_vram[5 * 1024 + 1023] = 0xABCD;
    // Column 0 of row 6 directly follows column 1023 of row 5 in memory. A peek that ran past the
    // right edge would show 7fff in the first case, and one that ran past the left edge of row 6
    // would show abcd in the second; both must read 0 there.
    g_psx_vram[6 * 1024 + 0] = 0x7FFF;
    const Case cases[] = {
        // Columns 1024..1027 lie beyond the right edge and read 0.
        {R"({"cmd":"vram_peek","id":11,"x":1020,"y":5,"w":8})",
         R"({"id":11,"ok":true,"x":1020,"y":5,"w":8,"h":1,"hex":"123400000000abcd0000000000000000"})"},
        // Two rows; left of column 0 reads 0.
        {R"({"cmd":"vram_peek","id":11,"x":-1,"y":5,"w":2,"h":2})",
         R"({"id":11,"ok":true,"x":-1,"y":5,"w":2,"h":2,"hex":"0000000000007fff"})"},
        // Sizes clamp to 1..128.
        {R"({"cmd":"vram_peek","id":11,"x":1023,"y":5,"w":0,"h":-4})",
         R"({"id":11,"ok":true,"x":1023,"y":5,"w":1,"h":1,"hex":"abcd"})"},
        {R"({"cmd":"gl_vram_diff","id":12})", R"({"id":12,"ok":false,"error":"GL pipeline inactive"})"},
        {R"({"cmd":"gl_fbo_peek","id":13,"x":0,"y":0})",
         R"({"id":13,"ok":false,"error":"GL pipeline inactive or rect out of range"})"},
        {R"({"cmd":"gl_coh_ring","id":14})", R"({"id":14,"ok":true,"total":0,"events":[]})"},
    };
    run_cases(cases, std::size(cases));
    // With no frame timed the command answers an error, where the ring commands answer an empty
    // list.
    EXPECT_EQ(run(R"({"cmd":"frame_perf","id":16})"),
              "{\"id\":16,\"ok\":false,\"error\":\"no frame_perf samples (GL timer queries unavailable, or no GL "
              "frames yet)\"}\n");
    const nlohmann::json present = nlohmann::json::parse(run(R"({"cmd":"gl_present_ring","id":17,"n":0})"));
    EXPECT_EQ(present["total"], 0);
    EXPECT_TRUE(present["now_ms"].is_number());
    EXPECT_EQ(present["events"], nlohmann::json::array());
    // Both sizes clamp to 128, and each pixel takes four hex digits: 128 x 128 x 4 = 65536
    // characters.
    const nlohmann::json big = nlohmann::json::parse(run(R"({"cmd":"vram_peek","id":15,"w":500,"h":500})"));
    EXPECT_EQ(big["w"], 128);
    EXPECT_EQ(big["h"], 128);
    EXPECT_EQ(big["hex"].get<std::string>().size(), 128u * 128u * 4u);
}

}  // namespace
