// Rendered audio kept for a reviewer: with CORVANE_TEST_WAV_DIR set, a test
// writes what it rendered as a 44100 Hz 16-bit stereo WAV file named after
// the test, as CORVANE_TEST_PNG_DIR keeps scenes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace test_support {

inline void wav_dump(const std::vector<int16_t> &interleaved, const char *suffix = "") {
    const char *dir = std::getenv("CORVANE_TEST_WAV_DIR");
    if (!dir || !*dir || interleaved.empty()) return;
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + suffix;
    for (char &ch : name)
        if (ch == '/') ch = '_';
    const std::string path = std::string(dir) + "/" + name + ".wav";
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    const uint32_t data = (uint32_t)(interleaved.size() * 2);
    auto u32 = [&](uint32_t v) { for (int k = 0; k < 4; k++) std::fputc((int)(v >> (8 * k)) & 0xFF, f); };
    auto u16 = [&](uint32_t v) { for (int k = 0; k < 2; k++) std::fputc((int)(v >> (8 * k)) & 0xFF, f); };
    std::fputs("RIFF", f);
    u32(36 + data);
    std::fputs("WAVEfmt ", f);
    u32(16);
    u16(1);          // PCM
    u16(2);          // stereo
    u32(44100);
    u32(44100 * 4);  // bytes per second
    u16(4);          // bytes per frame
    u16(16);
    std::fputs("data", f);
    u32(data);
    for (int16_t s : interleaved) u16((uint16_t)s);
    EXPECT_EQ(std::fclose(f), 0) << path;
}

}  // namespace test_support
