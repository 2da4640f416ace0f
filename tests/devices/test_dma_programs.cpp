// Guest programs that drive the DMA controller under the stand-in BIOS, run
// translated and in the block runner (PSX_FORCE_INTERP) with the same
// results: an ordering table drawn by the GPU, and an MDEC frame through
// channels 0 and 1. Set CORVANE_TEST_PNG_DIR to keep the drawn VRAM as a PNG.
#include <stb/stb_image_write.h>

#include "core/block_charge.h"
#include "core/crc32.h"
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

#ifdef DMA_PROGRAM_mdec_read
namespace {
std::vector<uint64_t> g_syncs;
}  // namespace

extern "C" {
void __real_psx_sched_sync(void);
void __wrap_psx_sched_sync(void) {
    g_syncs.push_back(__atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED));
    __real_psx_sched_sync();
}
}

namespace {

struct DrainRun {
    uint32_t sum, done;
    uint64_t cycles;
    uint32_t ram_crc;
    std::vector<uint64_t> syncs;
};

DrainRun drain_run(CpuContext &ctx, int exact) {
    g_syncs.clear();
    g_psx_exact_path = exact;
    run(ctx, "mdec_read");
    g_psx_exact_path = -1;
    return {mb(MDEC_MB_SUM), mb(MDEC_MB_DONE), __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED), psx_crc32(g_psx_ram, PSX_RAM_SIZE),
            g_syncs};
}

// A loop of RAM loads reads the transfer's destination while the paced
// channel writes it: with charges summed per block it reads the same words
// at the same cycles as on the exact path, and every I/O access lands at the
// same cycle.
TEST_F(StandinRun, MdecOutputReadWhileDraining) {
    const DrainRun exact = drain_run(ctx, 1);
    const DrainRun summed = drain_run(ctx, 0);
    ASSERT_EQ(exact.done, (uint32_t)MDEC_DONE);
    ASSERT_EQ(summed.done, (uint32_t)MDEC_DONE);
    EXPECT_EQ(summed.sum, exact.sum);
    EXPECT_EQ(summed.cycles, exact.cycles);
    EXPECT_EQ(summed.ram_crc, exact.ram_crc);
    ASSERT_EQ(summed.syncs.size(), exact.syncs.size());
    for (size_t k = 0; k < exact.syncs.size(); k++) ASSERT_EQ(summed.syncs[k], exact.syncs[k]) << "access " << k;
    // The loop saw the output both before and after words landed in it.
    EXPECT_NE(exact.sum, 0u);
}
}  // namespace
#endif
