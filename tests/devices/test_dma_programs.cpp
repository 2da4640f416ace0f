// Guest programs that drive the DMA controller under the stand-in BIOS, run
// translated and in the block runner (PSX_FORCE_INTERP) with the same
// results: an ordering table drawn by the GPU, and an MDEC frame through
// channels 0 and 1. Set CORVANE_TEST_PNG_DIR to keep the drawn VRAM as a PNG.
#include <stb/stb_image_write.h>

#include "devices/dma.h"
#include "devices/mdec.h"
#include "testrom/dma/dma_programs.h"
#include "tests/bios/standin_run.h"
#include "tests/support/mdec_kit.h"

namespace {

using namespace standin_run;

std::string image(const char *prog) { return std::string(DMA_DIR) + "/dma_" + prog + "_bios.rom"; }

void run(CpuContext &ctx, const char *prog) {
#ifdef DMA_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    power_on(ctx, image(prog));
    psx_sched_run(&ctx);
    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(ctx.pc, 0u);
#ifdef DMA_INTERPRETED
    EXPECT_GT(g_psx_dirty_insns, 0u);
#else
    EXPECT_EQ(g_psx_dirty_insns, 0u);
#endif
}

#ifdef DMA_PROGRAM_otgpu
void save_png() {
    const char *dir = std::getenv("CORVANE_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    constexpr int w = 64, h = 32;
    std::vector<uint8_t> rgba(w * h * 4);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const uint16_t p = g_psx_vram[y * PSX_VRAM_WIDTH + x];
            uint8_t *o = &rgba[(y * w + x) * 4];
            o[0] = (uint8_t)((p & 31) << 3);
            o[1] = (uint8_t)(((p >> 5) & 31) << 3);
            o[2] = (uint8_t)(((p >> 10) & 31) << 3);
            o[3] = 255;
        }
    const std::string path = std::string(dir) + "/DmaPrograms.OtGpu.png";
    EXPECT_NE(stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4), 0) << path;
}

// OTC of 8 entries at OTGPU_OT, then 8 entries + 4 packets = 12 headers and
// 12 payload words through channel 2; the fill and the two rectangles in
// VRAM, each later one on top.
TEST_F(StandinRun, OtGpu) {
    run(ctx, "otgpu");
    ASSERT_EQ(mb(OTGPU_MB_DONE), (uint32_t)OTGPU_DONE);
    const uint32_t ot = OTGPU_OT & 0x1FFFFF;
    EXPECT_EQ(mb(OTGPU_MB_OT), 0x00FFFFFFu);
    for (uint32_t i = 1; i < 8; i++) EXPECT_EQ(mb(OTGPU_MB_OT + 4 * i), ot + 4 * (i - 1)) << "entry " << i;
    EXPECT_EQ(mb(OTGPU_MB_DICR), 0x00840000u);
    EXPECT_EQ(mb(OTGPU_MB_CHCR), 0x00000401u);
    EXPECT_EQ(mb(OTGPU_MB_MADR), 0x00FFFFFFu);
    DmaStatus st;
    psx_dma_get_status(&st);
    EXPECT_EQ(st.ch[2].active, 0u);
    EXPECT_EQ(st.ch[2].remaining_words, 24u);  // the finished transfer's length
    auto vram = [](int x, int y) { return g_psx_vram[y * PSX_VRAM_WIDTH + x]; };
    EXPECT_EQ(vram(0, 0), 0x001Fu);
    EXPECT_EQ(vram(12, 10), 0x03E0u);
    EXPECT_EQ(vram(20, 10), 0x7C00u);
    EXPECT_EQ(vram(28, 14), 0x001Fu);
    EXPECT_EQ(vram(40, 0), 0u);
    save_png();
}
#endif

#ifdef DMA_PROGRAM_mdec
// The frame the kit wrote for the program, decoded: the pixels within the
// round-trip bar of the float reference, the guards untouched, MADR1 past
// the output, one decode.
TEST_F(StandinRun, MdecFrame) {
    run(ctx, "mdec");
    ASSERT_EQ(mb(MDEC_MB_DONE), (uint32_t)MDEC_DONE);
    const uint32_t out = MDEC_OUT & 0x1FFFFF;
    EXPECT_EQ(rd(out - 4), (uint32_t)MDEC_GUARD);
    EXPECT_EQ(rd(out + MDEC_OUT_WORDS * 4), (uint32_t)MDEC_GUARD);
    EXPECT_EQ(mb(MDEC_MB_MADR1), out + MDEC_OUT_WORDS * 4);
    EXPECT_EQ(mb(MDEC_MB_CHCR0) & 0x01000000u, 0u);
    EXPECT_EQ(mb(MDEC_MB_CHCR1), 0x00000200u);
    EXPECT_EQ(psx_mdec_decode_count(), 1u);
    std::vector<uint8_t> got(g_psx_ram + out, g_psx_ram + out + MDEC_OUT_WORDS * 4);
    const std::vector<uint8_t> ref = mdeckit::reference_decode(mdeckit::guest_frame(), 2);
    ASSERT_EQ(ref.size(), got.size());
    EXPECT_GE(mdeckit::psnr(got, ref), 45.0);
    EXPECT_LE(mdeckit::max_diff(got, ref), 3);
}
#endif

}  // namespace
