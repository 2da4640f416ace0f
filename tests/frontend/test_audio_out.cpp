// The audio step with a fake SPU (every sample 10000) and a fake device
// queue: 735 frames a call, the queue limit, the movie-skip fades and the
// run without a device.
#include <gtest/gtest.h>

#include <vector>

#include "frontend/audio_out.h"
#include "frontend/host.h"

namespace {

constexpr int16_t kLevel = 10000;

std::vector<int32_t> g_renders;
std::vector<uint32_t> g_queued;
std::vector<std::vector<int16_t>> g_queued_data;
uint32_t g_queue_size = 0;

void fake_render(int16_t *out, int32_t frames) {
    g_renders.push_back(frames);
    for (int32_t i = 0; i < 2 * frames; i++) out[i] = kLevel;
}
uint32_t fake_queued_bytes() { return g_queue_size; }
void fake_queue(const void *data, uint32_t bytes) {
    g_queued.push_back(bytes);
    const int16_t *p = static_cast<const int16_t *>(data);
    g_queued_data.emplace_back(p, p + bytes / 2);
}
const AudioOutOps kFake = {fake_render, fake_queued_bytes, fake_queue};

class AudioOut : public ::testing::Test {
protected:
    void SetUp() override {
        g_psx_audio_out = &kFake;
        psx_frontend_audio_reset();
        g_renders.clear();
        g_queued.clear();
        g_queued_data.clear();
        g_queue_size = 0;
        g_psx_frontend_audio_dev = 1;
    }
    void TearDown() override {
        g_psx_audio_out = &g_psx_sdl_audio_out;
        g_psx_frontend_audio_dev = 0;
    }
};

TEST_F(AudioOut, SevenHundredThirtyFiveFramesACall) {
    for (int i = 0; i < 3; i++) psx_frontend_audio_step();
    EXPECT_EQ(g_renders, (std::vector<int32_t>{735, 735, 735}));
    EXPECT_EQ(g_queued, (std::vector<uint32_t>{2940, 2940, 2940}));
    EXPECT_EQ(g_psx_audio_carry, 0.0);
    EXPECT_EQ(g_queued_data[0][0], kLevel);
    EXPECT_EQ(g_queued_data[0][1469], kLevel);
}

TEST_F(AudioOut, QueueLimit) {
    g_queue_size = 35281;  // more than 200 ms queued: nothing rendered
    psx_frontend_audio_step();
    EXPECT_TRUE(g_renders.empty());
    EXPECT_TRUE(g_queued.empty());
    g_queue_size = 35280;  // exactly the limit still takes more
    psx_frontend_audio_step();
    EXPECT_EQ(g_renders, (std::vector<int32_t>{735}));
}

TEST_F(AudioOut, CarriedFraction) {
    g_psx_audio_carry = 0.75;
    psx_frontend_audio_step();  // 735.75: 735 now, .75 carried
    g_psx_audio_carry += 0.5;   // 736.25: 736
    psx_frontend_audio_step();
    EXPECT_EQ(g_renders, (std::vector<int32_t>{735, 736}));
    EXPECT_DOUBLE_EQ(g_psx_audio_carry, 0.25);
}

// The movie skip's sound, with or without a device: the fade-out renders
// 1764 frames, 8 calls render nothing, then the fade-in spans 735 + 735 +
// 294 frames of three calls.
void run_movie_skip() {
    psx_frontend_audio_step();
    psx_frontend_audio_movie_mute();
    psx_frontend_audio_movie_mute();  // a second movie frame: no second fade
    for (int i = 0; i < 8; i++) psx_frontend_audio_step();
    for (int i = 0; i < 4; i++) psx_frontend_audio_step();
}

TEST_F(AudioOut, MovieSkipFadesOutHoldsAndFadesIn) {
    run_movie_skip();
    EXPECT_EQ(g_renders, (std::vector<int32_t>{735, 1764, 735, 735, 735, 735}));
    ASSERT_EQ(g_queued, (std::vector<uint32_t>{2940, 7056, 2940, 2940, 2940, 2940}));
    // Fade-out from gain 1 down by 1/1764 a frame.
    const std::vector<int16_t> &out = g_queued_data[1];
    EXPECT_EQ(out[0], kLevel);
    EXPECT_NEAR(out[2 * 882], 5000, 2);        // gain 1 - 882/1764
    EXPECT_NEAR(out[2 * 1763 + 1], 5, 1);      // gain 1/1764
    // Fade-in from 0 up by 1/1764 a frame over 1764 frames.
    const std::vector<int16_t> &in1 = g_queued_data[2];
    EXPECT_EQ(in1[0], 0);
    EXPECT_NEAR(in1[2 * 441], 2500, 2);        // gain 441/1764
    EXPECT_NEAR(g_queued_data[3][0], 4166, 2);  // 735/1764 of 10000
    const std::vector<int16_t> &in3 = g_queued_data[4];
    EXPECT_NEAR(in3[2 * 293], 9994, 2);        // 1763/1764
    EXPECT_EQ(in3[2 * 294], kLevel);           // the fade is over
    EXPECT_EQ(g_queued_data[5][0], kLevel);
    EXPECT_EQ(g_psx_audio_fade_in, 0);
    EXPECT_EQ(g_psx_audio_muted, 0);
}

TEST_F(AudioOut, FadeInRemainderAfterEachCall) {
    g_psx_audio_muted = 1;
    g_psx_audio_mute_hold = 0;
    psx_frontend_audio_step();
    EXPECT_EQ(g_psx_audio_fade_in, 1764 - 735);
    psx_frontend_audio_step();
    EXPECT_EQ(g_psx_audio_fade_in, 294);
    psx_frontend_audio_step();
    EXPECT_EQ(g_psx_audio_fade_in, 0);
}

TEST_F(AudioOut, AMovieDuringTheFadeInFadesOutFromTheCurrentLevel) {
    g_psx_audio_fade_in = 1323;  // a quarter of the way in: gain 0.25
    psx_frontend_audio_movie_mute();
    ASSERT_EQ(g_queued.size(), 1u);
    EXPECT_EQ(g_queued_data[0][0], 2500);
    EXPECT_EQ(g_psx_audio_fade_in, 0);
}

TEST_F(AudioOut, WithoutADeviceTheSpuStillRendersAndNothingIsQueued) {
    g_psx_frontend_audio_dev = 0;
    g_queue_size = 1000000;  // no device: the queue counts as empty
    run_movie_skip();
    EXPECT_EQ(g_renders, (std::vector<int32_t>{735, 1764, 735, 735, 735, 735}));
    EXPECT_TRUE(g_queued.empty());
}

}  // namespace
