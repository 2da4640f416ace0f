// An unknown GTE command is fatal: one crash line naming it, status 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/crash_file.h"
#include "tests/core/test_gte.h"

using namespace gte_test;

namespace {

std::string read_file(const char *path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

TEST(GteFatalDeathTest, UnknownCommandWritesCrashLine) {
    test_support::use_private_cwd();
    const struct {
        uint32_t word;
        const char *line;
    } cases[] = {
        {0x0000000, "GTE: unknown command 0x00 (command word 0x0000000)\n"},
        // 0x1A has a latency entry but is no command; the sf bit is part of the word.
        {0x008001A, "GTE: unknown command 0x1A (command word 0x008001A)\n"},
        {0x1F0003C, "GTE: unknown command 0x3C (command word 0x1F0003C)\n"},
        // Bits above the low 25 are not part of the command word.
        {0xFE00002F, "GTE: unknown command 0x2F (command word 0x000002F)\n"},
    };
    for (const auto &c : cases) {
        std::remove("psx_crash.txt");
        EXPECT_EXIT(
            {
                CpuContext ctx;
                zero(ctx);
                psx_gte_execute(&ctx, c.word);
            },
            ::testing::ExitedWithCode(1), "GTE: unknown command");
        EXPECT_EQ(read_file("psx_crash.txt"), c.line);
    }
}

}  // namespace
