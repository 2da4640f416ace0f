// SPU registers through the bus, sound-RAM transfers, the CD-audio ring,
// the status records, the event ring and the two snapshot sections.
#include <random>

#include "tests/devices/spu_kit.h"

namespace {

using namespace spu_kit;

TEST_F(Spu, RegistersReadBackExceptTheComputedOnes) {
    w16(kStat, 0x1234);
    EXPECT_EQ(r16(kStat), 0x0000);  // SPUSTAT follows SPUCNT, which is 0
    w16(0x1F801D84, 0xBEEF);  // reverb volume: stored and read back
    EXPECT_EQ(r16(0x1F801D84), 0xBEEF);
    w16(vreg(5, kLevel), 0x1234);  // +0xC reads the envelope level
    EXPECT_EQ(r16(vreg(5, kLevel)), 0u);
    w16(kEndxLo, 0xFFFF);  // ENDX reads the flags, not what was written
    EXPECT_EQ(r16(kEndxLo), 0u);
    EXPECT_EQ(psx_mem_read32(0x1F801D80), 0u);
    psx_mem_write32(0x1F801D80, 0x12343FFF);  // a word is two halfwords, low first
    EXPECT_EQ(r16(kMainL), 0x3FFF);
    EXPECT_EQ(r16(kMainR), 0x1234);
    EXPECT_EQ(psx_mem_read32(0x1F801D80), 0x12343FFFu);

    // Outside 0x1F801C00-0x1F801DFF: reads 0, writes dropped.
    const std::vector<uint8_t> before = save();
    psx_spu_write16(0x1F801E00, 0x5555);
    psx_spu_write16(0x1F801BFE, 0x5555);
    psx_spu_write16(0xFFFFFFFE, 0x5555);
    EXPECT_EQ(save(), before);
    EXPECT_EQ(psx_spu_read16(0x1F801E00), 0u);
    EXPECT_EQ(psx_spu_read16(0x1F801BFE), 0u);
    EXPECT_EQ(psx_spu_read16(0x1F801FFE), 0u);
    EXPECT_EQ(psx_spu_read16(0), 0u);
}

// SPUSTAT: bits 0-5 are SPUCNT's, bit 7 mirrors SPUCNT bit 5 (the transfer
// request), and the busy bit 10 never shows: a mode applies at once.
TEST_F(Spu, StatusFollowsTheControlRegister) {
    const struct {
        uint16_t ctrl, stat;
    } rows[] = {
        {0x0000, 0x0000}, {0xC000, 0x0000}, {0x0001, 0x0001}, {0x0010, 0x0010}, {0x0020, 0x00A0},
        {0x0030, 0x00B0}, {0x003F, 0x00BF}, {0x0040, 0x0000}, {0xC021, 0x00A1}, {0xFFFF, 0x00BF},
    };
    for (const auto &r : rows) {
        w16(kCtrl, r.ctrl);
        EXPECT_EQ(r16(kStat), r.stat) << std::hex << "SPUCNT 0x" << r.ctrl;
    }
}

// SPUCNT bit 14 clear: the voices play on unheard while CD audio is mixed.
// Frame 3 plays the voice at level 0x7FFF: 28672 -> 28671 -> 28669 after
// the voice volume. The CD frame (1000, -1000) at volume 0x7FFF adds 999 and
// -1000. The main volume 0x3FFF then takes 29668 to 29666, 27669 to 27667,
// 999 to 998 and leaves -1000.
TEST_F(Spu, MuteSilencesTheVoicesNotCdAudio) {
    upload(0x1000, filled(0x00, 0x07, 7));
    const int16_t cd[8] = {1000, -1000, 1000, -1000, 1000, -1000, 1000, -1000};
    struct Row {
        uint16_t ctrl;
        int16_t left, right;
    } rows[] = {{0xC001, 29666, 27667}, {0x8001, 998, -1000}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ctrl);
        psx_spu_cd_audio_clear();
        enable(0x3FFF, r.ctrl);
        w16(kCdVolL, 0x7FFF);
        w16(kCdVolR, 0x7FFF);
        setup(0, Voice{});
        key_on(0);
        psx_spu_cd_audio_push(cd, 4);
        const std::vector<int16_t> out = render(4);
        EXPECT_EQ(out[6], r.left);
        EXPECT_EQ(out[7], r.right);
        EXPECT_EQ(voice_info(0).sample_idx, 4);  // muted or not, the voice ran four frames
        EXPECT_EQ(r16(vreg(0, kLevel)), 0x7FFF);
    }
}

TEST_F(Spu, EndxHalves) {
    upload(0x1000, filled(0x00, 0x01, 1));
    enable();
    setup(3, Voice{});
    setup(18, Voice{});
    key_on(3);
    key_on(18);
    render(1);
    EXPECT_EQ(r16(kEndxLo), 0x0008);
    EXPECT_EQ(r16(kEndxHi), 0x0004);
    SpuRegs regs;
    psx_spu_get_regs(&regs);
    EXPECT_EQ(regs.endx, 0x040008u);
    EXPECT_EQ(saved_u32(kSnapEndx), 0x040008u);
}

TEST_F(Spu, KeyOnThroughTheUpperHalf) {
    setup(16, Voice{.start = 0x2340, .repeat = 0x5678 & ~7u, .pitch = 0x0ABC, .adsr_lo = 0x1111, .adsr_hi = 0x2222});
    w16(kKonHi, 0xFF00);  // bits 8-15 name no voice
    EXPECT_EQ(psx_spu_event_count(), 0u);
    w16(kKonHi, 0x0001);
    const SpuVoiceInfo v = voice_info(16);
    EXPECT_EQ(v.active, 1u);
    EXPECT_EQ(v.sample_idx, 28);
    EXPECT_EQ(v.phase, 0u);
    EXPECT_EQ(v.cur_addr, 0x2340u);
    EXPECT_EQ(v.repeat_addr, 0x5678u & ~7u);
    SpuRegs regs;
    psx_spu_get_regs(&regs);
    EXPECT_EQ(regs.kon, 0x010000u);
    EXPECT_EQ(regs.active_mask, 0x010000u);
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.key_on_count, 1u);

    SpuEvent ev;
    ASSERT_EQ(psx_spu_events_copy(&ev, 1), 1u);
    EXPECT_EQ(ev.kind, PSX_SPU_EV_KEYON);
    EXPECT_EQ(ev.v, 16);
    EXPECT_EQ(ev.addr, 0x2340u);
    EXPECT_EQ(ev.pitch, 0x0ABC);
    EXPECT_EQ(ev.adsr_lo, 0x1111);
    EXPECT_EQ(ev.adsr_hi, 0x2222);
    EXPECT_EQ(ev.vol_l, 0x3FFF);

    w16(kKonLo, 0x0003);
    psx_spu_get_regs(&regs);
    EXPECT_EQ(regs.kon, 0x010003u);
    w16(0x1F801D90, 0x1234);  // pitch modulation, noise and echo enables: stored and reported
    w16(0x1F801D92, 0xFF56);
    w16(0x1F801D94, 0x0001);
    w16(0x1F801D9A, 0x0080);
    psx_spu_get_regs(&regs);
    EXPECT_EQ(regs.pmon, 0x561234u);
    EXPECT_EQ(regs.non, 0x000001u);
    EXPECT_EQ(regs.eon, 0x800000u);
}

// Manual (FIFO) and DMA writes at the transfer address. The address counts
// halfwords round sound RAM: a word at 0x7FFFE puts its low half there and
// its high half at address 0.
TEST_F(Spu, TransfersStayInsideSoundRam) {
    uint8_t *ram = psx_spu_ram();
    w16(kTransfer, 0x1000);
    w16(kFifo, 0x1234);
    EXPECT_EQ(ram[0x8000], 0x34);
    EXPECT_EQ(ram[0x8001], 0x12);
    EXPECT_EQ(saved_u32(kSnapTransfer), 0x8002u);
    psx_spu_dma_write32(0xAABBCCDD);
    EXPECT_EQ(ram[0x8002], 0xDD);
    EXPECT_EQ(ram[0x8005], 0xAA);
    EXPECT_EQ(saved_u32(kSnapTransfer), 0x8006u);

    w16(kTransfer, 0xFFFF);  // 0x7FFF8
    for (int k = 0; k < 3; k++) w16(kFifo, 0x0101 * (k + 1));
    EXPECT_EQ(saved_u32(kSnapTransfer), 0x7FFFEu);
    psx_spu_dma_write32(0x11223344);  // 0x7FFFE + 3 passes the end
    EXPECT_EQ(ram[0x7FFFE], 0x44);
    EXPECT_EQ(ram[0x7FFFF], 0x33);
    EXPECT_EQ(ram[0], 0x22);
    EXPECT_EQ(ram[1], 0x11);
    EXPECT_EQ(saved_u32(kSnapTransfer), 2u);

    w16(kTransfer, 0xFFFF);
    psx_spu_dma_write32(0x11223344);  // 0x7FFF8 + 3: inside
    EXPECT_EQ(ram[0x7FFF8], 0x44);
    EXPECT_EQ(saved_u32(kSnapTransfer), 0x7FFFCu);
    psx_spu_dma_write32(0x55667788);  // 0x7FFFC + 3 = 0x7FFFF: the last word fits
    EXPECT_EQ(ram[0x7FFFF], 0x55);
    EXPECT_EQ(saved_u32(kSnapTransfer), 0u);
    w16(kTransfer, 0xFFFF);
    for (int k = 0; k < 4; k++) w16(kFifo, 0xA0A0 + k);  // the last FIFO word fits at 0x7FFFE
    EXPECT_EQ(ram[0x7FFFE], 0xA3);
    EXPECT_EQ(saved_u32(kSnapTransfer), 0u);
}

// Guest traffic of any kind, including keyed voices rendering from it,
// stays inside sound RAM (the sanitizer build checks every access).
TEST_F(Spu, AnyRegisterTrafficStaysInside) {
    std::mt19937 rng(12345);
    std::vector<int16_t> out(2 * 64);
    for (int k = 0; k < 200000; k++) {
        const uint32_t a = 0x1F801C00u + (rng() & 0x3FE);
        const uint32_t v = rng() & 0xFFFF;
        switch (rng() % 8) {
        case 0: psx_spu_dma_write32(rng()); break;
        case 1: w16(kFifo, v); break;
        case 2: w16(kTransfer, v); break;
        default: w16(a, v); break;
        }
        if (k % 1000 == 0) {
            w16(kCtrl, 0xC001);
            psx_spu_render(out.data(), 64);
        }
        if (k % 16 == 0) {
            ASSERT_LE(saved_u32(kSnapTransfer), 0x7FFFFu);
        }
    }
}

TEST_F(Spu, CdAudioRingKeepsTheNewestFrames) {
    // 400000 frames whose left sample is their number & 0x7FFF: the oldest
    // 47200 are dropped, the first one kept is frame 47200 (14432).
    std::vector<int16_t> frames(2 * 400000);
    for (int i = 0; i < 400000; i++) {
        frames[2 * i] = (int16_t)(i & 0x7FFF);
        frames[2 * i + 1] = (int16_t)-(i & 0x7FFF);
    }
    psx_spu_cd_audio_push(frames.data(), 400000);
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_frames, 352800u);
    EXPECT_EQ(st.cd_push_frames, 352800u);
    EXPECT_EQ(st.cd_overflow_frames, 47200u);

    // Volume 0x4000 >> 15 halves, the main volume 0x4000 inverts: -x / 2.
    enable(0x4000, 0xC001);
    w16(kCdVolL, 0x4000);
    w16(kCdVolR, 0x4000);
    std::vector<int16_t> out = render(2);
    EXPECT_EQ(out[0], -14432 / 2);
    EXPECT_EQ(out[1], 14432 / 2);

    // Ten more frames push out the ten oldest.
    psx_spu_cd_audio_push(frames.data(), 12);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_frames, 352800u);
    EXPECT_EQ(st.cd_overflow_frames, 47210u);
    out = render(1);
    EXPECT_EQ(out[0], -14444 / 2);  // frame 47212
}

// The ring wraps: frames pushed across its end come out in order.
TEST_F(Spu, CdAudioRingWraps) {
    std::vector<int16_t> frames(2 * 352000, 0);
    psx_spu_cd_audio_push(frames.data(), 352000);
    enable(0x3FFF, 0xC001);
    w16(kCdVolL, 0x7FFF);
    w16(kCdVolR, 0x7FFF);
    render(352000);
    std::vector<int16_t> ramp(2 * 2000);
    for (int i = 0; i < 2000; i++) ramp[2 * i] = ramp[2 * i + 1] = (int16_t)(16 * i);
    psx_spu_cd_audio_push(ramp.data(), 2000);
    const std::vector<int16_t> out = render(2000);
    for (int i = 0; i < 2000; i++) {
        // (x * 0x7FFF) >> 15, then the main volume 0x3FFF.
        const int32_t cd = (16 * i * 0x7FFF) >> 15;
        ASSERT_EQ(out[2 * i], (int16_t)((cd * 0x3FFF) >> 14)) << i;
    }
}

TEST_F(Spu, CdAudioMixAndUnderflows) {
    enable(0x3FFF, 0xC001);
    w16(kCdVolL, 0x7FFF);
    w16(kCdVolR, 0x7FFF);
    render(10);  // nothing pushed yet: no underflow counted
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_underflow_frames, 0u);

    const int16_t cd[6] = {28672, -28672, 28672, -28672, 100, 0};
    psx_spu_cd_audio_push(cd, 3);
    psx_spu_cd_audio_push(nullptr, 5);
    psx_spu_cd_audio_push(cd, 0);
    psx_spu_cd_audio_push(cd, -1);
    const std::vector<int16_t> out = render(8);
    EXPECT_EQ(out[0], 28669);  // (28672 * 0x7FFF) >> 15 = 28671, then the main volume
    EXPECT_EQ(out[1], -28671);  // -28672 rounds down twice
    EXPECT_EQ(out[4], 98);
    EXPECT_EQ(out[6], 0);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_push_frames, 3u);
    EXPECT_EQ(st.cd_underflow_frames, 5u);

    // CD audio disabled: the ring is not drained.
    psx_spu_cd_audio_push(cd, 3);
    w16(kCtrl, 0xC000);
    render(10);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_frames, 3u);
    EXPECT_EQ(st.cd_underflow_frames, 5u);

    psx_spu_cd_audio_clear();
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_frames, 0u);
    EXPECT_EQ(st.cd_push_frames, 0u);
    EXPECT_EQ(st.cd_overflow_frames, 0u);
    EXPECT_EQ(st.cd_underflow_frames, 0u);
    w16(kCtrl, 0xC001);
    render(10);  // cleared: nothing pushed since
    psx_spu_get_status(&st);
    EXPECT_EQ(st.cd_underflow_frames, 0u);
}

TEST_F(Spu, RenderIgnoresNoBufferAndNoFrames) {
    enable();
    int16_t buf[4] = {11, 22, 33, 44};
    psx_spu_render(nullptr, 10);
    psx_spu_render(buf, 0);
    psx_spu_render(buf, -5);
    EXPECT_EQ(buf[0], 11);
    EXPECT_EQ(buf[3], 44);
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.render_frames, 0u);
}

// Status records: a voice outside 0-23 and null records.
TEST_F(Spu, GettersClearTheRecordForABadVoice) {
    setup(0, Voice{});
    key_on(0);
    for (int32_t v : {24, -1, 1000, INT32_MIN}) {
        SpuVoiceInfo info;
        std::memset(&info, 0xAB, sizeof info);
        psx_spu_get_voice(v, &info);
        EXPECT_EQ(info.v, 0u);
        EXPECT_EQ(info.active, 0u);
        EXPECT_EQ(info.cur_addr, 0u);
        EXPECT_EQ(info.sample_idx, 0);
        EXPECT_EQ(info.phase, 0u);
    }
    psx_spu_get_voice(0, nullptr);
    psx_spu_get_status(nullptr);
    psx_spu_get_regs(nullptr);
    psx_spu_shadow_get_state(nullptr);
}

TEST_F(Spu, StatusReportsTheMix) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable();
    w16(kCdVolL, 0xFFFF);
    w16(kCdVolR, 0x8000);
    setup(2, Voice{});
    key_on(2);
    render(4);
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.ctrl, 0xC000);
    EXPECT_EQ(st.active_mask, 0x4u);
    EXPECT_EQ(st.main_l, 0x3FFF);
    EXPECT_EQ(st.cd_l, -1);
    EXPECT_EQ(st.cd_r, -32768);
    EXPECT_EQ(st.render_frames, 4u);
    EXPECT_EQ(st.nonzero_frames, 3u);  // frame 0 plays level 0
    EXPECT_EQ(st.last_peak, 28667);
    EXPECT_EQ(st.peak, 28667);
    render(1);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.last_peak, 28667);  // frame 4 still at 0x7FFF (decay rate 15)
    enable(0x0000);
    render(3);
    psx_spu_get_status(&st);
    EXPECT_EQ(st.last_peak, 0);
    EXPECT_EQ(st.peak, 28667);
}

// The newest events, oldest first; reset empties the ring.
TEST_F(Spu, EventRingCopiesTheNewest) {
    for (int v = 0; v < 5; v++) key_on(v);
    EXPECT_EQ(psx_spu_event_count(), 5u);
    SpuEvent ev[8];
    EXPECT_EQ(psx_spu_events_copy(nullptr, 3), 0u);
    EXPECT_EQ(psx_spu_events_copy(ev, 0), 0u);
    ASSERT_EQ(psx_spu_events_copy(ev, 3), 3u);
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(ev[k].v, 2 + k);
        EXPECT_EQ(ev[k].seq, (uint64_t)(2 + k));
    }
    ASSERT_EQ(psx_spu_events_copy(ev, 8), 5u);
    EXPECT_EQ(ev[0].v, 0);
    psx_spu_events_reset();
    EXPECT_EQ(psx_spu_event_count(), 0u);
    EXPECT_EQ(psx_spu_events_copy(ev, 8), 0u);
    key_on(7);
    ASSERT_EQ(psx_spu_events_copy(ev, 8), 1u);
    EXPECT_EQ(ev[0].v, 7);
    EXPECT_EQ(ev[0].seq, 0u);
}

// A state saved, the run continued, then restored: the same audio again.
TEST_F(Spu, SnapshotRestoresTheSameAudio) {
    EXPECT_EQ(psx_spu_snapshot_size(), 2740u);
    EXPECT_EQ(psx_spu_ram_size(), 0x80000u);
    const std::array<int, 28> ramp = ramp_nibbles();
    upload(0x1000, block(0x10, 0x04, ramp));
    upload(0x1010, block(0x20, 0x03, ramp));
    enable();
    for (int v = 0; v < 6; v++) {
        setup(v, Voice{.pitch = (uint16_t)(0x700 + 0x321 * v), .vol_l = 0x0800, .vol_r = 0x0600,
                       .adsr_lo = (uint16_t)(0x00F8 + v), .adsr_hi = (uint16_t)(0x0500 + v)});
        key_on(v);
    }
    render(333);
    key_off(3);
    const std::vector<uint8_t> state = save();
    std::vector<uint8_t> ram(psx_spu_ram(), psx_spu_ram() + psx_spu_ram_size());
    const std::vector<int16_t> first = render(2000);

    std::memset(psx_spu_ram(), 0x5A, psx_spu_ram_size());  // the run goes on and changes sound RAM
    key_on(0);
    ASSERT_EQ(psx_spu_snapshot_restore(state.data(), (uint32_t)state.size()), 1);
    std::memcpy(psx_spu_ram(), ram.data(), ram.size());
    EXPECT_EQ(save(), state);
    EXPECT_EQ(render(2000), first);
}

// Blobs the SPU could not have produced are refused and change nothing.
TEST_F(Spu, SnapshotRefusesBadBlobs) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable();
    setup(4, Voice{});
    key_on(4);
    render(10);
    const std::vector<uint8_t> before = save();

    auto with_u32 = [&](uint32_t off, uint32_t v) {
        std::vector<uint8_t> b = before;
        std::memcpy(b.data() + off, &v, 4);
        return b;
    };
    const uint32_t voice7 = kSnapVoices + 92 * 7;
    const struct Row {
        const char *what;
        std::vector<uint8_t> blob;
    } rows[] = {
        {"transfer address 0x80000", with_u32(kSnapTransfer, 0x80000)},
        {"transfer address 0xFFFFFFFF", with_u32(kSnapTransfer, 0xFFFFFFFFu)},
        {"transfer address 0xFFFFFFFE", with_u32(kSnapTransfer, 0xFFFFFFFEu)},
        {"sample index -1", with_u32(voice7 + 68, 0xFFFFFFFFu)},
        {"sample index 29", with_u32(voice7 + 68, 29)},
        {"sample index INT32_MIN", with_u32(voice7 + 68, 0x80000000u)},
        // The pitch counter holds less than a sample, or at index 28 at
        // most three samples of the next block.
        {"pitch counter 0x1000 at index 0", with_u32(voice7 + 72, 0x1000)},
        {"pitch counter 0x4000 at index 28", [&] {
             std::vector<uint8_t> b = with_u32(voice7 + 68, 28);
             const uint32_t c = 0x4000;
             std::memcpy(b.data() + voice7 + 72, &c, 4);
             return b;
         }()},
        {"phase 4", with_u32(voice7 + 88, 4)},
        {"phase 255", with_u32(voice7 + 88, 255)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(psx_spu_snapshot_restore(r.blob.data(), PSX_SPU_SNAPSHOT_BYTES), 0);
        EXPECT_EQ(save(), before);
    }
    std::vector<uint8_t> big = before;
    big.push_back(0);
    EXPECT_EQ(psx_spu_snapshot_restore(big.data(), 2741), 0);
    EXPECT_EQ(psx_spu_snapshot_restore(before.data(), 2739), 0);
    EXPECT_EQ(psx_spu_snapshot_restore(before.data(), 0), 0);
    EXPECT_EQ(psx_spu_snapshot_restore(nullptr, 2740), 0);
    EXPECT_EQ(save(), before);

    // The edges that are still valid: the last byte of sound RAM, index 28,
    // and the largest counters either side of it.
    const std::vector<uint8_t> idx28 = with_u32(voice7 + 68, 28);
    EXPECT_EQ(psx_spu_snapshot_restore(idx28.data(), PSX_SPU_SNAPSHOT_BYTES), 1);
    std::vector<uint8_t> carry = idx28;
    const uint32_t most = 0x3FFF;
    std::memcpy(carry.data() + voice7 + 72, &most, 4);
    EXPECT_EQ(psx_spu_snapshot_restore(carry.data(), PSX_SPU_SNAPSHOT_BYTES), 1);
    const std::vector<uint8_t> frac = with_u32(voice7 + 72, 0xFFF);
    EXPECT_EQ(psx_spu_snapshot_restore(frac.data(), PSX_SPU_SNAPSHOT_BYTES), 1);
    const std::vector<uint8_t> edge = with_u32(kSnapTransfer, 0x7FFFF);
    EXPECT_EQ(psx_spu_snapshot_restore(edge.data(), PSX_SPU_SNAPSHOT_BYTES), 1);
    w16(kFifo, 0xABCD);  // one byte left: the pair wraps round, as does the address
    EXPECT_EQ(psx_spu_ram()[0x7FFFF], 0xCD);
    EXPECT_EQ(psx_spu_ram()[0], 0xAB);
    EXPECT_EQ(saved_u32(kSnapTransfer), 1u);
}

TEST_F(Spu, ResetClearsEverything) {
    upload(0x1000, filled(0x00, 0x07, 7));
    enable(0x3FFF, 0xC001);
    setup(1, Voice{});
    key_on(1);
    const int16_t cd[2] = {1, 1};
    psx_spu_cd_audio_push(cd, 1);
    render(5);
    psx_spu_reset();
    const std::vector<uint8_t> blank(PSX_SPU_SNAPSHOT_BYTES, 0);
    EXPECT_EQ(save(), blank);
    for (uint32_t a = 0; a < psx_spu_ram_size(); a++) ASSERT_EQ(psx_spu_ram()[a], 0) << a;
    SpuStatus st;
    psx_spu_get_status(&st);
    EXPECT_EQ(st.render_frames, 0u);
    EXPECT_EQ(st.peak, 0);
    EXPECT_EQ(st.cd_push_frames, 0u);
    EXPECT_EQ(psx_spu_event_count(), 0u);
    EXPECT_EQ(r16(kStat), 0x0000);  // SPUCNT 0 after reset
}

}  // namespace
