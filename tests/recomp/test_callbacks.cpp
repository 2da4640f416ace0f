// Code reached only through pointers (a table of callbacks in data, a
// callback stored in a variable, the cases of a switch whose table base
// comes back from the stack) is translated: the program agrees with the
// interpreter and, through the dispatcher, not one of its instructions runs
// in the block runner.
#include <gtest/gtest.h>

#include "core/interp.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

TEST(Callbacks, CodeReachedThroughPointersRunsTranslated) {
    const Program p = load_program(RECOMP_DIR, "recomp_callbacks");
    const uint32_t entry = p.at("callbacks_main");
    ASSERT_NE(entry, 0u);
    EXPECT_EQ(differential(p, entry), "");

    CpuContext ctx{};
    reset_machine(ctx, p);
    g_psx_dirty_insns = 0;
    const Outcome o = run_dispatched(ctx, entry);
    EXPECT_TRUE(o.finished) << o.error;
    EXPECT_EQ(g_psx_dirty_insns, 0u);
    EXPECT_EQ(mailbox_word(0), 70u);     // 7 + 3, 7 - 3, 7 << 3
    EXPECT_EQ(mailbox_word(1), 16u);     // 5 * 3 + 1
    EXPECT_EQ(mailbox_word(2), 0x5Au);   // 0x0F ^ 0x55
    EXPECT_EQ(mailbox_word(3), 8321u);   // 1 + 20 + (300 + 4000) + 4000
    EXPECT_EQ(mailbox_word(4), 0x600Du);
}
