// Disc image backend: sector geometry, cue sheets, the volume label, and the
// answers for null images and files that are not disc images.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "devices/disc_image.h"
#include "tests/devices/disc_test_util.h"
#include "tests/support/disc_kit.h"

using namespace disc_test;

// Folder reads, counted by path, to show how often opening a cue sheet lists
// a folder. Calls go on to the C library's own opendir.
namespace {
std::vector<std::string> g_opened_folders;
}

extern "C" DIR *opendir(const char *name) {
    using Fn = DIR *(*)(const char *);
    static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "opendir"));
    if (name) g_opened_folders.emplace_back(name);
    return real ? real(name) : nullptr;
}

namespace {

constexpr int64_t kRaw = 2352;
constexpr int64_t kCooked = 2048;

class DiscImageTest : public TempDirTest {};

// ---- geometry ----

struct GeometryCase {
    const char *name;
    int64_t size;
    bool sync;        // sector 0 starts with the sync bytes
    bool raw;         // expected layout
    int32_t sectors;  // expected psx_disc_sector_count
};

// A multiple of 2352 bytes is raw only with the sync bytes at 0 or a size that
// is no multiple of 2048. 2352 = 16 x 147 and 2048 = 16 x 128, so the sizes
// that are both are the multiples of 16 x 147 x 128 bytes = 147 cooked
// sectors.
const GeometryCase kGeometry[] = {
    // 2352000 / 2048 = 1148.4375: cannot be cooked, raw with or without sync.
    {"raw 1000 sectors with sync", 1000 * kRaw, true, true, 1000},
    {"raw 1000 sectors without sync", 1000 * kRaw, false, true, 1000},
    // 2048000 = 870 x 2352 + 1760.
    {"cooked 1000 sectors", 1000 * kCooked, false, false, 1000},
    {"cooked 1000 sectors and 5 trailing bytes", 1000 * kCooked + 5, false, false, 1000},
    // 147 x 8 cooked sectors = 2408448 bytes = 1024 x 2352: cooked without sync.
    {"cooked 1176 sectors (a multiple of 147)", 147 * 8 * kCooked, false, false, 1176},
    {"same size starting with sync", 147 * 8 * kCooked, true, true, 1024},
    // 2352007 is no multiple of 2352: cooked, 2352007 / 2048 = 1148 sectors.
    {"raw with 7 trailing bytes", 1000 * kRaw + 7, true, false, 1148},
    {"empty file", 0, false, false, 0},
};

TEST_F(DiscImageTest, GeometryTable) {
    for (const GeometryCase &c : kGeometry) {
        SCOPED_TRACE(c.name);
        const std::string file = path("image.bin");
        ASSERT_TRUE(write_pattern_file(file, c.size, c.sync));
        DiscPtr d = open_disc(file);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(psx_disc_sector_count(d.get()), c.sectors);

        auto expected_user = [&](int32_t lba) {
            const int64_t at = c.raw ? lba * kRaw + 24 : lba * kCooked;
            std::vector<uint8_t> v = pattern(at, 2048);
            if (c.sync)  // the first 12 bytes of the file are the sync bytes
                for (int64_t i = 0; i < 12; i++)
                    if (i >= at && i < at + 2048) v[static_cast<size_t>(i - at)] = kSync[i];
            return v;
        };
        std::vector<uint8_t> buf(2048);
        for (int32_t lba : {0, 16, c.sectors - 1}) {
            if (lba < 0 || lba >= c.sectors) continue;
            SCOPED_TRACE(lba);
            ASSERT_TRUE(psx_disc_read_sector(d.get(), lba, buf.data()));
            EXPECT_EQ(buf, expected_user(lba));
        }
        // Past the end, before the start, and far away.
        EXPECT_FALSE(psx_disc_read_sector(d.get(), c.sectors, buf.data()));
        EXPECT_FALSE(psx_disc_read_sector(d.get(), -1, buf.data()));
        EXPECT_FALSE(psx_disc_read_sector(d.get(), INT32_MAX, buf.data()));
        EXPECT_FALSE(psx_disc_read_sector(d.get(), 0, nullptr));

        std::vector<uint8_t> raw(2352);
        if (c.raw) {
            ASSERT_TRUE(psx_disc_read_raw_sector(d.get(), 16, raw.data(), 2352));
            EXPECT_EQ(raw, pattern(16 * kRaw, 2352));
            EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), 16, raw.data(), 2351));
            EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), c.sectors, raw.data(), 2352));
            EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), -1, raw.data(), 2352));
        } else {
            EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), 0, raw.data(), 4096)) << "raw read on a cooked image";
        }
        // A failed read leaves the next one unaffected.
        if (c.sectors > 0) {
            EXPECT_TRUE(psx_disc_read_sector(d.get(), 0, buf.data()));
        }
    }
}

// A cue sheet that gives the first track's mode decides raw or cooked; a
// trailing partial sector is left out of the count. Other modes leave the
// choice to the image as above.
TEST_F(DiscImageTest, CueTrackModeDecidesTheLayout) {
    const struct {
        const char *mode;
        int64_t size;
        bool sync;
        int32_t bytes;    // psx_disc_cue_sector_bytes
        bool raw;
        int32_t sectors;
    } rows[] = {
        // 35 sectors and 7 bytes: 82327 = 35 x 2352 + 7.
        {"MODE2/2352", 35 * kRaw + 7, true, 2352, true, 35},
        {"mode1/2352", 35 * kRaw + 7, false, 2352, true, 35},
        {"AUDIO", 35 * kRaw + 1000, false, 2352, true, 35},
        // 1176 cooked sectors = 1024 raw ones, starting with sync: the cue says cooked.
        {"MODE1/2048", 147 * 8 * kCooked, true, 2048, false, 1176},
        {"MODE2/2048", 40 * kCooked + 100, false, 2048, false, 40},
        // A mode that does not give 2352 or 2048: as a lone image, 82327 / 2048 = 40.
        {"MODE2/2336", 35 * kRaw + 7, true, 0, false, 40},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.mode);
        ASSERT_TRUE(write_pattern_file(path("image.bin"), r.size, r.sync));
        const std::string cue = path("image.cue");
        ASSERT_TRUE(disc_kit::write_text(
            cue, std::string("FILE \"image.bin\" BINARY\n  TRACK 01 ") + r.mode + "\n    INDEX 01 00:00:00\n"));
        EXPECT_EQ(psx_disc_cue_sector_bytes(cue), r.bytes);
        DiscPtr d = open_disc(cue);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(psx_disc_sector_count(d.get()), r.sectors);
        std::vector<uint8_t> raw(2352), user(2048);
        EXPECT_EQ(psx_disc_read_raw_sector(d.get(), 3, raw.data(), 2352), r.raw);
        ASSERT_TRUE(psx_disc_read_sector(d.get(), r.sectors - 1, user.data()));
        EXPECT_EQ(user, pattern(r.raw ? (r.sectors - 1) * kRaw + 24 : (r.sectors - 1) * kCooked, 2048));
        EXPECT_FALSE(psx_disc_read_sector(d.get(), r.sectors, user.data()));
    }
    EXPECT_EQ(psx_disc_cue_sector_bytes(path("image.bin")), 0);
    EXPECT_EQ(psx_disc_cue_sector_bytes(path("none.cue")), 0);
}

TEST_F(DiscImageTest, LayoutIsTakenAtOpen) {
    // Appending 5 bytes after open leaves a raw image raw: the layout and
    // the sector count are those of the file as it was opened.
    const std::string file = path("grow.bin");
    ASSERT_TRUE(write_pattern_file(file, 100 * kRaw, true));
    DiscPtr d = open_disc(file);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(psx_disc_sector_count(d.get()), 100);
    {
        std::vector<uint8_t> five(5, 0xAA);
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, five.data(), 5), 5);
        ::close(fd);
    }
    EXPECT_EQ(psx_disc_sector_count(d.get()), 100);
    std::vector<uint8_t> raw(2352), user(2048);
    ASSERT_TRUE(psx_disc_read_raw_sector(d.get(), 99, raw.data(), 2352));
    EXPECT_EQ(raw, pattern(99 * kRaw, 2352));
    ASSERT_TRUE(psx_disc_read_sector(d.get(), 99, user.data()));
    EXPECT_EQ(user, pattern(99 * kRaw + 24, 2048));
}

TEST_F(DiscImageTest, AFileThatShrinksAfterOpenFailsPastItsNewEnd) {
    // Cut to 50 and a half sectors, then to nothing: reads past the new end
    // fail (the controller delivers zeros), reads before it still work.
    for (const bool raw : {true, false}) {
        SCOPED_TRACE(raw ? "raw" : "cooked");
        const int64_t bytes = raw ? kRaw : kCooked;
        const std::string file = path(raw ? "shrink.bin" : "shrink.iso");
        ASSERT_TRUE(write_pattern_file(file, 100 * bytes, raw));
        DiscPtr d = open_disc(file);
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(::truncate(file.c_str(), 50 * bytes + bytes / 2), 0);
        std::vector<uint8_t> sector(2352), user(2048);
        const int64_t user_at = raw ? 24 : 0;
        EXPECT_TRUE(psx_disc_read_sector(d.get(), 49, user.data()));
        EXPECT_EQ(user, pattern(49 * bytes + user_at, 2048));
        EXPECT_FALSE(psx_disc_read_sector(d.get(), 50, user.data())) << "a sector cut in half";
        EXPECT_FALSE(psx_disc_read_sector(d.get(), 99, user.data()));
        EXPECT_EQ(psx_disc_read_raw_sector(d.get(), 49, sector.data(), 2352), raw);
        EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), 50, sector.data(), 2352));
        ASSERT_EQ(::truncate(file.c_str(), 0), 0);
        EXPECT_FALSE(psx_disc_read_sector(d.get(), 0, user.data()));
        EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), 0, sector.data(), 2352));
        // It grows back: the reads work again.
        ASSERT_TRUE(write_pattern_file(file, 100 * bytes, raw));
        EXPECT_TRUE(psx_disc_read_sector(d.get(), 99, user.data()));
        EXPECT_EQ(user, pattern(99 * bytes + user_at, 2048));
    }
}

// ---- null images and things that are not images ----

TEST(DiscImageNull, EveryFunctionAcceptsNull) {
    uint8_t buf[2352] = {};
    EXPECT_FALSE(psx_disc_read_sector(nullptr, 0, buf));
    EXPECT_FALSE(psx_disc_read_raw_sector(nullptr, 0, buf, 2352));
    EXPECT_EQ(psx_disc_sector_count(nullptr), 0);
    EXPECT_EQ(psx_disc_track_count(nullptr), 1);
    EXPECT_EQ(psx_disc_track_start(nullptr, 1), 0);
    EXPECT_FALSE(psx_disc_image_is_open(nullptr));
    EXPECT_STREQ(psx_disc_image_volume_label(nullptr), "");
    EXPECT_STREQ(psx_disc_image_path(nullptr), "");
    uint32_t extent = 7, size = 7;
    psx_disc_image_root(nullptr, &extent, &size);
    EXPECT_EQ(extent, 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_FALSE(psx_disc_image_parse(nullptr, "x.bin"));
    EXPECT_FALSE(psx_disc_image_read_cooked(nullptr, 0, buf));
    EXPECT_FALSE(psx_disc_image_read_label(nullptr));
    psx_disc_image_close(nullptr);
    psx_disc_image_destroy(nullptr);
    psx_disc_image_init(nullptr);
    EXPECT_EQ(psx_disc_open(nullptr), nullptr);
}

TEST_F(DiscImageTest, UnopenedImageReadsNothing) {
    DiscImage d;
    psx_disc_image_init(&d);
    uint8_t buf[2352];
    EXPECT_FALSE(psx_disc_image_is_open(&d));
    EXPECT_FALSE(psx_disc_read_sector(&d, 0, buf));
    EXPECT_FALSE(psx_disc_read_raw_sector(&d, 0, buf, 2352));
    EXPECT_EQ(psx_disc_sector_count(&d), 0);
    EXPECT_FALSE(psx_disc_image_read_label(&d));
    psx_disc_image_destroy(&d);
}

TEST_F(DiscImageTest, CloseEndsReading) {
    const std::string file = path("a.bin");
    ASSERT_TRUE(write_pattern_file(file, 20 * kRaw, true));
    DiscPtr d = open_disc(file);
    ASSERT_NE(d, nullptr);
    uint8_t buf[2048];
    ASSERT_TRUE(psx_disc_read_sector(d.get(), 1, buf));
    psx_disc_image_close(d.get());
    EXPECT_FALSE(psx_disc_image_is_open(d.get()));
    EXPECT_FALSE(psx_disc_read_sector(d.get(), 1, buf));
    EXPECT_EQ(psx_disc_sector_count(d.get()), 0);
}

TEST_F(DiscImageTest, NonRegularFilesAndMissingPathsDoNotOpen) {
    ASSERT_EQ(::mkdir(path("folder").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(path("folder.cue").c_str(), 0755), 0);
    // A FIFO would block an ordinary open for ever.
    ASSERT_EQ(::mkfifo(path("pipe.bin").c_str(), 0644), 0);
    ASSERT_EQ(::mkfifo(path("pipe.cue").c_str(), 0644), 0);
    ASSERT_TRUE(disc_kit::write_text(path("names_folder.cue"), "FILE \"folder\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"));
    ASSERT_TRUE(disc_kit::write_text(path("names_pipe.cue"), "FILE \"pipe.bin\" BINARY\nTRACK 01 MODE2/2352\nINDEX 01 00:00:00\n"));
    const std::string rows[] = {"", path("missing.bin"), path("missing.cue"), path("folder"), path("folder.cue"),
                                path("pipe.bin"), path("pipe.cue"), path("names_folder.cue"), path("names_pipe.cue"),
                                "/dev/null", "/dev/zero"};
    for (const std::string &p : rows) {
        SCOPED_TRACE(p);
        EXPECT_EQ(open_disc(p), nullptr);
    }
}

// ---- cue sheets ----

struct CueCase {
    const char *name;
    const char *cue_file;  // name of the cue sheet in the test folder
    std::string text;      // "@DIR@" stands for the test folder
    std::vector<std::pair<const char *, int64_t>> files;  // created with the sync bytes
    bool opens;
    std::vector<DiscTrack> tracks;
    const char *image;  // expected image path below the folder
};

const char kTwoTrack[] =
    "FILE \"game.bin\" BINARY\n"
    "  TRACK 01 MODE2/2352\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    INDEX 00 05:10:00\n"
    "    INDEX 01 05:12:00\n";

std::string crlf(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string with_file_line(const std::string &file_line) {
    return file_line + "\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
}

const int64_t kGame = 300 * kRaw;
// INDEX 01 05:12:00 is 5 x 4500 + 12 x 75 = 23400 sectors.
const std::vector<DiscTrack> kTwoTracks = {{1, false, 0}, {2, true, 23400}};
const std::vector<DiscTrack> kOneTrack = {{1, false, 0}};

std::vector<CueCase> cue_cases() {
    return {
        {"two tracks in one file", "game.cue", kTwoTrack, {{"game.bin", kGame}}, true, kTwoTracks, "game.bin"},
        {"CRLF line ends", "game.cue", crlf(kTwoTrack), {{"game.bin", kGame}}, true, kTwoTracks, "game.bin"},
        {"no INDEX 01", "game.cue",
         "FILE \"game.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 00 00:00:00\n  TRACK 02 AUDIO\n    INDEX 00 00:10:00\n",
         {{"game.bin", kGame}}, true, kOneTrack, "game.bin"},
        {"absolute name", "game.cue", with_file_line("FILE \"@DIR@/game.bin\" BINARY"), {{"game.bin", kGame}}, true,
         kOneTrack, "game.bin"},
        {"relative name in a subfolder", "game.cue", with_file_line("FILE \"sub/game.bin\" BINARY"),
         {{"sub/game.bin", kGame}}, true, kOneTrack, "sub/game.bin"},
        {"backslashes", "game.cue", with_file_line("FILE \"sub\\game.bin\" BINARY"), {{"sub/game.bin", kGame}}, true,
         kOneTrack, "sub/game.bin"},
        {"drive letter", "game.cue", with_file_line("FILE \"C:\\games\\psx\\game.bin\" BINARY"),
         {{"game.bin", kGame}}, true, kOneTrack, "game.bin"},
        {"letter case differs", "game.cue", with_file_line("FILE \"GAME.BIN\" BINARY"), {{"game.bin", kGame}}, true,
         kOneTrack, "game.bin"},
        {"letter case differs in a subfolder", "game.cue", with_file_line("FILE \"SUB\\Game.Bin\" BINARY"),
         {{"sub/game.bin", kGame}}, true, kOneTrack, "sub/game.bin"},
        // 00:04:00 is 4 x 75 = 300 sectors.
        {"lower-case keywords, unquoted name", "game.cue",
         "file game.bin binary\n track 01 mode2/2352\n index 01 00:00:00\n track 02 audio\n index 01 00:04:00\n",
         {{"game.bin", kGame}}, true, {{1, false, 0}, {2, true, 300}}, "game.bin"},
        {"cue suffix in mixed case", "game.Cue", kTwoTrack, {{"game.bin", kGame}}, true, kTwoTracks, "game.bin"},
        {"missing BIN", "game.cue", with_file_line("FILE \"gone.bin\" BINARY"), {}, false, {}, nullptr},
        {"no FILE line", "game.cue", "TRACK 01 MODE2/2352\nINDEX 01 00:00:00\n", {{"game.bin", kGame}}, false, {},
         nullptr},
        {"only a WAVE file", "game.cue", with_file_line("FILE \"game.bin\" WAVE"), {{"game.bin", kGame}}, false, {},
         nullptr},
        {"first BINARY file wins", "game.cue",
         "FILE \"song.wav\" WAVE\nFILE \"a.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
         "FILE \"b.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:10\n",
         {{"a.bin", 40 * kRaw}, {"b.bin", 10 * kRaw}}, true, {{1, false, 0}, {2, true, 50}}, "a.bin"},
        // Out-of-range numbers skip their line; a skipped TRACK leaves no
        // current track, so its INDEX 01 is ignored too. 00:20:00 = 1500.
        {"huge and out-of-range numbers", "game.cue",
         "FILE \"game.bin\" BINARY\n"
         "  TRACK 01 MODE2/2352\n"
         "    INDEX 01 00:00:00\n"
         "  TRACK 99999999999999999999 AUDIO\n"
         "    INDEX 01 00:10:00\n"
         "  TRACK 02 AUDIO\n"
         "    INDEX 01 99999999999:00:00\n"
         "    INDEX 01 100:00:00\n"
         "    INDEX 01 00:60:00\n"
         "    INDEX 01 00:00:75\n"
         "    INDEX 99999999999 00:00:00\n"
         "    INDEX 01 -1:00:00\n"
         "    INDEX 01 00:20\n"
         "    INDEX 01 00:20:00\n"
         "  TRACK 100 AUDIO\n"
         "    INDEX 01 00:30:00\n"
         "  TRACK 0 AUDIO\n"
         "    INDEX 01 00:40:00\n",
         {{"game.bin", kGame}}, true, {{1, false, 0}, {2, true, 1500}}, "game.bin"},
        // The largest accepted values: 99:59:74 = 99 x 4500 + 59 x 75 + 74 = 449999.
        {"largest MSF", "game.cue",
         "FILE \"game.bin\" BINARY\n TRACK 99 AUDIO\n  INDEX 01 99:59:74\n", {{"game.bin", kGame}}, true,
         {{99, true, 449999}}, "game.bin"},
        // 00:01:00 = 75, 00:03:00 = 225; the second INDEX 01 of track 1 and
        // every other kind of line are ignored.
        {"lines that are ignored", "game.cue",
         "REM GENRE Game\n"
         "CATALOG 0000000000000\n"
         "FILE \"game.bin\" BINARY\n"
         "  TRACK 01 MODE2/2352\n"
         "    FLAGS DCP\n"
         "    INDEX 01 00:00:00\n"
         "    INDEX 01 00:01:00\n"
         "  TRACK 02 AUDIO\n"
         "    PREGAP 00:02:00\n"
         "    INDEX 01 00:03:00\n",
         {{"game.bin", kGame}}, true, {{1, false, 0}, {2, true, 225}}, "game.bin"},
    };
}

TEST_F(DiscImageTest, CueSheetTable) {
    int row = 0;
    for (const CueCase &c : cue_cases()) {
        SCOPED_TRACE(c.name);
        const std::string case_dir = path("case" + std::to_string(row++));
        std::filesystem::create_directories(case_dir);
        for (const auto &[name, size] : c.files) {
            const std::string p = case_dir + "/" + name;
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            ASSERT_TRUE(write_sparse_file(p, size));
        }
        std::string text = c.text;
        for (size_t at; (at = text.find("@DIR@")) != std::string::npos;) text.replace(at, 5, case_dir);
        const std::string cue = case_dir + "/" + c.cue_file;
        ASSERT_TRUE(disc_kit::write_text(cue, text));

        DiscPtr d = open_disc(cue);
        if (!c.opens) {
            EXPECT_EQ(d, nullptr);
            continue;
        }
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(psx_disc_image_path(d.get())), case_dir + "/" + c.image);
        ASSERT_EQ(psx_disc_track_count(d.get()), static_cast<int32_t>(c.tracks.size()));
        for (size_t i = 0; i < c.tracks.size(); i++) {
            SCOPED_TRACE(i);
            EXPECT_EQ(d->tracks[i].number, c.tracks[i].number);
            EXPECT_EQ(d->tracks[i].audio, c.tracks[i].audio);
            EXPECT_EQ(d->tracks[i].start, c.tracks[i].start);
            EXPECT_EQ(psx_disc_track_start(d.get(), c.tracks[i].number), c.tracks[i].start);
        }
    }
}

// A sheet of many FILE lines whose names differ in case from the files on
// disk: every line still finds its file, and the folder is listed once per
// open rather than once per line.
TEST_F(DiscImageTest, ManyFileLinesListTheFolderOnce) {
    constexpr int kFiles = 300;
    std::string text;
    for (int i = 0; i < kFiles; i++) {
        const std::string name = "track" + std::to_string(i) + ".bin";
        ASSERT_TRUE(write_sparse_file(path(name), 2 * kRaw));
        text += "FILE \"TRACK" + std::to_string(i) + ".BIN\" BINARY\nTRACK " + std::to_string(i % 99 + 1) +
                " MODE2/2352\nINDEX 01 00:00:00\n";
    }
    ASSERT_TRUE(disc_kit::write_text(path("many.cue"), text));
    g_opened_folders.clear();
    DiscPtr d = open_disc(path("many.cue"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(psx_disc_image_path(d.get())), path("track0.bin"));
    // Each file is two sectors long: track k starts at sector 2k.
    ASSERT_EQ(psx_disc_track_count(d.get()), kFiles);
    EXPECT_EQ(d->tracks[kFiles - 1].start, 2 * (kFiles - 1));
    int listings = 0;
    for (const std::string &f : g_opened_folders) listings += f == dir_;
    EXPECT_EQ(listings, 1);
}

TEST_F(DiscImageTest, TwoTrackSheetAnswers) {
    ASSERT_TRUE(write_sparse_file(path("game.bin"), kGame));
    ASSERT_TRUE(disc_kit::write_text(path("game.cue"), kTwoTrack));
    DiscPtr d = open_disc(path("game.cue"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(psx_disc_track_count(d.get()), 2);
    EXPECT_EQ(psx_disc_track_start(d.get(), 1), 0);
    EXPECT_EQ(psx_disc_track_start(d.get(), 2), 23400);
    EXPECT_EQ(psx_disc_track_start(d.get(), 3), 0);
}

TEST_F(DiscImageTest, LoneImageHasOneDataTrack) {
    ASSERT_TRUE(write_pattern_file(path("game.iso"), 40 * kCooked, false));
    DiscPtr d = open_disc(path("game.iso"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(psx_disc_track_count(d.get()), 1);
    ASSERT_EQ(d->tracks.size(), 1u);
    EXPECT_EQ(d->tracks[0].number, 1);
    EXPECT_FALSE(d->tracks[0].audio);
    EXPECT_EQ(d->tracks[0].start, 0);
    EXPECT_EQ(std::string(psx_disc_image_path(d.get())), path("game.iso"));
}

TEST_F(DiscImageTest, SecondFileTrackStartsAfterTheFirstFile) {
    // First file 2352 x 30000 bytes: the second file's INDEX 01 00:00:00 is
    // sector 30000, which lies beyond the image the backend reads.
    ASSERT_TRUE(write_sparse_file(path("one.bin"), 30000 * kRaw));
    ASSERT_TRUE(write_sparse_file(path("two.bin"), 500 * kRaw));
    ASSERT_TRUE(disc_kit::write_text(path("game.cue"), disc_kit::two_file_cue("one.bin", "two.bin")));
    DiscPtr d = open_disc(path("game.cue"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::string(psx_disc_image_path(d.get())), path("one.bin"));
    // Track 2: INDEX 01 00:02:00 = 150 sectors into the second file.
    EXPECT_EQ(psx_disc_track_start(d.get(), 2), 30000 + 150);
    EXPECT_EQ(psx_disc_sector_count(d.get()), 30000);
    uint8_t buf[2048];
    EXPECT_TRUE(psx_disc_read_sector(d.get(), 29999, buf));
    EXPECT_FALSE(psx_disc_read_sector(d.get(), 30000, buf));
}

TEST_F(DiscImageTest, TrackStartThatDoesNotFitIsSkipped) {
    // A first file of INT32_MAX - 100 raw sectors (sparse, about 4.6 TiB):
    // INDEX 01 00:00:00 in the next file is 2147483547 and fits; 00:02:00
    // would be 2147483697 > INT32_MAX, so that line is skipped.
    const int64_t sectors = int64_t{INT32_MAX} - 100;
    ASSERT_TRUE(write_sparse_file(path("huge.bin"), sectors * kRaw));
    ASSERT_TRUE(write_sparse_file(path("next.bin"), 10 * kRaw));
    ASSERT_TRUE(disc_kit::write_text(path("game.cue"),
                                     "FILE \"huge.bin\" BINARY\n TRACK 01 MODE2/2352\n  INDEX 01 00:00:00\n"
                                     "FILE \"next.bin\" BINARY\n TRACK 02 AUDIO\n  INDEX 01 00:00:00\n"
                                     " TRACK 03 AUDIO\n  INDEX 01 00:02:00\n"));
    DiscPtr d = open_disc(path("game.cue"));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(psx_disc_track_count(d.get()), 2);
    EXPECT_EQ(psx_disc_track_start(d.get(), 2), 2147483547);
    EXPECT_EQ(psx_disc_track_start(d.get(), 3), 0);
    // 64-bit offsets: the last sector of the 4.6 TiB image reads (as zeros
    // past the sync bytes).
    EXPECT_EQ(psx_disc_sector_count(d.get()), 2147483547);
    uint8_t buf[2352];
    ASSERT_TRUE(psx_disc_read_raw_sector(d.get(), 2147483546, buf, 2352));
    EXPECT_EQ(buf[0], 0);
    EXPECT_FALSE(psx_disc_read_raw_sector(d.get(), 2147483547, buf, 2352));
}

TEST_F(DiscImageTest, OverlongCueLinesAreSkipped) {
    ASSERT_TRUE(write_sparse_file(path("game.bin"), kGame));
    std::string text = "REM " + std::string(200000, 'x') + "\n" + kTwoTrack;
    ASSERT_TRUE(disc_kit::write_text(path("game.cue"), text));
    DiscPtr d = open_disc(path("game.cue"));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(psx_disc_track_start(d.get(), 2), 23400);
}

// ---- volume label ----

TEST_F(DiscImageTest, KitDiscLabelAndRoot) {
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir_, &kit));
    // The kit's label "CORVANE KIT" loses its inner space; its root directory
    // is one sector at LBA 20.
    for (const std::string &p : {kit.iso, kit.bin, kit.cue, kit.two_file_cue}) {
        SCOPED_TRACE(p);
        DiscPtr d = open_disc(p);
        ASSERT_NE(d, nullptr);
        EXPECT_STREQ(psx_disc_image_volume_label(d.get()), "CORVANEKIT");
        uint32_t extent = 0, size = 0;
        psx_disc_image_root(d.get(), &extent, &size);
        EXPECT_EQ(extent, 20u);
        EXPECT_EQ(size, 2048u);
    }
}

struct LabelCase {
    const char *name;
    std::string field;  // bytes 40-71 (padded with spaces to 32)
    uint8_t type;       // descriptor byte 0
    uint8_t version;    // byte 6
    bool found;
    std::string label;
};

TEST_F(DiscImageTest, LabelTable) {
    const LabelCase cases[] = {
        {"two words padded with spaces", "TWO WORDS", 1, 1, true, "TWOWORDS"},
        {"inner NUL bytes and leading spaces", std::string("  AB\0\0CD", 8), 1, 1, true, "ABCD"},
        {"only spaces", "", 1, 1, true, ""},
        {"the version byte is not checked", "VERSION TWO", 1, 2, true, "VERSIONTWO"},
        {"not a primary descriptor", "SUPPLEMENTARY", 2, 1, false, ""},
    };
    for (const LabelCase &c : cases) {
        SCOPED_TRACE(c.name);
        disc_kit::Bytes iso = disc_kit::cooked_iso("", disc_kit::default_files());
        uint8_t *pvd = &iso[16 * 2048];
        std::memset(pvd + 40, ' ', 32);
        std::memcpy(pvd + 40, c.field.data(), c.field.size());
        pvd[0] = c.type;
        pvd[6] = c.version;
        ASSERT_TRUE(disc_kit::write_file(path("label.iso"), iso));
        DiscPtr d = open_disc(path("label.iso"));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(psx_disc_image_volume_label(d.get())), c.label);
        uint32_t extent = 99, size = 99;
        psx_disc_image_root(d.get(), &extent, &size);
        EXPECT_EQ(extent, c.found ? 20u : 0u);
        EXPECT_EQ(size, c.found ? 2048u : 0u);
        EXPECT_EQ(psx_disc_image_read_label(d.get()), c.found);
    }
}

TEST_F(DiscImageTest, NoDescriptorStillOpens) {
    // Sector 16 all zero, and an image too short to have a sector 16.
    ASSERT_TRUE(disc_kit::write_file(path("blank.iso"), disc_kit::Bytes(20 * 2048, 0)));
    ASSERT_TRUE(disc_kit::write_file(path("short.iso"), disc_kit::Bytes(3 * 2048, 0)));
    for (const char *name : {"blank.iso", "short.iso"}) {
        SCOPED_TRACE(name);
        DiscPtr d = open_disc(path(name));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(psx_disc_image_is_open(d.get()));
        EXPECT_STREQ(psx_disc_image_volume_label(d.get()), "");
        uint32_t extent = 1, size = 1;
        psx_disc_image_root(d.get(), &extent, &size);
        EXPECT_EQ(extent, 0u);
        EXPECT_EQ(size, 0u);
        uint8_t buf[2048];
        EXPECT_TRUE(psx_disc_read_sector(d.get(), 0, buf));
    }
}

TEST_F(DiscImageTest, KitRawImageHoldsTheCookedSectors) {
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(dir_, &kit));
    const disc_kit::Bytes iso = disc_kit::read_file(kit.iso);
    DiscPtr cooked = open_disc(kit.iso);
    DiscPtr raw = open_disc(kit.cue);
    ASSERT_NE(cooked, nullptr);
    ASSERT_NE(raw, nullptr);
    // kit.bin = data track, 150 pregap sectors, 75 audio sectors.
    EXPECT_EQ(psx_disc_sector_count(raw.get()), kit.data_sectors + 150 + 75);
    EXPECT_EQ(psx_disc_track_start(raw.get(), 2), kit.audio_start);
    uint8_t a[2048], b[2048];
    for (int32_t lba = 0; lba < kit.data_sectors; lba++) {
        SCOPED_TRACE(lba);
        ASSERT_TRUE(psx_disc_read_sector(cooked.get(), lba, a));
        ASSERT_TRUE(psx_disc_read_sector(raw.get(), lba, b));
        EXPECT_EQ(std::memcmp(a, iso.data() + lba * 2048, 2048), 0);
        EXPECT_EQ(std::memcmp(a, b, 2048), 0);
    }
}

}  // namespace
