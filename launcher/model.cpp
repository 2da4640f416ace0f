// The start screen's record: seeding from "settings.toml"'s values and the
// game's facts, the label rules, the Settings page's handlers, the event
// table every page dispatches through, and the write-back after a launch.
#include "launcher/model.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/controls.h"
#include "launcher/dashboard.h"

using CorvaneV4::UserSettings;

namespace {

constexpr int32_t kDeadzoneMax = 32767;  // the controller axis range
constexpr int32_t kDefaultWidth = 1280;
// Used only when the settings hold no deadzone; write-back turns 37 into 37 * 32767 / 100 = 12123
// axis units.
constexpr int32_t kDefaultDeadzonePct = 37;

// Renderer values the screen offers: 0 software, 1 OpenGL. A stored Vulkan
// (2) runs as OpenGL, so it shows as OpenGL and a click toggles it; anything
// else unknown is software.
int32_t seed_renderer(int32_t value) {
    if (value == 2) return 1;
    // The result is 0 or 1 whatever was stored, and "cycle_renderer" needs that: it flips the
    // field with ^= 1, so a stray 5 would swing between 5 and 4 and never reach either renderer.
    return value == 0 || value == 1 ? value : 0;
}

// Gives an index into ASPECT_PAIRS. A ratio the screen does not offer, such as 16:10, falls
// through to 0 and so shows as 4:3, as does a missing one.
int32_t seed_aspect(const UserSettings &s) {
    if (!s.has_aspect_ratio) return 0;
    if (s.aspect_num == 4) return 0;
    if (s.aspect_num == 16 && s.aspect_den == 9) return 1;
    if (s.aspect_num == 21 && s.aspect_den == 9) return 2;
    return 0;
}

// Without a stored mode a port starts as hybrid (0); seeding may still move it to analog or to the
// game's locked mode afterwards.
int32_t seed_mode(bool has, int32_t mode) { return has ? mode : 0; }

void cancel_capture(LauncherState &st) { psx_launcher_cancel_rebind(st); }

void show_page(LauncherState &st, const char *view) {
    // Cancelled before the view changes, so a key capture begun on one page does not carry over to
    // the next.
    cancel_capture(st);
    st.model.view = view;
}

void cycle_language(LauncherState &st) {
    LauncherModel &m = st.model;
    // An empty list would make the remainder below divide by zero, and there is no label to show.
    if (st.languages.empty()) return;
    const int64_t count = static_cast<int64_t>(st.languages.size());
    // The sum is taken in 64 bits, so even the largest index cannot overflow. With three
    // languages, index 2 gives 3 % 3 = 0, back to the first.
    int64_t next = (static_cast<int64_t>(m.language_index) + 1) % count;
    // In C++ a remainder takes the sign of its left side, so an index below -1 could come out
    // negative: -3 with four languages gives -2, which becomes 0 here.
    if (next < 0) next = 0;
    m.language_index = static_cast<int32_t>(next);
    m.lang_label = st.languages[static_cast<size_t>(next)].second;
}

// What "settings.toml" keeps for a port's device; an index outside the list
// counts as entry 0.
std::string device_setting(const std::vector<LauncherDevice> &devices, int32_t index) {
    const LauncherDevice *d = index >= 0 && static_cast<size_t>(index) < devices.size() ? &devices[index] : nullptr;
    if (!d) d = devices.empty() ? nullptr : &devices[0];
    // An empty list ends here too: with no entry to fall back on, the port is stored as having no
    // device.
    if (!d || d->kind == 0) return "none";
    if (d->kind == 1) return "keyboard";
    // A controller is stored by its GUID and not by its list index, because the index depends on
    // which devices were present when the list was built.
    return d->guid;
}

void cycle_crt(LauncherModel &m) {
    m.crt_filter = static_cast<int32_t>((int64_t{m.crt_filter} + 1) % 4);
    psx_launcher_refresh_labels(m);
}

void cycle_aspect(LauncherModel &m) {
    m.aspect_index = static_cast<int32_t>((int64_t{m.aspect_index} + 1) % 3);
    psx_launcher_refresh_labels(m);
}

void toggle_widescreen(LauncherModel &m) {
    // 21:9 counts as not widescreen here: from index 2 the first click goes to 16:9 and the next
    // to 4:3, so the toggle does not return to 21:9.
    m.aspect_index = m.aspect_index == 1 ? 0 : 1;
    psx_launcher_refresh_labels(m);
}

// The next width step after the nearest one, from the widest back to the first.
void cycle_winsize(LauncherModel &m) {
    // The search below has no bound of its own. It ends because psx_launcher_nearest_width returns
    // an entry of WIDTH_STEPS, even when window_width itself is not one.
    const int32_t nearest = psx_launcher_nearest_width(m.window_width);
    size_t i = 0;
    while (WIDTH_STEPS[i] != nearest) i++;
    // The step after 1280 is 1600; from 1920, at position 3, (3 + 1) % 4 = 0 gives 960.
    m.window_width = WIDTH_STEPS[(i + 1) % WIDTH_STEPS.size()];
    psx_launcher_refresh_labels(m);
}

// Turning the launcher off asks first; turning it back on does not.
void toggle_skip_launcher(LauncherModel &m) {
    // Opening the dialog leaves skip_launcher false; it becomes true only through
    // "skip_modal_confirm", and "skip_modal_cancel" just closes the dialog.
    if (m.skip_launcher) m.skip_launcher = false;
    else m.show_skip_modal = true;
}

using Handler = void (*)(LauncherState &, const int32_t *, int32_t);

// Handlers are plain function pointers, so a lambda in the table must capture nothing and reach
// everything through the state it is handed.
struct Event {
    const char *name;
    Handler handler;
};

// Handlers that take no arguments.
#define NOARGS(body) [](LauncherState &st, const int32_t *, int32_t) { body; }

// Several names may share a handler, as "browse_disc" and "change_iso" do. "cycle_ss" runs 1, 2,
// 3, 4 and back to 1. "launch" and "quit" only raise a flag in the model. Statements in a NOARGS
// body are joined with semicolons, since a comma outside parentheses would be read as a second
// macro argument.
const Event kEvents[] = {
    {"show_controls", NOARGS(show_page(st, "controls"))},
    {"cfg_player_1", NOARGS(psx_launcher_on_cfg_player(st, 0))},
    {"cfg_player_2", NOARGS(psx_launcher_on_cfg_player(st, 1))},
    {"rebind_reset", NOARGS(psx_launcher_on_rebind_reset(st))},
    {"cycle_renderer", NOARGS(st.model.renderer ^= 1; psx_launcher_refresh_labels(st.model))},
    {"cycle_ss", NOARGS(st.model.supersampling = st.model.supersampling % 4 + 1)},
    {"toggle_aa", NOARGS(st.model.antialiasing = !st.model.antialiasing)},
    {"cycle_texfilter", NOARGS(st.model.texture_filtering ^= 1; psx_launcher_refresh_labels(st.model))},
    {"cycle_crt", NOARGS(cycle_crt(st.model))},
    {"cycle_aspect", NOARGS(cycle_aspect(st.model))},
    {"toggle_widescreen", NOARGS(toggle_widescreen(st.model))},
    {"cycle_winsize", NOARGS(cycle_winsize(st.model))},
    {"toggle_spu", NOARGS(st.model.spu_hq = !st.model.spu_hq)},
    {"toggle_skip_fmv", NOARGS(st.model.auto_skip_fmv = !st.model.auto_skip_fmv)},
    {"toggle_turbo_loads", NOARGS(st.model.turbo_loads = !st.model.turbo_loads)},
    {"toggle_fullscreen", NOARGS(st.model.fullscreen = !st.model.fullscreen)},
    {"toggle_skip_launcher", NOARGS(toggle_skip_launcher(st.model))},
    {"skip_modal_confirm", NOARGS(st.model.skip_launcher = true; st.model.show_skip_modal = false)},
    {"skip_modal_cancel", NOARGS(st.model.show_skip_modal = false)},
    {"browse_bios", NOARGS(psx_launcher_on_browse_bios(st))},
    {"browse_disc", NOARGS(psx_launcher_on_browse_disc(st))},
    {"change_iso", NOARGS(psx_launcher_on_browse_disc(st))},
    {"show_settings", NOARGS(show_page(st, "settings"))},
    {"show_dashboard", NOARGS(show_page(st, "dashboard"))},
    {"open_dd", psx_launcher_on_open_dd},
    {"close_dd", NOARGS(psx_launcher_on_close_dd(st))},
    {"pick_device", psx_launcher_on_pick_device},
    {"cycle_language", NOARGS(cycle_language(st))},
    {"set_mode_p1", [](LauncherState &st, const int32_t *a, int32_t n) { psx_launcher_on_set_mode(st, 0, a, n); }},
    {"set_mode_p2", [](LauncherState &st, const int32_t *a, int32_t n) { psx_launcher_on_set_mode(st, 1, a, n); }},
    {"cycle_deadzone", NOARGS(psx_launcher_on_cycle_deadzone(st))},
    {"toggle_mc1", NOARGS(psx_launcher_on_toggle_card(st, 0))},
    {"toggle_mc2", NOARGS(psx_launcher_on_toggle_card(st, 1))},
    {"browse_mc1", NOARGS(psx_launcher_on_browse_card(st, 0))},
    {"browse_mc2", NOARGS(psx_launcher_on_browse_card(st, 1))},
    {"new_mc1", NOARGS(psx_launcher_new_card(st, 0))},
    {"new_mc2", NOARGS(psx_launcher_new_card(st, 1))},
    {"launch", NOARGS(st.model.launch_requested = true)},
    {"quit", NOARGS(st.model.quit_requested = true)},
};
// Adding or removing an event must change this count as well, or the build stops.
static_assert(sizeof kEvents / sizeof kEvents[0] == 39);

#undef NOARGS

}  // namespace

int32_t psx_launcher_nearest_width(int32_t width) {
    int32_t best = WIDTH_STEPS[0];
    // -1 means no step has been measured yet; a real distance is never negative.
    int64_t best_diff = -1;
    for (const int32_t step : WIDTH_STEPS) {
        // Widened before subtracting, so an extreme stored width cannot overflow. A width of 1440
        // is 160 away from both 1280 and 1600, and 1280 wins.
        const int64_t diff = std::llabs(int64_t{width} - step);
        // Steps rise, so a tie keeps the smaller one found first.
        if (best_diff < 0 || diff < best_diff) best = step, best_diff = diff;
    }
    return best;
}

// These strings and flags are derived, so code that changes the renderer, CRT filter, texture
// filter, aspect or window width must call this afterwards, or the page goes on showing the old
// text.
void psx_launcher_refresh_labels(LauncherModel &m) {
    m.renderer_label = m.renderer == 1 ? "OpenGL" : "Software";
    m.crt_label = m.crt_filter == 1   ? "CRT"
                  : m.crt_filter == 2 ? "Composite"
                  : m.crt_filter == 3 ? "Trinitron"
                                      : "Raw (off)";
    m.texfilter_label = m.texture_filtering == 1 ? "Bilinear" : "Nearest";
    m.aspect_label = m.aspect_index == 1   ? "16:9 (Widescreen)"
                     : m.aspect_index == 2 ? "21:9 (Ultrawide)"
                                           : "4:3 (Native)";
    // An index out of range takes the 4:3 pair, in step with the aspect label's own fallback.
    const auto &pair = ASPECT_PAIRS[m.aspect_index >= 0 && m.aspect_index < 3 ? m.aspect_index : 0];
    // Multiplied before dividing to keep precision: 1280 at 16:9 gives 1280 * 9 / 16 = 720, and at
    // 21:9 it gives 548, the fraction dropped.
    const int64_t height = int64_t{m.window_width} * pair.second / pair.first;
    char text[64];
    std::snprintf(text, sizeof text, "%d \xC3\x97 %lld", m.window_width, static_cast<long long>(height));
    m.winsize_label = text;
    m.widescreen = m.aspect_index == 1;
    m.ws_eligible = true;
}

void psx_launcher_seed(LauncherState &st, const UserSettings &s, const psx_launcher::GameInfo &game,
                       std::vector<LauncherDevice> devices) {
    // Starting from fresh records keeps a second seeding from inheriting an old page, open dialog
    // or launch request. The chooser is left alone, so one set beforehand survives.
    st.model = LauncherModel{};
    st.capture = KeyCapture{};
    // Kept apart from the text so that a game given an empty name is not mistaken for one given
    // none, which is titled "PSX".
    st.name_given = game.name != nullptr;
    st.name = game.name ? game.name : "";
    st.serial = game.serial ? game.serial : "";
    st.disc_crc32 = game.disc_crc32;
    st.has_disc_crc32 = game.has_disc_crc32;
    st.languages = game.languages;
    LauncherModel &m = st.model;

    // The front end hands in the effective values, so the flags are not asked.
    m.renderer = seed_renderer(s.renderer);
    m.supersampling = s.supersampling;
    m.antialiasing = s.antialiasing;
    m.texture_filtering = s.texture_filtering;
    m.crt_filter = s.crt_filter;
    m.auto_skip_fmv = s.auto_skip_fmv;
    m.turbo_loads = s.turbo_loads;
    m.fullscreen = s.fullscreen;
    m.skip_launcher = s.skip_launcher;
    m.spu_hq = s.spu_hq;

    m.aspect_index = seed_aspect(s);
    // A stored width moves to the nearest step on offer, so 1000 becomes 960, and a launch then
    // writes 960 back.
    m.window_width = s.has_window_width ? psx_launcher_nearest_width(s.window_width) : kDefaultWidth;
    m.bios_path = s.has_bios_path ? s.bios_path.string() : "";
    m.disc_path = s.has_disc_path ? s.disc_path.string() : "";

    psx_launcher_refresh_labels(m);
    // Runs after the disc path and the game's facts have been filled in above, since both are
    // handed to it.
    psx_launcher_disc_verdict(m, st.name, st.serial, st.disc_crc32, st.has_disc_crc32);

    // With no stored flag the model's default stands, which is an enabled card.
    if (s.has_enable1) m.mc1_enabled = s.enable1;
    if (s.has_enable2) m.mc2_enabled = s.enable2;
    m.card1_path = psx_launcher_card_path(s, 0);
    m.card2_path = psx_launcher_card_path(s, 1);
    psx_launcher_card_summary(m, 0);
    psx_launcher_card_summary(m, 1);

    st.devices = std::move(devices);
    // Guarantees that entries 0 and 1 exist, because the defaults below pick index 1 for player
    // one and 0 for player two without looking at the size.
    if (st.devices.size() < 2) st.devices = {{0, "", "None"}, {1, "", "Keyboard"}};
    m.p1_mode = seed_mode(s.has_p1_mode, s.p1_mode);
    m.p2_mode = seed_mode(s.has_p2_mode, s.p2_mode);
    m.allow_hybrid = game.allow_hybrid;
    // Only hybrid is replaced, by analog; a stored digital mode is kept.
    if (!m.allow_hybrid) {
        if (m.p1_mode == 0) m.p1_mode = 1;
        if (m.p2_mode == 0) m.p2_mode = 1;
    }
    m.mode_selectable = !game.lock_mode;
    // After the hybrid rule: a game that locks hybrid gets hybrid.
    if (game.lock_mode) m.p1_mode = m.p2_mode = game.locked_mode;

    // Axis units to whole percent, rounded down: 8000 * 100 / 32767 gives 24. The 64-bit product
    // keeps a large stored value from overflowing.
    m.deadzone_pct = s.has_deadzone ? static_cast<int32_t>(int64_t{s.deadzone} * 100 / kDeadzoneMax)
                                    : kDefaultDeadzonePct;

    // With nothing stored, player one gets the first controller, which sits at index 2 after None
    // and Keyboard, or else the keyboard. Player two starts with none.
    if (s.has_p1_device) m.p1_device_index = psx_launcher_find_device(st.devices, s.p1_device);
    else m.p1_device_index = st.devices.size() > 2 ? 2 : 1;
    m.p2_device_index = s.has_p2_device ? psx_launcher_find_device(st.devices, s.p2_device) : 0;
    psx_launcher_build_device_menu(m, 0, st.devices);
    psx_launcher_build_device_menu(m, 1, st.devices);

    m.lang_menu = !st.languages.empty();
    if (m.lang_menu) {
        // Stays at the first language when the stored code matches no entry, so the label lookup
        // below has a valid index.
        m.language_index = 0;
        for (size_t i = 0; i < st.languages.size(); i++)
            if (st.languages[i].first == s.language) {
                m.language_index = static_cast<int32_t>(i);
                break;
            }
        m.lang_label = st.languages[static_cast<size_t>(m.language_index)].second;
    }
}

// Sets the has-flags even for values the player did not touch, so a default shown on the screen
// becomes a stored choice. The settings object is all it changes.
void psx_launcher_write_back(const LauncherState &st, UserSettings &s) {
    const LauncherModel &m = st.model;
    // Seeding folded a stored 2 into 1, so a launch replaces it with 1 here.
    s.has_renderer = true, s.renderer = m.renderer;
    s.has_supersampling = true, s.supersampling = m.supersampling;
    s.has_antialiasing = true, s.antialiasing = m.antialiasing;
    s.has_texture_filtering = true, s.texture_filtering = m.texture_filtering;
    s.has_crt_filter = true, s.crt_filter = m.crt_filter;
    s.has_auto_skip_fmv = true, s.auto_skip_fmv = m.auto_skip_fmv;
    s.has_turbo_loads = true, s.turbo_loads = m.turbo_loads;
    s.has_fullscreen = true, s.fullscreen = m.fullscreen;
    s.has_skip_launcher = true, s.skip_launcher = m.skip_launcher;
    s.has_spu_hq = true, s.spu_hq = m.spu_hq;
    const auto &pair = ASPECT_PAIRS[m.aspect_index >= 0 && m.aspect_index < 3 ? m.aspect_index : 0];
    s.has_aspect_ratio = true, s.aspect_num = pair.first, s.aspect_den = pair.second;
    s.has_window_width = true, s.window_width = m.window_width;
    // An empty choice keeps what the settings had.
    if (!m.bios_path.empty()) s.has_bios_path = true, s.bios_path = m.bios_path;
    if (!m.disc_path.empty()) s.has_disc_path = true, s.disc_path = m.disc_path;
    s.has_enable1 = true, s.enable1 = m.mc1_enabled;
    s.has_enable2 = true, s.enable2 = m.mc2_enabled;
    if (!m.card1_path.empty()) s.has_card1 = true, s.card1 = m.card1_path;
    if (!m.card2_path.empty()) s.has_card2 = true, s.card2 = m.card2_path;
    s.has_p1_device = true, s.p1_device = device_setting(st.devices, m.p1_device_index);
    s.has_p2_device = true, s.p2_device = device_setting(st.devices, m.p2_device_index);
    s.has_p1_mode = true, s.p1_mode = m.p1_mode;
    s.has_p2_mode = true, s.p2_mode = m.p2_mode;
    // The reverse of the seeding conversion, also rounded down; 100 percent gives the full 32767.
    s.has_deadzone = true, s.deadzone = static_cast<int32_t>(int64_t{m.deadzone_pct} * kDeadzoneMax / 100);
    // A game without a language list leaves the stored language as it was.
    if (m.lang_menu && m.language_index >= 0 && static_cast<size_t>(m.language_index) < st.languages.size())
        s.has_language = true, s.language = st.languages[static_cast<size_t>(m.language_index)].first;
}

// True means that a handler ran, not that it changed something: "cycle_language" with no languages
// still returns true.
bool psx_launcher_dispatch(LauncherState &st, const char *event, const int32_t *args, int32_t nargs) {
    if (!event) return false;
    // After this a handler may read args[0] to args[nargs - 1] without checking the pointer, since
    // a null pointer forces the count to 0.
    if (!args || nargs < 0) nargs = 0;
    for (const Event &e : kEvents)
        if (std::strcmp(e.name, event) == 0) {
            e.handler(st, args, nargs);
            return true;
        }
    return false;
}
