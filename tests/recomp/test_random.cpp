// Seeded random programs: every one agrees translated and interpreted.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/recomp/harness.h"

using namespace recomp_test;

TEST(RandomPrograms, TranslatedMatchesInterpreted) {
    const Program p = load_program(RECOMP_DIR, "recomp_random");
    ASSERT_FALSE(p.text.empty());
    std::vector<std::string> names;
    for (int n = 0; n < RECOMP_RANDOM_COUNT; n++) {
        char name[32];
        // Zero-padded to three digits, so n = 7 gives rand_007_main; the same string is the key
        // for the symbol lookup and for the reference outcome.
        std::snprintf(name, sizeof name, "rand_%03d_main", n);
        names.push_back(name);
    }
    const std::map<std::string, Outcome> ref = run_reference(RECOMP_DIR, "recomp_random", names);
    int mismatches = 0, ran = 0;
    uint64_t cycles = 0;
    for (const std::string &name : names) {
        const uint32_t entry = p.at(name);
        ASSERT_NE(entry, 0u) << name;
        auto it = ref.find(name);
        // A program without a reference outcome counts as a mismatch but not as run, and the loop
        // goes on; a missing symbol above ends the whole test.
        if (it == ref.end()) {
            mismatches++;
            ADD_FAILURE() << name << ": the interpreted reference did not run it";
            continue;
        }
        uint64_t c = 0;
        const std::string diff = differential(p, entry, &it->second, &c);
        ran++;
        cycles += c;
        if (!diff.empty()) {
            mismatches++;
            ADD_FAILURE() << name << ": " << diff;
        }
    }
    std::printf("random programs: %d run, %d mismatches (%llu cycles in all)\n", ran, mismatches, (unsigned long long)cycles);
    EXPECT_EQ(mismatches, 0);
    // With no programs the loop would leave mismatches at 0 and pass, so a minimum number of
    // completed comparisons is required too.
    EXPECT_GE(ran, 300);
}
