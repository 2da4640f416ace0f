// Bad, hostile and unwritable files for every configuration reader and
// writer: one clear error or line, nothing hangs or crashes, and the files on
// disk keep their bytes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "core/function_entry.h"
#include "core/mem.h"
#include "frontend/config.h"
#include "frontend/game_options.h"
#include "frontend/settings.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// The values index kReaderNames, so a reader added here needs its name at the same position there.
enum Reader { Game, Program, Defs, Settings, Values };
const char *kReaderNames[] = {"game", "program", "defs", "settings", "values"};

// Has enough filled in that a [runtime] section appended to it is reached: the rows built on it
// expect the error to name the appended value, not one of these keys.
const std::string kGameHead =
    "[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n";
const std::string kProgramHead =
    "[program]\nname = \"n\"\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n";
const std::string kOptionHead = "[[option]]\nname = \"m\"\naddr = \"0x800A0000\"\n";

// The special contents: a folder or a FIFO in the file's place.
const std::string kDir = "<dir>", kFifo = "<fifo>";

// One case: the content is put in place for the reader, and what the reader says is compared with
// expect through expand() and matches().
struct Row {
    Reader reader;
    std::string content;
    // Strict readers: the exception text; lenient readers: what they say on
    // standard error. "{}" is the file's path; a final '*' matches any rest.
    std::string expect;
};

// Each search starts again from the front of the text, so the path must not itself contain "{}" or
// the loop would never end.
std::string expand(std::string text, const std::string &path) {
    for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, path);
    return text;
}

// With a final '*' the rest of want must stand at the very start of got: rfind with position 0 can
// match nowhere else. The empty check comes first because back() on an empty string is undefined;
// an empty want therefore demands silence.
bool matches(const std::string &got, const std::string &want) {
    if (!want.empty() && want.back() == '*') return got.rfind(want.substr(0, want.size() - 1), 0) == 0;
    return got == want;
}

// Arrays inside arrays: deep(2) gives "a = [[]]".
std::string deep(int levels) { return "a = " + std::string(levels, '[') + std::string(levels, ']') + "\n"; }
// Tables inside tables, closed by as many braces as were opened: inline_tables(2) gives "a = {b =
// {b = 1}}".
std::string inline_tables(int levels) {
    std::string text = "a = ";
    for (int i = 0; i < levels; i++) text += "{b = ";
    return text + "1" + std::string(levels, '}') + "\n";
}
// A key of the given number of parts has one dot fewer: dotted(3) gives "a.a.a = 1", and
// dotted(100000) has 99999 dots, far over the 256 a line may have.
std::string dotted(int parts) {
    std::string key = "a";
    for (int i = 1; i < parts; i++) key += ".a";
    return key + " = 1\n";
}

// Runs one row at a time: run() returns the exception text of a strict reader or the captured
// standard error of a lenient one, so both kinds can be compared the same way.
class BadInput : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        write(".gitignore", "");
        // The emulated RAM belongs to the process, not to the fixture, so bytes an earlier test
        // wrote would otherwise still be there.
        std::memset(psx_mem_ram(), 0, PSX_RAM_SIZE);
    }

    // Puts the content in place and runs the reader; its error or its lines.
    std::string run(const Row &r, const fs::path &p) {
        // Rows of one reader share a path, and what the last row left may be a file, a folder or a
        // FIFO. mkfifo fails on a name that exists, so the place is emptied first.
        fs::remove_all(p);
        if (r.content == kDir) fs::create_directory(p);
        else if (r.content == kFifo) EXPECT_EQ(mkfifo(p.c_str(), 0600), 0);
        else write(p.filename().string(), r.content);
        // The first three readers throw, and error_of turns that into text. The other two carry on
        // after bad input, so their result is checked here as well as their output.
        switch (r.reader) {
        case Game: return error_of([&] { psx_config_load_game(p); });
        case Program: return error_of([&] { psx_config_load_program(p); });
        case Defs: return error_of([&] { psx_config_load_option_defs(p); });
        case Settings: {
            testing::internal::CaptureStderr();
            const CorvaneV4::UserSettings s = psx_config_load_user_settings(p);
            const std::string said = testing::internal::GetCapturedStderr();
            // A value that was refused must also leave its has_ flag unset, or the caller would
            // take it for a choice the user made.
            EXPECT_FALSE(s.has_renderer || s.has_deadzone || s.has_language) << r.content;
            return said;
        }
        case Values: {
            const uint32_t addrs[2] = {0x800A0000u, 0x800A0002u};
            const uint8_t sizes[2] = {1, 2};
            const char *names[2] = {"music", "speed"};
            testing::internal::CaptureStderr();
            psx_config_options_load(p.c_str(), addrs, sizes, names, nullptr, nullptr, 2);
            const std::string said = testing::internal::GetCapturedStderr();
            // The count follows the two options passed in, not the file, so it stays 2 even for a
            // folder or a FIFO.
            EXPECT_EQ(g_psx_game_options.count, 2);
            return said;
        }
        }
        // Reached by no enumerator, since every case above returns; it gives the function a result
        // on the remaining path.
        return "";
    }
};

TEST_F(BadInput, EveryReader) {
    // The parser's own wording after this prefix is left open by the '*'.
    const std::string syntax = "TOML syntax error in {}: *";
    const Row rows[] = {
        // Wrong TOML types.
        {Game, "[game]\nname = 3\n", "[error] *"},
        {Program, "[program]\nname = \"p\"\nrom = 5\n", "[error] *"},
        {Defs, "[[option]]\nname = 1\n", "[error] *"},
        {Settings, "[video]\nrenderer = 2\n", "corvane: {}: [video] renderer ignored: expected a string\n"},
        {Settings, "controller = [1]\n", "corvane: {}: [controller] ignored: not a table\n"},
        // Integers beyond 64 bits arrive saturated and fail their range.
        {Game, kGameHead + "[runtime]\ndebug_port = 99999999999999999999\n",
         "[runtime] debug_port out of range (0..65535): 9223372036854775807"},
        {Program, kProgramHead + "[runtime]\ninstant_max_per_frame = -99999999999999999999\n",
         "[runtime] instant_max_per_frame out of range (1..4096): -9223372036854775808"},
        {Defs, kOptionHead + "size = 99999999999999999999\n",
         "game_options [[option]] 'm' size must be 1 or 2: 9223372036854775807"},
        {Settings, "[controller]\ndeadzone = 99999999999999999999\n",
         "corvane: {}: [controller] deadzone ignored: out of range (0..32767): 9223372036854775807\n"},
        {Values, "music=99999999999999999999\nspeed=-99999999999999999999\n",
         "corvane: {}: 2 option value(s) out of range ignored\n"},
        // A file cut inside a string.
        {Game, "[game]\nname = \"Tol", syntax},
        {Program, "[program]\nname = 'Tol", syntax},
        {Defs, kOptionHead + "size = 1\n[[option]]\nname = \"cut", "[error] *"},
        {Settings, "[localization]\nlanguage = \"j", "corvane: {} ignored, defaults used: [error] *"},
        {Values, "music=3", ""},  // no newline: still a value; music is 3
        // Bytes that are not UTF-8, in a string (an overlong '/', which the
        // library would read out of bounds) and in a comment.
        {Game, "[game]\nname = 'x\xC0\xAF'\n", "TOML syntax error in {}: [error] {}: line 2: bytes that are not UTF-8"},
        {Program, "# caf\xE9\n[program]\n", "TOML syntax error in {}: [error] {}: line 1: bytes that are not UTF-8"},
        {Defs, kOptionHead + "size = 1 # \xFF\n", "[error] {}: line 4: bytes that are not UTF-8"},
        {Settings, "[bios]\npath = '/b/\xC0\xAF'\n",
         "corvane: {} ignored, defaults used: [error] {}: line 2: bytes that are not UTF-8\n"},
        {Values, "\xFF\xFE=1\nspeed\xFF=2\n", ""},
        // Nesting that would overflow the library's stack.
        {Game, deep(100000), "TOML syntax error in {}: [error] {}: line 1: nested deeper than 64 levels"},
        {Settings, inline_tables(20000),
         "corvane: {} ignored, defaults used: [error] {}: line 1: nested deeper than 64 levels\n"},
        {Defs, dotted(100000), "[error] {}: line 1: more than 256 dots on one line"},
        // Not a regular file.
        {Game, kDir, "cannot open {}: it is a directory"},
        {Program, kFifo, "cannot open {}: not a regular file"},
        {Defs, kDir, "cannot open {}: it is a directory"},
        {Defs, kFifo, "cannot open {}: not a regular file"},
        {Settings, kDir, "corvane: {} ignored, defaults used: cannot open {}: it is a directory\n"},
        {Settings, kFifo, "corvane: {} ignored, defaults used: cannot open {}: not a regular file\n"},
        {Values, kDir, ""},
        {Values, kFifo, ""},
    };
    for (const Row &r : rows) {
        // The file is named after its reader, as in "game.toml", so a row replaces the previous
        // content of the same reader.
        const fs::path p = root / (std::string(kReaderNames[r.reader]) + ".toml");
        const std::string got = run(r, p);
        EXPECT_TRUE(matches(got, expand(r.expect, p.string())))
            << kReaderNames[r.reader] << " read " << r.content.substr(0, 60) << "\nsaid: " << got;
        // Reading back is for regular files alone: opening a FIFO to read would block here, as no
        // one writes to it.
        if (r.content != kDir && r.content != kFifo) {
            EXPECT_EQ(slurp(p), r.content) << r.content.substr(0, 60);
        } else {
            // The folder or FIFO must not have been replaced by a file the reader made.
            EXPECT_FALSE(fs::is_regular_file(p));
        }
    }
}

TEST_F(BadInput, ValuesFileOddBytesAreHarmless) {
    // Shapes the values reader meets: bytes that are not UTF-8 name no
    // option; a value without digits reads as 0, as the conversion gives.
    const fs::path p = write("v.options", "\xFF\xFE=1\nmusic=\xFF\n" + std::string(300, 'x') + "\nspeed=7\n");
    const uint32_t addrs[2] = {0x800A0000u, 0x800A0002u};
    const uint8_t sizes[2] = {1, 2};
    const char *names[2] = {"music", "speed"};
    psx_config_options_load(p.c_str(), addrs, sizes, names, nullptr, nullptr, 2);
    // The "music" and "speed" lines count as matched although music has no digits; the line of odd
    // bytes and the one of 300 x's do not.
    EXPECT_EQ(g_psx_game_options.matched, 2);
    // The 9 passed in differs from both expected results, 0 and 7, so a call that merely handed it
    // back would fail here.
    EXPECT_EQ(psx_config_options_init_value(0x800A0000u, 9), 0);
    EXPECT_EQ(psx_config_options_init_value(0x800A0002u, 9), 7);
}

// Sets up state that differs from the files on disk, then makes the saves fail in different ways;
// the old content and the folder listing show whether anything was touched or left behind.
class FailingWrites : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        fs::create_directory(root / "cfg");
        std::memset(psx_mem_ram(), 0, PSX_RAM_SIZE);
        // The byte behind guest address 0x800A0000, where load_options places "music". It holds 4
        // while the file in the cut-short test says 2, so memory and disk disagree.
        psx_mem_ram()[0xA0000] = 4;
        g_psx_boot_trigger_hit = 1;
    }
    // Fullscreen is on here and off in the old settings file of the cut-short test, so a save that
    // got through would show in the bytes.
    static CorvaneV4::UserSettings some() {
        CorvaneV4::UserSettings s;
        s.has_fullscreen = true, s.fullscreen = true;
        return s;
    }
    // Must come before psx_config_options_save, which takes no arguments and works on the path and
    // options given here.
    void load_options(const fs::path &values) {
        const uint32_t addr = 0x800A0000u;
        const uint8_t size = 1;
        const char *name = "music";
        psx_config_options_load(values.c_str(), &addr, &size, &name, nullptr, nullptr, 1);
    }
};

// A path below a regular file cannot be created, so both saves fail with ENOTDIR already at their
// temporary file.
TEST_F(FailingWrites, ParentThatIsARegularFile) {
    write("cfg/plain", "keep");
    const fs::path settings = root / "cfg/plain/settings.toml";
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psx_config_save_user_settings(settings, some()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: could not save " + settings.string() + ": create temporary file: Not a directory\n");

    const fs::path values = root / "cfg/plain/game.options";
    // Loaded before the capture starts, so the text compared below holds the save's line alone.
    load_options(values);
    testing::internal::CaptureStderr();
    psx_config_options_save();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: could not save " + values.string() + ": create temporary file: Not a directory\n");
    EXPECT_EQ(slurp(root / "cfg/plain"), "keep");
    // A temporary file left in the folder would appear as a second entry.
    EXPECT_EQ(entries(root / "cfg"), (std::set<std::string>{"plain"}));
}

TEST_F(FailingWrites, SavingOverAFolderOrFifoChangesNothing) {
    fs::create_directory(root / "cfg/settings.toml");
    ASSERT_EQ(mkfifo((root / "cfg/game.options").c_str(), 0600), 0);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(psx_config_save_user_settings(root / "cfg/settings.toml", some()));
    // This load runs inside the capture, so the exact comparison below also proves that it says
    // nothing about the FIFO.
    load_options(root / "cfg/game.options");
    psx_config_options_save();
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string s = (root / "cfg/settings.toml").string(), v = (root / "cfg/game.options").string();
    EXPECT_EQ(said, "corvane: could not save " + s + ": cannot open " + s + ": it is a directory\n"
                    "corvane: could not save " + v + ": not a regular file\n");
    EXPECT_TRUE(fs::is_directory(root / "cfg/settings.toml"));
    EXPECT_TRUE(fs::is_fifo(root / "cfg/game.options"));
    EXPECT_EQ(entries(root / "cfg"), (std::set<std::string>{"settings.toml", "game.options"}));
}

// A full disk as the kernel reports it, in a child: the file-size limit with
// SIGXFSZ ignored, so the write fails with EFBIG (the tests run as root,
// where permission bits prove nothing).
TEST_F(FailingWrites, WriteCutShortKeepsTheOldFile) {
    const std::string old_settings = "[video]\nfullscreen = false\n";
    const std::string old_values = "music=2\n";
    write("cfg/settings.toml", old_settings);
    write("cfg/game.options", old_values);
    // Loaded before the fork: the child inherits the path and options its save needs.
    load_options(root / "cfg/game.options");
    // The child's lines come through a pipe, which the file-size limit spares.
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child keeps just the writing end, moved onto descriptor 2 so that the messages of
        // both saves go into the pipe.
        close(err_pipe[0]);
        if (dup2(err_pipe[1], 2) < 0) _exit(3);
        signal(SIGXFSZ, SIG_IGN);
        // In bytes, for any file the child writes. A write crossing the limit is first cut to what
        // fits, and the next one fails with EFBIG. The limit is set after the fork, so the test
        // process itself is not bound by it.
        struct rlimit rl = {16, 16};
        setrlimit(RLIMIT_FSIZE, &rl);
        const bool saved = psx_config_save_user_settings(root / "cfg/settings.toml", some());
        psx_config_options_save();
        // _exit does not flush stdio, so anything still buffered would be lost.
        std::fflush(stderr);
        // _exit, not return: the child must not go on into the rest of the test and the fixture's
        // teardown, which belong to the parent. Status 0 means the settings save reported failure,
        // 1 that it claimed success, 3 that dup2 failed.
        _exit(saved ? 1 : 0);
    }
    // While the parent held this end open, the read loop below would never see the end of the
    // pipe.
    close(err_pipe[1]);
    std::string said;
    char buf[512];
    // Drained before waitpid, so the child cannot block on a full pipe while the parent waits for
    // it.
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) said.append(buf, (size_t)n);
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // False if a signal killed the child, as SIGXFSZ would by default.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string s = (root / "cfg/settings.toml").string(), v = (root / "cfg/game.options").string();
    EXPECT_EQ(said, "corvane: could not save " + s + ": write: File too large\n"
                               "corvane: could not save " + v + ": write: File too large\n");
    // Both files must still hold their old bytes, and the listing below must show no half-written
    // temporary file.
    EXPECT_EQ(slurp(root / "cfg/settings.toml"), old_settings);
    EXPECT_EQ(slurp(root / "cfg/game.options"), old_values);
    EXPECT_EQ(entries(root / "cfg"), (std::set<std::string>{"settings.toml", "game.options"}));
}

}  // namespace
