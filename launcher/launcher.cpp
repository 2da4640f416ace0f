// The start screen's frame: set-up on the caller's window and OpenGL
// context, the event loop with its pacing, and the tear-down. The pages
// themselves are pages.cpp; what a click does is model.cpp and its
// neighbours.
//
// Pacing: a swap interval is a request, and several drivers (Xvfb with
// llvmpipe among them) return from the swap at once. So no frame starts
// sooner than 1/60 s after the last, and once nothing has happened for a
// few frames the loop blocks for the next event, drawing at least once a
// second so an uncovered window repaints.
#include "launcher/launcher.h"

#include <SDL.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl.h>
#include <stb_truetype.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "frontend/keybinds.h"
#include "launcher/controls.h"
#include "launcher/launcher_test.h"
#include "launcher/model.h"
#include "launcher/pages.h"

namespace fs = std::filesystem;

namespace {

constexpr const char *kDefaultSystemFontDir = "/usr/share/fonts/truetype/lato";
constexpr float kBodyPx = 18.0f;
constexpr float kTitlePx = 26.0f;
constexpr int kFramesPerSecond = 60;
// About a quarter of a second: ImGui settles a layout in a frame or two, and
// fades a modal's backdrop in over 0.2 s.
constexpr int kQuietFramesBeforeIdle = 15;
constexpr uint32_t kIdleRedrawMs = 1000;
constexpr long kMaxFontBytes = 32L << 20;

// Latin-1 (which holds "×"), the dash the texts use, and the replacement
// glyph that bad UTF-8 shows as.
constexpr ImWchar kGlyphRanges[] = {0x0020, 0x00FF, 0x2014, 0x2014, 0xFFFD, 0xFFFD, 0};

std::string s_system_font_dir = kDefaultSystemFontDir;
LauncherFrameHook s_hook = nullptr;
void *s_hook_user = nullptr;
// Set from a signal handler; the loop takes it after each wait for events.
volatile sig_atomic_t s_quit_signal = 0;

std::string join(const char *base_dir, const char *name) {
    if (!base_dir || !*base_dir) return name;
    return (fs::path(base_dir) / name).string();
}

uint32_t be32(const unsigned char *p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// stb_truetype takes no length and trusts the table directory, so the
// directory is checked against the file's size before stb reads it.
bool tables_in_bounds(const std::vector<unsigned char> &d, int offset) {
    const size_t size = d.size(), at = static_cast<size_t>(offset);
    if (at + 12 > size) return false;
    const size_t count = size_t{d[at + 4]} << 8 | d[at + 5];
    if (count == 0 || at + 12 + 16 * count > size) return false;
    for (size_t i = 0; i < count; i++) {
        const unsigned char *rec = d.data() + at + 12 + 16 * i;
        const uint64_t start = be32(rec + 8), length = be32(rec + 12);
        if (start + length > size) return false;
    }
    return true;
}

// The whole file, when it reads and parses as a font.
bool read_font(const std::string &path, std::vector<unsigned char> &data) {
    data.clear();
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return false;
    const auto size = fs::file_size(path, ec);
    if (ec || size < 12 || size > static_cast<uintmax_t>(kMaxFontBytes)) return false;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    data.resize(static_cast<size_t>(size));
    const bool whole = std::fread(data.data(), 1, data.size(), f) == data.size();
    std::fclose(f);
    if (!whole) return false;
    const int offset = stbtt_GetFontOffsetForIndex(data.data(), 0);
    if (offset < 0 || !tables_in_bounds(data, offset)) return false;
    stbtt_fontinfo info;
    return stbtt_InitFont(&info, data.data(), offset) != 0;
}

// The first file of the list that is a font, with its bytes.
std::string first_font(const std::vector<std::string> &paths, std::vector<unsigned char> &data) {
    for (const std::string &p : paths)
        if (read_font(p, data)) return p;
    data.clear();
    return "";
}

std::vector<std::string> regular_candidates(const char *base_dir) {
    return {join(base_dir, "fonts/LatoLatin-Regular.ttf"), join(base_dir, "LatoLatin-Regular.ttf"),
            s_system_font_dir + "/Lato-Regular.ttf"};
}

std::vector<std::string> bold_candidates(const char *base_dir) {
    return {join(base_dir, "fonts/LatoLatin-Bold.ttf"), s_system_font_dir + "/Lato-Bold.ttf"};
}

ImFont *add_font(std::vector<unsigned char> &data, float px) {
    ImFontConfig cfg;
    cfg.FontDataOwnedByAtlas = false;  // the bytes live in run() until the context is gone
    // Glyphs drawn at their atlas size on whole pixels, so the atlas can be
    // sampled nearest (below).
    cfg.OversampleH = 1;
    cfg.PixelSnapH = true;
    return ImGui::GetIO().Fonts->AddFontFromMemoryTTF(data.data(), static_cast<int>(data.size()), px, &cfg,
                                                      kGlyphRanges);
}

// Loads the fonts into the atlas; with none, or an atlas that will not
// build, ImGui's own font draws the text.
LauncherFonts load_fonts(const char *base_dir, std::vector<unsigned char> &regular_data,
                         std::vector<unsigned char> &bold_data) {
    ImFontAtlas *atlas = ImGui::GetIO().Fonts;
    const bool have_regular = !first_font(regular_candidates(base_dir), regular_data).empty();
    const bool have_bold = !first_font(bold_candidates(base_dir), bold_data).empty();
    LauncherFonts f;
    if (have_regular || have_bold) {
        std::vector<unsigned char> &body = have_regular ? regular_data : bold_data;
        std::vector<unsigned char> &heading = have_bold ? bold_data : regular_data;
        f.regular = add_font(body, kBodyPx);  // the first font added is the default
        f.bold = add_font(heading, kBodyPx);
        f.title = add_font(heading, kTitlePx);
        if (f.regular && f.bold && f.title && atlas->Build()) return f;
    }
    std::fputs("launcher: warning \u2014 no font face loaded; using the built-in font\n", stderr);
    atlas->Clear();
    f.regular = f.bold = f.title = atlas->AddFontDefault();
    atlas->Build();
    return f;
}

// A context the launcher can draw with: current on this thread, 3.3 or later.
bool context_usable(SDL_Window *window, void *gl_context) {
    if (!window || !gl_context || SDL_GL_GetCurrentContext() != gl_context) return false;
    using GetIntegerv = void (*)(unsigned, int *);
    auto get = reinterpret_cast<GetIntegerv>(SDL_GL_GetProcAddress("glGetIntegerv"));
    if (!get) return false;
    int major = 0, minor = 0;
    get(0x821B, &major);  // GL_MAJOR_VERSION
    get(0x821C, &minor);  // GL_MINOR_VERSION
    return major > 3 || (major == 3 && minor >= 3);
}

// The back end samples its atlas bilinearly; the text and shapes here land
// on whole pixels, where nearest sampling draws the same picture, and a
// software rasteriser spends about half its frame on the filtering.
// The atlas texture is made here, with the shaders, so that the first
// frame does not make it again.
bool create_device_objects() { return ImGui_ImplOpenGL3_CreateDeviceObjects(); }

void sample_atlas_nearest(bool texture_made) {
    using BindTexture = void (*)(unsigned, unsigned);
    using TexParameteri = void (*)(unsigned, unsigned, int);
    auto bind = reinterpret_cast<BindTexture>(SDL_GL_GetProcAddress("glBindTexture"));
    auto param = reinterpret_cast<TexParameteri>(SDL_GL_GetProcAddress("glTexParameteri"));
    if (!texture_made || !bind || !param) return;
    constexpr unsigned kTexture2D = 0x0DE1, kMinFilter = 0x2801, kMagFilter = 0x2800;
    constexpr int kNearest = 0x2600;
    bind(kTexture2D, static_cast<unsigned>(reinterpret_cast<uintptr_t>(ImGui::GetIO().Fonts->TexID)));
    param(kTexture2D, kMinFilter, kNearest);
    param(kTexture2D, kMagFilter, kNearest);
    bind(kTexture2D, 0);
}

struct GlCalls {
    void (*viewport)(int, int, int, int);
    void (*clear_color)(float, float, float, float);
    void (*clear)(unsigned);
};

GlCalls gl_calls() {
    GlCalls g;
    g.viewport = reinterpret_cast<decltype(g.viewport)>(SDL_GL_GetProcAddress("glViewport"));
    g.clear_color = reinterpret_cast<decltype(g.clear_color)>(SDL_GL_GetProcAddress("glClearColor"));
    g.clear = reinterpret_cast<decltype(g.clear)>(SDL_GL_GetProcAddress("glClear"));
    return g;
}

// Keyboard events that belong to a key capture: while it is pending, and
// for the key that ended it until that key is released (its text input
// would otherwise reach ImGui after the bind).
struct CaptureFilter {
    uint32_t held_scancode = 0;

    // True when the event was taken here.
    bool take(LauncherState &st, const SDL_Event &e) {
        const bool key = e.type == SDL_KEYDOWN || e.type == SDL_KEYUP;
        if (st.capture.capture_active) {
            if (e.type == SDL_KEYDOWN) {
                psx_launcher_capture_key(st, e.key.keysym.sym, e.key.keysym.scancode);
                if (!st.capture.capture_active) held_scancode = e.key.keysym.scancode;
                return true;
            }
            return key || e.type == SDL_TEXTINPUT;
        }
        if (held_scancode == 0) return false;
        if (e.type == SDL_TEXTINPUT) return true;
        if (e.type == SDL_KEYUP && e.key.keysym.scancode == held_scancode) {
            held_scancode = 0;
            return true;
        }
        if (key && e.key.keysym.scancode == held_scancode) return true;  // key repeat
        return false;
    }
};

}  // namespace

void psx_launcher_set_frame_hook(LauncherFrameHook hook, void *user) {
    s_hook = hook;
    s_hook_user = user;
}

void psx_launcher_set_system_font_dir(const char *dir) { s_system_font_dir = dir ? dir : kDefaultSystemFontDir; }

LauncherFontChoice psx_launcher_choose_fonts(const char *base_dir) {
    std::vector<unsigned char> data;
    LauncherFontChoice c;
    c.regular = first_font(regular_candidates(base_dir), data);
    c.bold = first_font(bold_candidates(base_dir), data);
    return c;
}

namespace psx_launcher {

void request_quit() { s_quit_signal = 1; }

int run(SDL_Window *window, void *gl_context, CorvaneV4::UserSettings &settings, const GameInfo &game,
        const char *base_dir) {
    // The bindings are in the table (and the file written when missing)
    // whatever becomes of the screen.
    psx_input_keybinds_load(base_dir);

    if (!context_usable(window, gl_context)) {
        std::fputs("launcher: OpenGL 3.3 context unavailable\n", stderr);
        return 2;
    }
    IMGUI_CHECKVERSION();
    ImGui::CreateContext();
    ImGuiIO &io = ImGui::GetIO();
    io.IniFilename = nullptr;  // else "imgui.ini" lands in the working folder
    io.LogFilename = nullptr;
    if (!ImGui_ImplSDL2_InitForOpenGL(window, gl_context)) {
        std::fputs("launcher: SDL back end init failed\n", stderr);
        ImGui::DestroyContext();
        return 2;
    }
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        std::fputs("launcher: OpenGL back end init failed\n", stderr);
        ImGui_ImplSDL2_Shutdown();
        ImGui::DestroyContext();
        return 2;
    }
    std::vector<unsigned char> regular_data, bold_data;
    const LauncherFonts fonts = load_fonts(base_dir, regular_data, bold_data);
    psx_launcher_apply_theme();
    sample_atlas_nearest(create_device_objects());

    LauncherState st;
    psx_launcher_seed(st, settings, game, psx_launcher_list_devices());

    const GlCalls gl = gl_calls();
    float background[3];
    psx_launcher_background(background);
    const uint64_t freq = SDL_GetPerformanceFrequency();
    const uint64_t period = freq / kFramesPerSecond;
    std::vector<LauncherDrawnText> texts;
    CaptureFilter filter;
    LauncherModel last_model = st.model;
    uint64_t last_frame = 0;
    int quiet_frames = 0;
    int64_t index = 0;
    int result = 1;

    for (;;) {
        bool had_event = false;
        SDL_Event e;
        auto take = [&](const SDL_Event &ev) {
            had_event = true;
            if (filter.take(st, ev)) return;
            if (ev.type == SDL_QUIT) {
                st.model.quit_requested = true;
                return;
            }
            ImGui_ImplSDL2_ProcessEvent(&ev);
        };
        if (quiet_frames >= kQuietFramesBeforeIdle) {
            const uint64_t since_ms = (SDL_GetPerformanceCounter() - last_frame) * 1000 / freq;
            if (since_ms < kIdleRedrawMs && SDL_WaitEventTimeout(&e, static_cast<int>(kIdleRedrawMs - since_ms)))
                take(e);
        }
        while (SDL_PollEvent(&e)) take(e);
        if (s_quit_signal) {
            s_quit_signal = 0;
            st.model.quit_requested = true;
        }

        const uint64_t frame_start = SDL_GetPerformanceCounter();
        const int32_t queued_chars = io.InputQueueCharacters.Size;
        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplSDL2_NewFrame();
        ImGui::NewFrame();
        texts.clear();
        psx_launcher_draw_pages(st, fonts, s_hook ? &texts : nullptr);
        ImGui::Render();
        int dw = 0, dh = 0;
        SDL_GL_GetDrawableSize(window, &dw, &dh);
        if (dw > 0 && dh > 0 && gl.viewport && gl.clear_color && gl.clear) {
            gl.viewport(0, 0, dw, dh);
            gl.clear_color(background[0], background[1], background[2], 1.0f);
            gl.clear(0x4000);  // GL_COLOR_BUFFER_BIT
        }
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        if (s_hook) {
            LauncherFrame frame{st, window, index, texts, queued_chars};
            s_hook(frame, s_hook_user);
        }
        SDL_GL_SwapWindow(window);
        index++;
        last_frame = SDL_GetPerformanceCounter();

        if (st.model.quit_requested) {
            result = 1;
            break;
        }
        if (st.model.launch_requested) {
            result = 0;
            break;
        }

        const bool changed = !(st.model == last_model);
        if (changed) last_model = st.model;
        if (had_event || changed || st.capture.capture_active || filter.held_scancode != 0) quiet_frames = 0;
        else if (quiet_frames < kQuietFramesBeforeIdle) quiet_frames++;

        // The swap may not have waited: the rest of this frame's 1/60 s.
        const uint64_t spent = last_frame - frame_start;
        if (spent < period) SDL_Delay(static_cast<uint32_t>(((period - spent) * 1000 + freq - 1) / freq));
    }

    if (result == 0) psx_launcher_write_back(st, settings);
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplSDL2_Shutdown();
    ImGui::DestroyContext();
    return result;
}

}  // namespace psx_launcher
