// Properties over many register files: the triple commands equal three single
// ones, and writing back every register's read value changes no result.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

// Raw random words: translated code may leave any 32-bit value in a register.
void random_file(CpuContext &ctx, std::mt19937 &rng) {
    zero(ctx);
    for (uint32_t i = 0; i < 32; i++) {
        ctx.gte_data[i] = rng();
        ctx.gte_ctrl[i] = rng();
    }
}

// A file with moderate values, so that the commands' results are mostly
// within range and the comparison is not only between saturated values.
void moderate_file(CpuContext &ctx, std::mt19937 &rng) {
    random_file(ctx, rng);
    auto small = [&](int32_t range) { return (int32_t)(rng() % (2 * range + 1)) - range; };
    for (uint32_t i : {RT11RT12, RT13RT21, RT22RT23, RT31RT32, RT33, L11L12, L13L21, L22L23, L31L32, L33, LR1LR2,
                       LR3LG1, LG2LG3, LB1LB2, LB3})
        ctx.gte_ctrl[i] = pair(small(0x1800), small(0x1800));
    for (uint32_t i : {TRX, TRY, RBK, GBK, BBK, RFC, GFC, BFC}) ctx.gte_ctrl[i] = (uint32_t)small(0x800);
    ctx.gte_ctrl[TRZ] = 0x400 + rng() % 0x400;
    ctx.gte_ctrl[OFX] = (uint32_t)small(0x100) << 16;
    ctx.gte_ctrl[OFY] = (uint32_t)small(0x100) << 16;
    ctx.gte_ctrl[H] = 0x100 + rng() % 0x200;
    ctx.gte_ctrl[DQA] = (uint32_t)small(0x200);
    ctx.gte_ctrl[DQB] = (uint32_t)small(0x1000000);
    for (int n = 0; n < 3; n++) set_vector(ctx, n, (int16_t)small(0x400), (int16_t)small(0x400), (int16_t)small(0x400));
    ctx.gte_data[IR0] = rng() % 0x1001;
}

bool same_file(const CpuContext &a, const CpuContext &b) {
    return std::memcmp(a.gte_data, b.gte_data, sizeof a.gte_data) == 0 &&
           std::memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl) == 0;
}

// Runs `single` three times, on V0, V1 and V2 in turn (each copied into V0),
// and returns the file with V0 restored and FLAG the OR of the three runs.
// With `depth_from_last`, the first two runs see DQA = DQB = 0, so that their
// depth step raises no flag, because the triple form computes IR0 and MAC0 for
// its last vector only (its screen offsets still raise MAC0 flags for all three).
CpuContext three_singles(const CpuContext &start, uint32_t single, bool depth_from_last) {
    CpuContext ctx = start;
    uint32_t flags = 0;
    for (int n = 0; n < 3; n++) {
        ctx.gte_data[VXY0] = start.gte_data[VXY0 + 2 * n];
        ctx.gte_data[VZ0] = start.gte_data[VZ0 + 2 * n];
        const bool quiet_depth = depth_from_last && n < 2;
        if (quiet_depth) ctx.gte_ctrl[DQA] = ctx.gte_ctrl[DQB] = 0;
        psx_gte_execute(&ctx, single);
        if (quiet_depth) {
            ctx.gte_ctrl[DQA] = start.gte_ctrl[DQA];
            ctx.gte_ctrl[DQB] = start.gte_ctrl[DQB];
        }
        flags |= ctx.gte_ctrl[FLAG] & ~PSX_GTE_FLAG_ERROR;
    }
    if (flags & PSX_GTE_FLAG_ERROR_MASK) flags |= PSX_GTE_FLAG_ERROR;
    ctx.gte_data[VXY0] = start.gte_data[VXY0];
    ctx.gte_data[VZ0] = start.gte_data[VZ0];
    ctx.gte_ctrl[FLAG] = flags;
    return ctx;
}

TEST(GteTriples, EqualThreeSingles) {
    struct Pair {
        const char *name;
        uint32_t triple, single;
        bool depth_from_last;
    };
    const Pair pairs[] = {
        {"RTPT/RTPS", RTPT, RTPS, true},
        {"NCT/NCS", NCT, NCS, false},
        {"NCCT/NCCS", NCCT, NCCS, false},
        {"NCDT/NCDS", NCDT, NCDS, false},
        // The words games issue.
        {"RTPT/RTPS sf", RTPT | kSf, RTPS | kSf, true},
        {"NCT/NCS sf lm", NCT | kSf | kLm, NCS | kSf | kLm, false},
        {"NCCT/NCCS sf lm", NCCT | kSf | kLm, NCCS | kSf | kLm, false},
        {"NCDT/NCDS sf lm", NCDT | kSf | kLm, NCDS | kSf | kLm, false},
    };
    std::mt19937 rng(0x6E7E1234);
    for (const Pair &p : pairs) {
        SCOPED_TRACE(p.name);
        for (int i = 0; i < 300; i++) {
            CpuContext start;
            if (i % 3 == 0) random_file(start, rng);
            else moderate_file(start, rng);
            // Pack the raw words (a write to RES1 changes nothing else), so
            // that the V0 words put back after the single runs are packed too.
            psx_gte_mtc2(&start, RES1, 0);
            CpuContext triple = start;
            psx_gte_execute(&triple, p.triple);
            const CpuContext singles = three_singles(start, p.single, p.depth_from_last);
            ASSERT_TRUE(same_file(triple, singles)) << "register file " << i;
        }
    }
}

// A fixed case where the first two projections saturate IR0 and the last does
// not: RTPT reports no IR0 flag, and MAC0/IR0 are those of V2.
TEST(GteTriples, RtptDepthFromTheLastVector) {
    CpuContext ctx;
    zero(ctx);
    set_matrix(ctx, RT11RT12, kIdentity);
    set_vector(ctx, 0, 0, 0, 0x80);   // H = 0x100 is not below 0x100: q = 0x1FFFF
    set_vector(ctx, 1, 0, 0, 0x80);
    set_vector(ctx, 2, 0, 0, 0x200);  // q = 0x8000 (worked out in the command tests)
    ctx.gte_ctrl[H] = 0x100;
    // V0, V1: P = 0x1FFFF*0x100 = 0x1FFFF00, P >> 12 = 0x1FFF -> IR0 0x1000 (flag 12).
    // V2: P = 0x8000*0x100 = 0x800000 -> IR0 0x800.
    ctx.gte_ctrl[DQA] = 0x100;
    CpuContext rtps = ctx;
    psx_gte_execute(&rtps, RTPS);
    EXPECT_EQ(psx_gte_mfc2(&rtps, IR0), 0x1000u);
    EXPECT_EQ(psx_gte_cfc2(&rtps, FLAG), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_DIVIDE | PSX_GTE_FLAG_IR0);
    psx_gte_execute(&ctx, RTPT);
    EXPECT_EQ(psx_gte_mfc2(&ctx, MAC0), 0x800000u);
    EXPECT_EQ(psx_gte_mfc2(&ctx, IR0), 0x800u);
    // Division overflow of the first two vectors stays in FLAG.
    EXPECT_EQ(psx_gte_cfc2(&ctx, FLAG), PSX_GTE_FLAG_ERROR | PSX_GTE_FLAG_DIVIDE);
}

// Every register read, then written back. SXYP and IRGB go first: writing
// SXYP pushes the screen FIFO and writing IRGB replaces IR1..IR3 with 5-bit
// values, and the plain writes of SXY0..SXY2 and IR1..IR3 that follow restore
// them. The other registers' order does not matter.
void write_back(CpuContext &ctx) {
    uint32_t data[32], ctrl[32];
    for (uint32_t i = 0; i < 32; i++) {
        data[i] = psx_gte_mfc2(&ctx, i);
        ctrl[i] = psx_gte_cfc2(&ctx, i);
    }
    psx_gte_mtc2(&ctx, SXYP, data[SXYP]);
    psx_gte_mtc2(&ctx, IRGB, data[IRGB]);
    for (uint32_t i = 0; i < 32; i++)
        if (i != SXYP && i != IRGB) psx_gte_mtc2(&ctx, i, data[i]);
    for (uint32_t i = 0; i < 32; i++) psx_gte_ctc2(&ctx, i, ctrl[i]);
}

std::vector<uint32_t> all_command_words(std::mt19937 &rng) {
    std::vector<uint32_t> words;
    const uint32_t functs[] = {RTPS, NCLIP, OP, DPCS, INTPL, NCDS, CDP, NCDT, NCCS, CC, NCS,
                               NCT, SQR, DCPL, DPCT, AVSZ3, AVSZ4, RTPT, GPF, GPL, NCCT};
    for (uint32_t f : functs)
        for (uint32_t bits : {0u, kSf, kLm, kSf | kLm}) words.push_back(f | bits);
    for (uint32_t mx = 0; mx < 4; mx++)
        for (uint32_t v = 0; v < 4; v++)
            for (uint32_t cv = 0; cv < 4; cv++) words.push_back(mvmva(mx, v, cv) | (rng() & (kSf | kLm)));
    return words;
}

TEST(GteWriteBack, LeavesEveryResultUnchanged) {
    std::mt19937 rng(0xC0FFEE);
    const std::vector<uint32_t> words = all_command_words(rng);
    for (int i = 0; i < 60; i++) {
        CpuContext original;
        if (i % 2) random_file(original, rng);
        else moderate_file(original, rng);
        CpuContext restored = original;
        write_back(restored);
        // The read values survive the round trip (FLAG reads back without
        // the bits a CTC2 drops, and commands clear it anyway).
        for (uint32_t r = 0; r < 32; r++) {
            ASSERT_EQ(psx_gte_mfc2(&restored, r), psx_gte_mfc2(&original, r)) << "file " << i << " data " << r;
            if (r != FLAG) {
                ASSERT_EQ(psx_gte_cfc2(&restored, r), psx_gte_cfc2(&original, r)) << "file " << i << " control " << r;
            }
        }
        for (uint32_t w : words) {
            CpuContext a = original, b = restored;
            psx_gte_execute(&a, w);
            psx_gte_execute(&b, w);
            ASSERT_TRUE(same_file(a, b)) << "file " << i << " command 0x" << std::hex << w;
        }
    }
}

}  // namespace
