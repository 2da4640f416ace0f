// The built commands through the execute seam, as the pump runs them.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/psx_core.h"
#include "debugport/debug.h"
#include "diagnostics/devtrace.h"
#include "diagnostics/parity.h"
#include "diagnostics/trace.h"
#include "diagnostics/trace_rings.h"
#include "devices/sio.h"
#include "frontend/frame.h"
#include "frontend/host.h"
#include "frontend/input.h"

namespace {

// Feeds JSON command lines to the debug port and compares the replies, mostly byte for byte, along
// with the state they read or change. The tests prepare guest RAM, a CPU context, the frame ring
// or the pad override directly, then send commands through this helper, which copies the reply
// into a string using the returned length. The last two tests also run the frontend's frame
// callback, to follow an override from the command to the pad. Much of this state is global, so
// the order of steps inside a test matters.
std::string run(const std::string &line) {
    size_t len = 0;
    const char *r = psx_debug_execute(line.c_str(), &len);
    return std::string(r, len);
}

// Builds the whole error line, final newline included. The text is pasted in without escaping, so
// it must contain no quotes or backslashes.
std::string err(int id, const char *text) {
    return "{\"id\":" + std::to_string(id) + ",\"ok\":false,\"error\":\"" + text + "\"}\n";
}

TEST(DebugMemory, WriteRamTakesTheLowByteAndRefusesBadArguments) {
    // The value is read as hex even without a prefix: "1234" is 0x1234, whose low byte is 0x34.
    // Read as decimal it would be 0x4D2 and store 0xD2.
    EXPECT_EQ(run(R"({"cmd":"write_ram","id":1,"addr":"0x80000010","val":"1234"})"), "{\"id\":1,\"ok\":true}\n");
    EXPECT_EQ(psx_mem_read8(0x80000010u), 0x34u);
    struct Case {
        const char *line;
        const char *error;
    } cases[] = {
        {R"({"cmd":"write_ram","id":2,"addr":"zz","val":"55"})", "bad addr"},
        {R"({"cmd":"write_ram","id":2,"val":"55"})", "missing addr"},
        {R"({"cmd":"write_ram","id":2,"addr":"0x80000010"})", "missing val"},
        {R"({"cmd":"write_ram","id":2,"addr":"0x80000010","val":"5q"})", "bad val"},
    };
    for (const Case &c : cases) EXPECT_EQ(run(c.line), err(2, c.error)) << c.line;
    // None of the refused commands may have touched the byte written at the start.
    EXPECT_EQ(psx_mem_read8(0x80000010u), 0x34u);
    EXPECT_EQ(psx_mem_read8(0x80000000u), 0u);  // "zz" did not become address 0
}

TEST(DebugMemory, ReadRamAndMemWordsClampTheirCounts) {
    psx_mem_write8(0x80000100u, 0xAB);
    psx_mem_write8(0x80000101u, 0x01);
    EXPECT_EQ(run(R"({"cmd":"read_ram","id":3,"addr":"0x80000100","len":2})"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x80000100\",\"len\":2,\"hex\":\"ab01\"}\n");
    // dump_ram gives the same reply form as read_ram, and a length below one is raised to 1.
    EXPECT_EQ(run(R"({"cmd":"dump_ram","id":3,"addr":"0x80000100","len":-5})"),
              "{\"id\":3,\"ok\":true,\"addr\":\"0x80000100\",\"len\":1,\"hex\":\"ab\"}\n");
    EXPECT_EQ(run(R"({"cmd":"read_ram","id":3})"), err(3, "missing addr"));
    // A count of 0 becomes 1. The word is little-endian, so the bytes AB 01 00 00 print as
    // 0x000001AB.
    EXPECT_EQ(run(R"({"cmd":"mem_words","id":4,"addr":"0x80000100","count":0})"),
              "{\"id\":4,\"ok\":true,\"addr\":\"0x80000100\",\"words\":[\"0x000001AB\"]}\n");
    const std::string many = run(R"({"cmd":"mem_words","id":4,"addr":"0x80000100","count":300})");
    size_t words = 0;
    // The search starts at the "words" key so that the quoted address before it is not counted as
    // a word.
    for (size_t p = many.find("\"0x", many.find("words")); p != std::string::npos; p = many.find("\"0x", p + 1)) words++;
    EXPECT_EQ(words, 256u);
    // The longest list must still close properly, which shows that the reply was not cut short.
    EXPECT_EQ(many.substr(many.size() - 3), "]}\n");
}

TEST(DebugMemory, RegistersNeedAContext) {
    // These two checks have to run before psx_trace_set_cpu below, because afterwards a context
    // exists and the commands succeed.
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":5})"), err(5, "no cpu"));
    EXPECT_EQ(run(R"({"cmd":"gte_state","id":5})"), err(5, "no cpu"));
    // Static because the tracer keeps the pointer and this test does not take it back. A local
    // would leave it dangling once the test returns.
    static CpuContext ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.gpr[1] = 0x11;
    ctx.gpr[31] = 0x80001234u;
    ctx.hi = 2;
    ctx.lo = 3;
    // Register 12 of cop0 is the status register, reported as cop0_sr.
    ctx.cop0[12] = 0x401;
    ctx.pc = 0xBFC00000u;
    ctx.gte_ctrl[0] = 7;
    ctx.gte_data[31] = 9;
    psx_trace_set_cpu(&ctx);
    std::string want = "{\"id\":6,\"ok\":true,\"frame\":0,\"gpr\":[";
    for (int i = 0; i < 32; i++) {
        char w[16];
        std::snprintf(w, sizeof w, "%s\"0x%08X\"", i ? "," : "", ctx.gpr[i]);
        want += w;
    }
    want += "],\"hi\":\"0x00000002\",\"lo\":\"0x00000003\",\"cop0_sr\":\"0x00000401\",\"cop0_cause\":\"0x00000000\","
            "\"cop0_epc\":\"0x00000000\",\"i_stat\":\"0x00000000\",\"i_mask\":\"0x00000000\",\"pc\":\"0xBFC00000\"}\n";
    EXPECT_EQ(run(R"({"cmd":"get_registers","id":6})"), want);
    const std::string gte = run(R"({"cmd":"gte_state","id":7})");
    // Only the two ends of the long reply are compared: the first control registers here, and data
    // register 31 as the closing element on the next line.
    EXPECT_EQ(gte.rfind("{\"id\":7,\"ok\":true,\"gte_exec\":0,\"gte_ctrl\":[\"0x00000007\",\"0x00000000\"", 0), 0u);
    EXPECT_NE(gte.find("\"0x00000009\"]}\n"), std::string::npos);
}

TEST(DebugFrame, OverrideSequences) {
    struct Step {
        const char *line;  // null: one poll of the override reader
        int32_t want;      // the poll's result
    };
    // Without a frames argument a press lasts 2, and a press of N is seen by N - 1 polls. One poll
    // therefore returns 16384, and later ones return -1 for no override.
    const Step press_default[] = {{R"({"cmd":"press","buttons":16384})", 0}, {nullptr, 16384}, {nullptr, -1}, {nullptr, -1}};
    // With frames 1 the same rule leaves no poll at all that sees the buttons.
    const Step press_one[] = {{R"({"cmd":"press","buttons":8,"frames":1})", 0}, {nullptr, -1}};
    // set_input has no frame count: it repeats on every poll until clear_input. Buttons may also
    // be given as a hex string.
    const Step held[] = {{R"({"cmd":"set_input","buttons":"0x20"})", 0}, {nullptr, 0x20}, {nullptr, 0x20},
                         {R"({"cmd":"clear_input"})", 0}, {nullptr, -1}};
    for (const auto *seq : {press_default, press_one, held}) {
        // The arrays have decayed to pointers here, so their lengths are picked by address. A step
        // added to a sequence must be counted here too.
        const size_t n = seq == press_default ? 4 : seq == press_one ? 2 : 5;
        for (size_t i = 0; i < n; i++) {
            // A command sent without an id is answered with id 0.
            if (seq[i].line) EXPECT_EQ(run(seq[i].line), "{\"id\":0,\"ok\":true}\n");
            else EXPECT_EQ(psx_debug_input_override_next(), seq[i].want) << i;
        }
    }
    EXPECT_EQ(run(R"({"cmd":"press","id":3})"), err(3, "missing buttons"));
    EXPECT_EQ(run(R"({"cmd":"set_input","id":3})"), err(3, "missing buttons"));
    EXPECT_EQ(run(R"({"cmd":"turbo_state","id":3})"), "{\"id\":3,\"ok\":true,\"enabled\":0}\n");
}

TEST(DebugFrame, RemovedCommandsAnswerTheirTextsWhateverTheArguments) {
    struct Case {
        const char *cmd;
        const char *text;
    } cases[] = {
        {"pause", "pause is removed; query a ring buffer (fn_entry_tail, wtrace_dump, gpu_frame_dump, etc.) instead of "
                  "synthesizing a snapshot"},
        {"continue", "continue is removed (pause is removed; nothing to resume)"},
        {"step", "step is removed; query a ring buffer over the window of interest instead of advancing N frames "
                 "synchronously"},
        {"run_to_frame",
         "run_to_frame is removed; use frame_range / read_frame_ram against the live frame ring buffer instead"},
    };
    // The extra frames and frame arguments are there to show that they do not alter the answer.
    for (const Case &c : cases)
        EXPECT_EQ(run(std::string("{\"cmd\":\"") + c.cmd + "\",\"id\":8,\"frames\":3,\"frame\":9}"), err(8, c.text));
}

TEST(DebugFrame, FrameListsAndRecordLookups) {
    // The ring must be mapped before its records can be filled in.
    ASSERT_EQ(psx_trace_rings_map(), 1);
    for (uint32_t f = 0; f < 300; f++) {
        FrameHistoryRecord &r = g_psx_frame_record_ring[f];
        r.frame = f;
        // Frame 42 is the single failure. The -1 in the other records does not count as one, so
        // first_failure must skip 42 records to find it.
        r.verify = f == 42 ? 0 : -1;
        r.diff_count = f == 42 ? 5 : 0;
    }
    g_psx_frame_record_count = 300;
    const std::string ok = run(R"({"cmd":"frame_range","id":1,"start":10,"end":209})");
    // Both ends are included: 10 to 209 is exactly the limit of 200 frames, and ending at 210
    // makes 201 and is refused.
    size_t n = 0;
    for (size_t p = ok.find("{\"frame\":"); p != std::string::npos; p = ok.find("{\"frame\":", p + 1)) n++;
    EXPECT_EQ(n, 200u);
    EXPECT_EQ(ok.rfind("{\"id\":1,\"ok\":true,\"frames\":[{\"frame\":10,\"verify\":-1,", 0), 0u);
    EXPECT_EQ(run(R"({"cmd":"frame_range","id":1,"start":10,"end":210})"), err(1, "max 200 frames per request"));
    // A range that ends before it starts is an empty list, not an error.
    EXPECT_EQ(run(R"({"cmd":"frame_range","id":1,"start":10,"end":5})"), "{\"id\":1,\"ok\":true,\"frames\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"frame_timeseries","id":1,"end":5})"), err(1, "missing start/end"));
    // Frame 300 was not recorded. It yields null rather than being left out, so positions in the
    // list still match frame numbers.
    EXPECT_EQ(run(R"({"cmd":"frame_timeseries","id":1,"start":299,"end":300})"),
              "{\"id\":1,\"ok\":true,\"ts\":[{\"f\":299,\"v\":-1,\"sr\":\"0x00000000\",\"ist\":\"0x00000000\","
              "\"imk\":\"0x00000000\",\"pad\":\"0x0000\",\"dc\":0},null]}\n");
    EXPECT_EQ(run(R"({"cmd":"first_failure","id":2})"), "{\"id\":2,\"ok\":true,\"frame\":42,\"diff_count\":5}\n");
    EXPECT_EQ(run(R"({"cmd":"history","id":2})"), "{\"id\":2,\"ok\":true,\"count\":300,\"oldest\":0,\"newest\":299}\n");
    EXPECT_EQ(run(R"({"cmd":"get_frame","id":2,"frame":300})"), err(2, "frame not in buffer"));
    // Slot 7 now claims to hold frame 99. The lookup compares the stored number with the requested
    // one and reports a mismatch instead of returning another frame's data.
    g_psx_frame_record_ring[7].frame = 99;
    EXPECT_EQ(run(R"({"cmd":"get_frame","id":2,"frame":7})"), err(2, "frame record mismatch"));
    // Any negative frame here is reported as -1.
    EXPECT_EQ(run(R"({"cmd":"record_frame","id":2,"frame":-5})"),
              "{\"id\":2,\"ok\":true,\"armed_frame\":-1,\"cur_frame\":0}\n");
    EXPECT_EQ(run(R"({"cmd":"capture_freeze","id":2,"frame":0})"),
              "{\"id\":2,\"ok\":true,\"freeze_frame\":0,\"cur_frame\":0,\"frozen\":0}\n");
}

TEST(DebugCore, FreezeCheckWindowAndControls) {
    // A window of 0 is raised to 1, and with no functions recorded both address bounds print as
    // zero.
    const std::string fc = run(R"({"cmd":"freeze_check","id":1,"window":0})");
    EXPECT_NE(fc.find(",\"window\":1,\"recent_func_min\":\"0x00000000\",\"recent_func_max\":\"0x00000000\","
                      "\"recent_total\":0,"),
              std::string::npos)
        << fc;
    EXPECT_NE(fc.find("\"hist\":[]}"), std::string::npos);
    // An arm value of 2 leaves the trace disarmed. This reply ends in two newlines, as does
    // parity_ctl's.
    EXPECT_EQ(run(R"({"cmd":"devtrace_ctl","id":2,"arm":2})"), "{\"id\":2,\"ok\":true,\"armed\":0,\"total\":0}\n\n");
    // Arming first makes the command's arm:0 a visible change.
    psx_parity_set_armed(1);
    EXPECT_EQ(run(R"({"cmd":"parity_ctl","id":3,"reset":1,"arm":0})"),
              "{\"id\":3,\"ok\":true,\"armed\":0,\"frozen\":0,\"total\":0}\n\n");
    const std::string dma = run(R"({"cmd":"dma_state","id":4})");
    EXPECT_EQ(dma.rfind("{\"id\":4,\"ok\":true,\"dpcr\":", 0), 0u);
    EXPECT_NE(dma.find("{\"ch\":6,"), std::string::npos);
    EXPECT_EQ(run(R"({"cmd":"irqctx_ring","id":5})"), "{\"id\":5,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"d44_ring","id":5})"), "{\"id\":5,\"ok\":true,\"total\":0,\"entries\":[]}\n");
    EXPECT_EQ(run(R"({"cmd":"ping","id":6})"),
              "{\"id\":6,\"ok\":true,\"frame\":0,\"dispatch_miss_total\":0,\"dispatch_miss_unique\":0}\n");
}

}  // namespace

namespace {

// Headless frames: pad 1 reads the override (active-low on the wire) for
// N - 1 frames of a press of N, then the released pad again; debug turbo
// drives the Tab gate.
TEST(DebugFrame, OverrideAndTurboThroughTheFrameCallback) {
    g_psx_frontend_headless = 1;
    psx_frontend_frame_reset();
    ASSERT_EQ(run(R"({"cmd":"press","buttons":16384,"frames":3})"), "{\"id\":0,\"ok\":true}\n");
    // 16384 is 0x4000, and clearing that bit in 0xFFFF gives 0xBFFF. A press of 3 covers two
    // callbacks, then the pad reads released.
    const uint16_t want[] = {0xBFFF, 0xBFFF, 0xFFFF, 0xFFFF};
    for (uint16_t w : want) {
        psx_frontend_frame_callback();
        EXPECT_EQ(psx_pad_get_buttons(0), w);
        // The override drives only the first pad, so the second stays released throughout.
        EXPECT_EQ(psx_pad_get_buttons(1), 0xFFFF);
    }
    g_psx_debug_turbo = 1;
    psx_frontend_frame_callback();
    EXPECT_EQ(g_psx_tab_skip_phase, 1);
    g_psx_debug_turbo = 0;
    psx_frontend_frame_callback();
    EXPECT_EQ(g_psx_tab_skip_phase, 0);
}

}  // namespace

namespace {

// With a window, the late re-poll of the pads (low-latency input) reads the
// host again: the frame's override word is put back without a second read.
TEST(DebugFrame, OverrideSurvivesTheLateRepoll) {
    // The dummy driver lets SDL start its video subsystem without a display, and it must be chosen
    // before SDL_Init.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    g_psx_frontend_headless = 0;
    g_psx_frontend_low_latency_input = 1;
    // Player 1 on a keyboard with nothing held: every poll writes 0xFFFF.
    static uint8_t keys[SDL_NUM_SCANCODES];
    // The lambda captures nothing and so can be passed as a plain function pointer. It can still
    // reach keys because that array is static.
    psx_input_set_keyboard_source([]() -> const uint8_t * { return keys; });
    psx_input_configure_slot(0, "keyboard", 0);
    psx_input_open_controllers();
    psx_frontend_frame_reset();
    ASSERT_EQ(run(R"({"cmd":"press","buttons":16384})"), "{\"id\":0,\"ok\":true}\n");  // frames 2: one frame
    psx_frontend_frame_callback();
    // The override has a single frame to give. If the late re-poll consumed it again, it would get
    // -1 and the pad would read 0xFFFF here.
    EXPECT_EQ(psx_pad_get_buttons(0), 0xBFFF);
    psx_frontend_frame_callback();
    EXPECT_EQ(psx_pad_get_buttons(0), 0xFFFF);
    EXPECT_EQ(g_psx_input_override_buttons, -1);
    // Takes back the fake keyboard so that it does not outlive this test.
    psx_input_set_keyboard_source(nullptr);
    SDL_Quit();
}

}  // namespace
