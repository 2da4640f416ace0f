// The configuration readers shared by the runtime and the translator: the
// game loader's steps 1-6 and their messages, the program loader with its
// BIOS vectors and aliases, the hexadecimal parser, the executable-stem rule
// and the project-root walk.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <toml.hpp>

#include "frontend/config.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fixture of its own with a fresh temporary directory. The .gitignore placed in
// it makes that directory the project root, so relative paths in a test's TOML are expected under
// root, wherever below it the file lies.
class Config : public ::testing::Test {
protected:
    fs::path root;

    void SetUp() override {
        // A writable array, because mkdtemp replaces the six X's in place with the name it chose.
        char tmpl[] = "/tmp/corvane-config-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // The project root of every file below: the walk stops here.
        std::ofstream(root / ".gitignore") << "";
    }
    void TearDown() override { fs::remove_all(root); }

    // Creates missing parent directories and truncates an existing file, so a test can rewrite one
    // name case after case. The unnamed stream is destroyed at the end of its statement, which
    // flushes the text before the path reaches a loader.
    fs::path write(const std::string &name, const std::string &text) {
        const fs::path p = root / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p) << text;
        return p;
    }

    // Turns the outcome of a call into text. A call that throws nothing yields "(no error)", which
    // matches no expected message, so a missing failure shows up in the comparison.
    template <typename F>
    static std::string error_of(F &&f) {
        try {
            f();
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }
};

// Leaves out entry_pc, stack_base, the disc keys, bios_thunks, out_dir, strict and out_stem, so
// that the test below also pins their defaults.
const char *kGame = R"([game]
name = "Tolvern"
id = "tolvern"
exe = "bin/GAME.EXE"
load_address = "0x80010000"
text_size = "0x64800"

[recompiler]
seeds = "recompiler/seeds.txt"
)";

TEST_F(Config, GameLoaderReadsTheGameAndTranslatorTables) {
    // The file lies two directories below root, yet the paths inside it are expected under root
    // and not under games/t: they resolve against the project root.
    const GameConfig c = psx_config_load_game(write("games/t/game.toml", kGame));
    EXPECT_EQ(c.config_path, root / "games/t/game.toml");
    EXPECT_EQ(c.base_dir, root);
    EXPECT_EQ(c.name, "Tolvern");
    EXPECT_EQ(c.id, "tolvern");
    EXPECT_EQ(c.exe_path, root / "bin/GAME.EXE");
    EXPECT_EQ(c.load_address, 0x80010000u);
    EXPECT_EQ(c.entry_pc, 0x80010000u);  // absent: the load address
    EXPECT_EQ(c.text_size, 0x64800u);
    EXPECT_EQ(c.stack_base, 0x801FFFF0u);
    EXPECT_TRUE(c.discs.empty());
    EXPECT_FALSE(c.disc_crc.has_value());
    EXPECT_EQ(c.seeds, root / "recompiler/seeds.txt");
    EXPECT_TRUE(c.bios_thunks.empty());
    EXPECT_EQ(c.out_dir, root / "generated");
    EXPECT_TRUE(c.strict);
    EXPECT_EQ(c.out_stem, "GAME");  // bin/GAME.EXE without its suffix
    EXPECT_TRUE(c.native_wide);
    EXPECT_FALSE(c.hud_sprt_squash);
    EXPECT_FALSE(c.full_2d);
}

// The game loader also takes a [program] block. With both keys present, exe wins over rom here
// (a.exe, not b.bin), the opposite of the program loader.
TEST_F(Config, GameLoaderOptionalKeysAndPrecedence) {
    const GameConfig c = psx_config_load_game(write("g.toml", R"([program]
name = "P"
exe = "a.exe"
rom = "b.bin"
load_address = "80010000"
entry_pc = "0x80012345"
text_size = "0x1000"
stack_base = "0x801FFF00"
discs = ["d1.cue", "/abs/d2.bin"]
disc = "ignored.iso"
disc_crc = "0"
disc_sha1 = "ABCdef0123"

[recompiler]
seeds = "s"
bios_thunks = "t"
out_dir = "out"
strict = false
out_stem = "stem"
)"));
    EXPECT_EQ(c.exe_path, root / "a.exe");
    EXPECT_EQ(c.entry_pc, 0x80012345u);
    EXPECT_EQ(c.stack_base, 0x801FFF00u);
    // The discs list replaces the single disc key: ignored.iso must not appear as a third entry.
    ASSERT_EQ(c.discs.size(), 2u);
    EXPECT_EQ(c.discs[0], root / "d1.cue");
    EXPECT_EQ(c.discs[1], fs::path("/abs/d2.bin"));
    // A CRC of 0 is a value in its own right, distinct from an absent key, hence the optional.
    ASSERT_TRUE(c.disc_crc.has_value());
    EXPECT_EQ(*c.disc_crc, 0u);
    EXPECT_EQ(c.disc_sha1, "abcdef0123");
    EXPECT_EQ(c.bios_thunks, root / "t");
    EXPECT_EQ(c.out_dir, root / "out");
    EXPECT_FALSE(c.strict);
    EXPECT_EQ(c.out_stem, "stem");
}

// The rule is not that of std::filesystem::path::stem, which would give "x" for x.iso and ".exe"
// for .exe. Only a .bin or .exe ending is dropped, in either case, and "dir/" has no text after
// its slash, so its stem is empty.
TEST_F(Config, DefaultStemComesFromTheExecutableText) {
    struct Row { const char *exe, *stem; } rows[] = {
        {"bin/GAME.EXE", "GAME"}, {"x.Bin", "x"}, {"x.iso", "x.iso"}, {"dir/", ""}, {".exe", ""}, {"ab", "ab"},
    };
    for (const Row &r : rows) {
        const std::string text = std::string("[game]\nname = \"n\"\nexe = \"") + r.exe +
                                 "\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n";
        EXPECT_EQ(psx_config_load_game(write("stem.toml", text)).out_stem, r.stem) << r.exe;
    }
}

// The rows also fix the order of the checks, since several texts have more than one fault. The one
// without exe lacks [recompiler] too but must report exe, and the bad disc_crc is reported before
// the missing [recompiler]. Hex errors say 'game.' even when the block is [program]. The CRC
// 0x100000000 is 2^32, one more than 32 bits hold.
TEST_F(Config, GameLoaderFailureMessages) {
    const std::string abs = (root / "bad.toml").string();
    struct Row { const char *text, *message; } rows[] = {
        {"[game\nname = 1\n", nullptr},  // syntax: checked below
        {"[other]\nx = 1\n", "{}: missing [game] (or [program]) block"},
        {"[game]\nname = \"n\"\nload_address = \"0\"\n", "{}: [game] missing 'exe' or 'rom' field"},
        {"[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\n", "{}: missing [recompiler] block"},
        {"[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nout_dir = \"o\"\n",
         "{}: [recompiler] missing 'seeds' field"},
        {"[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"zz\"\n", "config field 'game.load_address': expected hex string, got 'zz' (stoul)"},
        {"[program]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"\"\n",
         "config field 'game.text_size': expected hex string, got '' (stoul)"},
        {"[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\ndisc_crc = \"0x100000000\"\n",
         "config field 'game.disc_crc': expected hex string, got '0x100000000' (stoul)"},
    };
    for (const Row &r : rows) {
        write("bad.toml", r.text);
        const std::string e = error_of([&] { psx_config_load_game(root / "bad.toml"); });
        // The rest of a syntax message is the TOML library's wording, so just the prefix with the
        // path is compared.
        if (!r.message) {
            EXPECT_EQ(e.rfind("TOML syntax error in " + abs + ": ", 0), 0u) << e;
            continue;
        }
        std::string want = r.message;
        // Messages about a hex field carry no path and therefore no "{}"; they are compared as
        // they stand.
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, abs);
        EXPECT_EQ(e, want);
    }
}

TEST_F(Config, MissingFileIsReportedWithItsAbsolutePath) {
    const fs::path cwd = fs::current_path();
    // The relative names below are resolved against the working directory, so it moves to root for
    // both calls. It is restored before the checks and before TearDown deletes root.
    fs::current_path(root);
    const std::string e = error_of([] { psx_config_load_game("nowhere/game.toml"); });
    const std::string p = error_of([] { psx_config_load_program("nowhere/p.toml"); });
    fs::current_path(cwd);
    EXPECT_EQ(e, "game config not found: " + (root / "nowhere/game.toml").string());
    EXPECT_EQ(p, "config file not found: " + (root / "nowhere/p.toml").string());
}

// These faults surface as exception types of the standard and TOML libraries, not as the loader's
// own messages, so the types are checked instead of the text.
TEST_F(Config, LibraryErrorsForMissingKeysAndWrongTypes) {
    write("k.toml", "[game]\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_THROW(psx_config_load_game(root / "k.toml"), std::out_of_range);  // no name
    write("k.toml", "[game]\nname = \"n\"\nexe = \"e\"\nload_address = 0x10\ntext_size = \"0\"\n[recompiler]\nseeds = \"s\"\n");
    EXPECT_THROW(psx_config_load_game(root / "k.toml"), toml::type_error);  // a number, not a string
    write("k.toml", "game = 3\n");
    EXPECT_THROW(psx_config_load_game(root / "k.toml"), toml::type_error);
    // There is no [recompiler] block either; the type error shows that discs is read before that
    // block is required.
    write("k.toml", "[game]\nname = \"n\"\nexe = \"e\"\nload_address = \"0\"\ntext_size = \"0\"\ndiscs = [1]\n");
    EXPECT_THROW(psx_config_load_game(root / "k.toml"), toml::type_error);
}

// Holds both blocks and both file keys to test precedence. Just the first vector has
// table_ram_addr, so the second shows the default of 0.
const char *kProgram = R"([program]
name = "bios"
rom = "bios/SCPH.BIN"
exe = "other.exe"
load_address = "0xBFC00000"
text_size = "0x80000"

[game]
name = "ignored"

[recompiler]
seeds = "seeds.txt"

[[recompiler.bios_vectors]]
ram_addr = "0xA0"
index_reg = 9
table_rom_addr = "0xBFC10200"
table_count = 192
table_ram_addr = "0x200"

[[recompiler.bios_vectors]]
ram_addr = "0xB0"
index_reg = 9
table_rom_addr = "0xBFC10500"
table_count = 94

[[recompiler.bios_aliases]]
ram_addr = "0x1000"
target_key = "0x1FC01000"
)";

TEST_F(Config, ProgramLoaderReadsVectorsAndAliases) {
    const ProgramConfig c = psx_config_load_program(write("p/bios.toml", kProgram));
    EXPECT_EQ(c.name, "bios");  // [program] wins over [game]
    EXPECT_EQ(c.rom_path, root / "bios/SCPH.BIN");  // rom wins over exe
    EXPECT_EQ(c.load_address, 0xBFC00000u);
    EXPECT_EQ(c.entry_pc, 0xBFC00000u);
    EXPECT_EQ(c.out_stem, "SCPH");
    ASSERT_EQ(c.bios_vectors.size(), 2u);
    EXPECT_EQ(c.bios_vectors[0].ram_addr, 0xA0u);
    EXPECT_EQ(c.bios_vectors[0].index_reg, 9u);
    EXPECT_EQ(c.bios_vectors[0].table_rom_addr, 0xBFC10200u);
    EXPECT_EQ(c.bios_vectors[0].table_count, 192u);
    EXPECT_EQ(c.bios_vectors[0].table_ram_addr, 0x200u);
    EXPECT_EQ(c.bios_vectors[1].table_ram_addr, 0u);  // absent
    ASSERT_EQ(c.bios_aliases.size(), 1u);
    EXPECT_EQ(c.bios_aliases[0].ram_addr, 0x1000u);
    EXPECT_EQ(c.bios_aliases[0].target_key, 0x1FC01000u);
}

// The messages name [program] even when the file uses [game], as the second case does.
TEST_F(Config, ProgramLoaderFailures) {
    const std::string abs = (root / "p.toml").string();
    write("p.toml", "[x]\n");
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }), abs + ": missing [program] (or [game]) block");
    write("p.toml", "[game]\nname = \"n\"\nload_address = \"0\"\n");
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }), abs + ": [program] missing 'rom' or 'exe' field");
    write("p.toml", "[program]\nname = \"n\"\nrom = \"r\"\nload_address = \"q\"\n");
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }),
              "config field 'program.load_address': expected hex string, got 'q' (stoul)");
    // The smallest valid [program] block; each case below appends to it, so the fault lies in the
    // [recompiler] part.
    const std::string head = "[program]\nname = \"n\"\nrom = \"r\"\nload_address = \"0\"\ntext_size = \"0\"\n";
    write("p.toml", head);
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }), abs + ": missing [recompiler] block");
    write("p.toml", head + "[recompiler]\n");
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }), abs + ": [recompiler] missing 'seeds' field");
    // A vector without index_reg, the vectors as one table, a bad hex in the second entry.
    write("p.toml", head + "[recompiler]\nseeds = \"s\"\n[[recompiler.bios_vectors]]\nram_addr = \"0\"\ntable_rom_addr = \"0\"\ntable_count = 1\n");
    EXPECT_THROW(psx_config_load_program(root / "p.toml"), std::out_of_range);
    // Single brackets make bios_vectors one table instead of an array of tables, which is a type
    // error. An empty array, next, is valid and means no vectors.
    write("p.toml", head + "[recompiler]\nseeds = \"s\"\n[recompiler.bios_vectors]\nram_addr = \"0\"\n");
    EXPECT_THROW(psx_config_load_program(root / "p.toml"), toml::type_error);
    write("p.toml", head + "[recompiler]\nseeds = \"s\"\nbios_vectors = []\n");
    EXPECT_TRUE(psx_config_load_program(root / "p.toml").bios_vectors.empty());
    // The first entry is valid, so the error must come from the second. The field name in the
    // message carries no entry index.
    write("p.toml", head + "[recompiler]\nseeds = \"s\"\n"
                           "[[recompiler.bios_vectors]]\nram_addr = \"0\"\nindex_reg = 9\ntable_rom_addr = \"0\"\ntable_count = 1\n"
                           "[[recompiler.bios_vectors]]\nram_addr = \"0\"\nindex_reg = 9\ntable_rom_addr = \"x\"\ntable_count = 1\n");
    EXPECT_EQ(error_of([&] { psx_config_load_program(root / "p.toml"); }),
              "config field 'bios_vectors.table_rom_addr': expected hex string, got 'x' (stoul)");
    write("p.toml", head + "[recompiler]\nseeds = \"s\"\n[[recompiler.bios_aliases]]\nram_addr = \"0\"\n");
    EXPECT_THROW(psx_config_load_program(root / "p.toml"), std::out_of_range);
}

// Leading blanks, a sign and a 0x prefix are accepted, and parsing stops at the first character
// that is no hex digit. So "0xg" is 0, from its leading zero. A minus wraps modulo 2^32: -0x10
// gives 0xFFFFFFF0. The limit is on the value, not the length, so seventeen digits may still mean
// 1.
TEST(ConfigHex, ParsesAsTheUnsignedBase16Conversion) {
    struct Row { const char *text; uint32_t value; } ok[] = {
        {"80010000", 0x80010000u}, {"0x80010000", 0x80010000u}, {"0X80010000 and words", 0x80010000u},
        {"  \t1f", 0x1Fu}, {"+10", 0x10u}, {"-1", 0xFFFFFFFFu}, {"-0x10", 0xFFFFFFF0u},
        {"0x", 0u}, {"0xg", 0u}, {"ffffffff", 0xFFFFFFFFu}, {"00000000000000001", 1u},
    };
    for (const Row &r : ok) EXPECT_EQ(psx_config_parse_hex(r.text, "f"), r.value) << r.text;
    // Rejected are texts with no digit to convert and values above 32 bits. "x1" fails because its
    // x has no 0 before it.
    for (const char *bad : {"", "zz", "0x100000000", "-", "  ", "x1"}) {
        try {
            psx_config_parse_hex(bad, "game.load_address");
            ADD_FAILURE() << "accepted '" << bad << "'";
        } catch (const std::runtime_error &e) {
            EXPECT_EQ(std::string(e.what()),
                      std::string("config field 'game.load_address': expected hex string, got '") + bad + "' (stoul)");
        }
    }
    // An arbitrary marker: the caller's errno must survive both a successful parse and a failing
    // one.
    errno = 1234;
    psx_config_parse_hex("12", "f");
    try {
        psx_config_parse_hex("zz", "f");
    } catch (const std::exception &) {
    }
    EXPECT_EQ(errno, 1234);
}

TEST(ConfigStem, StripsOnlyAFinalBinOrExe) {
    struct Row { const char *in, *out; } rows[] = {
        {"GAME.EXE", "GAME"}, {"a.bin", "a"}, {"a.BiN", "a"}, {".bin", ""}, {"bin", "bin"}, {"a.exe.bin", "a.exe"},
        {"a.iso", "a.iso"}, {"a.bine", "a.bine"}, {"", ""},
    };
    for (const Row &r : rows) EXPECT_EQ(psx_config_strip_bin_suffix(r.in), r.out) << r.in;
}

TEST_F(Config, ProjectRootWalk) {
    // Without the fixture's marker, top/.git is the only one this test has in its tree.
    fs::remove(root / ".gitignore");
    fs::create_directories(root / "top/.git");
    // Puts game.toml depth directories below top: depth 0 is top itself, depth 3 is top/d0/d1/d2.
    auto file_at = [&](int depth) {
        fs::path d = root / "top";
        for (int i = 0; i < depth; i++) d /= "d" + std::to_string(i);
        fs::create_directories(d);
        std::ofstream(d / "game.toml") << "";
        return d / "game.toml";
    };
    EXPECT_EQ(psx_config_find_project_root(file_at(0)), root / "top");
    EXPECT_EQ(psx_config_find_project_root(file_at(3)), root / "top");
    // The walk counts the file's own directory first: d6 down to d0 are seven, and top is the
    // eighth.
    EXPECT_EQ(psx_config_find_project_root(file_at(7)), root / "top");    // the eighth directory searched
    // Here top would be the ninth directory, so no marker is found and the result falls back to
    // the file's own directory.
    EXPECT_EQ(psx_config_find_project_root(file_at(8)), file_at(8).parent_path());  // beyond the walk
    // Any kind of entry counts, and the nearest marker wins.
    std::ofstream(root / "top/d0/d1/CMakeLists.txt") << "";
    // The same file gave top above; now d1, one level up from d2, is met before top/.git.
    EXPECT_EQ(psx_config_find_project_root(file_at(3)), root / "top/d0/d1");
}

}  // namespace
