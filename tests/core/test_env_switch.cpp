// The one rule for environment switches: unset keeps the switch's default,
// "0" or an empty value is off, anything else is on; read once into a cache.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/env_switch.h"

namespace {

TEST(EnvSwitch, OneRuleForOff) {
    struct Row {
        const char *value;  // null: unset
        int if_unset;
        int want;
    } rows[] = {
        {nullptr, 0, 0}, {nullptr, 1, 1}, {nullptr, 2, 2},  // unset: the switch's own default
        {"", 1, 0},      {"0", 1, 0},                        // off, whatever the default
        {"1", 0, 1},     {"yes", 0, 1}, {"00", 0, 1}, {"0x", 0, 1}, {" 0", 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        if (r.value) setenv("PSX_TEST_SWITCH", r.value, 1);
        else unsetenv("PSX_TEST_SWITCH");
        EXPECT_EQ(psx_env_switch_read("PSX_TEST_SWITCH", r.if_unset), r.want);
    }
}

TEST(EnvSwitch, ReadOnceOnFirstUse) {
    setenv("PSX_TEST_SWITCH", "0", 1);
    int cache = -1;
    EXPECT_FALSE(psx_env_switch(&cache, "PSX_TEST_SWITCH", true));
    EXPECT_EQ(cache, 0);
    setenv("PSX_TEST_SWITCH", "1", 1);
    EXPECT_FALSE(psx_env_switch(&cache, "PSX_TEST_SWITCH", true));  // cached
    unsetenv("PSX_TEST_SWITCH");
    int fresh = -1;
    EXPECT_TRUE(psx_env_switch(&fresh, "PSX_TEST_SWITCH", true));
    int fresh_off = -1;
    EXPECT_FALSE(psx_env_switch(&fresh_off, "PSX_TEST_SWITCH", false));
}

}  // namespace
