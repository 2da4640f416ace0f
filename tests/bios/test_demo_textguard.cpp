// The demo booted from its disc under the plain stand-in BIOS, with the
// text-image guard armed on its executable the way the program's entry arms
// it. The demo writes its .data, which follows its code on the same page,
// every frame: with its translation linked, the block runner runs none of
// its text after the boot trigger. Without it (PSX_FORCE_INTERP) the same
// run gives the same results.
#include <gtest/gtest.h>

#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/mixed.h"
#include "devices/cdrom.h"
#include "tests/bios/standin_run.h"
#include "tests/support/disc_kit.h"

extern "C" void __real_psx_mem_clear_boot_code_pages(void);

namespace {

// The block runner's count and its instruction log at the boot trigger.
uint64_t g_log_at_trigger = 0;
int g_triggers = 0;

}  // namespace

extern "C" void __wrap_psx_mem_clear_boot_code_pages(void) {
    g_triggers++;
    g_log_at_trigger = g_psx_insn_log_seq;
    __real_psx_mem_clear_boot_code_pages();
}

namespace {

using namespace standin_run;

constexpr uint32_t kFrames = 0x00, kTurns = 0x08, kDone = 0x0C;  // the demo's mailbox
constexpr uint32_t kDoneMark = 0xDE70D0E0u;

uint32_t le32(const disc_kit::Bytes &b, size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | (uint32_t)b[at + 3] << 24;
}

TEST_F(StandinRun, TextGuardDemoFromItsDiscRunsItsTextTranslated) {
    const disc_kit::Bytes exe = disc_kit::read_file(DEMO_EXE);
    ASSERT_GT(exe.size(), 2048u);
    const uint32_t pc = le32(exe, 0x10), load = le32(exe, 0x18), size = le32(exe, 0x1C);
    const std::string dir = disc_kit::make_temp_dir();
    ASSERT_FALSE(dir.empty());
    const disc_kit::Bytes iso =
        disc_kit::cooked_iso(disc_kit::kLabel, {{"SYSTEM.CNF", disc_kit::system_cnf()}, {disc_kit::kExeName, exe}});
    ASSERT_TRUE(disc_kit::write_file(dir + "/demo.iso", iso));

    power_on(ctx, STANDIN_PLAIN_ROM);
    static disc_kit::Bytes image;
    image.assign(exe.begin() + 2048, exe.end());
    psx_mem_text_guard_arm(load & 0x1FFFFFFFu, image.data(), (uint32_t)image.size());
    g_psx_overlay_base = (load + size) & 0x1FFFFFFFu;
    const uint32_t lo = load & 0x1FFFFFFFu, hi = lo + size;
    if (STANDIN_FORCE_INTERP) {
        setenv("PSX_FORCE_INTERP", "1", 1);
    } else {
        // The block runner logs every instruction it runs inside the text.
        g_psx_insn_gate_lo = lo;
        g_psx_insn_gate_hi = hi;
    }
    psx_cdrom_reset((dir + "/demo.iso").c_str());
    psx_boot_trigger_set(pc);
    psx_sched_run(&ctx);
    disc_kit::remove_tree(dir);

    EXPECT_EQ(g_psx_sched_state, PSX_SCHED_DONE);
    EXPECT_EQ(g_triggers, 1);
    // The main thread ran to the frame the demo ends at (the count the
    // kernel keeps from reset: the boot's frames included), switching to the
    // worker once per frame it saw.
    EXPECT_EQ(mb(kDone), kDoneMark);
    EXPECT_GE(mb(kFrames), 300u);
    EXPECT_GT(mb(kTurns), 0u);
    EXPECT_LE(mb(kTurns), mb(kFrames));
    if (STANDIN_FORCE_INTERP) return;
    // Stores into the text's range differed from the image, yet no page changed.
    bool written = false;
    for (uint32_t page = lo >> 12; page <= (hi - 1) >> 12; page++)
        written |= ((g_psx_text_guard_written[page >> 5] >> (page & 31)) & 1u) != 0;
    EXPECT_TRUE(written);
    for (uint32_t w = 0; w < PSX_PAGE_BITMAP_WORDS; w++) EXPECT_EQ(g_psx_text_guard_changed[w], 0u) << w;
    const uint64_t logged = g_psx_insn_log_seq - g_log_at_trigger;
    ASSERT_LE(logged, (uint64_t)PSX_INSN_RING);
    uint64_t in_text = 0;
    for (uint64_t s = g_log_at_trigger; s < g_psx_insn_log_seq; s++) {
        const uint32_t at = g_psx_insn_ring[s & (PSX_INSN_RING - 1)].pc & 0x1FFFFFFFu;
        in_text += at >= lo && at < hi;
    }
    EXPECT_EQ(in_text, 0u);
}

}  // namespace
