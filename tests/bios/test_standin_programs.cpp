// The smoke program's functions run translated (through the dispatch switch
// and through the dispatcher) and interpreted from the same state: both
// tiers must agree on registers, RAM and cycles. The other programs under
// the stand-in BIOS need its kernel and interrupts; the runtime's own tests
// run them.
#include <gtest/gtest.h>

#include <string>

#include "testrom/bios/standin.h"
#include "tests/recomp/harness.h"

namespace {

using recomp_test::differential;
using recomp_test::load_program;
using recomp_test::mailbox_word;
using recomp_test::Program;

const Program &smoke() {
    static const Program p = load_program(STANDIN_SMOKE_DIR, "bios_smoke");
    return p;
}

TEST(StandinPrograms, TiersAgreeOnTheSmokeProgram) {
    ASSERT_FALSE(smoke().text.empty());
    for (const char *name : {"_start", "smoke_event_handler", "smoke_irq_callback"}) {
        const uint32_t entry = smoke().at(name);
        ASSERT_NE(entry, 0u) << name;
        EXPECT_EQ(differential(smoke(), entry, nullptr, nullptr,
                               [](CpuContext &ctx) {
                                   ctx.gpr[4] = 0xF0000003u;  // an event's class and spec
                                   ctx.gpr[5] = 0x20u;
                               }),
                  "")
            << name;
    }
    // The last run (the callback) counted once; the state is the last one's.
    EXPECT_EQ(mailbox_word(STANDIN_MB_CB_CALLS / 4), 1u);
}

}  // namespace
