// GTE commands over chosen inputs. Every expected value is worked out by hand
// from the fixed-point rules; the working is in the comments.
//
// Notation: ">> 12" is an arithmetic shift (it rounds toward minus infinity).
// The colour FIFO takes MAC / 16 per channel, clamped to 0..255, with RGBC's
// top byte as the code byte. FLAG bit 31 summarises bits 30..23 and 18..13.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/frame.h"
#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

uint32_t s32(int32_t v) { return (uint32_t)v; }

class GteCommand : public ::testing::Test {
protected:
    void SetUp() override { zero(ctx); }
    void run(uint32_t command) { psx_gte_execute(&ctx, command); }
    uint32_t d(uint32_t reg) { return psx_gte_mfc2(&ctx, reg); }
    uint32_t flag() { return psx_gte_cfc2(&ctx, FLAG); }
    CpuContext ctx;
};

// ---------------------------------------------------------------------------
// RTPS / RTPT

// Identity rotation, no translation: MAC = IR = V, SZ3 = Z.
// H = 0x100, Z = 0x200: UNR(0x100, 0x200):
//   0x200 has 6 leading zeros in 16 bits: n' = 0x4000, d' = 0x8000;
//   index (0x8000 - 0x7FC0) >> 7 = 0; table[0] = (0x40000/0x100 + 1)/2 - 0x101 = 0x200 - 0x101 = 0xFF;
//   u = 0xFF + 0x101 = 0x200; d1 = (0x2000080 - 0x8000*0x200) >> 8 = 0x1000080 >> 8 = 0x10000;
//   d2 = (0x80 + 0x10000*0x200) >> 8 = 0x20000; q = (0x4000*0x20000 + 0x8000) >> 16 = 0x8000.
// SX = (100*0x8000 + (160 << 16)) >> 16 = 50 + 160 = 210; SY = (-60*0x8000 + (120 << 16)) >> 16 = -30 + 120 = 90.
// P = q*DQA + DQB = 0x8000*0x10 + 0x1000 = 0x81000: MAC0 = 0x81000, IR0 = 0x81000 >> 12 = 0x81.
TEST_F(GteCommand, RtpsProjectsOneVector) {
    set_matrix(ctx, RT11RT12, kIdentity);
    set_vector(ctx, 0, 100, -60, 0x200);
    ctx.gte_ctrl[H] = 0x100;
    ctx.gte_ctrl[OFX] = 160 << 16;
    ctx.gte_ctrl[OFY] = 120 << 16;
    ctx.gte_ctrl[DQA] = 0x10;
    ctx.gte_ctrl[DQB] = 0x1000;
    ctx.gte_data[SZ1] = 1;
    ctx.gte_data[SZ2] = 2;
    ctx.gte_data[SZ3] = 3;
    ctx.gte_data[SXY0] = 0x00010001;
    ctx.gte_data[SXY1] = 0x00020002;
    ctx.gte_data[SXY2] = 0x00030003;
    ctx.gte_ctrl[FLAG] = 0x7FFFF000;  // every command starts from a clear FLAG

    run(RTPS | kSf);

    EXPECT_EQ(d(MAC1), 100u);
    EXPECT_EQ(d(MAC2), s32(-60));
    EXPECT_EQ(d(MAC3), 0x200u);
    EXPECT_EQ(d(IR1), 100u);
    EXPECT_EQ(d(IR2), s32(-60));
    EXPECT_EQ(d(IR3), 0x200u);
    EXPECT_EQ(d(SZ0), 1u);
    EXPECT_EQ(d(SZ1), 2u);
    EXPECT_EQ(d(SZ2), 3u);
    EXPECT_EQ(d(SZ3), 0x200u);
    EXPECT_EQ(d(SXY0), 0x00020002u);
    EXPECT_EQ(d(SXY1), 0x00030003u);
    EXPECT_EQ(d(SXY2), pair(210, 90));
    EXPECT_EQ(d(SXYP), pair(210, 90));
    EXPECT_EQ(d(MAC0), 0x81000u);
    EXPECT_EQ(d(IR0), 0x81u);
    EXPECT_EQ(flag(), 0u);
}

// Translation and a scaled rotation, with results that are not whole:
// MAC1 = (TRX*0x1000 + RT11*VX) >> 12 = (-5*4096 + 0x800*3) >> 12 = -14336 >> 12 = -3.5 -> -4.
// MAC2 = (7*4096 + 0x1000*(-2) + 0x1000*1) >> 12 (RT22 on VY, RT23 on VZ) = (28672 - 8192 + 4096) >> 12 = 6.
// MAC3 = (0x100*4096 + 0x1000*VZ) >> 12 = 0x100 + 1 = 0x101.
TEST_F(GteCommand, RtpsTranslationAndRounding) {
    const int16_t rt[9] = {0x800, 0, 0, 0, 0x1000, 0x1000, 0, 0, 0x1000};
    set_matrix(ctx, RT11RT12, rt);
    ctx.gte_ctrl[TRX] = s32(-5);
    ctx.gte_ctrl[TRY] = 7;
    ctx.gte_ctrl[TRZ] = 0x100;
    set_vector(ctx, 0, 3, -2, 1);
    run(RTPS | kSf);
    EXPECT_EQ(d(MAC1), s32(-4));
    EXPECT_EQ(d(MAC2), 6u);
    EXPECT_EQ(d(MAC3), 0x101u);
    EXPECT_EQ(d(IR1), s32(-4));
    EXPECT_EQ(d(SZ3), 0x101u);
}

// q observed through MAC0 = q*DQA + DQB with DQA = 1, DQB = 0. Z comes from TRZ
// (V0 = 0), so SZ3 = TRZ clamped to 0..0xFFFF.
TEST_F(GteCommand, RtpsDivision) {
    struct Case {
        uint16_t h;
        int32_t z;
        uint32_t q;
        uint32_t flags;  // FLAG & (division | SZ3) bits
    };
    const Case cases[] = {
        // d = 0x100 -> n' = d' = 0x8000; u = 0x200, d2 = 0x20000; q = (0x8000*0x20000 + 0x8000) >> 16 = 0x10000.
        {0x100, 0x100, 0x10000, 0},
        // Worked out in RtpsProjectsOneVector.
        {0x100, 0x200, 0x8000, 0},
        // d = 0x8000: n' = 1, u = 0x200, d2 = 0x20000; q = (0x20000 + 0x8000) >> 16 = 2.
        {1, 0x8000, 2, 0},
        // d = 0x101: z = 7, n' = 0x10000, d' = 0x8080; index (0x8080 - 0x7FC0) >> 7 = 1;
        //   table[1] = (0x40000/0x101 + 1)/2 - 0x101 = (1020 + 1)/2 - 257 = 253 -> u = 510;
        //   d1 = (0x2000080 - 0x8080*510) >> 8 = (0x2000080 - 0xFFFF00) >> 8 = 0x1000180 >> 8 = 0x10001;
        //   d2 = (0x80 + 0x10001*510) >> 8 = 33423998 >> 8 = 130562;
        //   q = (0x10000*130562 + 0x8000) >> 16 = 130562 = 0x1FE02.
        {0x200, 0x101, 0x1FE02, 0},
        // d = 0xFFFF: z = 0, index 0x803F >> 7 = 256; table[256] = max(0, 0x100 - 0x101) = 0 -> u = 0x101;
        //   d1 = (0x2000080 - 0xFFFF*0x101) >> 8 = 0xFF0181 >> 8 = 0xFF01;
        //   d2 = (0x80 + 0xFF01*0x101) >> 8 = 0x1000081 >> 8 = 0x10000;
        //   q = (0xFFFF*0x10000 + 0x8000) >> 16 = 0xFFFF.
        {0xFFFF, 0xFFFF, 0xFFFF, 0},
        // H = 2*SZ3 is not below it: overflow, q = 0x1FFFF.
        {0x200, 0x100, 0x1FFFF, PSX_GTE_FLAG_DIVIDE},
        // SZ3 = 0 always overflows, even with H = 0.
        {0, 0, 0x1FFFF, PSX_GTE_FLAG_DIVIDE},
        // Z beyond 0xFFFF saturates SZ3 (flag 18); 0x100 < 2*0xFFFF, d = 0xFFFF, n' = 0x100:
        //   d2 = 0x10000 as above, q = (0x100*0x10000 + 0x8000) >> 16 = 0x100.
        {0x100, 0x12345, 0x100, PSX_GTE_FLAG_SZ3_OTZ},
        // Negative Z: SZ3 = 0 (flag 18) and the division overflows.
        {0x100, -5, 0x1FFFF, PSX_GTE_FLAG_SZ3_OTZ | PSX_GTE_FLAG_DIVIDE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "H " << c.h << " Z " << c.z);
        zero(ctx);
        ctx.gte_ctrl[H] = c.h;
        ctx.gte_ctrl[TRZ] = s32(c.z);
        ctx.gte_ctrl[DQA] = 1;
        run(RTPS | kSf);
        EXPECT_EQ(d(MAC0), c.q);
        EXPECT_EQ(flag() & (PSX_GTE_FLAG_DIVIDE | PSX_GTE_FLAG_SZ3_OTZ), c.flags);
        EXPECT_EQ((flag() >> 31) != 0, c.flags != 0);
    }
}

// Saturation of IR1..IR3, SX2/SY2 and IR0.
TEST_F(GteCommand, RtpsSaturation) {
    // RT11 = 0x7FFF on VX = 0x7FFF: MAC1 = 0x3FFF0001 >> 12 = 0x3FFF0 -> IR1 = 0x7FFF (flag 24).
    // RT22 = -0x8000 on VY = 0x7FFF: MAC2 = -0x3FFF8000 >> 12 = -0x3FFF8 -> IR2 = -0x8000 (flag 23).
    // TRZ = 0x100: MAC3 = IR3 = SZ3 = 0x100; H = 0x100 -> q = 0x10000.
    // SX = 0x7FFF*0x10000 >> 16 = 0x7FFF -> 0x3FF (flag 14); SY = -0x8000 -> -0x400 (flag 13).
    // P = 0x10000*DQA + DQB with DQA = 0, DQB = 0x2000000: IR0 = 0x2000 -> 0x1000, flag 12 only.
    const int16_t rt[9] = {0x7FFF, 0, 0, 0, -0x8000, 0, 0, 0, 0};
    set_matrix(ctx, RT11RT12, rt);
    set_vector(ctx, 0, 0x7FFF, 0x7FFF, 0);
    ctx.gte_ctrl[TRZ] = 0x100;
    ctx.gte_ctrl[H] = 0x100;
    ctx.gte_ctrl[DQB] = 0x2000000;
    run(RTPS | kSf);
    EXPECT_EQ(d(MAC1), 0x3FFF0u);
    EXPECT_EQ(d(MAC2), s32(-0x3FFF8));
    EXPECT_EQ(d(IR1), 0x7FFFu);
    EXPECT_EQ(d(IR2), s32(-0x8000));
    EXPECT_EQ(d(SXY2), pair(0x3FF, -0x400));
    EXPECT_EQ(d(IR0), 0x1000u);
    EXPECT_EQ(d(MAC0), 0x2000000u);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_IR2 | PSX_GTE_FLAG_SX2 |
                          PSX_GTE_FLAG_SY2 | PSX_GTE_FLAG_IR0);
}

TEST_F(GteCommand, RtpsDepthCueLimits) {
    struct Case {
        int32_t dqa, dqb;
        uint32_t mac0, ir0, flags;
    };
    // q = 0x10000 throughout (H = SZ3 = 0x100).
    const Case cases[] = {
        // P = 0x10000 + 0x7FFFFFFF = 0x8000FFFF >= 2^31: flags 16, 12; IR0 = 0x1000; MAC0 the low word.
        {1, 0x7FFFFFFF, 0x8000FFFF, 0x1000, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_POS | PSX_GTE_FLAG_IR0},
        // P = -0x10000 - 0x80000000 < -2^31: flags 15, 12; IR0 = 0; MAC0 = low word of -0x80010000.
        {-1, INT32_MIN, 0x7FFF0000, 0, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_NEG | PSX_GTE_FLAG_IR0},
        // P = -0x1000: P >> 12 = -1 -> IR0 = 0 with flag 12 alone (bit 12 is not summarised).
        {0, -0x1000, 0xFFFFF000, 0, PSX_GTE_FLAG_IR0},
        // P = 0x10000*0x10 = 0x100000: IR0 = 0x100, no flag.
        {0x10, 0, 0x100000, 0x100, 0},
        // P = 0x1000000 exactly: IR0 = 0x1000 is within range.
        {0x100, 0, 0x1000000, 0x1000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "DQA " << c.dqa << " DQB " << c.dqb);
        zero(ctx);
        ctx.gte_ctrl[TRZ] = 0x100;
        ctx.gte_ctrl[H] = 0x100;
        ctx.gte_ctrl[DQA] = s32(c.dqa);
        ctx.gte_ctrl[DQB] = s32(c.dqb);
        run(RTPS | kSf);
        EXPECT_EQ(d(MAC0), c.mac0);
        EXPECT_EQ(d(IR0), c.ir0);
        EXPECT_EQ(flag(), c.flags);
    }
}

// RTPT: three projections fill the screen FIFO and three of the four Z slots.
// Identity rotation, H = 0x100, OFX = OFY = 0. Z = 0x100 gives q = 0x10000 (SX = X),
// Z = 0x200 gives q = 0x8000 (SX = X / 2). For Z = 0x80, H < 2*Z is false: the
// division overflows, q = 0x1FFFF, SX = (4*0x1FFFF) >> 16 = 0x7FFFC >> 16 = 7.
// MAC0/IR0 come from the last vector only: P = 0x1FFFF*1 + 0 -> MAC0 = 0x1FFFF, IR0 = 0x1F.
TEST_F(GteCommand, RtptProjectsThreeVectors) {
    set_matrix(ctx, RT11RT12, kIdentity);
    set_vector(ctx, 0, 10, 20, 0x100);
    set_vector(ctx, 1, 10, -20, 0x200);
    set_vector(ctx, 2, 4, 8, 0x80);
    ctx.gte_ctrl[H] = 0x100;
    ctx.gte_ctrl[DQA] = 1;
    ctx.gte_data[SZ3] = 0x55;
    run(RTPT | kSf);
    EXPECT_EQ(d(SXY0), pair(10, 20));
    EXPECT_EQ(d(SXY1), pair(5, -10));
    EXPECT_EQ(d(SXY2), pair(7, 15));  // SY = (8*0x1FFFF) >> 16 = 0xFFFF8 >> 16 = 15
    EXPECT_EQ(d(SZ0), 0x55u);
    EXPECT_EQ(d(SZ1), 0x100u);
    EXPECT_EQ(d(SZ2), 0x200u);
    EXPECT_EQ(d(SZ3), 0x80u);
    EXPECT_EQ(d(IR1), 4u);
    EXPECT_EQ(d(MAC3), 0x80u);
    EXPECT_EQ(d(MAC0), 0x1FFFFu);
    EXPECT_EQ(d(IR0), 0x1Fu);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_DIVIDE);
}

TEST_F(GteCommand, PerspectiveMarksTheFrame) {
    g_psx_frame_count = 50;
    const uint64_t count = psx_gte_command_count();
    EXPECT_EQ(psx_gte_recent_frame(2), 0);  // initially 1000 frames back
    ctx.gte_ctrl[H] = 0x100;
    ctx.gte_ctrl[TRZ] = 0x100;
    run(NCLIP);
    EXPECT_EQ(psx_gte_recent_frame(2), 0);  // other commands do not count
    run(RTPS | kSf);
    EXPECT_EQ(g_psx_gte_last_rtp_frame, 50u);
    g_psx_frame_count = 52;
    EXPECT_EQ(psx_gte_recent_frame(2), 1);
    g_psx_frame_count = 53;
    EXPECT_EQ(psx_gte_recent_frame(2), 0);
    run(RTPT | kSf);
    EXPECT_EQ(g_psx_gte_last_rtp_frame, 53u);
    EXPECT_EQ(psx_gte_recent_frame(0), 1);
    EXPECT_EQ(psx_gte_command_count(), count + 3);
}

// ---------------------------------------------------------------------------
// NCLIP

TEST_F(GteCommand, Nclip) {
    struct Case {
        int16_t x0, y0, x1, y1, x2, y2;
        uint32_t mac0, flags;
    };
    const Case cases[] = {
        // 0*(0-10) + 10*(10-0) + 0*(0-0) = 100
        {0, 0, 10, 0, 0, 10, 100, 0},
        // the other winding: 0 + 0*(0-0) + 10*(0-10) = -100
        {0, 0, 0, 10, 10, 0, s32(-100), 0},
        // 0x7FFF*(0x7FFF + 0x8000) + (-0x8000)*(-0x8000 - 0) + 0 = 0x7FFE8001 + 0x40000000 = 0xBFFE8001 > 0x7FFFFFFF
        {0x7FFF, 0, -0x8000, 0x7FFF, 0, -0x8000, 0xBFFE8001,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_POS},
        // -0x8000*0xFFFF + 0x7FFF*(-0x8000) = -0x7FFF8000 - 0x3FFF8000 = -0xBFFF0000; low word 0x40010000
        {-0x8000, 0, 0x7FFF, 0x7FFF, 0, -0x8000, 0x40010000,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_NEG},
    };
    for (const Case &c : cases) {
        zero(ctx);
        ctx.gte_data[SXY0] = pair(c.x0, c.y0);
        ctx.gte_data[SXY1] = pair(c.x1, c.y1);
        ctx.gte_data[SXY2] = pair(c.x2, c.y2);
        run(NCLIP);
        EXPECT_EQ(d(MAC0), c.mac0);
        EXPECT_EQ(flag(), c.flags);
    }
}

// ---------------------------------------------------------------------------
// OP, SQR: sf and lm honoured, no MAC flags.

// Diagonal 0x1000 each; IR = (0x100, 0x200, 0x300):
//   MAC1 = IR3*D2 - IR2*D3 = (0x300 - 0x200)*0x1000 = 0x100000; MAC2 = (0x100 - 0x300)*0x1000 = -0x200000;
//   MAC3 = (0x200 - 0x100)*0x1000 = 0x100000. sf shifts those by 12.
TEST_F(GteCommand, OuterProduct) {
    struct Case {
        uint32_t bits;
        int32_t mac[3], ir[3];
        uint32_t flags;
    };
    const Case cases[] = {
        {kSf, {0x100, -0x200, 0x100}, {0x100, -0x200, 0x100}, 0},
        {kSf | kLm, {0x100, -0x200, 0x100}, {0x100, 0, 0x100}, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR2},
        {0, {0x100000, -0x200000, 0x100000}, {0x7FFF, -0x8000, 0x7FFF},
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_IR2 | PSX_GTE_FLAG_IR3},
    };
    for (const Case &c : cases) {
        zero(ctx);
        set_matrix(ctx, RT11RT12, kIdentity);
        ctx.gte_data[IR1] = 0x100;
        ctx.gte_data[IR2] = 0x200;
        ctx.gte_data[IR3] = 0x300;
        run(OP | c.bits);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d(MAC1 + i), s32(c.mac[i])) << i;
            EXPECT_EQ(d(IR1 + i), s32(c.ir[i])) << i;
        }
        EXPECT_EQ(flag(), c.flags);
    }
}

// IR = (3, -4, 0x200): squares 9, 16, 0x40000; with sf: 0, 0, 0x40.
TEST_F(GteCommand, Square) {
    struct Case {
        uint32_t bits;
        int32_t mac[3], ir[3];
        uint32_t flags;
    };
    const Case cases[] = {
        {0, {9, 16, 0x40000}, {9, 16, 0x7FFF}, PSX_GTE_FLAG_IR3},
        {kSf, {0, 0, 0x40}, {0, 0, 0x40}, 0},
    };
    for (const Case &c : cases) {
        zero(ctx);
        ctx.gte_data[IR1] = 3;
        ctx.gte_data[IR2] = s32(-4);
        ctx.gte_data[IR3] = 0x200;
        run(SQR | c.bits);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d(MAC1 + i), s32(c.mac[i])) << i;
            EXPECT_EQ(d(IR1 + i), s32(c.ir[i])) << i;
        }
        EXPECT_EQ(flag(), c.flags);
    }
}

// ---------------------------------------------------------------------------
// MVMVA

TEST_F(GteCommand, Mvmva) {
    struct Case {
        const char *what;
        uint32_t command;
        int32_t mac[3], ir[3];
        uint32_t flags;
    };
    // Registers: RT = [[0x1000, 0x1000, 0], [0, -0x1000, 0], [0, 0, 0x800]], LLM = identity,
    // LCM = identity, TR = (1, -2, 3), BK = (1, 1, 1), FC = (5, 6, 7),
    // V0 = (0x10, 0x20, 0x30), V1 = (10, 20, 30), V2 = (1, 2, 3), IR = (100, 200, 300).
    const Case cases[] = {
        // The fourth matrix: rows (-R*16, R*16, IR0), (RT13 x3), (RT22 x3), with R = IR0 = RT13 = 0
        // and RT22 = -0x1000 here: (1, -2, 3 + (-0x1000*(0x10 + 0x20 + 0x30) >> 12)) = (1, -2, -0x5D).
        {"fourth matrix plus TR", mvmva(3, 0, 0) | kSf, {1, -2, -0x5D}, {1, -2, -0x5D}, 0},
        // The far colour and the first column only raise flags: RT's second and third columns on
        // (VY, VZ) = (0x20, 0x30): (0x1000*0x20, -0x1000*0x20, 0x800*0x30) >> 12 = (0x20, -0x20, 0x18).
        {"far colour drops the first column", mvmva(0, 0, 2) | kSf, {0x20, -0x20, 0x18}, {0x20, -0x20, 0x18}, 0},
        // RT*V1: (10 + 20, -20, 0x800*30 >> 12 = 15); lm clamps IR2 to 0.
        {"RT on V1", mvmva(0, 1, 3) | kSf | kLm, {30, -20, 15}, {30, 0, 15}, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR2},
        // LLM*IR + BK = IR + 1.
        {"LLM on IR plus BK", mvmva(1, 3, 1) | kSf, {101, 201, 301}, {101, 201, 301}, 0},
        // LCM*V2 unshifted: (0x1000, 0x2000, 0x3000).
        {"LCM on V2 unshifted", mvmva(2, 2, 3), {0x1000, 0x2000, 0x3000}, {0x1000, 0x2000, 0x3000}, 0},
        // RT*V0 + TR: (0x10 + 0x20 + 1, -0x20 - 2, 0x18 + 3).
        {"RT on V0 plus TR", mvmva(0, 0, 0) | kSf, {0x31, -0x22, 0x1B}, {0x31, -0x22, 0x1B}, 0},
    };
    const int16_t rt[9] = {0x1000, 0x1000, 0, 0, -0x1000, 0, 0, 0, 0x800};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zero(ctx);
        set_matrix(ctx, RT11RT12, rt);
        set_matrix(ctx, L11L12, kIdentity);
        set_matrix(ctx, LR1LR2, kIdentity);
        ctx.gte_ctrl[TRX] = 1;
        ctx.gte_ctrl[TRY] = s32(-2);
        ctx.gte_ctrl[TRZ] = 3;
        ctx.gte_ctrl[RBK] = ctx.gte_ctrl[GBK] = ctx.gte_ctrl[BBK] = 1;
        ctx.gte_ctrl[RFC] = 5;
        ctx.gte_ctrl[GFC] = 6;
        ctx.gte_ctrl[BFC] = 7;
        set_vector(ctx, 0, 0x10, 0x20, 0x30);
        set_vector(ctx, 1, 10, 20, 30);
        set_vector(ctx, 2, 1, 2, 3);
        ctx.gte_data[IR1] = 100;
        ctx.gte_data[IR2] = 200;
        ctx.gte_data[IR3] = 300;
        const uint32_t rgb2 = ctx.gte_data[RGB2] = 0x11223344;
        run(c.command);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d(MAC1 + i), s32(c.mac[i])) << i;
            EXPECT_EQ(d(IR1 + i), s32(c.ir[i])) << i;
        }
        EXPECT_EQ(flag(), c.flags);
        EXPECT_EQ(d(RGB2), rgb2);  // no FIFO push
    }
}

// MAC1..MAC3 accumulate in a signed 44-bit adder (-2^43 .. 2^43 - 1); every
// command checks each partial sum, with or without sf. Sums of the unit
// matrix selectors: TR*0x1000 + RT11*VX + RT12*VY.
TEST_F(GteCommand, MvmvaMacOverflow) {
    struct Case {
        const char *what;
        uint32_t command;
        int32_t trx;
        int16_t rt11, rt12, vx, vy;
        uint32_t mac1;
        int32_t ir1;
        uint32_t flags;
    };
    const Case cases[] = {
        // 0x01000000*0x1000 = 2^36 is well inside 44 bits: no flag; MAC1 is its low word 0.
        {"2^36 without sf", mvmva(0, 0, 0), 0x01000000, 0, 0, 0, 0, 0, 0, 0},
        // 0x7FFFFFFF000 + 0x7FFF*0x7FFF (0x3FFF0001) = 0x8003FFEF001 > 2^43 - 1: flag 30. It wraps to
        // 0x8003FFEF001 - 2^44 = -0x7FFC0010FFF; >> 12 = -0x7FFC0011 = 0x8003FFEF; IR1 -0x8000 (flag 24).
        {"positive with sf", mvmva(0, 0, 0) | kSf, 0x7FFFFFFF, 0x7FFF, 0, 0x7FFF, 0, 0x8003FFEF, -0x8000,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_IR1},
        // -2^43 is in range; + 0x7FFF*-0x8000 (-0x3FFF8000) is not: flag 27. Wrapped: 2^43 - 0x3FFF8000 =
        // 0x7FFC0008000; >> 12 = 0x7FFC0008; IR1 0x7FFF (flag 24).
        {"negative with sf", mvmva(0, 0, 0) | kSf, INT32_MIN, 0x7FFF, 0, -0x8000, 0, 0x7FFC0008, 0x7FFF,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_NEG | PSX_GTE_FLAG_IR1},
        // As "positive", then RT12*VY = -0x8000*0x7FFF = -0x3FFF8000 on the wrapped -0x7FFC0010FFF gives
        // -0x80000008FFF < -2^43: flag 27 as well; it wraps back to 0x7FFFFFF7001. Without sf MAC1 is its
        // low word 0xFFFF7001 = -0x8FFF, IR1 -0x8000 (flag 24).
        {"over then under", mvmva(0, 0, 0), 0x7FFFFFFF, 0x7FFF, -0x8000, 0x7FFF, 0x7FFF, 0xFFFF7001, -0x8000,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_MAC1_NEG | PSX_GTE_FLAG_IR1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zero(ctx);
        ctx.gte_ctrl[TRX] = s32(c.trx);
        ctx.gte_ctrl[RT11RT12] = pair(c.rt11, c.rt12);
        ctx.gte_data[VXY0] = pair(c.vx, c.vy);
        run(c.command);
        EXPECT_EQ(d(MAC1), c.mac1);
        EXPECT_EQ(d(IR1), s32(c.ir1));
        EXPECT_EQ(flag(), c.flags);
    }
}

// The other commands that sum into MAC1 check the same range.
// RTPS (sf): TRX 0x7FFFFFFF, RT11 0x7FFF, VX0 0x7FFF as in MvmvaMacOverflow: flag 30, MAC1 0x8003FFEF,
//   IR1 -0x8000 (flag 24); TRZ = H = 0x100 gives q = 0x10000: SX = -0x8000*0x10000 >> 16 -> -0x400 (flag 14).
// CC (sf, lm): RBK 0x7FFFFFFF, LR1 0x7FFF on IR1 0x7FFF: the same sum, flag 30; IR1 0 (flag 24, lm);
//   RGBC 0: the colour product is 0.
// GPL (sf): MAC1 0x7FFFFFFF << 12 + IR0 0x1000 * IR1 0x7FFF = 0x80007FFE000: flag 30; wraps to
//   -0x7FFF8002000, >> 12 = 0x80007FFE; IR1 -0x8000 (flag 24); colour R negative -> 0 (flag 21).
TEST_F(GteCommand, MacOverflowInOtherCommands) {
    struct Case {
        const char *what;
        uint32_t command;
        uint32_t mac1;
        uint32_t flags;
    };
    const Case cases[] = {
        {"RTPS", RTPS | kSf, 0x8003FFEF,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_SX2},
        {"CC", CC | kSf | kLm, 0, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_IR1},
        {"GPL", GPL | kSf, 0x80007FFE,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        zero(ctx);
        if ((c.command & 0x3F) == RTPS) {
            ctx.gte_ctrl[TRX] = 0x7FFFFFFF;
            ctx.gte_ctrl[RT11RT12] = 0x7FFF;
            ctx.gte_data[VXY0] = 0x7FFF;
            ctx.gte_ctrl[TRZ] = 0x100;
            ctx.gte_ctrl[H] = 0x100;
        } else if ((c.command & 0x3F) == CC) {
            ctx.gte_ctrl[RBK] = 0x7FFFFFFF;
            ctx.gte_ctrl[LR1LR2] = 0x7FFF;
            ctx.gte_data[IR1] = 0x7FFF;
        } else {
            ctx.gte_data[MAC1] = 0x7FFFFFFF;
            ctx.gte_data[IR0] = 0x1000;
            ctx.gte_data[IR1] = 0x7FFF;
        }
        run(c.command);
        EXPECT_EQ(d(MAC1), c.mac1);
        EXPECT_EQ(flag(), c.flags);
    }
}

// ---------------------------------------------------------------------------
// AVSZ3 / AVSZ4

TEST_F(GteCommand, AverageZ) {
    struct Case {
        uint32_t command;
        int16_t zsf;
        uint16_t sz[4];
        uint32_t mac0, otz, flags;
    };
    const Case cases[] = {
        // MAC0 is the product P itself (its low word); OTZ = P >> 12.
        // P = 0x155*0x3000 = 0x3FF000: OTZ = 0x3FF.
        {AVSZ3, 0x155, {0xFFFF, 0x1000, 0x1000, 0x1000}, 0x3FF000, 0x3FF, 0},
        // P = 0x1000*0x18000 = 0x18000000 fits 32 bits; P >> 12 = 0x18000 -> OTZ 0xFFFF (flag 18).
        {AVSZ3, 0x1000, {0, 0x8000, 0x8000, 0x8000}, 0x18000000, 0xFFFF, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_SZ3_OTZ},
        // P = 0x7FFF*0x2FFFD = 0x17FFB8003 > 0x7FFFFFFF: flags 16, 18; OTZ 0xFFFF; MAC0 0x7FFB8003.
        {AVSZ3, 0x7FFF, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x7FFB8003, 0xFFFF,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_POS | PSX_GTE_FLAG_SZ3_OTZ},
        // P = -0x8000*0x2FFFD = -0x17FFE8000 < -2^31: flags 15, 18; OTZ 0;
        // MAC0 = 2^32 - 0x7FFE8000 = 0x80018000 (0x17FFE8000 = 2^32 + 0x7FFE8000).
        {AVSZ3, -0x8000, {0, 0xFFFF, 0xFFFF, 0xFFFF}, 0x80018000, 0,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC0_NEG | PSX_GTE_FLAG_SZ3_OTZ},
        // P = -1: P >> 12 = -1 -> OTZ 0 (flag 18); MAC0 = -1.
        {AVSZ3, -1, {0, 1, 0, 0}, 0xFFFFFFFF, 0, PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_SZ3_OTZ},
        // SZ0 is ignored by AVSZ3 and used by AVSZ4: 0x100*(0x20 + 0x30 + 0x40) = 0x9000 -> 9;
        // 0x100*(0x10 + 0x20 + 0x30 + 0x40) = 0xA000 -> 0xA.
        {AVSZ3, 0x100, {0x1000, 0x20, 0x30, 0x40}, 0x9000, 0x9, 0},
        {AVSZ4, 0x100, {0x10, 0x20, 0x30, 0x40}, 0xA000, 0xA, 0},
    };
    for (const Case &c : cases) {
        zero(ctx);
        ctx.gte_ctrl[c.command == AVSZ3 ? ZSF3 : ZSF4] = s32(c.zsf);
        for (int i = 0; i < 4; i++) ctx.gte_data[SZ0 + i] = c.sz[i];
        run(c.command);
        EXPECT_EQ(d(MAC0), c.mac0);
        EXPECT_EQ(d(OTZ), c.otz);
        EXPECT_EQ(flag(), c.flags);
    }
}

// ---------------------------------------------------------------------------
// Lighting: LLM = LCM = identity, V0 = (0x800, 0x400, -0x100), BK = (0x10, 0x20, 0x30),
// RGBC = 0x2A204080 (R 0x80, G 0x40, B 0x20, code 0x2A), FC = (0x1000, 0, 0x800), IR0 = 0x800.
//   light: MAC = V = (0x800, 0x400, -0x100); IR = (0x800, 0x400, 0), IR3 clamped (flag 22).
//   colour matrix: MAC = BK + IR = (0x810, 0x420, 0x30).
class GteLighting : public GteCommand {
protected:
    void SetUp() override {
        GteCommand::SetUp();
        set_matrix(ctx, L11L12, kIdentity);
        set_matrix(ctx, LR1LR2, kIdentity);
        set_vector(ctx, 0, 0x800, 0x400, -0x100);
        ctx.gte_ctrl[RBK] = 0x10;
        ctx.gte_ctrl[GBK] = 0x20;
        ctx.gte_ctrl[BBK] = 0x30;
        ctx.gte_data[RGBC] = 0x2A204080;
        ctx.gte_ctrl[RFC] = 0x1000;
        ctx.gte_ctrl[GFC] = 0;
        ctx.gte_ctrl[BFC] = 0x800;
        ctx.gte_data[IR0] = 0x800;
        ctx.gte_data[RGB0] = 0x01010101;
        ctx.gte_data[RGB1] = 0x02020202;
        ctx.gte_data[RGB2] = 0x03030303;
    }
    void expect_mac_ir(int32_t m1, int32_t m2, int32_t m3) {
        EXPECT_EQ(d(MAC1), s32(m1));
        EXPECT_EQ(d(MAC2), s32(m2));
        EXPECT_EQ(d(MAC3), s32(m3));
        EXPECT_EQ(d(IR1), s32(m1 < 0 ? 0 : m1 > 0x7FFF ? 0x7FFF : m1));
        EXPECT_EQ(d(IR2), s32(m2 < 0 ? 0 : m2 > 0x7FFF ? 0x7FFF : m2));
        EXPECT_EQ(d(IR3), s32(m3 < 0 ? 0 : m3 > 0x7FFF ? 0x7FFF : m3));
    }
    void expect_one_push(uint32_t rgb) {
        EXPECT_EQ(d(RGB0), 0x02020202u);
        EXPECT_EQ(d(RGB1), 0x03030303u);
        EXPECT_EQ(d(RGB2), rgb);
    }
};

// Push of the colour-matrix result: (0x81, 0x42, 0x03).
TEST_F(GteLighting, Ncs) {
    run(NCS | kSf | kLm);
    expect_mac_ir(0x810, 0x420, 0x30);
    expect_one_push(0x2A034281);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_IR3);  // flag 22 is not summarised in bit 31
}

// Colour multiply: (0x80*0x810 >> 8, 0x40*0x420 >> 8, 0x20*0x30 >> 8)
//   = (0x40800 >> 8, 0x10800 >> 8, 0x600 >> 8) = (0x408, 0x108, 6); push (0x40, 0x10, 0).
TEST_F(GteLighting, Nccs) {
    run(NCCS | kSf | kLm);
    expect_mac_ir(0x408, 0x108, 6);
    expect_one_push(0x2A001040);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_IR3);
}

// The full colour product first: (0x80*0x810, 0x40*0x420, 0x20*0x30) << 4 = (0x408000, 0x108000, 0x6000).
// Then toward FC with IR0 = 0x800; the difference (FC << 12 - P) >> 12 = (0xBF8, -0x108, 0x7FA):
//   (0x408000 + 0xBF8*0x800, 0x108000 - 0x108*0x800, 0x6000 + 0x7FA*0x800) >> 12
//   = (0xA04000, 0x84000, 0x403000) >> 12 = (0xA04, 0x84, 0x403); push (0xA0, 0x08, 0x40).
TEST_F(GteLighting, Ncds) {
    run(NCDS | kSf | kLm);
    expect_mac_ir(0xA04, 0x84, 0x403);
    expect_one_push(0x2A4008A0);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_IR3);
}

// Saturation into the colour FIFO. BK = (0x10000, -0x1000, 0), V0 = (0x100, 0x200, 0x300):
//   colour matrix MAC = (0x10100, -0xE00, 0x300): IR1 0x7FFF (flag 24), IR2 0 (flag 23);
//   push (0x1010 -> 255 flag 21, -0xE0 -> 0 flag 20, 0x30).
TEST_F(GteLighting, NcsColourSaturation) {
    set_vector(ctx, 0, 0x100, 0x200, 0x300);
    ctx.gte_ctrl[RBK] = 0x10000;
    ctx.gte_ctrl[GBK] = s32(-0x1000);
    ctx.gte_ctrl[BBK] = 0;
    run(NCS | kSf | kLm);
    expect_mac_ir(0x10100, -0xE00, 0x300);
    expect_one_push(0x2A3000FF);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_IR2 | PSX_GTE_FLAG_COLOR_R |
                          PSX_GTE_FLAG_COLOR_G);
}

// The triple forms push three colours, one per vector. V1 = V2 = (0x1000, 0, 0):
//   light (0x1000, 0, 0), colour matrix (0x1010, 0x20, 0x30), push (0x101 -> 255 flag 21, 0x02, 0x03).
TEST_F(GteLighting, NctPushesThree) {
    set_vector(ctx, 1, 0x1000, 0, 0);
    set_vector(ctx, 2, 0x1000, 0, 0);
    run(NCT | kSf | kLm);
    EXPECT_EQ(d(RGB0), 0x2A034281u);
    EXPECT_EQ(d(RGB1), 0x2A0302FFu);
    EXPECT_EQ(d(RGB2), 0x2A0302FFu);
    expect_mac_ir(0x1010, 0x20, 0x30);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_IR3 | PSX_GTE_FLAG_COLOR_R);
}

// CC on IR = (0x100, 0x200, 0x300) with LCM = [[0x1000, 0x1000, 0], [0, 0x800, 0], [0, 0, 0x1000]],
// BK = (0x10, 0, -0x400):
//   colour matrix (0x10 + 0x100 + 0x200, 0x200*0x800 >> 12, -0x400 + 0x300) = (0x310, 0x100, -0x100): IR3 0 (flag 22);
//   multiply (0x80*0x310 >> 8, 0x40*0x100 >> 8, 0x20*0 >> 8) = (0x188, 0x40, 0); push (0x18, 0x04, 0).
TEST_F(GteLighting, Cc) {
    const int16_t lcm[9] = {0x1000, 0x1000, 0, 0, 0x800, 0, 0, 0, 0x1000};
    set_matrix(ctx, LR1LR2, lcm);
    ctx.gte_ctrl[RBK] = 0x10;
    ctx.gte_ctrl[GBK] = 0;
    ctx.gte_ctrl[BBK] = s32(-0x400);
    ctx.gte_data[IR1] = 0x100;
    ctx.gte_data[IR2] = 0x200;
    ctx.gte_data[IR3] = 0x300;
    run(CC | kSf | kLm);
    expect_mac_ir(0x188, 0x40, 0);
    expect_one_push(0x2A000418);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_IR3);
}

// CDP on IR = (0x100, 0x200, 0x300), BK = 0, FC = (0x1000, 0x1000, 0x1000), IR0 = 0x800:
//   colour matrix = IR; product (0x80*0x100, 0x40*0x200, 0x20*0x300) << 4 = (0x80000, 0x80000, 0x60000);
//   difference (0x1000000 - P) >> 12 = (0xF80, 0xF80, 0xFA0);
//   (0x80000 + 0xF80*0x800, same, 0x60000 + 0xFA0*0x800) >> 12 = (0x840, 0x840, 0x830); push (0x84, 0x84, 0x83).
TEST_F(GteLighting, Cdp) {
    ctx.gte_ctrl[RBK] = ctx.gte_ctrl[GBK] = ctx.gte_ctrl[BBK] = 0;
    ctx.gte_ctrl[RFC] = ctx.gte_ctrl[GFC] = ctx.gte_ctrl[BFC] = 0x1000;
    ctx.gte_data[IR1] = 0x100;
    ctx.gte_data[IR2] = 0x200;
    ctx.gte_data[IR3] = 0x300;
    run(CDP | kSf | kLm);
    expect_mac_ir(0x840, 0x840, 0x830);
    expect_one_push(0x2A838484);
    EXPECT_EQ(flag(), 0u);
}

// DCPL on IR = (0x1000, -0x10, 0x800), FC = (0, 0x1000, 0x100), IR0 = 0x800:
//   product (0x80*0x1000, 0x40*-0x10, 0x20*0x800) << 4 = (0x800000, -0x4000, 0x100000), kept whole
//   (no IR clamp between the steps); difference (FC << 12 - P) >> 12 = (-0x800, 0x1004, 0);
//   (0x800000 - 0x400000, -0x4000 + 0x802000, 0x100000) >> 12 = (0x400, 0x7FE, 0x100); push (0x40, 0x7F, 0x10).
TEST_F(GteLighting, Dcpl) {
    ctx.gte_ctrl[RFC] = 0;
    ctx.gte_ctrl[GFC] = 0x1000;
    ctx.gte_ctrl[BFC] = 0x100;
    ctx.gte_data[IR1] = 0x1000;
    ctx.gte_data[IR2] = s32(-0x10);
    ctx.gte_data[IR3] = 0x800;
    run(DCPL | kSf | kLm);
    expect_mac_ir(0x400, 0x7FE, 0x100);
    expect_one_push(0x2A107F40);
    EXPECT_EQ(flag(), 0u);
}

// DPCS on RGBC's bytes (0x80, 0x40, 0x20), FC = (0, 0x1000, 0x200), IR0 = 0x400:
//   0x800 + ((0 - 0x800)*0x400 >> 12) = 0x600; 0x400 + ((0x1000 - 0x400)*0x400 >> 12) = 0x700;
//   0x200 + 0 = 0x200; push (0x60, 0x70, 0x20).
TEST_F(GteLighting, Dpcs) {
    ctx.gte_ctrl[RFC] = 0;
    ctx.gte_ctrl[GFC] = 0x1000;
    ctx.gte_ctrl[BFC] = 0x200;
    ctx.gte_data[IR0] = 0x400;
    run(DPCS | kSf | kLm);
    expect_mac_ir(0x600, 0x700, 0x200);
    expect_one_push(0x2A207060);
    EXPECT_EQ(flag(), 0u);
}

// DPCT on RGB0..RGB2 as they were: FC = (0x1000, 0, 0x800), IR0 = 0x800.
//   RGB0 0x01102030 -> C*16 = (0x300, 0x200, 0x100):
//     (0x300 + 0xD00/2, 0x200 - 0x200/2, 0x100 + 0x700/2) = (0x980, 0x100, 0x480) -> (0x98, 0x10, 0x48)
//   RGB1 0x02FF0000 -> (0, 0, 0xFF0): (0x800, 0, 0xFF0 - 0x7F0/2) = (0x800, 0, 0xBF8) -> (0x80, 0, 0xBF)
//   RGB2 0x03000080 -> (0x800, 0, 0): (0xC00, 0, 0x400) -> (0xC0, 0, 0x40)
// Each push carries RGBC's code byte 0x2A.
TEST_F(GteLighting, Dpct) {
    ctx.gte_data[RGB0] = 0x01102030;
    ctx.gte_data[RGB1] = 0x02FF0000;
    ctx.gte_data[RGB2] = 0x03000080;
    run(DPCT | kSf | kLm);
    EXPECT_EQ(d(RGB0), 0x2A481098u);
    EXPECT_EQ(d(RGB1), 0x2ABF0080u);
    EXPECT_EQ(d(RGB2), 0x2A4000C0u);
    expect_mac_ir(0xC00, 0, 0x400);
    EXPECT_EQ(flag(), 0u);
}

// INTPL on IR = (0x100, 0x7000, -0x100), FC = (0x1100, 0, 0x100), IR0 = 0x800:
//   (0x100 + 0x1000/2, 0x7000 - 0x7000/2, -0x100 + 0x200/2) = (0x900, 0x3800, 0);
//   push (0x90, 0x380 -> 255 flag 20, 0).
TEST_F(GteLighting, Intpl) {
    ctx.gte_ctrl[RFC] = 0x1100;
    ctx.gte_ctrl[GFC] = 0;
    ctx.gte_ctrl[BFC] = 0x100;
    ctx.gte_data[IR1] = 0x100;
    ctx.gte_data[IR2] = 0x7000;
    ctx.gte_data[IR3] = s32(-0x100);
    run(INTPL | kSf | kLm);
    expect_mac_ir(0x900, 0x3800, 0);
    expect_one_push(0x2A00FF90);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_COLOR_G);
}

// The difference FC - IR saturates before IR0 scales it. FC = 0x7FFFFFFF, IR1 = -0x8000, IR0 = 0x1000:
//   0x7FFFFFFF000 + 0x8000000 = 0x80007FFF000 leaves 44 bits (flag 30) and wraps to -0x7FFF8001000;
//   >> 12 = -0x7FFF8001 -> -0x8000 (flag 24); MAC1 = (-0x8000000 + -0x8000*0x1000) >> 12 = -0x10000;
//   IR1 0 (lm, flag 24); R = -0x1000 -> 0 (flag 21).
TEST_F(GteLighting, DepthCueDifferenceSaturates) {
    ctx.gte_ctrl[RFC] = 0x7FFFFFFF;
    ctx.gte_data[IR1] = s32(-0x8000);
    ctx.gte_data[IR0] = 0x1000;
    ctx.gte_data[IR2] = ctx.gte_data[IR3] = 0;
    ctx.gte_ctrl[GFC] = ctx.gte_ctrl[BFC] = 0;
    run(INTPL | kSf | kLm);
    EXPECT_EQ(d(MAC1), s32(-0x10000));
    EXPECT_EQ(d(IR1), 0u);
    EXPECT_EQ(flag(), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_MAC1_POS | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_COLOR_R);
}

// ---------------------------------------------------------------------------
// GPF / GPL

// GPF, IR0 = 0x800, IR = (0x100, -0x200, 0x7FFF):
//   products (0x80000, -0x100000, 0x3FFF800); sf: (0x80, -0x100, 0x3FFF).
TEST_F(GteCommand, Gpf) {
    struct Case {
        uint32_t bits;
        int32_t mac[3], ir[3];
        uint32_t rgb2, flags;
    };
    const Case cases[] = {
        // push (0x8, -0x10 -> 0 flag 20, 0x3FF -> 255 flag 19)
        {kSf, {0x80, -0x100, 0x3FFF}, {0x80, -0x100, 0x3FFF}, 0x77FF0008,
         PSX_GTE_FLAG_COLOR_G | PSX_GTE_FLAG_COLOR_B},
        // full products in MAC; lm: negative -> IR 0; push (255, 0, 255), flags 24..19
        {kLm, {0x80000, -0x100000, 0x3FFF800}, {0x7FFF, 0, 0x7FFF}, 0x77FF00FF,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_IR2 | PSX_GTE_FLAG_IR3 | PSX_GTE_FLAG_COLOR_R |
             PSX_GTE_FLAG_COLOR_G | PSX_GTE_FLAG_COLOR_B},
    };
    for (const Case &c : cases) {
        zero(ctx);
        ctx.gte_data[RGBC] = 0x77000000;
        ctx.gte_data[IR0] = 0x800;
        ctx.gte_data[IR1] = 0x100;
        ctx.gte_data[IR2] = s32(-0x200);
        ctx.gte_data[IR3] = 0x7FFF;
        ctx.gte_data[MAC1] = 0x12345678;  // GPF ignores the old MAC
        run(GPF | c.bits);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d(MAC1 + i), s32(c.mac[i])) << i;
            EXPECT_EQ(d(IR1 + i), s32(c.ir[i])) << i;
        }
        EXPECT_EQ(d(RGB2), c.rgb2);
        EXPECT_EQ(flag(), c.flags);
    }
}

// GPL, MAC = (0x1000, 0x2000, -0x3000), IR0 = 0x800, IR = (0x100, 0x200, 0x300):
//   sf: ((MAC << 12) + IR0*IR) >> 12 = MAC + (0x80, 0x100, 0x180) = (0x1080, 0x2100, -0x2E80);
//   push (0x108 -> 255, 0x210 -> 255, negative -> 0): flags 21, 20, 19.
//   no sf: MAC + IR0*IR = (0x81000, 0x102000, 0x17D000): IR all 0x7FFF, push all 255.
TEST_F(GteCommand, Gpl) {
    struct Case {
        uint32_t bits;
        int32_t mac[3], ir[3];
        uint32_t rgb2, flags;
    };
    const Case cases[] = {
        {kSf, {0x1080, 0x2100, -0x2E80}, {0x1080, 0x2100, -0x2E80}, 0x0000FFFF,
         PSX_GTE_FLAG_COLOR_R | PSX_GTE_FLAG_COLOR_G | PSX_GTE_FLAG_COLOR_B},
        {0, {0x81000, 0x102000, 0x17D000}, {0x7FFF, 0x7FFF, 0x7FFF}, 0x00FFFFFF,
         PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_IR1 | PSX_GTE_FLAG_IR2 | PSX_GTE_FLAG_IR3 | PSX_GTE_FLAG_COLOR_R |
             PSX_GTE_FLAG_COLOR_G | PSX_GTE_FLAG_COLOR_B},
    };
    for (const Case &c : cases) {
        zero(ctx);
        ctx.gte_data[MAC1] = 0x1000;
        ctx.gte_data[MAC2] = 0x2000;
        ctx.gte_data[MAC3] = s32(-0x3000);
        ctx.gte_data[IR0] = 0x800;
        ctx.gte_data[IR1] = 0x100;
        ctx.gte_data[IR2] = 0x200;
        ctx.gte_data[IR3] = 0x300;
        run(GPL | c.bits);
        for (int i = 0; i < 3; i++) {
            EXPECT_EQ(d(MAC1 + i), s32(c.mac[i])) << i;
            EXPECT_EQ(d(IR1 + i), s32(c.ir[i])) << i;
        }
        EXPECT_EQ(d(RGB2), c.rgb2);
        EXPECT_EQ(flag(), c.flags);
    }
}

// The command word's upper bits are ignored; only the low 25 bits reach here.
TEST_F(GteCommand, CommandCount) {
    const uint64_t before = psx_gte_command_count();
    run(NCLIP);
    run(SQR | kSf);
    run(0x4A000000u | AVSZ3);
    EXPECT_EQ(psx_gte_command_count(), before + 3);
}

// The GTE marks itself busy for the command's latency: the ready cycle is
// the current cycle plus the latency table's entry (RTPS 14, NCCT 38).
TEST_F(GteCommand, MarksTheGteBusy) {
    run(RTPS | kSf);
    EXPECT_EQ(ctx.gte_ready_cycle, g_psx_cycles + 14);
    ctx.gte_ready_cycle = 0;
    run(NCCT);
    EXPECT_EQ(ctx.gte_ready_cycle, g_psx_cycles + 38);
}

}  // namespace
