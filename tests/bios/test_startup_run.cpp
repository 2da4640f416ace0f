// The program's entry end to end: the executable with the stand-in BIOS and
// vblank120 translated in, copied into a scratch folder that is also the
// working folder (its ".gitignore" stops the root walk there).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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
    explicit Scratch(const char *program = CORVANE_VBLANK120) {
        dir = disc_kit::make_temp_dir();
        write(dir / ".gitignore", "");
        fs::copy_file(program, dir / "corvane");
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

// A run that ends before the game's entry is a failure: a 512 KiB "BIOS"
// whose reset vector returns at once. The stand-in BIOS reaches the entry.
TEST(StartupRun, EntryNeverReachedEndsWithStatusOne) {
    Scratch s;
    const std::string game = s.game("", "");
    write(s.dir / "zeros.bin", std::string(20 * 2352, '\0'));
    std::string garbage(524288, '\0');
    garbage[0] = 0x08;  // jr $zero (its delay slot a nop)
    write(s.dir / "garbage.bin", garbage);
    const std::string line = "corvane: the game's entry 0x80010000 was never reached\n";
    ProgramRun r = s.run("garbage.bin --game " + game + " --disc zeros.bin");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has(line)) << r.out;
    r = s.run(s.bios + " --game " + game + " --disc zeros.bin");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_FALSE(r.has("was never reached")) << r.out;
    // Without a game configuration there is no entry to reach.
    r = s.run("garbage.bin");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_FALSE(r.has("was never reached")) << r.out;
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
    // Windowed runs load and unload drivers (GL, sound) whose allocations the
    // leak checker cannot name once they are gone.
    const std::string env = "LSAN_OPTIONS=detect_leaks=0 DISPLAY=:99 PATH='" + (s.dir / "bin").string() + ":/usr/bin:/bin'";
    ProgramRun r = s.run("--no-launcher /nonexistent/bios.bin", env, false);
    EXPECT_EQ(r.code(), 0) << r.out;
    // SDL shows its message boxes through zenity too: the Step 1 notice,
    // then the chooser, then the stand-in's CRC warning.
    std::string calls = slurp(log);
    const size_t notice = calls.find("--icon-name\ndialog-information\n--title\nCorvane \xE2\x80\x94 PlayStation BIOS "
                                     "needed\n--text\nCorvane does not include any Sony or game files.\n");
    const size_t chooser = calls.find("--file-selection\n--title=Corvane \xE2\x80\x94 Step 1 of 2: select "
                                      "PlayStation BIOS (SCPH1001.BIN)\n");
    const size_t warning = calls.find("--icon-name\ndialog-warning\n--title\nBIOS Warning\n--text\nThe selected BIOS "
                                      "CRC32 is ");
    EXPECT_NE(notice, std::string::npos) << calls;
    EXPECT_NE(chooser, std::string::npos) << calls;
    EXPECT_NE(warning, std::string::npos) << calls;
    EXPECT_LT(notice, chooser);
    EXPECT_LT(chooser, warning);
    EXPECT_EQ(slurp(s.dir / "bios.cfg"), s.bios + "\n");
    fs::remove(log);
    // The next run asks nothing; the CRC warning shows again.
    r = s.run("--no-launcher /nonexistent/bios.bin", env, false);
    EXPECT_EQ(r.code(), 0) << r.out;
    calls = slurp(log);
    EXPECT_EQ(calls.find("--file-selection"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("Step 1 of 2"), std::string::npos) << calls;
    EXPECT_NE(calls.find("--title\nBIOS Warning\n"), std::string::npos) << calls;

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

// The executable run as a child whose pid the test holds: "executing from"
// read, a pause in which the guest reaches its wait, then the signal.
ProgramRun run_and_signal(const Scratch &s, const std::vector<std::string> &args, const std::string &env, int sig) {
    ProgramRun r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (chdir(s.dir.c_str()) != 0) _exit(126);
        if (!env.empty()) putenv(const_cast<char *>(env.c_str()));
        std::vector<char *> argv = {const_cast<char *>("./corvane")};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(const_cast<char *>("--headless"));
        argv.push_back(nullptr);
        execv("./corvane", argv.data());
        _exit(127);
    }
    close(fds[1]);
    FILE *in = fdopen(fds[0], "r");
    char buf[512];
    bool sent = false;
    while (std::fgets(buf, sizeof buf, in)) {
        r.out += buf;
        if (!sent && r.has("corvane runtime: executing from")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            kill(pid, sig);
            sent = true;
        }
    }
    std::fclose(in);
    waitpid(pid, &r.status, 0);
    return r;
}

// The symbol's address in a program's symbol file (nm's lines).
uint32_t symbol(const std::string &sym_file, const std::string &name) {
    std::ifstream in(sym_file);
    std::string addr, type, sym;
    while (in >> addr >> type >> sym)
        if (sym == name) return static_cast<uint32_t>(std::stoull(addr, nullptr, 16));
    return 0;
}

// A program that stores 7 to an option byte at opt_init and adds 1; the
// game's option declaration (0..20) names that store.
struct OptionsGame : Scratch {
    std::string rom;
    explicit OptionsGame(const char *program, const std::string &name) : Scratch(program) {
        rom = STANDIN_BIOS_DIR "/standin_" + name + "_bios.rom";
        disc_kit::KitDisc kit;
        EXPECT_TRUE(disc_kit::write_kit_disc(dir.string(), &kit));
        write(dir / "game.toml", slurp(STANDIN_BIOS_DIR "/standin_" + name + ".toml"));
        const uint32_t init = symbol(STANDIN_BIOS_DIR "/standin_" + name + ".sym", "opt_init");
        EXPECT_EQ(init, 0x80010008u);
        char text[256];
        std::snprintf(text, sizeof text,
                      "[[option]]\nname = \"opt\"\naddr = \"0x80100000\"\nsize = 1\nmin = 0\nmax = 20\n"
                      "init_store_pc = \"0x%08X\"\n",
                      init);
        write(dir / "game_options.toml", text);
    }
    std::string args() const { return rom + " --game game.toml --disc kit.cue"; }
    fs::path values() const { return dir / "game.options"; }
};

std::string values_text(int v) {
    return "# Persistent game options (issue #5). Written by the runtime on exit.\nformat_version=1\nopt=" +
           std::to_string(v) + "\n";
}

// Runs leave opt=8, then 9; a value out of range gives 8 again; a newer
// format, or a run whose entry pc is never reached, leaves the file as it
// was. Translated, and with the program in the block runner.
TEST(StartupRun, GameOptionsPersistAcrossRuns) {
    for (const char *env : {"", "PSX_FORCE_INTERP=1"}) {
        SCOPED_TRACE(env);
        OptionsGame g(CORVANE_OPTIONS, "options");
        ProgramRun r = g.run(g.args(), env);
        ASSERT_EQ(r.code(), 0) << r.out;
        EXPECT_TRUE(r.has("corvane: game options persistence armed (1 field(s)) -> " + g.values().string() + "\n"))
            << r.out;
        EXPECT_EQ(slurp(g.values()), values_text(8));
        r = g.run(g.args(), env);
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(slurp(g.values()), values_text(9));

        write(g.values(), "format_version=1\nopt=99\n");
        r = g.run(g.args(), env);
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(slurp(g.values()), values_text(8));

        const std::string newer = "format_version=2\nopt=3\nfuture=1\n";
        write(g.values(), newer);
        r = g.run(g.args(), env);
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_EQ(slurp(g.values()), newer);

        // The boot never reaches the entry pc: RAM never held the game's
        // options, so nothing is saved, and the run is a failure.
        std::string toml = slurp(g.dir / "game.toml");
        const size_t at = toml.find("entry_pc = ");
        ASSERT_NE(at, std::string::npos);
        toml.replace(at, toml.find('\n', at) - at, "entry_pc = \"0x80010400\"");
        write(g.dir / "game.toml", toml);
        const std::string kept = "format_version=1\nopt=3\n";
        write(g.values(), kept);
        r = g.run(g.args(), env);
        EXPECT_EQ(r.code(), 1) << r.out;
        EXPECT_TRUE(r.has("corvane runtime: execution completed")) << r.out;
        EXPECT_TRUE(r.has("corvane: the game's entry 0x80010400 was never reached\n")) << r.out;
        EXPECT_EQ(slurp(g.values()), kept);
    }
}

// Waiting on VBlanks, the program is sent SIGTERM or SIGINT: the next frame
// takes the quit path, status 0, and the exit handlers write the values.
TEST(StartupRun, SignalEndsTheRunAndKeepsTheOptions) {
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        OptionsGame g(CORVANE_OPTIONS_WAIT, "options_wait");
        const ProgramRun r = run_and_signal(g, {g.rom, "--game", "game.toml", "--disc", "kit.cue"}, "", sig);
        EXPECT_EQ(r.code(), 0) << r.out;
        EXPECT_FALSE(r.has("execution completed")) << r.out;  // ended by the quit path, not by the program
        EXPECT_EQ(slurp(g.values()), values_text(8));
    }
}

// PSX_FNTRACE_ALL=1: the tail holds the last n = min(s, 128) entries,
// numbered s - n to s - 1, oldest first. vblank120 records more than 128
// function entries, the option program fewer.
TEST(StartupRun, ExitTraceTailWithFunctionEntryTrace) {
    struct Row {
        const char *program, *rom;
        bool over128;
    } rows[] = {
        {CORVANE_VBLANK120, STANDIN_BIOS_DIR "/standin_vblank120_bios.rom", true},
        {CORVANE_OPTIONS, STANDIN_BIOS_DIR "/standin_options_bios.rom", false},
    };
    for (const Row &row : rows) {
        Scratch s(row.program);
        const ProgramRun r = s.run(row.rom, "PSX_FNTRACE_ALL=1");
        ASSERT_EQ(r.code(), 0) << r.out;
        const nlohmann::json j = nlohmann::json::parse(slurp(s.dir / "psx_cps_exit_trace.json"));
        const uint64_t seq = j["fntrace_seq"];
        EXPECT_EQ(seq > 128, row.over128) << seq;
        ASSERT_GT(seq, 0u);
        const uint64_t n = seq < 128 ? seq : 128;
        ASSERT_EQ(j["tail"].size(), n);
        for (uint64_t i = 0; i < n; i++) EXPECT_EQ(j["tail"][i]["seq"], seq - n + i) << i;
        // The boot's first function is the reset vector.
        if (!row.over128) {
            EXPECT_EQ(j["tail"][0]["target"], "0xBFC00000");
        }
    }
}

// The BIOS as a bare name before a "--bios" given last, or after an
// unknown option: it runs, status 0.
TEST(StartupRun, BareBiosPathAroundIgnoredOptions) {
    Scratch s;
    // "--headless" first, so that "--bios" stays the last argument.
    for (const std::string &args : {s.bios + " --bios", "--frobnicate " + s.bios}) {
        const ProgramRun r = s.run("--headless " + args, "", false);
        EXPECT_EQ(r.code(), 0) << args << "\n" << r.out;
        EXPECT_TRUE(r.has("corvane runtime: loading BIOS from " + s.bios + "\n")) << r.out;
        EXPECT_TRUE(r.has("corvane runtime: execution completed, PC=0x00000000\n")) << r.out;
    }
}

// A "--disc" that is not there is refused even with a good disc.cfg; an ISO
// without the game's id is warned about and runs.
TEST(StartupRun, DiscChecks) {
    Scratch s;
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(s.dir.string(), &kit));
    const std::string game = s.game("", (s.dir / "gone.cue").string());
    write(s.dir / "disc.cfg", kit.cue + "\n");
    ProgramRun r = s.run(s.bios + " --game " + game + " --disc /nonexistent/x.cue");
    EXPECT_EQ(r.code(), 1) << r.out;
    EXPECT_TRUE(r.has("Disc Image Not Found: ")) << r.out;
    EXPECT_TRUE(r.has("\n\nSelected path:\n/nonexistent/x.cue\n")) << r.out;
    EXPECT_TRUE(r.has("corvane: no disc image selected; exiting.\n")) << r.out;
    // Without --disc the remembered disc is taken.
    r = s.run(s.bios + " --game " + game);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_FALSE(r.has("Disc Image")) << r.out;

    std::string toml = slurp(game);
    toml.insert(toml.find("[game]\n") + 7, "id = \"slus-00001\"\n");
    write(game, toml);
    r = s.run(s.bios + " --game " + game + " --disc " + kit.iso);
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("Disc Image Warning: The disc header is readable, but it does not contain the expected game "
                      "ID SLUS-00001 in the early disc metadata.\n\nThis may be the wrong game or a corrupt image. "
                      "The runtime will try to run it anyway.\n"))
        << r.out;
    EXPECT_TRUE(r.has("corvane runtime: execution completed")) << r.out;
}

// Windowed prompts for the BIOS: a cancel or a path that is no file ends
// the run; a lone kdialog chooses; no chooser, or PSX_NO_DIALOGS, says why.
TEST(StartupRun, BiosPromptAnswersAndRefusals) {
    const std::string dash = "\xE2\x80\x94";
    const std::string title = "Corvane " + dash + " Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)";
    struct Row {
        const char *chooser;  // fake on PATH, or none
        std::string answer;   // its script body after recording argv
        const char *env;
        int code;
        std::string says;
    } rows[] = {
        {"zenity", "exit 1\n", "", 1, "corvane: no BIOS selected; exiting.\n"},
        {"zenity", "case \"$1\" in --file-selection) echo /nonexistent/SCPH1001.BIN;; esac\n", "", 1,
         "corvane: no BIOS selected; exiting.\n"},
        {"zenity", "exit 0\n", "PSX_NO_DIALOGS=1", 1,
         "corvane: dialogs disabled (PSX_NO_DIALOGS) " + dash + " cannot prompt for '" + title + "'"},
        {"kdialog", "echo '" STANDIN_BIOS_DIR "/standin_vblank120_bios.rom'\n", "", 0,
         "corvane runtime: loading BIOS from " STANDIN_BIOS_DIR "/standin_vblank120_bios.rom\n"},
        {nullptr, "", "", 1, "corvane: no file chooser (install zenity or kdialog) " + dash + " cannot prompt for '" +
                                 title + "'; supply it via game.toml / --disc / --bios.\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.chooser ? row.chooser : "(none)") + " " + row.env);
        Scratch s;
        const fs::path log = s.dir / "argv.txt";
        fs::create_directory(s.dir / "bin");
        if (row.chooser) {
            write(s.dir / "bin" / row.chooser, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" +
                                                   log.string() + "'; done\n" + row.answer);
            fs::permissions(s.dir / "bin" / row.chooser, fs::perms::owner_all);
        }
        // Without a fake zenity SDL's message box tries X: a display no
        // server serves.
        const bool zenity = row.chooser && std::string(row.chooser) == "zenity";
        const std::string env = std::string(row.env) + " LSAN_OPTIONS=detect_leaks=0 DISPLAY=" + (zenity ? ":99" : ":9173") + " PATH='" +
                                (s.dir / "bin").string() + ":/usr/bin:/bin'";
        const ProgramRun r = s.run("--no-launcher /nonexistent/bios.bin", env, false);
        EXPECT_EQ(r.code(), row.code) << r.out;
        EXPECT_TRUE(r.has(row.says)) << r.out;
        const std::string calls = slurp(log);
        if (std::string(row.env).empty() && zenity) {
            EXPECT_NE(calls.find("--file-selection\n--title=" + title + "\n"), std::string::npos) << calls;
        } else if (row.chooser && !zenity) {
            EXPECT_EQ(calls.find("--title\n" + title + "\n--getopenfilename\n"), 0u) << calls;
        } else {
            EXPECT_EQ(calls, "");  // no box and no chooser
        }
        EXPECT_EQ(fs::exists(s.dir / "bios.cfg"), row.code == 0);
    }
}

// Paths that name no regular file: a directory, a FIFO or a device as the
// BIOS, the remembered BIOS or the game configuration end with a message,
// never a hang.
TEST(StartupRun, SpecialFilesAsInputs) {
    Scratch s;
    ASSERT_EQ(mkfifo((s.dir / "fifo").c_str(), 0600), 0);
    // The path given is named with the reason, before the generic prompt.
    const struct {
        std::string path;
        const char *why;
    } refused[] = {
        {"/dev/zero", "not a regular file"},
        {(s.dir / "fifo").string(), "not a regular file"},
        {s.dir.string(), "it is a folder"},
        {(s.dir / "missing.bin").string(), "no such file"},
    };
    for (const auto &[bios, why] : refused) {
        write(s.dir / "bios.cfg", bios + "\r\n");
        const ProgramRun r = s.run(bios);
        EXPECT_EQ(r.code(), 1) << bios << "\n" << r.out;
        EXPECT_TRUE(r.has("corvane: no BIOS selected; exiting.\n")) << r.out;
        const size_t named = r.out.find("corvane: BIOS image " + bios + " cannot be used: " + why + "\n");
        EXPECT_NE(named, std::string::npos) << r.out;
        EXPECT_LT(named, r.out.find("Step 1 of 2")) << r.out;
    }
    fs::remove(s.dir / "bios.cfg");
    for (const auto &[disc, why] : refused) {
        const ProgramRun r = s.run(s.bios + " --disc " + disc);
        EXPECT_TRUE(r.has("corvane: disc image " + disc + " cannot be used: " + why + "\n")) << r.out;
    }
    fs::remove(s.dir / "bios.cfg");
    for (const std::string &game : {std::string("/dev/zero"), (s.dir / "fifo").string(), s.dir.string()}) {
        const ProgramRun r = s.run(s.bios + " --game " + game);
        EXPECT_EQ(r.code(), 1) << game << "\n" << r.out;
        EXPECT_TRUE(r.has("corvane: failed to load --game " + game + ": ")) << r.out;
    }
}

// Odd argument bytes and switch values: options that are no options are
// named and ignored, values that do not parse read as 0, and the run ends
// normally.
TEST(StartupRun, OddArgumentsAndSwitchValues) {
    Scratch s;
    const std::string env = "PSX_VSYNC=abc PSX_LOW_LATENCY_INPUT= PSX_PARITY_TRACE=1 PSX_PARITY_WATCH=',,zz,0x,-1,,' "
                            "PSX_PARITY_TCB=garbage PSX_BIOS_HLE='\xff' PSX_HEADLESS='\xff'";
    const ProgramRun r = s.run("- -- '\x01\xff' " + s.bios + " --renderer '\xff' --window-title '' --game", env, false);
    EXPECT_EQ(r.code(), 0) << r.out;
    for (const char *line : {"corvane: ignoring unknown option '-'\n", "corvane: ignoring unknown option '--'\n",
                             "corvane: ignoring unknown option '--game'\n", "corvane: headless frontend enabled\n",
                             "corvane: renderer backend requested: software\n",
                             "corvane: bios_backend=HLE (LLE fallback)  bios_boot=LLE (real intro)\n",
                             "corvane: parity trace ARMED tcb=0x00000000 trigger=0x800CD3F8 (3 watch)\n",
                             "corvane runtime: execution completed, PC=0x00000000\n"})
        EXPECT_TRUE(r.has(line)) << line << r.out;
}

// Windowed with the launcher wanted, but OpenGL stops short of the 3.3 its
// window needs (Mesa told to offer 3.2): the launcher is unavailable, the
// run starts without it and "settings.toml" stays as the player wrote it.
TEST(StartupRun, UnavailableLauncherLeavesTheSettingsAlone) {
    Scratch s;
    const std::string settings = "[video]\nvsync = \"off\"\nlow_latency_input = false\n";
    write(s.dir / "settings.toml", settings);
    for (const char *env : {"PSX_NO_DIALOGS=1 LSAN_OPTIONS=detect_leaks=0 MESA_GL_VERSION_OVERRIDE=3.2 "
                            "SDL_VIDEODRIVER=offscreen",
                            "PSX_NO_DIALOGS=1 LSAN_OPTIONS=detect_leaks=0 MESA_GL_VERSION_OVERRIDE=3.2 DISPLAY= "
                            "WAYLAND_DISPLAY="}) {
        const ProgramRun r = s.run(s.bios, env, false);
        EXPECT_EQ(r.code(), 0) << env << "\n" << r.out;
        EXPECT_FALSE(r.has("launcher closed")) << r.out;
        EXPECT_TRUE(r.has("corvane runtime: execution completed")) << r.out;
        EXPECT_EQ(slurp(s.dir / "settings.toml"), settings);
    }
}

// A game with the overlay cache on: the tier is set up after the overlay
// base and before the game's line, with the overlay compiler (corvane-game)
// beside the executable; without g++ on PATH it gets no command.
TEST(StartupRun, OverlayTierSetUp) {
    Scratch s;
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(s.dir.string(), &kit));
    write(s.dir / "corvane-game", "#!/bin/sh\n");
    fs::permissions(s.dir / "corvane-game", fs::perms::owner_all);
    fs::create_directories(s.dir / "bin");
    write(s.dir / "bin" / "g++", "#!/bin/sh\n");
    fs::permissions(s.dir / "bin" / "g++", fs::perms::owner_all);
    const std::string game = s.game("[runtime]\noverlay_cache = true\noverlay_backend = \"tcc\"\n"
                                    "overlay_native_block = [\"0x80010000\"]\n",
                                    kit.cue);
    ProgramRun r = s.run(s.bios + " --game " + game, "PATH='" + (s.dir / "bin").string() + "'");
    EXPECT_EQ(r.code(), 0) << r.out;
    const std::string lines = "corvane: overlay native blocklist seeded with 1 entry\n"
                              "corvane: tcc tier using bundled toolchain (" +
                              s.dir.string() +
                              ")\n"
                              "corvane: overlay autocompile enabled (tcc); cache=" +
                              (s.dir / "cache").string() + "\ncorvane: loaded game config ";
    const size_t at = r.out.find(lines);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_LT(r.out.find("corvane: overlay_region_floor = "), at) << r.out;

    r = s.run(s.bios + " --game " + game, "PATH='" + (s.dir / "none").string() + "'");
    EXPECT_EQ(r.code(), 0) << r.out;
    EXPECT_TRUE(r.has("corvane: overlay native blocklist seeded with 1 entry\n"
                      "corvane: overlay compiler needs g++ on PATH; none found (overlay gaps -> interpreter)\n"
                      "corvane: loaded game config "))
        << r.out;
    EXPECT_FALSE(r.has("overlay autocompile enabled")) << r.out;
}

}  // namespace
