// The translated test programs agree with the interpreter on registers, RAM
// and cycles; the edge cases of the game unit.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

const Program &suite() {
    static const Program p = load_program(RECOMP_DIR, "recomp_suite");
    return p;
}

class Differential : public ::testing::TestWithParam<const char *> {};

TEST_P(Differential, TranslatedMatchesInterpreted) {
    const std::string name = GetParam();
    const uint32_t entry = suite().at(name + "_main");
    ASSERT_NE(entry, 0u) << name;
    const std::map<std::string, Outcome> ref = run_reference(RECOMP_DIR, "recomp_suite", {name + "_main"});
    ASSERT_EQ(ref.count(name + "_main"), 1u) << "the interpreted reference did not run " << name;
    uint64_t cycles = 0;
    const std::string diff = differential(suite(), entry, &ref.at(name + "_main"), &cycles);
    EXPECT_EQ(diff, "") << name;
    if (diff.empty()) std::printf("%s: translated == interpreted (cycles %llu)\n", name.c_str(), (unsigned long long)cycles);
}

INSTANTIATE_TEST_SUITE_P(Programs, Differential,
                         ::testing::Values("alu", "mem", "muldiv", "calls", "branches", "cop", "jumptable", "cprog", "chains"));

}  // namespace

#include "core/block_charge.h"
#include "core/direct_call.h"
#include "core/function_entry.h"

namespace {

// Through the runtime's dispatcher a JAL to a translated function calls it
// natively, and the caller goes on at its return address; a callee that
// returns elsewhere (a delay slot that rewrote ra) and calls nested past the
// limit (the 40-deep recursion) take the loop. The program ends with the same
// registers, RAM and cycles as with every call through the loop (an armed
// entry hook), summed or exact, and as interpreted.
TEST(DirectCalls, SameOutcomeAsThroughTheLoopAndInterpreted) {
    const uint32_t entry = suite().at("calls_main");
    CpuContext ctx{};
    auto run = [&](bool loop, int exact, uint64_t *calls, uint64_t *returns) {
        reset_machine(ctx, suite());
        if (loop) psx_fntrace_arm(0x80000004u);  // an address no call reaches
        g_psx_exact_path = exact;
        g_psx_direct_calls = g_psx_direct_returns = 0;
        const Outcome o = run_dispatched(ctx, entry);
        *calls = g_psx_direct_calls;
        *returns = g_psx_direct_returns;
        g_psx_exact_path = -1;
        psx_fntrace_clear();
        EXPECT_EQ(g_psx_direct_call_depth, 0);
        return o;
    };
    uint64_t calls = 0, returns = 0, c = 0, r = 0;
    const Outcome direct = run(false, 0, &calls, &returns);
    EXPECT_GT(calls, (uint64_t)PSX_DIRECT_CALL_MAX_DEPTH);
    EXPECT_GT(returns, 0u);
    EXPECT_LT(returns, calls);
    const Outcome exact = run(false, 1, &c, &r);
    EXPECT_EQ(c, calls);
    const Outcome loop = run(true, 0, &c, &r);
    EXPECT_EQ(c, 0u);
    reset_machine(ctx, suite());
    const Outcome interp = run_interpreted(ctx, entry);
    EXPECT_EQ(compare(direct, loop), "");
    EXPECT_EQ(compare(exact, loop), "");
    EXPECT_EQ(compare(direct, interp), "");
    EXPECT_EQ(psx_mem_read32(0x80100000u + 48), 820u) << "mailbox";
}

}  // namespace

#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "core/irq.h"
#include "core/mem.h"

namespace {
std::vector<std::pair<uint32_t, uint32_t>> g_misses;
std::vector<uint32_t> g_handler_returns;
}  // namespace

// Recording stand-ins: the suite's programs reach neither except where a
// test below asks for them.
void psx_dispatch_miss(CpuContext *ctx, uint32_t address, uint32_t key) {
    g_misses.emplace_back(address, key);
    ctx->pc = 0;
}
int psx_irq_handler_return(CpuContext *ctx) {
    g_handler_returns.push_back(ctx->pc);
    return 0;
}

namespace {

using Fn = void (*)(CpuContext *);

Fn function_at(const char *prefix, uint32_t address) {
    char name[32];
    std::snprintf(name, sizeof name, "%s_%08X", prefix, address);
    return reinterpret_cast<Fn>(dlsym(RTLD_DEFAULT, name));
}

class GameUnit : public ::testing::Test {
protected:
    CpuContext ctx{};
    void SetUp() override { reset_machine(ctx, suite()); }
    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }
};

TEST_F(GameUnit, CallAndReturnTravelThroughTheDispatcher) {
    const uint32_t caller = suite().at("calls_main");
    const uint32_t callee = suite().at("calls_leaf");
    // calls_main: LUI, LUI, ORI, ADDIU, then JAL calls_leaf at +16.
    const uint32_t jal = caller + 16;
    const uint64_t polls = g_psx_irq_service_count;
    ASSERT_EQ(tr_dispatch_switch(&ctx, caller), 1);
    EXPECT_EQ(ctx.pc, callee);
    EXPECT_EQ(ctx.gpr[31], jal + 8);
    EXPECT_EQ(ctx.gpr[4], 5u);                        // the delay slot ran
    EXPECT_EQ(g_psx_irq_service_count - polls, 2u);   // the switch's poll and the JAL's
    EXPECT_EQ(g_psx_irq_service_pc, callee);
    ASSERT_EQ(tr_dispatch_switch(&ctx, callee), 1);
    EXPECT_EQ(ctx.pc, jal + 8);                       // JR RA: the guest return
    EXPECT_EQ(ctx.gpr[2], 10u);
    ASSERT_EQ(tr_dispatch_switch(&ctx, jal + 8), 1);  // the caller resumes after its call
    EXPECT_EQ(mailbox_word(0), 10u);
}

TEST_F(GameUnit, AForeignResumePcStartsTheFunctionFromItsFirstBlock) {
    const uint32_t leaf = suite().at("calls_leaf");
    Fn f = function_at("func", leaf);
    ASSERT_NE(f, nullptr);
    ctx.gpr[4] = 21;
    ctx.gpr[31] = 0x80012344u;
    ctx.pc = suite().at("calls_main") + 24;  // a label of another function
    f(&ctx);
    EXPECT_EQ(ctx.gpr[2], 42u);
    EXPECT_EQ(ctx.pc, 0x80012344u);
}

TEST_F(GameUnit, FunctionsThatShareCodeAreOneBodyWithEntryWrappers) {
    const uint32_t first = suite().at("calls_first_entry"), second = suite().at("calls_second_entry");
    EXPECT_NE(function_at("body", first), nullptr);
    Fn f1 = function_at("func", first), f2 = function_at("func", second);
    ASSERT_NE(f1, nullptr);
    ASSERT_NE(f2, nullptr);
    ctx.gpr[31] = 0x80012340u;
    ctx.gpr[4] = 1;
    f1(&ctx);
    EXPECT_EQ(ctx.gpr[2], 44u);  // (1 + 10) << 2
    EXPECT_EQ(ctx.pc, 0x80012340u);
    ctx.gpr[4] = 1;
    f2(&ctx);
    EXPECT_EQ(ctx.gpr[2], 84u);  // (1 + 20) << 2
}

TEST_F(GameUnit, StaticInitialiserAnnouncesTheContinuationModel) { EXPECT_EQ(g_psx_gen_cps, 1); }

TEST_F(GameUnit, KnownTargetWithoutCodeHasAMissStub) {
    const uint32_t data = suite().at("misses_data");
    ASSERT_EQ(tr_has_entry(data), 1);
    EXPECT_EQ(tr_has_entry(data + 4), 0);
    g_misses.clear();
    ASSERT_EQ(tr_dispatch_switch(&ctx, suite().at("misses_main")), 1);
    EXPECT_EQ(ctx.pc, data);  // the J left for the dispatcher
    ASSERT_EQ(tr_dispatch_switch(&ctx, data), 1);
    ASSERT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(g_misses[0].first, data);
    EXPECT_EQ(g_misses[0].second, data & 0x1FFFFFFFu);
}

TEST_F(GameUnit, HandlerBodyReturnCallsTheHandlerReturn) {
    Fn f = function_at("func", suite().at("calls_linked"));
    ASSERT_NE(f, nullptr);
    g_handler_returns.clear();
    ctx.gpr[31] = 0x80012348u;
    ctx.gpr[4] = 1;
    f(&ctx);
    EXPECT_EQ(ctx.gpr[2], 101u);
    EXPECT_EQ(ctx.pc, 0x80012348u);
    EXPECT_EQ(g_handler_returns, (std::vector<uint32_t>{0x80012348u}));  // pc = ra before the call
    g_handler_returns.clear();
    f = function_at("func", suite().at("calls_leaf"));
    ASSERT_NE(f, nullptr);
    f(&ctx);
    EXPECT_TRUE(g_handler_returns.empty());
}

TEST_F(GameUnit, SwitchAcceptsOnlyKseg0Forms) {
    const uint32_t entry = suite().at("alu_main");
    ASSERT_EQ(tr_has_entry(entry), 1);
    const uint64_t polls = g_psx_irq_service_count;
    for (uint32_t form : {entry & 0x1FFFFFFFu, (entry & 0x1FFFFFFFu) | 0xA0000000u}) {
        EXPECT_EQ(tr_has_entry(form), 0) << std::hex << form;
        EXPECT_EQ(tr_dispatch_switch(&ctx, form), 0) << std::hex << form;
    }
    EXPECT_EQ(g_psx_irq_service_count, polls);
}

// The switch's case list, read from the generated source.
std::set<uint32_t> switch_cases() {
    std::ifstream f(RECOMP_SUITE_SOURCE);
    std::string line;
    bool in_switch = false;
    std::set<uint32_t> cases;
    while (std::getline(f, line)) {
        if (line.rfind("int32_t tr_dispatch_switch", 0) == 0) in_switch = true;
        else if (in_switch && line.rfind("}", 0) == 0) break;
        else if (in_switch && line.find("case 0x") != std::string::npos)
            cases.insert((uint32_t)std::stoul(line.substr(line.find("0x")), nullptr, 16));
    }
    return cases;
}

TEST_F(GameUnit, MembershipAgreesWithTheSwitchForEveryWordOfTheText) {
    const std::set<uint32_t> cases = switch_cases();
    ASSERT_GT(cases.size(), 50u);
    const Program &p = suite();
    for (uint32_t a = p.load; a < p.load + p.text.size(); a += 4) {
        ASSERT_EQ(tr_has_entry(a), cases.count(a) ? 1 : 0) << std::hex << a;
        if (cases.count(a)) continue;
        const CpuContext before = ctx;
        const uint64_t polls = g_psx_irq_service_count;
        const uint64_t cycles = g_psx_cycles;
        ASSERT_EQ(tr_dispatch_switch(&ctx, a), 0) << std::hex << a;
        ASSERT_EQ(g_psx_irq_service_count, polls) << std::hex << a;
        ASSERT_EQ(g_psx_cycles, cycles) << std::hex << a;
        ASSERT_EQ(std::memcmp(&before, &ctx, sizeof ctx), 0) << std::hex << a;
    }
}

TEST_F(GameUnit, DivideEdgeValues) {
    ASSERT_EQ(differential(suite(), suite().at("muldiv_main")), "");
    // Eight words per pair: DIV lo, hi; DIVU lo, hi; MULT lo, hi; MULTU lo, hi.
    struct Row { uint32_t pair, div_lo, div_hi, divu_lo, divu_hi; } rows[] = {
        {0, 3, 1, 3, 1},                                    // 7 / 2
        {1, (uint32_t)-3, (uint32_t)-1, 0x7FFFFFFCu, 1},    // -7 / 2 truncates; 0xFFFFFFF9 / 2
        {2, 0x80000000u, 0, 0, 0x80000000u},                // 0x80000000 / -1
        {3, 0xFFFFFFFFu, 5, 0xFFFFFFFFu, 5},                // 5 / 0
        {4, 1, (uint32_t)-5, 0xFFFFFFFFu, (uint32_t)-5},    // -5 / 0
        {5, 1, 0, 1, 0},                                    // -1 / -1
    };
    for (const Row &r : rows) {
        EXPECT_EQ(mailbox_word(8 * r.pair + 0), r.div_lo) << r.pair;
        EXPECT_EQ(mailbox_word(8 * r.pair + 1), r.div_hi) << r.pair;
        EXPECT_EQ(mailbox_word(8 * r.pair + 2), r.divu_lo) << r.pair;
        EXPECT_EQ(mailbox_word(8 * r.pair + 3), r.divu_hi) << r.pair;
    }
}

}  // namespace
