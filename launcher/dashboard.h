// The dashboard: the BIOS and disc choices, the verdict on whether the disc
// is the one this build was made for (advice only: it never stops a launch),
// and a panel per memory card.
#pragma once

#include <string>

#include "launcher/model.h"

// Opens the chooser's open dialog; the chosen file, or empty text for a
// cancel. A refusal is kept in the model for the page to show.
std::string psx_launcher_pick_file(LauncherState &st, const std::string &title, const PromptFilters &filters);

// Fills the ten disc fields from disc_path. game_name and serial are empty
// when the game gave none.
void psx_launcher_disc_verdict(LauncherModel &m, const std::string &game_name, const std::string &serial,
                               uint32_t crc32, bool has_crc32);

// The card file of slot 0 (card 1) or 1 (card 2): the card's own path, else
// "card1.mcd"/"card2.mcd" in the card folder, else empty.
std::string psx_launcher_card_path(const CorvaneV4::UserSettings &settings, int slot);

// Fills the slot's five panel fields from its card path.
void psx_launcher_card_summary(LauncherModel &m, int slot);

// The new-card flow: the save dialog, then a blank card. A chosen file that
// already exists is not replaced until psx_launcher_confirm_new_card.
void psx_launcher_new_card(LauncherState &st, int slot);
// The player's answer to the replace question; false when nothing waited or
// the card could not be written (the panel then stays as it was).
bool psx_launcher_confirm_new_card(LauncherState &st);
void psx_launcher_cancel_new_card(LauncherState &st);

// Handlers.
void psx_launcher_on_browse_bios(LauncherState &st);
void psx_launcher_on_browse_disc(LauncherState &st);
void psx_launcher_on_browse_card(LauncherState &st, int slot);
void psx_launcher_on_toggle_card(LauncherState &st, int slot);
