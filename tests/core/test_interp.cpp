// The interpreter on guest snippets assembled at build time
// (testrom/interp/interp_cases.S, loaded at 0x80010000). Expected values are
// worked out by hand in the tables.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/guest_context.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/sched.h"
#include "gpu/widescreen.h"

namespace {

enum Reg : uint32_t {
    zero = 0, at, v0, v1, a0, a1, a2, a3, t0, t1, t2, t3, t4, t5, t6, t7,
    s0, s1, s2, s3, s4, s5, s6, s7, t8, t9, k0, k1, gp, sp, fp, ra
};

class Interp : public ::testing::Test {
protected:
    CpuContext ctx{};
    std::map<std::string, uint32_t> sym;

    void SetUp() override {
        std::ifstream f(std::string(CORVANE_TESTROM_DIR) + "/interp_cases.bin", std::ios::binary);
        ASSERT_TRUE(f.good());
        std::vector<uint8_t> bin((std::istreambuf_iterator<char>(f)), {});
        ASSERT_LT(bin.size(), 0x10000u);
        std::memcpy(g_psx_ram + 0x10000, bin.data(), bin.size());
        std::ifstream s(std::string(CORVANE_TESTROM_DIR) + "/interp_cases.sym");
        std::string line;
        while (std::getline(s, line)) {
            std::istringstream ls(line);
            std::string addr, type, name;
            if (ls >> addr >> type >> name) sym[name] = (uint32_t)std::stoul(addr, nullptr, 16);
        }
        test_support::init_context(ctx);
        g_psx_interp_aborted = 0;
        // The snippets have no translation: interpreted calls stay in the
        // interpreter.
        psx_mem_mark_interp_pages(0x10000, bin.size());
    }

    void TearDown() override { psx_mem_set_sr_ptr(nullptr); }

    uint32_t at_sym(const std::string &name) {
        auto it = sym.find(name);
        EXPECT_NE(it, sym.end()) << name;
        return it == sym.end() ? 0 : it->second;
    }

    // Steps from pc until the program jumps to 0 or aborts.
    bool run(uint32_t pc, int max_steps = 10000) {
        for (int i = 0; i < max_steps; i++) {
            uint32_t next = 0;
            const int r = psx_interp_step(&ctx, pc, &next);
            if (g_psx_interp_aborted) return false;
            pc = r ? ctx.pc : next;
            if (pc == 0) return true;
        }
        ADD_FAILURE() << "program did not end";
        return false;
    }

    bool run(const std::string &name) { return run(at_sym(name)); }

    void poke32(uint32_t phys, uint32_t v) { std::memcpy(g_psx_ram + phys, &v, 4); }
    uint32_t peek32(uint32_t phys) {
        uint32_t v;
        std::memcpy(&v, g_psx_ram + phys, 4);
        return v;
    }
};

struct RegValue {
    uint32_t reg;
    uint32_t value;
};

TEST_F(Interp, AluOperations) {
    ASSERT_TRUE(run("alu_ops"));
    const RegValue expected[] = {
        {t0, 0x7FFFFFFF}, {t1, 1},
        {t2, 0x80000000},  // ADD overflows without a trap
        {t3, 0x80000000}, {t4, 0xFFFFFFFF},
        {t5, 0x80000002},  // 1 - 0x7FFFFFFF
        {s0, 0x00F0000F},  // 0xF0F000FF & 0x0FF00F0F
        {s1, 0xFFF00FFF},  // |
        {s2, 0xFF000FF0},  // ^
        {s3, 0x000FF000},  // ~|
        {s4, 1},           // -1 < 1 signed
        {s5, 0},           // 0xFFFFFFFF < 1 unsigned: no
        {s6, 0xFFFFFFFB}, {s7, 1},
        {v0, 1},           // 1 < (unsigned) sign-extended -1
        {v1, 0x000000FF},  // ANDI zero-extends
        {a2, 0xF0F0FF00},  // XORI zero-extends
        {a3, 0xFFFF0000},
        {t6, 0x80000000},  // ADDI overflows without a trap
        {zero, 0},
    };
    for (const RegValue &e : expected) EXPECT_EQ(ctx.gpr[e.reg], e.value) << "r" << e.reg;
}

TEST_F(Interp, Shifts) {
    ASSERT_TRUE(run("shifts"));
    // t0 = 0x80000010; variable shifts use 36 & 31 = 4.
    const RegValue expected[] = {
        {t1, 0x00000100}, {t2, 0x08000001}, {t3, 0xF8000001},
        {t4, 0x00000100}, {t5, 0x08000001}, {t6, 0xF8000001},
        {t7, 0xFFFFFFFF}, {s0, 0x80000010},
    };
    for (const RegValue &e : expected) EXPECT_EQ(ctx.gpr[e.reg], e.value) << "r" << e.reg;
}

TEST_F(Interp, MultiplyAndDivide) {
    struct Row { const char *routine; uint32_t a, b, lo, hi; } rows[] = {
        {"r_div", 7, 2, 3, 1},
        {"r_div", (uint32_t)-7, 2, (uint32_t)-3, (uint32_t)-1},  // truncating
        {"r_div", 7, (uint32_t)-2, (uint32_t)-3, 1},
        {"r_div", 0x80000000, 0xFFFFFFFF, 0x80000000, 0},
        {"r_div", 5, 0, 0xFFFFFFFF, 5},
        {"r_div", 0, 0, 0xFFFFFFFF, 0},
        {"r_div", (uint32_t)-5, 0, 1, (uint32_t)-5},
        {"r_divu", 7, 2, 3, 1},
        {"r_divu", 0xFFFFFFFF, 2, 0x7FFFFFFF, 1},
        {"r_divu", 5, 0, 0xFFFFFFFF, 5},
        {"r_divu", 0x80000000, 0, 0xFFFFFFFF, 0x80000000},
        {"r_divu", 0x80000000, 0xFFFFFFFF, 0, 0x80000000},
        {"r_mult", 0xFFFFFFFF, 1, 0xFFFFFFFF, 0xFFFFFFFF},
        {"r_mult", 0x80000000, 0x80000000, 0, 0x40000000},  // (-2^31)^2 = 2^62
        {"r_mult", 0x10000, 0x10000, 0, 1},
        {"r_mult", 3, (uint32_t)-4, (uint32_t)-12, 0xFFFFFFFF},
        {"r_multu", 0xFFFFFFFF, 0xFFFFFFFF, 1, 0xFFFFFFFE},  // 2^64 - 2^33 + 1
        {"r_multu", 0x80000000, 2, 0, 1},
        {"r_mthi_mtlo", 0x12345678, 0x9ABCDEF0, 0x9ABCDEF0, 0x12345678},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = r.a;
        ctx.gpr[a1] = r.b;
        ASSERT_TRUE(run(r.routine));
        EXPECT_EQ(ctx.gpr[v0], r.routine == std::string("r_mthi_mtlo") ? r.hi : r.lo) << r.routine << " " << r.a << "," << r.b;
        EXPECT_EQ(ctx.gpr[v1], r.routine == std::string("r_mthi_mtlo") ? r.lo : r.hi) << r.routine << " " << r.a << "," << r.b;
    }
}

TEST_F(Interp, UnalignedLoadsAtEveryOffset) {
    // memory word 0x44332211 (bytes 11 22 33 44), register 0xAABBCCDD
    poke32(0x2000, 0x44332211);
    struct Row { uint32_t off, lwl, lwr; } rows[] = {
        {0, 0x11BBCCDD, 0x44332211},
        {1, 0x2211CCDD, 0xAA443322},
        {2, 0x332211DD, 0xAABB4433},
        {3, 0x44332211, 0xAABBCC44},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = 0x80002000 + r.off;
        ctx.gpr[a1] = 0xAABBCCDD;
        ASSERT_TRUE(run("r_lwl_lwr"));
        EXPECT_EQ(ctx.gpr[v0], r.lwl) << "LWL offset " << r.off;
        EXPECT_EQ(ctx.gpr[v1], r.lwr) << "LWR offset " << r.off;
    }
}

TEST_F(Interp, UnalignedStoresAtEveryOffset) {
    struct Row { uint32_t off, swl, swr; } rows[] = {
        {0, 0x443322AA, 0xAABBCCDD},
        {1, 0x4433AABB, 0xBBCCDD11},
        {2, 0x44AABBCC, 0xCCDD2211},
        {3, 0xAABBCCDD, 0xDD332211},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = 0x80002000 + r.off;
        ctx.gpr[a1] = 0xAABBCCDD;
        poke32(0x2000, 0x44332211);
        ASSERT_TRUE(run("r_swl"));
        EXPECT_EQ(peek32(0x2000), r.swl) << "SWL offset " << r.off;
        poke32(0x2000, 0x44332211);
        ASSERT_TRUE(run("r_swr"));
        EXPECT_EQ(peek32(0x2000), r.swr) << "SWR offset " << r.off;
    }
}

TEST_F(Interp, LoadsAndStores) {
    const uint8_t bytes[8] = {0x80, 0x7F, 0x01, 0x80, 0xEF, 0xBE, 0xAD, 0xDE};
    std::memcpy(g_psx_ram + 0x3000, bytes, 8);
    ctx.gpr[a0] = 0x80003000;
    ctx.gpr[a1] = 0x11223344;
    g_psx_last_store_pc = 0;
    ASSERT_TRUE(run("r_loads"));
    EXPECT_EQ(ctx.gpr[v0], 0xFFFFFF80u);
    EXPECT_EQ(ctx.gpr[v1], 0x80u);
    EXPECT_EQ(ctx.gpr[t0], 0xFFFF8001u);
    EXPECT_EQ(ctx.gpr[t1], 0x8001u);
    EXPECT_EQ(ctx.gpr[t2], 0xDEADBEEFu);
    EXPECT_EQ(ctx.gpr[zero], 0u);  // a load into r0 leaves it 0
    EXPECT_EQ(g_psx_ram[0x3008], 0x44);
    EXPECT_EQ(g_psx_ram[0x3009], 0);
    EXPECT_EQ(g_psx_ram[0x300A] | g_psx_ram[0x300B] << 8, 0x3344);
    EXPECT_EQ(peek32(0x300C), 0x11223344u);
    // every interpreted instruction leaves its pc for devices and traces: the last was the nop
    EXPECT_EQ(g_psx_last_store_pc, at_sym("r_loads") + 4 * 10);
}

TEST_F(Interp, BranchesWithDelaySlots) {
    // v0 = 1 when taken (delay slot ran, +10 skipped), 11 when not taken.
    struct Row { const char *routine; uint32_t a, b, v0; bool links; } rows[] = {
        {"r_beq", 5, 5, 1, false}, {"r_beq", 5, 6, 11, false},
        {"r_bne", 5, 6, 1, false}, {"r_bne", 5, 5, 11, false},
        {"r_blez", 0, 0, 1, false}, {"r_blez", (uint32_t)-1, 0, 1, false}, {"r_blez", 1, 0, 11, false},
        {"r_bgtz", 1, 0, 1, false}, {"r_bgtz", 0, 0, 11, false}, {"r_bgtz", (uint32_t)-1, 0, 11, false},
        {"r_bltz", (uint32_t)-1, 0, 1, false}, {"r_bltz", 0, 0, 11, false},
        {"r_bgez", 0, 0, 1, false}, {"r_bgez", (uint32_t)-1, 0, 11, false},
        {"r_bltzal", (uint32_t)-1, 0, 1, true}, {"r_bltzal", 0, 0, 11, true},
        {"r_bgezal", 0, 0, 1, true}, {"r_bgezal", (uint32_t)-1, 0, 11, true},
        {"r_j", 0, 0, 1, false},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = r.a;
        ctx.gpr[a1] = r.b;
        ctx.gpr[ra] = 0xDEAD0000;
        ASSERT_TRUE(run(r.routine)) << r.routine;
        EXPECT_EQ(ctx.gpr[v0], r.v0) << r.routine << " a0=" << r.a;
        // the branch sits at +4; BLTZAL/BGEZAL link pc + 8 taken or not
        EXPECT_EQ(ctx.gpr[ra], r.links ? at_sym(r.routine) + 12 : 0xDEAD0000u) << r.routine;
    }
}

TEST_F(Interp, CallsAndLinks) {
    ASSERT_TRUE(run("r_jal"));
    EXPECT_EQ(ctx.gpr[v0], 1u);
    EXPECT_EQ(ctx.gpr[v1], at_sym("r_jal") + 12);

    const uint32_t end = at_sym("r_jump_end");
    struct Row { const char *routine; uint32_t v1; uint32_t t0_link; } rows[] = {
        {"r_jalr_rd0", 0x5555, 0},        // rd 0: the link is dropped, ra untouched
        {"r_jalr_rd0_ds", 0x77, 0},       // the delay slot's write to ra stands
        {"r_jalr_ra_ds", 0x77, 0},        // the link is written first; the delay slot's write stands
        {"r_jalr_t0", 0xDEAD0000, 8},     // link into t0: pc + 8
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = end;
        ctx.gpr[ra] = 0xDEAD0000;
        ctx.gpr[t0] = 0;
        ctx.gpr[zero] = 0;
        ASSERT_TRUE(run(r.routine)) << r.routine;
        EXPECT_EQ(ctx.gpr[v1], r.v1) << r.routine;
        EXPECT_EQ(ctx.gpr[zero], 0u) << r.routine;
        if (r.t0_link) {
            EXPECT_EQ(ctx.gpr[t0], at_sym(r.routine) + r.t0_link);
        }
    }
    ctx.gpr[a0] = end;
    ctx.gpr[ra] = 0x1234;
    ASSERT_TRUE(run("r_jr"));
    EXPECT_EQ(ctx.gpr[v0], 1u);
    EXPECT_EQ(ctx.gpr[v1], 0x1234u);
}

// A transfer in a delay slot runs as on the console: evaluated in the slot,
// with the instruction the first one goes on to as its delay slot.
class BranchInDelaySlot : public Interp {};

TEST_F(BranchInDelaySlot, TheFirstTargetsWordIsTheSecondOnesSlot) {
    const uint32_t pc = at_sym("r_branch_in_delay");  // BEQ taken to 1f, J 2f in its slot
    const uint64_t insns = g_psx_dirty_insns;
    uint32_t next = 0;
    EXPECT_EQ(psx_interp_step(&ctx, pc, &next), 1);
    EXPECT_EQ(g_psx_interp_aborted, 0);
    EXPECT_EQ(ctx.gpr[v0], 1u);      // 1f: v0 = 1 ran as the J's slot
    EXPECT_EQ(ctx.pc, pc + 24);      // the J's target, 2f
    EXPECT_EQ(g_psx_dirty_insns - insns, 2u);  // the two slot instructions
    ASSERT_TRUE(run(ctx.pc));
    EXPECT_EQ(ctx.gpr[v0], 2u);
}

TEST_F(BranchInDelaySlot, AThirdTransferInARowAborts) {
    const uint32_t pc = at_sym("r_branch_chain");  // BEQ to 1f, J 2f in its slot, 1f: another J
    uint32_t next = 0;
    EXPECT_EQ(psx_interp_step(&ctx, pc, &next), 1);
    EXPECT_EQ(g_psx_interp_aborted, 1);
    EXPECT_EQ(g_psx_interp_abort_pc, pc + 12);
    EXPECT_EQ(g_psx_interp_abort_insn, peek32((pc + 12) & 0x1FFFFF));
    EXPECT_STREQ(g_psx_interp_abort_reason, "control-transfer in delay slot");
}

TEST_F(Interp, Coprocessor0) {
    ctx.gpr[a0] = 0x12345678;
    ctx.gpr[a1] = 0x80010000;
    ASSERT_TRUE(run("r_cop0"));
    EXPECT_EQ(ctx.gpr[v0], 0x12345678u);
    EXPECT_EQ(ctx.gpr[v1], 0x80010000u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_EPC], 0x80010000u);

    // MFC0 is a zero-latency pending load of its rt
    const uint32_t pc = at_sym("r_cop0");
    uint32_t next = 0;
    psx_interp_step(&ctx, pc, &next);
    psx_interp_step(&ctx, pc + 4, &next);
    EXPECT_EQ(ctx.pending_load_reg, v0);
    EXPECT_EQ(ctx.pending_load_cycles, 0u);

    // RFE pops the mode stack and keeps bits 4-5
    struct Row { uint32_t before, after; } rows[] = {
        {0x0000003C, 0x0000003F},
        {0x10000004, 0x10000001},
        {0x00000001, 0x00000000},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = r.before;
        ASSERT_TRUE(run("r_rfe"));
        EXPECT_EQ(ctx.gpr[v0], r.after) << std::hex << r.before;
    }
}

TEST_F(Interp, UnsupportedWordsAbortWithTheirReason) {
    struct Row { const char *routine; const char *reason; } rows[] = {
        {"bad_primary_cop3", "primary opcode"},
        {"bad_primary_high", "primary opcode"},
        {"bad_primary_lwc0", "primary opcode"},
        {"bad_special", "SPECIAL funct"},
        {"bad_special_40", "SPECIAL funct"},
        {"bad_regimm", "REGIMM rt"},
        {"bad_cop0", "COP0 op"},
        {"bad_cop0_tlb", "COP0 op"},
        {"bad_cop2", "COP2 op"},
    };
    for (const auto &r : rows) {
        const uint32_t pc = at_sym(r.routine);
        g_psx_interp_aborted = 0;
        ctx.pc = 0x1234;
        uint32_t next = 0;
        EXPECT_EQ(psx_interp_step(&ctx, pc, &next), 1) << r.routine;
        EXPECT_EQ(g_psx_interp_aborted, 1) << r.routine;
        EXPECT_STREQ(g_psx_interp_abort_reason, r.reason) << r.routine;
        EXPECT_EQ(g_psx_interp_abort_pc, pc);
        EXPECT_EQ(g_psx_interp_abort_insn, peek32(pc & 0x1FFFFF));
        EXPECT_EQ(ctx.pc, 0x1234u) << "an abort leaves the context pc alone";
    }
}

TEST_F(Interp, PcOutsideRamAbortsWithoutReading) {
    for (uint32_t pc : {0xBFC00000u, 0x1F800000u, 0x1F801000u, 0x00800000u, 0xC0000000u}) {
        g_psx_interp_aborted = 0;
        uint32_t next = 0;
        EXPECT_EQ(psx_interp_step(&ctx, pc, &next), 1);
        EXPECT_EQ(g_psx_interp_aborted, 1);
        EXPECT_STREQ(g_psx_interp_abort_reason, "pc outside RAM");
        EXPECT_EQ(g_psx_interp_abort_pc, pc);
    }
}

TEST_F(Interp, DelaySlotPastTheEndOfRamWrapsToTheMirror) {
    // BEQ zero, zero at the last RAM word: its delay slot is the first word of
    // the next mirror, i.e. physical 0.
    poke32(0x1FFFFC, 0x10000003);      // beq zero, zero, +3 words
    poke32(0x000000, 0x24020007);      // addiu v0, zero, 7
    uint32_t next = 0;
    EXPECT_EQ(psx_interp_step(&ctx, 0x801FFFFC, &next), 1);
    EXPECT_EQ(g_psx_interp_aborted, 0);
    EXPECT_EQ(ctx.gpr[v0], 7u);
    EXPECT_EQ(ctx.pc, 0x801FFFFCu + 4 + 12);
}

TEST_F(Interp, SyscallCriticalSections) {
    poke32(0x4000, 0x0000000C);  // syscall
    ctx.cop0[PSX_COP0_SR] = 0x401;
    ctx.gpr[a0] = 1;             // EnterCriticalSection
    uint32_t next = 0;
    EXPECT_EQ(psx_interp_step(&ctx, 0x80004000, &next), 0);
    EXPECT_EQ(next, 0x80004004u);
    EXPECT_EQ(ctx.gpr[v0], 1u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x000u);  // IEc and IM2 both off
    ctx.gpr[a0] = 2;             // ExitCriticalSection
    ctx.cop0[PSX_COP0_SR] = 0;
    EXPECT_EQ(psx_interp_step(&ctx, 0x80004000, &next), 0);
    EXPECT_EQ(ctx.gpr[v0], 0u);
    EXPECT_EQ(ctx.cop0[PSX_COP0_SR], 0x401u);
}

TEST_F(Interp, PcTableCountsPhysicalAddresses) {
    ASSERT_TRUE(run("shifts"));
    const uint32_t phys = at_sym("shifts") & 0x1FFFFFFF;
    uint32_t slot = (phys * 0x9E3779B1u) & 0x3FFFF;
    int probes = 0;
    while (g_psx_interp_pc_hash[slot].pc != phys && probes++ < 128) slot = (slot + 1) & 0x3FFFF;
    ASSERT_EQ(g_psx_interp_pc_hash[slot].pc, phys);
    const uint64_t once = g_psx_interp_pc_hash[slot].count;
    ASSERT_TRUE(run(0xA0000000u | phys));  // another mirror of the same physical pc
    EXPECT_EQ(g_psx_interp_pc_hash[slot].count, once + 1);
}

TEST_F(Interp, DivideScanTagsTheIdiom) {
    const uint32_t base = at_sym("ws_idiom") & 0x1FFFFF;
    // words: lui, ori, lh, mult, mfhi, sra, addu (move, +24), addiu (add, +28)
    const uint32_t start = base - 64;
    const uint32_t count = 64;
    int32_t mag = -1;
    EXPECT_EQ(psx_interp_ws_divide_scan(count, start, base + 24, &mag), 1);
    EXPECT_EQ(mag, 40);
    EXPECT_EQ(psx_interp_ws_divide_scan(count, start, base + 28, &mag), 2);
    EXPECT_EQ(mag, 40);
    EXPECT_EQ(psx_interp_ws_divide_scan(count, start, base + 12, &mag), 0);
    EXPECT_EQ(mag, 0);

    // a negative width swaps the kinds
    const uint32_t neg = at_sym("ws_idiom_neg") & 0x1FFFFF;
    EXPECT_EQ(psx_interp_ws_divide_scan(64, neg - 64, neg + 24, &mag), 2);
    EXPECT_EQ(mag, 24);
    EXPECT_EQ(psx_interp_ws_divide_scan(64, neg - 64, neg + 28, &mag), 1);

    // without the 0x66666667 constant nothing is tagged
    const uint32_t plain = at_sym("ws_not_idiom") & 0x1FFFFF;
    EXPECT_EQ(psx_interp_ws_divide_scan(64, plain - 64, plain + 24, &mag), 0);
}

TEST_F(Interp, DivideHookRewritesAndCachesWhileNativeWide) {
    // s1 + 0x176 holds 800; 800 * 0x66666667 >> 32 = 320 (800 * 0x66666667 =
    // 320 * 2^32 + 480), >> 5 = 10: the quotient 800 / 80.
    const uint32_t pc = at_sym("ws_idiom");
    ctx.gpr[s1] = 0x80005000;
    g_psx_ram[0x5176] = 800 & 0xFF;
    g_psx_ram[0x5177] = 800 >> 8;
    ctx.gpr[s7] = 2;  // extent 2: the bounds come from the list at s4
    ctx.gpr[s4] = 0x80006000;
    poke32(0x6008, 0x100);
    ctx.gpr[s0] = 0x80007000;
    poke32(0x7000, 0x05000000);  // byte at s0 + 3: the count, 5
    g_psx_ws_backdrop_margin = 5;

    // Widescreen off: the plain instructions.
    ASSERT_TRUE(run(pc));
    EXPECT_EQ(ctx.gpr[t4], 10u);
    EXPECT_EQ(ctx.gpr[t5], 50u);
    EXPECT_EQ(g_psx_ws_backdrop_seq, 0u);

    // Native-wide: the move (kind 1, a left edge) becomes 10 - 5, the width
    // add (kind 2, a right edge) widens its sum 5 + 40 by 5.
    g_psx_ws_mode = 2;
    psx_ws_set_full_2d(1);  // no GTE runs here, which would suppress widescreen
    ASSERT_TRUE(run(pc));
    EXPECT_EQ(ctx.gpr[t4], 5u);
    EXPECT_EQ(ctx.gpr[t5], 50u);
    ASSERT_EQ(g_psx_ws_backdrop_seq, 2u);  // the interpreter records each event once
    const WsBackdropEntry &m = g_psx_ws_backdrop_ring[0];
    EXPECT_EQ(m.pc, pc + 24);
    EXPECT_EQ(m.k, 1);
    EXPECT_EQ(m.wc, 40);
    EXPECT_EQ(m.o, 10);
    EXPECT_EQ(m.fin, 5);
    EXPECT_EQ(m.ext, 2);
    EXPECT_EQ(m.cnt, 5);
    EXPECT_EQ(m.base, 0x80006000u);
    EXPECT_EQ(m.dl, 0x80007000u);
    EXPECT_EQ(g_psx_ws_backdrop_ring[1].k, 2);
    EXPECT_EQ(g_psx_ws_backdrop_ring[1].o, 45);
    EXPECT_EQ(g_psx_ws_backdrop_ring[1].fin, 50);
    EXPECT_EQ(g_psx_ws_hud_from_interp, 0);
    EXPECT_EQ(g_psx_ws_bd_lo, 0x80006000u);
    EXPECT_EQ(g_psx_ws_bd_hi, 0x80006000u + 0x100 + 0x400);

    // A new width at the add: its own entry is refreshed (its word changed),
    // the move's entry is kept until the must-interpret generation moves.
    const uint32_t add_off = (pc + 28) & 0x1FFFFF;
    poke32(add_off, (peek32(add_off) & 0xFFFF0000u) | 41);
    ASSERT_TRUE(run(pc));
    EXPECT_EQ(g_psx_ws_backdrop_ring[2].wc, 40);
    EXPECT_EQ(g_psx_ws_backdrop_ring[3].wc, 41);
    psx_mem_mark_interp_pages(0x100000, 1);
    ASSERT_TRUE(run(pc));
    EXPECT_EQ(g_psx_ws_backdrop_ring[4].wc, 41);
    EXPECT_EQ(g_psx_ws_backdrop_ring[5].wc, 41);
}

TEST_F(Interp, WorkloadAgreesWithAHostModel) {
    // The benchmark workload (testrom/bench/workload.S) against the same
    // algorithm written in C++: LCG, xorshift, table updates, and a call that
    // folds the stored word into a checksum when the xorshift state is odd.
    std::ifstream f(std::string(CORVANE_TESTROM_DIR) + "/bench_workload.bin", std::ios::binary);
    ASSERT_TRUE(f.good());
    std::vector<uint8_t> bin((std::istreambuf_iterator<char>(f)), {});
    std::memcpy(g_psx_ram + 0x10000, bin.data(), bin.size());
    std::memset(g_psx_ram + 0x20000, 0, 1024);

    const uint32_t iterations = 1000;
    uint32_t lcg = 12345, xs = 1, check = 0, table[256] = {};
    for (uint32_t i = 0; i < iterations; i++) {
        lcg = lcg * 1664525u + 1013904223u;
        xs ^= xs << 13;
        xs ^= xs >> 17;
        xs ^= xs << 5;
        const uint32_t k = (lcg & 0x3FC) / 4;
        table[k] += xs;
        if (xs & 1) check = (check ^ table[k]) + 7;
    }

    ctx.gpr[a0] = iterations;
    ASSERT_TRUE(run(0x80010000, 100000));
    EXPECT_EQ(ctx.gpr[s3], lcg);
    EXPECT_EQ(ctx.gpr[s4], xs);
    EXPECT_EQ(ctx.gpr[s6], check);
    for (uint32_t k = 0; k < 256; k++) ASSERT_EQ(peek32(0x20000 + 4 * k), table[k]) << k;
}

TEST_F(Interp, LoadDelayCyclesFollowTheScoreboard) {
    // Second runs only, so every fetch hits the instruction cache.
    //
    // r_load_shadow: LW after an ALU instruction with no pending load costs
    // 1 + 2 + 5 = 8; its delay slot costs 1 and puts t0 in flight with credit
    // 5; the next two are free (4, 3 left); the one naming t0 is free (2 left)
    // and then clears t0's credit; the last ALU, the JR and its NOP cost 1
    // each: 8 + 1 + 0 + 0 + 0 + 1 + 1 + 1 = 12.
    //
    // r_load_pair: the first LW costs 8; the second costs 1 + 0 + 5 = 6 and
    // drops the first one's credit; its delay slot (naming t1) costs 1 and
    // then puts t1 in flight with credit 5, which covers the remaining three:
    // 8 + 6 + 1 = 15.
    struct Row { const char *routine; uint64_t cycles; } rows[] = {
        {"r_load_shadow", 12},
        {"r_load_pair", 15},
    };
    for (const auto &r : rows) {
        ctx.gpr[a0] = 0x80002000;
        ASSERT_TRUE(run(r.routine));
        const uint64_t before = g_psx_cycles;
        ASSERT_TRUE(run(r.routine));
        EXPECT_EQ(g_psx_cycles - before, r.cycles) << r.routine;
    }
}

TEST_F(Interp, ScreenBoundsHookNeedsBothCullTests) {
    // sltiu v0, a0, 320 with and without an sltiu ..., 224 nearby
    poke32(0x8000, 0x2C820140);  // sltiu v0, a0, 320
    poke32(0x8004, 0x00000008);  // jr zero
    poke32(0x8008, 0);
    ctx.gpr[a0] = 0xFFFFFFFF;    // -1: the plain unsigned compare says 0
    ASSERT_TRUE(run(0x80008000));
    EXPECT_EQ(ctx.gpr[v0], 0u);
    const uint32_t key = (0x80008000u >> 2) & 0x1FFF;
    EXPECT_EQ(g_psx_ws_bounds_cache[key].pc, 0x80008000u);
    EXPECT_EQ(g_psx_ws_bounds_cache[key].result, 0);
    poke32(0x800C, 0x2C8300E0);  // sltiu v1, a0, 224: now a cull pair
    psx_mem_mark_interp_pages(0x100000, 1);
    ASSERT_TRUE(run(0x80008000));
    EXPECT_EQ(g_psx_ws_bounds_cache[key].result, 1);
    EXPECT_EQ(ctx.gpr[v0], 0u);  // no margin: the widened test agrees with the plain one
}

}  // namespace
