// A guest program plays SPU voice 0 under the stand-in BIOS: it uploads the
// block through the FIFO, keys the voice on right after a VBlank and off a
// few VBlanks later; the frame callback renders 735 frames at each VBlank.
// From the key-on frame the audio is the block's samples through the
// envelope and volumes, worked out by the rules; translated and interpreted
// runs give the same mailbox and audio.
#include "tests/bios/standin_run.h"
#include "tests/devices/spu_kit.h"

// The program under test: the FIFO upload, or the same block through DMA.
#ifndef STANDIN_SPU_PROGRAM
#define STANDIN_SPU_PROGRAM "standin_spu_play"
#endif

namespace {

using namespace standin_run;

constexpr int kFramesPerVblank = 735;

std::vector<int16_t> g_audio;

void render_frame_callback() {
    frame_callback();
    const size_t at = g_audio.size();
    g_audio.resize(at + 2 * kFramesPerVblank);
    psx_spu_render(g_audio.data() + at, kFramesPerVblank);
}

// Sample i of the looping block, and the envelope level the voice plays
// frame f at: attack 0 (+14336 a sample), 0x7FFF from frame 3, the decay's
// first step (-8) after 16 samples, then a sustain that holds.
int32_t sample(uint64_t f) { return (int32_t)((f % 28) % 16 - 8) * 4096; }
int32_t level(uint64_t f) { return f == 0 ? 0 : f == 1 ? 14336 : f == 2 ? 28672 : f < 19 ? 32767 : 32759; }

void expect_spu_play(CpuContext &ctx) {
    power_on(ctx, rom(STANDIN_SPU_PROGRAM));
    g_audio.clear();
    psx_gpu_set_frame_callback(render_frame_callback);
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);

    ASSERT_EQ(mb(STANDIN_MB_SPU_DONE), (uint32_t)STANDIN_SPU_DONE);
    const uint32_t keyon = mb(STANDIN_MB_SPU_KEYON_VB);
    EXPECT_EQ(keyon, mb(STANDIN_MB_SPU_START_VB) + 1);
    EXPECT_EQ(mb(STANDIN_MB_SPU_KEYOFF_VB), keyon + STANDIN_SPU_WAIT);
    EXPECT_EQ(mb(STANDIN_MB_SPU_ENDX), 1u);  // the block carries the end flag
    // The program ends right after its key off, before another VBlank.
    ASSERT_EQ(g_callbacks, (uint64_t)keyon + STANDIN_SPU_WAIT);

    // The key on lands between callback `keyon` and the next one.
    const size_t start = (size_t)keyon * kFramesPerVblank;
    ASSERT_EQ(g_audio.size(), 2 * (size_t)g_callbacks * kFramesPerVblank);
    for (size_t i = 0; i < 2 * start; i++) ASSERT_EQ(g_audio[i], 0) << "before the key on, frame " << i / 2;
    const uint64_t played = g_callbacks * kFramesPerVblank - start;
    for (uint64_t f = 0; f < played; f++) {
        const int16_t expect = spu_kit::mixed(sample(f), level(f));
        ASSERT_EQ(g_audio[2 * (start + f)], expect) << "voice frame " << f;
        ASSERT_EQ(g_audio[2 * (start + f) + 1], expect) << "voice frame " << f;
    }

    // After the key off: one frame at the held level, one at 32759 - 16384,
    // then the voice is done.
    std::vector<int16_t> tail(2 * 8);
    psx_spu_render(tail.data(), 8);
    EXPECT_EQ(tail[0], spu_kit::mixed(sample(played), 32759));
    EXPECT_EQ(tail[2], spu_kit::mixed(sample(played + 1), 16375));
    for (int i = 4; i < 16; i++) EXPECT_EQ(tail[i], 0) << i;
    SpuVoiceInfo v;
    psx_spu_get_voice(0, &v);
    EXPECT_EQ(v.active, 0u);
    g_audio.insert(g_audio.end(), tail.begin(), tail.end());
    test_support::wav_dump(g_audio);
#ifdef STANDIN_SPU_DMA
    EXPECT_EQ(rd(0x1F8010C0), 0x00110010u);  // MADR4 past the four words
    EXPECT_EQ(rd(0x1F8010C8) & 0x01000000u, 0u);
#endif
}

#ifndef STANDIN_INTERPRETED
TEST_F(StandinRun, SpuVoiceTranslated) { expect_spu_play(ctx); }
#else
TEST_F(StandinRun, SpuVoiceInterpreted) {
    setenv("PSX_FORCE_INTERP", "1", 1);
    expect_spu_play(ctx);
    EXPECT_GT(g_psx_dirty_insns, 0u);
}
#endif

}  // namespace
