// A save state taken while a program runs: saving does not disturb the run,
// and a fresh process that loads it ends with the same results and cycles.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <vector>

#include "frontend/snapshot.h"
#include "tests/bios/standin_run.h"

namespace {

using namespace standin_run;

constexpr uint32_t kEntry = 0x80010000u;  // identity only: the slot's name and header
constexpr uint64_t kSaveFrame = 60;

struct Outcome {
    std::vector<uint32_t> mailbox;
    uint64_t cycles = 0;
    uint64_t frames = 0;  // frame callbacks this process saw
    std::string log;
};

void save_at_frame() {
    frame_callback();
    if (g_psx_frame_count == kSaveFrame) psx_snapshot_request_save(0);
}

Outcome finish(CpuContext &ctx) {
    psx_sched_run(&ctx);
    Outcome o;
    for (uint32_t i = 0; i < STANDIN_MB_ST_WORDS; i++) o.mailbox.push_back(mb(4 * i));
    o.cycles = g_psx_cycles;
    o.frames = g_callbacks;
    return o;
}

void prepare(CpuContext &ctx) {
#ifdef STANDIN_INTERPRETED
    setenv("PSX_FORCE_INTERP", "1", 1);
#endif
    power_on(ctx, rom("standin_statesave"));
}

std::string scratch_dir() {
    char tmpl[] = "/tmp/corvane_statesave_XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

// Runs this test program again as a fresh process, loading slot 0 of dir.
Outcome fresh_process_load(const std::string &dir) {
    const std::string out = dir + "/child.txt";
    std::string cmd = "CORVANE_STATESAVE_DIR='" + dir + "' /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_also_run_disabled_tests --gtest_filter='StandinStateChild.DISABLED_*' "
                      ">'" + dir + "/child.log' 2>&1";
    EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
    Outcome o;
    std::ifstream f(out);
    uint32_t w;
    for (uint32_t i = 0; i < STANDIN_MB_ST_WORDS && (f >> w); i++) o.mailbox.push_back(w);
    f >> o.cycles >> o.frames;
    std::ifstream l(dir + "/child.log");
    std::stringstream s;
    s << l.rdbuf();
    o.log = s.str();
    return o;
}

TEST_F(StandinRun, SavingDoesNotDisturbAndAFreshLoadEndsTheSame) {
    prepare(ctx);
    const Outcome plain = finish(ctx);
    ASSERT_EQ(plain.mailbox[0], (uint32_t)STANDIN_ST_DONE);
    EXPECT_EQ(plain.mailbox[STANDIN_MB_ST_VBLANKS / 4], (uint32_t)STANDIN_ST_FRAMES);
    EXPECT_EQ(plain.mailbox[STANDIN_MB_ST_VRAM / 4], 0x001F001Fu);
    EXPECT_EQ(plain.mailbox[STANDIN_MB_ST_T2_MODE / 4], 0x0008u);
    EXPECT_EQ(plain.mailbox[STANDIN_MB_ST_T2_TARGET / 4], 0x1234u);

    const std::string dir = scratch_dir();
    ASSERT_FALSE(dir.empty());
    prepare(ctx);
    psx_snapshot_configure_slots(dir.c_str(), psx_mem_bios_checksum(), kEntry);
    psx_gpu_set_frame_callback(save_at_frame);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Outcome saved = finish(ctx);
    testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("savestate: SAVED slot 0"), std::string::npos) << log;
    EXPECT_EQ(saved.mailbox, plain.mailbox);
    EXPECT_EQ(saved.cycles, plain.cycles);

    const Outcome loaded = fresh_process_load(dir);
    EXPECT_NE(loaded.log.find("savestate: LOADED slot 0 -> resuming"), std::string::npos) << loaded.log;
    // It ran only the frames after the save.
    EXPECT_EQ(loaded.frames, plain.frames - kSaveFrame) << loaded.log;
    EXPECT_EQ(loaded.mailbox, plain.mailbox);
    EXPECT_EQ(loaded.cycles, plain.cycles);
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// A state loaded back in time within the same run: the interrupt hold-off
// taken just before the load must not hold VBlank until the abandoned cycle
// count comes round again. Saved at frame 30, loaded at frame 80: a VBlank is
// delivered within two frames and the program ends as a plain run does.
constexpr uint64_t kEarlySave = 30, kLateLoad = 80;
uint64_t g_deliveries_at_load = 0, g_deliveries_two_later = 0;
bool g_loaded = false;

void save_early_load_late() {
    frame_callback();
    if (g_callbacks == kEarlySave) psx_snapshot_request_save(0);
    if (g_callbacks == kLateLoad && !g_loaded) {
        g_loaded = true;
        g_deliveries_at_load = g_psx_vblank_deliver_count;
        psx_snapshot_request_load(0);
    }
    if (g_callbacks == kLateLoad + 2) g_deliveries_two_later = g_psx_vblank_deliver_count;
}

TEST_F(StandinRun, LoadingAnEarlierStateKeepsVBlanksComing) {
    prepare(ctx);
    const Outcome plain = finish(ctx);
    ASSERT_EQ(plain.mailbox[0], (uint32_t)STANDIN_ST_DONE);

    const std::string dir = scratch_dir();
    ASSERT_FALSE(dir.empty());
    prepare(ctx);
    psx_sched_set_hle_default(1);
    psx_snapshot_configure_slots(dir.c_str(), psx_mem_bios_checksum(), kEntry);
    psx_gpu_set_frame_callback(save_early_load_late);
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const Outcome o = finish(ctx);
    testing::internal::GetCapturedStdout();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("savestate: LOADED slot 0 -> resuming"), std::string::npos) << log;
    EXPECT_GT(g_deliveries_two_later, g_deliveries_at_load) << log;
    EXPECT_EQ(o.mailbox, plain.mailbox);
    // The 50 frames between save and load are played again, and no more.
    EXPECT_EQ(o.frames, plain.frames + (kLateLoad - kEarlySave)) << log;
    EXPECT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0);
}

// The fresh process of the test above: it asks for the load before the first
// safe point, so the machine continues from the saved frame.
TEST(StandinStateChild, DISABLED_LoadSlotZero) {
    const char *dir = getenv("CORVANE_STATESAVE_DIR");
    ASSERT_NE(dir, nullptr);
    CpuContext ctx{};
    prepare(ctx);
    psx_snapshot_configure_slots(dir, psx_mem_bios_checksum(), kEntry);
    psx_snapshot_request_load(0);
    const Outcome o = finish(ctx);
    std::ofstream f(std::string(dir) + "/child.txt");
    for (uint32_t w : o.mailbox) f << w << "\n";
    f << o.cycles << "\n" << o.frames << "\n";
}

}  // namespace
