// The dashboard: BIOS and disc choices, the disc verdict, and the card
// panels with their new-card flow. Files are only looked at through the
// device layer's readers, which open regular files only, so a FIFO or a
// folder chosen by mistake never blocks the screen.
#include "launcher/dashboard.h"

#include <ctime>
#include <filesystem>

#include "devices/disc_info.h"
#include "devices/memcard.h"

namespace fs = std::filesystem;

namespace {

// Fills the model's disc and card fields from file paths and from what the device layer reads
// there. A browse handler gets a path from the chooser, stores it in the model, and has the
// verdict or the card panel recomputed from the model, so the path must be set before that call. A
// new card can take two steps: a name already in use is parked as a pending slot and path, then
// confirming creates the card or cancelling drops the request. Slot 0 means card 1 here, and the
// field selections treat other values as card 2.
constexpr const char *kDash = "\xE2\x80\x94";  // U+2014: no value

const PromptFilters kBiosFilters = {{"BIOS image", "*.bin *.rom"}, {"All files", "*"}};
const PromptFilters kDiscFilters = {{"Disc image", "*.cue *.bin *.iso"}, {"All files", "*"}};
const PromptFilters kCardFilters = {{"Memory card", "*.mcd *.mc *.mcr"}, {"All files", "*"}};
const PromptFilters kNewCardFilters = {{"Memory card", "*.mcd"}, {"All files", "*"}};

std::string &card_path_of(LauncherModel &m, int slot) { return slot == 0 ? m.card1_path : m.card2_path; }

std::string last_component(const std::string &path) { return fs::path(path).filename().string(); }

// Null for a region without a longer text; the caller then shows the region as it was read.
const char *region_text(const std::string &region) {
    if (region == "NTSC-U") return "NTSC-U (USA)";
    if (region == "NTSC-J") return "NTSC-J (Japan)";
    if (region == "PAL") return "PAL (Europe)";
    return nullptr;
}

// Anything at the path, a dangling link aside.
bool something_there(const std::string &path) {
    std::error_code ec;
    // exists() follows links, and with an error code it returns false on failure instead of
    // throwing.
    return fs::exists(fs::path(path), ec);
}

// Anything at the path, a dangling link included: a new card must not go
// over it unasked.
bool name_taken(const std::string &path) {
    std::error_code ec;
    // symlink_status looks at the link itself, so a link to a missing target has the type symlink
    // here, while exists() above reports nothing there.
    return fs::symlink_status(fs::path(path), ec).type() != fs::file_type::not_found && !ec;
}

void set_verdict(LauncherModel &m, const char *title, const char *detail, const char *state) {
    m.verdict_title = title;
    m.verdict_detail = detail;
    m.verdict_state = state;
}

bool create_card(LauncherState &st, int slot, const std::string &path) {
    // The model takes the new path only after the file has been written, so a failure leaves the
    // slot's old path and panel in place.
    if (psx_card_create_blank_file(path.c_str()) != 0) return false;
    card_path_of(st.model, slot) = path;
    psx_launcher_card_summary(st.model, slot);
    return true;
}

}  // namespace

bool psx_launcher_system_chooser(LauncherDialog kind, const std::string &title, const PromptFilters &filters,
                                 const std::string &initial, std::string &chosen, std::string &refusal) {
    fs::path out;
    // Only the save dialog takes the initial path. The chosen text is left untouched unless a file
    // was picked.
    const bool ok = kind == LauncherDialog::save
                        ? psx_frontend_prompt_save_file(title, filters, initial, out, &refusal)
                        : psx_frontend_prompt_open_file(title, filters, out, &refusal);
    if (ok) chosen = out.string();
    return ok;
}

std::string psx_launcher_pick_file(LauncherState &st, const std::string &title, const PromptFilters &filters) {
    std::string chosen, refusal;
    // An unset chooser counts as a cancel, with an empty refusal.
    const bool ok = st.chooser && st.chooser(LauncherDialog::open, title, filters, "", chosen, refusal);
    // The page shows why no dialog came up until one does.
    st.model.chooser_message = refusal;
    return ok ? chosen : std::string();
}

void psx_launcher_disc_verdict(LauncherModel &m, const std::string &game_name, const std::string &serial,
                               uint32_t crc32, bool has_crc32) {
    // Everything is reset first because the early returns below fill only part of the fields;
    // otherwise the previous disc's serial or ticks would stay on the page.
    m.v_header = m.v_crc = m.v_verified = false;
    m.disc_serial = m.disc_region = m.disc_file = kDash;
    if (m.disc_path.empty()) {
        set_verdict(m, "No disc selected", "Choose a disc image to verify it against this build.", "none");
        return;
    }
    m.disc_file = last_component(m.disc_path);
    // The whole image is read only when there is a reference hash to match.
    const DiscInfo info = psx_disc_identify(m.disc_path, serial, crc32, has_crc32, has_crc32);
    if (!info.opened) {
        set_verdict(m, "Disc not found", "Could not open the image or its CUE-referenced BIN.", "bad");
        return;
    }
    if (!info.pvd_found) {
        set_verdict(m, "Not a PlayStation disc", "No ISO9660 header at the expected sectors.", "bad");
        return;
    }
    m.v_header = true;
    // The serial read from the disc wins over the expected one, and the dash stays when both are
    // empty.
    if (!info.serial.empty()) m.disc_serial = info.serial;
    else if (!serial.empty()) m.disc_serial = serial;
    if (!info.region.empty()) {
        const char *text = region_text(info.region);
        m.disc_region = text ? text : info.region;
    }
    // A game that gave no serial cannot fail this check.
    const bool serial_ok = !info.serial_expected || info.serial_match;
    // With a reference hash that was computed, this is the hash result; otherwise a matching
    // serial stands in for it. Without a reference hash, a matching serial alone sets it.
    m.v_crc = info.crc_expected && info.crc_done ? info.crc_match : info.serial_expected && info.serial_match;
    // A check counts only when its reference exists, so a readable disc passes when neither a
    // serial nor a hash is expected. With a matching serial but a computed hash that differs,
    // serial_ok is true and this is false, which leads to the "warn" verdict below.
    m.v_verified = serial_ok && (!info.crc_expected || info.crc_match);
    const std::string game_word = game_name.empty() ? "Disc" : game_name;
    if (m.v_verified) {
        m.verdict_title = game_word + " disc verified";
        m.verdict_detail = "Correct disc image loaded. Ready to launch.";
        m.verdict_state = "ok";
    } else if (!serial_ok) {
        // The serial is judged before the hash: a different game would fail the hash too, and the
        // serial gives the more useful message.
        m.verdict_title = "Wrong disc?";
        m.verdict_detail = "Serial does not match this build (expected " + serial + ").";
        m.verdict_state = "bad";
    } else if (info.crc_expected && info.crc_done && !info.crc_match) {
        set_verdict(m, "Disc image differs", "Right game, but the image hash does not match the expected dump.",
                    "warn");
    } else {
        // A reference hash that could not be computed: the header is enough.
        set_verdict(m, "PlayStation disc", "Recognised PlayStation disc. No reference hash configured.", "ok");
        m.v_verified = true;
    }
}

std::string psx_launcher_card_path(const CorvaneV4::UserSettings &s, int slot) {
    const bool has = slot == 0 ? s.has_card1 : s.has_card2;
    const fs::path &card = slot == 0 ? s.card1 : s.card2;
    // The flag alone is not enough: a card set to an empty path falls through to the card folder,
    // as if it were not set.
    if (has && !card.empty()) return card.string();
    if (s.has_memcard_dir && !s.memcard_dir.empty()) return (s.memcard_dir / (slot == 0 ? "card1.mcd" : "card2.mcd")).string();
    return {};
}

void psx_launcher_card_summary(LauncherModel &m, int slot) {
    const std::string &path = card_path_of(m, slot);
    std::string &name = slot == 0 ? m.mc1_name : m.mc2_name;
    std::string &size = slot == 0 ? m.mc1_size : m.mc2_size;
    std::string &used = slot == 0 ? m.mc1_used : m.mc2_used;
    std::string &foot = slot == 0 ? m.mc1_foot : m.mc2_foot;
    CardGrid &grid = slot == 0 ? m.mc1_grid : m.mc2_grid;
    // Cleared before any return, so blocks of the card shown before do not linger when the slot is
    // now empty.
    grid.fill(false);
    name = path.empty() ? "(no card)" : last_component(path);
    if (path.empty()) {
        used = size = kDash;
        foot = "No card configured.";
        return;
    }
    CardFileInfo info;
    psx_card_inspect_file(path.c_str(), &info);
    for (int b = 0; b < PSX_CARD_BLOCKS; b++) grid[b] = info.used_flags[b] != 0;
    // The reader skips what is not a regular file; a folder or a FIFO there
    // is still no place for a new card.
    if (!info.exists && !something_there(path)) {
        size = "128 KB (15 blocks)";
        used = "0 / 15";
        foot = "New blank card \xE2\x80\x94 created on launch.";
        return;
    }
    if (!info.valid) {
        used = size = kDash;
        foot = "Not a valid memory-card image.";
        return;
    }
    size = "128 KB (15 blocks)";
    used = std::to_string(info.used) + " / 15";
    foot = "On-disk memory card.";
    // The plain text set above remains when there is no usable time or it cannot be formatted. The
    // date is in local time, such as "Mar 05, 2024".
    if (info.mtime > 0) {
        const time_t t = static_cast<time_t>(info.mtime);
        struct tm local;
        char date[32];
        if (localtime_r(&t, &local) && std::strftime(date, sizeof date, "%b %d, %Y", &local) > 0)
            foot = std::string("Last modified \xE2\x80\x94 ") + date;
    }
}

void psx_launcher_new_card(LauncherState &st, int slot) {
    // A question still waiting from an earlier request is dropped first, so a later confirm cannot
    // act on the old path.
    psx_launcher_cancel_new_card(st);
    std::string chosen, refusal;
    const bool ok = st.chooser && st.chooser(LauncherDialog::save, "Create new memory card", kNewCardFilters,
                                             card_path_of(st.model, slot), chosen, refusal);
    st.model.chooser_message = refusal;
    if (!ok || chosen.empty()) return;
    // The dialog's default extension.
    if (!fs::path(chosen).has_extension()) chosen += ".mcd";
    if (name_taken(chosen)) {
        // Not every chooser asks before a file is replaced: the launcher does.
        st.model.new_card_pending_slot = slot;
        st.model.new_card_pending_path = chosen;
        return;
    }
    create_card(st, slot, chosen);
}

bool psx_launcher_confirm_new_card(LauncherState &st) {
    const int slot = st.model.new_card_pending_slot;
    // Slot and path are copied because the cancel below clears both. Clearing before the write
    // also means a second confirm finds slot -1 and returns false.
    const std::string path = st.model.new_card_pending_path;
    psx_launcher_cancel_new_card(st);
    if (slot != 0 && slot != 1) return false;
    return create_card(st, slot, path);
}

void psx_launcher_cancel_new_card(LauncherState &st) {
    // -1 marks that no question is waiting; 0 cannot, since it is card 1.
    st.model.new_card_pending_slot = -1;
    st.model.new_card_pending_path.clear();
}

void psx_launcher_on_browse_bios(LauncherState &st) {
    const std::string chosen = psx_launcher_pick_file(st, "Select PlayStation BIOS", kBiosFilters);
    // Empty text means no file was picked, and the earlier choice stays.
    if (!chosen.empty()) st.model.bios_path = chosen;
}

void psx_launcher_on_browse_disc(LauncherState &st) {
    const std::string chosen = psx_launcher_pick_file(st, "Select disc image", kDiscFilters);
    if (chosen.empty()) return;
    st.model.disc_path = chosen;
    // When the game has a reference hash, this call reads the whole image before it returns, so
    // the click takes as long as that read.
    psx_launcher_disc_verdict(st.model, st.name, st.serial, st.disc_crc32, st.has_disc_crc32);
}

void psx_launcher_on_browse_card(LauncherState &st, int slot) {
    const std::string chosen = psx_launcher_pick_file(st, "Select memory-card image", kCardFilters);
    if (chosen.empty()) return;
    card_path_of(st.model, slot) = chosen;
    psx_launcher_card_summary(st.model, slot);
}

void psx_launcher_on_toggle_card(LauncherState &st, int slot) {
    bool &enabled = slot == 0 ? st.model.mc1_enabled : st.model.mc2_enabled;
    // Only the switch flips; the slot keeps its path and panel texts, so turning it on again needs
    // no new choice.
    enabled = !enabled;
}
