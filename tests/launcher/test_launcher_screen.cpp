// The start screen in a real window (its own Xvfb): the run loop's results
// and what reaches the caller, key capture through the event loop, the
// unavailable cases, pacing while idle and while events stream in, fonts,
// text drawn as data, and screenshots of the three pages with real values.
// A frame hook (launcher/launcher_test.h) drives each run from inside.
#include <gtest/gtest.h>
#include <SDL.h>
#include <stb_image_write.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "devices/memcard.h"
#include "frontend/cmdline.h"
#include "frontend/host.h"
#include "frontend/keybinds.h"
#include "frontend/launcher_handoff.h"
#include "frontend/settings.h"
#include "frontend/working.h"
#include "launcher/controls.h"
#include "launcher/launcher.h"
#include "launcher/launcher_test.h"
#include "tests/support/disc_kit.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

std::function<void(LauncherFrame &)> g_on_frame;
void trampoline(LauncherFrame &f, void *) {
    if (g_on_frame) g_on_frame(f);
}

bool drew(const LauncherFrame &f, const std::string &t) {
    return std::any_of(f.texts.begin(), f.texts.end(), [&](const LauncherDrawnText &d) { return d.text == t; });
}

double seconds() { return static_cast<double>(SDL_GetPerformanceCounter()) / SDL_GetPerformanceFrequency(); }

void push_quit() {
    SDL_Event e{};
    e.type = SDL_QUIT;
    SDL_PushEvent(&e);
}

// Keeps a run drawing: any event ends an idle wait.
void push_nudge() {
    SDL_Event e{};
    e.type = SDL_USEREVENT;
    SDL_PushEvent(&e);
}

void dispatch(LauncherFrame &f, const char *event) { ASSERT_TRUE(psx_launcher_dispatch(f.st, event, nullptr, 0)); }

// The back buffer, top row first, RGBA.
struct Shot {
    int w = 0, h = 0;
    std::vector<uint8_t> rgba;
};

Shot grab(SDL_Window *window) {
    using ReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void *);
    using PixelStorei = void (*)(unsigned, int);
    auto read = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    auto store = reinterpret_cast<PixelStorei>(SDL_GL_GetProcAddress("glPixelStorei"));
    Shot s;
    SDL_GL_GetDrawableSize(window, &s.w, &s.h);
    std::vector<uint8_t> up(static_cast<size_t>(s.w) * s.h * 4);
    store(0x0D05, 1);                                     // GL_PACK_ALIGNMENT
    read(0, 0, s.w, s.h, 0x1908, 0x1401, up.data());      // GL_RGBA, GL_UNSIGNED_BYTE
    s.rgba.resize(up.size());
    const size_t row = static_cast<size_t>(s.w) * 4;
    for (int y = 0; y < s.h; y++) std::copy_n(&up[(s.h - 1 - y) * row], row, &s.rgba[y * row]);
    return s;
}

// Share of pixels that differ from the most common colour.
double busy_share(const Shot &s) {
    std::map<uint32_t, size_t> count;
    const size_t n = s.rgba.size() / 4;
    auto px = [&](size_t i) {
        return uint32_t{s.rgba[4 * i]} << 16 | uint32_t{s.rgba[4 * i + 1]} << 8 | s.rgba[4 * i + 2];
    };
    for (size_t i = 0; i < n; i++) count[px(i)]++;
    size_t most = 0;
    for (const auto &[c, k] : count) most = std::max(most, k);
    return n ? 1.0 - static_cast<double>(most) / n : 0.0;
}

void keep_png(const Shot &s, const char *name) {
    const char *dir = std::getenv("CORVANE_TEST_PNG_DIR");
    if (!dir || !*dir) return;
    const std::string path = std::string(dir) + "/" + name;
    EXPECT_NE(stbi_write_png(path.c_str(), s.w, s.h, 4, s.rgba.data(), s.w * 4), 0) << path;
}

#define SAME(field) EXPECT_EQ(a.field, b.field) << #field;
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

// Settings as a player who has used the screen before might have them.
UserSettings seeded() {
    UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    s.has_supersampling = true, s.supersampling = 1;
    s.has_window_width = true, s.window_width = 1280;
    s.has_fullscreen = true, s.fullscreen = false;
    s.has_vsync = true, s.vsync = 0;
    s.has_deadzone = true, s.deadzone = 12000;
    s.has_language = true, s.language = "fr";
    s.has_p2_device = true, s.p2_device = "none";
    return s;
}

class LauncherScreen : public TempTree {
protected:
    SDL_Window *window = nullptr;
    void *context = nullptr;
    fs::path old_cwd;

    void SetUp() override {
        TempTree::SetUp();
        // The launcher's files land in the working folder when base_dir is
        // null, and ImGui would put "imgui.ini" there: make it the test's.
        old_cwd = fs::current_path();
        fs::current_path(root);
        g_on_frame = nullptr;
        psx_launcher_set_frame_hook(trampoline, nullptr);
    }
    void TearDown() override {
        psx_launcher_set_frame_hook(nullptr, nullptr);
        g_on_frame = nullptr;
        close_window();
        fs::current_path(old_cwd);
        TempTree::TearDown();
    }
    void open_window(const char *name = "Corvane Demo") {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
        ASSERT_TRUE(psx_frontend_launcher_window_setup(name, &window, &context)) << SDL_GetError();
    }
    void close_window() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        context = window = nullptr;
        if (SDL_WasInit(0)) SDL_Quit();
    }
    int run(UserSettings &s, const psx_launcher::GameInfo &game, const char *base_dir) {
        return psx_launcher::run(window, context, s, game, base_dir);
    }
};

// Closing the window: 1, the caller's settings exactly as passed, the
// bindings file written with the defaults (a null base folder means the
// working folder), and no "imgui.ini" anywhere.
TEST_F(LauncherScreen, QuitLeavesSettingsAndWritesDefaultBindings) {
    open_window();
    const UserSettings before = seeded();
    UserSettings s = before;
    int frames = 0;
    g_on_frame = [&](LauncherFrame &) { frames++; };
    push_quit();
    psx_launcher::GameInfo game;
    EXPECT_EQ(run(s, game, nullptr), 1);
    EXPECT_EQ(frames, 1);  // the quit is decided after the frame it arrived in
    expect_same(s, before);
    const std::string ini = slurp(root / "keybinds.ini");
    // From the default table: cross on X, circle on S, player 2 unbound.
    EXPECT_NE(ini.find("[player1]\nup        = Up\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("cross     = X\ncircle    = S\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("[player2]\nup        = None\n"), std::string::npos) << ini;
    EXPECT_FALSE(fs::exists(root / "imgui.ini"));
    EXPECT_FALSE(fs::exists(old_cwd / "imgui.ini"));
}

// Events dispatched from inside frames: quit wins over a launch in the same
// frame; a launch writes the model back.
TEST_F(LauncherScreen, ResultsOfLaunchAndQuit) {
    const struct {
        const char *name;
        std::vector<std::vector<const char *>> frames;  // events dispatched per frame
        int result;
        int32_t supersampling;
        bool written;
    } rows[] = {
        {"launch and quit in one frame", {{"launch", "quit"}}, 1, 1, false},
        {"quit then launch in one frame", {{"quit", "launch"}}, 1, 1, false},
        {"supersampling, then launch", {{"cycle_ss"}, {"launch"}}, 0, 2, true},
        {"two steps, launch in the second frame", {{"cycle_ss"}, {"cycle_ss", "launch"}}, 0, 3, true},
    };
    open_window();
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        UserSettings s = seeded();
        s.has_window_width = false;  // a launch sets it again
        size_t frame = 0;
        g_on_frame = [&](LauncherFrame &f) {
            if (frame < r.frames.size())
                for (const char *e : r.frames[frame]) dispatch(f, e);
            frame++;
            if (frame > r.frames.size() + 20) psx_launcher_dispatch(f.st, "quit", nullptr, 0);  // a guard
        };
        EXPECT_EQ(run(s, {}, root.c_str()), r.result);
        EXPECT_EQ(frame, r.frames.size());
        EXPECT_EQ(s.supersampling, r.supersampling);
        EXPECT_EQ(s.has_window_width, r.written);
    }
}

// The whole launcher step with the real show function: the choices reach
// "settings.toml" in the program's folder.
TEST_F(LauncherScreen, StepWritesTheSettingsFile) {
    CommandLine cmd;
    cmd.launcher = true;
    WorkingValues w;
    w.deadzone = 12000;  // 36 %: 12000 * 100 / 32767 = 36.6
    g_psx_frontend_fullscreen = 0;
    g_on_frame = [&](LauncherFrame &f) {
        dispatch(f, "cycle_deadzone");  // 36 -> 41
        dispatch(f, "toggle_fullscreen");
        dispatch(f, "launch");
    };
    ASSERT_TRUE(psx_frontend_launcher_step(cmd, UserSettings{}, root, w, psx_frontend_launcher_show));
    const UserSettings saved = psx_config_load_user_settings(root / "settings.toml");
    EXPECT_TRUE(saved.has_deadzone);
    EXPECT_EQ(saved.deadzone, 13434);  // 41 * 32767 / 100 = 13434.47
    EXPECT_TRUE(saved.has_fullscreen);
    EXPECT_TRUE(saved.fullscreen);
}

// A click on player 1's Circle chip (the pointer moved onto it, then a
// button press), then F pressed: the key-down binds, and neither the key-up
// nor the text input reaches ImGui.
TEST_F(LauncherScreen, CaptureThroughTheLoop) {
    open_window();
    UserSettings s = seeded();
    const int circle = 5;
    const std::string circle_key = "S";  // the default, drawn on its chip
    int frame = 0, phase = 0, since = 0, chars = 0, x = 0, y = 0;
    bool prompt_drawn = false;
    g_on_frame = [&](LauncherFrame &f) {
        frame++, since++;
        push_nudge();
        auto next = [&] { phase++, since = 0; };
        if (frame > 120) {  // a guard: the steps below take a few frames each
            ADD_FAILURE() << "stuck in step " << phase;
            dispatch(f, "quit");
            return;
        }
        switch (phase) {
        case 0:
            dispatch(f, "show_controls");
            next();
            break;
        case 1:
            if (since < 3) break;
            for (const auto &t : f.texts)
                if (t.text == circle_key)
                    x = static_cast<int>((t.x0 + t.x1) / 2), y = static_cast<int>((t.y0 + t.y1) / 2);
            ASSERT_GT(x, 0) << "no chip reads " << circle_key;
            SDL_WarpMouseInWindow(f.window, x, y);
            next();
            break;
        case 2: {
            if (since < 3) break;
            SDL_Event e{};
            e.type = SDL_MOUSEBUTTONDOWN;
            e.button.windowID = SDL_GetWindowID(f.window);
            e.button.button = SDL_BUTTON_LEFT;
            e.button.state = SDL_PRESSED;
            e.button.x = x, e.button.y = y;
            SDL_PushEvent(&e);
            next();
            break;
        }
        case 3: {
            if (!f.st.capture.capture_active) break;
            if (!drew(f, "Press a key...")) break;
            prompt_drawn = f.st.capture.capture_action == circle;
            SDL_Event e{};
            e.type = SDL_KEYDOWN;
            e.key.keysym.scancode = SDL_SCANCODE_F;
            e.key.keysym.sym = SDLK_f;
            SDL_PushEvent(&e);
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::strcpy(t.text.text, "f");
            SDL_PushEvent(&t);
            e.type = SDL_KEYUP;
            SDL_PushEvent(&e);
            next();
            break;
        }
        case 4: {
            EXPECT_FALSE(f.st.capture.capture_active);
            // Text typed after the key is released is ImGui's again.
            SDL_Event t{};
            t.type = SDL_TEXTINPUT;
            std::strcpy(t.text.text, "g");
            SDL_PushEvent(&t);
            next();
            break;
        }
        case 5:
            EXPECT_EQ(chars, 0);
            EXPECT_EQ(f.queued_chars, 1);
            dispatch(f, "quit");
            break;
        }
        chars += f.queued_chars;
    };
    EXPECT_EQ(run(s, {}, root.c_str()), 1);
    EXPECT_TRUE(prompt_drawn);
    EXPECT_EQ(psx_input_keybinds_get(1, circle), static_cast<uint32_t>(SDL_SCANCODE_F));
    EXPECT_NE(slurp(root / "keybinds.ini").find("circle    = F\n"), std::string::npos);
}

// Without a usable context the screen is unavailable, with its message, and
// the bindings were loaded first.
TEST_F(LauncherScreen, UnavailableWithoutAContext) {
    open_window();
    const struct {
        const char *name;
        bool null_window, release_context;
    } rows[] = {{"null window", true, false}, {"no current context", false, true}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        const fs::path dir = root / r.name;
        fs::create_directories(dir);
        if (r.release_context) SDL_GL_MakeCurrent(window, nullptr);
        UserSettings s = seeded();
        testing::internal::CaptureStderr();
        const int result = psx_launcher::run(r.null_window ? nullptr : window, context, s, {}, dir.c_str());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "launcher: OpenGL 3.3 context unavailable\n");
        EXPECT_EQ(result, 2);
        EXPECT_TRUE(fs::exists(dir / "keybinds.ini"));
        expect_same(s, seeded());
    }
}

// Hidden, shown, shrunk and grown: the loop goes on drawing.
TEST_F(LauncherScreen, HiddenAndResizedWindowKeepsDrawing) {
    open_window();
    UserSettings s = seeded();
    int frame = 0;
    g_on_frame = [&](LauncherFrame &f) {
        switch (frame++) {
        case 2: SDL_HideWindow(f.window); break;
        case 5: SDL_ShowWindow(f.window); break;
        case 8: SDL_SetWindowSize(f.window, 1, 1); break;
        case 11: SDL_SetWindowSize(f.window, 960, 720); break;
        case 14: dispatch(f, "quit"); break;
        default: break;
        }
        push_nudge();
    };
    EXPECT_EQ(run(s, {}, root.c_str()), 1);
    EXPECT_EQ(frame, 15);
}

// Upper bounds only, so that a slow machine cannot fail them: with nothing
// happening the screen draws about once a second; with the mouse moving
// every 5 ms it draws at most 60 times a second.
TEST_F(LauncherScreen, IdleAndBusyPacing) {
    open_window();
    UserSettings s = seeded();
    std::vector<double> at;
    double start = 0;
    g_on_frame = [&](LauncherFrame &f) {
        const double now = seconds();
        if (at.empty()) start = now;
        at.push_back(now - start);
        if (now - start >= 3.0) dispatch(f, "quit");
    };
    EXPECT_EQ(run(s, {}, root.c_str()), 1);
    const auto idle = std::count_if(at.begin(), at.end(), [](double t) { return t >= 1.0 && t < 3.0; });
    EXPECT_LE(idle, 5) << "frames in the 2 s after the first second";

    at.clear();
    std::atomic<bool> moving{true};
    std::thread mouse([&] {
        int x = 0;
        while (moving.load()) {
            SDL_Event e{};
            e.type = SDL_MOUSEMOTION;
            e.motion.windowID = SDL_GetWindowID(window);
            e.motion.x = 100 + (x++ % 400);
            e.motion.y = 300;
            SDL_PushEvent(&e);
            SDL_Delay(5);
        }
    });
    g_on_frame = [&](LauncherFrame &f) {
        const double now = seconds();
        if (at.empty()) start = now;
        at.push_back(now - start);
        if (now - start >= 2.0) dispatch(f, "quit");
    };
    EXPECT_EQ(run(s, {}, root.c_str()), 1);
    moving = false;
    mouse.join();
    for (int second = 0; second < 2; second++) {
        const auto n = std::count_if(at.begin(), at.end(), [&](double t) { return t >= second && t < second + 1; });
        EXPECT_LE(n, 61) << "second " << second;
    }
}

// A missing or broken font gives the next one; with none at all the
// built-in font draws and the screen still runs.
TEST_F(LauncherScreen, FontChoiceAndTheBuiltInFont) {
    const std::string lato = "/usr/share/fonts/truetype/lato/";
    const std::string regular = slurp(lato + "Lato-Regular.ttf");
    ASSERT_GT(regular.size(), 1000u);
    const fs::path good = write("good/fonts/LatoLatin-Regular.ttf", regular);
    write("broken/fonts/LatoLatin-Regular.ttf", "not a font at all, just text");
    write("broken/LatoLatin-Regular.ttf", regular.substr(0, 400));  // cut short
    const fs::path bold = write("bold_only/fonts/LatoLatin-Bold.ttf", slurp(lato + "Lato-Bold.ttf"));
    const struct {
        const char *base;
        std::string regular, bold;
    } rows[] = {
        {"good", good.string(), lato + "Lato-Bold.ttf"},
        {"broken", lato + "Lato-Regular.ttf", lato + "Lato-Bold.ttf"},
        {"bold_only", lato + "Lato-Regular.ttf", bold.string()},
        {"nothing_here", lato + "Lato-Regular.ttf", lato + "Lato-Bold.ttf"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.base);
        const LauncherFontChoice c = psx_launcher_choose_fonts((root / r.base).c_str());
        EXPECT_EQ(c.regular, r.regular);
        EXPECT_EQ(c.bold, r.bold);
    }

    // No Debian fonts either: the warning, and the screen runs.
    fs::create_directories(root / "empty");
    psx_launcher_set_system_font_dir((root / "empty").c_str());
    const LauncherFontChoice none = psx_launcher_choose_fonts((root / "broken").c_str());
    EXPECT_EQ(none.regular, "");
    EXPECT_EQ(none.bold, "");
    open_window();
    UserSettings s = seeded();
    int frames = 0;
    bool drew_launch = false;
    g_on_frame = [&](LauncherFrame &f) {
        drew_launch = drew_launch || drew(f, "Launch");
        if (++frames == 3) dispatch(f, "quit");
        push_nudge();
    };
    testing::internal::CaptureStderr();
    const int result = run(s, {}, (root / "broken").c_str());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "launcher: warning \xE2\x80\x94 no font face loaded; using the built-in font\n");
    psx_launcher_set_system_font_dir(nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(drew_launch);
}

// Names and paths are data: "%" and "##" and bad UTF-8 come out as given.
// Why a file dialog could not open shows in the window, whole, at the
// smaller size too.
std::string g_refusal;
bool refusing_chooser(LauncherDialog, const std::string &, const PromptFilters &, const std::string &,
                      std::string &, std::string &refusal) {
    refusal = g_refusal;
    return false;
}

void check_layout(const LauncherFrame &f, const char *page, std::vector<std::string> &faults);

TEST_F(LauncherScreen, TextsAreDrawnAsData) {
    open_window();
    UserSettings s = seeded();
    const std::string pad = "Pad 100% ##x %s";
    const std::string file = "disc <b>\xFF\xFE.iso";
    g_refusal = "corvane: no file chooser (install zenity or kdialog) \xE2\x80\x94 cannot prompt for 'Select "
                "PlayStation BIOS'; supply it via game.toml / --disc / --bios.";
    std::vector<std::string> controls_texts, dashboard_texts, faults;
    int frame = 0;
    g_on_frame = [&](LauncherFrame &f) {
        switch (frame++) {
        case 0: {
            f.st.devices.push_back({2, "03000000aaaa", pad});
            const int32_t args[2] = {0, static_cast<int32_t>(f.st.devices.size() - 1)};
            ASSERT_TRUE(psx_launcher_dispatch(f.st, "pick_device", args, 2));
            f.st.model.disc_file = file;
            f.st.chooser = refusing_chooser;
            dispatch(f, "browse_bios");
            SDL_SetWindowSize(f.window, 960, 720);
            break;
        }
        case 3:
            for (const auto &t : f.texts) dashboard_texts.push_back(t.text);
            check_layout(f, "dashboard", faults);
            dispatch(f, "show_controls");
            break;
        case 6:
            for (const auto &t : f.texts) controls_texts.push_back(t.text);
            check_layout(f, "controls", faults);
            dispatch(f, "quit");
            break;
        default: push_nudge(); break;
        }
    };
    EXPECT_EQ(run(s, {}, root.c_str()), 1);
    auto has = [](const std::vector<std::string> &v, const std::string &t) {
        return std::find(v.begin(), v.end(), t) != v.end();
    };
    EXPECT_TRUE(has(dashboard_texts, file));
    EXPECT_TRUE(has(dashboard_texts, g_refusal));
    EXPECT_TRUE(has(controls_texts, pad));
    EXPECT_TRUE(has(controls_texts, pad + " \xE2\x80\x94 hybrid (auto analog/d-pad)"));
    for (const std::string &fault : faults) ADD_FAILURE() << fault;
}

// No drawn text is cut sideways, leaves the window or overlaps another. A
// text that a scrolling page cuts at its top or bottom is not judged; one it
// hides is not drawn.
void check_layout(const LauncherFrame &f, const char *page, std::vector<std::string> &faults) {
    int w = 0, h = 0;
    SDL_GetWindowSize(f.window, &w, &h);
    const std::string where = std::string(page) + " at " + std::to_string(w) + "x" + std::to_string(h) + ": ";
    std::vector<const LauncherDrawnText *> whole;
    for (const auto &t : f.texts) {
        if (t.y1 <= t.clip_y0 || t.y0 >= t.clip_y1) continue;  // scrolled away
        if (t.x0 < t.clip_x0 - 0.5f || t.x1 > t.clip_x1 + 0.5f || t.x0 < 0 || t.x1 > w)
            faults.push_back(where + "\"" + t.text + "\" is cut sideways (" + std::to_string(t.x0) + ".." +
                             std::to_string(t.x1) + " in a clip of " + std::to_string(t.clip_x0) + ".." +
                             std::to_string(t.clip_x1) + ")");
        if (t.y0 >= t.clip_y0 && t.y1 <= t.clip_y1) whole.push_back(&t);
    }
    for (const LauncherDrawnText *t : whole)
        if (t->y0 < 0 || t->y1 > h) faults.push_back(where + "\"" + t->text + "\" leaves the window");
    for (size_t i = 0; i < whole.size(); i++)
        for (size_t j = 0; j < i; j++) {
            const LauncherDrawnText &a = *whole[i], &b = *whole[j];
            if (a.x0 < b.x1 - 0.5f && b.x0 < a.x1 - 0.5f && a.y0 < b.y1 - 0.5f && b.y0 < a.y1 - 0.5f)
                faults.push_back(where + "\"" + a.text + "\" overlaps \"" + b.text + "\"");
        }
}

// The three pages, and the controls page while a chip captures, seeded as a
// player would have them.
TEST_F(LauncherScreen, PagesWithRealValues) {
    // A disc of the kit carrying the game's serial, card 1 with three saves,
    // card 2 not there yet.
    const disc_kit::Bytes iso = disc_kit::cooked_iso(disc_kit::kLabel, disc_kit::default_files());
    const fs::path disc = write("Corvane Demo.iso", std::string(iso.begin(), iso.end()));
    std::string card(PSX_CARD_SIZE, '\0');
    psx_card_format(reinterpret_cast<uint8_t *>(card.data()));
    for (const int block : {1, 2, 5}) card[block * PSX_CARD_FRAME_SIZE] = '\x51';
    const fs::path card1 = write("cards/card1.mcd", card);

    UserSettings s = seeded();
    s.has_bios_path = true, s.bios_path = fs::path(CORVANE_TESTROM_DIR) / "bios/standin_bios.rom";
    s.has_disc_path = true, s.disc_path = disc;
    s.has_card1 = true, s.card1 = card1;
    s.has_card2 = true, s.card2 = root / "cards/card2.mcd";
    psx_launcher::GameInfo game;
    game.name = "Corvane Demo";
    game.serial = disc_kit::kSerial;
    game.languages = {{"en", "English"}, {"fr", "Fran\xC3\xA7" "ais"}};

    const struct {
        const char *png;
        const char *before;  // event dispatched two frames ahead
        bool capture;
        std::vector<std::string> texts;
    } pages[] = {
        {"launcher_dashboard.png", "show_dashboard", false,
         {"Corvane Demo", "Corvane Demo disc verified", "3 / 15", "New blank card \xE2\x80\x94 created on launch.",
          "Corvane Demo.iso", "SCES-12345", "Launch", "Quit"}},
        {"launcher_settings.png", "show_settings", false,
         {"OpenGL", "1280 \xC3\x97 960", "Fran\xC3\xA7" "ais", "Launch"}},
        {"launcher_controls.png", "show_controls", false,
         {"Keyboard \xE2\x80\x94 hybrid (auto analog/d-pad)", "No device \xE2\x80\x94 port empty", "36 %", "X"}},
        {"launcher_capture.png", nullptr, true, {"Press a key...", "Circle (O)"}},
    };
    open_window();
    std::vector<Shot> shots;
    std::vector<std::vector<std::string>> missing(std::size(pages));
    std::vector<std::string> layout_faults;
    // Each page at 1280 x 960, then again at 960 x 720 for the layout only.
    const int per_size = static_cast<int>(std::size(pages)) * 3;
    int frame = 0;
    g_on_frame = [&](LauncherFrame &f) {
        const bool small = frame >= per_size;
        const size_t page = static_cast<size_t>((frame % per_size) / 3), step = static_cast<size_t>(frame % 3);
        frame++;
        push_nudge();
        if (frame > 2 * per_size) {
            dispatch(f, "quit");
            return;
        }
        if (step == 0) {
            if (small && page == 0) SDL_SetWindowSize(f.window, 960, 720);
            if (pages[page].before) dispatch(f, pages[page].before);
            if (pages[page].capture) psx_launcher_on_chip_click(f.st, 5);
            return;
        }
        if (step != 2) return;  // a frame for the layout to settle
        if (!small) {
            shots.push_back(grab(f.window));
            for (const std::string &t : pages[page].texts)
                if (!drew(f, t)) missing[page].push_back(t);
        }
        check_layout(f, pages[page].png, layout_faults);
    };
    EXPECT_EQ(run(s, game, root.c_str()), 1);
    ASSERT_EQ(shots.size(), std::size(pages));
    for (size_t i = 0; i < shots.size(); i++) {
        SCOPED_TRACE(pages[i].png);
        EXPECT_EQ(shots[i].w, 1280);
        EXPECT_EQ(shots[i].h, 960);
        EXPECT_GT(busy_share(shots[i]), 0.01);
        EXPECT_TRUE(missing[i].empty()) << "first missing: " << (missing[i].empty() ? "" : missing[i][0]);
        for (size_t j = 0; j < i; j++) EXPECT_NE(shots[i].rgba, shots[j].rgba) << pages[j].png;
        keep_png(shots[i], pages[i].png);
    }
    for (const std::string &fault : layout_faults) ADD_FAILURE() << fault;
}

}  // namespace
