// The translated BIOS unit of a small image of our own (testrom/recomp/
// bios_min.S): the entry table, dual addresses of kernel and shell code,
// address-error and overflow traps, the miss thunk, the trace hook, the
// handler-body return and the patch-point guard. Expected values follow from
// the routines' instructions by hand.
#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <utility>
#include <vector>

#include "core/dispatch.h"
#include "core/irq.h"
#include "core/mem.h"
#include "core/psx_core.h"
#include "core/sched.h"
#include "core/timing.h"
#include "core/traps.h"
#include "diagnostics/trace.h"

namespace {

enum Reg : uint32_t { v0 = 2, v1 = 3, a0 = 4, t0 = 8, t1 = 9, t2 = 10, ra = 31 };

jmp_buf g_trap;
struct TrapRecord {
    int kind = 0;  // 1 address error, 2 overflow
    uint32_t address = 0, pc = 0, ctx_pc = 0;
    uint64_t accesses = 0;
} g_rec;
uint64_t g_accesses = 0;
std::vector<uint32_t> g_hooks;
std::vector<std::pair<uint32_t, uint32_t>> g_misses;
std::vector<uint32_t> g_handler_returns;
std::vector<std::pair<uint32_t, uint32_t>> g_stores;  // address, g_psx_last_store_pc

uint32_t r32(uint32_t a) { g_accesses++; return psx_mem_read32(a); }
uint32_t r16(uint32_t a) { g_accesses++; return psx_mem_read16(a); }
uint32_t r8(uint32_t a) { g_accesses++; return psx_mem_read8(a); }
void w32(uint32_t a, uint32_t v) { g_accesses++; g_stores.emplace_back(a, g_psx_last_store_pc); psx_mem_write32(a, v); }
void w16(uint32_t a, uint32_t v) { g_accesses++; g_stores.emplace_back(a, g_psx_last_store_pc); psx_mem_write16(a, v); }
void w8(uint32_t a, uint32_t v) { g_accesses++; g_stores.emplace_back(a, g_psx_last_store_pc); psx_mem_write8(a, v); }

}  // namespace

// Recording stand-ins for the calls the tests observe.
void psx_trap_address_error(CpuContext *ctx, uint32_t address, uint32_t pc) {
    g_rec = TrapRecord{1, address, pc, ctx->pc, g_accesses};
    longjmp(g_trap, 1);
}
void psx_trap_overflow(CpuContext *ctx) {
    g_rec = TrapRecord{2, 0, 0, ctx->pc, g_accesses};
    longjmp(g_trap, 1);
}
void psx_dispatch_miss(CpuContext *ctx, uint32_t address, uint32_t key) {
    g_misses.emplace_back(address, key);
    ctx->pc = 0;
}
void psx_trace_bios_hook(uint32_t bios_pc, CpuContext *) { g_hooks.push_back(bios_pc); }
int psx_irq_handler_return(CpuContext *ctx) {
    g_handler_returns.push_back(ctx->pc);
    return 0;
}

namespace {

class BiosUnit : public ::testing::Test {
protected:
    CpuContext ctx{};

    void SetUp() override {
        std::memset(g_psx_ram, 0, PSX_RAM_SIZE);
        __atomic_store_n(&g_psx_cycles, (uint64_t)0, __ATOMIC_RELAXED);
        psx_sched_resync();
        psx_icache_reset();
        psx_irq_reset();
        ctx.pending_load_reg = PSX_NO_LOAD_REG;
        ctx.read32 = r32;
        ctx.read16 = r16;
        ctx.read8 = r8;
        ctx.write32 = w32;
        ctx.write16 = w16;
        ctx.write8 = w8;
        psx_mem_set_sr_ptr(&ctx.cop0[PSX_COP0_SR]);
        g_rec = TrapRecord{};
        g_accesses = 0;
        g_hooks.clear();
        g_misses.clear();
        g_handler_returns.clear();
        g_stores.clear();
    }
    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }

    // Runs from target until the guest's continuation is 0, or a trap.
    bool run(uint32_t target) {
        if (setjmp(g_trap)) return false;
        psx_dispatch(&ctx, target);
        return true;
    }

    static const BiosEntry *entry(uint32_t key) { return psx_bios_table_find(g_psx_bios_entries, g_psx_bios_entry_count, key); }
    uint32_t ram32(uint32_t p) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + p, 4);
        return v;
    }
};

TEST_F(BiosUnit, EntryTableIsSortedAndKeyedByRunRegion) {
    ASSERT_GT(g_psx_bios_entry_count, 0u);
    for (uint32_t i = 0; i < g_psx_bios_entry_count; i++) {
        EXPECT_NE(g_psx_bios_entries[i].fn, nullptr) << i;
        if (i) {
            EXPECT_LT(g_psx_bios_entries[i - 1].key, g_psx_bios_entries[i].key) << i;
        }
    }
    EXPECT_EQ(g_psx_bios_entries[g_psx_bios_entry_count].key, 0u);
    EXPECT_EQ(g_psx_bios_entries[g_psx_bios_entry_count].fn, nullptr);
    // Functions and resume points: kernel by RAM address, ROM and shell by ROM address.
    for (uint32_t key : {0x500u, 0x510u, 0x540u, 0x580u, 0x600u, 0x700u, 0x1FC00000u, 0x1FC00100u, 0x1FC00108u, 0x1FC00180u,
                         0x1FC18000u, 0x1FC00F00u})
        EXPECT_NE(entry(key), nullptr) << std::hex << key;
    // No keys for the kernel's ROM copy or the shell's RAM copy, none for the
    // patch point and none for ordinary block starts inside a function.
    for (uint32_t key : {0x1FC10000u, 0x1FC10010u, 0x30000u, 0x610u, 0x1FC0050Cu, 0x1FC00104u})
        EXPECT_EQ(entry(key), nullptr) << std::hex << key;
}

TEST_F(BiosUnit, VectorTablesAndAliasesAddEntries) {
    // k_vec_fn is named by no seed: only by the table of the B0 vector.
    const BiosEntry *vec = entry(0x780);
    ASSERT_NE(vec, nullptr);
    ctx.gpr[ra] = 0x00001234u;
    vec->fn(&ctx);
    EXPECT_EQ(ctx.gpr[v0], 0x33u);
    EXPECT_EQ(ctx.pc, 0x1234u);
    // The alias enters rom_leaf under the RAM key 0x9000.
    ctx.gpr[ra] = 0;
    ASSERT_TRUE(run(0x80009000u));
    EXPECT_EQ(ctx.gpr[v0], 7u);
}

TEST_F(BiosUnit, RomCallReturnsThroughTheDispatcher) {
    ASSERT_TRUE(run(0xBFC00100u));
    EXPECT_EQ(ctx.gpr[v0], 7u);
    EXPECT_EQ(ctx.gpr[v1], 8u);
    EXPECT_EQ(ctx.gpr[ra], 0xBFC00108u);  // JAL at 0xBFC00100: its address + 8
}

TEST_F(BiosUnit, KernelCodeUsesRunAddressesAndRomStorePcs) {
    ASSERT_TRUE(run(0x500u));
    EXPECT_EQ(ctx.gpr[v1], 10u);          // k_leaf's 9, plus one after the return
    EXPECT_EQ(ctx.gpr[ra], 0x510u);       // the JAL at run address 0x508
    EXPECT_EQ(ram32(0x200), 0x55u);
    ASSERT_EQ(g_stores.size(), 1u);
    EXPECT_EQ(g_stores[0].first, 0x200u);
    EXPECT_EQ(g_stores[0].second, 0xBFC10004u);  // the store at run 0x504 is ROM 0xBFC10004
}

TEST_F(BiosUnit, RomCallIntoTheKernel) {
    ASSERT_TRUE(run(0xBFC00700u));
    EXPECT_EQ(ctx.gpr[v1], 10u);
    EXPECT_EQ(ctx.gpr[t0], 0x55u);
}

TEST_F(BiosUnit, MisalignedAccessTrapsBeforeTouchingMemory) {
    struct Row { uint32_t target, address, pc; } rows[] = {
        {0xBFC00300u, 0x80100002u, 0xBFC00300u},  // LW 2(a0)
        {0xBFC00320u, 0x80100001u, 0xBFC00320u},  // LH 1(a0)
        {0xBFC00340u, 0x80100002u, 0xBFC00340u},  // SW 2(a0)
        {0xBFC00360u, 0x80100001u, 0xBFC00360u},  // SH 1(a0)
        {0x700u, 0x80100002u, 0xBFC10200u},       // kernel LW: the ROM pc
    };
    for (const Row &r : rows) {
        SetUp();
        ctx.gpr[a0] = 0x80100000u;
        EXPECT_FALSE(run(r.target)) << std::hex << r.target;
        EXPECT_EQ(g_rec.kind, 1) << std::hex << r.target;
        EXPECT_EQ(g_rec.address, r.address) << std::hex << r.target;
        EXPECT_EQ(g_rec.pc, r.pc) << std::hex << r.target;
        EXPECT_EQ(g_rec.accesses, 0u) << std::hex << r.target;
    }
}

TEST_F(BiosUnit, AlignedAccessesDoNotTrap) {
    ctx.gpr[a0] = 0x80100000u;
    std::memcpy(g_psx_ram + 0x100000, "\x11\x22\x33\x44\x55\x66\x77\x88", 8);
    ASSERT_TRUE(run(0xBFC00380u));
    EXPECT_EQ(g_rec.kind, 0);
    EXPECT_EQ(ctx.gpr[t1], 0x88776655u);
    EXPECT_EQ(ctx.gpr[t2], 0x22u);
    EXPECT_EQ(ram32(0x100000), 0x22332211u);  // SB 3(a0) of the byte 0x22
}

TEST_F(BiosUnit, OverflowTrapsWithTheRomPc) {
    ctx.gpr[t0] = 0x7FFFFFFFu;
    ctx.gpr[t1] = 1;
    ctx.gpr[t2] = 0xABCDu;
    EXPECT_FALSE(run(0xBFC00600u));
    EXPECT_EQ(g_rec.kind, 2);
    EXPECT_EQ(g_rec.ctx_pc, 0xBFC00600u);
    EXPECT_EQ(ctx.gpr[t2], 0xABCDu);  // the destination keeps its value
}

TEST_F(BiosUnit, AddWithoutOverflowDoesNotTrap) {
    ctx.gpr[t0] = 0x7FFFFFFEu;
    ctx.gpr[t1] = 1;
    ASSERT_TRUE(run(0xBFC00600u));
    EXPECT_EQ(ctx.gpr[t2], 0x7FFFFFFFu);
}

TEST_F(BiosUnit, JumpToATargetWithoutCodeGoesToTheMissThunk) {
    ASSERT_TRUE(run(0xBFC00400u));
    ASSERT_EQ(g_misses.size(), 1u);
    EXPECT_EQ(g_misses[0].first, 0xBFC00F00u);   // the KSEG1 address
    EXPECT_EQ(g_misses[0].second, 0x1FC00F00u);  // its physical key
}

TEST_F(BiosUnit, TraceHookBlocksCallTheHookWithTheirRomAddress) {
    ASSERT_TRUE(run(0xBFC00500u));
    EXPECT_EQ(g_hooks, (std::vector<uint32_t>{0xBFC00500u, 0xBFC0050Cu}));
    EXPECT_EQ(ctx.gpr[v0], 3u);
}

TEST_F(BiosUnit, HandlerBodyReturnsThroughTheHandlerReturn) {
    const BiosEntry *e = entry(0x580);
    ASSERT_NE(e, nullptr);
    ctx.gpr[ra] = 0x00001234u;
    e->fn(&ctx);
    EXPECT_EQ(g_handler_returns, (std::vector<uint32_t>{0x1234u}));  // pc = ra before the call
    EXPECT_EQ(ctx.pc, 0x1234u);
    EXPECT_EQ(ctx.gpr[v0], 3u);
}

TEST_F(BiosUnit, OrdinaryReturnDoesNotCallTheHandlerReturn) {
    const BiosEntry *e = entry(0x540);
    ASSERT_NE(e, nullptr);
    ctx.gpr[ra] = 0x00001234u;
    e->fn(&ctx);
    EXPECT_TRUE(g_handler_returns.empty());
    EXPECT_EQ(ctx.pc, 0x1234u);
}

TEST_F(BiosUnit, PatchPointLeavesToTheDispatcherWhenPatched) {
    const BiosEntry *e = entry(0x600);
    ASSERT_NE(e, nullptr);
    e->fn(&ctx);  // the word at 0x610 is 0: the handler goes on
    EXPECT_EQ(ctx.gpr[v0], 20u);
    EXPECT_EQ(ctx.pc, 0u);
    const uint32_t patched = 0x08000184u;  // a J the guest wrote there
    std::memcpy(g_psx_ram + 0x610, &patched, 4);
    ctx.gpr[v0] = 0;
    e->fn(&ctx);
    EXPECT_EQ(ctx.gpr[v0], 4u);    // the four instructions before it ran
    EXPECT_EQ(ctx.pc, 0x610u);     // the dispatcher runs what is there
}

TEST_F(BiosUnit, ShellStoreHasTheRomPcAndFetchesAtTheRunAddress) {
    ASSERT_TRUE(run(0x80030000u));
    EXPECT_EQ(ctx.gpr[v0], 5u);
    ASSERT_EQ(g_stores.size(), 1u);
    EXPECT_EQ(g_stores[0].first, 0x80100000u);
    EXPECT_EQ(g_stores[0].second, 0xBFC1800Cu);
    // The next cache line was fetched at the RAM address, not the ROM one.
    EXPECT_TRUE(psx_icache_hit(0x80030010u));
    EXPECT_TRUE(psx_icache_hit(0x80030000u));
}

TEST_F(BiosUnit, AForeignResumePcStartsTheFunctionFromItsEntry) {
    const BiosEntry *e = entry(0x1FC00100u);
    ASSERT_NE(e, nullptr);
    ctx.pc = 0xBFC00500u;  // a label of another function
    e->fn(&ctx);
    EXPECT_EQ(ctx.pc, 0xBFC00200u);  // ran from the entry: the JAL left for rom_leaf
    EXPECT_EQ(ctx.gpr[ra], 0xBFC00108u);
    // Its own resume label continues after the call.
    ctx.gpr[v0] = 41;
    ctx.pc = 0xBFC00108u;
    e->fn(&ctx);
    EXPECT_EQ(ctx.gpr[v1], 42u);
    EXPECT_EQ(ctx.pc, 0u);
}

}  // namespace
