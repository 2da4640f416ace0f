// The function-entry hook: the order of its calls out, the one-shot boot
// trigger, the freeze on a dispatch into the first 64 bytes, and the function
// trace with its arming (by call and from an environment variable). The calls
// out are recorded by tests/support/entry_fakes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/irq.h"
#include "core/mem.h"
#include "frontend/frame.h"
#include "tests/support/entry_fakes.h"

namespace {

using entryfakes::Call;
using entryfakes::calls;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char *kVar = "CORVANE_TEST_FNTRACE_ARM";

// Any address answers its own complement: shows which reader was used.
uint32_t complement_read32(uint32_t address) { return ~address; }

class FunctionEntry : public ::testing::Test {
protected:
    CpuContext ctx{};

    void SetUp() override {
        unsetenv("PSX_FNTRACE_ALL");
        entryfakes::reset();
        ctx.read32 = complement_read32;
        ctx.gpr[29] = 0x801FFF00;
        ctx.gpr[31] = 0x80012340;
    }

    static std::vector<uint32_t> armed() {
        std::vector<uint32_t> v;
        for (uint32_t i = 0; i < psx_fntrace_armed_count(); i++) v.push_back(psx_fntrace_armed_at(i));
        return v;
    }

    static std::vector<Call> calls_named(const char *fn) {
        std::vector<Call> v;
        for (const Call &c : calls())
            if (c.fn == fn) v.push_back(c);
        return v;
    }
};

// ---- arming --------------------------------------------------------------------

TEST_F(FunctionEntry, ArmKeepsEachAddressOnceAndAtMost32) {
    psx_fntrace_arm(0x80010000);
    psx_fntrace_arm(0x80010000);
    psx_fntrace_arm(0x00010000);  // another address: the segment bits count
    EXPECT_THAT(armed(), ElementsAre(0x80010000u, 0x00010000u));

    psx_fntrace_clear();
    std::vector<uint32_t> first32;
    for (uint32_t i = 1; i <= 33; i++) {
        psx_fntrace_arm(0x80020000 + 4 * i);
        if (i <= 32) first32.push_back(0x80020000 + 4 * i);
    }
    EXPECT_EQ(psx_fntrace_armed_count(), 32u);
    EXPECT_THAT(armed(), ElementsAreArray(first32));
    EXPECT_EQ(psx_fntrace_armed_at(32), 0u);
    EXPECT_EQ(psx_fntrace_armed_at(0xFFFFFFFF), 0u);
}

TEST_F(FunctionEntry, ArmZeroClearsAndAllOnesTracesEverything) {
    psx_fntrace_arm(0x80010000);
    psx_fntrace_arm(0xFFFFFFFF);
    EXPECT_EQ(g_psx_fntrace_trace_all, 1);
    EXPECT_THAT(armed(), ElementsAre(0x80010000u));  // not itself an address

    psx_fntrace_arm(0);
    EXPECT_EQ(g_psx_fntrace_trace_all, 0);
    EXPECT_EQ(psx_fntrace_armed_count(), 0u);
    EXPECT_EQ(psx_fntrace_armed_at(0), 0u);

    for (uint32_t i = 0; i < 32; i++) psx_fntrace_arm(0x1000 + i);
    psx_fntrace_arm(0xFFFFFFFF);
    psx_fntrace_clear();
    EXPECT_EQ(g_psx_fntrace_trace_all, 0);
    EXPECT_EQ(psx_fntrace_armed_count(), 0u);
    for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(g_psx_fntrace_armed[i], 0u) << i;
}

struct ParseCase {
    const char *text;
    std::vector<uint32_t> armed;
    int trace_all;
};

TEST_F(FunctionEntry, ArmFromEnvironmentParsesTheTokenList) {
    std::string thirty_three;
    std::vector<uint32_t> first_32;
    for (uint32_t i = 1; i <= 33; i++) {
        thirty_three += std::to_string(i) + " ";
        if (i <= 32) first_32.push_back(i);
    }
    const std::vector<ParseCase> cases = {
        {"", {}, 0},
        {"0x80010000", {0x80010000u}, 0},
        {"0x80010000,0x80010000 0x80010000", {0x80010000u}, 0},
        // decimal, hexadecimal, octal
        {"100 0x100 0100 0X1f", {100u, 0x100u, 64u, 0x1Fu}, 0},
        // every separator
        {"0x1;0x2\t0x3\r0x4\n0x5,0x6 0x7", {1u, 2u, 3u, 4u, 5u, 6u, 7u}, 0},
        {" ,;0x1;; ,\t", {1u}, 0},
        // "0" drops what came before it, later tokens stay
        {"0x1 0x2 0 0x3", {3u}, 0},
        {"0x1 ALL 0", {}, 0},
        {"0x1 ALL", {1u}, 1},
        {"all,0x2", {2u}, 1},
        {"aLl;", {}, 1},
        {"ALL", {}, 1},
        // "ALL" glued to more text is no keyword; a token without leading
        // digits is skipped to the next separator
        {"ALLX 0x5", {5u}, 0},
        {"ALL0x5 0x6", {6u}, 0},
        {"zz 0x7 q9,0x8", {7u, 8u}, 0},
        // digits end the number; what follows them is skipped the same way
        {"0x9zz 0xA", {9u, 0xAu}, 0},
        {"0xFFFFFFFF", {}, 1},
        {"-1", {}, 1},
        // beyond 32 bits saturates, as a 32-bit strtoul does
        {"0x100000000", {}, 1},
        {thirty_three.c_str(), first_32, 0},
    };
    for (const ParseCase &c : cases) {
        psx_fntrace_clear();
        setenv(kVar, c.text, 1);
        psx_fntrace_arm_from_env(kVar);
        EXPECT_THAT(armed(), ElementsAreArray(c.armed)) << '"' << c.text << '"';
        EXPECT_EQ(g_psx_fntrace_trace_all, c.trace_all) << '"' << c.text << '"';
    }
}

TEST_F(FunctionEntry, ArmFromEnvironmentAddsToWhatIsArmed) {
    psx_fntrace_arm(0x5);
    setenv(kVar, "0x6", 1);
    psx_fntrace_arm_from_env(kVar);
    EXPECT_THAT(armed(), ElementsAre(5u, 6u));

    unsetenv(kVar);
    psx_fntrace_arm_from_env(kVar);
    psx_fntrace_arm_from_env(nullptr);
    EXPECT_THAT(armed(), ElementsAre(5u, 6u));
}

// ---- the function trace ----------------------------------------------------------

TEST_F(FunctionEntry, RecordsNineWordsFromTheContextInOrder) {
    g_psx_frame_count = 0x100000007ull;
    ctx.gpr[31] = 0x80011110;  // ra
    ctx.gpr[4] = 0x44;
    ctx.gpr[5] = 0x55;
    ctx.gpr[6] = 0x66;
    ctx.gpr[7] = 0x77;
    ctx.gpr[19] = 0x1313;  // s3
    ctx.gpr[29] = 0x801FFE00;
    psx_fntrace_arm(0x80010000);
    psx_on_function_entry(&ctx, 0x80010000);

    ASSERT_EQ(g_psx_fntrace_seq, 1u);
    uint32_t words[9];
    std::memcpy(words, &g_psx_fntrace[0], sizeof words);
    EXPECT_THAT(words, ElementsAre(7u, 0x80010000u, 0x80011110u, 0x44u, 0x55u, 0x66u, 0x77u, 0x1313u, 0x801FFE00u));
}

TEST_F(FunctionEntry, ArmedAddressesMatchWithTheirSegmentBits) {
    psx_fntrace_arm(0x80010000);
    psx_on_function_entry(&ctx, 0x00010000);
    psx_on_function_entry(&ctx, 0xA0010000);
    psx_on_function_entry(&ctx, 0x80010004);
    EXPECT_EQ(g_psx_fntrace_seq, 0u);
    psx_on_function_entry(&ctx, 0x80010000);
    ASSERT_EQ(g_psx_fntrace_seq, 1u);
    EXPECT_EQ(g_psx_fntrace[0].target, 0x80010000u);
}

TEST_F(FunctionEntry, NothingArmedRecordsNothing) {
    for (uint32_t t : {0x80010000u, 0xBFC00000u, 0x00000500u}) psx_on_function_entry(&ctx, t);
    EXPECT_EQ(g_psx_fntrace_seq, 0u);
}

TEST_F(FunctionEntry, TraceAllRecordsEveryEntryAndTheSequenceWraps) {
    psx_fntrace_arm(0xFFFFFFFF);
    psx_on_function_entry(&ctx, 0x80010000);
    psx_on_function_entry(&ctx, 0xBFC00000);
    ASSERT_EQ(g_psx_fntrace_seq, 2u);
    EXPECT_EQ(g_psx_fntrace[0].target, 0x80010000u);
    EXPECT_EQ(g_psx_fntrace[1].target, 0xBFC00000u);

    // Record 0x400005 lands in slot 5.
    g_psx_fntrace_seq = 0x400005;
    psx_on_function_entry(&ctx, 0x80033330);
    EXPECT_EQ(g_psx_fntrace_seq, 0x400006u);
    EXPECT_EQ(g_psx_fntrace[5].target, 0x80033330u);

    psx_fntrace_reset();
    EXPECT_EQ(g_psx_fntrace_seq, 0u);
    psx_on_function_entry(&ctx, 0x80044440);
    EXPECT_EQ(g_psx_fntrace_seq, 1u);
    EXPECT_EQ(g_psx_fntrace[0].target, 0x80044440u);
}

TEST_F(FunctionEntry, EnvironmentSwitchIsReadAtTheFirstEntry) {
    struct Case {
        const char *value;  // null: not set
        uint64_t recorded;
    };
    // The switches' one rule: "0" and the empty value are off, anything else on.
    const Case cases[] = {{nullptr, 0}, {"", 0}, {"0", 0}, {"0x1", 1}, {"1", 1}, {"yes", 1}};
    for (const Case &c : cases) {
        if (c.value) setenv("PSX_FNTRACE_ALL", c.value, 1);
        else unsetenv("PSX_FNTRACE_ALL");
        g_psx_fntrace_all_env = -1;
        g_psx_fntrace_seq = 0;
        psx_on_function_entry(&ctx, 0x80010000);
        EXPECT_EQ(g_psx_fntrace_seq, c.recorded) << (c.value ? c.value : "(unset)");
    }
    // Cached: a later change of the variable does not count.
    setenv("PSX_FNTRACE_ALL", "0", 1);
    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_EQ(g_psx_fntrace_seq, 2u);
}

// ---- the freeze -------------------------------------------------------------------

TEST_F(FunctionEntry, DispatchIntoTheFirst64BytesFreezesAfterRecordingItself) {
    psx_fntrace_arm(0xFFFFFFFF);
    psx_on_function_entry(&ctx, 0x80010000);
    psx_on_function_entry(&ctx, 0x00000000);
    EXPECT_EQ(g_psx_trace_frozen, 1);
    ASSERT_EQ(g_psx_fntrace_seq, 2u);
    EXPECT_EQ(g_psx_fntrace[1].target, 0u);

    psx_on_function_entry(&ctx, 0x80010000);
    psx_on_function_entry(&ctx, 0x00000000);
    EXPECT_EQ(g_psx_fntrace_seq, 2u);
    // The rest of the hook still runs.
    EXPECT_EQ(calls_named("xlate").size(), 4u);
}

TEST_F(FunctionEntry, FreezeLooksAtThePhysicalFirst64Bytes) {
    struct Case {
        uint32_t target;
        int32_t freezes;
    };
    const Case cases[] = {{0x00000000, 1}, {0x0000003C, 1}, {0x0000003F, 1}, {0x80000020, 1},
                          {0xA0000000, 1}, {0x00000040, 0}, {0x80000080, 0}, {0xBFC00000, 0}};
    for (const Case &c : cases) {
        g_psx_trace_frozen = 0;
        psx_on_function_entry(&ctx, c.target);
        EXPECT_EQ(g_psx_trace_frozen, c.freezes) << std::hex << c.target;
    }
}

// ---- the boot trigger ---------------------------------------------------------------

TEST_F(FunctionEntry, BootTriggerFiresOnceOnThePhysicalAddress) {
    g_psx_overlay_base = 0x20000;
    psx_mem_mark_interp_pages(0x10000, 0x1000);
    ASSERT_EQ(psx_mem_page_must_interpret(0x10000), 1);
    ctx.gpr[31] = 0x80055550;
    psx_boot_trigger_set(0x80010000);
    EXPECT_EQ(g_psx_boot_trigger_pc, 0x10000u);

    psx_on_function_entry(&ctx, 0x80020000);
    EXPECT_EQ(psx_boot_trigger_reached(), 0);
    EXPECT_TRUE(calls_named("cdrom_speed").empty());

    entryfakes::reset();
    psx_on_function_entry(&ctx, 0xA0010000);
    EXPECT_EQ(psx_boot_trigger_reached(), 1);
    // Boot pages cleared first (seen from the speed switch), then the speed,
    // then the capture of this very context.
    EXPECT_THAT(calls(), ElementsAre(Call{"xlate", 0xA0010000u}, Call{"cdrom_speed", 1u},
                                     Call{"boot_state", 0x80055550u}));
    EXPECT_EQ(entryfakes::last_ctx, &ctx);
    EXPECT_EQ(psx_mem_page_must_interpret(0x10000), 0);

    entryfakes::reset();
    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_THAT(calls(), ElementsAre(Call{"xlate", 0x80010000u}));

    // Setting the trigger again re-arms it.
    psx_boot_trigger_set(0x80010000);
    EXPECT_EQ(psx_boot_trigger_reached(), 0);
}

TEST_F(FunctionEntry, TriggerOfZeroNeverFires) {
    for (uint32_t pc : {0x00000000u, 0x80000000u, 0xA0000000u}) {
        psx_boot_trigger_set(pc);
        EXPECT_EQ(g_psx_boot_trigger_pc, 0u);
        psx_on_function_entry(&ctx, 0x00000000);
        psx_on_function_entry(&ctx, pc);
        EXPECT_EQ(psx_boot_trigger_reached(), 0) << std::hex << pc;
    }
    EXPECT_TRUE(calls_named("boot_state").empty());
}

// ---- the chain ------------------------------------------------------------------------

TEST_F(FunctionEntry, CallsOutInOrderAndTheTraceSeesTheTranslatedArguments) {
    entryfakes::parity_armed = 1;
    entryfakes::parity_probe_address = 0x1234;
    // The translation hook replaces a0 (a string patch would).
    entryfakes::on_xlate = [](CpuContext *c, uint32_t) { c->gpr[4] = 0xAAAA0004; };
    g_psx_last_func_addr = 0x00000EB0;
    g_psx_bail_flattened_count = 3;
    psx_boot_trigger_set(0x80010000);
    psx_fntrace_arm(0x80010000);
    ctx.gpr[4] = 0x4;

    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_THAT(calls(), ElementsAre(Call{"xlate", 0x80010000u},
                                     Call{"parity", 0u, 0x80010000u, 0x80012340u, 0x801FFF00u, 0x80010000u},
                                     Call{"hot_pair", 0x00000EB0u, 0x801FFF00u, 0x80010000u, 0x80012340u},
                                     Call{"cdrom_speed", 1u}, Call{"boot_state", 0x80012340u}));
    // The parity record reads memory through the context's read32 slot.
    EXPECT_EQ(entryfakes::parity_probe_value, ~0x1234u);
    ASSERT_EQ(g_psx_fntrace_seq, 1u);
    EXPECT_EQ(g_psx_fntrace[0].a0, 0xAAAA0004u);
}

TEST_F(FunctionEntry, BailNoteOnlyOnTheFirstEntryAfterAFlattenedBail) {
    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_TRUE(calls_named("hot_pair").empty());

    g_psx_last_func_addr = 0x111;
    g_psx_bail_flattened_count = 1;
    psx_on_function_entry(&ctx, 0x80010010);
    psx_on_function_entry(&ctx, 0x80010020);
    g_psx_last_func_addr = 0x222;
    g_psx_bail_flattened_count = 2;
    psx_on_function_entry(&ctx, 0x80010030);
    EXPECT_THAT(calls_named("hot_pair"),
                ElementsAre(Call{"hot_pair", 0x111u, 0x801FFF00u, 0x80010010u, 0x80012340u},
                            Call{"hot_pair", 0x222u, 0x801FFF00u, 0x80010030u, 0x80012340u}));
}

TEST_F(FunctionEntry, ParityOnlyWhileArmed) {
    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_TRUE(calls_named("parity").empty());
    entryfakes::parity_armed = 1;
    psx_on_function_entry(&ctx, 0x80010000);
    EXPECT_EQ(calls_named("parity").size(), 1u);
}

// ---- stamps and the reader ------------------------------------------------------------

TEST_F(FunctionEntry, StampsAndReader) {
    g_psx_frame_count = 0x500000009ull;
    EXPECT_EQ(psx_frame_count32(), 9u);
    g_psx_cycles = 0x123456789ull;
    EXPECT_EQ(psx_trace_now(), 0x123456789ull);
    EXPECT_EQ(psx_ctx_read32_cb(&ctx, 0x80000010), ~0x80000010u);
}

// The main line's progress for the freeze watchdog: a step counts when its
// target is none of the last four main-line targets; steps inside an
// interrupt handler neither count nor enter the four.
TEST_F(FunctionEntry, MainProgressCountsNewPlacesOutsideHandlers) {
    struct Step {
        uint32_t target;
        uint32_t in_handler;
    };
    struct Case {
        const char *name;
        std::vector<Step> steps;
        uint64_t counted;
    };
    constexpr uint32_t A = 0x80010000, B = 0x80010100, C = 0x80010200, D = 0x80010300, E = 0x80010400;
    const Case cases[] = {
        // A loop between a function and its caller's return point counts only its first pass.
        {"two-place loop", {{A, 0}, {B, 0}, {A, 0}, {B, 0}, {A, 0}, {B, 0}}, 2},
        {"four places", {{A, 0}, {B, 0}, {C, 0}, {D, 0}, {A, 0}, {D, 0}}, 4},
        // E takes A's slot, so A is new again, and takes B's.
        {"a fifth place", {{A, 0}, {B, 0}, {C, 0}, {D, 0}, {E, 0}, {A, 0}, {B, 0}}, 7},
        {"handler steps", {{A, 0}, {B, 1}, {C, 1}, {A, 0}, {B, 0}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Places no earlier case used, so each case starts from none known.
        for (uint32_t i = 0; i < 4; i++) {
            g_psx_irq_in_handler = 0;
            psx_on_function_entry(&ctx, 0x80090000u + 4u * i + 0x100u * (uint32_t)(&c - cases));
        }
        const uint64_t before = g_psx_main_progress;
        for (const Step &s : c.steps) {
            g_psx_irq_in_handler = s.in_handler;
            psx_on_function_entry(&ctx, s.target);
        }
        g_psx_irq_in_handler = 0;
        EXPECT_EQ(g_psx_main_progress - before, c.counted);
    }
}

}  // namespace
