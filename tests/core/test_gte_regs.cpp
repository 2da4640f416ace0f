// GTE register file: what a program reads back after MTC2 and CTC2, and the
// packed form the words are kept in.
#include <gtest/gtest.h>

#include <vector>

#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

struct Extra {
    uint32_t reg;
    uint32_t value;
};

struct Row {
    uint32_t reg;
    uint32_t written;
    uint32_t read;
    std::vector<Extra> also;  // other data registers whose read value changes with it
};

// Every read of a zeroed file is 0, except LZCR: LZCS = 0 has 32 leading zeros.
uint32_t zero_file_data(uint32_t reg) { return reg == LZCR ? 32u : 0u; }

// After one MTC2 on a zeroed file: the written register reads `read`, the
// registers in `also` read their values, and everything else reads as before.
// The stored word of every register equals its read value.
TEST(GteRegisters, DataRegisterReadBack) {
    const std::vector<Row> rows = {
        {VXY0, 0x80017FFF, 0x80017FFF, {}},
        {VZ0, 0x12348000, 0xFFFF8000, {}},  // low half, sign-extended
        {VXY1, 0xFFFF0001, 0xFFFF0001, {}},
        {VZ1, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {VXY2, 0x12345678, 0x12345678, {}},
        {VZ2, 0x00017FFF, 0x00007FFF, {}},
        {RGBC, 0xDEADBEEF, 0xDEADBEEF, {}},
        {OTZ, 0xFFFF8001, 0x00008001, {}},
        {IR0, 0x00018000, 0xFFFF8000, {}},  // low half, sign-extended
        // IR1 = -0x8000 gives a negative colour component: IRGB stays 0.
        {IR1, 0x12348000, 0xFFFF8000, {}},
        // IR2 = 0x7FFF: 0x7FFF >> 7 = 0xFF, clamped to 31, in bits 5..9.
        {IR2, 0xFFFF7FFF, 0x00007FFF, {{IRGB, 31u << 5}, {ORGB, 31u << 5}}},
        {IR3, 0x0000FFFF, 0xFFFFFFFF, {}},  // -1 -> component 0
        {SXY0, 0x8000FFFF, 0x8000FFFF, {}},
        {SXY1, 0x00010002, 0x00010002, {}},
        {SXY2, 0xFC000400, 0xFC000400, {{SXYP, 0xFC000400}}},
        // SXYP pushes: SXY0 <- SXY1 (0), SXY1 <- SXY2 (0), SXY2 <- value.
        {SXYP, 0x0BADF00D, 0x0BADF00D, {{SXY2, 0x0BADF00D}}},
        {SZ0, 0xFFFF1234, 0x00001234, {}},
        {SZ1, 0x8000FFFF, 0x0000FFFF, {}},
        {SZ2, 0x00010001, 0x00000001, {}},
        {SZ3, 0xFFFF8000, 0x00008000, {}},
        {RGB0, 0x01020304, 0x01020304, {}},
        {RGB1, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {RGB2, 0x80000001, 0x80000001, {}},
        {RES1, 0xDEADBEEF, 0xDEADBEEF, {}},  // kept as written
        {MAC0, 0x80000000, 0x80000000, {}},
        {MAC1, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {MAC2, 0x12345678, 0x12345678, {}},
        {MAC3, 0x7FFFFFFF, 0x7FFFFFFF, {}},
        // IRGB 0x7FFF: each field 31, IR = 31 << 7 = 0xF80; read back as 0x7FFF.
        {IRGB, 0x7FFF, 0x7FFF, {{IR1, 0xF80}, {IR2, 0xF80}, {IR3, 0xF80}, {ORGB, 0x7FFF}}},
        // 0xFFFF8421: fields 1, 1, 1 (bits 15 and up are not part of it) -> IR 0x80 each.
        {IRGB, 0xFFFF8421, 0x0421, {{IR1, 0x80}, {IR2, 0x80}, {IR3, 0x80}, {ORGB, 0x0421}}},
        {ORGB, 0x7FFF, 0, {}},                         // ignored
        {LZCS, 0x00F00000, 0x00F00000, {{LZCR, 8}}},  // 8 leading zeros
        {LZCR, 5, 32, {}},                             // ignored; LZCS is still 0
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "register " << r.reg << " written 0x" << std::hex << r.written);
        CpuContext ctx;
        zero(ctx);
        psx_gte_mtc2(&ctx, r.reg, r.written);
        for (uint32_t reg = 0; reg < 32; reg++) {
            uint32_t want = reg == r.reg ? r.read : zero_file_data(reg);
            for (const Extra &e : r.also)
                if (e.reg == reg) want = e.value;
            EXPECT_EQ(psx_gte_mfc2(&ctx, reg), want) << "data register " << reg;
            EXPECT_EQ(ctx.gte_data[reg], want) << "stored data word " << reg;
        }
        for (uint32_t reg = 0; reg < 32; reg++) EXPECT_EQ(ctx.gte_ctrl[reg], 0u) << "control word " << reg;
    }
}

TEST(GteRegisters, ControlRegisterReadBack) {
    const std::vector<Row> rows = {
        {RT11RT12, 0x80017FFF, 0x80017FFF, {}},
        {RT13RT21, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {RT22RT23, 0x12345678, 0x12345678, {}},
        {RT31RT32, 0x00018000, 0x00018000, {}},
        {RT33, 0xFFFF, 0xFFFFFFFF, {}},  // sign-extended
        {RT33, 0x8000, 0xFFFF8000, {}},
        {RT33, 0x12348765, 0xFFFF8765, {}},
        {RT33, 0xFFFF7FFF, 0x00007FFF, {}},
        {TRX, 0x80000000, 0x80000000, {}},
        {TRY, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {TRZ, 0x00001000, 0x00001000, {}},
        {L11L12, 0xDEADBEEF, 0xDEADBEEF, {}},
        {L13L21, 0x01020304, 0x01020304, {}},
        {L22L23, 0x7FFF8000, 0x7FFF8000, {}},
        {L31L32, 0x00000001, 0x00000001, {}},
        {L33, 0xFFFF, 0xFFFFFFFF, {}},
        {RBK, 0x80000001, 0x80000001, {}},
        {GBK, 0xFFFFF000, 0xFFFFF000, {}},
        {BBK, 0x00000FFF, 0x00000FFF, {}},
        {LR1LR2, 0x11112222, 0x11112222, {}},
        {LR3LG1, 0x33334444, 0x33334444, {}},
        {LG2LG3, 0x55556666, 0x55556666, {}},
        {LB1LB2, 0x77778888, 0x77778888, {}},
        {LB3, 0xFFFF, 0xFFFFFFFF, {}},
        {RFC, 0x00000FF0, 0x00000FF0, {}},
        {GFC, 0xFFFFFFFF, 0xFFFFFFFF, {}},
        {BFC, 0x80000000, 0x80000000, {}},
        {OFX, 0x00A00000, 0x00A00000, {}},
        {OFY, 0xFF880000, 0xFF880000, {}},
        // Unsigned to the divider, but read sign-extended.
        {H, 0xFFFF, 0xFFFFFFFF, {}},
        {H, 0x12348000, 0xFFFF8000, {}},
        {H, 0xFFFF7FFF, 0x00007FFF, {}},
        {DQA, 0xFFFF, 0xFFFFFFFF, {}},  // sign-extended
        {DQA, 0x00017FFF, 0x00007FFF, {}},
        {DQB, 0x01400000, 0x01400000, {}},
        {ZSF3, 0xFFFF, 0xFFFFFFFF, {}},
        {ZSF4, 0xFFFF, 0xFFFFFFFF, {}},
        {ZSF4, 0x12340155, 0x00000155, {}},
        // Bits 12..30 as written; bit 31 summarises bits 30..23 and 18..13 of them.
        {FLAG, 0xFFFFFFFF, 0xFFFFF000, {}},
        {FLAG, 0x80000FFF, 0, {}},
        {FLAG, 0x00001000, 0x00001000, {}},
        {FLAG, 0x00800000, 0x80800000, {}},
        {FLAG, 0x00002000, 0x80002000, {}},
        {FLAG, 0x00781000, 0x00781000, {}},  // bits 22..19 and 12 are not summarised

    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "register " << r.reg << " written 0x" << std::hex << r.written);
        CpuContext ctx;
        zero(ctx);
        psx_gte_ctc2(&ctx, r.reg, r.written);
        for (uint32_t reg = 0; reg < 32; reg++) {
            const uint32_t want = reg == r.reg ? r.read : 0u;
            EXPECT_EQ(psx_gte_cfc2(&ctx, reg), want) << "control register " << reg;
            EXPECT_EQ(ctx.gte_ctrl[reg], want) << "stored control word " << reg;
        }
        for (uint32_t reg = 0; reg < 32; reg++)
            EXPECT_EQ(psx_gte_mfc2(&ctx, reg), zero_file_data(reg)) << "data register " << reg;
    }
}

TEST(GteRegisters, SxypPushesTheScreenFifo) {
    CpuContext ctx;
    zero(ctx);
    for (uint32_t v : {0x00010001u, 0x00020002u, 0x00030003u, 0x00040004u}) psx_gte_mtc2(&ctx, SXYP, v);
    // Four pushes: the last three values remain, oldest in SXY0.
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXY0), 0x00020002u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXY1), 0x00030003u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXY2), 0x00040004u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXYP), 0x00040004u);

    // A write to SXY2 replaces it without moving the others.
    psx_gte_mtc2(&ctx, SXY2, 0x00090009u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXY1), 0x00030003u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXYP), 0x00090009u);
}

TEST(GteRegisters, PackedColourOfIr) {
    struct C {
        int16_t ir1, ir2, ir3;
        uint32_t packed;
    };
    // component = clamp(IR >> 7, 0, 31)
    const C cases[] = {
        {0x1000, -1, 0x100, 2u << 10 | 0 << 5 | 31},  // 0x1000 >> 7 = 32 -> 31; -1 -> 0; 0x100 >> 7 = 2
        {0x0F80, 0x0F7F, 0x007F, 0 << 10 | 30u << 5 | 31},  // 0xF7F >> 7 = 30; 0x7F >> 7 = 0
        {-0x8000, 0x7FFF, 0x0080, 1u << 10 | 31u << 5 | 0},
    };
    for (const C &c : cases) {
        CpuContext ctx;
        zero(ctx);
        psx_gte_mtc2(&ctx, IR1, (uint32_t)(int32_t)c.ir1);
        psx_gte_mtc2(&ctx, IR2, (uint32_t)(int32_t)c.ir2);
        psx_gte_mtc2(&ctx, IR3, (uint32_t)(int32_t)c.ir3);
        EXPECT_EQ(psx_gte_mfc2(&ctx, IRGB), c.packed);
        EXPECT_EQ(psx_gte_mfc2(&ctx, ORGB), c.packed);
        EXPECT_EQ(ctx.gte_data[IRGB], c.packed);
        EXPECT_EQ(ctx.gte_data[ORGB], c.packed);
    }
}

TEST(GteRegisters, LeadingBitCount) {
    const struct {
        uint32_t lzcs, lzcr;
    } cases[] = {
        {0, 32}, {0xFFFFFFFF, 32}, {1, 31}, {0x80000000, 1}, {0x40000000, 1}, {0xC0000000, 2},
        {0x7FFFFFFF, 1}, {0xFFFF0000, 16}, {0x0000FFFF, 16}, {0xFFFFFFFE, 31},
    };
    for (const auto &c : cases) {
        CpuContext ctx;
        zero(ctx);
        psx_gte_mtc2(&ctx, LZCS, c.lzcs);
        EXPECT_EQ(psx_gte_mfc2(&ctx, LZCR), c.lzcr) << std::hex << c.lzcs;
        EXPECT_EQ(psx_gte_mfc2(&ctx, LZCS), c.lzcs);
    }
}

// Translated code stores most registers straight into the context. The next
// register write packs the whole file into its read form, and the derived
// registers (SXYP, IRGB, ORGB, LZCR) are rebuilt rather than taken over.
TEST(GteRegisters, WriteRepacksRawWords) {
    CpuContext ctx;
    zero(ctx);
    ctx.gte_data[VZ0] = 0x12348000;
    ctx.gte_data[SZ1] = 0xABCD0007;
    ctx.gte_data[SXY2] = 0x00050006;
    ctx.gte_data[SXYP] = 0x11111111;  // a raw SXYP neither pushes nor sticks
    ctx.gte_data[RES1] = 0x22222222;  // an ordinary register: kept
    ctx.gte_data[IRGB] = 0x7FFF;  // a raw IRGB does not set IR1..IR3
    ctx.gte_data[ORGB] = 0x1234;
    ctx.gte_data[LZCS] = 0x0000FFFF;
    ctx.gte_data[LZCR] = 3;
    ctx.gte_ctrl[RT33] = 0x5555FFFF;
    ctx.gte_ctrl[DQA] = 0x00008000;
    ctx.gte_ctrl[H] = 0xFFFF1234;

    psx_gte_mtc2(&ctx, RGBC, 0x01020304);

    EXPECT_EQ(ctx.gte_data[VZ0], 0xFFFF8000u);
    EXPECT_EQ(ctx.gte_data[SZ1], 0x00000007u);
    EXPECT_EQ(ctx.gte_data[SXY0], 0u);
    EXPECT_EQ(ctx.gte_data[SXY1], 0u);
    EXPECT_EQ(ctx.gte_data[SXY2], 0x00050006u);
    EXPECT_EQ(ctx.gte_data[SXYP], 0x00050006u);
    EXPECT_EQ(ctx.gte_data[RES1], 0x22222222u);
    EXPECT_EQ(ctx.gte_data[IR1], 0u);
    EXPECT_EQ(ctx.gte_data[IRGB], 0u);
    EXPECT_EQ(ctx.gte_data[ORGB], 0u);
    EXPECT_EQ(ctx.gte_data[LZCR], 16u);
    EXPECT_EQ(ctx.gte_ctrl[RT33], 0xFFFFFFFFu);
    EXPECT_EQ(ctx.gte_ctrl[DQA], 0xFFFF8000u);
    EXPECT_EQ(ctx.gte_ctrl[H], 0x00001234u);
    EXPECT_EQ(ctx.gte_data[RGBC], 0x01020304u);
}

// Reads never change the stored words, whatever form they are in.
TEST(GteRegisters, ReadsLeaveTheFileAlone) {
    CpuContext ctx;
    zero(ctx);
    for (uint32_t i = 0; i < 32; i++) {
        ctx.gte_data[i] = 0x9E3779B9u * (i + 1);
        ctx.gte_ctrl[i] = 0x85EBCA6Bu * (i + 7);
    }
    CpuContext before = ctx;
    for (uint32_t i = 0; i < 32; i++) {
        (void)psx_gte_mfc2(&ctx, i);
        (void)psx_gte_cfc2(&ctx, i);
    }
    EXPECT_EQ(std::memcmp(ctx.gte_data, before.gte_data, sizeof ctx.gte_data), 0);
    EXPECT_EQ(std::memcmp(ctx.gte_ctrl, before.gte_ctrl, sizeof ctx.gte_ctrl), 0);
    // Read forms of raw words: VZ0 and IR1 sign-extended, SZ1 zero-extended, SXYP = SXY2.
    EXPECT_EQ(psx_gte_mfc2(&ctx, VZ0), (uint32_t)(int32_t)(int16_t)(0x9E3779B9u * 2));
    EXPECT_EQ(psx_gte_mfc2(&ctx, SZ1), (0x9E3779B9u * 18) & 0xFFFF);
    EXPECT_EQ(psx_gte_mfc2(&ctx, IR1), (uint32_t)(int32_t)(int16_t)(0x9E3779B9u * 10));
    EXPECT_EQ(psx_gte_mfc2(&ctx, SXYP), 0x9E3779B9u * 15);
    EXPECT_EQ(psx_gte_mfc2(&ctx, RES1), 0x9E3779B9u * 24);
}

// The register field is five bits: a wider number cannot reach past the file.
TEST(GteRegisters, RegisterNumberIsFiveBits) {
    CpuContext ctx;
    zero(ctx);
    psx_gte_mtc2(&ctx, 32 + RGBC, 0xCAFEF00D);
    EXPECT_EQ(psx_gte_mfc2(&ctx, 0xFFFFFFE0u | RGBC), 0xCAFEF00Du);
    psx_gte_ctc2(&ctx, 64 + TRX, 0x1234);
    EXPECT_EQ(psx_gte_cfc2(&ctx, 96 + TRX), 0x1234u);
    EXPECT_EQ(ctx.pad0, 0u);
}

}  // namespace
