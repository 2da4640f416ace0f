// The benchmark's guest workload agrees translated and interpreted.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/recomp/harness.h"

using namespace recomp_test;

TEST(Workload, TranslatedMatchesInterpreted) {
    const Program p = load_program(RECOMP_DIR, "recomp_workload");
    ASSERT_NE(p.at("_start"), 0u);
    uint64_t cycles = 0;
    const std::string diff = differential(p, p.at("_start"), nullptr, &cycles, [](CpuContext &ctx) { ctx.gpr[4] = 500; });
    EXPECT_EQ(diff, "");
    // 500 iterations of 20 or 22 instructions each: at least 10000 cycles.
    EXPECT_GT(cycles, 10000u);
    if (diff.empty()) std::printf("workload: translated == interpreted (cycles %llu)\n", (unsigned long long)cycles);
}
