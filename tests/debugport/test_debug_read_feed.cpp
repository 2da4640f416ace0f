// The read trace fed by a guest program under the stand-in BIOS, translated
// and in the block runner: its I_STAT read shows in rtrace_dump under the
// seeded I/O range, and a RAM word it reads back under a range armed on it.
#include <nlohmann/json.hpp>

#include <string>

#include "debugport/debug.h"
#include "debugport/rings.h"
#include "diagnostics/trace.h"
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;
using json = nlohmann::json;

json run_cmd(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return json::parse(std::string(r, len), nullptr, false);
}

class DebugRingsReadFeed : public StandinRun {};

void reads_are_traced(CpuContext &ctx) {
    if (STANDIN_FORCE_INTERP) setenv("PSX_FORCE_INTERP", "1", 1);
    power_on(ctx, rom("standin_rtrace_feed"));
    psx_trace_set_cpu(&ctx);  // as the program's entry publishes it
    psx_debug_rings_map();
    const json armed = run_cmd(R"({"cmd":"rtrace_arm","id":1,"lo":"0x80100008","hi":"0x8010000C"})");
    ASSERT_EQ(armed["slot"], 2) << armed.dump();
    psx_sched_run(&ctx);
    ASSERT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    ASSERT_EQ(mb(STANDIN_MB_RF_DONE), (uint32_t)STANDIN_RF_DONE);
    ASSERT_EQ(mb(STANDIN_MB_RF_COPY), (uint32_t)STANDIN_RF_MAGIC);

    // The kernel reads I_STAT too; the program's read is the one with its
    // marker in a0.
    const json io = run_cmd(R"({"cmd":"rtrace_dump","id":2,"addr":"0x1F801070"})");
    ASSERT_TRUE(io["ok"].get<bool>()) << io.dump();
    int marked = 0;
    for (const json &e : io["entries"]) {
        EXPECT_EQ(e["addr"], "0x1F801070");
        if (e["a0"] != "0x0A0A1234") continue;
        marked++;
        char want[16];
        snprintf(want, sizeof want, "0x%08X", mb(STANDIN_MB_RF_ISTAT));
        EXPECT_EQ(e["val"], want);
        EXPECT_EQ(e["w"], 4);
    }
    EXPECT_EQ(marked, 1) << io.dump();

    const json ram = run_cmd(R"({"cmd":"rtrace_dump","id":3,"addr":"0x00100008"})");
    ASSERT_EQ(ram["emitted"], 1) << ram.dump();
    EXPECT_EQ(ram["entries"][0]["val"], "0x5EED1234");
    EXPECT_EQ(ram["entries"][0]["a0"], "0x0A0A1234");
    // No other address outside the ranges was recorded.
    const json all = run_cmd(R"({"cmd":"rtrace_dump","id":4})");
    for (const json &e : all["entries"]) {
        const std::string a = e["addr"];
        EXPECT_TRUE(a == "0x00100008" || (a >= "0x1F801070" && a < "0x1F801078") || (a >= "0x1F801800" && a < "0x1F801804"))
            << a;
    }

    // The kernel's event table, read from guest RAM: 16 blocks of 28 bytes.
    const json ev = run_cmd(R"({"cmd":"evcb_snapshot","id":5})");
    ASSERT_TRUE(ev["ok"].get<bool>()) << ev.dump();
    EXPECT_EQ(ev["snapshot"]["evcb_base"], "0x80009400");
    EXPECT_EQ(ev["snapshot"]["evcb_total_bytes"], 16 * 28);
    EXPECT_EQ(ev["snapshot"]["entry_count"], 16);
    EXPECT_EQ(ev["snapshot"]["entries"].size(), 16u);
}

#ifndef STANDIN_INTERPRETED
TEST_F(DebugRingsReadFeed, ProgramReadsShowTranslated) { reads_are_traced(ctx); }
#else
TEST_F(DebugRingsReadFeed, ProgramReadsShowInterpreted) { reads_are_traced(ctx); }
#endif

}  // namespace
