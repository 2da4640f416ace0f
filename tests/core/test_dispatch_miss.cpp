// Dispatch-miss handling: trampolines decoded from guest memory, the
// interpreter above the overlay base, the miss record and the fatal reports.
#include <cstdlib>
#include <vector>

#include "tests/support/crash_file.h"
#include "core/dispatch_miss.h"
#include "core/interp.h"
#include "diagnostics/trace.h"
#include "tests/core/test_dispatch_fixture.h"

namespace dispatch_test {
namespace {

struct RegSet {
    uint32_t reg;
    uint32_t value;
};

struct TrampolineCase {
    const char *name;
    uint32_t addr;
    std::vector<uint32_t> words;
    std::vector<RegSet> before;  // registers set first
    uint32_t pc;                 // expected continuation
    std::vector<RegSet> after;   // the only registers that change
};

// Words into RAM or the scratchpad image.
void place(uint32_t addr, const std::vector<uint32_t> &words) {
    const uint32_t p = addr & 0x1FFFFFFF;
    if (p >= 0x1F800000) {
        std::memcpy(g_psx_scratchpad + (p - 0x1F800000), words.data(), 4 * words.size());
        return;
    }
    guest::poke(addr, words);
}

void run_trampolines(CpuContext &ctx, const std::vector<TrampolineCase> &cases) {
    for (const TrampolineCase &c : cases) {
        place(c.addr, c.words);
        for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x01010101u * (uint32_t)r;  // distinct, no pattern match
        for (const RegSet &s : c.before) ctx.gpr[s.reg] = s.value;
        uint32_t expected[32];
        std::memcpy(expected, ctx.gpr, sizeof expected);
        for (const RegSet &s : c.after) expected[s.reg] = s.value;
        ctx.pc = 0xDEAD0000;
        const uint64_t misses = psx_trace_dispatch_miss_total();
        // Each case at a moment of its own: coming back to a trampoline with
        // no guest time passed is a jump loop, which is run instead.
        g_psx_cycles++;
        psx_dispatch_miss(&ctx, c.addr, c.addr & 0x1FFFFFFF);
        EXPECT_EQ(ctx.pc, c.pc) << c.name;
        for (int r = 0; r < 32; r++) EXPECT_EQ(ctx.gpr[r], expected[r]) << c.name << " r" << r;
        EXPECT_EQ(psx_trace_dispatch_miss_total(), misses) << c.name;
        place(c.addr, std::vector<uint32_t>(c.words.size(), 0));
    }
}

TEST_F(DispatchTest, TrampolinesResolveWithoutRunningThem) {
    const std::vector<TrampolineCase> cases = {
        // J index 0x0004000 from 0x80001000: 0x80000000 | 0x4000 << 2
        {"j", 0x80001000, {j(0x80010000), nop()}, {}, 0x80010000, {}},
        {"jr", 0x80001000, {jr(t3), nop()}, {{t3, 0x80123450}}, 0x80123450, {}},
        // BIOS call stub: the delay slot's ADDIU sets the function number
        {"stub", 0x80002000, {addiu(t2, zero, 0xB0), jr(t2), addiu(t1, zero, 0x17)}, {}, 0xB0, {{t1, 0x17}}},
        {"stub negative", 0x80002000, {addiu(t2, zero, 0xC0), jr(t2), addiu(t1, zero, -2)}, {}, 0xC0,
         {{t1, 0xFFFFFFFE}}},
        {"stub r0", 0x80002000, {addiu(t2, zero, 0xB0), jr(t2), addiu(zero, zero, 0x17)}, {}, 0xB0, {}},
        {"stub nop", 0x80002000, {addiu(t2, zero, 0xB0), jr(t2), nop()}, {}, 0xB0, {}},
        // LUI + ADDIU + JR at the A0 vector: t0 itself is not written
        {"lui addiu jr", 0x800000A0, {lui(t0, 0), addiu(t0, t0, 0x5C4), jr(t0), nop()}, {}, 0x5C4, {}},
        // ORI combines with OR; ADDIU adds the sign-extended half
        {"lui ori jr", 0x80003000, {lui(t0, 0x8001), ori(t0, t0, 0x8000), jr(t0), nop()}, {}, 0x80018000, {}},
        {"lui addiu neg", 0x80003000, {lui(t0, 0x8001), addiu(t0, t0, 0x8000), jr(t0), nop()}, {}, 0x80008000,
         {}},
        // jump table: index read from a0 before the SLL; entry at 0x80061230 + 3 * 4
        {"table nop",
         0x80004000,
         {lui(v0, 0x8006), addiu(v0, v0, 0x1230), sll(v1, a0, 2), addu(v0, v0, v1), lw(v0, 0, v0), nop(), jr(v0)},
         {{a0, 3}},
         0x80020000,
         {}},
        // without the NOP, with ADD, and with an offset: 0x80061230 + 2 * 4 + 8
        {"table add off",
         0x80004000,
         {lui(v0, 0x8006), addiu(v0, v0, 0x1230), sll(v1, a0, 2), add(v0, v0, v1), lw(v0, 8, v0), jr(v0)},
         {{a0, 2}},
         0x80030000,
         {}},
        // RAM mirrors are memory too: 0x00201000 is RAM 0x1000
        {"mirror", 0x00201000, {j(0x00040000), nop()}, {}, 0x00040000, {}},
        // the scratchpad
        {"scratchpad", 0x1F800100, {jr(t3), nop()}, {{t3, 0x80055550}}, 0x80055550, {}},
    };
    poke32(0x8006123C, 0x80020000);
    poke32(0x80061240, 0x80030000);
    run_trampolines(ctx, cases);
}

// A J or JR whose delay slot does work (run-time trampolines hand the
// callback its index there) runs with its slot in the interpreter; the jump
// register is read before the slot.
class Trampoline : public DispatchTest {};

TEST_F(Trampoline, BusyDelaySlotRunsBeforeTheJump) {
    const std::vector<TrampolineCase> cases = {
        {"j", 0x80001000, {j(0x80010000), addiu(a0, zero, 7)}, {}, 0x80010000, {{a0, 7}}},
        {"jr", 0x80001000, {jr(t3), addiu(a0, zero, 9)}, {{t3, 0x80123450}}, 0x80123450, {{a0, 9}}},
        {"jr slot writes its register", 0x80001000, {jr(t3), addiu(t3, zero, 5)}, {{t3, 0x80123450}}, 0x80123450,
         {{t3, 5}}},
        // a RAM mirror is RAM for the interpreter too
        {"mirror", 0x00201000, {j(0x00040000), addiu(v0, zero, -1)}, {}, 0x00040000, {{v0, 0xFFFFFFFF}}},
    };
    const uint64_t insns = g_psx_dirty_insns, cycles = g_psx_cycles;
    run_trampolines(ctx, cases);
    EXPECT_EQ(g_psx_dirty_insns - insns, 4u);  // one slot each
    EXPECT_GT(g_psx_cycles - cycles, 4u);      // charged, beyond the cases' own ticks
}

// Outside RAM the interpreter cannot run the slot: the jump is not followed
// without it, but handled as a miss (here logged and ended, fail-fast off).
TEST_F(Trampoline, BusyDelaySlotOutsideRamIsAMiss) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    place(0x1F800100, {jr(t3), addiu(a0, zero, 7)});
    ctx.gpr[t3] = 0x80055550;
    ctx.gpr[a0] = 1;
    psx_dispatch_miss(&ctx, 0x1F800100, 0x1F800100);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[a0], 1u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 1u);
}

TEST_F(DispatchTest, TrampolineInTheBiosImageIsRead) {
    const uint32_t rom[] = {j(0xBFC00300), nop()};
    std::memcpy(g_psx_bios + 0x4000, rom, sizeof rom);
    psx_dispatch_miss(&ctx, 0xBFC04000, 0x1FC04000);
    EXPECT_EQ(ctx.pc, 0xBFC00300u);
}

TEST_F(DispatchTest, NearMissesOfThePatternsAreRecordedMisses) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    const std::vector<std::vector<uint32_t>> rows = {
        {addiu(t2, zero, 0xB0), jr(t3), nop()},                    // JR of another register
        {addiu(t2, t1, 0xB0), jr(t2), nop()},                      // ADDIU not from $zero
        {lui(t0, 0x8001), addiu(t1, t0, 0x10), jr(t1), nop()},     // pair writes another register
        {lui(t0, 0x8001), addiu(t0, t1, 0x10), jr(t0), nop()},     // pair reads another register
        {lui(t0, 0x8001), ori(t0, t0, 0x10), jr(t1), nop()},       // JR of another register
        {lui(v0, 0x8006), addiu(v0, v0, 0x1230), sll(v1, a0, 3), addu(v0, v0, v1), lw(v0, 0, v0), jr(v0)},
        {lui(v0, 0x8006), addiu(v0, v0, 0x1230), sll(v1, a0, 2), addu(v0, v0, v1), lw(v0, 0, v0), nop(),
         nop()},                                                   // no JR after the NOP
        {lui(v0, 0x8006), addiu(v0, v0, 0x1230), sll(v1, a0, 2), addu(v0, v0, v1), lw(t1, 0, v0), jr(v0)},
        {jalr(ra, t0), nop()},                                     // JALR is no trampoline
        {0x00000000},                                              // NOP
    };
    uint64_t expected = psx_trace_dispatch_miss_total();
    for (size_t i = 0; i < rows.size(); i++) {
        guest::poke(0x80005000, rows[i]);
        ctx.gpr[t0] = 0x80010000;
        ctx.gpr[t3] = 0x80010000;
        ctx.gpr[a0] = 1;
        ctx.pc = 0x1234;
        psx_dispatch_miss(&ctx, 0x80005000, 0x5000);
        EXPECT_EQ(ctx.pc, 0u) << i;
        EXPECT_EQ(psx_trace_dispatch_miss_total(), ++expected) << i;
        guest::poke(0x80005000, std::vector<uint32_t>(rows[i].size(), 0));
    }
}

TEST_F(DispatchTest, ZeroAndKeyE10EndWithoutARecord) {
    // Fail-fast is on (the default): these must not reach it.
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    ctx.pc = 0x1234;
    psx_dispatch_miss(&ctx, 0, 0);
    EXPECT_EQ(ctx.pc, 0u);
    ctx.pc = 0x1234;
    psx_dispatch_miss(&ctx, 0x80000E10, 0xE10);
    EXPECT_EQ(ctx.pc, 0u);
    ctx.pc = 0x1234;
    psx_dispatch_miss(&ctx, 0xA0000E12, 0xE10);  // the key decides, before the alignment check
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);
}

TEST_F(DispatchTest, UnknownTargetWithFailFastOffLeavesOneRecordAndPcZero) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "", 1);  // empty is off, as "0" is
    ctx.gpr[ra] = 0x80011111;
    ctx.gpr[a0] = 0xA0A0;
    ctx.gpr[a1] = 0xA1A1;
    psx_dispatch_miss(&ctx, 0x80006000, 0x6000);  // RAM there is zero: a NOP
    EXPECT_EQ(ctx.pc, 0u);
    ASSERT_EQ(psx_trace_dispatch_miss_total(), 1u);
    DispatchMissEntry e{};
    psx_trace_dispatch_miss_get(0, &e);
    EXPECT_EQ(e.seq, 0u);
    EXPECT_EQ(e.addr, 0x80006000u);
    EXPECT_EQ(e.phys, 0x6000u);
    EXPECT_EQ(e.ra, 0x80011111u);
    EXPECT_EQ(e.a0, 0xA0A0u);
    EXPECT_EQ(e.a1, 0xA1A1u);
    // Below the overlay base the page is left alone.
    EXPECT_FALSE(psx_mem_page_must_interpret(0x6000));
}

TEST_F(DispatchTest, TargetAboveTheOverlayBaseIsMarkedAndInterpreted) {
    // Fail-fast stays on: the interpreter takes the target before it.
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    guest::poke(0x80120040, {addiu(v0, zero, 9), jr(zero), nop()});
    ASSERT_FALSE(psx_mem_page_must_interpret(0x120000));
    psx_dispatch_miss(&ctx, 0x80120040, 0x120040);
    EXPECT_EQ(ctx.gpr[v0], 9u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 1u);
    // The whole page, and only it, is interpreted from now on.
    EXPECT_TRUE(psx_mem_page_must_interpret(0x120000));
    EXPECT_TRUE(psx_mem_page_must_interpret(0x120FFC));
    EXPECT_FALSE(psx_mem_page_must_interpret(0x121000));
    EXPECT_FALSE(psx_mem_page_must_interpret(0x11F000));

    // A later dispatch in that page goes to the block runner, not here.
    ctx.gpr[v0] = 0;
    psx_dispatch(&ctx, 0x80120040);
    EXPECT_EQ(ctx.gpr[v0], 9u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 1u);
}

TEST_F(DispatchTest, WildJumpIntoIoReadsNoDeviceRegister) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    // Every I/O access adds the cost to the total.
    g_psx_io_access_cost = 1;
    const uint64_t io = g_psx_io_cycles;
    const uint32_t targets[] = {0x1F801800, 0xBF801070, 0x9F801040, 0x1F801810, 0x1F801C00,
                                0x1F000000, 0x1F802000, 0xFFFE0130, 0x1F900000};
    uint64_t misses = 0;
    for (uint32_t t : targets) {
        ctx.pc = 0x1234;
        psx_dispatch_miss(&ctx, t, t < 0xC0000000u ? t & 0x1FFFFFFF : t);
        EXPECT_EQ(ctx.pc, 0u) << std::hex << t;
        EXPECT_EQ(psx_trace_dispatch_miss_total(), ++misses) << std::hex << t;
    }
    // The same through the whole loop.
    psx_dispatch(&ctx, 0xBF801800);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_io_cycles, io);
    // Reading I/O does count: the check above can see a read.
    (void)psx_mem_read32(0x1F801070);
    EXPECT_EQ(g_psx_io_cycles, io + 1);
    g_psx_io_access_cost = 0;
}

TEST_F(DispatchTest, JumpTableEntryInIoIsNotRead) {
    setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", "0", 1);
    g_psx_io_access_cost = 1;
    const uint64_t io = g_psx_io_cycles;
    // LUI v0, 0x1F80; ADDIU v0, v0, 0x1800: the table would be the CD-ROM registers.
    guest::poke(0x80004000,
                {lui(v0, 0x1F80), addiu(v0, v0, 0x1800), sll(v1, a0, 2), addu(v0, v0, v1), lw(v0, 0, v0), jr(v0)});
    ctx.gpr[a0] = 0;
    psx_dispatch_miss(&ctx, 0x80004000, 0x4000);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_io_cycles, io);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 1u);
    g_psx_io_access_cost = 0;
}

TEST_F(DispatchTest, SentinelOutsideAHandlerIsCountedAndDecodedLikeAnyTarget) {
    poke32(0x48, j(0x80010000));
    psx_dispatch_miss(&ctx, PSX_EXC_RETURN_SENTINEL, 0x48);
    EXPECT_EQ(g_psx_reach_traps_count, 1u);
    EXPECT_EQ(ctx.pc, 0x80010000u);
}

// ---- fatal paths -------------------------------------------------------------------

TEST(DispatchMissDeathTest, MisalignedTargetIsFatalWithItsReport) {
    test_support::use_private_cwd();
    for (const char *fail_fast : {"", "0"}) {
        enter_temp_dir();
        if (fail_fast[0]) setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", fail_fast, 1);
        CpuContext ctx{};
        ctx.read32 = psx_mem_read32;
        ctx.pc = 0x11111111;
        ctx.gpr[ra] = 0x80031234;
        ctx.gpr[t9] = 0x19;
        ctx.gpr[v0] = 0x2;
        ctx.gpr[a0] = 0x4;
        ctx.gpr[a1] = 0x5;
        ctx.gpr[a2] = 0x6;
        ctx.gpr[a3] = 0x7;
        ctx.cop0[PSX_COP0_EPC] = 0x80040000;
        ctx.cop0[PSX_COP0_SR] = 0x40000401;
        ctx.cop0[PSX_COP0_CAUSE] = 0x400;
        EXPECT_EXIT(psx_dispatch_miss(&ctx, 0x80000002, 0x00000002), ::testing::ExitedWithCode(1),
                    "DISPATCH FATAL: misaligned target 0x80000002");
        EXPECT_EQ(read_file("psx_crash.txt"),
                  "DISPATCH FATAL: misaligned target 0x80000002\n"
                  "  aligned form: 0x80000000\n"
                  "  physical:     0x00000002\n"
                  "  cpu->pc:      0x11111111\n"
                  "  $ra:          0x80031234\n"
                  "  $t9:          0x00000019\n"
                  "  $v0:          0x00000002\n"
                  "  $a0:          0x00000004\n"
                  "  $a1:          0x00000005\n"
                  "  $a2:          0x00000006\n"
                  "  $a3:          0x00000007\n"
                  "  COP0_EPC:     0x80040000\n"
                  "  COP0_SR:      0x40000401\n"
                  "  COP0_Cause:   0x00000400\n"
                  "\n");
    }
}

TEST(DispatchMissDeathTest, UnknownTargetIsFatalByDefault) {
    test_support::use_private_cwd();
    enter_temp_dir();
    unsetenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH");
    CpuContext ctx{};
    ctx.read32 = psx_mem_read32;
    ctx.gpr[ra] = 0x80031234;
    ctx.gpr[a0] = 0xA0;
    ctx.gpr[a1] = 0xA1;
    EXPECT_EXIT(psx_dispatch_miss(&ctx, 0x80001000, 0x1000), ::testing::ExitedWithCode(1), "FAIL-FAST unknown");
    EXPECT_EQ(read_file("psx_crash.txt"),
              "FAIL-FAST unknown dispatch: addr=0x80001000 phys=0x00001000 ra=0x80031234 a0=0x000000A0 "
              "a1=0x000000A1 \xE2\x80\x94 see psx_last_run_report.json\n"
              "(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 recompiler/seeds/ "
              "\xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log instead)\n\n");
    // The fatal exit's report replaces the "fail_fast_unknown_dispatch" one
    // written first; its reason is the crash line without its newlines.
    EXPECT_NE(read_file("psx_last_run_report.json")
                  .find("\"reason\": \"FAIL-FAST unknown dispatch: addr=0x80001000 phys=0x00001000 ra=0x80031234"),
              std::string::npos);
}

// The switches' one rule: "0" and the empty value are off, anything else on.
TEST(DispatchMissDeathTest, FailFastIsOnForAnyValueButZeroOrEmpty) {
    test_support::use_private_cwd();
    for (const char *value : {"1", "yes", "off", "00"}) {
        enter_temp_dir();
        setenv("PSX_FAIL_FAST_UNKNOWN_DISPATCH", value, 1);
        CpuContext ctx{};
        ctx.read32 = psx_mem_read32;
        EXPECT_EXIT(psx_dispatch_miss(&ctx, 0x80001000, 0x1000), ::testing::ExitedWithCode(1), "FAIL-FAST")
            << value;
    }
}

}  // namespace
}  // namespace dispatch_test
