#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "core/traps.h"

TEST(CrashFatalDeathTest, WritesOneLineAndExitsWithStatus1) {
    const std::string dir = ::testing::TempDir() + "corvane_crash_" + std::to_string(getpid());
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    {
        std::ofstream old("psx_crash.txt");
        old << "an older crash line\nand more\n";
    }
    EXPECT_EXIT(psx_crash_fatal("BREAK @ PC=0x80010000, code=0x00000"), ::testing::ExitedWithCode(1), "");
    std::ifstream f("psx_crash.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    EXPECT_EQ(ss.str(), "BREAK @ PC=0x80010000, code=0x00000\n");
}
