// Start-up's command line, launcher decision, remembered paths, BIOS check
// and the file chooser (fake choosers on PATH record their arguments).
#include <gtest/gtest.h>

#include <SDL.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "frontend/cmdline.h"
#include "frontend/data_paths.h"
#include "frontend/host.h"

namespace fs = std::filesystem;

namespace {

// The vector is taken by value because a program name is put in front, so the tables list only
// what follows argv[0]. There is no null pointer after the last entry, unlike in main's argv, so
// the parser has to go by the count; parse({}) passes a count of 1.
CommandLine parse(std::vector<const char *> args) {
    args.insert(args.begin(), "corvane");
    return psx_frontend_parse_command_line(static_cast<int>(args.size()), args.data());
}

// Deletes what an earlier run left under this name, so a stale log or file cannot satisfy a check.
// Tests that may run at the same time therefore need different names.
fs::path scratch(const char *name) {
    const fs::path d = fs::path(::testing::TempDir()) / name;
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
}

// The temporary stream is destroyed at the end of its statement, so the text is flushed and the
// file closed before the mode changes or a caller runs it.
void write(const fs::path &p, const std::string &text, bool exec = false) {
    std::ofstream(p, std::ios::binary) << text;
    if (exec) chmod(p.c_str(), 0755);
}

// A file that cannot be opened reads as an empty string, so a fake chooser that never ran fails a
// log comparison instead of raising an error.
std::string slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// An option without its value, or one that is unknown, lands in the ignored list and the rest is
// still parsed: in "--frobnicate X.rom" the second word is still taken as the BIOS. When a setting
// is repeated the last one counts, so "--bios a b" gives b.
TEST(StartupCommandLine, OptionsValuesAndIgnoredArguments) {
    struct Row {
        std::vector<const char *> args;
        // With nothing given this is the relative default path, and bios_given stays false so that
        // a default can be told from a typed path.
        std::string bios;
        bool bios_given;
        // -1 means that no renderer was chosen, which is also the result when --renderer comes
        // last without a value.
        int renderer;
        std::vector<std::string> ignored;
    } rows[] = {
        {{"--bios"}, "bios/SCPH1001.BIN", false, -1, {"--bios"}},
        {{"--bios", "a", "b"}, "b", true, -1, {}},
        {{"--renderer", "opengl", "--renderer", "metal"}, "bios/SCPH1001.BIN", false, 1, {}},
        {{"--renderer", "vulkan"}, "bios/SCPH1001.BIN", false, 2, {}},
        {{"--frobnicate", "X.rom"}, "X.rom", true, -1, {"--frobnicate"}},
        {{"X.rom", "--renderer"}, "X.rom", true, -1, {"--renderer"}},
    };
    for (const Row &r : rows) {
        const CommandLine c = parse(r.args);
        EXPECT_EQ(c.bios, r.bios) << r.args.size();
        EXPECT_EQ(c.bios_given, r.bios_given);
        EXPECT_EQ(c.renderer, r.renderer);
        EXPECT_EQ(c.ignored, r.ignored);
    }
    const CommandLine c = parse({"--game", "g.toml", "--disc", "d.cue", "--window-title", "T", "--debug-port", "77"});
    EXPECT_EQ(c.game, "g.toml");
    EXPECT_EQ(c.disc, "d.cue");
    EXPECT_TRUE(c.disc_given);
    EXPECT_EQ(c.window_title, "T");
    EXPECT_EQ(c.debug_port, 77);
}

// The debug port's number: decimal 0..65535, anything else is refused.
TEST(StartupCommandLine, DebugPortValues) {
    // Both edges are covered: 65535 is accepted and 65536 refused. A leading space and trailing
    // letters are refused too, although strtol would skip the one and stop quietly at the other.
    struct Row {
        const char *value;
        bool bad;
        int port;
    } rows[] = {{"77", false, 77}, {"0", false, 0},      {"65535", false, 65535}, {"65536", true, 0},
                {"-1", true, 0},   {"0x10", true, 0},    {"12ab", true, 0},       {"", true, 0},
                {" 80", true, 0},  {"99999999999", true, 0}};
    for (const Row &r : rows) {
        const CommandLine c = parse({"--debug-port", r.value});
        // The option counts as given even when its value is refused, so a bad port can be told
        // from no port at all.
        EXPECT_TRUE(c.debug_port_given) << r.value;
        EXPECT_EQ(c.debug_port_bad, r.bad) << r.value;
        // The port in a refused row is only a filler; the parser's number is not checked there.
        if (!r.bad) {
            EXPECT_EQ(c.debug_port, r.port) << r.value;
        }
    }
    EXPECT_FALSE(parse({}).debug_port_given);
}

// --launcher outweighs --headless and both flags. Without it, any single one of --no-launcher,
// --headless or either flag is enough to keep the launcher away.
TEST(StartupCommandLine, LauncherDecisionAndHeadlessSwitch) {
    EXPECT_TRUE(psx_frontend_launcher_wanted(parse({}), false, false));
    EXPECT_TRUE(psx_frontend_launcher_wanted(parse({"--launcher", "--headless"}), true, true));
    EXPECT_FALSE(psx_frontend_launcher_wanted(parse({}), true, false));  // PSX_NO_LAUNCHER "" or "0"
    EXPECT_FALSE(psx_frontend_launcher_wanted(parse({"--no-launcher"}), false, false));
    EXPECT_FALSE(psx_frontend_launcher_wanted(parse({"--headless"}), false, false));
    EXPECT_FALSE(psx_frontend_launcher_wanted(parse({}), false, true));

    struct Row {
        const char *value;
        // Only a value that is neither empty nor "0" switches headless on; a null value in the
        // table stands for an unset variable.
        bool headless;
    } rows[] = {{"0", false}, {"", false}, {"1", true}, {"yes", true}, {nullptr, false}};
    for (const Row &r : rows) {
        if (r.value) setenv("PSX_HEADLESS", r.value, 1);
        else unsetenv("PSX_HEADLESS");
        // Parsed afresh for each row, so the flag set by the "1" row cannot carry over into a
        // later one.
        CommandLine c = parse({});
        psx_frontend_apply_env_headless(c);
        EXPECT_EQ(c.headless, r.headless) << (r.value ? r.value : "(unset)");
    }
    unsetenv("PSX_HEADLESS");
}

// Remembered paths live beside the executable: this test's own folder.
TEST(StartupPaths, RememberedPathRoundTripAndCrlf) {
    // Asks the same function for the folder with the same null argument, so the file edited here
    // is the one that the calls below read and write.
    const fs::path cfg = psx_frontend_exe_dir(nullptr) / "bios.cfg";
    psx_frontend_write_remembered_path(nullptr, "bios.cfg", "/x/y z/SCPH1001.BIN");
    EXPECT_EQ(slurp(cfg), "/x/y z/SCPH1001.BIN\n");
    // The carriage return has to go along with the newlines: kept, it would become part of the
    // name, and "/a/b.bin\r" is a different file.
    write(cfg, "/a/b.bin\r\n\r\n");
    EXPECT_EQ(psx_frontend_read_remembered_path(nullptr, "bios.cfg"), fs::path("/a/b.bin"));
    fs::remove(cfg);
    EXPECT_TRUE(psx_frontend_read_remembered_path(nullptr, "bios.cfg").empty());
    fs::create_directory(cfg);  // a directory is no remembered path
    EXPECT_TRUE(psx_frontend_read_remembered_path(nullptr, "bios.cfg").empty());
    fs::remove(cfg);
    // Nothing ever opens the other end, so an ordinary blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(mkfifo(cfg.c_str(), 0600), 0);  // nor is a FIFO, and reading it never waits
    EXPECT_TRUE(psx_frontend_read_remembered_path(nullptr, "bios.cfg").empty());
    fs::remove(cfg);
}

TEST(StartupPaths, DataPathResolution) {
    const fs::path exe = psx_frontend_exe_dir(nullptr);
    EXPECT_TRUE(psx_frontend_resolve_data_path("", nullptr).empty());
    EXPECT_TRUE(psx_frontend_resolve_data_path("/nonexistent/game.toml", nullptr).empty());
    // A file in an ancestor of the executable's folder is found by the walk.
    const fs::path up = exe.parent_path() / "corvane_resolve_probe.txt";
    write(up, "x");
    // EXPECT rather than ASSERT, so that the probe is still removed when the lookup fails.
    EXPECT_EQ(psx_frontend_resolve_data_path("corvane_resolve_probe.txt", nullptr), up);
    fs::remove(up);
}

TEST(StartupPaths, BiosCheckSizesAndSpecialFiles) {
    const fs::path d = scratch("startup_bios");
    // Headless mode keeps message boxes away, so the test cannot stop on one; the flag is global
    // and is cleared again at the end.
    g_psx_frontend_headless = 1;
    struct Row {
        const char *name;
        size_t size;
        // A wrong size is refused, while 524288 bytes (512 * 1024) with an unexpected checksum are
        // accepted with a warning.
        bool ok;
        // Only the start of the output is compared, so the second row does not fix the checksum
        // that is printed.
        const char *says;
    } rows[] = {
        {"small.bin", 512, false, "BIOS Warning: The selected BIOS is not 512 KiB. Please select SCPH1001.BIN.\n"},
        {"zeros.bin", 524288, true, "BIOS Warning: The selected BIOS CRC32 is "},
    };
    for (const Row &r : rows) {
        write(d / r.name, std::string(r.size, '\0'));
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(psx_frontend_check_bios_crc(d / r.name), r.ok) << r.name;
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find(r.says), 0u) << err;
        // The search starts at index 1 to step over the warning already matched at 0; any further
        // hit would be a second warning.
        EXPECT_EQ(err.find("BIOS Warning", 1), std::string::npos) << "warned once: " << err;
    }
    // A directory or a FIFO is a file that cannot be opened, never a hang.
    ASSERT_EQ(mkfifo((d / "fifo").c_str(), 0600), 0);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(psx_frontend_check_bios_crc(d / "fifo"));
    EXPECT_FALSE(psx_frontend_check_bios_crc(d));
    EXPECT_FALSE(psx_frontend_check_bios_crc(d / "missing.bin"));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    g_psx_frontend_headless = 0;
}

TEST(StartupChooser, OutputParsing) {
    struct Row {
        // The row with a zero byte passes its length, 5, because building the string from a plain
        // literal would stop at that byte and leave "/a", an acceptable path.
        std::string out;
        bool ok;
        std::string path;
    } rows[] = {
        {"/a/b.bin\n", true, "/a/b.bin"},
        {"/a/b.bin", true, "/a/b.bin"},
        {"", false, ""},
        {"\n", false, ""},
        {"/a\n/b\n", false, ""},
        {std::string("/a\0b\n", 5), false, ""},
    };
    for (const Row &r : rows) {
        std::string p;
        EXPECT_EQ(psx_frontend_parse_chooser_output(r.out, p), r.ok) << r.out;
        if (r.ok) {
            EXPECT_EQ(p, r.path);
        }
    }
}

// A fake chooser that records each argument on a line and answers per the
// script's body; in a folder of its own (tests run in parallel processes).
struct FakeChooser {
    fs::path dir, log;
    std::string old_path;
    // The name is the program looked up on PATH, and the folder defaults to it. The object must
    // outlive the call under test, since its destructor takes the fake off PATH again.
    FakeChooser(const char *name, const std::string &answer, const char *folder = nullptr) {
        dir = scratch(folder ? folder : name);
        log = dir / "argv.txt";
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The log is appended to, so several calls add up in one file, and it does not exist until
        // a call passes an argument. The answer comes last in the script, so its output and exit
        // status are what the caller sees.
        write(dir / name,
              "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log.string() + "'; done\n" + answer,
              true);
        // The fake's folder comes first, so it hides an installed program of the same name.
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
        setenv("DISPLAY", ":99", 1);
    }
    // Only PATH is put back. DISPLAY stays at :99, so a test that needs another display sets it
    // itself.
    ~FakeChooser() { setenv("PATH", old_path.c_str(), 1); }
};

// The escaped bytes are an em dash in UTF-8, which must reach the chooser unchanged. The space
// after them also ends the last escape, which would otherwise swallow a following hex digit.
const std::string kTitle = "Corvane \xE2\x80\x94 Step 1 of 2: select PlayStation BIOS (SCPH1001.BIN)";

TEST(StartupChooser, ZenityAndKdialogArgumentsAndAnswers) {
    const fs::path target = scratch("startup_target") / "SCPH1001.BIN";
    // The file has to exist, because an answer that names no file counts as no choice.
    write(target, "x");
    const PromptFilters filters = {{"PlayStation BIOS (*.bin)", "*.bin *.BIN"}, {"All Files", "*"}};
    {
        FakeChooser z("zenity", "echo '" + target.string() + "'\n");
        fs::path out;
        ASSERT_TRUE(psx_frontend_prompt_open_file(kTitle, filters, out));
        EXPECT_EQ(out, target);
        // Each argument is logged on a line of its own, so this also shows that a filter's label
        // and patterns travel as one argument, and that nothing else is passed.
        EXPECT_EQ(slurp(z.log), "--file-selection\n--title=" + kTitle +
                                    "\n--file-filter=PlayStation BIOS (*.bin) | *.bin *.BIN\n"
                                    "--file-filter=All Files | *\n");
    }
    {
        FakeChooser k("kdialog", "echo '" + target.string() + "'\n");
        fs::path out;
        ASSERT_TRUE(psx_frontend_prompt_open_file(kTitle, filters, out));
        EXPECT_EQ(out, target);
        const std::string log = slurp(k.log);
        // Only the beginning is fixed; whatever follows --getopenfilename is left open.
        EXPECT_EQ(log.find("--title\n" + kTitle + "\n--getopenfilename\n"), 0u) << log;
    }
    // A cancel (status 1), a path that is no file, or output with a second
    // line: no file chosen.
    for (const std::string &answer : {std::string("exit 1\n"), std::string("echo /nonexistent/x.bin\n"),
                                      "printf '" + target.string() + "\\nmore\\n'\n"}) {
        FakeChooser z("zenity", answer);
        fs::path out;
        EXPECT_FALSE(psx_frontend_prompt_open_file(kTitle, filters, out)) << answer;
    }
}

// Message boxes go through SDL (which shows them with zenity here, no
// parent), with a warning or an information icon; none when headless or
// with PSX_NO_DIALOGS; a box that cannot be shown is only lost.
TEST(StartupMessageBox, ShownUnlessHeadlessOrDisabled) {
    unsetenv("PSX_NO_DIALOGS");
    unsetenv("WAYLAND_DISPLAY");
    {
        // Uses its own folder name because the chooser test also has a "zenity" folder, which
        // either test would empty under the other when run in parallel.
        FakeChooser z("zenity", "exit 0\n", "message_box_zenity");
        g_psx_frontend_headless = 0;
        psx_frontend_message_box("Cap", "Line 1\nLine 2");
        // The third argument selects the information icon; left out, as in the call above, the box
        // is a warning.
        psx_frontend_message_box("Note", "Info", false);
        const std::string log = slurp(z.log);
        EXPECT_NE(log.find("--icon-name\ndialog-warning\n--title\nCap\n--text\nLine 1\nLine 2\n"), std::string::npos)
            << log;
        EXPECT_NE(log.find("--icon-name\ndialog-information\n--title\nNote\n--text\nInfo\n"), std::string::npos)
            << log;
        // With the log gone, its absence below proves that neither suppressed call started the
        // fake.
        fs::remove(z.log);
        g_psx_frontend_headless = 1;
        psx_frontend_message_box("Cap", "headless");
        g_psx_frontend_headless = 0;
        setenv("PSX_NO_DIALOGS", "1", 1);
        psx_frontend_message_box("Cap", "disabled");
        EXPECT_FALSE(fs::exists(z.log));
        unsetenv("PSX_NO_DIALOGS");
    }
    // Neither zenity nor an X server (a display no one serves): no box, and
    // the call returns.
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);
    setenv("DISPLAY", ":9173", 1);
    psx_frontend_message_box("Cap", "nowhere");
    setenv("PATH", old_path.c_str(), 1);
}

TEST(StartupChooser, RefusalsSayWhy) {
    const PromptFilters filters = {{"All Files", "*"}};
    // Each row has exactly one thing wrong, so the reason printed must belong to that one. A null
    // pointer means the variable is unset.
    struct Row {
        int headless;
        const char *no_dialogs, *display, *path, *reason;
    } rows[] = {
        {1, nullptr, ":99", "/usr/bin:/bin", "headless"},
        {0, "1", ":99", "/usr/bin:/bin", "dialogs disabled (PSX_NO_DIALOGS)"},
        {0, nullptr, nullptr, "/usr/bin:/bin", "no display"},
        {0, nullptr, ":99", "/nonexistent", "no file chooser (install zenity or kdialog)"},
    };
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const Row &r : rows) {
        g_psx_frontend_headless = r.headless;
        if (r.no_dialogs) setenv("PSX_NO_DIALOGS", r.no_dialogs, 1);
        else unsetenv("PSX_NO_DIALOGS");
        if (r.display) setenv("DISPLAY", r.display, 1);
        else unsetenv("DISPLAY");
        // Cleared for every row, since an inherited Wayland display could count as a display in
        // the "no display" row.
        unsetenv("WAYLAND_DISPLAY");
        setenv("PATH", r.path, 1);
        ::testing::internal::CaptureStderr();
        fs::path out;
        const bool chosen = psx_frontend_prompt_open_file("T", filters, out);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_FALSE(chosen);
        EXPECT_EQ(err, std::string("corvane: ") + r.reason +
                           " \xE2\x80\x94 cannot prompt for 'T'; supply it via game.toml / --disc / --bios.\n");
    }
    setenv("PATH", old_path.c_str(), 1);
    unsetenv("PSX_NO_DIALOGS");
    g_psx_frontend_headless = 0;
}

}  // namespace

namespace {

// SIGTERM or SIGINT only asks; the next frame takes the window-close path
// and ends with status 0 through the exit handlers. A second signal is the
// default action.
TEST(StartupQuitDeathTest, SignalEndsAtTheNextFrameWithStatusZero) {
    // The statement runs in a child process, and its exit codes tell the failures apart: 3 if the
    // handler did not set the flag, 4 if the frame callback returned. _Exit skips the exit
    // handlers, so the expected text can only come from a regular exit.
    EXPECT_EXIT(
        {
            psx_frontend_install_signal_handlers();
            std::raise(SIGTERM);
            if (!g_psx_frontend_signal_quit) std::_Exit(3);
            std::atexit([] { std::fputs("exit handlers ran\n", stderr); });
            psx_frontend_frame_callback();
            std::_Exit(4);
        },
        ::testing::ExitedWithCode(0), "exit handlers ran");
    // Exit code 5 would mean that both signals were survived. Being killed by SIGINT shows that
    // the first one put the default action back.
    EXPECT_EXIT(
        {
            psx_frontend_install_signal_handlers();
            std::raise(SIGINT);
            std::raise(SIGINT);
            std::_Exit(5);
        },
        ::testing::KilledBySignal(SIGINT), "");
}

// Before the guest runs, Ctrl+C or SIGTERM ends the process at once, also
// after SDL has been started (it only takes signals left at their default and
// would turn them into a quit event nobody reads during start-up).
TEST(StartupQuitDeathTest, SignalBeforeTheGuestRunsEndsAtOnce) {
    for (int sig : {SIGINT, SIGTERM}) {
        // The handlers go in before SDL_Init, the order under test. Code 6 means SDL did not start
        // and 7 that the signal was survived; the offscreen driver lets video start without a
        // display, and the variable is set in the child only.
        EXPECT_EXIT(
            {
                psx_frontend_install_startup_signal_handlers();
                setenv("SDL_VIDEODRIVER", "offscreen", 1);
                if (SDL_Init(SDL_INIT_EVENTS | SDL_INIT_VIDEO) != 0) std::_Exit(6);
                std::raise(sig);
                std::_Exit(7);
            },
            ::testing::KilledBySignal(sig), "");
    }
}

}  // namespace
