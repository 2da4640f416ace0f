// SPU voices: ADPCM decoding, the envelope's phases and rates, pitch, the
// block flags and the mixer's volumes, against values worked out by hand
// from the decoding, envelope and mixing rules.
#include "tests/devices/spu_kit.h"

namespace {

using namespace spu_kit;

// Frames 0-3 of the attack (rate 0: +14336 per sample), then decay.
TEST_F(Spu, AttackThenDecayOfAConstantBlock) {
    upload(0x1000, filled(0x00, 0x00, 7));  // decodes to 28672
    enable();

    struct Row {
        uint16_t adsr_lo;
        std::vector<int16_t> frames;
    } rows[] = {
        // Decay rate 15: the counter needs 16 samples of 0x800; the first
        // step (-8) lands in frame 18, so frame 19 plays level 32759.
        {0x00F0, {0,     12542, 25084, 28667, 28667, 28667, 28667, 28667, 28667, 28667,
                  28667, 28667, 28667, 28667, 28667, 28667, 28667, 28667, 28667, 28660}},
        // Decay rate 0 halves the level every sample: 16383, then 8191.
        {0x0000, {0, 12542, 25084, 28667, 14333, 7165}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.adsr_lo);
        setup(0, Voice{.adsr_lo = r.adsr_lo});
        key_on(0);
        const std::vector<int16_t> out = render((int)r.frames.size());
        for (size_t f = 0; f < r.frames.size(); f++) {
            EXPECT_EQ(out[2 * f], r.frames[f]) << "frame " << f;
            EXPECT_EQ(out[2 * f + 1], r.frames[f]) << "frame " << f;
        }
    }
}

std::array<int, 28> impulse(int first) {
    std::array<int, 28> n{};
    n[0] = first;
    return n;
}

// The first three decoded samples of a block, read from the saved voice.
TEST_F(Spu, DecodingShiftsFiltersAndClamps) {
    struct Row {
        uint8_t header;
        std::array<int, 28> nibbles;
        int16_t expect[3];
    } rows[] = {
        {0x00, {7, 7, 7}, {28672, 28672, 28672}},
        {0x0C, {7, 7, 7}, {7, 7, 7}},            // shift 12
        {0x0D, {7, 7, 7}, {56, 56, 56}},         // 13 acts as 9: (7 << 12) >> 9
        {0x0E, {1, -1}, {8, -8, 0}},             // 14 too
        {0x0F, {-8, -8}, {-64, -64, 0}},         // 15 too; negative shifts right arithmetically
        {0x04, {-1}, {-256, 0, 0}},
        {0x50, impulse(7), {28672, 0, 0}},       // filter byte 0x50 and above: filter 0
        {0xF3, impulse(7), {3584, 0, 0}},
        {0x10, impulse(7), {28672, 26880, 25200}},
        {0x10, impulse(-1), {-4096, -3840, -3600}},
        {0x20, impulse(1), {4096, 7360, 9897}},
        {0x30, impulse(1), {4096, 6272, 6084}},
        {0x40, impulse(1), {4096, 7808, 11044}},
        {0x40, impulse(7), {28672, 32767, 32767}},     // clamped high
        {0x40, impulse(-8), {-32768, -32768, -31744}}, // and low
    };
    enable();
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "header 0x" << std::hex << (int)r.header);
        upload(0x1000, block(r.header, 0x00, r.nibbles));
        setup(0, Voice{});
        key_on(0);
        render(1);
        const SpuVoice v = saved_voice(0);
        for (int i = 0; i < 3; i++) EXPECT_EQ(v.decoded[i], r.expect[i]) << "sample " << i;
    }
}

// The filter's history runs on from one block into the next.
TEST_F(Spu, HistoryCarriesAcrossBlocks) {
    upload(0x1000, filled(0x00, 0x00, 7));
    upload(0x1010, filled(0x10, 0x00, 0));
    enable();
    setup(0, Voice{});
    key_on(0);
    render(29);
    const SpuVoice v = saved_voice(0);
    EXPECT_EQ(v.decoded[0], 26880);  // (28672 * 60 + 32) >> 6
    EXPECT_EQ(v.decoded[1], 25200);  // (26880 * 60 + 32) >> 6
}

// Frame 3 plays level 0x7FFF: the sample 28672 becomes 28671, and 28669
// after a voice volume of 0x3FFF; the main volume follows the volume rule.
TEST_F(Spu, VolumeRuleOnVoiceAndMainVolumes) {
    upload(0x1000, filled(0x00, 0x00, 7));
    struct Row {
        uint16_t vol_l, vol_r, main;
        int16_t left, right;
    } rows[] = {
        {0x3FFF, 0x3FFF, 0x3FFF, 28667, 28667},
        {0x3FFF, 0x3FFF, 0x4000, -28669, -28669},  // negative full scale inverts
        {0x3FFF, 0x3FFF, 0x7FFF, -2, -2},          // -1: (28669 * -1) >> 14
        {0x3FFF, 0x3FFF, 0xFFFF, 28667, 28667},    // sweep mode: its magnitude, at most 0x3FFF
        {0x3FFF, 0x3FFF, 0xC000, 28667, 28667},
        {0x3FFF, 0x3FFF, 0x9000, 7167, 7167},
        {0x3FFF, 0x3FFF, 0x2000, 14334, 14334},
        {0x3FFF, 0x3FFF, 0x0000, 0, 0},
        {0x4000, 0x0000, 0x3FFF, -28670, 0},       // -28671 from the voice, then the main volume
        {0x1000, 0x7FFF, 0x3FFF, 7166, -2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << r.vol_l << " " << r.vol_r << " " << r.main);
        enable(r.main);
        setup(0, Voice{.vol_l = r.vol_l, .vol_r = r.vol_r});
        key_on(0);
        const std::vector<int16_t> out = render(4);
        EXPECT_EQ(out[6], r.left);
        EXPECT_EQ(out[7], r.right);
    }
}

TEST_F(Spu, NegativeMainVolumeInvertsTheAttack) {
    upload(0x1000, filled(0x00, 0x00, 7));
    enable(0x4000);
    setup(0, Voice{});
    key_on(0);
    const std::vector<int16_t> out = render(4);
    const int16_t expect[] = {0, -12543, -25086, -28669};
    for (int f = 0; f < 4; f++) EXPECT_EQ(out[2 * f], expect[f]) << f;
}

// Index played at each of the first ten frames after key on.
TEST_F(Spu, PitchSetsHowFarEachFrameMoves) {
    const std::array<int, 28> ramp = ramp_nibbles();
    upload(0x1000, block(0x00, 0x00, ramp));
    upload(0x1010, block(0x00, 0x00, ramp));
    enable();
    struct Row {
        uint16_t pitch;
        int played[10];
    } rows[] = {
        {0x0800, {0, 0, 1, 1, 2, 2, 3, 3, 4, 4}},
        {0x1000, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0x0000, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},  // 0 holds the voice on its first sample
        {0x1800, {0, 1, 3, 4, 6, 7, 9, 10, 12, 13}},
        {0x4000, {0, 4, 8, 12, 16, 20, 24, 0, 4, 8}},
        {0x8000, {0, 4, 8, 12, 16, 20, 24, 0, 4, 8}},  // above the top rate plays at the top rate
        {0xFFFF, {0, 4, 8, 12, 16, 20, 24, 0, 4, 8}},
        // The position runs on across the block boundary: 7 x 0x3FFF +
        // 0x3FFF = 0x1FFF8 is sample 31, that is sample 3 of the next block.
        {0x3FFF, {0, 3, 7, 11, 15, 19, 23, 27, 3, 7}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pitch);
        setup(0, Voice{.pitch = r.pitch});
        key_on(0);
        for (int f = 0; f < 10; f++) {
            // Index 28 and above waits for the next block, the samples past
            // its start still in the counter.
            const SpuVoice v = saved_voice(0);
            const int32_t idx = v.sample_idx > 27 ? (int32_t)(v.pitch_counter >> 12) : v.sample_idx;
            EXPECT_EQ(idx, r.played[f]) << "frame " << f;
            render(1);
        }
    }
}

// With the level held (sustain at the rate that never steps), the output
// is the played sample, scaled: pitch 0x800 plays each sample twice,
// 0x4000 every fourth, 0 the first one for ever. The sample position is one
// counter that runs on across block boundaries: at 0x3000 frame 10 plays
// sample 30 of the looping block, that is its sample 2, and 0x2800 moves
// two and a half samples a frame through the boundary.
TEST_F(Spu, PitchInTheOutput) {
    const std::array<int, 28> ramp = ramp_nibbles();
    upload(0x1000, block(0x00, 0x07, ramp));  // loops on itself
    enable();
    struct Row {
        uint16_t pitch;
        int num, den;  // played index = frame * num / den, modulo 28
    } rows[] = {{0x0800, 1, 2}, {0x1000, 1, 1}, {0x0000, 0, 1}, {0x4000, 4, 1}, {0x3000, 3, 1}, {0x2800, 5, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.pitch);
        // Attack 0, decay 15 to sustain level 15: level 32759 from frame 19 on.
        setup(0, Voice{.pitch = r.pitch, .adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
        key_on(0);
        const std::vector<int16_t> out = render(120);
        for (int f = 20; f < 120; f++) {
            const int idx = (f * r.num / r.den) % 28;
            EXPECT_EQ(out[2 * f], mixed(ramp[idx] * 4096, 32759)) << "frame " << f;
        }
    }
}

// Flags 0x04 mark the loop start and write the repeat register; 0x03 end
// the block and jump to the register's address.
TEST_F(Spu, LoopFlagsJumpToTheRepeatAddress) {
    upload(0x1000, filled(0x00, 0x04, 1));
    upload(0x1010, filled(0x00, 0x03, 2));
    enable();
    setup(0, Voice{.start = 0x1000, .repeat = 0x3000});
    key_on(0);
    render(1);
    EXPECT_EQ(voice_info(0).repeat_addr, 0x1000u);  // the loop-start block replaced the register's 0x3000
    EXPECT_EQ(voice_info(0).loop, 0x1000u);
    EXPECT_EQ(r16(vreg(0, kRepeat)), 0x1000u / 8);
    EXPECT_EQ(r16(kEndxLo), 0u);
    render(28);  // frame 28 starts the end block
    EXPECT_EQ(saved_voice(0).decoded[0], 8192);
    EXPECT_EQ(r16(kEndxLo), 1u);
    EXPECT_EQ(voice_info(0).cur_addr, 0x1020u);
    render(28);  // frame 56 jumps back
    const SpuVoiceInfo v = voice_info(0);
    EXPECT_EQ(v.active, 1u);
    EXPECT_NE(v.phase, 3u);
    EXPECT_EQ(v.cur_addr, 0x1010u);
    EXPECT_EQ(v.flags, 0x04);
    EXPECT_EQ(saved_voice(0).decoded[0], 4096);

    SpuEvent ev[4];
    ASSERT_EQ(psx_spu_events_copy(ev, 4), 2u);
    EXPECT_EQ(ev[0].kind, PSX_SPU_EV_KEYON);
    EXPECT_EQ(ev[1].kind, PSX_SPU_EV_END_LOOP);
    EXPECT_EQ(ev[1].v, 0);
    EXPECT_EQ(ev[1].addr, 0x1000u);
}

// The voice jumps to the register's value at the block end, not to the
// address it held at key on or at the loop start: a write after key on
// redirects a playing one-shot, and one between the loop start and the end
// moves the loop.
TEST_F(Spu, RepeatRegisterWrittenAfterKeyOnRedirects) {
    upload(0x1000, filled(0x00, 0x04, 1));  // loop start
    upload(0x1010, filled(0x00, 0x03, 2));  // end, repeat
    upload(0x2000, filled(0x00, 0x01, 3));  // end, no repeat
    upload(0x3000, filled(0x00, 0x00, 5));
    enable();
    struct Row {
        uint32_t start, written;
        int frames;          // rendered before the end is reached, after the write
        uint32_t cur_addr;   // the block after the jump has been fetched
        int16_t first;       // its first decoded sample
        uint16_t reg;        // +0xE afterwards
    } rows[] = {
        {0x1000, 0x3000, 56, 0x3010, 20480, 0x3000 / 8},  // written after the loop start was played
        {0x2000, 0x3000, 28, 0x3010, 20480, 0x3000 / 8},  // the one-shot goes on from there, silent
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.start);
        setup(0, Voice{.start = r.start, .repeat = 0x5000});
        key_on(0);
        render(1);
        w16(vreg(0, kRepeat), r.written / 8);
        render(r.frames);
        EXPECT_EQ(voice_info(0).cur_addr, r.cur_addr);
        EXPECT_EQ(saved_voice(0).decoded[0], r.first);
        EXPECT_EQ(r16(vreg(0, kRepeat)), r.reg);
    }
}

// Flags 0x01: ENDX when the block starts; once played, the voice jumps to
// the repeat address, is released from level 0 and ends: the loud block
// after it in sound RAM is never heard.
TEST_F(Spu, EndWithoutRepeatReleasesTheVoice) {
    upload(0x1000, filled(0x00, 0x01, 7));
    upload(0x1010, filled(0x00, 0x00, 7));
    upload(0x2000, filled(0x00, 0x00, 7));
    enable();
    setup(0, Voice{.repeat = 0x2000});  // ADSR 0x00F0
    key_on(0);
    std::vector<int16_t> out = render(1);
    EXPECT_EQ(r16(kEndxLo), 1u);
    out = render(28);  // frames 1-28; frame 28 follows the end block
    EXPECT_NE(out[2 * 26], 0);  // frame 27, the end block's last sample
    EXPECT_EQ(out[2 * 27], 0);
    EXPECT_EQ(out[2 * 27 + 1], 0);
    SpuVoiceInfo v = voice_info(0);
    EXPECT_EQ(v.active, 0u);
    EXPECT_EQ(v.phase, 3u);
    EXPECT_EQ(v.cur_addr, 0x2010u);  // the repeat block was fetched, at level 0
    EXPECT_EQ(r16(vreg(0, kLevel)), 0u);
    EXPECT_EQ(r16(kEndxLo), 1u);
    const uint32_t frozen = saved_voice(0).cur_addr;
    out = render(100);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(saved_voice(0).cur_addr, frozen);  // an inactive voice does not advance

    SpuEvent ev[4];
    ASSERT_EQ(psx_spu_events_copy(ev, 4), 2u);
    EXPECT_EQ(ev[1].kind, PSX_SPU_EV_END_STOP);
    EXPECT_EQ(ev[1].addr, 0x1010u);
    key_on(0);
    EXPECT_EQ(r16(kEndxLo), 0u);  // key on clears the voice's ENDX bit
}

// A block that would run past the end of sound RAM is read from address 0.
TEST_F(Spu, BlockPastTheEndIsReadFromAddressZero) {
    upload(0x0000, filled(0x00, 0x00, 3));
    upload(0x7FFF0, filled(0x00, 0x00, 5));
    enable();
    struct Row {
        uint32_t start;
        int16_t first;
        uint32_t next;
    } rows[] = {{0x7FFF8, 12288, 0x10}, {0x7FFF0, 20480, 0x0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.start);
        setup(0, Voice{.start = r.start});
        key_on(0);
        render(1);
        EXPECT_EQ(saved_voice(0).decoded[0], r.first);
        EXPECT_EQ(voice_info(0).cur_addr, r.next);
    }
}

// Envelope levels after each of the first frames, read through +0xC.
TEST_F(Spu, EnvelopeLevels) {
    upload(0x1000, filled(0x00, 0x07, 1));
    enable();
    struct Row {
        const char *what;
        uint16_t adsr_lo, adsr_hi;
        std::vector<uint16_t> levels;  // after frames 1, 2, ...
        uint16_t phase;                // after the last
    } rows[] = {
        {"attack rate 0x7F never steps", 0x7F00, 0, std::vector<uint16_t>(600, 0), 0},
        {"exponential attack rate 0x7F never steps", 0xFF00, 0, std::vector<uint16_t>(600, 0), 0},
        // Above 0x5FFF the step drops to 14336 >> 2.
        {"exponential attack", 0x80F0, 0, {14336, 28672, 32256, 32767, 32767}, 1},
        // Exponential decay (rate 0): 32767 -> 16383 -> 8191, below (3 + 1) * 0x800.
        {"decay to sustain", 0x0003, 0x1FC0, {14336, 28672, 32767, 16383, 8191, 8191, 8191}, 2},
        // Two sustain samples from 8191.
        {"sustain up, rate 20", 0x0003, 0x0500, {14336, 28672, 32767, 16383, 8191, 8639, 9087}, 2},
        {"sustain down, rate 20", 0x0003, 0x4500, {14336, 28672, 32767, 16383, 8191, 7679, 7167}, 2},
        {"sustain down exponential", 0x0003, 0xC500, {14336, 28672, 32767, 16383, 8191, 8063, 7937}, 2},
        {"sustain up exponential below 0x6000", 0x0003, 0x8500, {14336, 28672, 32767, 16383, 8191, 8639, 9087}, 2},
        // Rate 48: step 7 once the counter has gathered 2 x 0x4000.
        {"sustain up, rate 48", 0x0003, 0x0C00, {14336, 28672, 32767, 16383, 8191, 8191, 8198}, 2},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        setup(0, Voice{.adsr_lo = r.adsr_lo, .adsr_hi = r.adsr_hi});
        key_on(0);
        for (size_t f = 0; f < r.levels.size(); f++) {
            render(1);
            ASSERT_EQ(r16(vreg(0, kLevel)), r.levels[f]) << "after frame " << f + 1;
        }
        EXPECT_EQ(voice_info(0).phase, r.phase);
        EXPECT_EQ(voice_info(0).active, 1u);
    }
}

// Exponential attack at rate 41: +12 per sample up to 24576, then +6
// every second sample (step halved, counter increment 0x4000).
TEST_F(Spu, ExponentialAttackSlowsAbove0x5FFF) {
    upload(0x1000, filled(0x00, 0x07, 1));
    enable();
    struct Row {
        uint16_t adsr_lo, at2048, at2248;
    } rows[] = {{0xA9F0, 24576, 25176}, {0x29F0, 24576, 26976}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.adsr_lo);
        setup(0, Voice{.adsr_lo = r.adsr_lo});
        key_on(0);
        render(2048);
        EXPECT_EQ(r16(vreg(0, kLevel)), r.at2048);
        render(200);
        EXPECT_EQ(r16(vreg(0, kLevel)), r.at2248);
    }
}

TEST_F(Spu, KeyOffReleasesToInactive) {
    upload(0x1000, filled(0x00, 0x07, 1));
    enable();
    setup(0, Voice{.adsr_lo = 0x0003, .adsr_hi = 0x1FC0});  // sustain holds 8191; release rate 0
    setup(1, Voice{.adsr_lo = 0x0003, .adsr_hi = 0x1FDF});  // release rate 31 x 4 = 124 never steps
    setup(2, Voice{.adsr_lo = 0x0003, .adsr_hi = 0x1FE5});  // exponential release, rate 20
    key_on(0);
    key_on(1);
    key_on(2);
    render(7);
    key_off(2);
    render(2);  // -(8191 * 512 >> 15) = -128, then -(8063 * 512 >> 15) = -126
    EXPECT_EQ(r16(vreg(2, kLevel)), 7937u);
    render(2000);  // the steps shrink to 1 near 0, and the voice ends
    EXPECT_EQ(voice_info(2).active, 0u);
    const uint64_t keyed = psx_spu_event_count();
    key_off(0);
    key_off(1);
    ASSERT_EQ(psx_spu_event_count(), keyed + 2);
    SpuEvent ev[2];
    ASSERT_EQ(psx_spu_events_copy(ev, 2), 2u);
    EXPECT_EQ(ev[0].kind, PSX_SPU_EV_KEYOFF);
    EXPECT_EQ(ev[1].kind, PSX_SPU_EV_KEYOFF);
    EXPECT_EQ(ev[1].v, 1);
    EXPECT_EQ(voice_info(0).phase, 3u);
    render(1);
    EXPECT_EQ(voice_info(0).active, 0u);
    EXPECT_EQ(r16(vreg(0, kLevel)), 0u);
    render(500);
    EXPECT_EQ(voice_info(1).active, 1u);
    EXPECT_EQ(r16(vreg(1, kLevel)), 8191u);

    const uint64_t before = psx_spu_event_count();
    key_off(0);             // already inactive
    key_off(5);             // never keyed on
    EXPECT_EQ(psx_spu_event_count(), before);
    SpuRegs regs;
    psx_spu_get_regs(&regs);
    EXPECT_EQ(regs.koff, 1u << 5);  // the latch keeps the last value written to each half
}

// A render call records its voice events in frame order, voices in order
// within a frame.
TEST_F(Spu, EventsOfOneCallInFrameOrder) {
    upload(0x1000, filled(0x00, 0x04, 1));
    upload(0x1010, filled(0x00, 0x03, 2));  // voice 0 loops every 56 frames
    upload(0x2000, filled(0x00, 0x07, 3));  // voice 1 every 28
    enable();
    setup(0, Voice{.start = 0x1000, .adsr_lo = 0x0003, .adsr_hi = 0x1FC0});
    setup(1, Voice{.start = 0x2000, .adsr_lo = 0x0003, .adsr_hi = 0x1FC0});
    key_on(0);
    key_on(1);
    render(120);
    SpuEvent ev[16];
    ASSERT_EQ(psx_spu_events_copy(ev, 16), 8u);
    const int voices[] = {0, 1, 1, 0, 1, 1, 0, 1};  // key ons, then frames 28, 56, 84, 112
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(ev[k].v, voices[k]) << k;
        EXPECT_EQ(ev[k].seq, (uint64_t)k);
        EXPECT_EQ(ev[k].kind, k < 2 ? PSX_SPU_EV_KEYON : PSX_SPU_EV_END_LOOP) << k;
    }
}

// SPUCNT bit 15 clear: silence, and neither the voices nor the ring move.
TEST_F(Spu, DisabledSpuAdvancesNothing) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable(0x3FFF, 0x0001);
    w16(kCdVolL, 0x7FFF);
    w16(kCdVolR, 0x7FFF);
    setup(0, Voice{});
    key_on(0);
    const int16_t cd[8] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
    psx_spu_cd_audio_push(cd, 4);
    const std::vector<uint8_t> before = save();
    const std::vector<int16_t> out = render(300);
    for (int16_t s : out) ASSERT_EQ(s, 0);
    EXPECT_EQ(save(), before);
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_frames, 4u);
    EXPECT_EQ(st.cd_underflow_frames, 0u);
    EXPECT_EQ(st.nonzero_frames, 0u);
}

// 24 voices at once: the sum clamps. A call longer than the float path's
// capture renders as the same frames in shorter calls.
TEST_F(Spu, AllVoicesAndLongCalls) {
    const std::array<int, 28> ramp = ramp_nibbles();
    upload(0x1000, filled(0x00, 0x07, 7));
    upload(0x2000, block(0x00, 0x07, ramp));
    enable();
    for (int v = 0; v < PSX_SPU_VOICES; v++) setup(v, Voice{.adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
    w16(kKonLo, 0xFFFF);
    w16(kKonHi, 0x00FF);
    const std::vector<int16_t> loud = render(2);
    EXPECT_EQ(loud[2], 32767);  // 24 x 12543 clamps
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.active_mask, 0xFFFFFFu);
    EXPECT_EQ(st.key_on_count, 24u);
    EXPECT_EQ(st.peak, 32767);

    for (int v = 0; v < PSX_SPU_VOICES; v++)
        setup(v, Voice{.start = 0x2000, .pitch = (uint16_t)(0x800 + 0x123 * v), .vol_l = 0x0400,
                       .vol_r = (uint16_t)(0x0100 * v), .adsr_lo = 0x00FF, .adsr_hi = 0x1FC0});
    w16(kKonLo, 0xFFFF);
    w16(kKonHi, 0x00FF);
    const std::vector<uint8_t> start = save();
    const std::vector<int16_t> once = render(5000);
    ASSERT_EQ(psx_spu_snapshot_restore(start.data(), (uint32_t)start.size()), 1);
    std::vector<int16_t> pieces;
    for (int n : {1, 734, 2048, 2049, 168}) {
        const std::vector<int16_t> p = render(n);
        pieces.insert(pieces.end(), p.begin(), p.end());
    }
    EXPECT_EQ(pieces, once);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.render_frames, 10002u);
}

}  // namespace
