// The guest program testrom/xlate/xlate.S under a table written here, run
// translated (direct calls and the dispatch loop) and, in the _interp
// binary (no game translation linked, PSX_FORCE_INTERP=1), in the block
// runner. Both leave the same mailbox, RAM and VRAM, derived by hand from the
// Shift-JIS table: "Hello" = 82 67 82 85 82 8C 82 8C 82 8F, "Thx!" =
// 82 73 82 88 82 98 81 49, label "OK" = 6E 82 6A 82 then a full-width space
// 40 81 (codes stored low byte first in RAM).
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/direct_call.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/mem.h"
#include "diagnostics/trace.h"
#include "gpu/gpu.h"
#include "tests/recomp/harness.h"
#include "tests/support/temp_tree.h"
#include "xlate/xlate_state.h"

namespace {

using Bytes = std::vector<uint8_t>;
using namespace recomp_test;

#ifdef XLATE_INTERPRETED
constexpr bool INTERPRETED = true;
#define XlateGuestRun XlateGuestInterp
#else
constexpr bool INTERPRETED = false;
#define XlateGuestRun XlateGuest
#endif

const char *TABLE = R"(
[[entry]]
src_hex = "82b182f182c982bf82cd"
en = "Hello"
[[entry]]
src_hex = "82a082e882aa82c682a4"
en = "Thx!"
[[entry]]
src_hex = "82a082a282a482a6"
en = "A"
ram_addr = 0x80120100
[[glyph_label]]
addr = 0x80120000
src_hex = "82608261"
en = "OK"
width = 6
[[msg_sep]]
addr = 0x80120102
[[vram_patch]]
x = 17
y = 8
w = 2
h = 1
src_hex = "11112222"
en_hex = "007ce003"
[[vram_patch]]
x = 33
y = 8
w = 2
h = 1
src_hex = "00002222"
en_hex = "1f001f00"
)";

const Bytes HELLO = {0x82, 0x67, 0x82, 0x85, 0x82, 0x8C, 0x82, 0x8C, 0x82, 0x8F};
const Bytes THX = {0x82, 0x73, 0x82, 0x88, 0x82, 0x98, 0x81, 0x49};
const Bytes HELLO_SJIS = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};
const Bytes THANKS_SJIS = {0x82, 0xA0, 0x82, 0xE8, 0x82, 0xAA, 0x82, 0xC6, 0x82, 0xA4};
const Bytes BYE_SJIS = {0x82, 0xB3, 0x82, 0xE6, 0x82, 0xA4, 0x82, 0xC8, 0x82, 0xE7};

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) {
        out.insert(out.end(), p.begin(), p.end());
        out.push_back('|');
    }
    out.push_back(0);
    return out;
}

Bytes ram_at(uint32_t a, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = psx_mem_ram()[(a + i) & 0x1FFFFF];
    return b;
}

nlohmann::json reply(const char *sub) {
    std::vector<char> buf(1 << 20);
    const int n = psx_xlate_debug_command(sub, buf.data(), (int)buf.size());
    return nlohmann::json::parse(std::string(buf.data(), (size_t)n));
}

class XlateGuestRun : public TempTree {
protected:
    Program prog;
    CpuContext ctx{};
    uint64_t direct_calls = 0;

    void SetUp() override {
        TempTree::SetUp();
        if (INTERPRETED) setenv("PSX_FORCE_INTERP", "1", 1);
        prog = load_program(XLATE_DIR, "xlate_guest");
        ASSERT_FALSE(prog.text.empty());
    }
    void start(const char *lang) {
        write("translations/game.toml", TABLE);
        setenv("PSX_LANG", lang, 1);
        testing::internal::CaptureStderr();
        psx_xlate_init(root.string().c_str(), "en");
        testing::internal::GetCapturedStderr();
    }
    // One run from a reset machine; loop forces every call through the
    // dispatch loop (an armed function trace that nothing reaches).
    void run(bool loop) {
        reset_machine(ctx, prog);
        psx_gpu_reset();
        if (loop) psx_fntrace_arm(0x80000004u);
        g_psx_direct_calls = 0;
        run_dispatched(ctx, prog.at("xlate_main"));
        direct_calls = g_psx_direct_calls;
        psx_fntrace_clear();
        ASSERT_EQ(psx_mem_read32(MAILBOX_ADDR), 0x600Du);
    }
    static constexpr uint32_t MAILBOX_ADDR = 0x80100000u;
    uint32_t mb(uint32_t off) { return psx_mem_read32(MAILBOX_ADDR + off); }
};

TEST_F(XlateGuestRun, TranslatedTextLabelsMessagesAndVram) {
    start("en");
    ASSERT_EQ(g_psx_xlate_apply, 1);
    for (bool loop : {false, true}) {
        if (INTERPRETED && loop) continue;
        SCOPED_TRACE(loop ? "through the loop" : "direct calls");
        run(loop);
        if (INTERPRETED) {
            EXPECT_GT(g_psx_dirty_insns, 1000u);
        } else if (loop) {
            EXPECT_EQ(direct_calls, 0u);
        } else {
            EXPECT_GT(direct_calls, 0u);
        }
        const Bytes out = cat({HELLO, HELLO, THX, BYE_SJIS});
        EXPECT_EQ(ram_at(MAILBOX_ADDR + 0x100, out.size()), out);
        EXPECT_EQ(ram_at(0x80120000, 8), (Bytes{0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81, 0, 0}));
        EXPECT_EQ(ram_at(0x80120100, 10), (Bytes{0x60, 0x82, 0xFF, 0xFF, 0x40, 0x81, 0x40, 0x81, 0x00, 0x00}));
        // Only the patch the first upload covers wholly.
        EXPECT_EQ(mb(0x10), 0x7C000001u);
        EXPECT_EQ(mb(0x14), 0x000403E0u);
        EXPECT_EQ(mb(0x18), 0x00060005u);
        EXPECT_EQ(mb(0x1C), 0x00080007u);
        EXPECT_EQ(mb(0x20), 0x00000000u);
        EXPECT_EQ(mb(0x24), 0x00092222u);
        EXPECT_EQ(mb(0x28), 0x00000000u);
        EXPECT_EQ(mb(0x2C), 0x000D000Cu);
        // A reload between runs makes the records unapplied again.
        testing::internal::CaptureStderr();
        reply("reload");
        testing::internal::GetCapturedStderr();
    }
    const nlohmann::json todo = reply("todo");
    ASSERT_EQ(todo.size(), 1u) << todo.dump();
    EXPECT_EQ(todo[0]["hex"], "82b382e682a482c882e7");
    EXPECT_EQ(todo[0]["xl"], false);
    EXPECT_EQ(reply("all").size(), 3u);
    EXPECT_EQ(reply("stats")["glyph_pending"], 1);  // reloaded, not yet run again
    // "vpatch" finds the second patch's pixels wherever the last upload was.
    EXPECT_EQ(reply("vpatch")["applied_now"], 1);
    EXPECT_EQ(g_psx_vram[8 * 1024 + 33], 0x001F);
}

// Capture alone: nothing is replaced, the calls still go direct, and the
// strings passed through them are listed.
TEST_F(XlateGuestRun, CaptureAloneKeepsDirectCalls) {
    start("off");
    ASSERT_EQ(g_psx_xlate_apply, 0);
    run(false);
    if (!INTERPRETED) {
        EXPECT_GT(direct_calls, 0u);
    }
    const Bytes out = cat({HELLO_SJIS, HELLO_SJIS, THANKS_SJIS, BYE_SJIS});
    EXPECT_EQ(ram_at(MAILBOX_ADDR + 0x100, out.size()), out);
    EXPECT_EQ(ram_at(0x80120000, 4), (Bytes{0x82, 0x60, 0x82, 0x61}));
    const nlohmann::json todo = reply("todo");
    ASSERT_EQ(todo.size(), 1u) << todo.dump();
    EXPECT_EQ(todo[0]["hex"], "82b382e682a482c882e7");
    const nlohmann::json all = reply("all");
    ASSERT_EQ(all.size(), 3u);
    for (const auto &c : all) EXPECT_GE(c["count"].get<int>(), 1);
}

// The hook in a steady loop whose call block is only the JAL and its delay
// slot, to a one-block leaf written into the loop (translated, the block's
// charge and poll made by the chain into it): every one of the 599 calls is
// counted, a0 (.Lhello, set again before each call) is replaced each time
// and both strings are captured each time (the counts stay across the
// reload). The sums are 599 second bytes: 0x67 of full-width "H" (82 67)
// when applied, 0xB1 of the source (82 B1) when not.
TEST_F(XlateGuestRun, SteadyInlinedCallsStillCaptureAndReplace) {
    const uint32_t first = prog.at("xlate_first");
    ASSERT_NE(first, 0u);
    const struct {
        const char *lang;
        uint32_t sum;
    } rows[] = {{"en", 599u * 0x67u}, {"off", 599u * 0xB1u}};
    int captured = 0;
    for (const auto &row : rows) {
        captured += 599;
        SCOPED_TRACE(row.lang);
        start(row.lang);
        reset_machine(ctx, prog);
        g_psx_direct_calls = 0;
        const uint64_t calls = g_psx_xlate_calls;
        const uint32_t guarded = g_psx_stack_guard_calls;
        run_dispatched(ctx, prog.at("xlate_steady"));
        EXPECT_EQ(mb(0x40), row.sum);
        // The entry itself and the 599 calls.
        EXPECT_EQ(g_psx_xlate_calls - calls, 600u);
        if (!INTERPRETED) {
            EXPECT_EQ(g_psx_direct_calls, 599u);
            // The stack guard saw each call too, the leaf's the newest.
            EXPECT_EQ(g_psx_stack_guard_calls - guarded, 600u);
            uint32_t recent[64], total = 0;
            ASSERT_EQ(psx_trace_stack_guard_recent(recent, &total), 64);
            EXPECT_EQ(recent[63], first);
            EXPECT_EQ(recent[62], first);
        }
        const nlohmann::json all = reply("all");
        ASSERT_EQ(all.size(), 2u) << all.dump();
        for (const auto &c : all) {
            EXPECT_EQ(c["count"].get<int>(), captured) << c.dump();
            EXPECT_TRUE(c["hex"] == "82b182f182c982bf82cd" || c["hex"] == "82a882cd82e682a4") << c.dump();
        }
        testing::internal::CaptureStderr();
        reply("reload");
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace

#ifndef XLATE_INTERPRETED

std::string run_program(const std::string &cmd, int *status) {
    FILE *p = popen(("PSX_HEADLESS=1 " + cmd + " 2>&1").c_str(), "r");
    if (!p) return "";
    std::string out;
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    *status = pclose(p);
    return out;
}

// The program itself under the stand-in BIOS, its game.toml beside a
// "translations" folder: the loader's line at start-up, then a clean end.
TEST_F(XlateGuestRun, ProgramRunPrintsTheLoaderLine) {
    {
        std::ifstream in(XLATE_DIR "/xlate_guest.toml");
        std::ofstream out(root / "game.toml");
        out << in.rdbuf();
    }
    write("translations/game.toml", TABLE);
    const std::string disc = (root / "blank.bin").string();
    std::ofstream(disc, std::ios::binary) << std::string(16 * 2352, '\0');
    const std::string dir = (root / "translations").string();
    const struct {
        const char *env, *line;
    } rows[] = {
        {"", "loaded 3 entries + 1 glyph-labels + 2 vram-patches + 1 msg-inplace from 1 file(s) in %s (lang=en apply=on)\n"},
        {"PSX_LANG=off ",
         "loaded 3 entries + 0 glyph-labels + 0 vram-patches + 1 msg-inplace from 1 file(s) in %s (lang=off apply=off)\n"},
    };
    for (const auto &r : rows) {
        int status = -1;
        const std::string out =
            run_program(std::string(r.env) + CORVANE_XLATE_GUEST + " --game " + (root / "game.toml").string() + " " +
                            XLATE_DIR + "/xlate_guest_bios.rom --disc " + disc,
                        &status);
        char line[1024];
        std::snprintf(line, sizeof line, r.line, dir.c_str());
        EXPECT_NE(out.find(std::string("[xlate] ") + line), std::string::npos) << out;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    }
}

#endif
