// Disc identification: descriptor probe, label, serial and region, expected
// serial and CRC-32, cue resolution, the three error texts; an image built
// by genisoimage; the discinfo JSON tool.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/disc_info.h"
#include "tests/devices/disc_test_util.h"
#include "tests/support/disc_kit.h"

// Checks disc identification by building small images in a temporary folder, running them through
// psx_disc_identify and comparing the returned record with expected values. The fixture writes a
// ready-made kit disc before each test, and its write helpers add further images and cue sheets
// beside it. A table of rows drives most cases, while label trimming, region lookup, cue
// resolution and checksums have tests of their own. The last tests start outside programs through
// run(): genisoimage to build an independent image, and the discinfo tool, whose printed output is
// searched for expected fields.
extern char **environ;

using namespace disc_test;

namespace {

// Copies by iterator range, so embedded NUL bytes survive; the checksum test passes binary data
// through here in a std::string.
disc_kit::Bytes text_bytes(const std::string &s) { return disc_kit::Bytes(s.begin(), s.end()); }

// A cooked image whose SYSTEM.CNF holds cnf, plus DATA.BIN when extra is given.
disc_kit::Bytes iso_with(const std::string &cnf, const std::string &extra = {}) {
    // The executable is included even when cnf names another boot file, so a row can test the boot
    // line alone without a matching file on the disc.
    std::vector<disc_kit::IsoFile> files = {{"SYSTEM.CNF", text_bytes(cnf)}, {disc_kit::kExeName, disc_kit::default_exe()}};
    if (!extra.empty()) files.push_back({"DATA.BIN", text_bytes(extra)});
    return disc_kit::cooked_iso(disc_kit::kLabel, files);
}

// Fixture that owns the kit disc. path, write, write_text and kit are public because the row
// functions in id_rows() are plain lambdas that receive the fixture by reference and are not
// members of it.
class DiscInfoTest : public TempDirTest {
public:
    using TempDirTest::path;
    std::string write(const std::string &name, const disc_kit::Bytes &bytes) {
        // EXPECT rather than ASSERT: a fatal assertion returns void and can't be used in a
        // function that returns a string. A failed write is therefore reported, but the caller
        // goes on with the path.
        EXPECT_TRUE(disc_kit::write_file(path(name), bytes));
        return path(name);
    }
    std::string write_text(const std::string &name, const std::string &text) { return write(name, text_bytes(text)); }
    const disc_kit::KitDisc &kit() const { return kit_; }

protected:
    void SetUp() override {
        // The base set-up has to run first, since the kit is written into dir_, which belongs to
        // the base class. Each test gets a new fixture and a freshly written kit, so a test may
        // alter kit_.bin without affecting the others.
        TempDirTest::SetUp();
        ASSERT_TRUE(disc_kit::write_kit_disc(dir_, &kit_));
    }
    disc_kit::KitDisc kit_;
};

// One identification case. The input is described by a function instead of a path because the
// table is built apart from the fixture; the image is written only when its row runs, so rows may
// reuse a name such as small.bin.
struct IdRow {
    const char *name;
    std::function<std::string(DiscInfoTest &)> make;  // returns the path to identify
    std::string expected_serial;
    // Together these give the stage reached: neither set goes with kDiscErrorOpen, opened alone
    // with kDiscErrorNoPvd, and both with no error.
    bool opened, pvd;
    // region can be filled while serial is empty, because it falls back on the expected serial
    // when the disc yields none.
    std::string serial, region;
    // Not the same as expected_serial equalling serial: one row finds SCES-12345 as the disc's
    // serial, yet matches slus-01234 because DATA.BIN contains SLUS_012.34.
    bool match;
    const char *error;
};

const char *const kNone = "";

// Serials are expected in normalised form: four letters, a hyphen, five digits. For example,
// SLPM_012.34 loses its underscore and dot to become SLPM01234, then gains the hyphen as
// SLPM-01234. With SLES_123.45X, the first nine characters left are SLES12345, so the X has no
// effect.
std::vector<IdRow> id_rows() {
    auto iso = [](const char *name, std::string cnf, std::string extra = {}) {
        // Captures by value because the returned function runs after this helper has returned,
        // when references to its parameters would dangle. name is copied as a pointer, so it must
        // be a string literal or otherwise outlive the row.
        return [=](DiscInfoTest &t) { return t.write(name, iso_with(cnf, extra)); };
    };
    return {
        {"cooked ISO", [](DiscInfoTest &t) { return t.kit().iso; }, "", true, true, "SCES-12345", "PAL", false, kNone},
        {"raw BIN", [](DiscInfoTest &t) { return t.kit().bin; }, "", true, true, "SCES-12345", "PAL", false, kNone},
        {"cue sheet", [](DiscInfoTest &t) { return t.kit().cue; }, "", true, true, "SCES-12345", "PAL", false, kNone},
        {"two-file cue sheet", [](DiscInfoTest &t) { return t.kit().two_file_cue; }, "", true, true,
         "SCES-12345", "PAL", false, kNone},
        {"lower-case cue with an unquoted name",
         [](DiscInfoTest &t) { return t.write_text("lower.CUE", "file kit.bin binary\n"); }, "", true,
         true, "SCES-12345", "PAL", false, kNone},
        {"cue with a Windows drive path in other letter case",
         [](DiscInfoTest &t) { return t.write_text("win.cue", "FILE \"D:\\Games\\KIT.BIN\" BINARY\r\n"); },
         "", true, true, "SCES-12345", "PAL", false, kNone},
        {"boot line without a backslash", iso("a.iso", "BOOT = cdrom:SLPM_012.34\r\n"), "", true, true, "SLPM-01234",
         "NTSC-J", false, kNone},
        {"a boot name without a serial is passed over",
         iso("b.iso", "BOOT = cdrom:PSX.EXE;1\r\nREM cdrom:\\SLUS_012.34;1\r\n"), "", true, true, "SLUS-01234", "NTSC-U",
         false, kNone},
        {"upper-case key and a slash path", iso("c.iso", "BOOT=CDROM:/DIR/SUB/SCUS_944.55;1\n"), "", true, true,
         "SCUS-94455", "NTSC-U", false, kNone},
        // The token stops at 33 bytes: 25 digits, "/", then "SLUS_01" (7), so
        // only "SLUS01" is left after the slash: too short for a serial.
        {"token longer than 32 bytes", iso("d.iso", "BOOT = cdrom:\\1234567890123456789012345/SLUS_012.34;1\r\n"), "",
         true, true, "", "", false, kNone},
        {"characters past the ninth are ignored", iso("e.iso", "BOOT = cdrom:\\SLES_123.45X;1\r\n"), "", true, true,
         "SLES-12345", "PAL", false, kNone},
        {"expected serial in the form of a file name",
         iso("f.iso", "BOOT = cdrom:\\SCES_123.45;1\r\n", "other disc: SLUS_012.34"), "slus-01234", true, true,
         "SCES-12345", "PAL", true, kNone},
        {"expected serial equals the one found", [](DiscInfoTest &t) { return t.kit().iso; },
         "SCES-12345", true, true, "SCES-12345", "PAL", true, kNone},
        {"expected serial absent", [](DiscInfoTest &t) { return t.kit().iso; }, "SLUS-99999", true,
         true, "SCES-12345", "PAL", false, kNone},
        // No serial on the disc: the region comes from the expected one.
        {"expected serial found as written", iso("g.iso", "BOOT = cdrom:\\PSX.EXE;1\r\n", "SLUS-01234"), "SLUS-01234",
         true, true, "", "NTSC-U", true, kNone},
        {"missing file", [](DiscInfoTest &t) { return t.path("missing.iso"); }, "SLUS-01234", false,
         false, "", "", false, kDiscErrorOpen},
        {"cue naming a missing BIN",
         [](DiscInfoTest &t) { return t.write_text("gone.cue", "FILE \"gone.bin\" BINARY\n"); }, "",
         false, false, "", "", false, kDiscErrorOpen},
        {"a folder",
         [](DiscInfoTest &t) {
             // The name ends in .iso so that the path looks like an ordinary image and only its
             // being a folder sets it apart.
             const std::string p = t.path("folder.iso");
             ::mkdir(p.c_str(), 0755);
             return p;
         },
         "", false, false, "", "", false, kDiscErrorOpen},
        {"20000-byte file", [](DiscInfoTest &t) { return t.write("small.bin", disc_kit::Bytes(20000, 0)); },
         "", true, false, "", "", false, kDiscErrorNoPvd},
        {"no descriptor, region from the expected serial",
         [](DiscInfoTest &t) { return t.write("small.bin", disc_kit::Bytes(20000, 0)); }, "slps-00001",
         true, false, "", "NTSC-J", false, kDiscErrorNoPvd},
        {"descriptor version 2",
         [](DiscInfoTest &t) {
             disc_kit::Bytes b = iso_with("BOOT = cdrom:\\SCES_123.45;1\r\n");
             // The descriptor occupies sector 16 of a cooked image, at 16 * 2048 = 32768. Its
             // version byte is at offset 6, so this changes byte 32774 and leaves the rest of the
             // descriptor intact.
             b[16 * 2048 + 6] = 2;
             return t.write("v2.iso", b);
         },
         "", true, false, "", "", false, kDiscErrorNoPvd},
        // The descriptor at 32768 needs bytes up to 34815: a 34815-byte file
        // cannot hold it, a 34816-byte one can.
        {"34815 bytes",
         [](DiscInfoTest &t) {
             disc_kit::Bytes b = iso_with("");
             b.resize(34815);
             return t.write("cut.iso", b);
         },
         "", true, false, "", "", false, kDiscErrorNoPvd},
        {"34816 bytes",
         [](DiscInfoTest &t) {
             // After the cut nothing follows the descriptor, so neither SYSTEM.CNF nor the
             // executable can be read. The row still expects no error: a missing serial is an
             // ordinary result, not a failure.
             disc_kit::Bytes b = iso_with("");
             b.resize(34816);
             return t.write("cut.iso", b);
         },
         "", true, true, "", "", false, kNone},
        // A cue sheet that names nothing is identified as itself.
        {"cue sheet without a FILE line",
         [](DiscInfoTest &t) { return t.write_text("empty.cue", "TRACK 01 MODE2/2352\n"); }, "", true,
         false, "", "", false, kDiscErrorNoPvd},
    };
}

// Runs every row through one call shape, so a new case needs only a new row. The checks are
// non-fatal and carry the row's name, so one run reports all the fields that differ.
TEST_F(DiscInfoTest, IdentificationTable) {
    for (const IdRow &r : id_rows()) {
        SCOPED_TRACE(r.name);
        const std::string p = r.make(*this);
        // Ask for the CRC too: it must not appear where no descriptor is.
        const DiscInfo info = psx_disc_identify(p, r.expected_serial, 0, false, true);
        EXPECT_EQ(info.opened, r.opened);
        EXPECT_EQ(info.pvd_found, r.pvd);
        EXPECT_EQ(info.serial, r.serial);
        // An expected serial supplies a region only if the image opened: the missing-file row
        // passes SLUS-01234 and still wants an empty region, while the 20000-byte file with
        // slps-00001 wants NTSC-J.
        EXPECT_EQ(info.region, r.region);
        // Reflects the argument alone, so it must be set even when the image can't be opened.
        EXPECT_EQ(info.serial_expected, !r.expected_serial.empty());
        EXPECT_EQ(info.serial_match, r.match);
        EXPECT_EQ(info.error, r.error);
        EXPECT_EQ(info.crc_done, r.pvd);
        if (!r.pvd) {
            EXPECT_EQ(info.volume_label, "");
        }
    }
}

TEST_F(DiscInfoTest, LabelKeepsAllButTrailingSpacesAndTabs) {
    struct Case {
        std::string field, label;
    } cases[] = {
        {"CORVANE KIT", "CORVANE KIT"},
        {"  A B\t \t", "  A B"},
        {std::string("ABC\0", 4), std::string("ABC\0", 4)},
        {"", ""},
        {std::string(32, 'Z'), std::string(32, 'Z')},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        disc_kit::Bytes b = iso_with("BOOT = cdrom:\\SCES_123.45;1\r\n");
        // The label field is 32 bytes at offset 40 of the descriptor. It is blanked first so that
        // nothing of the kit label remains behind a shorter one: "  A B\t \t" fills 8 bytes and
        // leaves 24 spaces, all trimmed along with the tabs. A case's field must not exceed 32
        // bytes, or the copy would run into the next descriptor fields.
        std::memset(&b[16 * 2048 + 40], ' ', 32);
        std::memcpy(&b[16 * 2048 + 40], c.field.data(), c.field.size());
        const DiscInfo info = psx_disc_identify(write("label.iso", b), "", 0, false, false);
        ASSERT_TRUE(info.pvd_found);
        EXPECT_EQ(info.volume_label, c.label);
    }
}

TEST(DiscRegion, PrefixTable) {
    const struct {
        const char *serial, *region;
    } rows[] = {
        {"SCUS-94455", "NTSC-U"}, {"SLUS-01234", "NTSC-U"}, {"LSP9-00001", "NTSC-U"},
        {"SCES-12345", "PAL"},    {"SLES-12345", "PAL"},    {"SCED-00001", "PAL"},    {"SLED-00001", "PAL"},
        {"SCPS-10001", "NTSC-J"}, {"SLPS-00001", "NTSC-J"}, {"SLPM-01234", "NTSC-J"}, {"SCPM-00001", "NTSC-J"},
        {"ESPM-00001", "NTSC-J"},
        // Only the first four characters count, in any letter case.
        {"slus", "NTSC-U"},       {"sCeS_123.45", "PAL"},   {"SLPMxyz", "NTSC-J"},
        {"SLU", ""},              {"", ""},                 {"ABCD-12345", ""},       {"SLU S-0", ""},
    };
    // EXPECT_STREQ compares the characters, not the pointers, and tells a null pointer from "". An
    // unknown prefix must therefore yield an empty string, not null.
    for (const auto &r : rows) EXPECT_STREQ(psx_disc_region_from_serial(r.serial), r.region) << r.serial;
}

// The rows pin down the name rules: the first FILE line wins, backslashes separate folders, a
// drive path is reduced to a name beside the cue, and the result carries the spelling found on
// disk, as with track01.bin giving Track01.BIN. A FILE line of type WAVE is not accepted, so that
// cue resolves to itself.
TEST_F(DiscInfoTest, ResolveCue) {
    ASSERT_EQ(::mkdir(path("sub").c_str(), 0755), 0);
    // The folder has to exist before this write, hence the fatal check on mkdir above.
    write("sub/Track01.BIN", disc_kit::Bytes(10, 0));
    const struct {
        const char *cue_name, *text, *resolved;  // resolved below the folder; "" = the cue itself
    } rows[] = {
        {"a.cue", "FILE \"kit.bin\" BINARY\n", "kit.bin"},
        {"b.CUE", "  file   kit.bin   binary\n", "kit.bin"},
        {"c.cue", "REM x\nFILE \"sub\\track01.bin\" BINARY\nFILE \"kit.bin\" BINARY\n", "sub/Track01.BIN"},
        {"d.cue", "FILE \"C:\\x\\y\\KIT.BIN\" BINARY\n", "kit.bin"},
        {"e.cue", "FILE \"\" BINARY\n", "\"\""},  // empty quotes: the word after FILE is the name
        {"f.cue", "FILE \"kit.bin\" WAVE\n", ""},
        {"g.cue", "no file lines here\n", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.cue_name);
        const std::string cue = write_text(r.cue_name, r.text);
        // Tests the first character, so an empty resolved means the cue's own path. For e.cue the
        // wanted path ends in two quote characters and no such file is created: the resolver can
        // return a name that does not exist.
        const std::string want = *r.resolved ? path(r.resolved) : cue;
        EXPECT_EQ(psx_disc_resolve_cue(cue), want);
    }
    // Inputs that are not readable cue sheets come back unchanged. In the last one .cue is not the
    // final extension, so it does not count as a cue sheet.
    EXPECT_EQ(psx_disc_resolve_cue(kit_.bin), kit_.bin);
    EXPECT_EQ(psx_disc_resolve_cue(path("missing.cue")), path("missing.cue"));
    EXPECT_EQ(psx_disc_resolve_cue("/abs/x.cue.bin"), "/abs/x.cue.bin");
}

// Reference checksum taken over the whole buffer in one call, independent of how the code under
// test reads the file. The first crc32 call, with Z_NULL, returns zlib's starting value.
uint32_t zlib_crc(const disc_kit::Bytes &b) {
    uLong c = crc32(0L, Z_NULL, 0);
    return static_cast<uint32_t>(crc32(c, b.data(), static_cast<uInt>(b.size())));
}

TEST_F(DiscInfoTest, CrcMatchesZlib) {
    // More than two 1 MiB chunks, not a whole number of them.
    std::string big(2600000, '\0');
    // i * 31 alone repeats its low byte every 256 positions; the shifted term adds one more for
    // each 4096-byte block, so byte 0 is 0 and byte 4096 is 1.
    for (size_t i = 0; i < big.size(); i++) big[i] = static_cast<char>(i * 31 + (i >> 12));
    const disc_kit::Bytes image = iso_with("BOOT = cdrom:\\SCES_123.45;1\r\n", big);
    const std::string p = write("big.iso", image);
    const uint32_t want = zlib_crc(image);

    const DiscInfo plain = psx_disc_identify(p, "", 0, false, false);
    // Without the compute flag the checksum field stays 0. As 0 is also a possible CRC, crc_done
    // is what tells whether the value means anything.
    EXPECT_FALSE(plain.crc_done);
    EXPECT_EQ(plain.crc32, 0u);

    const DiscInfo computed = psx_disc_identify(p, "", 0, false, true);
    EXPECT_TRUE(computed.crc_done);
    EXPECT_EQ(computed.crc32, want);
    EXPECT_FALSE(computed.crc_expected);
    EXPECT_FALSE(computed.crc_match);

    // The third argument is the expected CRC and the fourth says whether it counts; the fifth asks
    // for the computation. A match needs both flags as well as equal values.
    const DiscInfo good = psx_disc_identify(p, "", want, true, true);
    EXPECT_TRUE(good.crc_expected);
    EXPECT_TRUE(good.crc_match);
    // Flipping the lowest bit guarantees a value that differs from the real CRC.
    const DiscInfo bad = psx_disc_identify(p, "", want ^ 1, true, true);
    EXPECT_TRUE(bad.crc_done);
    EXPECT_FALSE(bad.crc_match);
    // Compare asked but not compute: nothing to compare.
    const DiscInfo not_computed = psx_disc_identify(p, "", want, true, false);
    EXPECT_TRUE(not_computed.crc_expected);
    EXPECT_FALSE(not_computed.crc_done);
    EXPECT_FALSE(not_computed.crc_match);

    // Through a cue sheet the CRC is the BIN's.
    const DiscInfo cue = psx_disc_identify(kit_.cue, "", 0, false, true);
    EXPECT_EQ(cue.crc32, zlib_crc(disc_kit::read_file(kit_.bin)));
}

// Runs argv (no shell), returns the exit status and standard output.
int run(const std::vector<std::string> &args, std::string *out) {
    int fds[2];
    if (::pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // In the child, standard output becomes the write end of the pipe, and the read end, which
    // only the parent uses, is closed.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    // The pointers refer to the strings in args, which must stay alive and unchanged until the
    // spawn call. The cast is there because the spawn prototype takes non-const char pointers.
    // args must hold at least the program name.
    for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    // The p variant looks a bare name such as genisoimage up in PATH. It returns an error number
    // directly instead of setting errno.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // No child was started, so there is nothing to wait for; only the read end is left to close.
    if (rc != 0) {
        ::close(fds[0]);
        return -1;
    }
    char buf[4096];
    // Ends when read returns 0, which happens only once every write end is closed; had the parent
    // kept its own copy open, this would block forever. Reading comes before waitpid because a
    // child that filled the pipe would otherwise never exit. Output is appended, so callers that
    // reuse a string must clear it.
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out->append(buf, static_cast<size_t>(n));
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return -1;
    // A child ended by a signal has no exit status and gives -1, which no caller here accepts as
    // success.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DiscInfoTest, GenisoimageImageHasTheSameSerial) {
    const std::string src = path("src");
    ASSERT_EQ(::mkdir(src.c_str(), 0755), 0);
    // The same files as the kit's default set, so the serial has to come out the same from an
    // image laid out by another program.
    for (const disc_kit::IsoFile &f : disc_kit::default_files()) ASSERT_TRUE(disc_kit::write_file(src + "/" + f.name, f.data));
    const std::string iso = path("geniso.iso");
    std::string out;
    // Needs genisoimage to be installed and found through PATH; without it this assertion fails
    // and the test stops.
    ASSERT_EQ(run({"genisoimage", "-quiet", "-V", "GENISO KIT", "-o", iso, src}, &out), 0);

    const DiscInfo info = psx_disc_identify(iso, disc_kit::kSerial, 0, false, false);
    EXPECT_TRUE(info.pvd_found);
    EXPECT_EQ(info.volume_label, "GENISO KIT");
    EXPECT_EQ(info.serial, disc_kit::kSerial);
    EXPECT_EQ(info.region, "PAL");
    EXPECT_TRUE(info.serial_match);
    EXPECT_EQ(info.error, "");
    // The disc image interface reports the label without its inner space, while the identification
    // record above keeps it. Both forms are pinned here.
    DiscPtr d = open_disc(iso);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(psx_disc_image_volume_label(d.get()), "GENISOKIT");
}

// The kit's raw image cut 2,031 bytes into its last sector: its cue says
// MODE2/2352, so the image is raw with the cut sector ignored, which the
// record says as a warning, not an error; the image alone says nothing.
TEST_F(DiscInfoTest, CutLastSectorIsAWarningWhenTheCueGivesTheMode) {
    disc_kit::Bytes bin = disc_kit::read_file(kit_.bin);
    ASSERT_EQ(bin.size() % 2352, 0u);
    // Removes 2352 - 2031 = 321 bytes, leaving every earlier sector whole and 2031 bytes of the
    // last one, the number that the warning must quote.
    bin.resize(bin.size() - 2352 + 2031);
    ASSERT_TRUE(disc_kit::write_file(kit_.bin, bin));
    const DiscInfo info = psx_disc_identify(kit_.cue, "", 0, false, false);
    EXPECT_TRUE(info.pvd_found);
    EXPECT_EQ(info.serial, disc_kit::kSerial);
    EXPECT_EQ(info.error, "");
    EXPECT_EQ(info.warning, "the image is not a whole number of 2352-byte sectors; the last 2031 bytes are ignored");
    EXPECT_EQ(psx_disc_identify(kit_.bin, "", 0, false, false).warning, "");
    std::string out;
    // The tool still exits with 0: a warning does not count as a failure.
    ASSERT_EQ(run({CORVANE_DISCINFO_TOOL, kit_.cue}, &out), 0);
    EXPECT_NE(out.find("\"warning\":\"the image is not a whole number of 2352-byte sectors; the last 2031 bytes "
                       "are ignored\""),
              std::string::npos)
        << out;
}

TEST_F(DiscInfoTest, JsonToolPrintsTheRecord) {
    std::string out;
    ASSERT_EQ(run({CORVANE_DISCINFO_TOOL, kit_.cue}, &out), 0);
    EXPECT_NE(out.find("\"serial\":\"SCES-12345\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"region\":\"PAL\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"volume_label\":\"CORVANE KIT\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"crc_done\":false"), std::string::npos) << out;

    // run() appends, so without this the searches below could match text left from the previous
    // call.
    out.clear();
    const uint32_t crc = zlib_crc(disc_kit::read_file(kit_.bin));
    char hex[16];
    // The option takes the CRC in hexadecimal, but the record prints it in decimal: 0000ABCD on
    // the command line would appear as 43981.
    std::snprintf(hex, sizeof hex, "%08X", crc);
    // The serial is passed in lower case and must still match the disc's SCES-12345.
    ASSERT_EQ(run({CORVANE_DISCINFO_TOOL, "--serial", "sces-12345", "--crc", hex, "--compute-crc", kit_.cue}, &out), 0);
    EXPECT_NE(out.find("\"serial_match\":true"), std::string::npos) << out;
    EXPECT_NE(out.find("\"crc32\":" + std::to_string(crc)), std::string::npos) << out;
    EXPECT_NE(out.find("\"crc_match\":true"), std::string::npos) << out;

    out.clear();
    // An image that can't be opened gives exit status 1, yet the record is still printed, with the
    // error text in it.
    EXPECT_EQ(run({CORVANE_DISCINFO_TOOL, path("missing.bin")}, &out), 1);
    EXPECT_NE(out.find("\"opened\":false"), std::string::npos) << out;
    EXPECT_NE(out.find(kDiscErrorOpen), std::string::npos) << out;

    out.clear();
    // Exit status 2 marks a bad command line, here a missing image path and then a CRC that is not
    // hexadecimal.
    EXPECT_EQ(run({CORVANE_DISCINFO_TOOL}, &out), 2);
    EXPECT_EQ(run({CORVANE_DISCINFO_TOOL, "--crc", "xyz", kit_.cue}, &out), 2);
}

}  // namespace
