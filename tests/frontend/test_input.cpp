// Host pads: the two mapping files (default text, lenient readers, paths),
// the keyboard's pad word and stick bytes, and the controller stick
// conversion on virtual controllers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "frontend/input.h"
#include "tests/support/file_faults.h"
#include "tests/support/temp_tree.h"
#include "tests/support/virtual_pads.h"

namespace fs = std::filesystem;

namespace {

// Compared byte for byte with the file written on a first run, so a change to the default text,
// even to a comment or blank line, has to be made here too.
const char *kDefaultInputIni =
    "; Corvane input mapping. PSX buttons are active when any listed source is pressed.\n"
    "; Sources use SDL/Xbox names: a,b,x,y,back,start,leftshoulder,rightshoulder,\n"
    "; lefttrigger,righttrigger,dpup,dpdown,dpleft,dpright,leftx-/leftx+/lefty-/lefty+.\n"
    "\n"
    "[controller]\n"
    "enabled = true\n"
    "device = 0\n"
    "deadzone = 12000\n"
    "\n"
    "[mapping]\n"
    "up = dpup,lefty-\n"
    "down = dpdown,lefty+\n"
    "left = dpleft,leftx-\n"
    "right = dpright,leftx+\n"
    "cross = a\n"
    "circle = b\n"
    "square = x\n"
    "triangle = y\n"
    "l1 = leftshoulder\n"
    "r1 = rightshoulder\n"
    "l2 = lefttrigger\n"
    "r2 = righttrigger\n"
    "start = start\n"
    "select = back\n";

// Also a byte-for-byte reference, including the blank line before the closing delimiter. The tests
// use the order of the entries under a player as the action number: up is 0, cross 4, start 14,
// select 15, ls_up 16 and rs_right 23. "None" corresponds to scancode 0.
const char *kDefaultKeybinds = R"(# Corvane Keyboard Keybinds (keyboard -> DualShock).
# Edit values and restart, or rebind live in the launcher's Controls page.
# Use SDL key names. Common: A B C ... Z, 0-9, F1-F12, Up Down Left Right,
# Return, Tab, Space, Left Shift, Right Shift, Left Ctrl, Right Ctrl,
# Backspace, Escape, Backslash. Use "None" to leave an input unbound.
#
# Buttons: up/down/left/right, cross/circle/square/triangle, l1/r1/l2/r2,
# l3/r3 (stick clicks), start/select. ls_* / rs_* are the left/right
# analog-stick DIRECTIONS driven from the keyboard (analog pad modes).
#
# Player 2 is unbound by default — fill in keys to enable a second
# keyboard player (route a port to "Keyboard" in the launcher).

[player1]
up        = Up
down      = Down
left      = Left
right     = Right
cross     = X
circle    = S
square    = Z
triangle  = A
l1        = Q
r1        = W
l2        = E
r2        = R
l3        = None
r3        = None
start     = Return
select    = Right Shift
ls_up     = Up
ls_down   = Down
ls_left   = Left
ls_right  = Right
rs_up     = None
rs_down   = None
rs_left   = None
rs_right  = None

[player2]
up        = None
down      = None
left      = None
right     = None
cross     = None
circle    = None
square    = None
triangle  = None
l1        = None
r1        = None
l2        = None
r2        = None
l3        = None
r3        = None
start     = None
select    = None
ls_up     = None
ls_down   = None
ls_left   = None
ls_right  = None
rs_up     = None
rs_down   = None
rs_left   = None
rs_right  = None

)";

// Bindings as "kind:index" items, for readable comparisons.
std::string show(const std::vector<PadBinding> &list) {
    // An unbound button gives an empty text. The kinds seen in the tests are 1 for a button, 2 for
    // the positive half of an axis and 3 for the negative half, so "dpup,lefty-" reads "1:11 3:1":
    // button 11, then axis 1 towards negative.
    std::string s;
    for (const PadBinding &b : list) s += (s.empty() ? "" : " ") + std::to_string(b.kind) + ":" + std::to_string(b.index);
    return s;
}
// Reads the live global mapping, so the answer reflects whichever load or mapping line ran last.
std::string sources_of(const char *name) {
    for (const PadButtonMap &e : g_psx_pad_button_map)
        if (std::string(e.name) == name) return show(e.sources);
    // A visible text rather than "", because "" already means a known button with no sources.
    return "(no such button)";
}

// Fixture for tests that need a folder of their own for the two files. The mapping, key table and
// dead zone they check are globals outside that folder, so tests that load several times put back
// the parts they depend on.
class InputFiles : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        // Drops an injected failure, such as the failing rename used further down, before the next
        // test writes files.
        file_faults::reset();
    }
    // Reads "input.ini" (and "keybinds.ini") from the tree; what went to
    // standard output.
    std::string load(const std::string &input_ini) {
        write("input.ini", input_ini);
        ::testing::internal::CaptureStdout();
        // One call handles both files: with no "keybinds.ini" in the folder, it writes the default
        // one there as well.
        psx_input_load_ini_in(root.c_str());
        return ::testing::internal::GetCapturedStdout();
    }
};

// Starts from an empty folder, then loads again to show that the written defaults parse back to
// the same bindings.
TEST_F(InputFiles, FirstRunWritesBothDefaultFiles) {
    ::testing::internal::CaptureStdout();
    psx_input_load_ini_in(root.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(slurp(root / "input.ini"), kDefaultInputIni);
    EXPECT_EQ(slurp(root / "keybinds.ini"), kDefaultKeybinds);
    // The whole output is compared, so creating "input.ini" has to stay silent while creating
    // "keybinds.ini" is announced.
    EXPECT_EQ(out, "[Keybinds] Wrote " + (root / "keybinds.ini").string() + "\n");
    // The exact set of names also shows that no temporary file stays behind.
    EXPECT_EQ(entries(), (std::set<std::string>{"input.ini", "keybinds.ini"}));
    // From "up = dpup,lefty-": SDL button 11 is d-pad up, and axis 1 in its negative half is the
    // stick pushed up.
    EXPECT_EQ(sources_of("up"), "1:11 3:1");
    EXPECT_EQ(sources_of("right"), "1:14 2:0");
    // Triggers are axes in SDL, so "lefttrigger" becomes the positive half of axis 4, not a
    // button.
    EXPECT_EQ(sources_of("l2"), "2:4");
    EXPECT_EQ(sources_of("select"), "1:4");
    // The second run reads what the first wrote and changes nothing.
    ::testing::internal::CaptureStdout();
    psx_input_load_ini_in(root.c_str());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Keybinds] Loaded " + (root / "keybinds.ini").string() + "\n");
    EXPECT_EQ(slurp(root / "keybinds.ini"), kDefaultKeybinds);
    // Action 15 is select, and 229 is SDL's scancode for Right Shift. Action 12 below is l3, which
    // the default text leaves at None.
    EXPECT_EQ(psx_input_keybinds_get(1, 15), 229u);
    EXPECT_EQ(psx_input_keybinds_get(1, 12), 0u);
    EXPECT_EQ(g_psx_pad_deadzone, 12000);
}

// Items are split at commas, trimmed and matched without regard to case. Order and duplicates are
// kept, as "Start ,menu" gives button 6 twice, while empty, disabled and unknown items are dropped
// without spoiling the rest of the list.
TEST(InputBindingList, NamesAliasesAndSdlNames) {
    const struct {
        const char *text;
        const char *want;
    } rows[] = {
        {"A, B", "1:0 1:1"},
        {" Start ,menu,VIEW", "1:6 1:6 1:4"},
        {"lb,rb,l1,r1", "1:9 1:10 1:9 1:10"},
        {"dpadup,dpaddown,dpadleft,dpadright", "1:11 1:12 1:13 1:14"},
        {"lt,rt,l2,r2", "2:4 2:5 2:4 2:5"},
        {"lsleft,lsright,lsup,lsdown", "3:0 2:0 3:1 2:1"},
        {"rightx-,rsright,righty-,rsdown", "3:2 2:2 3:3 2:3"},
        {"guide,leftstick,rightstick", "1:5 1:7 1:8"},
        {"none", ""},
        {"", ""},
        {",,disabled, ,", ""},
        {"bogus,b", "1:1"},
        // Left to SDL's own names: a button, then an axis (positive).
        {"paddle1,leftx,righty", "1:16 2:0 2:3"},
    };
    for (const auto &r : rows) EXPECT_EQ(show(psx_input_parse_binding_list(r.text)), r.want) << r.text;
}

// The direct call compares the button name as given. If "Cross" matched, the first check would
// find "1:1" instead of "1:0". The file reader tested below does accept "CROSS", so case folding
// belongs to the reader and not to this call. An assignment replaces the list, and "none" empties
// it.
TEST(InputBindingList, MappingLineNeedsAnExactName) {
    psx_input_parse_mapping_line("cross", "a");
    psx_input_parse_mapping_line("Cross", "b");
    psx_input_parse_mapping_line("l3", "x");
    EXPECT_EQ(sources_of("cross"), "1:0");
    psx_input_parse_mapping_line("cross", "none");
    EXPECT_EQ(sources_of("cross"), "");
}

TEST_F(InputFiles, ReaderSectionsKeysAndValues) {
    // Each row is a complete "input.ini" with one button and the dead zone expected after loading
    // it. Section names, keys and switch words ignore case. Lines without "=", outside a known
    // section, or under a header with no closing bracket have no effect. A dead zone that is no
    // number becomes 0, and the rest is limited to 0..32767. A disabled controller ends with no
    // sources even if a later [mapping] assigns some, and an unrecognised value such as "maybe"
    // leaves the earlier setting in force.
    const struct {
        const char *text;
        const char *button;
        const char *want;
        int deadzone;
    } rows[] = {
        {"[mapping]\ncross = A, B\n", "cross", "1:0 1:1", 12000},
        {"[ MAPPING ]\nCROSS = b ; a comment\n", "cross", "1:1", 12000},
        {"[mapping]\ncross =\n", "cross", "", 12000},
        {"[mapping]\ncross = none\n", "cross", "", 12000},
        {"[mapping]\ncross\ncircle = a\n", "cross", "1:0", 12000},
        {"[mapping]\n# cross = b\n", "cross", "1:0", 12000},
        {"cross = b\n[other]\ncross = b\n", "cross", "1:0", 12000},
        {"[Player1]\ncross = b\n", "cross", "1:0", 12000},
        {"[mapping\ncross = b\n", "cross", "1:0", 12000},
        {"[controller]\ndeadzone = abc\n", "cross", "1:0", 0},
        {"[controller]\ndeadzone = 99999999999999999999\n", "cross", "1:0", 32767},
        {"[controller]\ndeadzone = -5\n", "cross", "1:0", 0},
        {"[controller]\ndeadzone = 8000\ndevice = 3\n", "cross", "1:0", 8000},
        {"[controller]\nENABLED = OFF\n", "cross", "", 12000},
        {"[controller]\nenabled = no\n[mapping]\ncross = b\n", "cross", "", 12000},
        {"[controller]\nenabled = off\nenabled = maybe\n", "up", "", 12000},
        {"[controller]\nenabled = 0\nenabled = Yes\n", "up", "1:11 3:1", 12000},
        {"\r\n[mapping]\r\nup = dpdown\r\n", "up", "1:12", 12000},
    };
    for (const auto &r : rows) {
        // Put back by hand so that a dead zone from one row, such as 32767, cannot pass into the
        // next one that expects 12000.
        g_psx_pad_deadzone = 12000;
        // The mapping is not put back here: the loader itself has to start from the defaults. The
        // row "cross = none" empties cross, and the row after it expects "1:0" again without
        // assigning cross.
        load(r.text);
        EXPECT_EQ(sources_of(r.button), r.want) << r.text;
        EXPECT_EQ(g_psx_pad_deadzone, r.deadzone) << r.text;
    }
}

TEST_F(InputFiles, KeybindsReaderSectionsAndValues) {
    // Mixes accepted, empty, unknown and misplaced lines in one file. Section names are matched
    // exactly here, unlike in "input.ini": "[Player1]" selects nothing, and it also ends the
    // section before it, so the "l2 = Q" below it is dropped. Text after the closing bracket does
    // no harm.
    write("keybinds.ini",
          "; comment\n"
          "cross = Space\n"                 // before any section: ignored
          "[player1]\n"
          "  CROSS = lshift  \n"            // alias
          "circle = Left Ctrl\n"            // SDL's own name
          "square =\n"                      // empty: unbound
          "triangle = None\n"
          "l1 = no such key\n"
          "r1 = ESC\n"
          "nonsense = Q\n"
          "[Player1]\n"
          "l2 = Q\n"                        // no table selected
          "[player2] trailing\n"
          "start = rshift\n"
          "select = backslash\n");
    load("");
    // 225 is Left Shift and 224 is Left Ctrl in SDL's scancode table.
    EXPECT_EQ(psx_input_keybinds_get(1, 4), 225u);
    EXPECT_EQ(psx_input_keybinds_get(1, 5), 224u);
    // Three ways to end up unbound: an empty value, "None", and for l1 a name no key has. The last
    // also clears the default Q instead of keeping it.
    EXPECT_EQ(psx_input_keybinds_get(1, 6), 0u);
    EXPECT_EQ(psx_input_keybinds_get(1, 7), 0u);
    EXPECT_EQ(psx_input_keybinds_get(1, 8), 0u);
    EXPECT_EQ(psx_input_keybinds_get(1, 9), 41u);
    EXPECT_EQ(psx_input_keybinds_get(1, 10), 8u);  // unchanged default (E)
    EXPECT_EQ(psx_input_keybinds_get(1, 0), 82u);  // not mentioned: kept
    // "[player2] trailing" did select player 2: 229 is Right Shift and 49 is Backslash.
    EXPECT_EQ(psx_input_keybinds_get(2, 14), 229u);
    EXPECT_EQ(psx_input_keybinds_get(2, 15), 49u);
    // Player 2 starts unbound, so a nonzero value here would mean a cross line meant for player 1
    // had reached the wrong table.
    EXPECT_EQ(psx_input_keybinds_get(2, 4), 0u);
}

// A folder, a FIFO or a device in place of either file: one line naming it,
// the defaults for that file, the other file still read, nothing waits and
// nothing is rewritten.
TEST_F(InputFiles, FolderFifoOrDeviceInPlaceOfEitherFile) {
    // The values index both arrays below, so the three lists have to keep the same order.
    enum Kind { Folder, Fifo, Device };
    const char *kinds[] = {"folder", "fifo", "device"};
    const std::string why[] = {"it is a directory", "not a regular file", "not a regular file"};
    for (const char *name : {"input.ini", "keybinds.ini"})
        for (Kind k : {Folder, Fifo, Device}) {
            SCOPED_TRACE(std::string(name) + " as a " + kinds[k]);
            // Removes whatever the previous round left under either name, folder, FIFO or link.
            // For the link, remove_all deletes the link itself and not the device behind it.
            fs::remove_all(root / "input.ini");
            fs::remove_all(root / "keybinds.ini");
            // The key table outlives a round. Without the reset, the Left Shift bound to cross in
            // an "input.ini" round would still be there when the "keybinds.ini" rounds look for
            // the default.
            psx_input_keybinds_reset(1);
            psx_input_keybinds_reset(2);
            const uint32_t cross_default = psx_input_keybinds_get(1, 4);
            const fs::path odd = root / name;
            if (k == Folder) fs::create_directory(odd);
            if (k == Fifo) {
                // Nobody opens this FIFO for writing, so a plain blocking open for reading would
                // hang the test.
                ASSERT_EQ(mkfifo(odd.c_str(), 0600), 0);
            }
            // A link stands in for a device node, which takes special rights to create.
            // "/dev/zero" never reports an end of file, so reading it to the end would not finish.
            if (k == Device) fs::create_symlink("/dev/zero", odd);
            const bool input_odd = std::string(name) == "input.ini";
            // The good file carries a binding that differs from the default, so the checks below
            // can tell "was read" from "fell back to defaults".
            if (input_odd) write("keybinds.ini", "[player1]\ncross = lshift\n");
            else write("input.ini", "[mapping]\nup = b\n");
            ::testing::internal::CaptureStdout();
            ::testing::internal::CaptureStderr();
            psx_input_load_ini_in(root.c_str());
            const std::string out = ::testing::internal::GetCapturedStdout();
            const std::string err = ::testing::internal::GetCapturedStderr();
            if (input_odd) {
                // The two files report under different prefixes, "corvane:" here and "[Keybinds]"
                // in the other branch, with the same wording after the path.
                EXPECT_EQ(err, "corvane: " + odd.string() + " ignored, defaults used: " + why[k] + "\n");
                EXPECT_EQ(out, "[Keybinds] Loaded " + (root / "keybinds.ini").string() + "\n");
                EXPECT_EQ(sources_of("up"), "1:11 3:1");  // the default mapping
                EXPECT_EQ(psx_input_keybinds_get(1, 4), 225u);
            } else {
                EXPECT_EQ(err, "[Keybinds] " + odd.string() + " ignored, defaults used: " + why[k] + "\n");
                // Neither "Loaded" nor "Wrote" may appear: the odd entry was not read as bindings
                // and not replaced by a default file.
                EXPECT_EQ(out, "");
                EXPECT_EQ(sources_of("up"), "1:1");
                EXPECT_EQ(psx_input_keybinds_get(1, 4), cross_default);
            }
            // symlink_status looks at the entry itself, without following a link. Had the loader
            // renamed a new file over the entry, it would show up here as a regular file.
            EXPECT_EQ(fs::is_directory(fs::symlink_status(odd)), k == Folder);
            EXPECT_EQ(fs::is_fifo(fs::symlink_status(odd)), k == Fifo);
            EXPECT_EQ(fs::is_symlink(fs::symlink_status(odd)), k == Device);
            EXPECT_EQ(entries(), (std::set<std::string>{"input.ini", "keybinds.ini"}));
        }
}

TEST(Keybinds, TableCalls) {
    // 16 buttons followed by 8 stick directions, for each of the two players.
    EXPECT_EQ(psx_input_keybinds_count(), 24);
    EXPECT_STREQ(psx_input_keybinds_action_name(15), "select");
    EXPECT_STREQ(psx_input_keybinds_action_label(4), "Cross (X)");
    EXPECT_STREQ(psx_input_keybinds_action_label(23), "R-Stick Right");
    // Numbers outside 0..23 give the text "?" and not a null pointer, so a caller can print the
    // result directly.
    EXPECT_STREQ(psx_input_keybinds_action_name(24), "?");
    EXPECT_STREQ(psx_input_keybinds_action_label(-1), "?");
    // Out-of-range actions have to be ignored. The table is one flat run of 2 x 24 entries, so an
    // unchecked write to action 24 of player 1 would land on player 2's up; the read below would
    // then give 7 instead of 0.
    psx_input_keybinds_set(1, -1, 7);
    psx_input_keybinds_set(1, 24, 7);
    EXPECT_EQ(psx_input_keybinds_get(1, 24), 0u);
    psx_input_keybinds_set(2, 3, 44);
    // Any player number other than 2 is meant to select player 1, so 45 lands in entry 3 and
    // player 2's 44 stays at entry 24 + 3 = 27.
    psx_input_keybinds_set(0, 3, 45);  // not 2: player 1
    EXPECT_EQ(psx_input_keybinds_table()[3], 45u);
    EXPECT_EQ(psx_input_keybinds_table()[24 + 3], 44u);
    EXPECT_EQ(&g_psx_keybinds.player[1][0], psx_input_keybinds_table() + 24);
    psx_input_keybinds_reset(1);
    // 79 is the scancode of the Right arrow, the default for action 3. Resetting one player leaves
    // the other's 44 in place.
    EXPECT_EQ(psx_input_keybinds_get(1, 3), 79u);
    EXPECT_EQ(psx_input_keybinds_get(2, 3), 44u);
    psx_input_keybinds_reset(2);
    EXPECT_EQ(psx_input_keybinds_get(2, 3), 0u);
}

TEST(Keybinds, ButtonWordsAndSticksFromKeys) {
    using virtual_pads::g_keys;
    // The word is active low: 0xFFFF means nothing pressed, and a held button clears its bit.
    // Cross is 0x4000, so X alone gives 0xBFFF; with square, 0x8000, it becomes 0x3FFF. Start is
    // 0x0008 and select 0x0001, so both give 0xFFFF - 9 = 0xFFF6. The last row clears the six bits
    // 0x3F00, leaving 0xC0FF.
    const struct {
        std::vector<int> held;
        int word;
    } rows[] = {
        {{}, 0xFFFF},
        {{SDL_SCANCODE_X}, 0xBFFF},
        {{SDL_SCANCODE_X, SDL_SCANCODE_Z}, 0x3FFF},
        {{SDL_SCANCODE_RETURN, SDL_SCANCODE_RSHIFT}, 0xFFF6},
        {{SDL_SCANCODE_UP}, 0xFFEF},
        {{SDL_SCANCODE_A, SDL_SCANCODE_S, SDL_SCANCODE_Q, SDL_SCANCODE_W, SDL_SCANCODE_E, SDL_SCANCODE_R}, 0xC0FF},
    };
    for (const auto &r : rows) {
        virtual_pads::release_keys();
        for (int k : r.held) g_keys[k] = 1;
        EXPECT_EQ(psx_input_keybinds_buttons(g_keys, 1), r.word) << std::hex << r.word;
        // The same held keys are read for player 2, whose default table is unbound, so the word
        // has to stay idle.
        EXPECT_EQ(psx_input_keybinds_buttons(g_keys, 2), 0xFFFF);
    }
    // Without a key array the answer is the idle word, not 0, which would mean all buttons held.
    EXPECT_EQ(psx_input_keybinds_buttons(nullptr, 1), 0xFFFF);

    // L3 and R3 come only from the keyboard; a scancode past SDL's table is
    // never read.
    virtual_pads::release_keys();
    // Actions 12 and 13 are l3 and r3. L3 clears 0x0002, hence 0xFFFD; R3's 0x0004 stays set
    // because its scancode lies outside the key array.
    psx_input_keybinds_set(1, 12, SDL_SCANCODE_1);
    psx_input_keybinds_set(1, 13, 100000);
    g_keys[SDL_SCANCODE_1] = 1;
    EXPECT_EQ(psx_input_keybinds_buttons(g_keys, 1), 0xFFFD);

    virtual_pads::release_keys();
    // Byte order is left X, left Y, right X, right Y, with 0x80 as the centre. The call overwrites
    // just the axes that a held key drives, so the caller sets the neutral value first.
    uint8_t s[4] = {0x80, 0x80, 0x80, 0x80};
    // By default the arrows are bound to both the d-pad and the left stick, so this one press
    // feeds the stick bytes and the d-pad check below.
    g_keys[SDL_SCANCODE_LEFT] = g_keys[SDL_SCANCODE_RIGHT] = g_keys[SDL_SCANCODE_UP] = 1;
    psx_input_keybinds_sticks(g_keys, 1, s);
    EXPECT_EQ(s[0], 0xFF);  // right wins over left
    EXPECT_EQ(s[1], 0x00);
    EXPECT_EQ(s[2], 0x80);
    EXPECT_EQ(s[3], 0x80);
    EXPECT_EQ(psx_input_keybinds_dpad_active(g_keys, 1), 1);
    EXPECT_EQ(psx_input_keybinds_dpad_active(g_keys, 2), 0);
    EXPECT_EQ(psx_input_keybinds_dpad_active(nullptr, 1), 0);
    // Actions 20 and 21 are rs_up and rs_down, which share byte 3.
    psx_input_keybinds_set(2, 20, SDL_SCANCODE_I);
    psx_input_keybinds_set(2, 21, SDL_SCANCODE_K);
    g_keys[SDL_SCANCODE_I] = g_keys[SDL_SCANCODE_K] = 1;
    uint8_t p2[4] = {0x80, 0x80, 0x80, 0x80};
    psx_input_keybinds_sticks(g_keys, 2, p2);
    EXPECT_EQ(p2[0], 0x80);
    EXPECT_EQ(p2[3], 0xFF);  // down wins over up
    psx_input_keybinds_sticks(nullptr, 2, p2);
}

TEST(Keybinds, TrimInPlace) {
    // Whitespace inside the text stays; just the two ends are cut.
    char a[] = " \t x y \r\n";
    psx_input_trim_in_place(a);
    EXPECT_STREQ(a, "x y");
    char b[] = "   ";
    psx_input_trim_in_place(b);
    EXPECT_STREQ(b, "");
    psx_input_trim_in_place(nullptr);
    // The string version also strips vertical tab and form feed.
    EXPECT_EQ(psx_config_trim_string("\v a b \f"), "a b");
}

// Where "keybinds.ini" goes for an argument, derived by hand from what is
// on disk.
TEST_F(InputFiles, KeybindsPathFromFolderOrFile) {
    fs::create_directories(root / "corvane-1.0");
    write("bin/corvane", "exe");
    write("game.bin", "exe");
    // The rows with a bare name or an empty argument are resolved against the working folder, so
    // it has to be the test's root.
    ASSERT_EQ(chdir(root.c_str()), 0);
    // What exists on disk decides first: an existing folder is used as it is, and an existing file
    // gives way to its parent folder. For a path that does not exist, a dot in the last part makes
    // it a file name and no dot makes it a folder.
    const struct {
        std::string arg;
        fs::path want;
    } rows[] = {
        {(root / "corvane-1.0").string(), root / "corvane-1.0/keybinds.ini"},  // a folder, dot or not
        {(root / "bin/corvane").string(), root / "bin/keybinds.ini"},          // a file, no dot
        {(root / "bin").string() + "/", root / "bin/keybinds.ini"},
        {(root / "new").string(), root / "new/keybinds.ini"},                  // nothing there: no dot, a folder
        {(root / "bin/x.exe").string(), root / "bin/keybinds.ini"},            // nothing there, a dot: a file
        {"game.bin", root / "keybinds.ini"},                                   // a bare file name
        {"corvane-1.0", root / "corvane-1.0/keybinds.ini"},                    // a bare folder name
        {"", root / "keybinds.ini"},
    };
    for (const auto &r : rows) {
        std::error_code ec;
        // Returns 1 when the path is accepted, whereas the save below returns 0 for success and an
        // errno value on failure.
        ASSERT_EQ(psx_input_keybinds_set_path(r.arg.c_str()), 1) << r.arg;
        fs::create_directories(r.want.parent_path(), ec);  // the path is derived; the folder may come later
        ::testing::internal::CaptureStdout();
        EXPECT_EQ(psx_input_keybinds_save(), 0) << r.arg;
        EXPECT_EQ(::testing::internal::GetCapturedStdout().find("[Keybinds] Wrote "), 0u) << r.arg;
        EXPECT_EQ(slurp(r.want), kDefaultKeybinds) << r.arg;
        // Several rows lead to the same "bin/keybinds.ini". Without this removal, a row that wrote
        // elsewhere could pass on the file left by the row before. The folder "new" goes too,
        // since its row depends on it not existing.
        fs::remove(r.want);
        fs::remove_all(root / "new", ec);
    }
}

TEST_F(InputFiles, KeybindsSaveWithoutPathUsesTheWorkingFolder) {
    ASSERT_EQ(chdir(root.c_str()), 0);
    ::testing::internal::CaptureStdout();
    // Expects that no earlier call in this process has set a path, since a path set before would
    // be used in place of the working folder.
    EXPECT_EQ(psx_input_keybinds_save(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[Keybinds] Wrote keybinds.ini\n");
    EXPECT_EQ(slurp(root / "keybinds.ini"), kDefaultKeybinds);
}

TEST_F(InputFiles, KeybindsPathTooLongIsRefused) {
    ASSERT_EQ(chdir(root.c_str()), 0);
    // 1100 characters naming a folder: its file would be cut short.
    std::string arg = root.string() + "/";
    while (arg.size() < 1099) arg += "d/";
    arg.resize(1100, 'e');
    ASSERT_EQ(arg.size(), 1100u);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    psx_input_keybinds_load(arg.c_str());
    // The refusal is remembered: saving afterwards fails too, instead of falling back to the
    // working folder as it does when no path was ever given. The empty folder listing below
    // confirms that nothing was written there.
    EXPECT_NE(psx_input_keybinds_save(), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "[Keybinds] path too long: " + arg + "\n");
    EXPECT_EQ(entries(), std::set<std::string>{});
    // A folder of 1011 characters gives 1023: still taken; one more is not.
    std::string dir = root.string() + "/";
    // 1010 characters and a slash make 1011; "keybinds.ini" adds 12, giving 1023. The folder does
    // not exist, so this tests the derived length and not a write.
    dir.resize(1010, 'f');
    dir += "/";
    EXPECT_EQ(psx_input_keybinds_set_path(dir.c_str()), 1);
    // Goes in before the final slash, so the argument still names a folder and the result is 1012
    // + 12 = 1024.
    dir.insert(dir.size() - 1, "g");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(psx_input_keybinds_set_path(dir.c_str()), 0);
    EXPECT_NE(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(InputFiles, KeybindsFailedWriteKeepsTheOldFileAndSaysNothing) {
    write("keybinds.ini", "[player1]\ncross = Space\n");
    ASSERT_EQ(psx_input_keybinds_set_path(root.c_str()), 1);
    // Makes the last step of the save fail, when the finished temporary file should take the place
    // of the old one.
    file_faults::fail_rename = 1;
    ::testing::internal::CaptureStdout();
    // The error code is the one sign of failure here, so a caller that wants to tell the player
    // has to check it.
    EXPECT_EQ(psx_input_keybinds_save(), ENOSPC);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(slurp(root / "keybinds.ini"), "[player1]\ncross = Space\n");
    // The temporary file has to be removed after the failure as well.
    EXPECT_EQ(entries(), std::set<std::string>{"keybinds.ini"});
}

TEST_F(InputFiles, AnUnreadableKeybindsFileIsNotReplaced) {
    // A folder by that name cannot be read as bindings and is left alone.
    fs::create_directories(root / "keybinds.ini");
    ::testing::internal::CaptureStdout();
    psx_input_keybinds_load(root.c_str());
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Wrote"), std::string::npos);
    EXPECT_TRUE(fs::is_directory(root / "keybinds.ini"));
    // 27 is the scancode of X, the default for cross: the failed read leaves the key table usable.
    EXPECT_EQ(psx_input_keybinds_get(1, 4), 27u);
}

// Start-up passes argv[0]; on Linux it may be a bare name found through
// PATH. The files still go beside the executable: a copy of this program in
// a folder of its own, run from another folder, shows where.
TEST_F(InputFiles, FilesGoBesideTheExecutable) {
    // The test plays two parts. The parent runs a copy of this program with the variable set, and
    // that copy enters the same test here and does nothing but load the files.
    if (std::getenv("CORVANE_INPUT_CHILD")) {
        psx_input_load_ini("corvane");
        // std::exit skips the fixture's tear-down, so the child has to remove its own temporary
        // folder first.
        fs::remove_all(root);
        std::exit(0);
    }
    fs::create_directories(root / "app");
    fs::create_directories(root / "cwd");
    fs::copy_file("/proc/self/exe", root / "app/test_input");
    fs::permissions(root / "app/test_input", fs::perms::owner_all);
    // The filter names this very test, so renaming the test means changing this text too;
    // otherwise the child would run nothing and write no files. The child's output goes to
    // "out.txt" in its working folder, which is why that is the one entry expected there
    // afterwards.
    const std::string cmd = "cd '" + (root / "cwd").string() + "' && CORVANE_INPUT_CHILD=1 '" +
                            (root / "app/test_input").string() +
                            "' --gtest_filter=InputFiles.FilesGoBesideTheExecutable > out.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << slurp(root / "cwd/out.txt");
    EXPECT_EQ(slurp(root / "app/input.ini"), kDefaultInputIni);
    EXPECT_EQ(slurp(root / "app/keybinds.ini"), kDefaultKeybinds);
    EXPECT_EQ(entries(root / "cwd"), std::set<std::string>{"out.txt"});
    // Searched for, not compared whole, because the test framework's own lines are in the same
    // output.
    EXPECT_NE(slurp(root / "cwd/out.txt").find("[Keybinds] Wrote " + (root / "app/keybinds.ini").string()),
              std::string::npos);
}

// Controller sticks on a virtual controller, by dead zone and axis value.
TEST(InputSticks, ConversionTable) {
    ASSERT_TRUE(virtual_pads::init_sdl()) << SDL_GetError();
    ASSERT_GE(virtual_pads::attach(0x1234, 1, "pad A"), 0) << SDL_GetError();
    psx_input_configure_slot(0, "auto", 1);
    psx_input_open_controllers();
    ASSERT_NE(g_psx_host_pads[0].controller, nullptr);
    const SDL_JoystickID id = g_psx_host_pads[0].instance_id;
    // The dead zone is taken off the magnitude, the rest is scaled by 32767 / (32767 - dead zone)
    // and limited to 32767, then the sign is put back, 32768 added and the high byte kept. So
    // 20000 gives 45390 / 256 = 177 = 0xB1. At a dead zone of 32767 the divisor would be 0 and is
    // raised to 1.
    const struct {
        int deadzone;
        int16_t value;
        uint8_t byte;
    } rows[] = {
        {12000, -20000, 0x4E},   // 8000 * 32767 / 20767 = 12622; 32768 - 12622 = 20146
        {12000, 20000, 0xB1},    // 32768 + 12622 = 45390
        {12000, 12000, 0x80},    // at the dead zone
        {12000, -12001, 0x7F},   // 1 * 32767 / 20767 = 1; 32767
        {12000, 32767, 0xFF},
        {12000, -32768, 0x00},   // 20768 * 32767 / 20767 = 32768, limited to 32767
        {0, 1, 0x80},            // 32769
        {0, -1, 0x7F},           // 32767
        {0, -32768, 0x00},
        {32767, -32768, 0x00},   // divisor 1: 1 * 32767
        {32767, 32767, 0x80},
        {32767, -32767, 0x80},
    };
    for (const auto &r : rows) {
        g_psx_pad_deadzone = r.deadzone;
        for (int a = 0; a < 4; a++) virtual_pads::axis(id, a, r.value);
        virtual_pads::update();
        // Four different values that no row expects, so a byte the call fails to write is noticed,
        // even inside the dead zone, where 0x80 has to be stored.
        uint8_t out[4] = {1, 2, 3, 4};
        psx_input_read_controller_sticks(0, out, 0);
        for (int a = 0; a < 4; a++) EXPECT_EQ(out[a], r.byte) << r.deadzone << " " << r.value << " axis " << a;
    }
    // The d-pad pins the left stick when asked; right and down win.
    g_psx_pad_deadzone = 12000;
    // The stick is centred, so any movement in the bytes below comes from the d-pad buttons.
    for (int a = 0; a < 4; a++) virtual_pads::axis(id, a, 0);
    virtual_pads::button(id, SDL_CONTROLLER_BUTTON_DPAD_LEFT, true);
    virtual_pads::button(id, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, true);
    virtual_pads::button(id, SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    virtual_pads::update();
    uint8_t out[4];
    std::memset(out, 0x80, 4);
    psx_input_read_controller_sticks(0, out, 1);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0x00);
    EXPECT_EQ(out[2], 0x80);
    std::memset(out, 0x80, 4);
    // Same buttons held but the last argument is 0, so the d-pad stays out of the stick and the
    // left X byte remains centred.
    psx_input_read_controller_sticks(0, out, 0);
    EXPECT_EQ(out[0], 0x80);
    // A slot without a controller leaves the bytes alone.
    uint8_t none[4] = {9, 9, 9, 9};
    psx_input_read_controller_sticks(1, none, 1);
    EXPECT_EQ(none[0], 9);
    SDL_Quit();
}

// Two controllers of one make share a GUID: each slot still gets its own.
// A slot that stops being a controller slot lets its controller go.
TEST(InputSlots, SameGuidTwiceAndClosingOnKindChange) {
    ASSERT_TRUE(virtual_pads::init_sdl()) << SDL_GetError();
    // The returned values are the device indexes 0 and 1, which the checks below use to look up
    // the instance ids.
    ASSERT_EQ(virtual_pads::attach(0x1234, 7, "twin"), 0);
    ASSERT_EQ(virtual_pads::attach(0x1234, 7, "twin"), 1);
    const std::string guid = virtual_pads::guid_of(0);
    ASSERT_EQ(guid, virtual_pads::guid_of(1));
    psx_input_configure_slot(0, guid, 0);
    psx_input_configure_slot(1, guid, 0);
    ::testing::internal::CaptureStdout();
    psx_input_open_controllers();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "corvane runtime: opened controller for slot: twin\n"
              "corvane runtime: opened controller for slot: twin\n");
    // The GUIDs are equal, so the instance id is what tells the twins apart. Slot 1 has to pass
    // over the device slot 0 already holds and take the next match.
    EXPECT_EQ(g_psx_host_pads[0].instance_id, SDL_JoystickGetDeviceInstanceID(0));
    EXPECT_EQ(g_psx_host_pads[1].instance_id, SDL_JoystickGetDeviceInstanceID(1));
    // Changing one slot and opening again must not disturb the other: slot 0 keeps its controller,
    // while slot 1 ends with a null pointer and the id -1.
    psx_input_configure_slot(1, "keyboard", 0);
    psx_input_open_controllers();
    EXPECT_NE(g_psx_host_pads[0].controller, nullptr);
    EXPECT_EQ(g_psx_host_pads[1].controller, nullptr);
    EXPECT_EQ(g_psx_host_pads[1].instance_id, -1);
    SDL_Quit();
}

TEST(InputSlots, DeviceNames) {
    // Kind 0 is no device, 1 the keyboard and 2 a controller. The keywords ignore case and
    // surrounding spaces, and those for a controller leave the GUID empty. Other text is taken as
    // a GUID with its case kept, cut to 39 characters as the last row shows.
    const struct {
        const char *name;
        int kind;
        const char *guid;
    } rows[] = {
        {"", 0, ""},
        {"  None ", 0, ""},
        {"KEYBOARD", 1, ""},
        {" Auto", 2, ""},
        {"gamepad", 2, ""},
        {"Controller", 2, ""},
        {" 03000000DeadBeef ", 2, "03000000DeadBeef"},
        {"0123456789012345678901234567890123456789xyz", 2, "012345678901234567890123456789012345678"},
    };
    for (const auto &r : rows) {
        // Cleared first so that the 1 checked below must come from configuring the slot with mode
        // 2.
        g_psx_host_pads[1].analog_latch = 0;
        psx_input_configure_slot(1, r.name, 2);
        EXPECT_EQ(g_psx_host_pads[1].kind, r.kind) << r.name;
        EXPECT_STREQ(g_psx_host_pads[1].guid, r.guid) << r.name;
        EXPECT_EQ(g_psx_host_pads[1].mode, 2);
        EXPECT_EQ(g_psx_host_pads[1].analog_latch, 1);
        // Configuring just records the choice; a controller is opened by the separate open call.
        EXPECT_EQ(g_psx_host_pads[1].controller, nullptr);
    }
}

}  // namespace
