// The dispatcher loop and the BIOS entry table, run against the hand-written
// translated units in tests/support/units/ (the guest words behind them are
// in guest_code.h).
#include <sys/mman.h>
#include <unistd.h>

#include <vector>

#include "core/bios_hook.h"
#include "core/function_entry.h"
#include "diagnostics/trace.h"
#include "tests/core/test_dispatch_fixture.h"

namespace dispatch_test {
namespace {

// ---- the BIOS entry table search --------------------------------------------

TEST(BiosTableSearch, FindsExactlyTheTableKeys) {
    const uint32_t n = g_psx_bios_entry_count;
    ASSERT_EQ(n, 11u);
    for (uint32_t i = 0; i < n; i++) {
        const BiosEntry *e = psx_bios_table_find(g_psx_bios_entries, n, g_psx_bios_entries[i].key);
        ASSERT_NE(e, nullptr) << i;
        EXPECT_EQ(e, &g_psx_bios_entries[i]);
    }
    // Neighbours of keys, the gap between kernel and ROM keys, and the ends.
    const uint32_t absent[] = {0x0, 0xA0, 0x5C0, 0x5C8, 0xC84, 0xCC4, 0x84FF, 0x1FBFFFFC,
                               0x1FC00004, 0x1FC02320, 0x1FC38C20, 0x1FC42C04, 0xFFFFFFFF};
    for (uint32_t key : absent) EXPECT_EQ(psx_bios_table_find(g_psx_bios_entries, n, key), nullptr) << std::hex << key;
    EXPECT_EQ(psx_bios_table_find(g_psx_bios_entries, 0, 0x5C4), nullptr);
    EXPECT_EQ(psx_bios_table_find(nullptr, 5, 0x5C4), nullptr);
}

// Tables with no terminator record, butted against inaccessible pages on
// either side: a probe outside the table faults.
class GuardedTable {
public:
    explicit GuardedTable(uint32_t count) : count_(count) {
        page_ = (size_t)sysconf(_SC_PAGESIZE);
        bytes_ = count * sizeof(BiosEntry);
        pages_ = (bytes_ + page_ - 1) / page_;
        map_ = (uint8_t *)mmap(nullptr, (pages_ + 2) * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                               -1, 0);
        EXPECT_NE(map_, MAP_FAILED);
        mprotect(map_, page_, PROT_NONE);
        mprotect(map_ + (pages_ + 1) * page_, page_, PROT_NONE);
    }
    ~GuardedTable() { munmap(map_, (pages_ + 2) * page_); }

    // The table right after the low guard page, or right before the high one.
    BiosEntry *place(bool at_high_end) {
        uint8_t *base = at_high_end ? map_ + (pages_ + 1) * page_ - bytes_ : map_ + page_;
        BiosEntry *t = (BiosEntry *)base;
        // Keys 0x500, 0x510, ...: every entry's own key, strictly ascending.
        for (uint32_t i = 0; i < count_; i++) t[i] = BiosEntry{0x500u + 0x10u * i, nullptr};
        return t;
    }

private:
    uint32_t count_;
    size_t page_ = 0, bytes_ = 0, pages_ = 0;
    uint8_t *map_ = nullptr;
};

TEST(BiosTableSearch, StaysInsideATableWithoutTerminator) {
    for (uint32_t count : {1u, 2u, 3u, 7u, 8u, 255u, 256u, 4439u}) {
        GuardedTable g(count);
        for (bool high : {false, true}) {
            const BiosEntry *t = g.place(high);
            const uint32_t last = 0x500u + 0x10u * (count - 1);
            // below the first key (a BIOS call vector), above the last key, far above
            EXPECT_EQ(psx_bios_table_find(t, count, 0xA0), nullptr) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, last + 4), nullptr) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, 0x1FC42C04), nullptr) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, 0), nullptr) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, 0xFFFFFFFF), nullptr) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, 0x500), &t[0]) << count;
            EXPECT_EQ(psx_bios_table_find(t, count, last), &t[count - 1]) << count;
            if (count > 2) {
                EXPECT_EQ(psx_bios_table_find(t, count, 0x510), &t[1]) << count;
            }
        }
    }
}

TEST(DispatchKeyMap, KernelRomToRamAndShellRamToRom) {
    const struct { uint32_t key, mapped; } rows[] = {
        {0x1FC107C0, 0x00000CC0},  // kernel code named by its ROM address
        {0x1FC10000, 0x00000500},  // first kernel ROM word
        {0x1FC17FFF, 0x000084FF},  // last kernel ROM byte
        {0x1FC0FFFC, 0x1FC0FFFC},  // ROM-low code stays
        {0x1FC18000, 0x1FC18000},  // shell ROM keys stay
        {0x00030000, 0x1FC18000},  // shell in RAM: + 0x1FBE8000
        {0x00050C24, 0x1FC38C24},
        {0x0005AFFF, 0x1FC42FFF},
        {0x0002FFFC, 0x0002FFFC},
        {0x0005B000, 0x0005B000},
        {0x00000CC0, 0x00000CC0},
    };
    for (const auto &r : rows) EXPECT_EQ(psx_dispatch_map_key(r.key), r.mapped) << std::hex << r.key;
}

// ---- the loop ------------------------------------------------------------------

TEST_F(DispatchTest, TableTargetsRunTheirTranslationAndReturn) {
    const struct {
        uint32_t target;
        uint32_t v0;         // what the translation leaves in v0
        uint32_t func_addr;  // the entry's key
    } rows[] = {
        {0xBFC107C0, 0xCC0, 0x00000CC0},   // ROM form of kernel 0xCC0: the thunk resumes inside 0xC80
        {0x00000CC0, 0xCC0, 0x00000CC0},
        {0x80000C80, 0xC80, 0x00000C80},
        {0xBFC10780, 0xC80, 0x00000C80},   // kernel function by its ROM address
        {0xBFC00000, 0xBFC0, 0x1FC00000},  // the reset function
        {0x80050C24, 0x8C24, 0x1FC38C24},  // shell RAM resume point before the boot trigger
        {0x80050C00, 0x8C00, 0x1FC38C00},
        {0xBFC38C24, 0x8C24, 0x1FC38C24},
    };
    uint64_t hits = g_psx_static_hits;
    for (const auto &r : rows) {
        ctx.gpr[v0] = 0;
        call(r.target);
        EXPECT_EQ(ctx.gpr[v0], r.v0) << std::hex << r.target;
        EXPECT_EQ(g_psx_last_func_addr, r.func_addr) << std::hex << r.target;
        EXPECT_EQ(ctx.pc, 0u);
        EXPECT_EQ(g_psx_dispatch_depth, 0);
        EXPECT_EQ(g_psx_static_hits, ++hits);
    }
    EXPECT_EQ(g_psx_dirty_blocks, 0u);
}

TEST_F(DispatchTest, ShellAddressesGoToTheBlockRunnerFirstAfterTheBootTrigger) {
    psx_boot_trigger_set(guest::kLeaf);
    call(guest::kShellResume);
    EXPECT_EQ(ctx.gpr[v0], 0x8C24u);
    EXPECT_EQ(g_psx_static_hits, 1u);  // before the trigger: the shell's thunk
    EXPECT_EQ(g_psx_dirty_blocks, 0u);

    call(guest::kLeaf);  // the game's entry: the boot phase ends
    ASSERT_TRUE(psx_boot_trigger_reached());

    ctx.gpr[v0] = 0;
    call(guest::kShellResume);
    EXPECT_EQ(ctx.gpr[v0], 0x8C24u);  // the RAM words, interpreted
    EXPECT_EQ(g_psx_static_hits, 1u);
    EXPECT_GT(g_psx_dirty_blocks, 0u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, CallReturnsWhenTheGuestReturnsToRet) {
    ctx.gpr[a0] = 41;
    call(guest::kLeaf);
    EXPECT_EQ(ctx.gpr[v0], 42u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[sp], kStackTop);

    // Two calls through resume points, with ra saved on the guest stack.
    call(guest::kCaller);
    EXPECT_EQ(ctx.gpr[v0], 7u);  // leaf(leaf(5))
    EXPECT_EQ(ctx.gpr[ra], kHostRet);
    EXPECT_EQ(ctx.gpr[sp], kStackTop);
    EXPECT_EQ(peek32(kStackTop - 8), kHostRet);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(g_psx_bail_first_count, 0u);

    ctx.gpr[s0] = 5;
    ctx.gpr[s1] = 100;
    call(guest::kLoop);
    EXPECT_EQ(ctx.gpr[s1], 105u);
    EXPECT_EQ(ctx.gpr[s0], 0u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, CalleeReturningNativelyToTheExpectedPlaceEndsTheCall) {
    // kBiosRet0 names no continuation; ra and sp are those the call began with.
    call(guest::kBiosRet0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_escape, 0u);
    EXPECT_EQ(g_psx_bail_first_count, 0u);
    EXPECT_EQ(g_psx_bail_resolved_count, 0u);
    EXPECT_EQ(g_psx_bail_flattened_count, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

TEST_F(DispatchTest, EscapeUnwindsInnerLevelsToTheLevelWaitingForIt) {
    // Level 1 (this call, ret 0x80110000) interprets kIEscape1, whose JALR
    // into BIOS code opens level 2 (ret 0x80100410); that BIOS function comes
    // back to kIEscape2, interpreted, whose JALR opens level 3 (ret
    // 0x80100510). kBiosPopsTwo sets ra = 0x80110000 and names no
    // continuation: level 3 raises the escape, levels 3 and 2 unwind, level 1
    // matches ra and sp and resolves it.
    call(guest::kIEscape1, guest::kEscapeOuterRet);
    EXPECT_EQ(g_psx_bail_first_count, 1u);
    EXPECT_EQ(g_psx_bail_resolved_count, 1u);
    EXPECT_EQ(g_psx_bail_flattened_count, 0u);
    EXPECT_EQ(g_psx_dispatch_escape, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(ctx.gpr[s5], 0u);  // kIEscape1 never continued after its call
    EXPECT_EQ(ctx.gpr[sp], kStackTop);
    EXPECT_EQ(g_psx_last_func_addr, 0x1FC00200u);
}

TEST_F(DispatchTest, EscapeNobodyWaitsForIsFlattenedByTheOutermostLevel) {
    // The interpreted JAL's callee returns natively with ra = 0x1234: the bail
    // check raises the escape; the outermost level (no ret) goes on at 0x1234,
    // where a JR $zero ends the run.
    poke32(guest::kWrongRaValue, jr(zero));
    psx_dispatch(&ctx, guest::kICallWrongRa);
    EXPECT_EQ(g_psx_bail_first_count, 1u);
    EXPECT_EQ(g_psx_bail_flattened_count, 1u);
    EXPECT_EQ(g_psx_bail_resolved_count, 0u);
    EXPECT_EQ(g_psx_dispatch_escape, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
    EXPECT_EQ(ctx.gpr[s3], 0u);
    EXPECT_EQ(ctx.pc, 0u);
}

TEST_F(DispatchTest, BiosCallVectorResolvesThroughItsTrampoline) {
    // LUI t0, 0; ADDIU t0, t0, 0x5C4; JR t0; NOP at 0xA0: the kernel handler
    // at 0x5C4 runs; t0 is not written.
    guest::poke(0xA0, {lui(t0, 0), addiu(t0, t0, 0x5C4), jr(t0), nop()});
    ctx.gpr[t0] = 0xDEADBEEF;
    call(0x000000A0);
    EXPECT_EQ(ctx.gpr[v1], 0xA0u);
    EXPECT_EQ(ctx.gpr[t0], 0xDEADBEEFu);
    EXPECT_EQ(g_psx_last_func_addr, 0x5C4u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);
}

TEST_F(DispatchTest, MissThunkAndMissStubGoThroughTheMissHandler) {
    // The ROM at the miss thunk's address holds LUI t0, 0x8001; ORI t0, t0, 0; JR t0.
    const uint32_t rom[] = {lui(t0, 0x8001), ori(t0, t0, 0), jr(t0), nop()};
    std::memcpy(g_psx_bios + 0x2324, rom, sizeof rom);
    ctx.gpr[a0] = 9;
    call(guest::kBiosMissThunk);
    EXPECT_EQ(ctx.gpr[v0], 10u);  // the leaf ran
    EXPECT_EQ(ctx.pc, 0u);

    ctx.gpr[a0] = 2;
    call(guest::kMissStub);  // RAM there: J 0x80010000
    EXPECT_EQ(ctx.gpr[v0], 3u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);
}

int32_t g_hook_calls = 0;
uint32_t g_hook_keys[8];
int32_t serve_b0(CpuContext *ctx, uint32_t key) {
    if (g_hook_calls < 8) g_hook_keys[g_hook_calls] = key;
    g_hook_calls++;
    if (key != 0xB0) return 0;
    ctx->gpr[v0] = 0x5A;
    return 1;
}

TEST_F(DispatchTest, BiosHookServesACallAndTheGuestContinuesAtRa) {
    g_psx_bios_hook = serve_b0;
    call(0xA00000B0);  // no code at 0xB0 at all: only the hook can serve it
    EXPECT_EQ(ctx.gpr[v0], 0x5Au);
    EXPECT_EQ(ctx.pc, 0u);
    ASSERT_EQ(g_hook_calls, 1);
    EXPECT_EQ(g_hook_keys[0], 0xB0u);  // the physical key
    EXPECT_EQ(psx_trace_dispatch_miss_total(), 0u);

    // Keys it does not serve take the usual way.
    ctx.gpr[a0] = 1;
    call(guest::kLeaf);
    EXPECT_EQ(ctx.gpr[v0], 2u);
    EXPECT_EQ(g_hook_keys[1], 0x10000u);
    g_psx_bios_hook = nullptr;
}

TEST_F(DispatchTest, OutermostLevelWithoutRetEndsAtNoContinuation) {
    ctx.gpr[v0] = 0;
    psx_dispatch(&ctx, guest::kIStraight);  // v0 = 4, v1 = 5, JR $zero
    EXPECT_EQ(ctx.gpr[v0], 4u);
    EXPECT_EQ(ctx.gpr[v1], 5u);
    EXPECT_EQ(ctx.pc, 0u);
    EXPECT_EQ(g_psx_dispatch_depth, 0);
}

// ---- the boot trigger -----------------------------------------------------------

TEST(BootTrigger, FiresOnceOnThePhysicalAddress) {
    CpuContext ctx{};
    psx_boot_trigger_set(0x80010000);
    EXPECT_EQ(g_psx_boot_trigger_pc, 0x10000u);
    EXPECT_FALSE(psx_boot_trigger_reached());

    // Firing clears the boot code pages (0x10000 up to the overlay base).
    psx_mem_mark_interp_pages(0x20000, 0x1000);
    psx_on_function_entry(&ctx, 0x80010004);  // another address
    EXPECT_FALSE(psx_boot_trigger_reached());
    psx_on_function_entry(&ctx, 0xA0010000);  // same physical address, another segment
    EXPECT_TRUE(psx_boot_trigger_reached());
    EXPECT_FALSE(psx_mem_page_must_interpret(0x20000));

    psx_mem_mark_interp_pages(0x20000, 0x1000);
    psx_on_function_entry(&ctx, 0x80010000);  // once only
    EXPECT_TRUE(psx_mem_page_must_interpret(0x20000));

    psx_boot_trigger_set(0x80010000);  // setting again re-arms it
    EXPECT_FALSE(psx_boot_trigger_reached());
}

TEST(BootTrigger, ZeroNeverFires) {
    CpuContext ctx{};
    psx_boot_trigger_set(0);
    psx_on_function_entry(&ctx, 0);
    psx_on_function_entry(&ctx, 0x80000000);
    EXPECT_FALSE(psx_boot_trigger_reached());
}

TEST_F(DispatchTest, EveryDispatchedTargetPassesTheEntryHook) {
    // The leaf is reached only as a continuation of the caller.
    psx_boot_trigger_set(guest::kLeaf);
    call(guest::kCaller);
    EXPECT_TRUE(psx_boot_trigger_reached());
}

}  // namespace
}  // namespace dispatch_test
