// The three pages of the start screen (Dashboard, Settings, Controls), drawn
// with Dear ImGui from the model every frame; clicks go through
// psx_launcher_dispatch. Main thread, inside a frame.
#pragma once

#include <vector>

#include "launcher/launcher_test.h"
#include "launcher/model.h"

struct ImFont;

struct LauncherFonts {
    ImFont *regular = nullptr;  // body text
    ImFont *bold = nullptr;     // headings and the Launch button
    ImFont *title = nullptr;    // the game's name
};

// The colours and spacing of the start screen.
void psx_launcher_apply_theme(void);
// The colour the frame is cleared to, which is the screen's background.
void psx_launcher_background(float rgb[3]);

// Draws the whole screen into the display. With texts set, every text the
// pages draw is recorded there with its place.
void psx_launcher_draw_pages(LauncherState &st, const LauncherFonts &fonts, std::vector<LauncherDrawnText> *texts);
