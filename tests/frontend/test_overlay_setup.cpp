// The overlay tier's set-up at start-up: the log lines, and the outside
// compiler's command. The bundled tool chain's command is an argument vector
// run without a shell, so a folder named with shell syntax runs nothing.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/psx_core.h"
#include "frontend/overlay_setup.h"
#include "overlay/overlay.h"
#include "tests/support/temp_tree.h"

extern char **environ;

namespace fs = std::filesystem;

namespace {

std::vector<std::string> configured_argv() {
    std::vector<std::string> v;
    for (const char *const *a = psx_overlay_autocompile_argv(); *a; a++) v.push_back(*a);
    return v;
}

class OverlaySetup : public TempTree {
protected:
    GameConfig cfg;
    fs::path exe;  // the executable's folder
    void SetUp() override {
        TempTree::SetUp();
        unsetenv("PSX_OVERLAY_BACKEND");
        cfg.id = "SCES-12345";
        cfg.runtime.overlay_cache = true;
        cfg.base_dir = root;
    }
    std::string setup() {
        ::testing::internal::CaptureStdout();
        psx_frontend_overlay_setup(cfg, exe, (root / "game.toml").string());
        return ::testing::internal::GetCapturedStdout();
    }
};

TEST_F(OverlaySetup, BundledToolChainIsAnArgumentVectorThatNoShellReads) {
    // Every shell metacharacter that could start a command, in the folder
    // the executable sits in.
    exe = root / "x $(touch P1) `touch P2`;touch P3|touch P4 &touch P5 'q\" $HOME";
    const fs::path log = root / "argv.txt";
    write((exe / "corvane-game").lexically_relative(root).string(),
          "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n");
    fs::permissions(exe / "corvane-game", fs::perms::owner_all);
    // A g++ on PATH (found, never run here).
    write("bin/g++", "#!/bin/sh\nexit 1\n");
    fs::permissions(root / "bin" / "g++", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", ("::" + (root / "missing").string() + ":" + (root / "bin").string()).c_str(), 1);
    cfg.runtime.overlay_backend = "tcc";
    cfg.runtime.overlay_native_block = {0x80010000u, 0x80020000u};

    const std::string out = setup();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(out, "corvane: overlay native blocklist seeded with 2 entries\n"
                   "corvane: tcc tier using bundled toolchain (" + exe.string() + ")\n"
                   "corvane: overlay autocompile enabled (tcc); cache=" + (exe / "cache").string() + "\n");
    std::vector<std::string> want = {(exe / "corvane-game").string(),
                                     "overlay",
                                     "--captures",
                                     (exe / "overlay_captures.json").string(),
                                     "--game-toml",
                                     (root / "game.toml").string(),
                                     "--out-dir",
                                     (exe / "cache").string()};
    if (g_psx_gen_cps) want.push_back("--cps");
    for (const char *a : {"--flavor", "tcc"}) want.push_back(a);
    ASSERT_EQ(configured_argv(), want);
    EXPECT_EQ(std::string(psx_overlay_autocompile_working_dir()), root.string());

    // Run as the runner runs it: posix_spawnp, in the game's folder. The
    // compiler sees each path whole, and nothing else ran.
    pid_t pid = -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const char *const *argv = psx_overlay_autocompile_argv();
    ASSERT_EQ(posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char *const *>(argv), environ), 0);
    posix_spawn_file_actions_destroy(&fa);
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::string lines;
    for (size_t i = 1; i < want.size(); i++) lines += want[i] + "\n";
    EXPECT_EQ(slurp(log), lines);
    for (const char *p : {"P1", "P2", "P3", "P4", "P5"}) {
        EXPECT_FALSE(fs::exists(root / p)) << p;
        EXPECT_FALSE(fs::exists(fs::current_path() / p)) << p;
    }
}

// Without corvane-game beside the executable the tcc tier has no command;
// one blocked address reads "entry".
TEST_F(OverlaySetup, TccWithoutBundledToolChain) {
    exe = root;
    cfg.runtime.overlay_backend = "tcc";
    cfg.runtime.overlay_native_block = {0x80010000u};
    EXPECT_EQ(setup(), "corvane: overlay native blocklist seeded with 1 entry\n"
                       "corvane: tcc tier active but no bundled toolchain at " + root.string() +
                           " (overlay gaps -> interpreter)\n");
    EXPECT_EQ(psx_overlay_autocompile_configured(), 0);
    EXPECT_EQ(psx_overlay_autocompile_argv()[0], nullptr);
}

// corvane-game is there but no g++ is on PATH (an empty entry, a missing
// folder, a folder without it, a g++ that is not executable): the line, and
// no command; the interpreter keeps the overlay code.
TEST_F(OverlaySetup, OverlayCompilerWithoutGxxOnPath) {
    exe = root;
    write("corvane-game", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "corvane-game", fs::perms::owner_all);
    write("bin/g++", "not a program\n");
    fs::permissions(root / "bin" / "g++", fs::perms::owner_read | fs::perms::owner_write);
    cfg.runtime.overlay_backend = "tcc";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (":" + (root / "missing").string() + "::" + (root / "bin").string() + ":").c_str(), 1);
    const std::string out = setup();
    setenv("PATH", path.c_str(), 1);
    EXPECT_EQ(out, "corvane: overlay compiler needs g++ on PATH; none found (overlay gaps -> interpreter)\n");
    EXPECT_EQ(psx_overlay_autocompile_configured(), 0);
    EXPECT_EQ(psx_overlay_autocompile_argv()[0], nullptr);
}


// The runner starts the compiler in the game's folder: a configuration path
// given relative to the working folder reaches it absolute.
TEST_F(OverlaySetup, BundledCommandTakesTheConfigurationAbsolute) {
    exe = root;
    write("corvane-game", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "corvane-game", fs::perms::owner_all);
    write("bin/g++", "#!/bin/sh\nexit 0\n");
    fs::permissions(root / "bin" / "g++", fs::perms::owner_all);
    cfg.runtime.overlay_backend = "tcc";
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", (root / "bin").c_str(), 1);
    ::testing::internal::CaptureStdout();
    psx_frontend_overlay_setup(cfg, exe, "games/x/game.toml");
    ::testing::internal::GetCapturedStdout();
    setenv("PATH", path.c_str(), 1);
    const std::vector<std::string> argv = configured_argv();
    ASSERT_GE(argv.size(), 6u);
    EXPECT_EQ(argv[4], "--game-toml");
    EXPECT_EQ(argv[5], (fs::current_path() / "games/x/game.toml").string());
}

// A command the game's configuration spells out is its author's command
// line: the shell runs it as written.
TEST_F(OverlaySetup, ConfiguredCommandLines) {
    exe = root;
    struct Row {
        const char *backend, *env;
        bool tcc_cmd;
        const char *kind;
    } rows[] = {
        {"gcc", nullptr, false, "gcc"},
        {"tcc", nullptr, true, "tcc"},
        {"", "tcc", true, "tcc"},  // PSX_OVERLAY_BACKEND over the configured auto
    };
    for (const Row &r : rows) {
        if (r.env) setenv("PSX_OVERLAY_BACKEND", r.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        cfg.runtime.overlay_backend = r.backend;
        cfg.runtime.overlay_autocompile_cmd = "make -C overlays";
        if (r.tcc_cmd) cfg.runtime.overlay_autocompile_cmd_tcc = "./build_tcc.sh \"a b\"";
        else cfg.runtime.overlay_autocompile_cmd_tcc.reset();
        EXPECT_EQ(setup(), std::string("corvane: overlay autocompile enabled (") + r.kind +
                               "); cache=" + (root / "cache").string() + "\n")
            << r.backend;
        const std::vector<std::string> want = {"/bin/sh", "-c",
                                               r.tcc_cmd ? "./build_tcc.sh \"a b\"" : "make -C overlays"};
        EXPECT_EQ(configured_argv(), want) << r.backend;
    }
    unsetenv("PSX_OVERLAY_BACKEND");
}

TEST(OverlayBackend, Resolution) {
    struct Row {
        const char *configured, *env;
        int32_t gcc, kind;
    } rows[] = {
        {nullptr, nullptr, 1, 1}, {nullptr, nullptr, 0, 3}, {"gcc", nullptr, 0, 1},      {"sljit", nullptr, 1, 2},
        {"tcc", nullptr, 1, 3},   {"auto-no-gcc", nullptr, 1, 3}, {"bogus", nullptr, 1, 1},
        {"gcc", "sljit", 1, 2},   {"sljit", "auto", 0, 3},  {"sljit", "auto", 1, 1},     {"gcc", "auto-no-gcc", 1, 3},
        {"sljit", "bogus", 1, 2}, {"tcc", "", 1, 3},
    };
    for (const Row &r : rows) {
        if (r.env) setenv("PSX_OVERLAY_BACKEND", r.env, 1);
        else unsetenv("PSX_OVERLAY_BACKEND");
        EXPECT_EQ(psx_overlay_backend_resolve(r.configured, r.gcc), r.kind)
            << (r.configured ? r.configured : "(null)") << " " << (r.env ? r.env : "-") << " " << r.gcc;
    }
    unsetenv("PSX_OVERLAY_BACKEND");
    const char *names[] = {"auto", "gcc", "sljit", "tcc", "auto-no-gcc", "auto"};
    for (int k = 0; k < 6; k++) EXPECT_STREQ(psx_overlay_backend_name(k), names[k]);
}

}  // namespace
