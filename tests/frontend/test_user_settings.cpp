// The user settings file: the writer's exact text, the round trip of every
// setting, the lenient reader (a bad key is skipped alone, with its line),
// and a hand-edited file that does not parse kept as "<name>.bad".
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "frontend/settings.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

// The head is 144 bytes with its closing blank line. The size checks in WriterTextIsExact count
// it, so a change of its length must be made there too.
const char *kHead =
    "# corvane user settings - written by the launcher. Safe to hand-edit.\n"
    "# Overrides the bundled game.toml; the command line overrides this file.\n\n";

// Every setting set, none at its default; texts with a quote, a backslash
// and a tab.
UserSettings everything() {
    // The has_ flag says that a setting is set, and the value beside it counts only then. A
    // setting added to the record belongs here, in kEverything and in expect_same; left out of any
    // of them, it goes partly unchecked.
    UserSettings s;
    s.has_renderer = true, s.renderer = 2;
    s.has_supersampling = true, s.supersampling = 3;
    s.has_window_width = true, s.window_width = 1920;
    s.has_antialiasing = true, s.antialiasing = false;
    s.has_texture_filtering = true, s.texture_filtering = 1;
    s.has_crt_filter = true, s.crt_filter = 2;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = true;
    s.has_turbo_loads = true, s.turbo_loads = false;
    s.has_fast_boot = true, s.fast_boot = true;
    s.has_bios_hle = true, s.bios_hle = true;
    s.has_fullscreen = true, s.fullscreen = true;
    s.has_low_latency_input = true, s.low_latency_input = false;
    // Zero is a set value like any other here and for the deadzone below: the writer goes by the
    // flag, so both zeros must appear in the file.
    s.has_vsync = true, s.vsync = 0;
    s.has_skip_launcher = true, s.skip_launcher = true;
    s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9;
    s.has_spu_hq = true, s.spu_hq = true;
    s.has_bios_path = true, s.bios_path = "/bios/a\"b.bin";
    // In memory this is one backslash before "games" and a real tab before "x". The file holds two
    // backslashes and the two characters \t, which is why the raw string below looks the same but
    // has other bytes.
    s.has_disc_path = true, s.disc_path = "C:\\games\tx.cue";
    s.has_memcard_dir = true, s.memcard_dir = "/cards";
    s.has_card1 = true, s.card1 = "/cards/1.mcd";
    s.has_card2 = true, s.card2 = "/cards/2.mcd";
    s.has_enable1 = true, s.enable1 = false;
    s.has_enable2 = true, s.enable2 = false;
    s.has_p1_device = true, s.p1_device = "pad \"0\"";
    s.has_p2_device = true, s.p2_device = "keyboard";
    s.has_p1_mode = true, s.p1_mode = 1;
    s.has_p2_mode = true, s.p2_mode = 2;
    s.has_deadzone = true, s.deadzone = 0;
    s.has_language = true, s.language = "ja";
    return s;
}

// A raw string, so each backslash in it is a byte of the file. Keys are padded to the longest name
// of their table, as texture_filtering in [video], and the order is the file's, not the record's:
// skip_launcher has its own table, and aspect_num and aspect_den share one key as "16:9".
const char *kEverything = R"([video]
renderer          = "vulkan"
supersampling     = 3
window_width      = 1920
antialiasing      = false
texture_filtering = "bilinear"
crt_filter        = "composite"
auto_skip_fmv     = true
turbo_loads       = false
fast_boot         = true
bios_hle          = true
fullscreen        = true
low_latency_input = false
vsync             = "immediate"
aspect_ratio      = "16:9"

[audio]
spu_hq = true

[launcher]
skip_launcher = true

[bios]
path = "/bios/a\"b.bin"

[disc]
path = "C:\\games\tx.cue"

[memcard]
dir     = "/cards"
card1   = "/cards/1.mcd"
card2   = "/cards/2.mcd"
enable1 = false
enable2 = false

[controller]
p1_device = "pad \"0\""
p1_mode   = "analog"
p2_device = "keyboard"
p2_mode   = "digital"
deadzone  = 0

[localization]
language = "ja"
)";

// The macro brings its own semicolon, so uses can stand side by side without one. All of them
// report from inside expect_same, and #field tells which setting differed.
#define SAME(field) EXPECT_EQ(a.field, b.field) << #field;
// Values are compared even where the flag is false, so a reader that stores a value without
// setting its flag is caught as well. The checks are EXPECT, not ASSERT, so one run lists each
// differing field.
void expect_same(const UserSettings &a, const UserSettings &b) {
    SAME(has_renderer) SAME(renderer) SAME(has_supersampling) SAME(supersampling)
    SAME(has_window_width) SAME(window_width) SAME(has_antialiasing) SAME(antialiasing)
    SAME(has_texture_filtering) SAME(texture_filtering) SAME(has_crt_filter) SAME(crt_filter)
    SAME(has_auto_skip_fmv) SAME(auto_skip_fmv) SAME(has_turbo_loads) SAME(turbo_loads)
    SAME(has_fast_boot) SAME(fast_boot) SAME(has_bios_hle) SAME(bios_hle)
    SAME(has_fullscreen) SAME(fullscreen) SAME(has_low_latency_input) SAME(low_latency_input)
    SAME(has_vsync) SAME(vsync) SAME(has_skip_launcher) SAME(skip_launcher)
    SAME(has_aspect_ratio) SAME(aspect_num) SAME(aspect_den) SAME(has_spu_hq) SAME(spu_hq)
    SAME(has_bios_path) SAME(bios_path) SAME(has_disc_path) SAME(disc_path)
    SAME(has_memcard_dir) SAME(memcard_dir) SAME(has_card1) SAME(card1) SAME(has_card2) SAME(card2)
    SAME(has_enable1) SAME(enable1) SAME(has_enable2) SAME(enable2)
    SAME(has_p1_device) SAME(p1_device) SAME(has_p2_device) SAME(p2_device)
    SAME(has_p1_mode) SAME(p1_mode) SAME(has_p2_mode) SAME(p2_mode)
    SAME(has_deadzone) SAME(deadzone) SAME(has_language) SAME(language)
}
#undef SAME

// The values of a record whose set settings are only flags and the keys
// around a bad one: everything the bad rows touch keeps its default.
void expect_defaults_but_flags(const UserSettings &s) {
    // A fresh record stands for the defaults, so a changed default needs no edit here. Only values
    // are compared; the caller checks the flags.
    const UserSettings d;
    EXPECT_EQ(s.supersampling, d.supersampling);
    EXPECT_EQ(s.window_width, d.window_width);
    EXPECT_EQ(s.renderer, d.renderer);
    EXPECT_EQ(s.vsync, d.vsync);
    EXPECT_EQ(s.crt_filter, d.crt_filter);
    EXPECT_EQ(s.texture_filtering, d.texture_filtering);
    EXPECT_EQ(s.aspect_num, d.aspect_num);
    EXPECT_EQ(s.aspect_den, d.aspect_den);
    EXPECT_EQ(s.fullscreen, d.fullscreen);
    EXPECT_EQ(s.deadzone, d.deadzone);
    EXPECT_EQ(s.bios_path, d.bios_path);
    EXPECT_EQ(s.p1_mode, d.p1_mode);
}

// Tests save and load through one name, settings.toml under root. So load() overwrites what an
// earlier save left there, and file() gives the path that the expected messages must carry.
class Settings : public TempTree {
protected:
    // Loads a file of this text; what the reader said on standard error.
    UserSettings load(const std::string &text, std::string *said = nullptr) {
        // Written before the capture starts, so the captured text is the reader's alone.
        const fs::path p = write("settings.toml", text);
        // GoogleTest allows one capture of standard error at a time, so load() must not be called
        // between a test's own CaptureStderr and GetCapturedStderr.
        testing::internal::CaptureStderr();
        UserSettings s = psx_config_load_user_settings(p);
        // Fetched even when the caller passes no said, because this call also ends the capture;
        // the text is then dropped unchecked.
        const std::string err = testing::internal::GetCapturedStderr();
        if (said) *said = err;
        return s;
    }
    std::string file() const { return (root / "settings.toml").string(); }
};

TEST_F(Settings, WriterTextIsExact) {
    // No flag is set, yet the [video] and [audio] headings are still expected. The other tables
    // appear only when they have a key to hold.
    UserSettings s;
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
    const std::string empty = slurp(root / "settings.toml");
    EXPECT_EQ(empty, std::string(kHead) + "[video]\n\n[audio]\n");
    // 144 bytes of head and 17 of the two headings. The number stands apart from kHead, so a
    // changed head length fails here even though the text comparison above follows kHead.
    EXPECT_EQ(empty.size(), 161u);

    s.has_renderer = true, s.renderer = 1;
    s.has_vsync = true, s.vsync = -1;
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
    const std::string sample = slurp(root / "settings.toml");
    EXPECT_EQ(sample, std::string(kHead) + "[video]\nrenderer          = \"opengl\"\nvsync             = \"adaptive\"\n\n[audio]\n");
    // The empty file's 161 bytes, 29 for the renderer line and 31 for the vsync line.
    EXPECT_EQ(sample.size(), 221u);

    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", everything()));
    EXPECT_EQ(slurp(root / "settings.toml"), std::string(kHead) + kEverything);
    EXPECT_EQ(entries(), (std::set<std::string>{"settings.toml"}));  // no temporary file left
}

TEST_F(Settings, ValueWords) {
    // A number that has no word of its own is still written, as a word the reader accepts:
    // renderer 7 becomes "software", texture_filtering 5 "bilinear", crt_filter 9 "raw", a mode of
    // 9 "hybrid". For vsync the sign decides: 5 gives "on", -5 "adaptive".
    struct Row {
        void (*set)(UserSettings &);
        const char *line;
    } rows[] = {
        {[](UserSettings &s) { s.has_renderer = true, s.renderer = 0; }, "renderer          = \"software\"\n"},
        {[](UserSettings &s) { s.has_renderer = true, s.renderer = 7; }, "renderer          = \"software\"\n"},
        {[](UserSettings &s) { s.has_texture_filtering = true, s.texture_filtering = 0; }, "texture_filtering = \"nearest\"\n"},
        {[](UserSettings &s) { s.has_texture_filtering = true, s.texture_filtering = 5; }, "texture_filtering = \"bilinear\"\n"},
        {[](UserSettings &s) { s.has_crt_filter = true, s.crt_filter = 1; }, "crt_filter        = \"crt\"\n"},
        {[](UserSettings &s) { s.has_crt_filter = true, s.crt_filter = 3; }, "crt_filter        = \"trinitron\"\n"},
        {[](UserSettings &s) { s.has_crt_filter = true, s.crt_filter = 9; }, "crt_filter        = \"raw\"\n"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = 1; }, "vsync             = \"on\"\n"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = 5; }, "vsync             = \"on\"\n"},
        {[](UserSettings &s) { s.has_vsync = true, s.vsync = -5; }, "vsync             = \"adaptive\"\n"},
        {[](UserSettings &s) { s.has_p1_mode = true, s.p1_mode = 0; }, "\n[controller]\np1_mode   = \"hybrid\"\n"},
        {[](UserSettings &s) { s.has_p2_mode = true, s.p2_mode = 9; }, "\n[controller]\np2_mode   = \"hybrid\"\n"},
        {[](UserSettings &s) { s.has_enable2 = true, s.enable2 = true; }, "\n[memcard]\nenable2 = true\n"},
    };
    for (const Row &r : rows) {
        // A new record for each row, so the line found can come only from that row's setter.
        UserSettings s;
        r.set(s);
        ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
        // A search within the file, not a comparison of the whole. The line's newline pins the end
        // of the value, and the rows with a heading also pin that the key comes first in its
        // table.
        EXPECT_NE(slurp(root / "settings.toml").find(r.line), std::string::npos) << r.line;
    }
}

TEST_F(Settings, EverySettingRoundTrips) {
    const UserSettings all = everything();
    ASSERT_TRUE(psx_config_save_user_settings(root / "sub/dir/settings.toml", all));  // folders made
    expect_same(psx_config_load_user_settings(root / "sub/dir/settings.toml"), all);
    // Off written as "immediate" reads back as 0; a control character other
    // than tab takes TOML's \u form.
    UserSettings s;
    s.has_vsync = true, s.vsync = 0;
    // Five characters: a, 0x01, 0x7F, a backslash and b. A hex escape takes every hex digit after
    // it, so a b directly behind \x7F would be read as part of the number; the backslash ends it.
    s.has_language = true, s.language = std::string("a\x01\x7F\\b");
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
    EXPECT_NE(slurp(root / "settings.toml").find("language = \"a\\u0001\\u007F\\\\b\"\n"), std::string::npos);
    expect_same(psx_config_load_user_settings(root / "settings.toml"), s);
}

TEST_F(Settings, MissingOrEmptyFilesGiveDefaultsSilently) {
    // This capture covers the two direct calls and must be closed before load() below opens its
    // own.
    testing::internal::CaptureStderr();
    expect_same(psx_config_load_user_settings(root / "none.toml"), UserSettings{});
    expect_same(psx_config_load_user_settings(""), UserSettings{});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::string said;
    // A file of no bytes is valid TOML with no keys, so it is read in full and still changes
    // nothing.
    expect_same(load("", &said), UserSettings{});
    EXPECT_EQ(said, "");
}

TEST_F(Settings, EachBadKeyIsSkippedAloneWithItsLine) {
    // The first line of text must be the table's heading and the rest the bad key, because the
    // loop splits it there.
    struct Row {
        const char *text;
        std::string line;  // after "corvane: <file>: "
    } rows[] = {
        {"[video]\nsupersampling = 5\n", "[video] supersampling ignored: out of range (1..4): 5"},
        {"[video]\nwindow_width = 639\n", "[video] window_width ignored: out of range (640..3840): 639"},
        {"[video]\nwindow_width = 3841\n", "[video] window_width ignored: out of range (640..3840): 3841"},
        {"[controller]\ndeadzone = -1\n", "[controller] deadzone ignored: out of range (0..32767): -1"},
        {"[controller]\ndeadzone = 40000\n", "[controller] deadzone ignored: out of range (0..32767): 40000"},
        {"[video]\nrenderer = \"OpenGL\"\n",
         "[video] renderer ignored: must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[video]\nvsync = \"sometimes\"\n",
         "[video] vsync ignored: must be \"on\", \"vsync\", \"off\", \"immediate\" or \"adaptive\": sometimes"},
        {"[video]\ncrt_filter = \"tv\"\n",
         "[video] crt_filter ignored: must be \"raw\", \"crt\", \"composite\" or \"trinitron\": tv"},
        {"[video]\ntexture_filtering = \"Nearest\"\n",
         "[video] texture_filtering ignored: must be \"nearest\" or \"bilinear\": Nearest"},
        {"[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio ignored: must be \"W:H\", no narrower than 4:3 and no wider than 32:9: 5:4"},
        {"[video]\nfullscreen = \"yes\"\n", "[video] fullscreen ignored: expected true or false"},
        {"[video]\nsupersampling = \"2\"\n", "[video] supersampling ignored: expected an integer"},
        {"[bios]\npath = 3\n", "[bios] path ignored: expected a string"},
        {"[controller]\np1_mode = 1\n", "[controller] p1_mode ignored: expected a string"},
    };
    for (const Row &r : rows) {
        // The bad key sits between good keys of its table, which still apply.
        const std::string t = r.text;
        // For "[bios]\npath = 3\n" the newline is at 6, so the table is the first 7 characters and
        // "path = 3\n" is left as the bad key.
        const std::string table = t.substr(0, t.find('\n') + 1);
        std::string before, after;
        if (table == "[video]\n") before = "fast_boot = true\n", after = "bios_hle = true\n";
        // p2_analog = true has to arrive as p2_mode 1. It belongs to the other port, so the
        // p1_mode row can still expect has_p1_mode to be false.
        if (table == "[controller]\n") before = "p1_device = \"pad\"\n", after = "p2_analog = true\n";
        // The good key for [bios] comes from the next table, which shows that reading goes on past
        // the table with the bad key.
        if (table == "[bios]\n") after = "[disc]\npath = \"d.cue\"\n";
        // The first row becomes "[video]\nfast_boot = true\nsupersampling = 5\nbios_hle = true\n".
        const std::string text = table + before + t.substr(table.size()) + after;
        std::string said;
        const UserSettings s = load(text, &said);
        // Equality, not a search: one line for the bad key and nothing about its neighbours.
        EXPECT_EQ(said, "corvane: " + file() + ": " + r.line + "\n") << text;
        // Any table other than [video] and [controller] falls to the last arm and is judged by the
        // disc path. A row for a new table needs its own neighbours above and its own arm here.
        const bool good_keys_apply = table == "[video]\n"        ? s.has_fast_boot && s.fast_boot && s.has_bios_hle && s.bios_hle
                                     : table == "[controller]\n" ? s.has_p1_device && s.has_p2_mode && s.p2_mode == 1
                                                                 : s.has_disc_path;
        EXPECT_TRUE(good_keys_apply) << text;
        // The skipped key: flag false, value the default.
        EXPECT_FALSE(s.has_supersampling || s.has_window_width || s.has_renderer || s.has_vsync || s.has_crt_filter ||
                     s.has_texture_filtering || s.has_aspect_ratio || s.has_fullscreen || s.has_deadzone ||
                     s.has_bios_path || s.has_p1_mode)
            << text;
        expect_defaults_but_flags(s);
    }
}

TEST_F(Settings, LenientRows) {
    std::string said;
    UserSettings s = load("[controller]\np1_mode = \"turbo\"\np2_analog = false\n[bios]\npath = \"\"\n[disc]\npath = \"d.cue\"\n", &said);
    EXPECT_EQ(said, "");
    // An unknown mode word still counts as set and brings no message, unlike an unknown renderer
    // word, which is reported and skipped. A mode of the wrong type is skipped too.
    EXPECT_TRUE(s.has_p1_mode);
    EXPECT_EQ(s.p1_mode, 0);  // unknown: hybrid
    EXPECT_TRUE(s.has_p2_mode);
    EXPECT_EQ(s.p2_mode, 2);  // analog false: digital
    EXPECT_FALSE(s.has_bios_path);  // empty: unset
    EXPECT_TRUE(s.has_disc_path);
    EXPECT_EQ(s.disc_path, fs::path("d.cue"));
    s = load("[controller]\np1_analog = true\np1_mode = \"digital\"\np2_analog = true\n[video]\nvsync = \"vsync\"\n");
    EXPECT_EQ(s.p1_mode, 2);  // the mode key is read later and wins
    EXPECT_EQ(s.p2_mode, 1);
    // "vsync" is a second word for "on" when reading; the writer turns 1 into "on".
    EXPECT_EQ(s.vsync, 1);
    // A table name holding no table: that table alone is skipped.
    s = load("video = 3\n[audio]\nspu_hq = true\n", &said);
    EXPECT_EQ(said, "corvane: " + file() + ": [video] ignored: not a table\n");
    EXPECT_TRUE(s.has_spu_hq);
}

TEST_F(Settings, FileThatDoesNotParseGivesDefaultsWithOneLine) {
    std::string said;
    // The renderer line is good, but the broken last line costs the whole file: a syntax error
    // leaves no keys to pick from, so nothing is applied.
    const std::string text = "[video]\nrenderer = \"opengl\"\nfullscreen = tru\n";
    expect_same(load(text, &said), UserSettings{});
    const std::string prefix = "corvane: " + file() + " ignored, defaults used: ";
    // rfind from position 0 can match only at the start. What follows the prefix is left open, so
    // the test does not depend on the wording of the parse error.
    EXPECT_EQ(said.rfind(prefix, 0), 0u) << said;
    EXPECT_EQ(said.back(), '\n');
    EXPECT_EQ(slurp(root / "settings.toml"), text);  // untouched

    // The next save keeps the hand edit beside, then writes the new file.
    UserSettings s;
    s.has_fullscreen = true, s.fullscreen = true;
    testing::internal::CaptureStderr();
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: " + file() + " did not parse; kept as " + file() + ".bad\n");
    EXPECT_EQ(slurp(root / "settings.toml.bad"), text);
    // Reading the value back shows that the new file parses, which the silent save below relies
    // on.
    EXPECT_TRUE(psx_config_load_user_settings(root / "settings.toml").fullscreen);
    // A file that parses is simply replaced.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", UserSettings{}));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // The second save must leave the kept copy alone, so it still holds the hand edit.
    EXPECT_EQ(slurp(root / "settings.toml.bad"), text);
    EXPECT_EQ(entries(), (std::set<std::string>{"settings.toml", "settings.toml.bad"}));
}

TEST_F(Settings, PathThatIsNotUtf8IsLeftOutWithItsLine) {
    UserSettings s;
    // The bytes FF and FE occur nowhere in valid UTF-8.
    s.has_card1 = true, s.card1 = "/cards/\xFF\xFE.mcd";
    s.has_card2 = true, s.card2 = "/cards/caf\xC3\xA9.mcd";  // UTF-8: kept
    // C0 AF has the shape of a two-byte sequence and would decode to 2F, so a check of lead and
    // continuation bytes alone would let it through.
    s.has_bios_path = true, s.bios_path = "/b/\xC0\xAF";      // an overlong '/'
    testing::internal::CaptureStderr();
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", s));
    // The lines follow the file's order, [bios] before [memcard], not the order in which the
    // settings were set above. The save still succeeds.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "corvane: " + file() + ": [bios] path not saved: not valid UTF-8\n"
              "corvane: " + file() + ": [memcard] card1 not saved: not valid UTF-8\n");
    // With its only key left out, [bios] loses its heading as well, while [memcard] stays for
    // card2.
    EXPECT_EQ(slurp(root / "settings.toml"), std::string(kHead) + "[video]\n\n[audio]\n\n[memcard]\ncard2   = \"/cards/caf\xC3\xA9.mcd\"\n");
    std::string said;
    // The text is read before load() writes it back to the same file, so the reader gets the saved
    // bytes unchanged.
    const UserSettings back = load(slurp(root / "settings.toml"), &said);
    EXPECT_EQ(said, "");
    EXPECT_FALSE(back.has_card1);
    EXPECT_FALSE(back.has_bios_path);
    EXPECT_EQ(back.card2, s.card2);
}

TEST_F(Settings, ReplacedFileKeepsItsMode) {
    write("settings.toml", "[video]\n");
    // The file must exist with its mode before the save. 0600 differs from the 0644 that a new
    // file gets under the common umask of 022, so a mode that was not carried over would show.
    ASSERT_EQ(chmod((root / "settings.toml").c_str(), 0600), 0);
    ASSERT_TRUE(psx_config_save_user_settings(root / "settings.toml", everything()));
    // The word struct is needed because the function stat has the same name.
    struct stat st;
    ASSERT_EQ(stat((root / "settings.toml").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
