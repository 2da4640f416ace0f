// Non-strict translation: the block ends before an undecodable word or a
// branch whose delay slot holds a branch, with pc = that address, and the
// address has no entry of its own, so the dispatcher hands it on.
#include <gtest/gtest.h>

#include "core/mem.h"
#include "tests/recomp/harness.h"

using namespace recomp_test;

namespace {

TEST(NonStrict, BlockEndsBeforeTheWordItCannotTranslate) {
    const Program p = load_program(RECOMP_DIR, "recomp_nonstrict");
    struct Row { const char *entry, *stop; uint32_t v0; } rows[] = {
        {"bad_word_main", "bad_word_at", 3},    // two ADDIUs ran
        {"bad_delay_main", "bad_delay_at", 4},  // the ADDIU before the branch ran
    };
    for (const Row &r : rows) {
        CpuContext ctx{};
        reset_machine(ctx, p);
        const uint32_t stop = p.at(r.stop);
        ASSERT_NE(stop, 0u) << r.stop;
        ASSERT_EQ(tr_dispatch_switch(&ctx, p.at(r.entry)), 1) << r.entry;
        EXPECT_EQ(ctx.pc, stop) << r.entry;
        EXPECT_EQ(ctx.gpr[2], r.v0) << r.entry;
        EXPECT_EQ(tr_has_entry(stop), 0) << r.stop;
        EXPECT_EQ(tr_dispatch_switch(&ctx, stop), 0) << r.stop;
        psx_mem_set_sr_ptr(nullptr);
    }
}

}  // namespace
