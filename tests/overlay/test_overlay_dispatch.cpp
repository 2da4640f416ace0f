// Native overlay dispatch: candidates found through the cache, validated
// against the bytes in RAM, gated, run, and counted.
#include "core/irq.h"
#include "core/sched.h"
#include "core/threads.h"
#include "tests/irq/ram_vector.h"
#include "tests/overlay/test_overlay.h"

namespace overlay_test {
namespace {

class OverlayDispatch : public OverlayTest {};

TEST_F(OverlayDispatch, BelowTheFloorNothingMoves) {
    install("ovl_v10", v10_manifest());
    init();
    g_psx_overlay_base = 0x140000u;
    EXPECT_EQ(call(kFn), 0);
    const OverlayDispatchStats s = stats();
    EXPECT_EQ(s.interp_fallbacks, 0u);
    EXPECT_EQ(s.calls, 0u);
    EXPECT_EQ(s.crc_checks, 0u);
    int32_t checked = -1;
    psx_overlay_get_loader_status(nullptr, nullptr, &checked, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr);
    EXPECT_EQ(checked, 0);  // not even the index was searched
    EXPECT_EQ(psx_overlay_candidates_json(nullptr, 0), 0);
}

TEST_F(OverlayDispatch, FirstCallLoadsThePageLibraryAndRunsNatively) {
    install("ovl_v10", v10_manifest());
    init();
    ctx.gpr[a0] = 41;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 42u);
    EXPECT_EQ(ctx.pc, kHostRet);  // the continuation, as after a translated function
    const OverlayDispatchStats s = stats();
    EXPECT_EQ(s.calls, 1u);
    EXPECT_EQ(s.native_dispatches, 1u);
    EXPECT_EQ(s.gen_fastpath, 1u);  // the write sum has not moved since registration
    EXPECT_EQ(s.crc_checks, 0u);
    EXPECT_EQ(s.valid, 3);
    EXPECT_EQ(psx_overlay_get_in_progress(), 0u);
    int32_t found = 0;
    psx_overlay_get_loader_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, &found);
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(psx_overlay_has_candidate(kFn & 0x1FFFFFFFu));
    EXPECT_TRUE(psx_overlay_has_candidate(kFn2 & 0x1FFFFFFFu));
    EXPECT_FALSE(psx_overlay_has_candidate(0x130004u));
}

TEST_F(OverlayDispatch, NewestVersionFirstAndAStaleOneFallsBackThroughTheChain) {
    // Two builds of 0x80130000 in one page; the later one (higher name) is
    // registered second and wins. Its manifest CRC no longer matches RAM.
    install("ovl_v10", "F 80130000\nR 80130000 c\n", 1);
    install("ovl_v10b", "F 80130000\nR 80130000 c\n", 2);
    init();
    ctx.gpr[a0] = 1;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v1], 0xBu);  // the newer build ran
    OverlayDispatchStats s = stats();
    EXPECT_EQ(s.gen_fastpath, 1u);

    // Rewrite the second word: the newer build goes stale at its next call
    // and the walk takes the older one, whose own CRC is checked as well.
    psx_mem_write32(kFn + 4, addiu(v0, a0, 1));
    ctx.gpr[v1] = 0;
    ASSERT_EQ(call(kFn), 0);  // both stale: interpreted
    s = stats();
    EXPECT_EQ(s.crc_checks, 2u);
    EXPECT_EQ(s.crc_misses, 2u);
    EXPECT_EQ(s.invalidations, 2u);
    EXPECT_EQ(s.stale_blocked, 2u);
    EXPECT_EQ(s.valid, 0);
    EXPECT_EQ(s.interp_fallbacks, 1u);
    EXPECT_EQ(cand(0).state, 1);
    EXPECT_EQ(cand(1).state, 1);
    EXPECT_EQ(cand(1).chain, 0);
}

TEST_F(OverlayDispatch, OnlyTheNewerStaleOneFallsBackToTheOlder) {
    install("ovl_v10", "F 80130000\nR 80130000 c\n", 1);
    install("ovl_v10b", "F 80130000 0badc0de\nR 80130000 c\n", 2);  // stale from the start
    init();
    ctx.gpr[a0] = 1;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 2u);
    EXPECT_EQ(ctx.gpr[v1], 0u);  // the older build ran
    const OverlayDispatchStats s = stats();
    EXPECT_EQ(s.crc_checks, 1u);
    EXPECT_EQ(s.crc_misses, 1u);
    EXPECT_EQ(s.invalidations, 0u);  // it was never valid
    EXPECT_EQ(s.stale_blocked, 1u);
    EXPECT_EQ(s.gen_fastpath, 1u);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.native_dispatches, 1u);
    EXPECT_EQ(s.interp_fallbacks, 0u);
}

TEST_F(OverlayDispatch, BytesChangedThenRestoredRevalidate) {
    install("ovl_v10", v10_manifest());
    init();
    ASSERT_EQ(call(kFn), 1);
    const uint32_t word = addiu(v0, a0, 1);
    psx_mem_write32(kFn, addiu(v0, a0, 2));
    EXPECT_EQ(at(kFn).state, 0);  // a store into code that is not running changes nothing yet
    EXPECT_EQ(call(kFn), 0);
    EXPECT_EQ(at(kFn).state, 1);
    psx_mem_write32(kFn, word);
    ctx.gpr[a0] = 9;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 10u);
    const OverlayDispatchStats s = stats();
    EXPECT_EQ(s.calls, 2u);
    EXPECT_EQ(s.native_dispatches, 2u);
    EXPECT_EQ(s.gen_fastpath, 1u);
    EXPECT_EQ(s.crc_checks, 2u);
    EXPECT_EQ(s.crc_misses, 1u);
    EXPECT_EQ(s.invalidations, 1u);
    EXPECT_EQ(s.revalidations, 1u);
    EXPECT_EQ(s.stale_blocked, 1u);
    EXPECT_EQ(s.interp_fallbacks, 1u);
    EXPECT_EQ(s.valid, 3);
    EXPECT_EQ(s.last_crc, at(kFn).crc);
}

// Refusals of a valid candidate, one process per row.
struct GateRow {
    const char *name;
    const char *fixture;
    void (*arrange)(OverlayCandidate &c);
    int32_t result;
    uint64_t would_run, block_hits, native, fallbacks, calls;
};

void PrintTo(const GateRow &r, std::ostream *os) { *os << r.name; }

class OverlayDispatchGating : public OverlayTest, public ::testing::WithParamInterface<GateRow> {};

TEST_P(OverlayDispatchGating, RefusesOrRuns) {
    const GateRow &r = GetParam();
    const std::string lib = install(r.fixture, v10_manifest());
    init();
    ASSERT_EQ(psx_overlay_lookup(kPage), -1);
    psx_overlay_load_dll(lib.c_str());
    ASSERT_GE(psx_overlay_lookup(kPage), 0) << psx_overlay_last_message();
    r.arrange(cand(psx_overlay_lookup(kPage)));
    const OverlayDispatchStats before = stats();
    ctx.gpr[a0] = 5;
    EXPECT_EQ(call(kFn), r.result);
    const OverlayDispatchStats s = stats();
    EXPECT_EQ(s.would_run - before.would_run, r.would_run);
    EXPECT_EQ(s.block_hits - before.block_hits, r.block_hits);
    EXPECT_EQ(s.native_dispatches - before.native_dispatches, r.native);
    EXPECT_EQ(s.interp_fallbacks - before.interp_fallbacks, r.fallbacks);
    EXPECT_EQ(s.calls - before.calls, r.calls);
    // A refused call leaves no recent-call entry.
    char buf[4096];
    ASSERT_GT(psx_overlay_native_ring_json(buf, sizeof buf), 0);
    const std::string ring(buf);
    EXPECT_EQ(ring.find("\"addr\":\"0x00130000\"") != std::string::npos, r.calls != 0) << ring;
}

void nothing(OverlayCandidate &) {}
void native_off(OverlayCandidate &) { psx_overlay_set_native_exec(0); }
void blocked(OverlayCandidate &) { psx_overlay_native_block_add(0x00130000u); }
void device(OverlayCandidate &c) { c.device = 1; }

INSTANTIATE_TEST_SUITE_P(
    Rows, OverlayDispatchGating,
    ::testing::Values(GateRow{"runs", "ovl_v10", nothing, 1, 0, 0, 1, 0, 1},
                      GateRow{"native_off", "ovl_v10", native_off, 0, 1, 0, 0, 1, 0},
                      GateRow{"block_list", "ovl_v10", blocked, 0, 1, 1, 0, 1, 0},
                      GateRow{"device_flag", "ovl_v10", device, 0, 0, 0, 0, 1, 0},
                      // Ran, but asked for the interpreter: taken back.
                      GateRow{"fallback", "ovl_fallback", nothing, 0, 0, 0, 0, 1, 1}),
    [](const ::testing::TestParamInfo<GateRow> &i) { return std::string(i.param.name); });

TEST_F(OverlayDispatch, FallbackSlotRecordsItsArguments) {
    install("ovl_fallback", "F 80130000\nR 80130000 c\n");
    init();
    EXPECT_EQ(call(kFn), 0);
    uint32_t a = 0, b = 0;
    uint64_t n = 0;
    psx_overlay_get_fallback_info(&a, &b, &n);
    EXPECT_EQ(a, 0x11u);
    EXPECT_EQ(b, 0x22u);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(g_psx_overlay_fallback, 0u);
    EXPECT_EQ(stats().native_dispatches, 0u);
}

TEST_F(OverlayDispatch, BlockListEntryMatchesTheKseg0Address) {
    EXPECT_EQ(psx_overlay_native_block_add(0x80098000u), 1);
    EXPECT_EQ(psx_overlay_native_block_add(0x00098000u), 1);  // the same physical address
    uint32_t list[4] = {};
    EXPECT_EQ(psx_overlay_native_block_list(list, 4), 1);
    EXPECT_EQ(list[0], 0x98000u);
    for (uint32_t i = 1; i < 64; i++) EXPECT_EQ(psx_overlay_native_block_add(0x1000u * i), (int32_t)i + 1);
    EXPECT_EQ(psx_overlay_native_block_add(0x200000u), -1);
    psx_overlay_native_block_clear();
    EXPECT_EQ(psx_overlay_native_block_list(nullptr, 0), 0);
}

TEST_F(OverlayDispatch, GateBudgetRateLimitCdromSkipAndDefer) {
    // Post-call pump with a budget of 1000 cycles: two calls in a row pump once.
    install("ovl_v10", v10_manifest());
    init();
    psx_overlay_irq_set_gate(1000, 0, 0, 1);
    const uint64_t n0 = g_psx_irq_service_count;
    ASSERT_EQ(call(kFn3), 1);
    ASSERT_EQ(call(kFn3), 1);
    EXPECT_EQ(g_psx_irq_service_count - n0, 1u);
    uint64_t skipped = 0;
    psx_overlay_irq_get_suppress(nullptr, nullptr, &skipped);
    EXPECT_EQ(skipped, 1u);
    // 1000 cycles later the next call pumps again.
    __atomic_store_n(&g_psx_cycles, g_psx_cycles + 1000, __ATOMIC_RELAXED);
    ASSERT_EQ(call(kFn3), 1);
    EXPECT_EQ(g_psx_irq_service_count - n0, 2u);

    // Rate limit 3: six checks, two run.
    psx_overlay_irq_set_gate(0, 0, 0, 0);
    psx_overlay_irq_set_suppress(1, 3);
    uint64_t n1 = g_psx_irq_service_count;
    for (int i = 0; i < 6; i++) g_psx_overlay_abi_table.irq_check(&ctx);
    EXPECT_EQ(g_psx_irq_service_count - n1, 2u);
    psx_overlay_irq_get_suppress(nullptr, nullptr, &skipped);
    EXPECT_EQ(skipped, 4u);
    // Suppressed with no rate: every check skipped.
    psx_overlay_irq_set_suppress(1, 0);
    n1 = g_psx_irq_service_count;
    g_psx_overlay_abi_table.irq_poll(&ctx, kFn);
    EXPECT_EQ(g_psx_irq_service_count, n1);
    psx_overlay_irq_set_suppress(0, 0);

    // CD-ROM only pending and enabled: skipped.
    psx_overlay_irq_set_gate(0, 1, 0, 0);
    g_psx_i_stat = 4;
    g_psx_i_mask = 4;
    n1 = g_psx_irq_service_count;
    g_psx_overlay_abi_table.irq_check(&ctx);
    EXPECT_EQ(g_psx_irq_service_count, n1);
    psx_overlay_irq_get_suppress(nullptr, nullptr, &skipped);
    EXPECT_EQ(skipped, 1u);

    // Deferred: the check runs with bit 2 hidden (interrupts off in SR, so
    // nothing is delivered) and bit 2 is back afterwards.
    psx_overlay_irq_set_gate(0, 0, 1, 0);
    g_psx_i_stat = 4 | 1;
    g_psx_i_mask = 0;
    n1 = g_psx_irq_service_count;
    g_psx_overlay_abi_table.irq_check(&ctx);
    EXPECT_EQ(g_psx_irq_service_count - n1, 1u);
    EXPECT_EQ(g_psx_i_stat, 5u);
}

// psx_overlay_init in a child with the given environment; its last message.
std::string init_message(const std::vector<std::pair<const char *, const char *>> &env, const std::string &root,
                         std::string *blocked = nullptr) {
    int p[2];
    if (pipe(p) != 0) return "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(p[0]);
        for (const auto &e : env) setenv(e.first, e.second, 1);
        psx_overlay_init(root.c_str(), "game");
        std::string out = psx_overlay_last_message();
        uint32_t list[64];
        const int32_t n = psx_overlay_native_block_list(list, 64);
        out += "|";
        for (int32_t i = 0; i < n; i++) out += hex8(list[i]) + ",";
        int32_t on = 0;
        uint32_t rate = 0;
        psx_overlay_irq_get_suppress(&on, &rate, nullptr);
        out += "|" + std::to_string(on) + "," + std::to_string(rate) + "," +
               std::to_string(psx_overlay_get_native_exec()) + "," + std::to_string(psx_overlay_get_diff_mode()) +
               "," + std::to_string(psx_overlay_active());
        if (write(p[1], out.data(), out.size()) < 0) _exit(2);
        _exit(0);
    }
    close(p[1]);
    std::string got;
    char buf[512];
    ssize_t n;
    while ((n = read(p[0], buf, sizeof buf)) > 0) got.append(buf, (size_t)n);
    close(p[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (blocked) *blocked = got;
    return got;
}

TEST_F(OverlayDispatch, SetUpSwitchesAndTheirMessages) {
    struct Row {
        std::vector<std::pair<const char *, const char *>> env;
        const char *expect;  // message|blocked|suppress,rate,native,diff,active
    };
    const Row rows[] = {
        {{}, "sljit tier DISABLED (emitter bug; gcc>interp). PSX_SLJIT_ENABLE=1 to re-enable||0,0,1,0,1"},
        {{{"PSX_NATIVE_BLOCK", "0x98000, zz ,0"}},
         "PSX_NATIVE_BLOCK seeded 1 native-block entry from '0x98000, zz ,0'|00098000,|0,0,1,0,1"},
        {{{"PSX_NATIVE_BLOCK", "0x80098000,\t0100 ,0, 12"}},
         "PSX_NATIVE_BLOCK seeded 3 native-block entries from '0x80098000,\t0100 ,0, 12'|00098000,00000040,0000000c,|"
         "0,0,1,0,1"},
        {{{"PSX_OVERLAY_NATIVE_OFF", "1"}}, "PSX_OVERLAY_NATIVE_OFF set: native overlay exec OFF from boot||0,0,0,0,1"},
        {{{"PSX_OVERLAY_NATIVE_OFF", "0"}}, "sljit tier DISABLED (emitter bug; gcc>interp). PSX_SLJIT_ENABLE=1 to "
                                            "re-enable||0,0,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_SUPPRESS", "yes"}, {"PSX_OVERLAY_IRQ_RATELIMIT", "5"}},
         "PSX_OVERLAY_IRQ_SUPPRESS set: native overlay IRQ checks suppressed from boot||1,0,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_RATELIMIT", "abc"}},
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 1 call(s)||1,1,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_RATELIMIT", "0x10"}},
         "PSX_OVERLAY_IRQ_RATELIMIT set: native overlay IRQ checks every 16 call(s)||1,16,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_BUDGET", "-1"}},
         "PSX_OVERLAY_IRQ_BUDGET set: native overlay IRQ checks every 4294967295 guest cycle(s)||0,0,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_NO_CDROM", "1"}},
         "PSX_OVERLAY_IRQ_NO_CDROM set: native overlay CDROM-only IRQ checks suppressed||0,0,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_DEFER_CDROM", "1"}},
         "PSX_OVERLAY_IRQ_DEFER_CDROM set: native overlay CDROM IRQ delivery deferred||0,0,1,0,1"},
        {{{"PSX_OVERLAY_IRQ_POST_PUMP", "1"}},
         "PSX_OVERLAY_IRQ_POST_PUMP set: native overlay dispatch-return IRQ pump enabled||0,0,1,0,1"},
        {{{"PSX_OVERLAY_DIFF", "1"}}, "PSX_OVERLAY_DIFF set: native/interp shadow diff ON from boot||0,0,1,1,1"},
    };
    for (const Row &r : rows) EXPECT_EQ(init_message(r.env, root), r.expect);
}

TEST_F(OverlayDispatch, GameIdMustBeAPlainName) {
    const char *bad[] = {"../x", "a/b", "a\\b", "..", "", "tab\there",
                         "0123456789012345678901234567890123456789012345678901234567890123"};
    for (const char *id : bad) {
        const pid_t pid = fork();
        if (pid == 0) {
            psx_overlay_init(root.c_str(), id);
            _exit(psx_overlay_active() == 0 &&
                          std::strstr(psx_overlay_last_message(), "native overlay tier inactive") != nullptr
                      ? 0
                      : 1);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << id;
    }
    psx_overlay_init(root.c_str(), "SLUS_012.34");
    EXPECT_EQ(psx_overlay_active(), 1);
}

// JIT code registered by hand for the CPS rows: it must never be chosen.
int g_jit_runs = 0;
void jit_code(CpuContext *ctx) {
    g_jit_runs++;
    ctx->pc = ctx->gpr[31];
}

TEST_F(OverlayDispatch, CpsPathEntersALibraryCandidateAtItsResumePc) {
    install("ovl_v10", v10_manifest());
    init();
    g_psx_gen_cps = 1;
    ASSERT_EQ(call(kFn3), 1);  // loads the library
    // An address no candidate covers: outcome 0, ci -1, none in range.
    psx_overlay_cps_probe_arm(0x80130400u);
    EXPECT_EQ(call(0x80130400u), 0);
    uint32_t addr = 0, chosen = 1;
    uint64_t count = 0;
    int32_t ci = 0, nr = 0, crc = 0, outcome = 0, in_range = 9;
    psx_overlay_cps_probe_get(&addr, &count, &chosen, &ci, &nr, &crc, &outcome, &in_range);
    EXPECT_EQ(addr, 0x130400u);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(chosen, 0u);
    EXPECT_EQ(ci, -1);
    EXPECT_EQ(nr, -1);
    EXPECT_EQ(crc, -1);
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(in_range, 0);

    // A resume point inside func_80130000's range (its delay slot).
    psx_overlay_cps_probe_arm(0x80130004u);
    ctx.gpr[a0] = 3;
    const uint64_t calls0 = stats().calls;
    EXPECT_EQ(call(0x80130004u), 1);
    EXPECT_EQ(ctx.gpr[v0], 4u);
    EXPECT_EQ(stats().calls, calls0 + 1);
    psx_overlay_cps_probe_get(nullptr, &count, &chosen, &ci, &nr, &crc, &outcome, &in_range);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(chosen, 0x130000u);
    EXPECT_EQ(ci, psx_overlay_lookup(0x130000u));
    EXPECT_EQ(nr, 1);
    EXPECT_EQ(crc, 1);
    EXPECT_EQ(outcome, 2);
    EXPECT_EQ(in_range, 1);
    char buf[256];
    ASSERT_GT(psx_overlay_native_ring_json(buf, sizeof buf), 0);
    EXPECT_NE(std::string(buf).find("\"addr\":\"0x80130004\""), std::string::npos) << buf;

    // A JIT candidate covering another resume point is never entered there:
    // its code starts at its head whatever ctx pc says.
    psx_overlay_register_jit_candidate(0x130300u, jit_code, 0x130300u, 0x40u, 0);
    psx_overlay_cps_probe_arm(0x80130308u);
    EXPECT_EQ(call(0x80130308u), 0);
    EXPECT_EQ(g_jit_runs, 0);
    psx_overlay_cps_probe_get(nullptr, nullptr, nullptr, &ci, nullptr, nullptr, &outcome, nullptr);
    EXPECT_EQ(ci, -1);
    EXPECT_EQ(outcome, 0);
}

TEST_F(OverlayDispatch, CpsPathIsOffWithoutTheFlag) {
    install("ovl_v10", v10_manifest());
    init();
    g_psx_gen_cps = 0;
    ASSERT_EQ(call(kFn3), 1);
    EXPECT_EQ(call(0x80130004u), 0);
}

TEST_F(OverlayDispatch, RegistrationRefusesRangesPastRam) {
    struct Row {
        uint32_t start, len;
        bool taken;
    } rows[] = {
        {0x130300u, 0x40u, true},         {0x1FFFF0u, 0x10u, true},  {0x1FFFF0u, 0x11u, false},
        {0x200000u, 4u, false},           {0x130300u, 0u, false},    {0x80130300u, 0x40u, true},
        {0x00000000u, 0x200000u, true},   {0x00000004u, 0x200000u, false},
        {0x9FC00000u, 4u, false},
    };
    uint32_t n = g_psx_overlay_candidate_count;
    for (const Row &r : rows) {
        psx_overlay_register_jit_candidate(0x130300u, jit_code, r.start, r.len, 0);
        const uint32_t now = g_psx_overlay_candidate_count;
        EXPECT_EQ(now - n, r.taken ? 1u : 0u) << std::hex << r.start << " " << r.len;
        n = now;
    }
    // Every accepted one validates without reading past the RAM image.
    psx_mem_mark_interp_pages(0x130000u, 0x1000);
    g_psx_overlay_base = 0x100000u;
    EXPECT_EQ(psx_overlay_dispatch(&ctx, 0x80130300u), 1);
}

TEST_F(OverlayDispatch, LibraryRangesPastRamLeaveTheFunctionUnregistered) {
    install("ovl_v10", "F 80130000\nR 801FF000 2000\nF 80130100\nR 80130100 c\nF 80130200\nR 00200000 4\n");
    psx_overlay_load_dll((dir + "/00130000_00000001.so").c_str());
    uint32_t unregistered = 0;
    psx_overlay_get_loader_counters(nullptr, nullptr, &unregistered, nullptr, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
    EXPECT_EQ(unregistered, 2u);
    EXPECT_EQ(g_psx_overlay_candidate_count, 1u);
    EXPECT_EQ(cand(0).address, 0x130100u);
}

TEST_F(OverlayDispatch, DeepNestingKeepsTheOutermostEntryOnTheActiveStack) {
    // 66 native calls nested through slot 0 (two deeper than the stack),
    // then the outermost stores into its own code: it must die.
    install("ovl_nested", "F 80130000\nR 80130000 c\n");
    init();
    psx_mem_write32(kFlag, 0);
    ctx.gpr[a0] = 0;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(psx_mem_read32(kFlag), 66u);
    EXPECT_EQ(stats().calls, 67u);
    EXPECT_EQ(cand(0).state, 2);
    uint32_t blacklisted = 0;
    psx_overlay_get_validation_counters(nullptr, &blacklisted, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(blacklisted, 1u);
    EXPECT_EQ(psx_overlay_get_in_progress(), 0u);
    // Dead: the next call interprets.
    EXPECT_EQ(call(kFn), 0);
}

TEST_F(OverlayDispatch, SlotZeroRunsGuestCodeAndComesBack) {
    install("ovl_call_guest", "F 80130000\nR 80130000 c\n");
    init();
    // a1 = the interpreted leaf at 0x80130100 (v1 = 7).
    ctx.gpr[a1] = kFn2;
    ctx.gpr[v0] = 100;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v1], 7u);
    EXPECT_EQ(ctx.gpr[v0], 101u);
    EXPECT_EQ(ctx.pc, kHostRet);
}

TEST_F(OverlayDispatch, ALongJumpOutOfNativeCodeRestoresTheActiveStack) {
    // An interrupt handler (interpreted) calls native code that leaves the
    // handler through slot 8, a long jump to the handler's jump point. The
    // abandoned native call must not stay on the active stack: a later
    // store into its code by anyone else would kill it.
    install("ovl_handler_return", "F 80130000\nR 80130000 c\n");
    init();
    ASSERT_EQ(call(kFn), 1);  // loads it (outside a handler slot 8 does nothing)
    constexpr uint32_t kHandler = 0x80150000u;
    guest::poke(kHandler, {lui(t0, 0x8014), sw(zero, 0, t0), jal(kFn), nop(), addiu(t1, zero, 1), sw(t1, 0, t0),
                           0x401A7000u /* mfc0 k0, EPC */, jr(k0), 0x42000010u /* rfe */});
    psx_mem_mark_interp_pages(0x150000u, 0x1000);
    irq_test::install_ram_vector(kHandler);
    psx_mem_write32(kFlag, 7);
    g_psx_i_stat = 1;
    g_psx_i_mask = 1;
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_attention_set();
    psx_irq_poll(&ctx, 0x80130F00u);
    EXPECT_EQ(psx_mem_read32(kFlag), 1u);  // the handler went on after the call and returned
    EXPECT_EQ(stats().calls, 2u);
    EXPECT_EQ(psx_overlay_get_in_progress(), 0u);
    EXPECT_EQ(cand(0).state, 0);
    psx_mem_write32(kFn + 8, 1);
    EXPECT_EQ(cand(0).state, 0);  // not running: only stale at its next call
    EXPECT_EQ(call(kFn), 0);
    EXPECT_EQ(cand(0).state, 1);
}

TEST_F(OverlayDispatch, GuestAddressesOfAnyValueNeverIndexOutsideRam) {
    install("ovl_v10", v10_manifest());
    init();
    g_psx_gen_cps = 1;
    ASSERT_EQ(call(kFn), 1);
    psx_overlay_cps_probe_arm(0x1FFFFFFCu);
    const uint32_t addresses[] = {0xFFFFFFFCu, 0x1FFFFFFFu, 0x00800000u, 0x80330000u /* mirror of 0x130000 */,
                                  0x9FC00000u, 0x1F800000u, 0x80200000u, 0x801FFFFCu, 0x00000004u, 0x7FFFFFFFu};
    for (const uint32_t a : addresses) {
        EXPECT_EQ(call(a), 0) << std::hex << a;
        EXPECT_EQ(psx_overlay_try_native_call(&ctx, a), 0) << std::hex << a;
    }
    psx_overlay_note_ram_write(0x1FFFFFFFu, 4);
    EXPECT_EQ(at(kFn).state, 0);
}

TEST_F(OverlayDispatch, AThreadSwitchFromNativeCodeRestoresTheActiveStack) {
    // Thread A (interpreted) calls native code that switches to thread B
    // through slot 5: a long jump to the scheduler loop abandons the native
    // call. B sets the flag to 1 and switches back; A goes on after its call,
    // sets 2 and ends; B ends.
    install("ovl_switch", "F 80130000\nR 80130000 c\n");
    init();
    ctx.gpr[ra] = kHostRet;
    ASSERT_EQ(call(kFn3 - 0x100u), 0);  // searches the page: loads the library
    ASSERT_GE(psx_overlay_lookup(kPage), 0) << psx_overlay_last_message();
    constexpr uint32_t kPcb = 0x80001000u, kTcbA = 0x80002000u, kTcbB = 0x800020C0u;
    constexpr uint32_t kThreadA = 0x80150000u, kThreadB = 0x80151000u;
    psx_mem_write32(0x108, kPcb);
    psx_mem_write32(kPcb, kTcbA);
    psx_mem_write32(0x110, 0x80002000u);
    psx_mem_write32(0x114, 2 * 192);
    for (const auto &[tcb, entry] : {std::pair{kTcbA, kThreadA}, std::pair{kTcbB, kThreadB}}) {
        psx_mem_write32(tcb, PSX_TCB_STATUS_IN_USE);
        psx_mem_write32(tcb + PSX_TCB_OFF_RESUME_PC, entry);
        psx_mem_write32(tcb + 8 + 4 * 29, tcb == kTcbA ? 0x801FF000u : 0x801FE000u);
        psx_mem_write32(tcb + 8 + 4 * 31, 0);
        psx_mem_write32(tcb + PSX_TCB_OFF_SR, 0x404);
    }
    psx_mem_write32(kFlag + 0x10, kTcbB);
    guest::poke(kThreadA, {addu(s7, ra, zero), jal(kFn), nop(), lui(t0, 0x8014), addiu(t1, zero, 2), sw(t1, 0, t0),
                           jr(s7), nop()});
    guest::poke(kThreadB, {addu(s7, ra, zero), lui(t0, 0x8014), addiu(t1, zero, 1), sw(t1, 0, t0), lui(a1, 0x8000),
                           ori(a1, a1, 0x2000), jal(kThreadB + 0x100), nop(), jr(s7), nop()});
    // ChangeThread(a1): its caller resumes at ra.
    guest::poke(kThreadB + 0x100, {addiu(a0, zero, 3), 0x0000000Cu /* syscall */, jr(ra), nop()});
    psx_mem_mark_interp_pages(0x150000u, 0x2000);
    psx_mem_write32(kFlag, 0);
    psx_sched_run(&ctx);
    EXPECT_EQ(psx_mem_read32(kFlag), 2u);
    EXPECT_EQ(stats().calls, 1u);
    EXPECT_EQ(psx_overlay_get_in_progress(), 0u);
    EXPECT_EQ(at(kFn).state, 0);
    psx_mem_write32(kFn + 8, 1);
    EXPECT_EQ(at(kFn).state, 0);  // not running: only stale at its next call
}

TEST_F(OverlayDispatch, DebugTextsParseAtEveryBufferSize) {
    install("ovl_v10", v10_manifest());
    init();
    for (int i = 0; i < 5; i++) ASSERT_EQ(call(kFn3), 1);
    ASSERT_EQ(call(kFn), 1);
    EXPECT_GT(jq_every_size(psx_overlay_native_ring_json, 1200), 100);
    EXPECT_GT(jq_every_size(psx_overlay_candidates_json, 800), 100);
    char buf[4096];
    ASSERT_GT(psx_overlay_native_ring_json(buf, sizeof buf), 0);
    // Newest first.
    const std::string ring(buf);
    EXPECT_EQ(ring.rfind("{\"native_exec\":1,\"calls_total\":6,\"would_run\":0,\"in_progress\":\"0x00000000\","
                         "\"recent\":[{\"addr\":\"0x00130000\",",
                         0),
              0u)
        << ring;
    ASSERT_GT(psx_overlay_candidates_json(buf, sizeof buf), 0);
    char one[200];
    std::snprintf(one, sizeof one,
                  "{\"addr\":\"0x00130000\",\"state\":0,\"nranges\":1,\"crc\":\"0x%08X\",\"live\":\"0x%08X\",\"match\":1,"
                  "\"val_gen\":0,\"gen\":0,\"dll\":0,\"diff_passes\":0}",
                  psx_crc32(g_psx_ram + kPage, 12), psx_crc32(g_psx_ram + kPage, 12));
    EXPECT_NE(std::string(buf).find(one), std::string::npos) << buf;
}

}  // namespace
}  // namespace overlay_test
