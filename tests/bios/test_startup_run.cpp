// The program's entry end to end: the executable with the stand-in BIOS and
// vblank120 translated in, copied into a scratch folder that is also the
// working folder (its ".gitignore" stops the root walk there).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/disc_kit.h"

namespace fs = std::filesystem;

namespace {

struct ProgramRun {
    int status = -1;
    std::string out;
    int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    bool has(const std::string &s) const { return out.find(s) != std::string::npos; }
};

std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void write(const fs::path &p, const std::string &text) { std::ofstream(p, std::ios::binary) << text; }

struct Scratch {
    fs::path dir;
    std::string bios = STANDIN_BIOS_DIR "/standin_vblank120_bios.rom";
    Scratch() {
        dir = disc_kit::make_temp_dir();
        write(dir / ".gitignore", "");
        fs::copy_file(CORVANE_VBLANK120, dir / "corvane");
        fs::permissions(dir / "corvane", fs::perms::owner_all);
    }
    ~Scratch() { disc_kit::remove_tree(dir.string()); }
    // env is a prefix of assignments; headless unless windowed.
    ProgramRun run(const std::string &args, const std::string &env = "", bool headless = true) const {
        const std::string cmd = "cd '" + dir.string() + "' && " + env + " ./corvane " + args +
                                (headless ? " --headless" : "") + " 2>&1";
        ProgramRun r;
        FILE *p = popen(cmd.c_str(), "r");
        if (!p) return r;
        char buf[512];
        while (std::fgets(buf, sizeof buf, p)) r.out += buf;
        r.status = pclose(p);
        return r;
    }
    // The game's configuration with extra lines and a first disc.
    std::string game(const std::string &extra, const std::string &disc) const {
        std::string toml = slurp(STANDIN_BIOS_DIR "/standin_vblank120.toml");
        toml.insert(toml.find("[game]\n") + 7, disc.empty() ? "" : "discs = [\"" + disc + "\"]\n");
        write(dir / "game.toml", toml + "\n" + extra);
        return (dir / "game.toml").string();
    }
};

// Game configuration, then "settings.toml", then the command line.
TEST(StartupRun, SettingsPrecedenceShowsInTheLog) {
    Scratch s;
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(s.dir.string(), &kit));
    const std::string game = s.game(
        "[runtime]\ndisc_speed = \"2x\"\ninstant_max_per_frame = 8\nbios_hle = false\n"
        "[video]\nrenderer = \"opengl\"\naspect_ratio = \"16:9\"\ncrt_filter = \"composite\"\n"
        "texture_filtering = \"bilinear\"\n",
        kit.cue);
    const std::string args = s.bios + " --game " + game;
    ProgramRun r = s.run(args);
    EXPECT_EQ(r.code(), 0) << r.out;
    for (const char *line : {"corvane: renderer backend requested: opengl\n",
                             "corvane: widescreen 16:9 (native-wide, present 1:1; engages at game entry)\n",
                             "corvane: supersampling 1x (antialiasing on, texture filter bilinear)\n",
                             "corvane: screen-colour model composite\n",
                             "corvane: disc_speed=2x (applied post-BIOS, instant budget 8/frame)\n",
                             "bios_boot=LLE (real intro)\n"})
        EXPECT_TRUE(r.has(line)) << line << r.out;

    write(s.dir / "settings.toml", "[video]\nrenderer = \"software\"\naspect_ratio = \"21:9\"\n"
                                   "crt_filter = \"trinitron\"\ntexture_filtering = \"nearest\"\nbios_hle = true\n");
    r = s.run(args);
    EXPECT_EQ(r.code(), 0) << r.out;
    for (const char *line : {"corvane: renderer backend requested: software\n",
                             "corvane: widescreen 21:9 (native-wide, present 1:1; engages at game entry)\n",
                             "corvane: screen-colour model trinitron\n", "bios_boot=HLE (shell skipped)\n"})
        EXPECT_TRUE(r.has(line)) << line << r.out;
    EXPECT_FALSE(r.has("corvane: supersampling")) << r.out;

    r = s.run(args + " --renderer vulkan", "PSX_BIOS_HLE=0");
    EXPECT_TRUE(r.has("corvane: Vulkan renderer is not available in this build (PSX_ENABLE_VULKAN=OFF); using "
                      "OpenGL instead.\n"))
        << r.out;
    EXPECT_TRUE(r.has("corvane: renderer backend requested: opengl\n")) << r.out;
    EXPECT_TRUE(r.has("bios_boot=LLE (real intro)\n")) << r.out;

    // A BIOS on the command line beats [bios] path of the settings.
    write(s.dir / "settings.toml", "[bios]\npath = \"/nonexistent/other.bin\"\n");
    r = s.run(args);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("corvane runtime: loading BIOS from " + s.bios + "\n")) << r.out;
}

// The exit trace: the context at the end and 40 stack words around sp.
TEST(StartupRun, ExitTraceAndExitHalt) {
    Scratch s;
    ProgramRun r = s.run(s.bios + " --frobnicate");
    ASSERT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("corvane: ignoring unknown option '--frobnicate'\n")) << r.out;
    const nlohmann::json j = nlohmann::json::parse(slurp(s.dir / "psx_cps_exit_trace.json"));
    EXPECT_EQ(j["final_pc"], "0x00000000");
    EXPECT_EQ(j["final_sp"], "0x801FFF00");
    EXPECT_EQ(j["fntrace_seq"], 0);
    EXPECT_TRUE(j["tail"].empty());
    ASSERT_EQ(j["stack"].size(), 40u);
    // (0x801FFF00 - 64) & ~3 = 0x801FFEC0, then every 4 bytes.
    EXPECT_EQ(j["stack"][0]["addr"], "0x801FFEC0");
    EXPECT_EQ(j["stack"][39]["addr"], "0x801FFF5C");

    fs::remove(s.dir / "psx_cps_exit_trace.json");
    r = s.run(s.bios, "PSX_EXIT_HALT=0");
    EXPECT_EQ(r.code(), 0) << r.out;
    fs::remove(s.dir / "psx_cps_exit_trace.json");
    r = s.run(s.bios, "PSX_EXIT_HALT=1");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(fs::exists(s.dir / "psx_cps_exit_trace.json"));
}

TEST(StartupRun, MissingOrOddInputs) {
    Scratch s;
    const std::string dash = "\xE2\x80\x94";
    ProgramRun r = s.run("/nonexistent/bios.bin");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has("Step 1 of 2 " + dash + " PlayStation BIOS")) << r.out;
    EXPECT_TRUE(r.has("corvane: headless " + dash + " cannot prompt for 'Corvane " + dash +
                      " Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)'")) << r.out;
    EXPECT_TRUE(r.has("corvane: no BIOS selected; exiting.\n")) << r.out;

    write(s.dir / "small.bin", std::string(512, 'x'));
    r = s.run("small.bin");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_EQ(r.out.find("BIOS Warning: The selected BIOS is not 512 KiB."), r.out.find("BIOS Warning")) << r.out;

    // The stand-in BIOS is not the validated image: one warning, and it runs.
    r = s.run(s.bios);
    EXPECT_EQ(r.code(), 0) << r.out;
    const size_t w = r.out.find("BIOS Warning: The selected BIOS CRC32 is ");
    EXPECT_NE(w, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("BIOS Warning", w + 1), std::string::npos) << r.out;

    r = s.run(s.bios + " --game nowhere/game.toml");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has("corvane: failed to load --game nowhere/game.toml: game config not found: " +
                      (s.dir / "nowhere/game.toml").string()))
        << r.out;

    // A game whose disc is missing asks for it (Step 2), refused headless.
    const std::string game = s.game("", (s.dir / "gone.cue").string());
    r = s.run(s.bios + " --game " + game);
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has("Step 2 of 2 " + dash + " game disc image")) << r.out;
    EXPECT_TRUE(r.has("corvane: no disc image selected; exiting.\n")) << r.out;

    // Zeros as the disc: warned about, run anyway.
    write(s.dir / "zeros.bin", std::string(20 * 2352, '\0'));
    r = s.run(s.bios + " --game " + game + " --disc zeros.bin");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("Disc Image Warning: ")) << r.out;

    // The text-image guard reads regular files only: an executable that is a
    // FIFO arms nothing and never hangs start-up.
    {
        ASSERT_EQ(mkfifo((s.dir / "fifo.exe").c_str(), 0600), 0);
        std::string toml = slurp(game);
        const size_t at = toml.find("exe = ");
        toml.replace(at, toml.find('\n', at) - at, "exe = \"" + (s.dir / "fifo.exe").string() + "\"");
        write(s.dir / "fifo_game.toml", toml);
        r = s.run(s.bios + " --game fifo_game.toml --disc zeros.bin");
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_FALSE(r.has("text image guard armed")) << r.out;
    }

    // A bad game_options.toml is ignored.
    write(s.dir / "game_options.toml", "[[option\n");
    r = s.run(s.bios + " --game " + game + " --disc zeros.bin");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("corvane: game_options.toml ignored: ")) << r.out;
}

// A game id that is no plain file name never places the options file
// outside the card folder.
TEST(StartupRun, GameIdThatIsNoFileNameSavesOptionsAsGame) {
    Scratch s;
    write(s.dir / "zeros.bin", std::string(20 * 2352, '\0'));
    write(s.dir / "game_options.toml", "[[option]]\nname = \"music\"\naddr = \"0x800A0000\"\nsize = 1\n");
    for (const char *id : {"../evil", "a/b", "..", "c\\\\d"}) {
        std::string toml = slurp(STANDIN_BIOS_DIR "/standin_vblank120.toml");
        toml.insert(toml.find("[game]\n") + 7, std::string("id = \"") + id + "\"\n");
        write(s.dir / "game.toml", toml);
        const ProgramRun r = s.run(s.bios + " --game game.toml --disc zeros.bin");
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_TRUE(r.has("corvane: game options persistence armed (1 field(s)) -> " + (s.dir / "game.options").string() +
                          "\n"))
            << id << "\n" << r.out;
    }
    EXPECT_FALSE(fs::exists(s.dir.parent_path() / "evil.options"));
}

// Windowed, a fake zenity first on PATH chooses the BIOS; the next run
// takes it from bios.cfg and asks nothing.
TEST(StartupRun, BiosFromTheChooserIsRemembered) {
    Scratch s;
    const fs::path log = s.dir / "argv.txt";
    fs::create_directory(s.dir / "bin");
    write(s.dir / "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                    "'; done\ncase \"$1\" in --file-selection) echo '" + s.bios + "';; esac\n");
    fs::permissions(s.dir / "bin/zenity", fs::perms::owner_all);
    const std::string env = "DISPLAY=:99 PATH='" + (s.dir / "bin").string() + ":/usr/bin:/bin'";
    ProgramRun r = s.run("--no-launcher /nonexistent/bios.bin", env, false);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(slurp(log).find("\n--title=Corvane \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS "
                                "(SCPH1001.BIN)\n") != std::string::npos)
        << slurp(log);
    EXPECT_EQ(slurp(s.dir / "bios.cfg"), s.bios + "\n");
    fs::remove(log);
    r = s.run("--no-launcher /nonexistent/bios.bin", env, false);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_FALSE(fs::exists(log));

    // A game name full of shell syntax reaches the disc prompt's title as
    // one argument, verbatim, and runs nothing; the chooser's cancel ends
    // the run.
    const std::string name = "$(touch P1)`touch P2`;touch P3";
    std::string toml = slurp(STANDIN_BIOS_DIR "/standin_vblank120.toml");
    const size_t at = toml.find("name = ");
    toml.replace(at, toml.find('\n', at) - at, "name = '" + name + "'\ndiscs = [\"gone.cue\"]");
    write(s.dir / "game.toml", toml);
    write(s.dir / "bin/zenity", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() +
                                    "'; done\nexit 1\n");
    r = s.run("--no-launcher --game game.toml " + s.bios, env, false);
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has("corvane: no disc image selected; exiting.\n")) << r.out;
    EXPECT_NE(slurp(log).find("\n--title=" + name + " \xE2\x80\x94 Step 2 of 2: select " + name +
                              " disc image (.cue / .bin / .iso)\n"),
              std::string::npos)
        << slurp(log);
    for (const char *p : {"P1", "P2", "P3"}) EXPECT_FALSE(fs::exists(s.dir / p)) << p;
}

}  // namespace
