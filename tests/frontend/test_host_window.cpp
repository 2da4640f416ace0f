// Window set-up's sizes, flags and titles, and the staging buffer's room
// for a native-wide frame.
#include <gtest/gtest.h>

#include "frontend/host.h"

namespace {

TEST(HostWindow, GameWindowSizes) {
    struct Row {
        int32_t requested, num, den, usable_w, usable_h, w, h;
    } rows[] = {
        {320, 4, 3, 0, 0, 640, 480},           // below 640: 640, no bounds known
        {1280, 4, 3, 0, 0, 1280, 960},         // unclipped without bounds
        {3840, 4, 3, 1920, 1040, 1386, 1039},  // height-limited: 1040*4/3, then *3/4
        {1280, 4, 3, 1920, 1080, 1280, 960},
        {3840, 16, 9, 1920, 1080, 1920, 1080},  // width-limited at 16:9
        {1280, 16, 9, 0, 0, 1280, 720},
    };
    for (const Row &r : rows) {
        const HostWindowSize s = psx_frontend_game_window_size(r.requested, r.num, r.den, r.usable_w, r.usable_h);
        EXPECT_EQ(s.w, r.w) << r.requested << " " << r.num << ":" << r.den;
        EXPECT_EQ(s.h, r.h) << r.requested << " " << r.num << ":" << r.den;
    }
}

TEST(HostWindow, LauncherSizeAndTitle) {
    HostWindowSize s = psx_frontend_launcher_window_size(640, 0, 0);
    EXPECT_EQ(s.w, 1280);
    EXPECT_EQ(s.h, 960);
    s = psx_frontend_launcher_window_size(1280, 1920, 1040);  // 960 fits in 1040
    EXPECT_EQ(s.w, 1280);
    EXPECT_EQ(s.h, 960);
    s = psx_frontend_launcher_window_size(1280, 1024, 700);  // 1024 wide gives 768 > 700: 933 x 699
    EXPECT_EQ(s.w, 933);
    EXPECT_EQ(s.h, 699);
    EXPECT_EQ(psx_frontend_launcher_title(""), "PSX - Launcher");
    EXPECT_EQ(psx_frontend_launcher_title("Tolvern"), "Tolvern - Launcher");
}

TEST(HostWindow, FlagsAndLogicalWidth) {
    // Shown 0x4 and resizable 0x20; OpenGL 0x2; desktop fullscreen 0x1001.
    EXPECT_EQ(psx_frontend_window_flags(0, 0), 0x24u);
    EXPECT_EQ(psx_frontend_window_flags(1, 0), 0x26u);
    EXPECT_EQ(psx_frontend_window_flags(0, 1), 0x1025u);
    EXPECT_EQ(psx_frontend_window_flags(1, 1), 0x1027u);
    EXPECT_EQ(psx_frontend_window_flags(2, 0), 0x24u);  // only renderer 1 asks for OpenGL
    EXPECT_EQ(psx_frontend_logical_width_for(4, 3, 1), 640);
    EXPECT_EQ(psx_frontend_logical_width_for(16, 9, 2), 1706);  // 16*2*480/9
    EXPECT_EQ(psx_frontend_logical_width_for(16, 9, 1), 853);
}

TEST(HostWindow, WideMarginOfA640Display) {
    // (4*den + (3*num - 4*den)*640) / (8*den): 7716/72 at 16:9.
    EXPECT_EQ(psx_frontend_wide_margin_640(16, 9), 107);
    EXPECT_EQ(psx_frontend_wide_margin_640(4, 3), 0);
    EXPECT_EQ(psx_frontend_wide_margin_640(5, 4), 0);  // narrower than 4:3
    EXPECT_EQ(psx_frontend_wide_margin_640(16, 10), 64);  // (40 + 8*640) / 80 = 5160 / 80
}

}  // namespace
