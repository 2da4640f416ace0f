// The start screen's record: seeding from the settings and the game's facts,
// the label rules, the Settings page's events, and the write-back after a
// launch; the event table itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/keybinds.h"
#include "launcher/model.h"
#include "tests/support/temp_tree.h"

using CorvaneV4::UserSettings;

namespace {

// Entry 0 is the empty port and entry 1 the keyboard, so seeding with this list offers no game
// controller. The results then don't depend on what is plugged into the machine that runs the
// tests.
const std::vector<LauncherDevice> kNoControllers = {{0, "", "None"}, {1, "", "Keyboard"}};

// Each row gets a fresh copy and may change it. With two languages the language menu appears and a
// cycle has somewhere to go.
psx_launcher::GameInfo base_game() {
    psx_launcher::GameInfo g;
    g.name = "Tolvern";
    // The literal is split after \xA7 because a hex escape takes every hex digit that follows. The
    // "a" of "ais" would otherwise join the escape.
    g.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};
    return g;
}

// A chooser that is never shown: every dialog is cancelled.
bool declining_chooser(LauncherDialog, const std::string &, const PromptFilters &, const std::string &, std::string &,
                       std::string &) {
    // Neither output string is touched, so a cancelled dialog hands back no path and no reason for
    // refusal.
    return false;
}

// One scenario of the table test. `settings` edits default settings, `game` edits the base game,
// the model is seeded from both, `events` run in order, and `check` sees the model together with
// the settings written back. The callbacks are plain function pointers, so their lambdas cannot
// capture anything.
struct Row {
    const char *name;
    // Whether a row sets the has_ flag matters. A BIOS path without its flag is expected to be
    // ignored, while renderer, supersampling, CRT filter and language are expected to count by
    // value alone.
    void (*settings)(UserSettings &);
    void (*game)(psx_launcher::GameInfo &);
    // Sent with null arguments and a count of 0, so a row can only use events that need no
    // arguments. An empty list tests seeding and write-back alone.
    std::vector<const char *> events;
    // The model after the events, and the settings a launch then writes.
    void (*check)(const LauncherState &st, const UserSettings &written);
};

// Leaves every has_ flag unset, for rows that check what seeding falls back on.
void none(UserSettings &) {}
void same_game(psx_launcher::GameInfo &) {}

const Row kRows[] = {
    // Dead zone: percent = value * 100 / 32767, back = percent * 32767 / 100.
    {"dead zone 12000", [](UserSettings &s) { s.has_deadzone = true, s.deadzone = 12000; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         // 12000 * 100 / 32767 = 36.62, and integer division drops the fraction.
         EXPECT_EQ(st.model.deadzone_pct, 36);
         // The write goes through the whole percentage: 36 * 32767 / 100 = 11796.12, stored as
         // 11796. The 12000 is replaced even though no event touched the dead zone.
         EXPECT_EQ(w.deadzone, 11796);
     }},
    {"dead zone unset", none, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         // With no stored value the screen starts at 37 %, and 37 * 32767 / 100 = 12123.79 is
         // written as 12123.
         EXPECT_EQ(st.model.deadzone_pct, 37);
         EXPECT_EQ(w.deadzone, 12123);
     }},
    {"dead zone 16384", [](UserSettings &s) { s.has_deadzone = true, s.deadzone = 16384; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.deadzone_pct, 50);
         // 16384 gives 50.001 %, shown as 50. Going back, 50 * 32767 / 100 = 16383.5 is cut to
         // 16383.
         EXPECT_EQ(w.deadzone, 16383);
     }},
    // Aspect: a numerator of 4 is 4:3 whatever follows; unknown pairs too.
    {"aspect 4:5", [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 4, s.aspect_den = 5; }, same_game,
     {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.aspect_label, "4:3 (Native)");
         EXPECT_FALSE(st.model.widescreen);
         // The pair is normalised on the way out, so the stored denominator of 5 does not survive
         // a launch.
         EXPECT_EQ(w.aspect_num, 4);
         EXPECT_EQ(w.aspect_den, 3);
     }},
    {"aspect 16:10", [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 10; },
     same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         // Only the exact pairs count. 16:10 is close to 16:9 but still falls back to 4:3, and a
         // launch then stores 4:3 in its place.
         EXPECT_EQ(st.model.aspect_label, "4:3 (Native)");
         EXPECT_EQ(w.aspect_num, 4);
         EXPECT_EQ(w.aspect_den, 3);
     }},
    {"widescreen toggled from 21:9",
     [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 21, s.aspect_den = 9; }, same_game,
     {"toggle_widescreen"},
     [](const LauncherState &st, const UserSettings &w) {
         // The toggle treats 21:9 as not yet 16:9, so the first press goes to 16:9 and not back to
         // 4:3.
         EXPECT_EQ(st.model.aspect_label, "16:9 (Widescreen)");
         EXPECT_TRUE(st.model.widescreen);
         EXPECT_EQ(w.aspect_num, 16);
         EXPECT_EQ(w.aspect_den, 9);
     }},
    {"widescreen toggled twice from 21:9",
     [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 21, s.aspect_den = 9; }, same_game,
     {"toggle_widescreen", "toggle_widescreen"},
     [](const LauncherState &st, const UserSettings &w) {
         // The second press leaves 16:9 for 4:3. The 21:9 the settings came with is not
         // remembered.
         EXPECT_EQ(st.model.aspect_label, "4:3 (Native)");
         EXPECT_FALSE(st.model.widescreen);
         EXPECT_EQ(w.aspect_num, 4);
         EXPECT_EQ(w.aspect_den, 3);
     }},
    {"aspect cycled from 21:9", [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 21, s.aspect_den = 9; },
     same_game, {"cycle_aspect"},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.aspect_label, "4:3 (Native)"); }},
    // Width: the nearest step, the smaller on a tie.
    {"width 1120", [](UserSettings &s) { s.has_window_width = true, s.window_width = 1120; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         // 1120 lies 160 from both 960 and 1280, and the tie goes down. 1440 and 1760 below are
         // the same case between the next steps, giving 1280 and 1600, while 3840 is beyond the
         // last step and gives 1920.
         EXPECT_EQ(st.model.window_width, 960);
         // The height follows from the width and the aspect, cut to a whole number: 960 * 3 / 4 =
         // 720 here, and 1280 * 9 / 21 = 548.57 shows as 548 in the 21:9 row below.
         EXPECT_EQ(st.model.winsize_label, "960 \xC3\x97 720");
         EXPECT_EQ(w.window_width, 960);
     }},
    {"width 1120 cycled", [](UserSettings &s) { s.has_window_width = true, s.window_width = 1120; }, same_game,
     {"cycle_winsize"},
     [](const LauncherState &st, const UserSettings &w) {
         // The cycle starts from the seeded step, 960, and moves to the next one. From 1920, the
         // last step, it wraps to 960.
         EXPECT_EQ(st.model.window_width, 1280);
         EXPECT_EQ(w.window_width, 1280);
     }},
    {"width 1920 cycled", [](UserSettings &s) { s.has_window_width = true, s.window_width = 1920; }, same_game,
     {"cycle_winsize"}, [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.window_width, 960); }},
    {"width 1440", [](UserSettings &s) { s.has_window_width = true, s.window_width = 1440; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.window_width, 1280); }},
    {"width 1760", [](UserSettings &s) { s.has_window_width = true, s.window_width = 1760; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.window_width, 1600); }},
    {"width 3840", [](UserSettings &s) { s.has_window_width = true, s.window_width = 3840; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.window_width, 1920); }},
    {"width unset, 4:3", none, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.winsize_label, "1280 \xC3\x97 960"); }},
    {"width unset, 16:9", [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 16, s.aspect_den = 9; },
     same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.winsize_label, "1280 \xC3\x97 720"); }},
    {"width unset, 21:9", [](UserSettings &s) { s.has_aspect_ratio = true, s.aspect_num = 21, s.aspect_den = 9; },
     same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.winsize_label, "1280 \xC3\x97 548"); }},
    {"supersampling 4 cycled", [](UserSettings &s) { s.supersampling = 4; }, same_game, {"cycle_ss"},
     [](const LauncherState &st, const UserSettings &w) {
         // 4 is the last factor, so the cycle wraps to 1.
         EXPECT_EQ(st.model.supersampling, 1);
         EXPECT_EQ(w.supersampling, 1);
     }},
    // Skipping the launcher asks first.
    {"skip launcher asked", none, same_game, {"toggle_skip_launcher"},
     [](const LauncherState &st, const UserSettings &) {
         // The first event only opens the question. The flag itself waits for skip_modal_confirm,
         // so a launch at this point would not turn skipping on.
         EXPECT_TRUE(st.model.show_skip_modal);
         EXPECT_FALSE(st.model.skip_launcher);
     }},
    {"skip launcher cancelled", none, same_game, {"toggle_skip_launcher", "skip_modal_cancel"},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_FALSE(st.model.show_skip_modal);
         EXPECT_FALSE(st.model.skip_launcher);
         EXPECT_FALSE(w.skip_launcher);
     }},
    {"skip launcher confirmed", none, same_game, {"toggle_skip_launcher", "skip_modal_confirm"},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_FALSE(st.model.show_skip_modal);
         EXPECT_TRUE(st.model.skip_launcher);
         EXPECT_TRUE(w.skip_launcher);
     }},
    {"skip launcher turned back on", [](UserSettings &s) { s.skip_launcher = true; }, same_game,
     {"toggle_skip_launcher"},
     [](const LauncherState &st, const UserSettings &) {
         // Only turning the skip on needs confirming. With the flag already set, the same event
         // clears it at once and opens no question.
         EXPECT_FALSE(st.model.show_skip_modal);
         EXPECT_FALSE(st.model.skip_launcher);
     }},
    // Languages.
    {"unknown language", [](UserSettings &s) { s.language = "de"; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_TRUE(st.model.lang_menu);
         // "de" is not among the game's languages, so the first entry is taken. The launch then
         // stores "en" over "de", with the flag set.
         EXPECT_EQ(st.model.language_index, 0);
         EXPECT_EQ(st.model.lang_label, "English");
         EXPECT_TRUE(w.has_language);
         EXPECT_EQ(w.language, "en");
     }},
    {"known language cycled round", [](UserSettings &s) { s.language = "fr"; }, same_game,
     {"cycle_language", "cycle_language"},
     [](const LauncherState &st, const UserSettings &w) {
         // "fr" is index 1 of two: the first cycle wraps to 0, the second returns to 1.
         EXPECT_EQ(st.model.lang_label, "Fran\xC3\xA7" "ais");
         EXPECT_EQ(w.language, "fr");
     }},
    {"no languages", [](UserSettings &s) { s.language = "xx"; },
     [](psx_launcher::GameInfo &g) { g.languages.clear(); }, {"cycle_language"},
     [](const LauncherState &st, const UserSettings &w) {
         // With an empty list cycle_language is still an accepted event, but there is nothing to
         // select. The write-back then leaves both the flag and the stored "xx" alone, so a game
         // without languages does not erase the player's choice.
         EXPECT_FALSE(st.model.lang_menu);
         EXPECT_EQ(st.model.lang_label, "");
         EXPECT_FALSE(w.has_language);
         EXPECT_EQ(w.language, "xx");
     }},
    // Paths: an empty choice keeps what the settings had.
    {"BIOS path unset", [](UserSettings &s) { s.bios_path = "/keep/SCPH1001.BIN"; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         // Without its flag the stored path never reaches the model. The model's path is therefore
         // empty, and the write-back skips it instead of clearing the text in the settings.
         EXPECT_EQ(st.model.bios_path, "");
         EXPECT_FALSE(w.has_bios_path);
         EXPECT_EQ(w.bios_path, "/keep/SCPH1001.BIN");
     }},
    {"BIOS path set", [](UserSettings &s) { s.has_bios_path = true, s.bios_path = "/b/bios.bin"; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.bios_path, "/b/bios.bin");
         EXPECT_TRUE(w.has_bios_path);
         EXPECT_EQ(w.bios_path, "/b/bios.bin");
     }},
    // Pad modes: no hybrid turns hybrid into analog, then a lock applies.
    {"no hybrid", [](UserSettings &s) { s.has_p2_mode = true, s.p2_mode = 2; },
     [](psx_launcher::GameInfo &g) { g.allow_hybrid = false; }, {},
     [](const LauncherState &st, const UserSettings &w) {
         // Mode 0 is hybrid and 1 is analog. Player 1 has no stored mode, which counts as hybrid
         // and so becomes 1; player 2's stored 2 is not hybrid and passes unchanged.
         EXPECT_EQ(st.model.p1_mode, 1);
         EXPECT_EQ(st.model.p2_mode, 2);
         EXPECT_TRUE(st.model.mode_selectable);
         EXPECT_FALSE(st.model.allow_hybrid);
         EXPECT_EQ(w.p1_mode, 1);
         EXPECT_EQ(w.p2_mode, 2);
     }},
    {"locked to hybrid without hybrid", [](UserSettings &s) { s.has_p1_mode = true, s.p1_mode = 2; },
     [](psx_launcher::GameInfo &g) { g.allow_hybrid = false, g.lock_mode = true, g.locked_mode = 0; }, {},
     [](const LauncherState &st, const UserSettings &) {
         // The order of the two rules shows here: the lock comes last, so mode 0 stands although
         // the game disallows hybrid. Applied the other way round, both pads would end at 1. The
         // lock also overrides player 1's stored 2.
         EXPECT_EQ(st.model.p1_mode, 0);
         EXPECT_EQ(st.model.p2_mode, 0);
         EXPECT_FALSE(st.model.mode_selectable);
     }},
    // Renderer: a stored Vulkan runs as OpenGL and shows as such.
    {"renderer vulkan", [](UserSettings &s) { s.renderer = 2; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.renderer_label, "OpenGL");
         // The launch stores what actually runs, so the 2 becomes 1 in the settings.
         EXPECT_EQ(w.renderer, 1);
     }},
    {"renderer vulkan cycled", [](UserSettings &s) { s.renderer = 2; }, same_game, {"cycle_renderer"},
     [](const LauncherState &st, const UserSettings &w) {
         // The cycle starts from the seeded OpenGL, not from the stored 2, and its next stop is
         // Software.
         EXPECT_EQ(st.model.renderer_label, "Software");
         EXPECT_EQ(w.renderer, 0);
     }},
    {"renderer 7 cycled", [](UserSettings &s) { s.renderer = 7; }, same_game, {"cycle_renderer"},
     [](const LauncherState &st, const UserSettings &w) {
         // An unknown number is seeded as Software, so one step leads to OpenGL.
         EXPECT_EQ(st.model.renderer_label, "OpenGL");
         EXPECT_EQ(w.renderer, 1);
     }},
    {"renderer -1", [](UserSettings &s) { s.renderer = -1; }, same_game, {},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.renderer_label, "Software");
         EXPECT_EQ(w.renderer, 0);
     }},
    // The other labels.
    {"crt 1", [](UserSettings &s) { s.crt_filter = 1; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.crt_label, "CRT"); }},
    {"crt 2", [](UserSettings &s) { s.crt_filter = 2; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.crt_label, "Composite"); }},
    {"crt 3", [](UserSettings &s) { s.crt_filter = 3; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.crt_label, "Trinitron"); }},
    {"crt 3 cycled", [](UserSettings &s) { s.crt_filter = 3; }, same_game, {"cycle_crt"},
     [](const LauncherState &st, const UserSettings &w) {
         // 3 is the last filter and wraps to 0. A number outside the known range, such as the 9
         // below, also reads as off.
         EXPECT_EQ(st.model.crt_label, "Raw (off)");
         EXPECT_EQ(w.crt_filter, 0);
     }},
    {"crt 9", [](UserSettings &s) { s.crt_filter = 9; }, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.crt_label, "Raw (off)"); }},
    {"bilinear cycled", [](UserSettings &s) { s.texture_filtering = 1; }, same_game, {"cycle_texfilter"},
     [](const LauncherState &st, const UserSettings &w) {
         EXPECT_EQ(st.model.texfilter_label, "Nearest");
         EXPECT_EQ(w.texture_filtering, 0);
     }},
    {"nearest", none, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.model.texfilter_label, "Nearest"); }},
    // Flags flip.
    {"toggles", none, same_game, {"toggle_aa", "toggle_spu", "toggle_skip_fmv", "toggle_turbo_loads", "toggle_fullscreen"},
     [](const LauncherState &, const UserSettings &w) {
         // Each flag is flipped once from its default, so these values are the opposites of the
         // defaults: antialiasing and turbo loads start on, the other three off.
         EXPECT_FALSE(w.antialiasing);
         EXPECT_TRUE(w.spu_hq);
         EXPECT_TRUE(w.auto_skip_fmv);
         EXPECT_FALSE(w.turbo_loads);
         EXPECT_TRUE(w.fullscreen);
     }},
    // The title.
    {"no name", none, [](psx_launcher::GameInfo &g) { g.name = nullptr; }, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.game_name(), "PSX"); }},
    {"named", none, same_game, {},
     [](const LauncherState &st, const UserSettings &) { EXPECT_EQ(st.game_name(), "Tolvern"); }},
    // Pages and the launch and quit controls.
    {"pages", none, same_game, {"show_controls", "show_settings"},
     [](const LauncherState &st, const UserSettings &) {
         EXPECT_EQ(st.model.view, "settings");
         EXPECT_FALSE(st.model.launch_requested);
     }},
    {"launch and quit", none, same_game, {"launch", "quit"},
     [](const LauncherState &st, const UserSettings &) {
         // Dispatching only records both requests. Which one wins is decided by the run loop, not
         // by the model.
         EXPECT_TRUE(st.model.launch_requested);
         EXPECT_TRUE(st.model.quit_requested);
     }},
};

// Runs each row through the order the screen itself uses: seed, dispatch, write back. State,
// settings and game are built anew per row, so rows cannot affect each other and can be added or
// moved freely.
TEST(LauncherModel, SeedingEventsAndWriteBack) {
    for (const Row &row : kRows) {
        SCOPED_TRACE(row.name);
        UserSettings s;
        row.settings(s);
        psx_launcher::GameInfo g = base_game();
        row.game(g);
        LauncherState st;
        st.chooser = declining_chooser;
        psx_launcher_seed(st, s, g, kNoControllers);
        for (const char *e : row.events) EXPECT_TRUE(psx_launcher_dispatch(st, e, nullptr, 0)) << e;
        // The write-back lands on a copy of the input settings, as it does for a caller. Fields it
        // skips therefore still hold the row's values, which the "no languages" and "BIOS path
        // unset" rows rely on.
        UserSettings written = s;
        psx_launcher_write_back(st, written);
        row.check(st, written);
    }
}

// The model's own fields before seeding.
TEST(LauncherModel, InitialValues) {
    const LauncherModel m;
    EXPECT_EQ(m.view, "dashboard");
    EXPECT_EQ(m.cfg_player, 0);
    // The player index counts from 0 while its label counts from 1.
    EXPECT_EQ(m.cfg_player_label, "1");
    EXPECT_EQ(m.p1_dev_label, "Keyboard");
    EXPECT_EQ(m.p2_dev_label, "None");
    EXPECT_EQ(m.dd_open, "");
    EXPECT_TRUE(m.mc1_enabled);
    EXPECT_TRUE(m.mc2_enabled);
    EXPECT_TRUE(m.ws_eligible);
    EXPECT_FALSE(m.show_skip_modal);
    EXPECT_FALSE(m.launch_requested);
    EXPECT_FALSE(m.quit_requested);
    // The parentheses around the array keep the preprocessor from splitting the macro's arguments
    // at the commas inside the braces.
    EXPECT_EQ(WIDTH_STEPS, (std::array<int32_t, 4>{960, 1280, 1600, 1920}));
    EXPECT_EQ(ASPECT_PAIRS[2], (std::pair<int32_t, int32_t>{21, 9}));
}

// A launch writes every field the screen shows, each with its flag, and
// leaves the five it does not show exactly as they were.
TEST(LauncherModel, LaunchWritesItsFieldsAndNoOthers) {
    UserSettings s;  // every flag unset
    // These values are set without their flags, so a write-back that touched either half of a
    // field would show up in the checks at the end.
    s.fast_boot = true;
    s.bios_hle = true;
    s.low_latency_input = false;
    s.vsync = -1;
    s.memcard_dir = "/cards";
    s.has_memcard_dir = false;
    LauncherState st;
    st.chooser = declining_chooser;
    psx_launcher_seed(st, s, base_game(), kNoControllers);
    // The paths are set directly in the model because an empty one is not written; without these
    // lines the four path flags would stay false.
    st.model.bios_path = "/b.bin";
    st.model.disc_path = "/d.cue";
    st.model.card1_path = "/c1.mcd";
    st.model.card2_path = "/c2.mcd";
    UserSettings w = s;
    psx_launcher_write_back(st, w);
    // All of these flags are false in the settings the copy came from, so a true one can only have
    // been set by the write-back.
    for (const bool flag : {w.has_renderer, w.has_supersampling, w.has_antialiasing, w.has_texture_filtering,
                            w.has_crt_filter, w.has_auto_skip_fmv, w.has_turbo_loads, w.has_fullscreen,
                            w.has_skip_launcher, w.has_spu_hq, w.has_aspect_ratio, w.has_window_width, w.has_bios_path,
                            w.has_disc_path, w.has_enable1, w.has_enable2, w.has_card1, w.has_card2, w.has_p1_device,
                            w.has_p2_device, w.has_p1_mode, w.has_p2_mode, w.has_deadzone, w.has_language})
        EXPECT_TRUE(flag);
    EXPECT_EQ(w.disc_path, "/d.cue");
    EXPECT_EQ(w.card2, "/c2.mcd");
    // With no device stored, player 1 gets the keyboard and player 2 an empty port. The settings
    // hold them as words, not as positions in the device list.
    EXPECT_EQ(w.p1_device, "keyboard");
    EXPECT_EQ(w.p2_device, "none");
    EXPECT_FALSE(w.has_fast_boot);
    EXPECT_TRUE(w.fast_boot);
    EXPECT_FALSE(w.has_bios_hle);
    EXPECT_TRUE(w.bios_hle);
    EXPECT_FALSE(w.has_low_latency_input);
    EXPECT_FALSE(w.low_latency_input);
    EXPECT_FALSE(w.has_vsync);
    EXPECT_EQ(w.vsync, -1);
    EXPECT_FALSE(w.has_memcard_dir);
    EXPECT_EQ(w.memcard_dir, "/cards");
}

// Needs a temporary folder because one of the events writes the key bindings to disk.
class LauncherModelEvents : public TempTree {};

// Every event of the pages is known; any other name changes nothing.
TEST_F(LauncherModelEvents, TheThirtyNineNamesAndNoOthers) {
    // Must come before the loop over the names, so that the reset writes inside the temporary
    // folder.
    psx_input_keybinds_set_path(root.c_str());  // rebind_reset writes here
    const char *const kNames[] = {
        "show_controls", "cfg_player_1", "cfg_player_2", "rebind_reset", "cycle_renderer", "cycle_ss", "toggle_aa",
        "cycle_texfilter", "cycle_crt", "cycle_aspect", "toggle_widescreen", "cycle_winsize", "toggle_spu",
        "toggle_skip_fmv", "toggle_turbo_loads", "toggle_fullscreen", "toggle_skip_launcher", "skip_modal_confirm",
        "skip_modal_cancel", "browse_bios", "browse_disc", "change_iso", "show_settings", "show_dashboard", "open_dd",
        "close_dd", "pick_device", "cycle_language", "set_mode_p1", "set_mode_p2", "cycle_deadzone", "toggle_mc1",
        "toggle_mc2", "browse_mc1", "browse_mc2", "new_mc1", "new_mc2", "launch", "quit"};
    // Adding or removing a name stops the build until this count is changed too.
    static_assert(sizeof kNames / sizeof kNames[0] == 39);
    LauncherState st;
    st.chooser = declining_chooser;
    psx_launcher_seed(st, UserSettings{}, base_game(), kNoControllers);
    // All events run on one state, in list order and without arguments. Events that normally carry
    // them, such as pick_device, must still report that they are known when they get none.
    for (const char *name : kNames) EXPECT_TRUE(psx_launcher_dispatch(st, name, nullptr, 0)) << name;

    // Taken after the known events have run, so the comparison at the end starts from a model that
    // has already been changed.
    const LauncherModel before = st.model;
    // Plausible arguments are passed along so that a refusal can only come from the name.
    const int32_t args[2] = {1, 1};
    // Names must match exactly: a different case, a trailing space, an extra character or a mere
    // prefix of a known event is refused.
    for (const char *name : {"", "Launch", "launch ", "show_controls2", "browse", "new_mc3"})
        EXPECT_FALSE(psx_launcher_dispatch(st, name, args, 2)) << name;
    // A null name is refused like an unknown one, so callers get false and not a crash.
    EXPECT_FALSE(psx_launcher_dispatch(st, nullptr, nullptr, 0));
    EXPECT_TRUE(st.model == before);
}

}  // namespace
