// Pads and memory cards driven by guest programs under the stand-in BIOS,
// with interrupt 7 masked and I_STAT polled, translated and interpreted.
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "devices/memcard.h"
#include "devices/sio.h"
#include "diagnostics/trace.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

namespace {

using namespace standin_run;

// The variable is set before power_on, so it is already in place for anything that reads it from
// then on. The last argument 1 replaces a value inherited from the environment.
void run(CpuContext &ctx, const char *program) {
#ifdef STANDIN_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    power_on(ctx, rom(program));
}

#ifdef STANDIN_SIO_PADPOLL
// The buttons the host reports, by VBlank number.
const uint16_t kButtons[16] = {0xFFFF, 0xFFFE, 0xFFEF, 0xBFFF, 0x7FFF, 0xFFF7, 0xEFFF, 0xDFFF,
                               0xFEFF, 0xFDFF, 0xFBFF, 0xF7FF, 0xFFDF, 0xFFBF, 0xFF7F, 0x0000};

// Counts first, then picks the buttons: the first VBlank reports kButtons[1], which is 0xFFFE. The
// test repeats this lookup from the count the guest recorded, so the two must change together.
void pad_frame_callback() {
    g_callbacks++;
    g_psx_frame_count++;
    psx_pad_set_buttons(0, kButtons[g_callbacks % 16]);
    // From the fourth callback on, the test expects the pad to answer with the analog ID.
    if (g_callbacks == 4) psx_pad_request_analog(0, 1);
}

TEST_F(StandinRun, PadPollEachFrame) {
    run(ctx, "standin_padpoll");
    psx_pad_set_analog(0, 0, 0x80, 0x80, 0x80, 0x80);
    psx_pad_connect(0);
    // Entry 0 holds until the first callback replaces it.
    psx_pad_set_buttons(0, kButtons[0]);
    psx_gpu_set_frame_callback(pad_frame_callback);
    psx_sched_run(&ctx);
    ASSERT_EQ(mb(STANDIN_MB_PP_DONE), (uint32_t)STANDIN_PP_DONE);
    uint32_t last = 0;
    for (uint32_t n = 0; n < STANDIN_PP_FRAMES; n++) {
        const uint32_t rec = STANDIN_MB_PP_FRAME(n);
        const uint32_t count = mb(rec + STANDIN_PP_COUNT);
        // The guest may miss a VBlank, so counts need only rise. The expected buttons follow from
        // the recorded count and not from n: count 18 gives 18 % 16 = 2, hence 0xFFEF.
        EXPECT_GT(count, last) << n;
        last = count;
        EXPECT_EQ(mb(rec + STANDIN_PP_BUTTONS), kButtons[count % 16]) << n;
        // 0x41 is the ID of a digital pad and 0x73 that of a pad in analog mode.
        EXPECT_EQ(mb(rec + STANDIN_PP_ID), count >= 4 ? 0x73u : 0x41u) << n << " at VBlank " << count;
    }
    // Nothing was connected to the second port: the line reads all ones, with no acknowledge and
    // no interrupt flag.
    EXPECT_EQ(mb(STANDIN_MB_PP_PORT2_RX), 0xFFu);
    EXPECT_EQ(mb(STANDIN_MB_PP_PORT2_ACK), 0u);
    EXPECT_EQ(mb(STANDIN_MB_PP_PORT2_ISTAT), 0u);
    EXPECT_EQ(g_psx_i_mask & 0x80u, 0u);
    // A lower bound, 41 bytes: a digital poll takes five, and an analog one takes more.
    EXPECT_GE(psx_sio_byte_seq(), 8u * 5u + 1u);
}
#endif

#ifdef STANDIN_SIO_CARDSAVE
uint8_t mb8(uint32_t off) { return psx_mem_read8(STANDIN_MAILBOX + off); }

TEST_F(StandinRun, CardSaveThroughTheRegisters) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    run(ctx, "standin_cardsave");
    // Both card files are opened after power-on and before the guest runs, since the guest talks
    // to the cards from its own code.
    ASSERT_EQ(psx_card_open_default(dir.c_str()), 2);
    psx_sched_run(&ctx);
    ASSERT_EQ(mb(STANDIN_MB_CS_DONE), (uint32_t)STANDIN_CS_DONE);
    // The card's ID, ten bytes, with the new-card flag 08 before the first
    // accepted write and 00 after it.
    const uint8_t ident[10] = {0xFF, 0x08, 0x5A, 0x5D, 0x5C, 0x5D, 0x04, 0x00, 0x00, 0x80};
    for (uint32_t k = 0; k < 10; k++) {
        EXPECT_EQ(mb8(STANDIN_MB_CS_IDENT + k), ident[k]) << k;
        EXPECT_EQ(mb8(STANDIN_MB_CS_IDENT2 + k), k == 1 ? 0x00 : ident[k]) << k;
    }
    // The card ends a command with G for good or N for a bad checksum. The write to sector 65 is
    // refused, so that sector still reads as FF below.
    EXPECT_EQ(mb(STANDIN_MB_CS_END_W64), (uint32_t)'G');
    EXPECT_EQ(mb(STANDIN_MB_CS_END_W65), (uint32_t)'N');
    EXPECT_EQ(mb(STANDIN_MB_CS_END_R64), (uint32_t)'G');
    EXPECT_EQ(mb(STANDIN_MB_CS_END_R65), (uint32_t)'G');
    // The checksum is the XOR of both sector number bytes and the data: 0x00 ^ 0x40, and the bytes
    // 0 to 127 cancel out to 0, which leaves 0x40.
    EXPECT_EQ(mb(STANDIN_MB_CS_SUM_R64), 0x40u);
    std::vector<uint8_t> ramp(128);
    for (uint32_t k = 0; k < 128; k++) {
        ramp[k] = (uint8_t)k;
        EXPECT_EQ(mb8(STANDIN_MB_CS_DATA64 + k), k) << k;
        EXPECT_EQ(mb8(STANDIN_MB_CS_DATA65 + k), 0xFFu) << k;
    }
    // On disk: the blank card with frame 64 written, nothing left over.
    std::vector<uint8_t> blank(PSX_CARD_SIZE);
    psx_card_format(blank.data());
    std::vector<uint8_t> want = blank;
    // Frames are 128 bytes long, so frame 64 starts at byte 8192.
    std::copy(ramp.begin(), ramp.end(), want.begin() + 64 * 128);
    // Compared before the flush below, so the write must have reached the file by the end of the
    // run.
    EXPECT_EQ(disc_kit::read_file(dir + "/card1.mcd"), want);
    EXPECT_EQ(disc_kit::read_file(dir + "/card2.mcd"), blank);
    for (const auto &e : std::filesystem::directory_iterator(dir))
        EXPECT_EQ(e.path().string().find(".tmp"), std::string::npos) << e.path();
    EXPECT_EQ(psx_card_flush_all(), 0);
    disc_kit::remove_tree(dir);
}

// The card traces follow the data: a summary per sector read, and each data
// byte's first store after its read from the data register, also when the
// read and the store lie in one translated block.
TEST_F(StandinRun, CardTracesFollowTheData) {
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    run(ctx, "standin_cardsave");
    ASSERT_EQ(psx_card_open_default(dir.c_str()), 2);
    psx_sched_run(&ctx);
    ASSERT_EQ(mb(STANDIN_MB_CS_DONE), (uint32_t)STANDIN_CS_DONE);
    EXPECT_EQ(mb(STANDIN_MB_CS_END_R65), (uint32_t)'G');
    for (uint32_t k = 0; k < 128; k++) EXPECT_EQ(mb8(STANDIN_MB_CS_DATA65 + k), 0xFFu) << k;

    const CardReadSummary *r = nullptr;
    ASSERT_EQ(psx_trace_card_read_get(&r), 2u);
    const uint16_t sectors[] = {64, 65};
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(r[i].seq, i);
        EXPECT_EQ(r[i].cmd, 0x52);
        EXPECT_EQ(r[i].sector, sectors[i]);
        EXPECT_EQ(r[i].slot, 0);
    }
    for (uint32_t k = 0; k < 16; k++) {
        EXPECT_EQ(r[0].data[k], k) << k;
        EXPECT_EQ(r[1].data[k], 0xFFu) << k;
    }

    // Each data byte of both reads went to the mailbox by its own store.
    const CardDataWrite *w = nullptr;
    uint64_t total = 0;
    uint32_t pos = 0;
    const uint32_t n = psx_trace_card_write_get(&w, &total, &pos);
    const uint32_t pc_read = mb(STANDIN_MB_CS_PC_READ), pc_copy = mb(STANDIN_MB_CS_PC_COPY);
    ASSERT_NE(pc_read, 0u);
    ASSERT_NE(pc_copy, 0u);
    // The mask drops the segment bits, as the trace holds addresses as offsets into RAM.
    const uint32_t d64 = (STANDIN_MAILBOX + STANDIN_MB_CS_DATA64) & 0x1FFFFFu;
    const uint32_t d65 = (STANDIN_MAILBOX + STANDIN_MB_CS_DATA65) & 0x1FFFFFu;
    uint32_t seen64 = 0, seen65 = 0;
    for (uint32_t i = 0; i < n; i++) {
        if (w[i].addr >= d64 && w[i].addr < d64 + 128) {
            EXPECT_EQ(w[i].store_pc, pc_read) << i;
            // Sector 64 holds the ramp, so each value equals its offset in the sector.
            EXPECT_EQ(w[i].value, w[i].addr - d64) << i;
            EXPECT_EQ(w[i].width, 1) << i;
            seen64++;
        } else if (w[i].addr >= d65 && w[i].addr < d65 + 128) {
            EXPECT_EQ(w[i].store_pc, pc_copy) << i;
            EXPECT_EQ(w[i].value, 0xFFu) << i;
            seen65++;
        }
    }
    // Exactly 128 for each sector: a lost store would lower the count, and one traced twice would
    // raise it.
    EXPECT_EQ(seen64, 128u);
    EXPECT_EQ(seen65, 128u);
    EXPECT_EQ(psx_card_flush_all(), 0);
    disc_kit::remove_tree(dir);
}
#endif

}  // namespace
