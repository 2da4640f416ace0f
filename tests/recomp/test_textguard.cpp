// The text-image guard on a program whose data shares a page with its code:
// stores into the data leave every function on the translated path, and a
// store that rewrites an instruction sends that code to the block runner,
// which runs the new instruction. Each run through the dispatcher with the
// guard armed on the program's image is checked against the interpreter (in
// this process, and the interpreted reference executable, where no
// translation is linked).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

bool page_bit(const uint32_t *bm, uint32_t address) {
    const uint32_t page = (address & 0x1FFFFFu) >> 12;
    return (bm[page >> 5] >> (page & 31)) & 1u;
}

// The program through the dispatcher with the guard armed on a copy of its
// image, after the same run interpreted; both outcomes.
struct GuardedRun {
    Outcome interpreted, dispatched;
    uint64_t dirty_insns = 0;
};

// Interpreted calls run their callees' translations where the guard lets
// them, so both runs have it armed.
GuardedRun run_guarded(const Program &p, uint32_t entry) {
    static std::vector<uint8_t> image;
    image = p.text;
    auto arm = [&](CpuContext &ctx) {
        reset_machine(ctx, p);
        std::memset(g_psx_interp_pages, 0, sizeof g_psx_interp_pages);
        psx_mem_text_guard_arm(p.load & 0x1FFFFFFFu, image.data(), (uint32_t)image.size());
    };
    GuardedRun r;
    CpuContext ctx{};
    arm(ctx);
    r.interpreted = run_interpreted(ctx, entry);
    arm(ctx);
    g_psx_dirty_insns = 0;
    r.dispatched = run_dispatched(ctx, entry);
    r.dirty_insns = g_psx_dirty_insns;
    return r;
}

}  // namespace

TEST(TextGuard, DataBesideCodeLeavesTheFunctionsTranslated) {
    const Program p = load_program(RECOMP_DIR, "recomp_textguard");
    const uint32_t entry = p.at("guard_data_main"), var = p.at("guard_var");
    ASSERT_NE(entry, 0u);
    // The variable shares the page of the function that writes it, within
    // the first 256 bytes after it.
    ASSERT_EQ(var >> 12, entry >> 12);
    const auto ref = run_reference(RECOMP_DIR, "recomp_textguard", {"guard_data_main"});
    ASSERT_EQ(ref.count("guard_data_main"), 1u);

    const GuardedRun r = run_guarded(p, entry);
    EXPECT_EQ(compare(r.dispatched, r.interpreted), "");
    EXPECT_EQ(compare(r.dispatched, ref.at("guard_data_main")), "");
    EXPECT_EQ(mailbox_word(0), 300u);  // 100 calls adding 3
    EXPECT_EQ(mailbox_word(1), 0x600Du);
    // The stores differed from the image, but not in code.
    EXPECT_TRUE(page_bit(g_psx_text_guard_written, var));
    EXPECT_FALSE(page_bit(g_psx_text_guard_changed, var));
    EXPECT_EQ(r.dirty_insns, 0u);
}

TEST(TextGuard, RewrittenInstructionIsInterpretedWithItsNewResult) {
    const Program p = load_program(RECOMP_DIR, "recomp_textguard");
    const uint32_t entry = p.at("guard_rewrite_main");
    ASSERT_NE(entry, 0u);
    const auto ref = run_reference(RECOMP_DIR, "recomp_textguard", {"guard_rewrite_main"});
    ASSERT_EQ(ref.count("guard_rewrite_main"), 1u);

    const GuardedRun r = run_guarded(p, entry);
    EXPECT_EQ(compare(r.dispatched, r.interpreted), "");
    EXPECT_EQ(compare(r.dispatched, ref.at("guard_rewrite_main")), "");
    EXPECT_EQ(mailbox_word(2), 1u);  // before the rewrite
    EXPECT_EQ(mailbox_word(3), 2u);  // the new instruction's result
    EXPECT_EQ(mailbox_word(4), 0x600Du);
    EXPECT_TRUE(page_bit(g_psx_text_guard_changed, entry));
    EXPECT_GT(r.dirty_insns, 0u);
    // The changed page goes through the block runner as a must-interpret page.
    EXPECT_EQ(psx_mem_page_must_interpret(entry & 0x1FFFFFFFu), 1);
}
