// A seam for the start screen's tests: a hook that runs after each frame's
// rendering and before its swap. Production never sets it.
#pragma once

#include <string>
#include <vector>

#include "launcher/model.h"

struct SDL_Window;

// One drawn text, where it landed and the clip rectangle it was drawn
// under (window coordinates; a scrolling page clips what is scrolled away).
struct LauncherDrawnText {
    std::string text;
    float x0, y0, x1, y1;
    float clip_x0, clip_y0, clip_x1, clip_y1;
};

struct LauncherFrame {
    LauncherState &st;
    SDL_Window *window;
    int64_t index;                             // 0 for the first frame
    const std::vector<LauncherDrawnText> &texts;  // every text the pages drew this frame
    int32_t queued_chars;                      // characters ImGui's input queue held this frame
};

// The hook may dispatch events, push SDL events and read the back buffer.
using LauncherFrameHook = void (*)(LauncherFrame &frame, void *user);
void psx_launcher_set_frame_hook(LauncherFrameHook hook, void *user);

// Where the Debian fonts are looked for; tests point it at an empty folder.
// Null restores the default.
void psx_launcher_set_system_font_dir(const char *dir);

// The font files the start screen takes: the first file of each list that
// reads and parses as a font; empty when none does.
struct LauncherFontChoice {
    std::string regular;
    std::string bold;
};
LauncherFontChoice psx_launcher_choose_fonts(const char *base_dir);
