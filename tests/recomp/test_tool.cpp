// corvane-game on bad input: a short BIOS image, PS-EXE files with a wrong
// header or size, configurations that do not fit the executable, a bad seed
// list, and strict mode on an undecodable word and on a branch in a delay
// slot. Each gets a clear message and a non-zero exit, never a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

// POSIX leaves this declaration to the program. run() hands it to posix_spawn so that the tool
// sees the same environment as the test.
extern char **environ;

namespace fs = std::filesystem;

namespace {

// A failed spawn leaves status at -1 as well, so neither a crash nor a tool that could not start
// can pass for one of the exit codes 0, 1 or 2 the tests expect.
struct Result {
    int status = -1;  // exit status; -1 when the tool did not exit normally
    std::string output;
};

// googletest builds a fresh fixture object for each test, so every test works in a temporary
// folder of its own. Names such as p.exe, game.toml and out can therefore repeat from test to test
// without one seeing another's files.
class Tool : public ::testing::Test {
protected:
    fs::path dir;

    void SetUp() override {
        // mkdtemp writes the final name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/corvane-tool-XXXXXX";
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to write
        // files relative to an empty dir.
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
        std::ofstream(dir / ".gitignore") << "";
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the tool to its end and returns its exit status with stdout and stderr together. The
    // arguments come in by value because the program path is put in front of them and argv needs
    // writable strings.
    Result run(std::vector<std::string> args) {
        // posix_spawn, unlike posix_spawnp, does not search PATH, so the first argument doubles as
        // the path of the program to start.
        args.insert(args.begin(), CORVANE_GAME_TOOL);
        std::vector<char *> argv;
        // The pointers refer to the strings inside args, so they may be taken only after the
        // insert above. Adding another argument later could move the strings and leave argv
        // dangling.
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string out = (dir / "tool.out").string();
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Output goes to a file, not a pipe: the parent can simply wait for the exit and read
        // afterwards, with no full pipe to block the tool. O_TRUNC matters because several runs in
        // one test reuse the same file.
        posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // This has to follow the open, since it copies the descriptor made there. Sharing one
        // descriptor also shares the file offset, so stderr text lands after stdout text instead
        // of overwriting it.
        posix_spawn_file_actions_adddup2(&fa, 1, 2);
        pid_t pid;
        Result r;
        // posix_spawn returns an error number, with 0 for success. On failure pid is not usable,
        // so the wait is skipped and status keeps its -1.
        if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0) {
            int st = 0;
            waitpid(pid, &st, 0);
            // Death by a signal is not a normal exit and gives -1. This is what turns a crash of
            // the tool into a test failure.
            r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        }
        posix_spawn_file_actions_destroy(&fa);
        std::ifstream f(out);
        std::stringstream ss;
        ss << f.rdbuf();
        r.output = ss.str();
        return r;
    }

    // Writes the bytes unchanged and replaces a file of the same name. The stream closes as the
    // function returns, so the contents are complete by the time the caller uses the path.
    fs::path bytes(const std::string &name, const std::vector<uint8_t> &b) {
        std::ofstream f(dir / name, std::ios::binary);
        f.write(reinterpret_cast<const char *>(b.data()), (std::streamsize)b.size());
        return dir / name;
    }

    // A PS-EXE: the header words given, then the text.
    static std::vector<uint8_t> exe(uint32_t pc, uint32_t load, uint32_t size, const std::vector<uint32_t> &words,
                                    const char *magic = "PS-X EXE") {
        // The header fills 2048 bytes and the text begins right after it. Fields not set below
        // stay zero.
        std::vector<uint8_t> b(2048, 0);
        // Exactly 8 characters are copied, without the terminating null, so a test's own magic
        // must be at least that long.
        std::memcpy(b.data(), magic, 8);
        std::memcpy(&b[0x10], &pc, 4);
        std::memcpy(&b[0x18], &load, 4);
        // The size is the caller's number and is not derived from words. That lets a test claim
        // 0x800 bytes while the file carries 8.
        std::memcpy(&b[0x1C], &size, 4);
        for (uint32_t w : words) {
            const size_t at = b.size();
            b.resize(at + 4);
            std::memcpy(&b[at], &w, 4);
        }
        return b;
    }

    fs::path game_toml(const std::string &exe_name, const std::string &load, const std::string &size, bool strict = true,
                       const std::string &seeds = "") {
        // Both files are rewritten on each call, and an empty seeds argument still creates an
        // empty list. The temporary streams close at the end of their statements, so the files are
        // complete before the tool starts.
        std::ofstream(dir / "seeds.txt") << seeds;
        // The [recompiler] table comes last on purpose for OutStemMustBeAPlainFileName: a line
        // appended to the file then belongs to that table.
        std::ofstream(dir / "game.toml") << "[game]\nname = \"t\"\nexe = \"" << exe_name << "\"\nload_address = \"" << load
                                         << "\"\ntext_size = \"" << size << "\"\n[recompiler]\nseeds = \"seeds.txt\"\nstrict = "
                                         << (strict ? "true" : "false") << "\n";
        return dir / "game.toml";
    }

    Result game(const fs::path &toml) { return run({"game", "--config", toml.string(), "--out-dir", (dir / "out").string()}); }
};

// jr $zero; nop
const std::vector<uint32_t> kEnd = {0x00000008u, 0};

TEST_F(Tool, ShortBiosImageIsRefused) {
    const fs::path img = bytes("short.bin", std::vector<uint8_t>(1000, 0));
    const Result r = run({"bios", "--image", img.string(), "--out-dir", (dir / "out").string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("is 1000 bytes; a BIOS image holds 524288 bytes"), std::string::npos) << r.output;
    // The refusal has to come before any translation is written, so the output file must not
    // exist.
    EXPECT_FALSE(fs::exists(dir / "out/bios.cpp"));
}

TEST_F(Tool, MissingOrOddBiosPathsAreRefused) {
    // The second path is the temporary folder itself: it exists but is no regular file, and has to
    // give the same message as the missing one.
    for (const fs::path &p : {dir / "none.bin", dir}) {
        const Result r = run({"bios", "--image", p.string(), "--out-dir", (dir / "out").string()});
        EXPECT_EQ(r.status, 1) << p;
        EXPECT_NE(r.output.find("is missing or not a regular file"), std::string::npos) << r.output;
    }
}

TEST_F(Tool, SmallValidBiosImageIsTranslated) {
    std::vector<uint8_t> img(524288, 0);
    // Offsets 0 and 0x180 are the MIPS reset vector and the boot-time exception vector of a ROM
    // mapped at 0xBFC00000. Each gets a jr and its delay slot, two words of 4 bytes; the other
    // words are zero, which decodes as nop.
    std::memcpy(&img[0], kEnd.data(), 8);
    std::memcpy(&img[0x180], kEnd.data(), 8);
    const Result r = run({"bios", "--image", bytes("ok.bin", img).string(), "--out-dir", (dir / "out").string()});
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(fs::exists(dir / "out/bios.cpp"));
    EXPECT_TRUE(fs::exists(dir / "out/bios.h"));
}

TEST_F(Tool, BadExecutablesAreRefused) {
    // Each row names a fragment of the expected message, because the exit status is 1 for all of
    // them and cannot tell which check fired. In the last row the text would end at 0x801FFFFC + 8
    // = 0x80200004, 4 bytes past the end of RAM.
    struct Row { const char *what; std::vector<uint8_t> file; const char *message; } rows[] = {
        {"short", std::vector<uint8_t>(100, 0), "shorter than its 2048-byte header"},
        {"magic", exe(0x80010000u, 0x80010000u, 8, kEnd, "PS-X EXX"), "no \"PS-X EXE\" signature"},
        {"size beyond the file", exe(0x80010000u, 0x80010000u, 0x800, kEnd), "exceeds the 8 bytes after the header"},
        {"size zero", exe(0x80010000u, 0x80010000u, 0, kEnd), "is not a positive multiple of 4"},
        {"odd size", exe(0x80010000u, 0x80010000u, 6, kEnd), "is not a positive multiple of 4"},
        {"outside RAM", exe(0x80010000u, 0x801FFFFCu, 8, kEnd), "does not lie in the 2 MiB of RAM"},
    };
    for (const Row &r : rows) {
        bytes("p.exe", r.file);
        // The configuration is the same for all rows and fits a good p.exe, which is overwritten
        // for each row.
        const Result res = game(game_toml("p.exe", "0x80010000", "8"));
        EXPECT_EQ(res.status, 1) << r.what;
        EXPECT_NE(res.output.find(r.message), std::string::npos) << r.what << ": " << res.output;
    }
}

TEST_F(Tool, ConfiguredTextMustLieInsideTheExecutable) {
    bytes("p.exe", exe(0x80010000u, 0x80010000u, 8, kEnd));
    // The executable covers 0x80010000 up to, not including, 0x80010008. The rows run 8 bytes past
    // the end, start 4 bytes early, end 4 bytes late at 0x8001000C, and ask for no text at all.
    for (const auto &[load, size] : std::vector<std::pair<std::string, std::string>>{{"0x80010000", "0x10"}, {"0x8000FFFC", "8"},
                                                                                      {"0x80010004", "8"}, {"0x80010000", "0"}}) {
        const Result r = game(game_toml("p.exe", load, size));
        EXPECT_EQ(r.status, 1) << load << " " << size;
        EXPECT_NE(r.output.find("error: "), std::string::npos) << r.output;
    }
    // The control case: an exact fit is accepted, so the rows above fail because of their ranges
    // and not because of the setup.
    EXPECT_EQ(game(game_toml("p.exe", "0x80010000", "8")).status, 0);
}

TEST_F(Tool, ConfigurationErrorsAreReported) {
    // No p.exe is written in this test, so the missing block has to be reported before the absent
    // executable gets in the way.
    std::ofstream(dir / "game.toml") << "[game]\nname = \"t\"\nexe = \"p.exe\"\nload_address = \"0x80010000\"\ntext_size = \"8\"\n";
    const Result r = game(dir / "game.toml");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find((dir / "game.toml").string() + ": missing [recompiler] block"), std::string::npos) << r.output;
    // TOML text must be UTF-8, and a byte 0xFF cannot occur in UTF-8, so this file fails in the
    // parser itself.
    const Result syntax = game(bytes("bin.toml", {0xFF, 0x00, 0x5B, 0x0A}));
    EXPECT_EQ(syntax.status, 1);
    EXPECT_NE(syntax.output.find("TOML syntax error in"), std::string::npos) << syntax.output;
}

TEST_F(Tool, BadSeedLinesNameTheirLine) {
    bytes("p.exe", exe(0x80010000u, 0x80010000u, 8, kEnd));
    struct Row { const char *seeds, *message; } rows[] = {
        {"80010000\nnot-an-address\n", "seeds.txt:2: 'not-an-address' is not a hexadecimal address"},
        {"80010002\n", "seeds.txt:1: 0x80010002 is not word-aligned"},
        {"80010000 sometimes\n", "seeds.txt:1: expected 'ADDRESS [func|resume]' or 'START data END'"},
        {"80020000\n", "0x80020000 is not an instruction address of this executable"},
    };
    for (const Row &r : rows) {
        const Result res = game(game_toml("p.exe", "0x80010000", "8", true, r.seeds));
        EXPECT_EQ(res.status, 1) << r.seeds;
        EXPECT_NE(res.output.find(r.message), std::string::npos) << res.output;
    }
}

// Only a regular seed list of sane size is read: a FIFO, a folder or a
// device in its place is refused at once, naming the path.
TEST_F(Tool, SeedListMustBeARegularFileOfSaneSize) {
    bytes("p.exe", exe(0x80010000u, 0x80010000u, 8, kEnd));
    const fs::path seeds = dir / "seeds.txt";
    const struct {
        const char *what, *message;
    } rows[] = {
        {"fifo", "cannot read the list {}: not a regular file"},
        {"folder", "cannot read the list {}: it is a directory"},
        {"device", "cannot read the list {}: not a regular file"},
        {"1 byte over the limit", "the list {} is larger than 16777216 bytes"},
    };
    for (const auto &r : rows) {
        // The configuration must be written while seeds.txt is absent or a regular file, because
        // game_toml writes that file too. With the FIFO already in place, opening it for writing
        // would block for want of a reader.
        const fs::path toml = game_toml("p.exe", "0x80010000", "8");
        fs::remove(seeds);
        const std::string w = r.what;
        if (w == "fifo") {
            // Nothing ever writes to this FIFO, so a tool that opened it for plain reading would
            // hang, and waitpid in run() with it.
            ASSERT_EQ(mkfifo(seeds.c_str(), 0600), 0);
        }
        if (w == "folder") fs::create_directory(seeds);
        if (w == "device") fs::create_symlink("/dev/zero", seeds);
        if (w[0] == '1') {
            std::ofstream(seeds) << "";
            // Extending an empty file gives the size without writing the data: (16 << 20) + 1 =
            // 16777217, one byte above the limit in the message.
            fs::resize_file(seeds, (16u << 20) + 1);
        }
        std::string message = r.message;
        // The temporary folder has a random name, so the path can be put into the expected message
        // only now.
        message.replace(message.find("{}"), 2, seeds.string());
        const Result res = game(toml);
        EXPECT_EQ(res.status, 1) << r.what;
        EXPECT_NE(res.output.find(message), std::string::npos) << r.what << ": " << res.output;
        // Clears the way for the next row's game_toml, which must create a regular file and not
        // write through the link to the device. Removing the link leaves its target alone.
        fs::remove_all(seeds);
    }
}

TEST_F(Tool, StrictModeStopsAtAnUndecodableWordOrABranchInADelaySlot) {
    // addiu v0, zero, 1; a COP3 word; jr $zero; nop
    bytes("bad.exe", exe(0x80010000u, 0x80010000u, 16, {0x24020001u, 0x4C000000u, 0x00000008u, 0}));
    // The bad word is the second one, so its address is 0x80010000 + 4. The first instruction
    // decodes, which shows that the check reaches past the entry point.
    Result r = game(game_toml("bad.exe", "0x80010000", "0x10"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("undecodable word 0x4C000000 at 0x80010004 (strict mode)"), std::string::npos) << r.output;
    // The same executable with strict off must succeed, so the failure above comes from strict
    // mode alone.
    r = game(game_toml("bad.exe", "0x80010000", "0x10", false));
    EXPECT_EQ(r.status, 0) << r.output;
    // b +8; j 0x80010000 in its delay slot; jr $zero; nop
    bytes("delay.exe", exe(0x80010000u, 0x80010000u, 16, {0x10000001u, 0x08004000u, 0x00000008u, 0}));
    // The branch offset counts words from the delay slot: 0x80010004 + 4 = 0x80010008, the jr. The
    // j holds 0x4000, which times 4 gives 0x10000 below the top four address bits, hence
    // 0x80010000.
    r = game(game_toml("delay.exe", "0x80010000", "0x10"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("branch in the delay slot at 0x80010004 (of the branch at 0x80010000) (strict mode)"),
              std::string::npos)
        << r.output;
}

// An entry point that nothing translates is reported, and fails strict mode:
// one in a data range, one whose first word is undecodable.
TEST_F(Tool, EntryWithoutTranslationIsReported) {
    bytes("e.exe", exe(0x80010000u, 0x80010000u, 16, {0x24020001u, 0, 0x00000008u, 0}));
    // The range runs from the entry point to 0x80010008, where the jr stands, so the entry is data
    // while code remains behind it.
    const std::string seeds = "80010000 data 80010008\n";
    Result r = game(game_toml("e.exe", "0x80010000", "0x10", true, seeds));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("entry point 0x80010000 lies in a data range (strict mode)"), std::string::npos) << r.output;
    r = game(game_toml("e.exe", "0x80010000", "0x10", false, seeds));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning: entry point 0x80010000 lies in a data range"), std::string::npos) << r.output;

    bytes("u.exe", exe(0x80010000u, 0x80010000u, 16, {0x4C000000u, 0, 0x00000008u, 0}));
    // Leaving out the seeds argument rewrites seeds.txt as empty. The data range from the first
    // half is gone, and the undecodable word is what stops the entry.
    r = game(game_toml("u.exe", "0x80010000", "0x10", false));
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("warning: entry point 0x80010000 has no translation: its first word is undecodable"),
              std::string::npos)
        << r.output;
}

// A jump-table case that does not decode names the JR whose table was guessed.
TEST_F(Tool, BadJumpTableCaseNamesTheJr) {
    // The bounds check lets 0 and 1 through to the table. For a0 = 1, t1 is 4, the load reads
    // 0x80010044 and the jr goes to 0x80010038, the word that does not decode. The 18 words make
    // up the 0x48 bytes given as text size.
    const std::vector<uint32_t> words = {
        0x2C880002u,  // 80010000 sltiu t0, a0, 2
        0x11000008u,  // 80010004 beq t0, zero, 80010028
        0x00044880u,  // 80010008 sll t1, a0, 2
        0x3C0A8001u,  // 8001000C lui t2, 0x8001
        0x254A0040u,  // 80010010 addiu t2, t2, 0x40
        0x01495021u,  // 80010014 addu t2, t2, t1
        0x8D4A0000u,  // 80010018 lw t2, 0(t2)
        0,            // 8001001C
        0x01400008u,  // 80010020 jr t2
        0,            // 80010024
        0x00000008u,  // 80010028 jr zero (the default)
        0,            // 8001002C
        0x00000008u,  // 80010030 jr zero (case 0)
        0,            // 80010034
        0x4C000000u,  // 80010038 case 1: not an instruction
        0,            // 8001003C
        0x80010030u,  // 80010040 the table
        0x80010038u,  // 80010044
    };
    bytes("jt.exe", exe(0x80010000u, 0x80010000u, 0x48, words));
    // Nothing but the table leads to the bad word, so the message has to name the JR at 0x80010020
    // for a reader to see why that address was translated.
    Result r = game(game_toml("jt.exe", "0x80010000", "0x48"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("undecodable word 0x4C000000 at 0x80010038 (in a case of the jump table at the JR at "
                            "0x80010020) (strict mode)"),
              std::string::npos)
        << r.output;
}

// The output stem is one plain file name, from the command line or the
// configuration alike: nothing is written outside the output folder and the
// generated #include lines need no quoting.
TEST_F(Tool, OutStemMustBeAPlainFileName) {
    bytes("ok.exe", exe(0x80010000u, 0x80010000u, 8, kEnd));
    const fs::path toml = game_toml("ok.exe", "0x80010000", "0x8");
    const std::string bad[] = {"../x", "a\\b", "a\"b", "", "..", "a\nb"};
    for (const std::string &stem : bad) {
        SCOPED_TRACE(stem);
        Result r = run({"game", "--config", toml.string(), "--out-dir", (dir / "out").string(), "--out-stem", stem});
        // A bad stem on the command line is a usage error and exits with 2. The same stem in the
        // configuration file, checked further down, exits with 1.
        EXPECT_EQ(r.status, 2) << r.output;
    }
    struct Row {
        // The TOML quotes are part of the value. Single quotes make a literal string, in which the
        // backslash is kept and not read as an escape.
        const char *toml_value;  // as written in the file
        const char *why;
    } rows[] = {
        {"\"../x\"", "contains a path separator"},
        {"'a\\b'", "contains a path separator"},
        {"'a\"b'", "contains a quote"},
        {"\"..\"", "is not a file name"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.toml_value);
        std::ofstream(toml, std::ios::app) << "out_stem = " << row.toml_value << "\n";
        Result r = game(toml);
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find("must be a plain file name"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(row.why), std::string::npos) << r.output;
        // From the folder out, the stem ../x would lead to x.cpp in the temporary folder, so that
        // is the place to look for an escaped file.
        EXPECT_FALSE(fs::exists(dir / "x.cpp"));
        // Without the rewrite the next append would define out_stem a second time, which TOML
        // forbids. After the last row it also restores the good configuration for the plain name
        // below.
        game_toml("ok.exe", "0x80010000", "0x8");  // a fresh file for the next row
    }
    // Every run so far was refused, so not even the output folder may have been created.
    EXPECT_FALSE(fs::exists(dir / "out"));
    // A plain name is taken.
    EXPECT_EQ(run({"game", "--config", toml.string(), "--out-dir", (dir / "out").string(), "--out-stem", "my_game"}).status,
              0);
    EXPECT_TRUE(fs::exists(dir / "out" / "my_game.cpp"));
}

TEST_F(Tool, UsageErrors) {
    // Status 2 marks a wrong command line, apart from the 1 used for bad input files. Asking for
    // help is no error and gives 0.
    EXPECT_EQ(run({}).status, 2);
    EXPECT_EQ(run({"game"}).status, 2);
    EXPECT_EQ(run({"bios", "--config"}).status, 2);
    EXPECT_EQ(run({"game", "--config", "x", "--shards", "0"}).status, 2);
    EXPECT_EQ(run({"translate"}).status, 2);
    EXPECT_EQ(run({"--help"}).status, 0);
}

}  // namespace
