// An MDEC decode interrupted by a save state and resumed after a load in a
// fresh process gives the bytes of the uninterrupted decode: the save falls
// once while the decode command still takes its parameters and once while
// its output is half read. Translated, and in the block runner.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "devices/mdec.h"
#include "frontend/snapshot.h"
#include "testrom/dma/dma_programs.h"
#include "tests/bios/standin_run.h"
#include "tests/support/mdec_kit.h"

namespace {

using namespace standin_run;

constexpr uint32_t kEntry = 0x80010000u;  // identity only: the slot's name and header
constexpr uint32_t kOutBytes = MDEC_OUT_WORDS * 4;
uint64_t g_save_frame = 0;

void save_at_frame() {
    frame_callback();
    if (g_psx_frame_count == g_save_frame) psx_snapshot_request_save(0);
}

void prepare(CpuContext &ctx) {
#ifdef DMA_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    power_on(ctx, std::string(DMA_DIR) + "/dma_mdec_resume_bios.rom");
}

struct Outcome {
    uint32_t done = 0;
    uint64_t frames = 0;
    std::vector<uint8_t> out;
    std::string log;
};

Outcome finish(CpuContext &ctx) {
    psx_sched_run(&ctx);
    Outcome o;
    o.done = mb(MDEC_RS_MB_DONE);
    o.frames = g_callbacks;
    const uint8_t *p = g_psx_ram + (MDEC_RS_OUT & 0x1FFFFF);
    o.out.assign(p, p + kOutBytes);
    return o;
}

std::string slurp(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The payload size of the file's MDEC section; 0 when it has none.
uint64_t mdec_section_size(const std::string &f) {
    auto rd32 = [&](size_t o) {
        return (uint32_t)(uint8_t)f[o] | (uint32_t)(uint8_t)f[o + 1] << 8 | (uint32_t)(uint8_t)f[o + 2] << 16 |
               (uint32_t)(uint8_t)f[o + 3] << 24;
    };
    for (size_t pos = 36; pos + 16 <= f.size();) {
        const uint64_t size = rd32(pos + 8) | (uint64_t)rd32(pos + 12) << 32;
        if (rd32(pos) == PSX_SNAPSHOT_TAG_MDEC) return size;
        pos += 16 + size;
    }
    return 0;
}

// This binary again as a fresh process, loading slot 0 of dir.
Outcome fresh_process_load(const std::string &dir) {
    const std::string cmd = "CORVANE_MDEC_RESUME_DIR='" + dir + "' /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_also_run_disabled_tests --gtest_filter='MdecResumeChild.DISABLED_*' "
                            ">'" + dir + "/child.log' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    Outcome o;
    std::ifstream f(dir + "/child.txt");
    f >> o.done >> o.frames;
    const std::string bytes = slurp(dir + "/child.out");
    o.out.assign(bytes.begin(), bytes.end());
    o.log = slurp(dir + "/child.log");
    return o;
}

// The CPU's 8x8-block order back to the 16x16 rows the kit's reference gives.
std::vector<uint8_t> macroblock_rows(const std::vector<uint8_t> &cpu) {
    std::vector<uint8_t> rows(cpu.size());
    size_t k = 0;
    for (size_t m = 0; m < cpu.size() / 768; m++)
        for (uint32_t blk = 0; blk < 4; blk++)
            for (uint32_t y = 0; y < 8; y++)
                for (uint32_t x = 0; x < 8; x++)
                    for (uint32_t c = 0; c < 3; c++, k++) {
                        const uint32_t px = (blk & 1) * 8 + x, py = (blk >> 1) * 8 + y;
                        rows[m * 768 + (py * 16 + px) * 3 + c] = cpu[k];
                    }
    return rows;
}

TEST_F(StandinRun, MdecDecodeResumesAfterALoadInAFreshProcess) {
    prepare(ctx);
    const Outcome plain = finish(ctx);
    ASSERT_EQ(plain.done, (uint32_t)MDEC_RS_DONE);
    EXPECT_EQ(mb(MDEC_RS_MB_STATUS) & 0xE0000000u, 0x80000000u);  // output drained, idle
    const std::vector<uint8_t> ref = mdeckit::reference_decode(mdeckit::guest_frame(), 2);
    ASSERT_EQ(ref.size(), (size_t)kOutBytes);
    EXPECT_GE(mdeckit::psnr(macroblock_rows(plain.out), ref), 45.0);

    // Frame 5: the decode has half its stream (the section holds those
    // halfwords); frame 11: half its output is read (the section holds the
    // whole output and the read position).
    const uint64_t stream_words = mdeckit::pack(mdeckit::guest_frame().halfwords).size();
    struct Case {
        uint64_t frame;
        uint64_t section;
    } cases[] = {{5, 296 + 4 * (stream_words / 2)}, {11, 296 + kOutBytes}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        char tmpl[] = "/tmp/corvane_mdec_resume_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        const std::string dir = tmpl;
        prepare(ctx);
        psx_snapshot_configure_slots(dir.c_str(), psx_mem_bios_checksum(), kEntry);
        g_save_frame = c.frame;
        psx_gpu_set_frame_callback(save_at_frame);
        testing::internal::CaptureStderr();
        testing::internal::CaptureStdout();
        const Outcome saved = finish(ctx);
        testing::internal::GetCapturedStdout();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("savestate: SAVED slot 0"), std::string::npos) << log;
        EXPECT_TRUE(saved.out == plain.out);
        char slot[600];
        ASSERT_EQ(psx_snapshot_slot_path(0, slot, sizeof slot), 1);
        EXPECT_EQ(mdec_section_size(slurp(slot)), c.section);

        const Outcome loaded = fresh_process_load(dir);
        EXPECT_NE(loaded.log.find("savestate: LOADED slot 0 -> resuming"), std::string::npos) << loaded.log;
        EXPECT_EQ(loaded.done, (uint32_t)MDEC_RS_DONE) << loaded.log;
        EXPECT_EQ(loaded.frames, plain.frames - c.frame) << loaded.log;
        EXPECT_TRUE(loaded.out == plain.out);
        psx_snapshot_reset_slots();
        EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
    }
}

// The fresh process of the test above: it asks for the load before the first
// safe point, so the machine continues from the saved frame.
TEST(MdecResumeChild, DISABLED_LoadSlotZero) {
    const char *dir = getenv("CORVANE_MDEC_RESUME_DIR");
    ASSERT_NE(dir, nullptr);
    CpuContext ctx{};
    prepare(ctx);
    psx_snapshot_configure_slots(dir, psx_mem_bios_checksum(), kEntry);
    psx_snapshot_request_load(0);
    const Outcome o = finish(ctx);
    std::ofstream(std::string(dir) + "/child.txt") << o.done << "\n" << o.frames << "\n";
    std::ofstream(std::string(dir) + "/child.out", std::ios::binary)
        .write(reinterpret_cast<const char *>(o.out.data()), (std::streamsize)o.out.size());
}

}  // namespace
