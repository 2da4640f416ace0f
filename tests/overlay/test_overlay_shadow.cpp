// The write hook, the shadow diff against the interpreter, and the register
// fingerprints. The guest code of each candidate runs interpreted in the
// shadow run's first half; the guest always goes on with that result.
#include "core/interp.h"
#include "core/mixed.h"
#include "core/irq.h"
#include "core/sched.h"
#include "devices/dma.h"
#include "tests/irq/ram_vector.h"
#include "tests/overlay/test_overlay.h"

namespace overlay_test {
namespace {

// Checks the loader and its diff mode from outside: each test installs a library with its
// manifest, calls the guest address, then reads candidate state, counters and records. In diff
// mode one call runs the guest code twice, interpreted first and then natively from the same
// starting snapshot. The returned registers alone therefore cannot tell which path ran, and the
// tests lean on the counters for that.
class OverlayShadow : public OverlayTest {
protected:
    // A null pointer is passed for each figure a test does not need. Callers preset their
    // variables to the wrong value where it matters, for example calls = 1 before expecting 0, so
    // that an untouched output cannot pass.
    static void shadow(uint64_t *calls, uint64_t *div, uint64_t *skipped, uint32_t *records) {
        psx_overlay_shadow_stats(calls, div, skipped, records);
    }
};

TEST_F(OverlayShadow, ACandidateStoringIntoItsOwnRangeIsDeadAfterThatRun) {
    // In the manifest, F gives the entry and R a start and a length in hex: c is 12 bytes, three
    // instructions, so the range is 0x80130000 to 0x8013000B.
    install("ovl_self_store", "F 80130000\nR 80130000 c\n");
    init();
    // Gives the store an instruction address to be blamed on; the loader counters below must
    // report this same value.
    psx_note_store_pc(0x80130000u);
    ctx.gpr[a0] = 1;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 2u);  // the killed run finishes
    EXPECT_EQ(cand(0).state, 2);
    uint32_t pc = 0, addr = 0, size = 0;
    psx_overlay_get_loader_counters(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &pc, &addr, &size, nullptr,
                                    nullptr);
    EXPECT_EQ(pc, 0x80130000u);
    // 0x80130004 without its segment bits, at offset 4 of the 12-byte range, so the write counts
    // as self-modification.
    EXPECT_EQ(addr, 0x130004u);  // as the bus hands it over
    EXPECT_EQ(size, 4u);
    EXPECT_STREQ(psx_overlay_last_message(), "blacklist self-mod entry 0x00130000 (write 0x00130004)");
    EXPECT_EQ(psx_overlay_valid_count(), 0);
    EXPECT_EQ(call(kFn), 0);  // never entered again
    EXPECT_EQ(cand(0).state, 2);
}

TEST_F(OverlayShadow, AStoreIntoANonRunningCandidateMarksItStaleAtItsNextCall) {
    install("ovl_v10", v10_manifest());
    init();
    ASSERT_EQ(call(kFn), 1);
    // One byte is enough to change the range's CRC. The store itself leaves the state at 0; the
    // mismatch is found only when the next call checks the candidate, which then returns 0 and
    // marks it 1.
    psx_mem_write8(kFn + 1, 0x11);
    EXPECT_EQ(at(kFn).state, 0);
    EXPECT_EQ(at(kFn2).state, 0);
    EXPECT_EQ(call(kFn), 0);
    EXPECT_EQ(at(kFn).state, 1);
    EXPECT_EQ(at(kFn2).state, 0);  // same page, other range: its CRC still matches
    ASSERT_EQ(call(kFn2), 1);
    EXPECT_EQ(at(kFn2).state, 0);
}

TEST_F(OverlayShadow, OffByOneGivesOneDivergenceAndTheInterpretersState) {
    // The installed library adds 2 where the guest code adds 1, so with a0 = 10 the two halves end
    // with 12 and 11 in v0.
    install("ovl_off_by_one", "F 80130000\nR 80130000 c\n");
    init();
    psx_overlay_set_diff_mode(1);
    ctx.gpr[a0] = 10;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 11u);  // the interpreter's result
    uint64_t calls = 0, div = 0, skipped = 0;
    uint32_t records = 0;
    shadow(&calls, &div, &skipped, &records);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(div, 1u);
    EXPECT_EQ(skipped, 0u);
    ASSERT_EQ(records, 1u);
    const OverlayShadowRecord *r = psx_overlay_shadow_record(0);
    // Shadow records are numbered from 1, although they are fetched by an index from 0.
    EXPECT_EQ(r->seq, 1u);
    EXPECT_EQ(r->addr, 0x130000u);
    EXPECT_EQ(r->reg, 2);
    EXPECT_EQ(r->reg_native, 12u);
    EXPECT_EQ(r->reg_interp, 11u);
    EXPECT_EQ(r->hi, 0u);
    EXPECT_EQ(r->lo, 0u);
    // -1 means that no RAM difference was found; the halves differ in register 2 alone.
    EXPECT_EQ(r->ram_off, -1);
    // A diverging run earns no pass, so it brings the candidate no nearer to running without its
    // shadow.
    EXPECT_EQ(cand(0).diff_passes, 0u);
    // The shadow run changes global switches for its native half. All must be back afterwards, or
    // later calls would run with native execution or interrupt checks in the wrong state.
    EXPECT_EQ(psx_overlay_in_shadow(), 0);
    EXPECT_EQ(psx_overlay_get_native_exec(), 1);
    int32_t suppress = 1;
    psx_overlay_irq_get_suppress(&suppress, nullptr, nullptr);
    EXPECT_EQ(suppress, 0);
    EXPECT_EQ(stats().calls, 0u);  // no native run outside the shadow

    char buf[1024];
    ASSERT_GT(psx_overlay_shadow_detail_json(buf, sizeof buf), 0);
    EXPECT_STREQ(buf,
                 "{\"captured\":1,\"addr\":\"0x00130000\",\"regs\":[{\"r\":2,\"name\":\"v0\",\"native\":\"0x0000000C\","
                 "\"interp\":\"0x0000000B\"}],\"hi\":{\"native\":\"0x00000000\",\"interp\":\"0x00000000\"},\"lo\":{"
                 "\"native\":\"0x00000000\",\"interp\":\"0x00000000\"}}");
    ASSERT_GT(psx_overlay_shadow_dump_json(buf, sizeof buf), 0);
    EXPECT_STREQ(buf,
                 "{\"diff_mode\":1,\"shadow_calls\":1,\"divergences\":1,\"skipped_device\":0,\"records\":[{\"seq\":1,"
                 "\"addr\":\"0x00130000\",\"reg\":2,\"reg_native\":\"0x0000000C\",\"reg_interp\":\"0x0000000B\",\"hi\":"
                 "0,\"lo\":0,\"ram_off\":-1,\"ram_native\":\"0x00000000\",\"ram_interp\":\"0x00000000\"}]}");
    EXPECT_GT(jq_every_size(psx_overlay_shadow_detail_json, 400), 100);
    EXPECT_GT(jq_every_size(psx_overlay_shadow_dump_json, 600), 100);
}

TEST_F(OverlayShadow, ThirtyTwoCleanPassesThenNativeWithoutShadow) {
    install("ovl_v10", v10_manifest());
    init();
    psx_overlay_set_diff_mode(1);
    // Calls 0 to 31 are shadowed and each adds a pass; call 32 finds 32 passes and goes straight
    // to native code. v0 is i + 1 on either path.
    for (int i = 0; i < 33; i++) {
        ctx.gpr[a0] = (uint32_t)i;
        ASSERT_EQ(call(kFn), 1);
        EXPECT_EQ(ctx.gpr[v0], (uint32_t)i + 1);
    }
    // div starts at 1 so that the 0 expected below must have been written by the call.
    uint64_t calls = 0, div = 1;
    shadow(&calls, &div, nullptr, nullptr);
    EXPECT_EQ(calls, 32u);
    EXPECT_EQ(div, 0u);
    EXPECT_EQ(at(kFn).diff_passes, 32u);
    EXPECT_EQ(stats().calls, 1u);  // the 33rd ran natively
}

TEST_F(OverlayShadow, AnIoReadSetsTheDeviceFlagForGood) {
    // lui t0, 0x1F80; lw t1, 0x1070(t0); addiu v0, a0, 1; jr ra; nop
    guest::poke(kFn, {lui(t0, 0x1F80), lw(t1, 0x1070, t0), addiu(v0, a0, 1), jr(ra), nop()});
    // Five instructions of four bytes make the 0x14 of the range. The third one still sets v0 = a0
    // + 1, so the interpreted result can be checked.
    install("ovl_v10", "F 80130000\nR 80130000 14\n");
    init();
    psx_overlay_set_diff_mode(1);
    ctx.gpr[a0] = 4;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 5u);
    uint64_t skipped = 0, calls = 0;
    shadow(&calls, nullptr, &skipped, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(skipped, 1u);
    EXPECT_EQ(cand(0).device, 1u);
    // With diff mode off a normal candidate would run natively. This one still returns 0, because
    // the device flag outlives the mode in which it was set, and the caller has to interpret.
    psx_overlay_set_diff_mode(0);
    EXPECT_EQ(call(kFn), 0);
    EXPECT_EQ(stats().calls, 0u);
}

TEST_F(OverlayShadow, ANativeHalfWaitingForAnInterruptIsEndedAndCountedAsADivergence) {
    // The guest code stands for a wait whose flag a VBlank handler sets in
    // the interpreted half: here it sets the flag itself. The native half
    // starts from the snapshot (flag clear) with interrupt checks off.
    guest::poke(kFn, {lui(t0, 0x8014), addiu(t1, zero, 1), sw(t1, 0, t0), addiu(v0, a0, 1), jr(ra), nop()});
    // 0x18 covers the six guest instructions.
    install("ovl_spin", "F 80130000\nR 80130000 18\n");
    init();
    psx_overlay_set_diff_mode(1);
    // The flag must be clear before the call, since the snapshot taken then is what the native
    // half sees. Were it already 1, the wait would end at once and nothing would be tested.
    psx_mem_write32(kFlag, 0);
    ctx.gpr[a0] = 1;
    ASSERT_EQ(call(kFn), 1);
    EXPECT_EQ(ctx.gpr[v0], 2u);
    EXPECT_EQ(psx_mem_read32(kFlag), 1u);  // the interpreter's RAM
    uint64_t div = 0;
    uint32_t records = 0;
    shadow(nullptr, &div, nullptr, &records);
    EXPECT_EQ(div, 1u);
    ASSERT_EQ(records, 1u);
    // A native half that was cut short has no final state to compare, so its record names neither
    // a register nor a RAM offset: both are -1.
    EXPECT_EQ(psx_overlay_shadow_record(0)->reg, -1);
    EXPECT_EQ(psx_overlay_shadow_record(0)->ram_off, -1);
    EXPECT_EQ(psx_overlay_in_shadow(), 0);
    EXPECT_EQ(psx_overlay_get_native_exec(), 1);
    // The native half is left in the middle, without its normal return. The in-progress entry and
    // the dispatch depth must be unwound all the same, or the next call would see a candidate
    // still running.
    EXPECT_EQ(psx_overlay_get_in_progress(), 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    // The native half polled the gate until its bound: skipped, none run.
    uint64_t skipped = 0;
    psx_overlay_irq_get_suppress(nullptr, nullptr, &skipped);
    EXPECT_GT(skipped, 4096u);
    EXPECT_EQ(cand(0).diff_passes, 0u);
}

TEST_F(OverlayShadow, NoShadowRunWhileACdromDmaIsInFlight) {
    install("ovl_v10", v10_manifest());
    init();
    psx_overlay_set_diff_mode(1);
    // CD-ROM channel: enabled, to RAM at 0x150000, 16 words, started.
    psx_mem_write32(0x1F8010F0u, 0x00008000u);
    // Address and size go in before the control word, because writing that one starts the
    // transfer.
    psx_mem_write32(0x1F8010B0u, 0x00150000u);
    psx_mem_write32(0x1F8010B4u, 0x00000010u);
    psx_mem_write32(0x1F8010B8u, 0x11000000u);
    // Guards the premise: if the transfer had already ended, the call below would be shadowed as
    // usual.
    ASSERT_EQ(psx_dma_transferring(), 1);
    ctx.gpr[a0] = 3;
    EXPECT_EQ(call(kFn), 0);  // interpreted by the caller
    uint64_t calls = 1;
    shadow(&calls, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 0u);
    // The refused call is counted as an interpreter fallback, not as a shadow call.
    EXPECT_EQ(stats().interp_fallbacks, 1u);
}

TEST_F(OverlayShadow, ALongJumpOutOfAShadowRunEndsIt) {
    // An interrupt handler calls a candidate in diff mode; its native half
    // leaves the handler through slot 8.
    install("ovl_handler_return", "F 80130000\nR 80130000 c\n");
    init();
    // Done before diff mode is switched on, so this first call stays out of the shadow count and
    // the one counted later is the handler's.
    ASSERT_EQ(call(kFn), 1);  // loads it (outside a handler slot 8 does nothing)
    psx_overlay_set_diff_mode(1);
    constexpr uint32_t kHandler = 0x80150000u;
    // The handler stores 0 in the flag, calls the candidate, then stores 1. It returns through k0
    // with rfe in the delay slot, which restores the interrupt state as the jump is taken.
    guest::poke(kHandler, {lui(t0, 0x8014), sw(zero, 0, t0), jal(kFn), nop(), addiu(t1, zero, 1), sw(t1, 0, t0),
                           0x401A7000u /* mfc0 k0, EPC */, jr(k0), 0x42000010u /* rfe */});
    psx_mem_mark_interp_pages(0x150000u, 0x1000);
    irq_test::install_ram_vector(kHandler);
    g_psx_i_stat = 1;
    g_psx_i_mask = 1;
    // 0x401 is the current interrupt enable (bit 0) and the mask bit for the hardware interrupt
    // line (bit 10). Together with bit 0 in both I_STAT and I_MASK it lets the poll deliver the
    // interrupt.
    ctx.cop0[PSX_COP0_SR] = 0x401;
    psx_irq_attention_set();
    psx_irq_poll(&ctx, 0x80130F00u);
    // The handler cleared the flag first, so a 1 shows that it went on past the call after the
    // shadow run was ended.
    EXPECT_EQ(psx_mem_read32(kFlag), 1u);
    uint64_t calls = 0;
    shadow(&calls, nullptr, nullptr, nullptr);
    EXPECT_EQ(calls, 1u);
    EXPECT_EQ(psx_overlay_in_shadow(), 0);
    EXPECT_EQ(psx_overlay_get_native_exec(), 1);
    int32_t suppress = 1;
    psx_overlay_irq_get_suppress(&suppress, nullptr, nullptr);
    EXPECT_EQ(suppress, 0);
}

// Covers the register fingerprints: a CRC before and after a run, kept in a ring and dumped as a
// JSON array, oldest first. The dump returns the number of entries written, or -1 when the file
// cannot be created.
class OverlayFingerprint : public OverlayTest {};

TEST_F(OverlayFingerprint, EmptyFileIsTwoBrackets) {
    const std::string path = root + "/overlay_fp.json";
    EXPECT_EQ(psx_overlay_fp_dump_json(path.c_str()), 0);
    EXPECT_EQ(slurp(path), "[]\n");
    EXPECT_EQ(psx_overlay_fp_dump_json((root + "/no/such/dir/fp.json").c_str()), -1);
}

// CRC-32 of r1-r31, HI, LO, built by hand from the register values.
uint32_t regs_crc(const uint32_t gpr[32], uint32_t hi, uint32_t lo) {
    // 33 words: 31 registers, HI and LO. r0 is left out.
    uint32_t r[33];
    std::memcpy(r, gpr + 1, 31 * 4);
    r[31] = hi;
    r[32] = lo;
    return psx_crc32(r, sizeof r);
}

TEST_F(OverlayFingerprint, BlockRunnerRecordsNativeAndInterpretedRuns) {
    const std::string lib = install("ovl_v10", v10_manifest());
    init();
    psx_overlay_load_dll(lib.c_str());  // the runner fingerprints addresses that have a candidate
    g_psx_overlay_base = 0x100000u;
    // A different value in each register, so that a swapped or skipped one changes the CRC. a0
    // (r4) holds 0x104, hence the 0x105 expected in v0.
    for (int r = 1; r < 32; r++) ctx.gpr[r] = 0x100u + (uint32_t)r;
    ctx.gpr[ra] = kHostRet;
    ctx.hi = 0xAAAA0000u;
    ctx.lo = 0x5555u;
    uint32_t in[32];
    // Copied after ra, HI and LO are set and before the run, to give the expected "in" CRC.
    std::memcpy(in, ctx.gpr, sizeof in);
    // Read before the run, since the first record must carry the cycle at its start.
    const uint64_t cycle0 = psx_sched_now();
    // Native through the block runner.
    ASSERT_EQ(psx_interp_run_block(&ctx, kFn, 0), 1);
    EXPECT_EQ(ctx.gpr[v0], 0x105u);
    uint32_t out[32];
    std::memcpy(out, ctx.gpr, sizeof out);
    // Then interpreted: native execution off.
    psx_overlay_set_native_exec(0);
    // The first run has used up the return state, so pc and ra are set again. The other registers
    // keep its results, v0 = 0x105 included.
    ctx.pc = 0;
    ctx.gpr[ra] = kHostRet;
    ASSERT_EQ(psx_interp_run_block(&ctx, kFn, kHostRet), 1);
    EXPECT_EQ(psx_overlay_fp_count(), 2u);
    EXPECT_EQ(psx_overlay_ctx_fingerprint(&ctx), regs_crc(ctx.gpr, ctx.hi, ctx.lo));

    const std::string path = root + "/overlay_fp.json";
    ASSERT_EQ(psx_overlay_fp_dump_json(path.c_str()), 2);
    const std::string text = slurp(path);
    char head[256];
    std::snprintf(head, sizeof head,
                  "[{\"seq\":0,\"cycle\":%llu,\"addr\":\"0x00130000\",\"in\":\"0x%08X\",\"out\":\"0x%08X\",\"native\":1,"
                  "\"in_regs\":[\"0x00000000\",\"0x00000101\",",
                  (unsigned long long)cycle0, regs_crc(in, 0xAAAA0000u, 0x5555u),
                  regs_crc(out, 0xAAAA0000u, 0x5555u));
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(text.rfind(head, 0), 0u) << text.substr(0, 300);
    EXPECT_NE(text.find(",\n{\"seq\":1,"), std::string::npos);
    EXPECT_NE(text.find("\"native\":0,"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "]\n");
    // in_regs has 34 entries, r0 to r31 plus HI and LO, one more than the CRC covers. With -e, jq
    // exits non-zero when the expression is false, which the check on system() relies on.
    const std::string cmd = "jq -e 'length == 2 and (.[0].in_regs | length) == 34 and .[1].native == 0' '" + path +
                            "' > /dev/null";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
}

TEST_F(OverlayFingerprint, TheRingKeepsTheNewest65536) {
    OverlayFpInput in{};
    // 65539 records, numbered 0 to 65538, go into 65536 places: 0, 1 and 2 are overwritten and 3
    // becomes the oldest.
    for (uint32_t i = 0; i < 65536u + 3; i++) {
        ctx.gpr[v0] = i;
        psx_overlay_fp_record(0x80130000u + 4 * (i & 1), &in, &ctx, (int32_t)(i & 1));
    }
    const std::string path = root + "/overlay_fp.json";
    // The return value is the number kept, not the number recorded.
    ASSERT_EQ(psx_overlay_fp_dump_json(path.c_str()), 65536);
    const std::string text = slurp(path);
    EXPECT_EQ(text.rfind("[{\"seq\":3,", 0), 0u);
    EXPECT_NE(text.find("{\"seq\":65538,"), std::string::npos);
    EXPECT_EQ(text.find("{\"seq\":2,"), std::string::npos);
}

}  // namespace
}  // namespace overlay_test
