// Widescreen adaptation: the ratio and margin arithmetic, suppression, the
// screen-X test, sprite squash and tags, the per-primitive tag test with its
// debug modes, and the backdrop ring's JSON. Expected values are worked out
// by hand from the integer rules (division truncating toward zero).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/gte.h"
#include "core/psx_core.h"
#include "frontend/frame.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"

namespace {

class Widescreen : public ::testing::Test {
protected:
    void SetUp() override {
        psx_gpu_reset();
        g_psx_gpu.hres1 = 1;  // 320 wide
        g_psx_gpu.hres2 = 0;
        g_psx_gpu.display_depth = 0;
        g_psx_gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
        std::memset(g_psx_ws_tags, 0, sizeof(g_psx_ws_tags));
        g_psx_ws_last_tag_frame = (uint64_t)-1000;
        g_psx_ws_dbg_mode = 0;
        g_psx_ws_shaded_poly = 0;
        g_psx_frame_count = 100;
        g_psx_gte_last_rtp_frame = (uint64_t)-1000;
        psx_ws_set_full_2d(1);
        psx_ws_set_margin_override(-1);
    }
    void TearDown() override { psx_ws_configure(4, 3, 0, 0, 0); }

    static void frame(uint64_t f) { g_psx_frame_count = f; }
};

TEST_F(Widescreen, RatioAndMargins) {
    struct Case {
        int32_t aw, ah, mode, hres1, hres2;
        int32_t num, den, x_margin, margin_px, extra;
    };
    const Case cases[] = {
        // 16:9 squash: 48:36 reduces to 4:3; 320-space margin (160 + 1) / 3.
        {16, 9, 1, 1, 0, 4, 3, 53, 0, 0},
        // Native-wide 16:9: f = 12, M = (36 + 12 * 320) / 72 = 53; 368 wide:
        // (36 + 12 * 368) / 72 = 61; 256 wide: (36 + 3072) / 72 = 43.
        {16, 9, 2, 1, 0, 1, 1, 53, 53, 106},
        {16, 9, 2, 1, 1, 1, 1, 61, 61, 122},
        {16, 9, 2, 0, 0, 1, 1, 43, 43, 86},
        // 4:3 in native-wide: no extra width.
        {4, 3, 2, 1, 0, 1, 1, 0, 0, 0},
        // Aspects of 0 or less fall back to 4:3.
        {0, -1, 1, 1, 0, 1, 1, 0, 0, 0},
        // 21:9 squash: 63:36 reduces to 7:4; ((7 - 4) * 160 + 2) / 4 = 120.
        {21, 9, 1, 1, 0, 7, 4, 120, 0, 0},
        {16, 9, 0, 1, 0, 1, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        g_psx_gpu.hres1 = (uint32_t)c.hres1;
        g_psx_gpu.hres2 = (uint32_t)c.hres2;
        psx_ws_configure(c.aw, c.ah, 0, 0, c.mode);
        const std::string at = std::to_string(c.aw) + ":" + std::to_string(c.ah) + " mode " + std::to_string(c.mode);
        EXPECT_EQ(g_psx_ws_squash_num, c.num) << at;
        EXPECT_EQ(g_psx_ws_squash_den, c.den) << at;
        EXPECT_EQ(psx_ws_x_margin(), c.x_margin) << at;
        EXPECT_EQ(psx_ws_margin_pixels(), c.margin_px) << at;
        EXPECT_EQ(psx_ws_native_wide_extra(), c.extra) << at;
        WsStatus st;
        psx_ws_get_status(&st);
        EXPECT_EQ(st.nw_extra, c.extra) << at;
        EXPECT_EQ(st.configured, c.num != c.den) << at;
    }
    psx_ws_configure(16, 9, 0, 0, 2);
    psx_ws_set_margin_override(7);
    EXPECT_EQ(psx_ws_x_margin(), 7);
}

TEST_F(Widescreen, SquashOfPositionsAndSprites) {
    psx_ws_configure(16, 9, 0, 0, 1);
    // S(x, 160): 0 -> 160 + (-480 - 2) / 4 = 40; 320 -> 160 + 482 / 4 = 280.
    EXPECT_EQ(psx_ws_squash_x(0), 40);
    EXPECT_EQ(psx_ws_squash_x(320), 280);
    EXPECT_EQ(psx_ws_squash_x(160), 160);
    // 368 wide squashes about 184: 0 -> 184 + (-552 - 2) / 4 = 46.
    g_psx_gpu.hres2 = 1;
    EXPECT_EQ(psx_ws_squash_x(0), 46);
    g_psx_gpu.hres2 = 0;
    // Untagged sprites change only with the HUD squash.
    int32_t x = 10;
    EXPECT_EQ(psx_ws_squash_sprite(&x, 16), 0);
    EXPECT_EQ(x, 10);
    psx_ws_configure(16, 9, 0, 1, 1);
    struct Case {
        int32_t x, size, x_out, w_out;
    };
    // t = 6x + 3 size against 2W = 640 and 4W = 1280; width (3 * 16 + 2) / 4 = 12.
    const Case cases[] = {{10, 16, 8, 12}, {150, 16, 152, 12}, {300, 16, 305, 12}, {0, 1, 0, 1}};
    for (const Case &c : cases) {
        int32_t v = c.x;
        EXPECT_EQ(psx_ws_squash_sprite(&v, c.size), c.w_out) << c.x;
        EXPECT_EQ(v, c.x_out) << c.x;
    }
}

TEST_F(Widescreen, ScreenTestWidensByTheMarginOnly) {
    struct Case {
        int32_t mode;
        int32_t x;
        uint32_t limit;
        int32_t want;
    };
    const Case cases[] = {
        // m = 53: x + 53 < 320 + 106, unsigned.
        {1, -40, 320, 1},
        {1, 380, 320, 0},
        {1, 372, 320, 1},
        {1, 373, 320, 0},
        {1, 0x00010005, 320, 1},  // with a margin x is taken as 16 bits
        // m = 0: the CPU's own SLTIU on the whole register.
        {0, 0x00010005, 320, 0},
        {0, 0xFFFF, 320, 0},
        {0, -1, 320, 0},
        {0, 319, 320, 1},
        {0, 5, 320, 1},
    };
    for (const Case &c : cases) {
        psx_ws_configure(16, 9, 0, 0, c.mode);
        EXPECT_EQ(psx_ws_screen_x_test(c.x, c.limit), c.want) << "mode " << c.mode << " x " << c.x;
    }
}

TEST_F(Widescreen, SuppressionFollowsTheGteTagsDepthAndFlags) {
    psx_ws_configure(16, 9, 0, 0, 1);
    psx_ws_set_full_2d(0);
    frame(200);
    g_psx_gte_last_rtp_frame = 198;  // two frames ago: still 3D
    EXPECT_EQ(psx_ws_is_suppressed(), 0);
    g_psx_gte_last_rtp_frame = 197;  // three frames idle
    EXPECT_EQ(psx_ws_is_suppressed(), 1);
    EXPECT_EQ(psx_ws_squash_x(0), 0);  // nothing squashed while suppressed
    // A recent sprite tag keeps it on: n..n+2.
    g_psx_ws_last_tag_frame = 198;
    EXPECT_EQ(psx_ws_is_suppressed(), 0);
    g_psx_ws_last_tag_frame = 197;
    EXPECT_EQ(psx_ws_is_suppressed(), 1);
    psx_ws_set_full_2d(1);
    EXPECT_EQ(psx_ws_is_suppressed(), 0);
    // A 24-bit display suppresses from the next verdict on (one per frame).
    g_psx_gpu.display_depth = 1;
    frame(201);
    EXPECT_EQ(psx_ws_is_suppressed(), 1);
    g_psx_gpu.display_depth = 0;
    EXPECT_EQ(psx_ws_is_suppressed(), 1);  // cached for the frame
    frame(202);
    EXPECT_EQ(psx_ws_is_suppressed(), 0);
    WsStatus st;
    psx_ws_get_status(&st);
    EXPECT_EQ(st.game_mode, 1);
    EXPECT_EQ(st.present_native_43, 0);
    EXPECT_EQ(st.active, 1);
    EXPECT_EQ(st.cur_frame, 202u);
    // Mode 0 is never suppressed.
    psx_ws_configure(16, 9, 0, 0, 0);
    psx_ws_set_full_2d(0);
    EXPECT_EQ(psx_ws_is_suppressed(), 0);
}

TEST_F(Widescreen, ForceTwoDimensionalSwitchKeepsWidescreenOn) {
    // The switch is read once, on first use: a fresh process sets it first.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("PSX_WS_FORCE_2D", "1", 1);
            psx_ws_configure(16, 9, 0, 0, 1);
            psx_ws_set_full_2d(0);
            std::exit(psx_ws_is_suppressed() == 0 && psx_ws_force_2d() == 1 ? 7 : 1);
        },
        ::testing::ExitedWithCode(7), "");
}

uint32_t g_anchor_word = 0;
uint32_t read_anchor(uint32_t) { return g_anchor_word; }

void tag(uint32_t a0, uint32_t anchor) {
    CpuContext ctx;
    std::memset(&ctx, 0, sizeof(ctx));
    ctx.gpr[4] = a0;
    ctx.read32 = read_anchor;
    g_anchor_word = anchor;
    psx_ws_sprite_tag(&ctx);
}

TEST_F(Widescreen, TagsLiveForThreeFrames) {
    psx_ws_configure(16, 9, 0x80001000, 0, 1);
    frame(50);
    tag(0x80012344, 0xABCD0123);  // key 0x12344, anchor 0x0123
    EXPECT_EQ(g_psx_ws_last_tag_frame, 50u);
    struct Case {
        uint64_t frame;
        uint32_t src;
        int32_t want;
    };
    const Case cases[] = {
        {50, 0x80012348, 1},  // source - 4 is the key
        {51, 0x00012344, 1},  // the source itself
        {52, 0x80012348, 1},
        {53, 0x80012348, 0},  // aged out
        {50, 0x80012350, 0},
    };
    for (const Case &c : cases) {
        frame(c.frame);
        g_psx_gpu.gp0_cmd_source_addr = c.src;
        int32_t anchor = -1;
        EXPECT_EQ(psx_ws_tag_lookup(&anchor), c.want) << c.frame << " " << std::hex << c.src;
        if (c.want) {
            EXPECT_EQ(anchor, 0x123);
        }
        EXPECT_EQ(psx_ws_prim_is_tagged_alt(), c.want);
    }
    // A tagged sprite squashes about its anchor 291: 291 + (3 * -291 - 2) / 4 = 73.
    frame(50);
    g_psx_gpu.gp0_cmd_source_addr = 0x80012348;
    int32_t x = 0;
    EXPECT_EQ(psx_ws_squash_sprite(&x, 16), 12);
    EXPECT_EQ(x, 73);
    // Anchors are signed 16 bits; a0 of 0, mode 0 or no anchor address store nothing.
    tag(0x80020000, 0x0000FFF0);
    EXPECT_EQ(g_psx_ws_tags[(0x20000 >> 2) & 0xFFF].anchor, -16);
    std::memset(g_psx_ws_tags, 0, sizeof(g_psx_ws_tags));
    tag(0x80000000, 1);
    psx_ws_configure(16, 9, 0, 0, 1);
    tag(0x80012344, 1);
    psx_ws_configure(16, 9, 0x80001000, 0, 0);
    tag(0x80012344, 1);
    for (const WsTagEntry &e : g_psx_ws_tags) EXPECT_EQ(e.key, 0u);
}

TEST_F(Widescreen, NineKeysOnOneHomeSlot) {
    psx_ws_configure(16, 9, 0x80001000, 0, 1);
    const uint32_t base = 0x1000;  // home slot 0x400; keys 0x4000 apart share it
    const uint32_t home = (base >> 2) & 0xFFF;
    auto key = [&](int i) { return base + (uint32_t)i * 0x4000; };
    // All eight recent: the ninth takes the home slot.
    frame(10);
    for (int i = 0; i < 8; i++) tag(key(i), (uint32_t)i);
    for (int i = 0; i < 8; i++) EXPECT_EQ(g_psx_ws_tags[home + i].key, key(i));
    frame(11);
    tag(key(8), 8);
    EXPECT_EQ(g_psx_ws_tags[home].key, key(8));
    EXPECT_EQ(g_psx_ws_tags[home].frame, 11u);
    // Slots 1..5 refreshed, 6 and 7 three frames old: the last old one, 7.
    frame(12);
    for (int i = 1; i < 6; i++) tag(key(i), (uint32_t)i);
    frame(13);
    tag(key(9), 9);
    EXPECT_EQ(g_psx_ws_tags[home + 7].key, key(9));
    EXPECT_EQ(g_psx_ws_tags[home + 6].key, key(6));
    // A stored key is found again in place.
    tag(key(3), 33);
    EXPECT_EQ(g_psx_ws_tags[home + 3].anchor, 33);
    // The run wraps at the end of the table.
    std::memset(g_psx_ws_tags, 0, sizeof(g_psx_ws_tags));
    const uint32_t last = 0xFFF << 2;
    for (int i = 0; i < 3; i++) tag(last + (uint32_t)i * 0x4000, 0);
    EXPECT_EQ(g_psx_ws_tags[4095].key, last);
    EXPECT_EQ(g_psx_ws_tags[0].key, last + 0x4000);
    EXPECT_EQ(g_psx_ws_tags[1].key, last + 0x8000);
}

TEST_F(Widescreen, DebugModesMatchAndCount) {
    psx_ws_configure(16, 9, 0x80001000, 0, 2);
    frame(70);
    tag(0x80030000, 0);
    // A textured quad (0x2C), a 0x64 sprite, a flat rectangle (0x60).
    const uint32_t quad[9] = {0x2C808080, 0, 0x01230000, 0, 0x00450000, 0, 0, 0, 0};
    const uint32_t sprite[4] = {0x64808080, 0, 0x01230000, 0};
    const uint32_t flat[3] = {0x60808080, 0, 0};
    struct Case {
        int32_t mode;
        const uint32_t *words;
        uint32_t src;
        int32_t want, tagged;
    };
    const Case cases[] = {
        {1, flat, 0x80030004, 1, 1},   // source within lo..hi, and tagged
        {1, flat, 0x80040004, 0, 0},   // outside
        {2, quad, 0x80050000, 1, 0},   // CLUT field 0x0123
        {2, flat, 0x80050000, 0, 0},   // not textured
        {3, quad, 0x80050000, 1, 0},   // word 4 bits 16-24 (0x045) against the knob's low 9 bits
        {4, flat, 0x80030004, 1, 1},
        {4, flat, 0x80050000, 0, 0},
        {5, sprite, 0x80050000, 1, 0},
        {5, sprite, 0x80030004, 0, 0},
        {6, sprite, 0x80030004, 1, 1},
        {6, flat, 0x80030004, 0, 0},
        {7, sprite, 0x80030004, 0, 0},
    };
    g_psx_ws_dbg_lo = 0x30000;
    g_psx_ws_dbg_hi = 0x30010;
    for (const Case &c : cases) {
        g_psx_ws_dbg_mode = c.mode;
        g_psx_ws_dbg_clut = c.mode == 3 ? 0xFE45 : 0x0123;  // mode 3 takes the low 9 bits: 0x045
        g_psx_gpu.gp0_cmd_source_addr = c.src;
        psx_ws_dbg_frame_counters();
        EXPECT_EQ(psx_ws_prim_is_tagged(c.words), c.want) << "mode " << c.mode;
        psx_ws_dbg_frame_counters();
        EXPECT_EQ(g_psx_ws_dbg_matched, (uint32_t)c.want) << "mode " << c.mode;
        EXPECT_EQ(g_psx_ws_dbg_matched_tagged, (uint32_t)c.tagged) << "mode " << c.mode;
    }
    // lo >= hi matches nothing in mode 1.
    g_psx_ws_dbg_mode = 1;
    g_psx_ws_dbg_lo = g_psx_ws_dbg_hi = 0x30004;
    g_psx_gpu.gp0_cmd_source_addr = 0x80030004;
    EXPECT_EQ(psx_ws_prim_is_tagged(flat), 0);
    // Normal mode: membership, but nothing once a shaded polygon ran this frame.
    g_psx_ws_dbg_mode = 0;
    EXPECT_EQ(psx_ws_prim_is_tagged(flat), 1);
    g_psx_ws_shaded_poly = 1;
    g_psx_ws_shaded_poly_frame = 70;
    EXPECT_EQ(psx_ws_prim_is_tagged(flat), 0);
    frame(71);  // a new frame clears the flag
    EXPECT_EQ(psx_ws_prim_is_tagged(flat), 1);
    EXPECT_EQ(g_psx_ws_src_lo, 0x30004u);
    EXPECT_EQ(g_psx_ws_src_hi, 0x30004u);
}

TEST_F(Widescreen, BackdropRingJson) {
    psx_ws_configure(16, 9, 0, 0, 2);
    g_psx_ws_backdrop_seq = 0;
    frame(9);
    psx_ws_backdrop_ring_add(0x80010000, 2, 12, 0x1FFFF, -3, 4, 5, 6, 0x801FFF00, 0x1F800000);
    g_psx_ws_backdrop_margin = -1;
    EXPECT_EQ(psx_ws_backdrop_widen(100, 0, -7), 0);
    EXPECT_EQ(psx_ws_backdrop_widen(100, 1, 3), 0x7FFF);
    g_psx_ws_backdrop_margin = 0;
    char buf[2048];
    const std::string want =
        "\"seq\":3,\"n\":3,\"ents\":["
        "{\"f\":9,\"pc\":\"80010000\",\"k\":2,\"wc\":12,\"o\":-1,\"fin\":-3,\"ext\":4,\"cam\":5,\"cnt\":6,"
        "\"base\":\"801fff00\",\"dl\":\"1f800000\"},"
        "{\"f\":9,\"pc\":\"00000000\",\"k\":1,\"wc\":7,\"o\":100,\"fin\":0,\"ext\":0,\"cam\":0,\"cnt\":0,"
        "\"base\":\"00000000\",\"dl\":\"00000000\"},"
        "{\"f\":9,\"pc\":\"00000000\",\"k\":2,\"wc\":3,\"o\":100,\"fin\":32767,\"ext\":0,\"cam\":0,\"cnt\":0,"
        "\"base\":\"00000000\",\"dl\":\"00000000\"}]";
    EXPECT_EQ(psx_ws_backdrop_ring_json(buf, sizeof(buf)), (int32_t)want.size());
    EXPECT_EQ(std::string(buf), want);
    // Short buffers: no byte past size, the header included.
    for (int32_t size : {1, 10, 40, 300}) {
        std::string big(400, '#');
        const int32_t n = psx_ws_backdrop_ring_json(&big[0], size);
        EXPECT_LT(n, size) << size;
        for (size_t i = (size_t)size; i < big.size(); i++) ASSERT_EQ(big[i], '#') << size;
    }
    EXPECT_EQ(psx_ws_backdrop_ring_json(buf, 0), 0);
}

}  // namespace
