// The float path: its switch, the self-check that engages and disengages
// it (driven through render and with synthetic series), and its output.
#include <cmath>

#include "tests/devices/spu_kit.h"

namespace {

using namespace spu_kit;

constexpr int kWindowFrames = 65536;

SpuShadowState shadow_state() {
    SpuShadowState s;
    psx_spu_shadow_get_state(&s);
    return s;
}

// n frames of synthetic pairs; f counts from `from`.
template <class Canon, class Shadow>
void feed(uint64_t from, int n, Canon canon, Shadow shadow) {
    for (int k = 0; k < n; k++) {
        const double f = (double)(from + (uint64_t)k);
        const float c = (float)canon(f), s = (float)shadow(f);
        psx_spu_shadow_check(c, c, s, s);
    }
}

TEST_F(Spu, FloatPathSwitch) {
    struct Row {
        const char *env;  // null: unset
        int hq;
        bool on;
    } rows[] = {
        {"1", 0, true},     {"on", 0, true},   {"ON", 0, true},   {"oN", 0, true},  {"true", 0, true},
        {"yes", 0, true},   {"Y", 0, true},    {"T", 0, true},    {"off", 1, false}, {"OFF", 1, false},
        {"0", 1, false},    {"", 1, false},    {"no", 1, false},  {"o", 1, false},   {"onward", 1, false},
        {"Off", 1, false},  {nullptr, 0, false}, {nullptr, 1, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << (r.env ? r.env : "(unset)") << " hq " << r.hq);
        if (r.env) setenv("PSX_AUDIO_SHADOW", r.env, 1);
        else unsetenv("PSX_AUDIO_SHADOW");
        psx_spu_set_hq(r.hq);
        EXPECT_EQ(psx_spu_shadow_enabled(), r.on);
    }
    // The answer is kept until the configuration sets the flag again.
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);
    EXPECT_TRUE(psx_spu_shadow_enabled());
    setenv("PSX_AUDIO_SHADOW", "0", 1);
    EXPECT_TRUE(psx_spu_shadow_enabled());
    psx_spu_set_hq(0);
    EXPECT_FALSE(psx_spu_shadow_enabled());
}

// A looping voice: the float mix follows the canonical one, so the first
// full window of 65536 frames engages it, and its output stays within 1.
TEST_F(Spu, PureVoiceMixEngagesAfterTheFirstWindow) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);
    const std::array<int, 28> tri = {0, 2, 4, 6, 7, 6, 4, 2, 0, -2, -4, -6, -8, -6,
                                     -4, -2, 0, 2, 4, 6, 7, 6, 4, 2, 0, -2, -4, -6};
    upload(0x1000, block(0x00, 0x07, tri));
    enable();
    setup(0, Voice{.adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
    key_on(0);
    int done = 0;
    while (done + 735 <= kWindowFrames - 1) {
        render(735);
        done += 735;
    }
    render(kWindowFrames - 1 - done);
    SpuShadowState s = shadow_state();
    EXPECT_EQ(s.frames_checked, (uint64_t)kWindowFrames - 1);
    EXPECT_EQ(s.engaged, 0u);
    const std::vector<int16_t> last = render(1);
    s = shadow_state();
    EXPECT_EQ(s.engaged, 1u);
    EXPECT_EQ(s.good_windows, 1u);
    EXPECT_EQ(s.calibrated, 0u);
    EXPECT_DOUBLE_EQ(s.gain, 1.0);

    // Pitch 0x1000 plays whole samples, so the float mix is the canonical
    // one without its three roundings down: within 3 of it.
    const std::vector<int16_t> out = render(735);
    for (int f = 0; f < 735; f++) {
        const int idx = (kWindowFrames + f) % 28;
        const int expect = mixed(tri[idx] * 4096, 32759);
        ASSERT_LE(std::abs(out[2 * f] - expect), 3) << f;
        ASSERT_LE(std::abs(out[2 * f + 1] - expect), 3) << f;
    }
}

// Three windows whose float level is 1.3 times the canonical one, with the
// same shape, calibrate the gain to 1 / 1.3; then the windows are good.
TEST_F(Spu, CheckCalibratesTheGain) {
    auto canon = [](double f) { return 0.3 + 0.2 * std::sin(2 * M_PI * f / kWindowFrames); };
    auto loud = [&](double f) { return 1.3 * canon(f); };
    for (uint32_t w = 1; w <= 3; w++) {
        feed((w - 1) * (uint64_t)kWindowFrames, kWindowFrames, canon, loud);
        const SpuShadowState s = shadow_state();
        EXPECT_EQ(s.ratios_recorded, w);
        EXPECT_EQ(s.engaged, 0u);
        EXPECT_EQ(s.good_windows, 0u);  // a recorded ratio counts neither way
        EXPECT_EQ(s.calibrated, w == 3 ? 1u : 0u);
        EXPECT_NEAR(s.gain, w == 3 ? 1 / 1.3 : 1.0, 1e-4);
    }
    feed(3 * (uint64_t)kWindowFrames, kWindowFrames, canon, loud);
    EXPECT_EQ(shadow_state().engaged, 1u);
}

// Engaged by one good window; three windows of the opposite shape strike it
// out, and the next engagement needs two good windows.
TEST_F(Spu, CheckDisengagesAfterThreeBadWindows) {
    auto canon = [](double f) { return 0.3 + 0.2 * std::sin(2 * M_PI * f / kWindowFrames); };
    auto opposite = [&](double f) { return 0.6 - canon(f); };
    uint64_t f = 0;
    feed(f, kWindowFrames, canon, canon);
    f += kWindowFrames;
    EXPECT_EQ(shadow_state().engaged, 1u);
    for (uint32_t strike = 1; strike <= 3; strike++) {
        feed(f, kWindowFrames, canon, opposite);
        f += kWindowFrames;
        const SpuShadowState s = shadow_state();
        EXPECT_EQ(s.engaged, strike < 3 ? 1u : 0u);
        EXPECT_EQ(s.strikes, strike < 3 ? strike : 0u);
    }
    SpuShadowState s = shadow_state();
    EXPECT_EQ(s.engage_threshold, 2u);
    EXPECT_EQ(s.degradations, 1u);
    EXPECT_EQ(s.good_windows, 0u);

    feed(f, kWindowFrames, canon, canon);
    f += kWindowFrames;
    EXPECT_EQ(shadow_state().engaged, 0u);
    EXPECT_EQ(shadow_state().good_windows, 1u);
    feed(f, kWindowFrames, canon, canon);
    f += kWindowFrames;
    EXPECT_EQ(shadow_state().engaged, 1u);

    // A window too quiet to judge changes nothing.
    feed(f, kWindowFrames, [](double) { return 0.001; }, [](double) { return 0.0; });
    s = shadow_state();
    EXPECT_EQ(s.engaged, 1u);
    EXPECT_EQ(s.strikes, 0u);
    EXPECT_EQ(s.degradations, 1u);
}

// The render call that completes the third bad window keeps its canonical
// frames and says why on standard error, once.
TEST_F(Spu, RenderThatDegradesKeepsTheCanonicalOutput) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable();
    setup(0, Voice{.adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
    key_on(0);
    render(19);  // from frame 19 on the level holds at 32759: 28660 each frame
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);

    const float c = 28660.0f / 32768.0f;
    auto canon = [&](double) { return c; };
    auto quiet = [&](double) { return 0.1f * c; };
    feed(0, kWindowFrames, canon, canon);
    ASSERT_EQ(shadow_state().engaged, 1u);
    // Engaged: the float value, 28672 x 32759/32768 x (16383/16384)^2 =
    // 28660.6, replaces the canonical 28660.
    std::vector<int16_t> out = render(1);
    EXPECT_EQ(out[0], 28661);
    EXPECT_EQ(out[1], 28661);
    feed(0, kWindowFrames - 1, canon, quiet);
    feed(0, kWindowFrames, canon, quiet);
    feed(0, kWindowFrames - 1, canon, quiet);
    EXPECT_EQ(shadow_state().strikes, 2u);

    testing::internal::CaptureStderr();
    out = render(1);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said,
              "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 shadow/canon correlation 1.00, level "
              "ratio 0.10 (driver variant or unsupported feature)\n");
    EXPECT_EQ(out[0], 28660);
    EXPECT_EQ(out[1], 28660);
    EXPECT_EQ(shadow_state().engaged, 0u);

    testing::internal::CaptureStderr();
    out = render(100);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    for (int k = 0; k < 200; k++) ASSERT_EQ(out[k], 28660) << k;
}

// Only the first 2048 frames of a call are mixed in float and replaced.
TEST_F(Spu, FloatOutputCoversTheCapturedFrames) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable();
    setup(0, Voice{.adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
    key_on(0);
    render(19);
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);
    const float c = 28660.0f / 32768.0f;
    feed(0, kWindowFrames, [&](double) { return c; }, [&](double) { return c; });
    ASSERT_EQ(shadow_state().engaged, 1u);
    const std::vector<int16_t> out = render(3000);
    for (int f = 0; f < 3000; f++) ASSERT_EQ(out[2 * f], f < PSX_SPU_SHADOW_FRAMES ? 28661 : 28660) << f;
    EXPECT_EQ(shadow_state().frames_checked, (uint64_t)kWindowFrames + PSX_SPU_SHADOW_FRAMES);
}

// CD audio is part of the float mix: with only CD audio playing, the
// output engages and stays within 1 of the canonical mix.
TEST_F(Spu, CdAudioKeepsItsPlaceInTheFloatMix) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);
    enable(0x3FFF, 0xC001);
    w16(kCdVolL, 0x6000);
    w16(kCdVolR, 0x5000);
    constexpr int kFrames = kWindowFrames + 735;
    auto wave = [](int i, int side) { return (int16_t)(20000 * std::sin(2 * M_PI * i / (441.0 + 100 * side))); };
    std::vector<int16_t> cd(2 * kFrames);
    for (int i = 0; i < kFrames; i++) {
        cd[2 * i] = wave(i, 0);
        cd[2 * i + 1] = wave(i, 1);
    }
    psx_spu_cd_audio_push(cd.data(), kFrames);
    for (int done = 0; done < kWindowFrames; done += 1024) render(1024);
    ASSERT_EQ(shadow_state().engaged, 1u);

    const std::vector<int16_t> out = render(735);
    EXPECT_EQ(shadow_state().engaged, 1u);
    const int32_t vol[2] = {0x6000, 0x5000};
    for (int f = 0; f < 735; f++)
        for (int side = 0; side < 2; side++) {
            const int32_t term = (wave(kWindowFrames + f, side) * vol[side]) >> 15;
            const int32_t canon = (term * 0x3FFF) >> 14;
            ASSERT_LE(std::abs(out[2 * f + side] - canon), 1) << f << " " << side;
        }
}

// Reset puts the self-check back, not the switch.
TEST_F(Spu, ResetRestartsTheCheck) {
    setenv("PSX_AUDIO_SHADOW", "1", 1);
    psx_spu_set_hq(0);
    feed(0, kWindowFrames, [](double f) { return 0.3 + 0.1 * std::sin(f / 5000); },
         [](double f) { return 0.3 + 0.1 * std::sin(f / 5000); });
    ASSERT_EQ(shadow_state().engaged, 1u);
    psx_spu_reset();
    const SpuShadowState s = shadow_state();
    EXPECT_EQ(s.engaged, 0u);
    EXPECT_EQ(s.frames_checked, 0u);
    EXPECT_EQ(s.engage_threshold, 1u);
    EXPECT_DOUBLE_EQ(s.gain, 1.0);
    EXPECT_TRUE(psx_spu_shadow_enabled());
}

}  // namespace
