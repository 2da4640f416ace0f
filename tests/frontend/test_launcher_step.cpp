// Start-up's launcher step with a stand-in launcher: the seed it gets, the
// game facts, what is taken back after a launch, "settings.toml" written
// beside the executable (keeping the player's own vsync and low-latency
// input), a quit, and an unavailable launcher.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <cstdlib>

#include "frontend/host.h"
#include "frontend/launcher_handoff.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

// What the stand-in launcher saw, what it does, and what it answers.
struct Fake {
    int calls = 0;
    UserSettings seen;
    psx_launcher::GameInfo game;
    std::string name, serial, base_dir;
    int result = 0;
    void (*edit)(UserSettings &) = nullptr;
} g_fake;

int fake_show(UserSettings &s, const psx_launcher::GameInfo &game, const char *base_dir) {
    g_fake.calls++;
    g_fake.seen = s;
    g_fake.game = game;
    g_fake.name = game.name ? game.name : "(null)";
    g_fake.serial = game.serial ? game.serial : "(null)";
    g_fake.base_dir = base_dir ? base_dir : "(null)";
    if (g_fake.result == 0 && g_fake.edit) g_fake.edit(s);
    return g_fake.result;
}

class LauncherStep : public TempTree {
protected:
    WorkingValues w;
    CommandLine cmd;
    void SetUp() override {
        TempTree::SetUp();
        unsetenv("PSX_NO_LAUNCHER");
        g_fake = Fake{};
        // Working values as "game.toml" and the layers below left them.
        g_psx_frontend_renderer = 1;
        g_psx_frontend_supersampling = 2;
        g_psx_frontend_window_width = 1600;
        g_psx_frontend_antialiasing = 0;
        g_psx_frontend_texture_filter = 1;
        g_psx_frontend_crt_filter = 3;
        g_psx_fmv_auto_skip = 1;
        g_psx_turbo_loads_enabled = 1;
        g_psx_frontend_fullscreen = 1;
        g_psx_frontend_aspect_num = 16, g_psx_frontend_aspect_den = 9;
        g_psx_frontend_spu_hq = 1;
        g_psx_frontend_vsync = 0;  // the game's own, or PSX_VSYNC: not the player's
        g_psx_frontend_low_latency_input = 0;
        w.fast_boot = true;
        w.bios_hle = true;
        w.memcard_dir = root;
        w.card2_enabled = false;
        w.language = "fr";
        w.p1_device = "sdl:0";
        w.p1_mode = 2;
        w.bios = "/b/SCPH1001.BIN";
        w.card1 = "/c/one.mcd";
        w.game_name = "Tolvern";
        w.game_id = "SCES-12345";
        w.disc_crc = 0xCAFEF00Du;
        w.has_disc_crc = true;
        w.allow_hybrid = false;
        w.lock_mode = true;
        w.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
    }
    UserSettings settings_file() { return psx_config_load_user_settings(root / "settings.toml"); }
};

TEST_F(LauncherStep, SeedAndGameFacts) {
    g_fake.result = 2;
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, fake_show));
    ASSERT_EQ(g_fake.calls, 1);
    const UserSettings &s = g_fake.seen;
    struct Row {
        const char *what;
        bool has;
        int64_t value, want;
    } rows[] = {
        {"renderer", s.has_renderer, s.renderer, 1},
        {"supersampling", s.has_supersampling, s.supersampling, 2},
        {"window_width", s.has_window_width, s.window_width, 1600},
        {"antialiasing", s.has_antialiasing, s.antialiasing, 0},
        {"texture_filtering", s.has_texture_filtering, s.texture_filtering, 1},
        {"crt_filter", s.has_crt_filter, s.crt_filter, 3},
        {"auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv, 1},
        {"turbo_loads", s.has_turbo_loads, s.turbo_loads, 1},
        {"fast_boot", s.has_fast_boot, s.fast_boot, 1},
        {"bios_hle", s.has_bios_hle, s.bios_hle, 1},
        {"fullscreen", s.has_fullscreen, s.fullscreen, 1},
        {"aspect_num", s.has_aspect_ratio, s.aspect_num, 16},
        {"aspect_den", s.has_aspect_ratio, s.aspect_den, 9},
        {"spu_hq", s.has_spu_hq, s.spu_hq, 1},
        {"skip_launcher", s.has_skip_launcher, s.skip_launcher, 0},
        {"enable1", s.has_enable1, s.enable1, 1},
        {"enable2", s.has_enable2, s.enable2, 0},
        {"p1_mode", s.has_p1_mode, s.p1_mode, 2},
        {"p2_mode", s.has_p2_mode, s.p2_mode, 0},
        {"deadzone", s.has_deadzone, s.deadzone, 12000},  // the working -1 keeps "input.ini"
    };
    for (const Row &r : rows) {
        EXPECT_TRUE(r.has) << r.what;
        EXPECT_EQ(r.value, r.want) << r.what;
    }
    EXPECT_TRUE(s.has_memcard_dir && s.memcard_dir == root);
    EXPECT_TRUE(s.has_language && s.language == "fr");
    EXPECT_TRUE(s.has_p1_device && s.p1_device == "sdl:0");
    EXPECT_TRUE(s.has_p2_device && s.p2_device == "none");
    EXPECT_TRUE(s.has_bios_path && s.bios_path == "/b/SCPH1001.BIN");
    EXPECT_TRUE(s.has_card1 && s.card1 == "/c/one.mcd");
    // Empty paths stay unset; so do the two settings the launcher never shows.
    EXPECT_FALSE(s.has_disc_path);
    EXPECT_FALSE(s.has_card2);
    EXPECT_FALSE(s.has_vsync);
    EXPECT_FALSE(s.has_low_latency_input);

    EXPECT_EQ(g_fake.name, "Tolvern");
    EXPECT_EQ(g_fake.serial, "SCES-12345");
    EXPECT_EQ(g_fake.game.disc_crc32, 0xCAFEF00Du);
    EXPECT_TRUE(g_fake.game.has_disc_crc32);
    EXPECT_FALSE(g_fake.game.allow_hybrid);
    EXPECT_TRUE(g_fake.game.lock_mode);
    EXPECT_EQ(g_fake.game.locked_mode, 2);
    EXPECT_EQ(g_fake.game.languages, w.languages);
    EXPECT_EQ(g_fake.base_dir, root.string());

    // An unavailable launcher changes nothing and writes nothing.
    EXPECT_EQ(g_psx_frontend_renderer, 1);
    EXPECT_FALSE(fs::exists(root / "settings.toml"));

    // A game without a name or an id hands null texts.
    w.game_name.clear();
    w.game_id.clear();
    w.deadzone = 9000;
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, fake_show));
    EXPECT_EQ(g_fake.name, "(null)");
    EXPECT_EQ(g_fake.serial, "(null)");
    EXPECT_EQ(g_fake.seen.deadzone, 9000);
}

// The player's own vsync and low-latency input in "settings.toml" survive a
// launch; values that came from elsewhere are not added to the file.
TEST_F(LauncherStep, LaunchKeepsThePlayersVsyncAndLowLatencyInput) {
    write("settings.toml", "[video]\nvsync = \"adaptive\"\nlow_latency_input = false\n");
    const UserSettings loaded = settings_file();
    ASSERT_TRUE(loaded.has_vsync && loaded.has_low_latency_input);
    g_fake.result = 0;
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, loaded, root, w, fake_show));
    EXPECT_TRUE(g_fake.seen.has_vsync);
    EXPECT_EQ(g_fake.seen.vsync, -1);
    UserSettings saved = settings_file();
    EXPECT_TRUE(saved.has_vsync);
    EXPECT_EQ(saved.vsync, -1);
    EXPECT_TRUE(saved.has_low_latency_input);
    EXPECT_FALSE(saved.low_latency_input);
    EXPECT_EQ(g_psx_frontend_vsync, 0);  // not taken back

    // Neither in the file: the game's vsync 0 and low-latency 0 stay out of it.
    fs::remove(root / "settings.toml");
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, fake_show));
    const std::string text = slurp(root / "settings.toml");
    EXPECT_EQ(text.find("vsync"), std::string::npos) << text;
    EXPECT_EQ(text.find("low_latency_input"), std::string::npos) << text;
    saved = settings_file();
    EXPECT_TRUE(saved.has_renderer);
    EXPECT_EQ(saved.renderer, 1);
    EXPECT_EQ(saved.aspect_num, 16);
}

// After a launch the launcher's choices stand; the card folder, vsync,
// low-latency input and skip-launcher are not taken back.
TEST_F(LauncherStep, LaunchTakesBackTheLaunchersChoices) {
    g_fake.result = 0;
    g_fake.edit = [](UserSettings &s) {
        s.renderer = 0;
        s.supersampling = 4;
        s.window_width = 1024;
        s.antialiasing = true;
        s.aspect_num = 4, s.aspect_den = 3;
        s.fast_boot = false;
        s.enable2 = true;
        s.p2_device = "keyboard";
        s.p2_mode = 1;
        s.has_disc_path = true, s.disc_path = "/d/game.cue";
        s.language = "en";
        s.deadzone = 5000;
        s.memcard_dir = "/elsewhere";
        s.skip_launcher = true;
        s.has_vsync = true, s.vsync = 1;
        s.has_low_latency_input = true, s.low_latency_input = true;
    };
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, fake_show));
    EXPECT_EQ(g_psx_frontend_renderer, 0);
    EXPECT_EQ(g_psx_frontend_supersampling, 4);
    EXPECT_EQ(g_psx_frontend_window_width, 1024);
    EXPECT_EQ(g_psx_frontend_antialiasing, 1);
    EXPECT_EQ(g_psx_frontend_aspect_num * 10 + g_psx_frontend_aspect_den, 43);
    EXPECT_FALSE(w.fast_boot);
    EXPECT_TRUE(w.card2_enabled);
    EXPECT_EQ(w.p2_device, "keyboard");
    EXPECT_EQ(w.p2_mode, 1);
    EXPECT_EQ(w.disc, "/d/game.cue");
    EXPECT_EQ(w.language, "en");
    EXPECT_EQ(w.deadzone, 5000);
    EXPECT_EQ(w.memcard_dir, root);
    EXPECT_FALSE(w.skip_launcher);
    EXPECT_EQ(g_psx_frontend_vsync, 0);
    EXPECT_EQ(g_psx_frontend_low_latency_input, 0);
    // The record is written as the launcher left it.
    const UserSettings saved = settings_file();
    EXPECT_EQ(saved.disc_path, "/d/game.cue");
    EXPECT_TRUE(saved.skip_launcher);
    EXPECT_EQ(saved.vsync, 1);
}

TEST_F(LauncherStep, QuitEndsStartUpAndWritesNothing) {
    g_fake.result = 1;
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, fake_show));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "corvane: launcher closed; exiting.\n");
    EXPECT_FALSE(fs::exists(root / "settings.toml"));
    EXPECT_EQ(g_psx_frontend_renderer, 1);
}

// When the launcher is not wanted it is not shown; "--launcher" shows it
// over every reason to skip it.
TEST_F(LauncherStep, DecisionGatesTheLauncher) {
    struct Row {
        std::vector<const char *> args;
        const char *no_launcher_env;
        bool skip_setting;
        int calls;
    } rows[] = {
        {{"--no-launcher"}, nullptr, false, 0},
        {{"--headless"}, nullptr, false, 0},
        {{}, "0", false, 0},  // PSX_NO_LAUNCHER present with any value
        {{}, "", false, 0},
        {{}, nullptr, true, 0},  // the skip-launcher setting
        {{"--launcher", "--headless"}, "1", true, 1},
        {{}, nullptr, false, 1},
    };
    for (const Row &r : rows) {
        std::vector<const char *> argv = {"corvane"};
        argv.insert(argv.end(), r.args.begin(), r.args.end());
        const CommandLine c = psx_frontend_parse_command_line(static_cast<int>(argv.size()), argv.data());
        if (r.no_launcher_env) setenv("PSX_NO_LAUNCHER", r.no_launcher_env, 1);
        else unsetenv("PSX_NO_LAUNCHER");
        w.skip_launcher = r.skip_setting;
        g_fake = Fake{};
        g_fake.result = 2;
        EXPECT_TRUE(psx_frontend_launcher_step(c, UserSettings{}, root, w, fake_show));
        EXPECT_EQ(g_fake.calls, r.calls) << r.args.size() << " " << (r.no_launcher_env ? r.no_launcher_env : "-");
    }
    unsetenv("PSX_NO_LAUNCHER");
}

// Without a window that takes an OpenGL context (SDL's dummy video driver
// has none), showing the launcher is "unavailable" and leaves the settings
// alone.
TEST_F(LauncherStep, WithoutItsWindowTheLauncherIsUnavailable) {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
#if defined(__SANITIZE_ADDRESS__)
    // The failed window set-up loads and unloads the GL driver, whose
    // allocations the leak checker cannot name once it is gone.
    __lsan_disable();
#endif
    UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    const psx_launcher::GameInfo game;
    EXPECT_EQ(psx_frontend_launcher_show(s, game, root.c_str()), 2);
    EXPECT_EQ(s.renderer, 1);
    EXPECT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w));
#if defined(__SANITIZE_ADDRESS__)
    __lsan_enable();
#endif
    EXPECT_FALSE(fs::exists(root / "settings.toml"));
}

}  // namespace
