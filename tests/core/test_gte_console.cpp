// GTE results as the console gives them, one table per command group. Each
// row names the registers it sets (all others are 0), the command word, the
// registers it checks and the whole FLAG. The working is in the comments.
//
// Command words: sf is bit 19, lm bit 10; MVMVA's mx bits 17-18, v bits 15-16,
// cv bits 13-14.
#include <gtest/gtest.h>

#include <vector>

#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

enum Bank { D, C };

struct Reg {
    Bank bank;
    uint32_t reg;
    uint32_t value;
};

struct Row {
    const char *what;
    std::vector<Reg> set;
    uint32_t command;
    std::vector<Reg> want;
    uint32_t flag;
};

void run_rows(const std::vector<Row> &rows) {
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        CpuContext ctx;
        zero(ctx);
        for (const Reg &s : r.set) (s.bank == D ? ctx.gte_data : ctx.gte_ctrl)[s.reg] = s.value;
        psx_gte_execute(&ctx, r.command);
        for (const Reg &w : r.want) {
            const uint32_t got = w.bank == D ? psx_gte_mfc2(&ctx, w.reg) : psx_gte_cfc2(&ctx, w.reg);
            EXPECT_EQ(got, w.value) << (w.bank == D ? "data " : "control ") << w.reg;
        }
        EXPECT_EQ(psx_gte_cfc2(&ctx, FLAG), r.flag);
    }
}

constexpr uint32_t E = PSX_GTE_FLAG_ERROR;

// Perspective transformation: sf and lm, the quirk of IR3 and SZ3 without sf,
// and the screen offset overflowing MAC0.
TEST(GteConsole, Perspective) {
    run_rows({
        // sf, lm: MAC1 = 0x1000*-0x100 >> 12 = -0x100 -> IR1 0 (lm, flag 24); MAC3 = SZ3 = 0x100; H 0 gives
        // q = 0, so SX = SY = 0 and IR0 = DQB >> 12 = 0.
        {"RTPS lm clamps IR1 at 0", {{C, RT11RT12, 0x1000}, {C, TRZ, 0x100}, {D, VXY0, 0xFF00}}, 0x0180401,
         {{D, IR1, 0}, {D, MAC1, 0xFFFFFF00}, {D, SZ3, 0x100}}, E | PSX_GTE_FLAG_IR1},
        // The same without lm: IR1 = -0x100.
        {"RTPS without lm", {{C, RT11RT12, 0x1000}, {C, TRZ, 0x100}, {D, VXY0, 0xFF00}}, 0x0180001,
         {{D, IR1, 0xFFFFFF00}}, 0},
        // sf 0: MAC is unshifted. TRX 1, TRZ 0x200: MAC1 = 0x1000, MAC3 = 0x200000; IR1 0x1000; IR3 saturates
        // from MAC3 to 0x7FFF but its flag follows MAC3 >> 12 = 0x200 (in range): no flag. SZ3 = 0x200.
        // H 0x100: q = 0x8000 (0x100/0x200 in 1.16); SX = 0x1000*0x8000 >> 16 = 0x800 -> 0x3FF (flag 14).
        {"RTPS without sf", {{C, TRX, 1}, {C, TRZ, 0x200}, {C, H, 0x100}}, 0x0100001,
         {{D, MAC1, 0x1000}, {D, MAC3, 0x200000}, {D, IR1, 0x1000}, {D, IR3, 0x7FFF}, {D, SZ3, 0x200},
          {D, SXY2, 0x000003FF}},
         E | PSX_GTE_FLAG_SX2},
        // sf 0, TRZ 0x8000: MAC3 >> 12 = 0x8000 > 0x7FFF sets flag 22, SZ3 = 0x8000. H 0: q = 0.
        {"RTPS without sf, IR3 flag from MAC3 >> 12", {{C, TRZ, 0x8000}}, 0x0100001,
         {{D, MAC3, 0x08000000}, {D, IR3, 0x7FFF}, {D, SZ3, 0x8000}}, PSX_GTE_FLAG_IR3},
        // sf 0, lm, TRZ -1: MAC3 = -0x1000, IR3 0 (lm) with no flag (MAC3 >> 12 = -1 is within
        // -0x8000..0x7FFF); SZ3 0 (flag 18); the division overflows (flag 17).
        {"RTPS without sf, negative Z", {{C, TRZ, 0xFFFFFFFF}}, 0x0100401,
         {{D, MAC3, 0xFFFFF000}, {D, IR3, 0}, {D, SZ3, 0}},
         E | PSX_GTE_FLAG_SZ3_OTZ | PSX_GTE_FLAG_DIVIDE},
        // IR1 = 0x100, SZ3 = 0x1000, H 0x1000: q = 0x10000. OFX + IR1*q = 0x7FFF0000 + 0x1000000 = 0x80FF0000
        // leaves 32 bits (flag 16); SX = 0x80FF -> 0x3FF (flag 14).
        {"RTPS screen X overflows MAC0",
         {{C, TRX, 0x100}, {C, TRZ, 0x1000}, {C, H, 0x1000}, {C, OFX, 0x7FFF0000}}, 0x0180001,
         {{D, SXY2, 0x000003FF}}, E | PSX_GTE_FLAG_MAC0_POS | PSX_GTE_FLAG_SX2},
        // Y the other way: TRY -0x100: OFY + IR2*q = -0x7FFF0000 - 0x1000000 < -2^31 (flag 15); SY -0x400 (flag 13).
        {"RTPS screen Y underflows MAC0",
         {{C, TRY, 0xFFFFFF00}, {C, TRZ, 0x1000}, {C, H, 0x1000}, {C, OFY, 0x80010000}}, 0x0180001,
         {{D, SXY2, 0xFC000000}}, E | PSX_GTE_FLAG_MAC0_NEG | PSX_GTE_FLAG_SY2},
        // RTPT without sf: each vector as RTPS. V0..V2 = (0, 0, 0x100), identity RT: MAC3 = 0x100000 for
        // each; SZ1..SZ3 = 0x100; H 0x100: q = 0x10000, SX = SY = 0.
        {"RTPT without sf",
         {{C, RT11RT12, 0x1000}, {C, RT22RT23, 0x1000}, {C, RT33, 0x1000}, {C, H, 0x100}, {D, VZ0, 0x100},
          {D, VZ1, 0x100}, {D, VZ2, 0x100}},
         0x0100030, {{D, MAC3, 0x100000}, {D, IR3, 0x7FFF}, {D, SZ1, 0x100}, {D, SZ3, 0x100}}, 0},
    });
}

// Lighting and colour: sf and lm are honoured like everywhere else.
TEST(GteConsole, Lighting) {
    run_rows({
        // NCS sf 0, lm: LLM*V0 = 0x1000*0x100 = 0x100000 -> IR1 0x7FFF (flag 24); LCM*IR = 0x1000*0x7FFF =
        // 0x7FFF000 -> IR1 0x7FFF (flag 24); R = 0x7FFF000 >> 4 -> 255 (flag 21).
        {"NCS without sf", {{C, L11L12, 0x1000}, {D, VXY0, 0x100}, {C, LR1LR2, 0x1000}}, 0x000041E,
         {{D, MAC1, 0x07FFF000}, {D, IR1, 0x7FFF}, {D, RGB2, 0x000000FF}},
         E | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R},
        // NCS sf, no lm: LLM*V0 = 0x1000*-0x100 >> 12 = -0x100 = IR1; LCM*IR = -0x100; R -0x10 -> 0 (flag 21).
        {"NCS without lm", {{C, L11L12, 0x1000}, {D, VXY0, 0xFF00}, {C, LR1LR2, 0x1000}}, 0x008001E,
         {{D, MAC1, 0xFFFFFF00}, {D, IR1, 0xFFFFFF00}}, PSX_GTE_FLAG_COLOR_R},
        // CC sf 0, lm: LCM*IR = 0x1000*0x10 = 0x10000 -> IR1 0x7FFF (flag 24); product 0x10*0x7FFF << 4 =
        // 0x7FFF00 unshifted; IR1 0x7FFF (flag 24); R 255 (flag 21).
        {"CC without sf", {{C, LR1LR2, 0x1000}, {D, IR1, 0x10}, {D, RGBC, 0x10}}, 0x000041C,
         {{D, MAC1, 0x007FFF00}, {D, IR1, 0x7FFF}, {D, RGB2, 0x000000FF}},
         E | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R},
    });
}

// Depth cue: the difference toward FC passes through IR (shifted by sf,
// saturated to -0x8000..0x7FFF) before IR0 scales it, and the colour product
// enters it whole.
TEST(GteConsole, DepthCue) {
    run_rows({
        // INTPL sf, IR1 -0x100, FC 0, IR0 0: MAC1 = IR1 = -0x100; R = -0x10 -> 0 (flag 21).
        {"INTPL keeps a negative IR1 without lm", {{D, IR1, 0xFFFFFF00}}, 0x0980011,
         {{D, IR1, 0xFFFFFF00}, {D, MAC1, 0xFFFFFF00}}, PSX_GTE_FLAG_COLOR_R},
        // INTPL sf, RFC 0x10000, IR0 0x800, IR1 0: (0x10000 << 12 - 0) >> 12 = 0x10000 -> 0x7FFF (flag 24);
        // MAC1 = 0x7FFF*0x800 >> 12 = 0x3FFF; R 0x3FF -> 255 (flag 21).
        {"INTPL saturates the difference", {{C, RFC, 0x10000}, {D, IR0, 0x800}}, 0x0980011,
         {{D, MAC1, 0x3FFF}, {D, IR1, 0x3FFF}}, E | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R},
        // DCPL sf: product 1*1 << 4 = 0x10; (0x800 << 12 - 0x10) >> 12 = 0x7FFFF0 >> 12 = 0x7FF;
        // MAC1 = (0x7FF*0x1000 + 0x10) >> 12 = 0x7FF; R 0x7F.
        {"DCPL keeps the full product", {{D, RGBC, 1}, {D, IR1, 1}, {D, IR0, 0x1000}, {C, RFC, 0x800}},
         0x0680029, {{D, MAC1, 0x7FF}, {D, IR1, 0x7FF}, {D, RGB2, 0x0000007F}}, 0},
        // DPCS sf 0: R 0x10 << 16 = 0x100000; difference (0 - 0x100000) unshifted -> -0x8000 (flag 24);
        // MAC1 = 0x100000 + -0x8000*0x10 = 0x80000; IR1 0x7FFF (flag 24); R 0x8000 -> 255 (flag 21).
        {"DPCS without sf", {{D, RGBC, 0x10}, {D, IR0, 0x10}}, 0x0000010,
         {{D, MAC1, 0x80000}, {D, IR1, 0x7FFF}, {D, RGB2, 0x000000FF}},
         E | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R},
        // CDP sf, lm: BK 0 and LCM 0 give IR 0, so the product is 0 and the colour is FC scaled by IR0:
        // (0x1000 << 12) >> 12 = 0x1000; MAC1 = 0x1000*0x800 >> 12 = 0x800; R 0x80.
        {"CDP moves toward FC", {{C, RFC, 0x1000}, {D, IR0, 0x800}}, 0x1280414,
         {{D, MAC1, 0x800}, {D, RGB2, 0x00000080}}, 0},
    });
}

// MVMVA's two odd selectors.
TEST(GteConsole, Mvmva) {
    run_rows({
        // mx 3: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3) with R 0, IR0 0x800, RT13 0x3000, RT22 0x5000;
        // V0 (0x100, 0x100, 0x100): (0x800*0x100, 0x3000*0x300, 0x5000*0x300) >> 12 = (128, 2304, 3840).
        {"fourth matrix",
         {{C, RT11RT12, pair(0x1000, 0x2000)}, {C, RT13RT21, pair(0x3000, 0x4000)},
          {C, RT22RT23, pair(0x5000, 0x6000)}, {C, RT31RT32, pair(0x7000, -0x8000)}, {C, RT33, 0x1000},
          {D, IR0, 0x800}, {D, VXY0, pair(0x100, 0x100)}, {D, VZ0, 0x100}},
         0x00E6012, {{D, MAC1, 128}, {D, MAC2, 2304}, {D, MAC3, 3840}}, 0},
        // mx 3 with R = 2: row 1 = (-0x20, 0x20, IR0 0) on V0 (0x100, 0x300, 0) = (-0x2000 + 0x6000) >> 12 = 4.
        {"fourth matrix takes R from RGBC", {{D, RGBC, 2}, {D, VXY0, pair(0x100, 0x300)}}, 0x00E6012,
         {{D, MAC1, 4}, {D, MAC2, 0}, {D, MAC3, 0}}, 0},
        // cv 2, identity RT, V0 (0x100, 0x200, 0x300): FC and the first column only feed the flags;
        // MAC = (RT12*VY + RT13*VZ, RT22*VY + RT23*VZ, RT32*VY + RT33*VZ) >> 12 = (0, 0x200, 0x300).
        {"far colour",
         {{C, RT11RT12, 0x1000}, {C, RT22RT23, 0x1000}, {C, RT33, 0x1000}, {C, RFC, 0x1000}, {C, GFC, 0x2000},
          {C, BFC, 0x3000}, {D, VXY0, pair(0x100, 0x200)}, {D, VZ0, 0x300}},
         0x0084012, {{D, MAC1, 0}, {D, MAC2, 512}, {D, MAC3, 768}}, 0},
        // cv 2 where the dropped part saturates: RFC 0x8000 << 12 >> 12 = 0x8000 > 0x7FFF sets flag 24 even
        // though MAC1 = IR1 = 0.
        {"far colour still flags", {{C, RFC, 0x8000}}, 0x0084012, {{D, MAC1, 0}, {D, IR1, 0}},
         E | PSX_GTE_FLAG_IR1},
    });
}

}  // namespace
