// The dashboard: the disc verdict over images written with the disc fixture
// kit, the card panels over cards written here, and the BIOS, disc and card
// dialogs through an injected chooser, the new-card flow included.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <fstream>

#include "core/crc32.h"
#include "devices/memcard.h"
#include "launcher/dashboard.h"
#include "tests/support/disc_kit.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

// Compares what the dashboard shows with real files in a temporary folder. The verdict and panel
// tables put a path into a fresh LauncherModel, call one function and check every text and flag it
// sets. The dialog tests seed a LauncherState, dispatch a page event and let fake_chooser reply
// from g_chooser, then look at the model and at the files on disk. The reply must therefore be in
// g_chooser before the event is sent, and Dashboard::SetUp clears it between tests. The last test
// runs psx_launcher_system_chooser itself against small scripts found through PATH.
const std::string kDash = "\xE2\x80\x94";

// The injected chooser: what it was asked, and what it answers.
struct Chooser {
    int calls = 0;
    LauncherDialog kind = LauncherDialog::open;
    std::string title, initial;
    PromptFilters filters;
    // With answer false, an empty refusal plays a player who cancels, and a filled one a dialog
    // that could not be shown.
    bool answer = false;
    std::string chosen, refusal;
} g_chooser;

// Has the signature of the state's chooser, so a test can plug it in. It notes the request for
// later checks and writes chosen only on a yes, leaving the caller's string alone otherwise.
bool fake_chooser(LauncherDialog kind, const std::string &title, const PromptFilters &filters,
                  const std::string &initial, std::string &chosen, std::string &refusal) {
    g_chooser.calls++;
    g_chooser.kind = kind;
    g_chooser.title = title;
    g_chooser.filters = filters;
    g_chooser.initial = initial;
    refusal = g_chooser.refusal;
    if (g_chooser.answer) chosen = g_chooser.chosen;
    return g_chooser.answer;
}

// The reply holds for all later dialogs until it is changed, and it clears any refusal set before.
void answer(const std::string &path) { g_chooser.answer = true, g_chooser.chosen = path, g_chooser.refusal.clear(); }

// A formatted card with the given directory frames (1..15) marked as the
// first block of a save.
std::string card_bytes(std::initializer_list<int> used) {
    std::string image(PSX_CARD_SIZE, '\0');
    // Formatting a zeroed buffer gives the same bytes each time, so tests can compare the result
    // byte for byte with a card the launcher has made.
    psx_card_format(reinterpret_cast<uint8_t *>(image.data()));
    // Frame 0 is the card's header, so the entry of block n is frame n: block 5 sets the byte at 5
    // * PSX_CARD_FRAME_SIZE. Only this first byte changes, and the rest of the frame stays as
    // formatted.
    for (const int block : used) image[block * PSX_CARD_FRAME_SIZE] = '\x51';
    return image;
}

// ASSERT_EQ needs a function that returns void. If it fails, it leaves only this helper: the test
// is marked as failed but its next lines still run.
void set_mtime(const fs::path &p, time_t t) {
    // Access time first, modification time second; the zeros are nanoseconds.
    const struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Blocks count from 1 and the grid from 0, so block 15 sets g[14]. A 0 in the list would index in
// front of the grid.
CardGrid grid_of(std::initializer_list<int> used) {
    CardGrid g{};
    for (const int block : used) g[block - 1] = true;
    return g;
}

class Dashboard : public TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        // g_chooser outlives a test, so a reply left in it would answer the next test's dialogs.
        g_chooser = Chooser{};
        // Dates in the panels come out the same wherever the test runs.
        setenv("TZ", "UTC", 1);
        // Makes the C library read the new TZ now; localtime_r, unlike localtime, is not required
        // to do that itself.
        tzset();
    }
};

// Empty classes, since TEST_F takes the suite's name from its fixture class: verdict and card
// tests get separate names over the same setup.
class LauncherVerdict : public Dashboard {};
class LauncherCards : public Dashboard {};

struct VerdictRow {
    const char *name;
    const char *file;  // in the kit's folder; "" for no disc
    const char *game;  // null: no name
    const char *serial;
    int crc;           // 0 none, 1 the image's own, 2 another
    const char *title, *detail, *state;
    // header stays true for a wrong serial or a wrong hash, because it only says that a disc was
    // recognised. verified goes with state "ok".
    bool header, crc_ok, verified;
    const char *shown_file, *region, *shown_serial;
};

TEST_F(LauncherVerdict, Table) {
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(root.string(), &kit));
    // No header: the size of an image, all zero.
    write("blank.iso", std::string(2048 * 40, '\0'));
    // A plain open for reading waits on a FIFO until someone writes to it, so code that opened it
    // that way would hang here. The row expects the same answer as for a missing file.
    ASSERT_EQ(mkfifo((root / "fifo.iso").c_str(), 0600), 0);
    fs::create_directory(root / "folder.iso");
    const disc_kit::Bytes iso = disc_kit::read_file(kit.iso);
    // Taken over the whole of kit.iso, so the rows that configure a hash have to use that file;
    // the 2352-byte sectors of kit.bin give other bytes.
    const uint32_t own_crc = psx_crc32(iso.data(), iso.size());

    const char *kVerified = "Correct disc image loaded. Ready to launch.";
    const char *kNotFound = "Could not open the image or its CUE-referenced BIN.";
    // blank.iso is 40 * 2048 = 81920 bytes long. ISO9660 puts its first descriptor in sector 16,
    // at byte 32768, so that place exists but holds zeros: the file fails by its content and not
    // by being too short.
    const VerdictRow rows[] = {
        {"no disc", "", "Tolvern", "SCES-12345", 0, "No disc selected",
         "Choose a disc image to verify it against this build.", "none", false, false, false, "\xE2\x80\x94",
         "\xE2\x80\x94", "\xE2\x80\x94"},
        {"missing file", "gone.iso", "Tolvern", "SCES-12345", 0, "Disc not found", kNotFound, "bad", false, false, false,
         "gone.iso", "\xE2\x80\x94", "\xE2\x80\x94"},
        {"FIFO", "fifo.iso", "Tolvern", "", 0, "Disc not found", kNotFound, "bad", false, false, false, "fifo.iso",
         "\xE2\x80\x94", "\xE2\x80\x94"},
        {"folder", "folder.iso", "Tolvern", "", 0, "Disc not found", kNotFound, "bad", false, false, false,
         "folder.iso", "\xE2\x80\x94", "\xE2\x80\x94"},
        {"no header", "blank.iso", "Tolvern", "SCES-12345", 0, "Not a PlayStation disc",
         "No ISO9660 header at the expected sectors.", "bad", false, false, false, "blank.iso", "\xE2\x80\x94",
         "\xE2\x80\x94"},
        {"serial matches, 2048-byte sectors", "kit.iso", "Tolvern", "SCES-12345", 0, "Tolvern disc verified",
         kVerified, "ok", true, true, true, "kit.iso", "PAL (Europe)", "SCES-12345"},
        {"serial matches, 2352-byte sectors through the cue", "kit.cue", "Tolvern", "SCES-12345", 0,
         "Tolvern disc verified", kVerified, "ok", true, true, true, "kit.cue", "PAL (Europe)", "SCES-12345"},
        {"no name", "kit.iso", nullptr, "SCES-12345", 0, "Disc disc verified", kVerified, "ok", true, true, true,
         "kit.iso", "PAL (Europe)", "SCES-12345"},
        {"wrong serial", "kit.bin", "Tolvern", "SLUS-00001", 0, "Wrong disc?",
         "Serial does not match this build (expected SLUS-00001).", "bad", true, false, false, "kit.bin",
         "PAL (Europe)", "SCES-12345"},
        {"wrong hash", "kit.iso", "Tolvern", "SCES-12345", 2, "Disc image differs",
         "Right game, but the image hash does not match the expected dump.", "warn", true, false, false, "kit.iso",
         "PAL (Europe)", "SCES-12345"},
        {"right hash", "kit.iso", "Tolvern", "SCES-12345", 1, "Tolvern disc verified", kVerified, "ok", true, true,
         true, "kit.iso", "PAL (Europe)", "SCES-12345"},
        {"nothing configured", "kit.iso", "Tolvern", "", 0, "Tolvern disc verified", kVerified, "ok", true, false,
         true, "kit.iso", "PAL (Europe)", "SCES-12345"},
    };
    for (const VerdictRow &r : rows) {
        SCOPED_TRACE(r.name);
        LauncherModel m;
        // An empty name must stay an empty path; joined to root it would name the folder itself.
        m.disc_path = *r.file ? (root / r.file).string() : "";
        // Flipping the lowest bit gives a hash that cannot equal the image's own. Rows with crc 0
        // get this value too, but the last argument below tells the verdict that no hash is
        // configured.
        const uint32_t crc = r.crc == 1 ? own_crc : own_crc ^ 1;
        // The title is the game's name followed by "disc verified". An empty name is replaced by
        // "Disc", which is why the row without a name expects "Disc disc verified".
        psx_launcher_disc_verdict(m, r.game ? r.game : "", r.serial, crc, r.crc != 0);
        EXPECT_EQ(m.verdict_title, r.title);
        EXPECT_EQ(m.verdict_detail, r.detail);
        EXPECT_EQ(m.verdict_state, r.state);
        EXPECT_EQ(m.v_header, r.header);
        // This flag is not about the hash alone. A matching serial with no hash configured sets
        // it, a wrong hash clears it, and with neither serial nor hash configured it stays false
        // although the state is "ok".
        EXPECT_EQ(m.v_crc, r.crc_ok);
        EXPECT_EQ(m.v_verified, r.verified);
        EXPECT_EQ(m.disc_file, r.shown_file);
        // Region and serial come from the disc and not from the expected facts: the wrong-serial
        // row asks for SLUS-00001 and still shows SCES-12345 and PAL.
        EXPECT_EQ(m.disc_region, r.region);
        EXPECT_EQ(m.disc_serial, r.shown_serial);
    }
}

// The disc dialog: a choice is judged with the game's facts as seeding kept
// them; a cancel changes nothing; a missing chooser is said on the page.
TEST_F(LauncherVerdict, BrowseDisc) {
    disc_kit::KitDisc kit;
    ASSERT_TRUE(disc_kit::write_kit_disc(root.string(), &kit));
    LauncherState st;
    // Seeding leaves the chooser alone, so it can be set before the call.
    st.chooser = fake_chooser;
    psx_launcher::GameInfo game;
    game.name = "Tolvern";
    game.serial = "SLUS-00001";
    // The kit's disc carries SCES-12345, so the "Wrong disc?" further down can only appear if the
    // seeded SLUS-00001 is still known when the dialog returns.
    psx_launcher_seed(st, UserSettings{}, game, {});
    EXPECT_EQ(st.model.verdict_state, "none");

    const LauncherModel before = st.model;
    // Nothing has been answered yet, so this is a cancel. Comparing the whole model also shows
    // that no message appears.
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_disc", nullptr, 0));
    EXPECT_EQ(g_chooser.kind, LauncherDialog::open);
    EXPECT_EQ(g_chooser.title, "Select disc image");
    EXPECT_EQ(g_chooser.filters, (PromptFilters{{"Disc image", "*.cue *.bin *.iso"}, {"All files", "*"}}));
    EXPECT_TRUE(st.model == before);

    g_chooser.refusal = "corvane: no display \xE2\x80\x94 cannot prompt for 'Select disc image'; supply it via "
                        "game.toml / --disc / --bios.";
    // Both events reach the chooser. Unlike a cancel, a refusal changes the model, but only the
    // message is filled and the disc path stays empty.
    EXPECT_TRUE(psx_launcher_dispatch(st, "change_iso", nullptr, 0));
    EXPECT_EQ(st.model.chooser_message, g_chooser.refusal);
    EXPECT_EQ(st.model.disc_path, "");

    answer(kit.iso);
    EXPECT_TRUE(psx_launcher_dispatch(st, "change_iso", nullptr, 0));
    // A successful choice takes the earlier refusal off the page.
    EXPECT_EQ(st.model.chooser_message, "");
    EXPECT_EQ(st.model.disc_path, kit.iso);
    EXPECT_EQ(st.model.verdict_title, "Wrong disc?");
    EXPECT_EQ(st.model.verdict_detail, "Serial does not match this build (expected SLUS-00001).");
}

// The program's own chooser, switched off: its refusal line is what the
// page shows, and nothing is chosen.
TEST_F(LauncherVerdict, RefusalOfTheProgramsChooserReachesThePage) {
    // The variable stays set for the rest of the process, which is why ChooserProgram removes it
    // before it runs a real dialog.
    setenv("PSX_NO_DIALOGS", "1", 1);
    LauncherState st;
    psx_launcher_seed(st, UserSettings{}, psx_launcher::GameInfo{}, {});
    // A new state starts with the program's own chooser, and seeding keeps it.
    ASSERT_EQ(st.chooser, psx_launcher_system_chooser);
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_bios", nullptr, 0));
    EXPECT_EQ(st.model.chooser_message, "corvane: dialogs disabled (PSX_NO_DIALOGS) \xE2\x80\x94 cannot prompt for "
                                        "'Select PlayStation BIOS'; supply it via game.toml / --disc / --bios.");
    EXPECT_EQ(st.model.bios_path, "");
}

TEST_F(LauncherVerdict, BrowseBios) {
    LauncherState st;
    st.chooser = fake_chooser;
    UserSettings s;
    s.has_bios_path = true, s.bios_path = "/old/bios.bin";
    psx_launcher_seed(st, s, psx_launcher::GameInfo{}, {});
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_bios", nullptr, 0));
    // The dialog was cancelled, so the saved path remains.
    EXPECT_EQ(st.model.bios_path, "/old/bios.bin");
    EXPECT_EQ(g_chooser.title, "Select PlayStation BIOS");
    EXPECT_EQ(g_chooser.filters, (PromptFilters{{"BIOS image", "*.bin *.rom"}, {"All files", "*"}}));
    // The path is taken as it comes: nothing here creates the file, and the capital ".BIN" differs
    // from the filter's "*.bin".
    answer("/new/SCPH1001.BIN");
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_bios", nullptr, 0));
    EXPECT_EQ(st.model.bios_path, "/new/SCPH1001.BIN");
}

struct PanelRow {
    const char *name;
    const char *file;  // "" for no path
    const char *shown_name, *size, *used, *foot;
    CardGrid grid;
};

TEST_F(LauncherCards, Panels) {
    write("blank.mcd", card_bytes({}));
    set_mtime(root / "blank.mcd", 1710504000);  // 2024-03-15 12:00 UTC
    write("three.mcd", card_bytes({1, 5, 15}));
    set_mtime(root / "three.mcd", 1710504000);
    write("undated.mcd", card_bytes({2}));
    // Time 0 counts as no date, so the foot says "On-disk memory card." and not a day in 1970.
    set_mtime(root / "undated.mcd", 0);
    std::string magic = card_bytes({});
    // A valid card begins with "MC"; one wrong letter there is enough to reject an image of the
    // right size.
    magic[0] = 'X';
    write("magic.mcd", magic);
    // One byte less and, below, one byte more than a card. Block 3 is marked in both, so a loose
    // size check would show "1 / 15" instead of the error.
    write("short.mcd", card_bytes({3}).substr(0, PSX_CARD_SIZE - 1));
    write("long.mcd", card_bytes({3}) + "x");
    // As with the disc, a plain open would wait here for a writer.
    ASSERT_EQ(mkfifo((root / "fifo.mcd").c_str(), 0600), 0);
    fs::create_directory(root / "folder.mcd");

    // The rows hold bare pointers into this string and the next, so both must be declared before
    // the table and outlive it.
    const std::string size = "128 KB (15 blocks)";
    const std::string bad = "Not a valid memory-card image.";
    // A missing file is no error: it shows the size and "0 / 15" of the card that will be created.
    // A file that exists but is no card gets dashes and the error line instead.
    const PanelRow rows[] = {
        {"no path", "", "(no card)", "\xE2\x80\x94", "\xE2\x80\x94", "No card configured.", {}},
        {"missing file", "card1.mcd", "card1.mcd", size.c_str(), "0 / 15",
         "New blank card \xE2\x80\x94 created on launch.", {}},
        {"blank card", "blank.mcd", "blank.mcd", size.c_str(), "0 / 15", "Last modified \xE2\x80\x94 Mar 15, 2024", {}},
        {"three saves", "three.mcd", "three.mcd", size.c_str(), "3 / 15", "Last modified \xE2\x80\x94 Mar 15, 2024",
         grid_of({1, 5, 15})},
        {"no date", "undated.mcd", "undated.mcd", size.c_str(), "1 / 15", "On-disk memory card.", grid_of({2})},
        {"wrong magic", "magic.mcd", "magic.mcd", "\xE2\x80\x94", "\xE2\x80\x94", bad.c_str(), {}},
        {"a byte short", "short.mcd", "short.mcd", "\xE2\x80\x94", "\xE2\x80\x94", bad.c_str(), {}},
        {"a byte long", "long.mcd", "long.mcd", "\xE2\x80\x94", "\xE2\x80\x94", bad.c_str(), {}},
        {"FIFO", "fifo.mcd", "fifo.mcd", "\xE2\x80\x94", "\xE2\x80\x94", bad.c_str(), {}},
        {"folder", "folder.mcd", "folder.mcd", "\xE2\x80\x94", "\xE2\x80\x94", bad.c_str(), {}},
    };
    for (const PanelRow &r : rows) {
        SCOPED_TRACE(r.name);
        // Every row goes through both slots; slot 0 is card 1 and slot 1 is card 2.
        for (int slot = 0; slot < 2; slot++) {
            LauncherModel m;
            (slot == 0 ? m.card1_path : m.card2_path) = *r.file ? (root / r.file).string() : "";
            psx_launcher_card_summary(m, slot);
            EXPECT_EQ(slot == 0 ? m.mc1_name : m.mc2_name, r.shown_name);
            EXPECT_EQ(slot == 0 ? m.mc1_size : m.mc2_size, r.size);
            EXPECT_EQ(slot == 0 ? m.mc1_used : m.mc2_used, r.used);
            EXPECT_EQ(slot == 0 ? m.mc1_foot : m.mc2_foot, r.foot);
            EXPECT_EQ(slot == 0 ? m.mc1_grid : m.mc2_grid, r.grid);
            // The other slot is not touched.
            EXPECT_EQ(slot == 0 ? m.mc2_name : m.mc1_name, "");
        }
    }
}

// Needs no folder and so no fixture. The suite has its own name because GoogleTest does not allow
// TEST and TEST_F in one suite.
TEST(LauncherCardsPath, Rule) {
    struct {
        const char *name;
        bool has_card;
        const char *card;
        bool has_dir;
        const char *dir;
        const char *slot0, *slot1;
    } rows[] = {
        {"own paths", true, "/c/mine.mcd", true, "/m", "/c/mine.mcd", "/c/mine.mcd"},
        {"empty own path, folder", true, "", true, "/m", "/m/card1.mcd", "/m/card2.mcd"},
        {"unset own path, folder", false, "/c/mine.mcd", true, "/m/", "/m/card1.mcd", "/m/card2.mcd"},
        {"unset folder", false, "/c/mine.mcd", false, "/m", "", ""},
        {"empty folder", false, "", true, "", "", ""},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        UserSettings s;
        // Both slots get the same own path, so one row checks the rule for each of them.
        s.has_card1 = s.has_card2 = r.has_card;
        s.card1 = s.card2 = r.card;
        s.has_memcard_dir = r.has_dir;
        s.memcard_dir = r.dir;
        // An own path wins if it is set and not empty, then the folder with "card" and the slot
        // number plus one, then nothing. "/m" and "/m/" both give "/m/card1.mcd". Where has_card
        // is false, the path beside it must be ignored.
        EXPECT_EQ(psx_launcher_card_path(s, 0), r.slot0);
        EXPECT_EQ(psx_launcher_card_path(s, 1), r.slot1);
    }
}

// Seeding derives both panels from the card folder.
TEST_F(LauncherCards, SeededFromTheCardFolder) {
    // Only the second card exists. Slot 1 therefore shows the "0 / 15" of a card still to be made,
    // while slot 2's "1 / 15" has to come from the file.
    write("card2.mcd", card_bytes({4}));
    UserSettings s;
    s.has_memcard_dir = true, s.memcard_dir = root;
    // Only slot 2's switch is saved; slot 1 is left unset and comes up enabled.
    s.has_enable2 = true, s.enable2 = false;
    LauncherState st;
    psx_launcher_seed(st, s, psx_launcher::GameInfo{}, {});
    EXPECT_EQ(st.model.card1_path, (root / "card1.mcd").string());
    EXPECT_EQ(st.model.mc1_used, "0 / 15");
    EXPECT_EQ(st.model.mc2_used, "1 / 15");
    EXPECT_EQ(st.model.mc2_grid, grid_of({4}));
    EXPECT_TRUE(st.model.mc1_enabled);
    EXPECT_FALSE(st.model.mc2_enabled);
}

// Choosing a card file shows it and leaves its slot's switch alone.
TEST_F(LauncherCards, BrowseAndToggle) {
    const fs::path three = write("three.mcd", card_bytes({1, 2, 3}));
    LauncherState st;
    st.chooser = fake_chooser;
    psx_launcher_seed(st, UserSettings{}, psx_launcher::GameInfo{}, {});
    // The slot starts enabled, so it is switched off first: otherwise a choice that turned it on
    // again would go unnoticed.
    EXPECT_TRUE(psx_launcher_dispatch(st, "toggle_mc2", nullptr, 0));
    EXPECT_FALSE(st.model.mc2_enabled);
    const LauncherModel before = st.model;
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_mc2", nullptr, 0));
    EXPECT_TRUE(st.model == before);
    EXPECT_EQ(g_chooser.title, "Select memory-card image");
    EXPECT_EQ(g_chooser.filters, (PromptFilters{{"Memory card", "*.mcd *.mc *.mcr"}, {"All files", "*"}}));
    answer(three.string());
    EXPECT_TRUE(psx_launcher_dispatch(st, "browse_mc2", nullptr, 0));
    EXPECT_EQ(st.model.card2_path, three.string());
    EXPECT_EQ(st.model.mc2_name, "three.mcd");
    EXPECT_EQ(st.model.mc2_used, "3 / 15");
    EXPECT_FALSE(st.model.mc2_enabled);
    EXPECT_EQ(st.model.mc1_name, "(no card)");
    EXPECT_TRUE(psx_launcher_dispatch(st, "toggle_mc2", nullptr, 0));
    EXPECT_TRUE(st.model.mc2_enabled);
}

// A new card where there was none: made at once, ".mcd" added to a bare name.
TEST_F(LauncherCards, NewCardInAFreePlace) {
    LauncherState st;
    st.chooser = fake_chooser;
    UserSettings s;
    // old.mcd is never created. Its path only has to reach the dialog as the suggested file.
    s.has_card1 = true, s.card1 = root / "old.mcd";
    psx_launcher_seed(st, s, psx_launcher::GameInfo{}, {});
    answer((root / "fresh").string());
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc1", nullptr, 0));
    EXPECT_EQ(g_chooser.kind, LauncherDialog::save);
    EXPECT_EQ(g_chooser.title, "Create new memory card");
    EXPECT_EQ(g_chooser.initial, (root / "old.mcd").string());
    EXPECT_EQ(g_chooser.filters, (PromptFilters{{"Memory card", "*.mcd"}, {"All files", "*"}}));
    const fs::path made = root / "fresh.mcd";
    EXPECT_EQ(st.model.card1_path, made.string());
    // -1 means that no slot waits for a confirmation. fresh.mcd did not exist, so the card is made
    // within the event itself.
    EXPECT_EQ(st.model.new_card_pending_slot, -1);
    EXPECT_EQ(st.model.mc1_name, "fresh.mcd");
    EXPECT_EQ(st.model.mc1_used, "0 / 15");
    const std::string bytes = slurp(made);
    ASSERT_EQ(bytes.size(), PSX_CARD_SIZE);
    EXPECT_EQ(bytes.substr(0, 2), "MC");
}

// Over an existing card: nothing happens until the player confirms; a
// cancel keeps the card; a confirmation blanks it.
TEST_F(LauncherCards, NewCardOverAnExistingOneWaitsForConfirmation) {
    const std::string saves = card_bytes({2, 7, 9});
    const fs::path card = write("saves.mcd", saves);
    LauncherState st;
    st.chooser = fake_chooser;
    UserSettings s;
    s.has_card2 = true, s.card2 = card;
    psx_launcher_seed(st, s, psx_launcher::GameInfo{}, {});
    EXPECT_EQ(st.model.mc2_used, "3 / 15");

    answer(card.string());
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc2", nullptr, 0));
    // Slots count from 0, so "new_mc2" leaves 1 here. The chosen path is kept beside it for the
    // confirmation, and the panel goes on showing the 3 saves.
    EXPECT_EQ(st.model.new_card_pending_slot, 1);
    EXPECT_EQ(st.model.new_card_pending_path, card.string());
    EXPECT_EQ(slurp(card), saves);
    EXPECT_EQ(st.model.mc2_used, "3 / 15");
    psx_launcher_cancel_new_card(st);
    EXPECT_EQ(st.model.new_card_pending_slot, -1);
    // With nothing pending, a confirmation returns false and must not touch the file.
    EXPECT_FALSE(psx_launcher_confirm_new_card(st));
    EXPECT_EQ(slurp(card), saves);

    // The reply given above still holds, so this dialog names the same card and a new wait begins.
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc2", nullptr, 0));
    EXPECT_EQ(slurp(card), saves);
    EXPECT_TRUE(psx_launcher_confirm_new_card(st));
    EXPECT_EQ(st.model.new_card_pending_slot, -1);
    // The blanked card equals a freshly formatted one byte for byte, so nothing of the three saves
    // is left.
    EXPECT_EQ(slurp(card), card_bytes({}));
    EXPECT_EQ(st.model.mc2_used, "0 / 15");
    EXPECT_EQ(st.model.mc2_grid, CardGrid{});
}

// A cancelled dialog, a refused one, or a card that cannot be written leave
// the slot as it was.
TEST_F(LauncherCards, NewCardThatIsNotMade) {
    LauncherState st;
    st.chooser = fake_chooser;
    psx_launcher_seed(st, UserSettings{}, psx_launcher::GameInfo{}, {});
    const LauncherModel before = st.model;
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc1", nullptr, 0));
    EXPECT_EQ(g_chooser.initial, "");
    EXPECT_TRUE(st.model == before);
    // The player says yes, but the folder is missing and the card cannot be written. The slot must
    // not keep a path to a card that was never made, and the folder must not be created.
    answer((root / "no-such-folder" / "c.mcd").string());
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc1", nullptr, 0));
    EXPECT_TRUE(st.model == before);
    EXPECT_FALSE(fs::exists(root / "no-such-folder"));
    // answer() only prepares a yes, so the refusal is set by hand.
    g_chooser.answer = false;
    g_chooser.refusal = "corvane: headless";
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc1", nullptr, 0));
    EXPECT_EQ(st.model.chooser_message, "corvane: headless");
    EXPECT_EQ(st.model.card1_path, "");
}

// A stand-in chooser program on PATH that logs its arguments and answers.
struct ChooserProgram {
    fs::path log;
    std::string old_path;
    ChooserProgram(const fs::path &dir, const char *name, const std::string &answer) {
        log = dir / (std::string(name) + ".log");
        // The script appends to its log. "zenity" is used twice in the same folder, and without
        // this the second run's log would still hold the first run's arguments.
        fs::remove(log);
        const fs::path script = dir / name;
        // Writes each argument on a line of its own, so blanks inside one stay visible. The stream
        // is a temporary and closes at the end of the statement; a script still open for writing
        // could not be run.
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log.string()
                              << "'; done\n"
                              << answer;
        fs::permissions(script, fs::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        // The folder comes first, so its script is found before a program of the same name in the
        // system folders.
        setenv("PATH", (dir.string() + ":/usr/bin:/bin").c_str(), 1);
        // Without a display the chooser could refuse before it runs a program. The scripts never
        // connect to it, so the number need not exist.
        setenv("DISPLAY", ":99", 1);
        unsetenv("PSX_NO_DIALOGS");
    }
    // Only PATH is put back; DISPLAY and the removed PSX_NO_DIALOGS stay as the constructor left
    // them.
    ~ChooserProgram() { setenv("PATH", old_path.c_str(), 1); }
};

// The program's save dialog: the suggested file given whole, the filters as
// labels and patterns; a folder is no answer.
TEST_F(LauncherCards, TheProgramsSaveDialog) {
    const fs::path bin = root / "bin";
    fs::create_directory(bin);
    const PromptFilters filters = {{"Memory card", "*.mcd"}, {"All files", "*"}};
    std::error_code ec;
    // The suggestion is passed below as "cards/c.mcd", relative; the dialog must receive it joined
    // to the current folder.
    const std::string suggested = (fs::current_path(ec) / "cards" / "c.mcd").string();
    {
        ChooserProgram z(bin, "zenity", "echo '" + (root / "mine.mcd").string() + "'\n");
        std::string chosen, refusal;
        ASSERT_TRUE(psx_launcher_system_chooser(LauncherDialog::save, "Create new memory card", filters, "cards/c.mcd",
                                                chosen, refusal));
        // echo ends its output with a newline, which must not end up in the chosen path.
        EXPECT_EQ(chosen, (root / "mine.mcd").string());
        EXPECT_EQ(refusal, "");
        // With one argument per line, this fixes their order and the form "label | pattern" of the
        // filters.
        EXPECT_EQ(slurp(z.log), "--file-selection\n--title=Create new memory card\n--save\n--filename=" + suggested +
                                    "\n--file-filter=Memory card | *.mcd\n--file-filter=All files | *\n");
    }
    // Only one script lies in the folder at a time, so the test does not depend on which program
    // the chooser prefers when it finds both.
    fs::remove(bin / "zenity");
    {
        ChooserProgram k(bin, "kdialog", "echo '" + root.string() + "'\n");
        std::string chosen, refusal;
        // The script answers with root, a folder that exists, and that must count as no choice.
        EXPECT_FALSE(psx_launcher_system_chooser(LauncherDialog::save, "Create new memory card", filters,
                                                 "cards/c.mcd", chosen, refusal));
        // kdialog gets the same request in its own form: the suggested file follows
        // --getsavefilename, and the filters read "label (pattern)".
        EXPECT_EQ(slurp(k.log), "--title\nCreate new memory card\n--getsavefilename\n" + suggested +
                                    "\nMemory card (*.mcd)\nAll files (*)\n");
    }
    fs::remove(bin / "kdialog");
    // The whole flow with the program's chooser: a bare name gets ".mcd".
    ChooserProgram z(bin, "zenity", "echo '" + (root / "bare").string() + "'\n");
    // No chooser is set on this state, so the event runs the script through the program's own one.
    LauncherState st;
    psx_launcher_seed(st, UserSettings{}, psx_launcher::GameInfo{}, {});
    EXPECT_TRUE(psx_launcher_dispatch(st, "new_mc1", nullptr, 0));
    EXPECT_EQ(st.model.card1_path, (root / "bare.mcd").string());
    EXPECT_EQ(slurp(root / "bare.mcd"), card_bytes({}));
    // The slot has no card yet, so there is nothing to suggest and the argument must be left out.
    EXPECT_EQ(slurp(z.log).find("--filename"), std::string::npos);
}

}  // namespace
