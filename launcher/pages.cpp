// The start screen's pages, drawn from the model every frame: a header with
// the game's name and the page tabs, the page in a scrolling area, and a
// footer where Launch and Quit always are. Every text that comes from the
// model, SDL or the file system is drawn as data (TextUnformatted, or a
// label drawn by hand next to an id-only widget), never as a format string
// or a widget label, where "%" and "##" mean something.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "launcher/pages.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <string>

#include "frontend/keybinds.h"
#include "launcher/controls.h"
#include "launcher/dashboard.h"

namespace {

// Theme.
const ImVec4 kBg = {0.075f, 0.085f, 0.105f, 1.0f};
const ImVec4 kBar = {0.105f, 0.120f, 0.150f, 1.0f};
const ImVec4 kPanel = {0.125f, 0.140f, 0.175f, 1.0f};
const ImVec4 kPanelEdge = {0.200f, 0.225f, 0.275f, 1.0f};
const ImVec4 kButton = {0.190f, 0.215f, 0.265f, 1.0f};
const ImVec4 kButtonHover = {0.240f, 0.275f, 0.340f, 1.0f};
const ImVec4 kButtonDown = {0.160f, 0.185f, 0.230f, 1.0f};
const ImVec4 kAccent = {0.180f, 0.560f, 0.860f, 1.0f};
const ImVec4 kAccentHover = {0.250f, 0.640f, 0.940f, 1.0f};
const ImVec4 kText = {0.920f, 0.930f, 0.950f, 1.0f};
const ImVec4 kMuted = {0.600f, 0.640f, 0.700f, 1.0f};
const ImVec4 kOk = {0.360f, 0.800f, 0.470f, 1.0f};
const ImVec4 kWarn = {0.960f, 0.720f, 0.260f, 1.0f};
const ImVec4 kBad = {0.930f, 0.380f, 0.380f, 1.0f};
const ImVec4 kCapture = {0.980f, 0.780f, 0.200f, 1.0f};

constexpr float kPad = 16.0f;       // inside a panel
constexpr float kGap = 16.0f;       // between panels
// Added to a panel's x0 to place values. Widths that fill the rest of a row subtract it too, as in
// port_panel and controls_page.
constexpr float kLabelCol = 150.0f; // label column inside a panel
constexpr float kHeaderH = 64.0f;
// The least height. footer_height returns more when a long message needs it, so code that lays out
// the page takes its result and not this constant.
constexpr float kFooterH = 68.0f;

constexpr const char *kMul = "\xC3\x97";  // U+00D7

// State shared by the helpers below for the length of one draw. psx_launcher_draw_pages sets both
// pointers before drawing, so text, bold and button may only run inside it. A null s_texts means
// that nobody wants the list of drawn texts.
std::vector<LauncherDrawnText> *s_texts = nullptr;
const LauncherFonts *s_fonts = nullptr;

// Records a text with its rectangle and the clip rectangle in force, all in screen coordinates, so
// that a reader of the list can work out how much of it was visible. The clip comes from the
// current window's draw list, so call this before leaving the window the text was drawn in.
void note(const std::string &text, ImVec2 min, ImVec2 max) {
    if (!s_texts) return;
    const ImVec2 c0 = ImGui::GetWindowDrawList()->GetClipRectMin(), c1 = ImGui::GetWindowDrawList()->GetClipRectMax();
    s_texts->push_back({text, min.x, min.y, max.x, max.y, c0.x, c0.y, c1.x, c1.y});
}

// The rectangle noted is that of the last item, so no other item may come between TextUnformatted
// and note. Passing begin and end pointers draws the string by its length.
void text(const std::string &t, const ImVec4 &colour = kText) {
    ImGui::PushStyleColor(ImGuiCol_Text, colour);
    ImGui::TextUnformatted(t.data(), t.data() + t.size());
    ImGui::PopStyleColor();
    note(t, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Wrapped at the wrap position in force (each panel sets its own).
void text_wrapped(const std::string &t, const ImVec4 &colour = kText) { text(t, colour); }

// The pushed font also changes the line height, and text does the measuring and noting while it is
// still in force.
void bold(const std::string &t, const ImVec4 &colour = kText) {
    ImGui::PushFont(s_fonts->bold);
    text(t, colour);
    ImGui::PopFont();
}

// Decides how button paints itself and nothing else. plain and chip keep the three shades for
// idle, hovered and held; the others replace the fill, and so show no separate held shade.
enum class Look { plain, accent, tab, tab_on, chip, chip_capture, danger };

// An id-only button with its label drawn as data, centred and clipped.
bool button(const char *id, const std::string &label, ImVec2 size = {0, 0}, Look look = Look::plain) {
    const ImGuiStyle &style = ImGui::GetStyle();
    const ImVec2 ts = ImGui::CalcTextSize(label.data(), label.data() + label.size());
    // A size of zero or less is measured from the label. With the theme's padding of 12 by 8, a
    // text 60 wide gives a button 60 + 24 + 8 = 92 wide. Callers often pass {120, 0}, which fixes
    // the width and leaves the height to the font.
    if (size.x <= 0) size.x = ts.x + style.FramePadding.x * 2 + 8;
    if (size.y <= 0) size.y = ts.y + style.FramePadding.y * 2;
    // Read before InvisibleButton, which moves the cursor on to the next item.
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // The id is apart from the label, so a label that changes while the button is in use does not
    // change the widget's identity. Two buttons with the same id need different PushID scopes, as
    // the two cards and the two ports have.
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = ImGui::IsItemHovered(), held = ImGui::IsItemActive();
    // Held is tested first because a pressed button is normally hovered as well.
    ImVec4 fill = held ? kButtonDown : hovered ? kButtonHover : kButton;
    ImVec4 ink = kText;
    switch (look) {
    case Look::accent: fill = hovered ? kAccentHover : kAccent; break;
    case Look::danger: fill = hovered ? ImVec4{0.80f, 0.30f, 0.30f, 1} : ImVec4{0.68f, 0.24f, 0.24f, 1}; break;
    case Look::tab: fill = hovered ? kButtonHover : kBar; ink = kMuted; break;
    case Look::tab_on: fill = kBar; break;
    case Look::chip_capture: fill = {0.30f, 0.25f, 0.10f, 1}; ink = kCapture; break;
    default: break;
    }
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(p, p + size, ImGui::GetColorU32(fill), style.FrameRounding);
    // The tab for the current page has the bar's own fill, so a strip 3 pixels high along its
    // lower edge marks it.
    if (look == Look::tab_on) dl->AddRectFilled({p.x, p.y + size.y - 3}, p + size, ImGui::GetColorU32(kAccent));
    if (look == Look::chip_capture) dl->AddRect(p, p + size, ImGui::GetColorU32(kCapture), style.FrameRounding, 0, 2);
    if (look == Look::chip) dl->AddRect(p, p + size, ImGui::GetColorU32(kPanelEdge), style.FrameRounding);
    ImGui::PushStyleColor(ImGuiCol_Text, ink);
    // Half the frame padding is kept free on each side, and a label longer than that is cut at the
    // edge instead of running over its neighbours. The size measured above is passed in to save
    // measuring again.
    ImGui::RenderTextClipped(p + style.FramePadding * 0.5f, p + size - style.FramePadding * 0.5f, label.data(),
                             label.data() + label.size(), &ts, {0.5f, 0.5f});
    ImGui::PopStyleColor();
    // The rectangle noted is the whole button, not just the label's ink.
    note(label, p, p + size);
    return clicked;
}

// A two-state switch, as tall as a button so that text beside it lines up;
// true when clicked.
bool toggle(const char *id, bool on) {
    // The track is 0.8 of a frame high and 1.9 times as wide as it is high: a frame height of 40
    // gives 32 by 60.8. card_panel repeats these factors to push its switch against the right
    // edge, so change both together.
    const float fh = ImGui::GetFrameHeight(), h = fh * 0.8f, w = h * 1.9f;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton(id, {w, fh});
    // Only the drawing is centred in the frame height; the clickable area is the full height.
    const ImVec2 p = {at.x, at.y + (fh - h) * 0.5f};
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec4 track = on ? (ImGui::IsItemHovered() ? kAccentHover : kAccent)
                            : (ImGui::IsItemHovered() ? kButtonHover : kButton);
    dl->AddRectFilled(p, {p.x + w, p.y + h}, ImGui::GetColorU32(track), h * 0.5f);
    // The knob stays 3 pixels inside the track. With h = 32 its radius is 13, and its centre lies
    // 16 from the left end when off and 16 from the right end when on.
    const float r = h * 0.5f - 3;
    dl->AddCircleFilled({on ? p.x + w - r - 3 : p.x + r + 3, p.y + h * 0.5f}, r, ImGui::GetColorU32(kText));
    return clicked;
}

// On the same line at x (window coordinates). SameLine's own offset counts
// from the enclosing group, and panels are groups.
void at_x(float x) {
    // SameLine sets the x position too, so it has to come first for the second call to have the
    // last word.
    ImGui::SameLine();
    ImGui::SetCursorPosX(x);
}

// Moves to the value column of a label/value row.
void value_column(float x0) { at_x(x0 + kLabelCol); }

// Lowers the text by the frame padding so that it sits level with the button or switch that
// follows on the row.
void row_label(const char *label) {
    ImGui::AlignTextToFramePadding();
    text(label, kMuted);
}

// A framed panel whose height follows its content: the content goes on the
// front channel, and the frame is drawn behind it once its size is known.
struct Panel {
    // The list of the window the panel was opened in. It stays split into channels until end_panel
    // merges it, so both calls must be made in the same window.
    ImDrawList *dl;
    // Top left corner of the frame in screen coordinates, for drawing. It must not be mixed with
    // x0, which moves the layout cursor.
    ImVec2 start;
    // Outer width, with the padding on both sides included; the content has width - 2 * kPad.
    float width;
    float x0;  // the panel's content column, window coordinates
};

// Opens two groups. The inner one measures the content, and the outer one covers the whole frame,
// so that SameLine after end_panel puts the next panel beside it. Each call needs its end_panel,
// and panels must not be nested, because a draw list cannot be split again while it is split.
// Panels side by side are fine, since the first is merged before the second begins.
Panel begin_panel(const char *title, float width) {
    Panel p{ImGui::GetWindowDrawList(), ImGui::GetCursorScreenPos(), width, 0};
    p.dl->ChannelsSplit(2);
    p.dl->ChannelsSetCurrent(1);
    ImGui::BeginGroup();
    ImGui::SetCursorScreenPos(p.start + ImVec2(kPad, kPad));
    ImGui::BeginGroup();
    p.x0 = ImGui::GetCursorPosX();
    // Wraps at the right padding: a panel 400 wide leaves 368 for text.
    ImGui::PushTextWrapPos(p.x0 + width - 2 * kPad);
    // card_panel passes null because its title shares a row with the switch.
    if (title) {
        bold(title, kAccentHover);
        ImGui::Dummy({0, 2});
    }
    return p;
}

// Undoes begin_panel in reverse order, then paints the frame, whose height is only known at this
// point.
void end_panel(Panel &p) {
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    // The last item is now the inner group, so its lower edge is the end of the content, whatever
    // was drawn in the panel.
    const float bottom = ImGui::GetItemRectMax().y + kPad;
    ImGui::SetCursorScreenPos({p.start.x, bottom});
    // An empty item as wide as the panel, placed below the bottom padding. It stretches the outer
    // group to the frame's full size; without it a panel with short content would count as
    // narrower, and its neighbour would be drawn over it.
    ImGui::Dummy({p.width, 0});
    ImGui::EndGroup();
    // Channel 0 is painted before channel 1 once merged, which puts the fill behind content that
    // was submitted earlier.
    p.dl->ChannelsSetCurrent(0);
    const ImVec2 end = {p.start.x + p.width, bottom};
    p.dl->AddRectFilled(p.start, end, ImGui::GetColorU32(kPanel), 8);
    p.dl->AddRect(p.start, end, ImGui::GetColorU32(kPanelEdge), 8);
    p.dl->ChannelsMerge();
}

ImVec4 verdict_colour(const std::string &state) {
    if (state == "ok") return kOk;
    if (state == "warn") return kWarn;
    if (state == "bad") return kBad;
    // Covers "none" and any state not listed above.
    return kMuted;
}

// A check mark or a cross in a small square, then the check's name; with no
// disc there is nothing to fail, and the crosses stay grey.
void check(bool ok, const char *name, bool judged) {
    const float s = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // Reserves the square in the layout; the box and the mark are then drawn over it by hand and
    // take no space themselves.
    ImGui::Dummy({s, s});
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImU32 c = ImGui::GetColorU32(ok ? kOk : judged ? kBad : kMuted);
    dl->AddRect(p, p + ImVec2(s, s), c, 3, 0, 1.5f);
    if (ok) {
        ImGui::RenderCheckMark(dl, p + ImVec2(3, 3), c, s - 6);
    } else {
        dl->AddLine(p + ImVec2(5, 5), p + ImVec2(s - 5, s - 5), c, 2);
        dl->AddLine(p + ImVec2(s - 5, 5), p + ImVec2(5, s - 5), c, 2);
    }
    ImGui::SameLine();
    text(name, ok ? kText : kMuted);
}

// ---- Dashboard ----

void bios_panel(LauncherState &st, float width) {
    LauncherModel &m = st.model;
    Panel p = begin_panel("BIOS", width);
    row_label("BIOS image");
    value_column(p.x0);
    ImGui::BeginGroup();
    // Stops the path 130 short of the content's right edge: 120 for the button and 10 of space.
    // The panel's own wrap position is back in force after the pop.
    ImGui::PushTextWrapPos(p.x0 + width - 2 * kPad - 130);
    // An empty path gets a placeholder, so the row is not left blank.
    text_wrapped(m.bios_path.empty() ? std::string("\xE2\x80\x94") : m.bios_path);
    ImGui::PopTextWrapPos();
    ImGui::EndGroup();
    at_x(p.x0 + width - 2 * kPad - 120);
    if (button("browse_bios", "Browse...", {120, 0})) psx_launcher_dispatch(st, "browse_bios", nullptr, 0);
    end_panel(p);
}

void disc_panel(LauncherState &st, float width) {
    LauncherModel &m = st.model;
    Panel p = begin_panel("Disc", width);
    // Pointers into the model, so no string is copied each frame. They are read in the loop,
    // before the button at the foot of the panel can dispatch an event.
    const std::pair<const char *, const std::string *> rows[] = {
        {"File", &m.disc_file}, {"Region", &m.disc_region}, {"Serial", &m.disc_serial}};
    for (const auto &[label, value] : rows) {
        row_label(label);
        value_column(p.x0);
        text_wrapped(*value);
    }
    ImGui::Dummy({0, 4});
    // Every state but "none" counts as judged, and a failed check is then red.
    const bool judged = m.verdict_state != "none";
    check(m.v_header, "ISO9660 header", judged);
    ImGui::SameLine(0, 28);
    check(m.v_crc, "Identity (serial / CRC-32)", judged);
    ImGui::SameLine(0, 28);
    check(m.v_verified, "Verified", judged);
    ImGui::Dummy({0, 6});

    // The verdict, with a stripe in its state's colour.
    const ImVec4 colour = verdict_colour(m.verdict_state);
    // The stripe's top is taken before the text and its bottom from the last item after it, so it
    // grows with a detail that wraps. An item added below the detail would lengthen the stripe.
    // The indent of 14 leaves 10 between the stripe, 4 wide, and the text.
    const ImVec2 top = ImGui::GetCursorScreenPos();
    ImGui::Indent(14);
    bold(m.verdict_title, colour);
    text_wrapped(m.verdict_detail, kMuted);
    ImGui::Unindent(14);
    ImGui::GetWindowDrawList()->AddRectFilled(top, {top.x + 4, ImGui::GetItemRectMax().y},
                                              ImGui::GetColorU32(colour), 2);
    ImGui::Dummy({0, 4});
    if (button("change_iso", "Change disc...", {160, 0})) psx_launcher_dispatch(st, "change_iso", nullptr, 0);
    end_panel(p);
}

void card_grid(const CardGrid &grid, float width) {
    // Fifteen cells with fourteen gaps fill the width exactly: 368 gives (368 - 56) / 15 = 20.8 a
    // cell.
    const float gap = 4, w = (width - gap * 14) / 15, h = 22;
    const ImVec2 p = ImGui::GetCursorScreenPos();
    ImDrawList *dl = ImGui::GetWindowDrawList();
    for (int i = 0; i < 15; i++) {
        const ImVec2 a = {p.x + i * (w + gap), p.y}, b = {a.x + w, p.y + h};
        // A set entry is drawn filled, an unset one as an outline.
        if (grid[static_cast<size_t>(i)]) dl->AddRectFilled(a, b, ImGui::GetColorU32(kAccent), 3);
        else dl->AddRect(a, b, ImGui::GetColorU32(kPanelEdge), 3, 0, 1.5f);
    }
    // The cells were only drawn, so this makes the layout move past them.
    ImGui::Dummy({width, h});
}

void card_panel(LauncherState &st, int slot, float width) {
    LauncherModel &m = st.model;
    // Slot 0 is the first card; any other value is handled as the second.
    const bool one = slot == 0;
    // Both cards use the same ids, such as "enable" and "browse", and the slot number keeps them
    // apart.
    ImGui::PushID(slot);
    Panel p = begin_panel(nullptr, width);
    ImGui::AlignTextToFramePadding();
    bold(one ? "Memory card 1" : "Memory card 2", kAccentHover);
    // Copied before the switch is drawn, so the word and the switch agree for the whole frame even
    // when a click dispatches a change.
    const bool enabled = one ? m.mc1_enabled : m.mc2_enabled;
    at_x(p.x0 + width - 2 * kPad - 130);
    ImGui::AlignTextToFramePadding();
    text(enabled ? "Enabled" : "Disabled", kMuted);
    // The switch's width, by the same factors as in toggle, subtracted so that it ends at the
    // content's right edge.
    at_x(p.x0 + width - 2 * kPad - ImGui::GetFrameHeight() * 0.8f * 1.9f);
    if (toggle("enable", enabled)) psx_launcher_dispatch(st, one ? "toggle_mc1" : "toggle_mc2", nullptr, 0);
    ImGui::Dummy({0, 2});

    const std::pair<const char *, const std::string *> rows[] = {{"Name", one ? &m.mc1_name : &m.mc2_name},
                                                                 {"Size", one ? &m.mc1_size : &m.mc2_size},
                                                                 {"Used", one ? &m.mc1_used : &m.mc2_used}};
    for (const auto &[label, value] : rows) {
        ImGui::AlignTextToFramePadding();
        text(label, kMuted);
        at_x(p.x0 + 90);
        text_wrapped(*value);
    }
    ImGui::Dummy({0, 4});
    card_grid(one ? m.mc1_grid : m.mc2_grid, width - 2 * kPad);
    ImGui::Dummy({0, 2});
    text_wrapped(one ? m.mc1_foot : m.mc2_foot, kMuted);
    ImGui::Dummy({0, 4});
    if (button("browse", "Browse...", {120, 0}))
        psx_launcher_dispatch(st, one ? "browse_mc1" : "browse_mc2", nullptr, 0);
    ImGui::SameLine();
    if (button("new", "New card...", {120, 0})) psx_launcher_dispatch(st, one ? "new_mc1" : "new_mc2", nullptr, 0);

    // The question appears only in the card whose slot is pending and makes its panel taller. It
    // is drawn on every frame until the pending slot in the model changes; the two buttons only
    // report the answer.
    if (m.new_card_pending_slot == slot) {
        ImGui::Dummy({0, 6});
        bold("Replace this file with a blank card?", kWarn);
        text_wrapped(m.new_card_pending_path);
        text_wrapped("Every save on it will be lost.", kMuted);
        if (button("replace", "Replace", {120, 0}, Look::danger)) psx_launcher_confirm_new_card(st);
        ImGui::SameLine();
        if (button("keep", "Keep it", {120, 0})) psx_launcher_cancel_new_card(st);
    }
    end_panel(p);
    ImGui::PopID();
}

void dashboard(LauncherState &st, float width) {
    bios_panel(st, width);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    disc_panel(st, width);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    // Two halves and one gap make up the full width: 1000 gives 492 + 16 + 492.
    const float half = (width - kGap) * 0.5f;
    card_panel(st, 0, half);
    ImGui::SameLine(0, kGap);
    card_panel(st, 1, half);
}

// ---- Settings ----

// A setting whose value cycles: the current label on a button.
void cycle_row(LauncherState &st, float x0, const char *label, const char *event, const std::string &value) {
    // The event name also serves as the widget id, so the value on the button can change freely,
    // but no two rows in the same id scope may share an event.
    row_label(label);
    value_column(x0);
    if (button(event, value, {220, 0})) psx_launcher_dispatch(st, event, nullptr, 0);
}

void toggle_row(LauncherState &st, float x0, const char *label, const char *event, bool on) {
    row_label(label);
    value_column(x0);
    // The state came in by value, so after a click the word beside the switch still shows the old
    // state and the next frame shows the new one.
    if (toggle(event, on)) psx_launcher_dispatch(st, event, nullptr, 0);
    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    text(on ? "On" : "Off", kMuted);
}

// Keeps the popup in step with show_skip_modal, which is the authority on whether it should be
// open. It has to run on every frame of the page, as a popup stays up only while it is submitted.
// ImGui finds it by its title, so the title must be the same in all three places.
void skip_modal(LauncherState &st) {
    LauncherModel &m = st.model;
    // Opens it once, when the flag is set and the popup is not up yet.
    if (m.show_skip_modal && !ImGui::IsPopupOpen("Skip the launcher?")) ImGui::OpenPopup("Skip the launcher?");
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of one half centres the popup, and ImGuiCond_Always does so again every frame, so
    // it follows a change of display size.
    ImGui::SetNextWindowPos({display.x * 0.5f, display.y * 0.5f}, ImGuiCond_Always, {0.5f, 0.5f});
    // At most 520 wide with 20 free on each side, so a display 500 wide gives 460. A height of 0
    // lets ImGui fit the content.
    ImGui::SetNextWindowSize({std::min(520.0f, display.x - 40), 0});
    // Begin reads the padding, and the theme's is zero, so it is pushed around that one call. The
    // pop comes before the early return to keep the style stack balanced.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24, 20});
    const bool open =
        ImGui::BeginPopupModal("Skip the launcher?", nullptr, ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove);
    ImGui::PopStyleVar();
    // EndPopup may be called only when the popup did open.
    if (!open) return;
    // The flag was cleared by something other than the buttons below, so the popup follows it.
    if (!m.show_skip_modal) {
        ImGui::CloseCurrentPopup();
    } else {
        ImGui::PushTextWrapPos(0.0f);
        text("The game will start straight away next time.");
        text("Start the program with --launcher to see this screen again.", kMuted);
        ImGui::PopTextWrapPos();
        ImGui::Dummy({0, 6});
        if (button("skip_confirm", "Skip it", {140, 0}, Look::accent)) {
            psx_launcher_dispatch(st, "skip_modal_confirm", nullptr, 0);
            // Closes the popup at once, but the event's handler must clear show_skip_modal as
            // well, or the test at the top opens it again on the next frame.
            ImGui::CloseCurrentPopup();
        }
        ImGui::SameLine();
        if (button("skip_cancel", "Keep showing it", {160, 0})) {
            psx_launcher_dispatch(st, "skip_modal_cancel", nullptr, 0);
            ImGui::CloseCurrentPopup();
        }
    }
    ImGui::EndPopup();
}

void settings_page(LauncherState &st, float width) {
    LauncherModel &m = st.model;
    // From 860 up the panels stand in two columns: 860 gives two of 422, while 859 gives one of
    // the full width.
    const bool two = width >= 860;
    const float col = two ? (width - kGap) * 0.5f : width;

    // Each column is a group, so the three panels on the right stack beside the Video panel as one
    // item.
    ImGui::BeginGroup();
    Panel v = begin_panel("Video", col);
    cycle_row(st, v.x0, "Renderer", "cycle_renderer", m.renderer_label);
    cycle_row(st, v.x0, "Supersampling", "cycle_ss", std::to_string(m.supersampling) + kMul);
    toggle_row(st, v.x0, "Antialiasing", "toggle_aa", m.antialiasing);
    cycle_row(st, v.x0, "Texture filter", "cycle_texfilter", m.texfilter_label);
    cycle_row(st, v.x0, "CRT model", "cycle_crt", m.crt_label);
    cycle_row(st, v.x0, "Aspect ratio", "cycle_aspect", m.aspect_label);
    if (m.ws_eligible) toggle_row(st, v.x0, "Widescreen", "toggle_widescreen", m.widescreen);
    cycle_row(st, v.x0, "Window size", "cycle_winsize", m.winsize_label);
    toggle_row(st, v.x0, "Fullscreen", "toggle_fullscreen", m.fullscreen);
    end_panel(v);
    ImGui::EndGroup();
    if (two) ImGui::SameLine(0, kGap);
    else ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});

    ImGui::BeginGroup();
    Panel a = begin_panel("Sound", col);
    toggle_row(st, a.x0, "SPU float mix", "toggle_spu", m.spu_hq);
    end_panel(a);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    Panel l = begin_panel("Loading", col);
    toggle_row(st, l.x0, "Skip FMVs", "toggle_skip_fmv", m.auto_skip_fmv);
    toggle_row(st, l.x0, "Turbo loads", "toggle_turbo_loads", m.turbo_loads);
    end_panel(l);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    Panel s = begin_panel("Start-up", col);
    toggle_row(st, s.x0, "Skip launcher", "toggle_skip_launcher", m.skip_launcher);
    if (m.lang_menu) cycle_row(st, s.x0, "Language", "cycle_language", m.lang_label);
    end_panel(s);
    ImGui::EndGroup();
    // Called whatever the flag says, because the function also closes a popup whose flag has been
    // cleared.
    skip_modal(st);
}

// ---- Controls ----

void port_panel(LauncherState &st, int port, float width) {
    LauncherModel &m = st.model;
    const bool one = port == 0;
    // The two ports use the same widget ids; the port number keeps them apart.
    ImGui::PushID(port);
    Panel p = begin_panel(one ? "Port 1" : "Port 2", width);

    row_label("Device");
    value_column(p.x0);
    // Only "off" gives the grey dot and the muted status; any other value counts as on.
    const bool off = (one ? m.p1_dot : m.p2_dot) == "off";
    const float r = 6;
    // The dot is drawn by hand, centred on the row's height, and the Dummy below reserves its
    // room.
    const ImVec2 dot = ImGui::GetCursorScreenPos() + ImVec2(r, ImGui::GetFrameHeight() * 0.5f);
    ImGui::GetWindowDrawList()->AddCircleFilled(dot, r, ImGui::GetColorU32(off ? kMuted : kOk));
    ImGui::Dummy({2 * r + 4, ImGui::GetFrameHeight()});
    ImGui::SameLine();
    const float menu_w = width - 2 * kPad - kLabelCol - 2 * r - 12;
    // Event arguments go as a pointer and a count, so the value needs a variable that lives
    // through the call.
    const int32_t port_arg = port;
    if (button("device", one ? m.p1_dev_label : m.p2_dev_label, {menu_w, 0}))
        psx_launcher_dispatch(st, "open_dd", &port_arg, 1);

    // The device menu, open under the button.
    if (m.dd_open == (one ? "p1" : "p2")) {
        // The menu is drawn inside the panel and not as a popup, so the panel grows while it is
        // open. dd_open is a single string, so at most one port's menu shows at a time. An index
        // that matches no device highlights nothing.
        const int32_t chosen = one ? m.p1_device_index : m.p2_device_index;
        for (size_t i = 0; i < st.devices.size(); i++) {
            // The options all use the id "opt", and the index tells them apart even when two
            // devices have the same label.
            ImGui::PushID(static_cast<int>(i));
            ImGui::SetCursorPosX(p.x0 + kLabelCol + 2 * r + 12);
            // Port first, then the index in the list: the third device on port 2 is {1, 2}.
            const int32_t args[2] = {port, static_cast<int32_t>(i)};
            const bool here = static_cast<int32_t>(i) == chosen;
            if (button("opt", st.devices[i].label, {menu_w, 0}, here ? Look::accent : Look::chip)) {
                psx_launcher_dispatch(st, "pick_device", args, 2);
                // The break skips the PopID at the end of the loop, so the id is popped here too.
                ImGui::PopID();
                break;  // the list may have changed under us
            }
            ImGui::PopID();
        }
    }
    row_label("Status");
    value_column(p.x0);
    text_wrapped(one ? m.p1_status : m.p2_status, off ? kMuted : kText);

    row_label("Pad mode");
    value_column(p.x0);
    const int32_t mode = one ? m.p1_mode : m.p2_mode;
    if (m.mode_selectable) {
        // The numbers are the mode values sent with the event, and the table's order is the order
        // on screen, which is why 0 comes last.
        const std::pair<int32_t, const char *> modes[] = {{1, "Analog"}, {2, "Digital"}, {0, "Hybrid"}};
        const float room = width - 2 * kPad - kLabelCol - 12;
        // The 12 taken off the room above is for two gaps of 6. A panel 492 wide has room for 298,
        // and a third of that is over 88, so the buttons stay at 88; at 400 the room is 206 and
        // three buttons shrink to about 68.
        const float bw = std::min(88.0f, room / (m.allow_hybrid ? 3.0f : 2.0f));
        bool first = true;
        for (const auto &[value, name] : modes) {
            if (value == 0 && !m.allow_hybrid) continue;
            if (!first) ImGui::SameLine(0, 6);
            first = false;
            // The address points into the table above, which outlives the call.
            if (button(name, name, {bw, 0}, mode == value ? Look::accent : Look::plain))
                psx_launcher_dispatch(st, one ? "set_mode_p1" : "set_mode_p2", &value, 1);
        }
    } else {
        ImGui::AlignTextToFramePadding();
        // Without a choice the mode is shown as plain text, with nothing to click.
        text_wrapped(std::string(psx_launcher_mode_text(mode)) + " (set by the game)", kMuted);
    }
    end_panel(p);
    ImGui::PopID();
}

void keys_panel(LauncherState &st, float width) {
    LauncherModel &m = st.model;
    Panel p = begin_panel("Keyboard", width);
    row_label("Editing");
    value_column(p.x0);
    // cfg_player counts from zero, while the labels and event names count from one.
    if (button("cfg_player_1", "Player 1", {110, 0}, m.cfg_player == 0 ? Look::accent : Look::plain))
        psx_launcher_dispatch(st, "cfg_player_1", nullptr, 0);
    ImGui::SameLine(0, 6);
    if (button("cfg_player_2", "Player 2", {110, 0}, m.cfg_player == 1 ? Look::accent : Look::plain))
        psx_launcher_dispatch(st, "cfg_player_2", nullptr, 0);
    at_x(p.x0 + width - 2 * kPad - 170);
    if (button("rebind_reset", "Reset to defaults", {170, 0})) psx_launcher_dispatch(st, "rebind_reset", nullptr, 0);
    ImGui::Dummy({0, 2});
    text(st.capture.capture_active ? "Press a key to bind it; Escape cancels."
                                   : "Click a key to change it, then press the new key.",
         st.capture.capture_active ? kCapture : kMuted);
    ImGui::Dummy({0, 2});

    // Two actions a row: label, then its key chip.
    const float inner = width - 2 * kPad, cell = (inner - kGap) * 0.5f;
    // Label and chip share the cell equally. A panel 1000 wide has 968 inside, which makes two
    // cells of 476 with 16 between them, and label and chip of 238 each.
    const float label_w = cell * 0.5f, chip_w = cell - label_w;
    const int count = psx_input_keybinds_count();
    for (int a = 0; a < count; a++) {
        const float x = p.x0 + (a % 2 ? cell + kGap : 0);
        // Even actions start a row and odd ones continue it, so an odd count leaves the last row
        // half empty.
        if (a % 2) ImGui::SameLine();
        ImGui::SetCursorPosX(x);
        ImGui::AlignTextToFramePadding();
        text(psx_input_keybinds_action_label(a), kMuted);
        ImGui::SameLine();
        ImGui::SetCursorPosX(x + label_w);
        // At most one chip is highlighted, as the capture holds a single action.
        const bool capturing = st.capture.capture_active && st.capture.capture_action == a;
        // Built from the action's name and not from the chip's text, which changes with the
        // binding and would change the widget's id with it.
        const std::string id = std::string("kb-") + psx_input_keybinds_action_name(a);
        ImGui::PushID(id.c_str());
        if (button("chip", psx_launcher_chip_text(st, a), {chip_w, 0}, capturing ? Look::chip_capture : Look::chip))
            psx_launcher_on_chip_click(st, a);
        ImGui::PopID();
    }
    end_panel(p);
}

void controls_page(LauncherState &st, float width) {
    LauncherModel &m = st.model;
    const float half = (width - kGap) * 0.5f;
    port_panel(st, 0, half);
    ImGui::SameLine(0, kGap);
    port_panel(st, 1, half);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    Panel d = begin_panel("Analog stick", width);
    row_label("Dead zone");
    value_column(d.x0);
    const std::string pct = std::to_string(m.deadzone_pct) + " %";
    if (button("cycle_deadzone", pct, {110, 0})) psx_launcher_dispatch(st, "cycle_deadzone", nullptr, 0);
    ImGui::SameLine(0, 12);
    // How much of the stick's travel is ignored.
    const float bar_w = width - 2 * kPad - kLabelCol - 110 - 12, bar_h = 8;
    // Centres the thin bar on the height of the button beside it.
    const ImVec2 b = ImGui::GetCursorScreenPos() + ImVec2(0, (ImGui::GetFrameHeight() - bar_h) * 0.5f);
    ImDrawList *dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(b, b + ImVec2(bar_w, bar_h), ImGui::GetColorU32(kButton), 4);
    // The percentage is used directly as a share of the bar, so 25 on a bar 400 wide fills 100. It
    // is expected to lie between 0 and 100, as the width is not clamped here.
    dl->AddRectFilled(b, b + ImVec2(bar_w * static_cast<float>(m.deadzone_pct) / 100.0f, bar_h),
                      ImGui::GetColorU32(kAccent), 4);
    ImGui::Dummy({bar_w, ImGui::GetFrameHeight()});
    end_panel(d);
    ImGui::Dummy({0, kGap - ImGui::GetStyle().ItemSpacing.y});
    keys_panel(st, width);
}

// ---- Frame ----

void header(LauncherState &st, float width) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    // The window's corner in screen coordinates; everything in the header is placed from it by
    // hand, outside the normal layout.
    const ImVec2 o = ImGui::GetWindowPos();
    dl->AddRectFilled(o, o + ImVec2(width, kHeaderH), ImGui::GetColorU32(kBar));
    dl->AddLine(o + ImVec2(0, kHeaderH), o + ImVec2(width, kHeaderH), ImGui::GetColorU32(kPanelEdge));

    const struct {
        const char *view, *event, *label;
    } tabs[] = {{"dashboard", "show_dashboard", "Dashboard"},
                {"settings", "show_settings", "Settings"},
                {"controls", "show_controls", "Controls"}};
    // The 3 is the number of entries in the table above and also the loop's limit below; a new tab
    // has to change all of them.
    const float tab_w = 130, tabs_w = tab_w * 3;
    // The name takes what the tabs leave, and is clipped, not overlapped.
    ImGui::PushFont(s_fonts->title);
    const std::string name = st.game_name();
    const ImVec2 ts = ImGui::CalcTextSize(name.data(), name.data() + name.size());
    const ImVec2 a = o + ImVec2(24, (kHeaderH - ts.y) * 0.5f);
    // In a window 1280 wide the name may run from 24 to 850, and the tabs start at 874, which
    // leaves 24 between them.
    const ImVec2 b = {o.x + width - tabs_w - 40, a.y + ts.y};
    ImGui::RenderTextEllipsis(dl, a, b, b.x, b.x, name.data(), name.data() + name.size(), &ts);
    ImGui::PopFont();
    // Notes the narrower of the text and its room, so a shortened name is not recorded as reaching
    // under the tabs.
    note(name, a, {std::min(b.x, a.x + ts.x), b.y});

    ImGui::PushFont(s_fonts->bold);
    for (int i = 0; i < 3; i++) {
        ImGui::SetCursorScreenPos(o + ImVec2(width - tabs_w - 16 + tab_w * i, 0));
        // A view that matches no tab leaves them all unmarked, although the page drawn is then the
        // dashboard.
        const bool on = st.model.view == tabs[i].view;
        if (button(tabs[i].event, tabs[i].label, {tab_w, kHeaderH}, on ? Look::tab_on : Look::tab))
            psx_launcher_dispatch(st, tabs[i].event, nullptr, 0);
    }
    ImGui::PopFont();
}

constexpr float kFooterButtonW = 150, kFooterButtonH = 42;

// Room left of the two buttons for why no file dialog came up.
float message_width(float width) { return std::max(120.0f, width - 2 * kFooterButtonW - 84); }

// The footer grows to hold that message.
float footer_height(const LauncherState &st, float width) {
    const std::string &msg = st.model.chooser_message;
    if (msg.empty()) return kFooterH;
    // Wraps at the width footer uses, and must be measured in the font the message is drawn in, or
    // the height would not fit. The 24 added below is 12 above and 12 under the text, matching the
    // offset in footer.
    const ImVec2 ts = ImGui::CalcTextSize(msg.data(), msg.data() + msg.size(), false, message_width(width));
    return std::max(kFooterH, ts.y + 24);
}

// Takes the height from the caller instead of measuring again, so that its top edge meets the
// bottom of the page area.
void footer(LauncherState &st, float width, float height, float footer_h) {
    ImDrawList *dl = ImGui::GetWindowDrawList();
    const ImVec2 o = ImGui::GetWindowPos() + ImVec2(0, height - footer_h);
    dl->AddRectFilled(o, o + ImVec2(width, footer_h), ImGui::GetColorU32(kBar));
    dl->AddLine(o, o + ImVec2(width, 0), ImGui::GetColorU32(kPanelEdge));
    const float bw = kFooterButtonW, bh = kFooterButtonH, y = (footer_h - bh) * 0.5f;
    if (!st.model.chooser_message.empty()) {
        ImGui::SetCursorScreenPos(o + ImVec2(24, 12));
        // In a window 1280 wide the message gets 896, from 24 to 920, and Quit starts at 944.
        ImGui::PushTextWrapPos(24 + message_width(width));
        text_wrapped(st.model.chooser_message, kWarn);
        ImGui::PopTextWrapPos();
    }
    // Both buttons are placed from the right edge: at 1280 Quit spans 944 to 1094 and Launch 1106
    // to 1256, with 12 between them and 24 of margin.
    ImGui::SetCursorScreenPos(o + ImVec2(width - 2 * bw - 36, y));
    if (button("quit", "Quit", {bw, bh})) psx_launcher_dispatch(st, "quit", nullptr, 0);
    ImGui::SetCursorScreenPos(o + ImVec2(width - bw - 24, y));
    ImGui::PushFont(s_fonts->bold);
    if (button("launch", "Launch", {bw, bh}, Look::accent)) psx_launcher_dispatch(st, "launch", nullptr, 0);
    ImGui::PopFont();
}

}  // namespace

// Hands out the colour to clear the frame with. The theme makes the window backgrounds
// transparent, so this colour is what shows between the panels.
void psx_launcher_background(float rgb[3]) {
    rgb[0] = kBg.x, rgb[1] = kBg.y, rgb[2] = kBg.z;
}

void psx_launcher_apply_theme(void) {
    ImGuiStyle &s = ImGui::GetStyle();
    // Starts from ImGui's defaults, so applying the theme again gives the same result whatever was
    // set before.
    s = ImGuiStyle();
    ImGui::StyleColorsDark(&s);
    // The header and footer reach the window's edges. The page and the popup push a padding of
    // their own.
    s.WindowPadding = {0, 0};
    s.WindowRounding = 0;
    s.WindowBorderSize = 0;
    s.FramePadding = {12, 8};
    s.FrameRounding = 6;
    // The vertical part is subtracted from kGap to size the spacers between panels, 16 - 8 = 8, so
    // it should not grow beyond kGap.
    s.ItemSpacing = {10, 8};
    s.PopupRounding = 8;
    s.PopupBorderSize = 1;
    s.ScrollbarSize = 14;
    s.ScrollbarRounding = 7;
    // Lines from geometry, not from the atlas: it is sampled nearest.
    s.AntiAliasedLinesUseTex = false;
    // The screen's background is the frame's clear: a window-sized blended
    // quad costs a software rasteriser more than the rest of the frame.
    s.Colors[ImGuiCol_WindowBg] = {0, 0, 0, 0};
    s.Colors[ImGuiCol_ChildBg] = {0, 0, 0, 0};
    s.Colors[ImGuiCol_PopupBg] = kPanel;
    s.Colors[ImGuiCol_Border] = kPanelEdge;
    s.Colors[ImGuiCol_Text] = kText;
    s.Colors[ImGuiCol_TitleBg] = kBar;
    s.Colors[ImGuiCol_TitleBgActive] = kBar;
    s.Colors[ImGuiCol_ModalWindowDimBg] = {0, 0, 0, 0.55f};
    s.Colors[ImGuiCol_ScrollbarBg] = {0, 0, 0, 0};
    s.Colors[ImGuiCol_ScrollbarGrab] = kButton;
    s.Colors[ImGuiCol_ScrollbarGrabHovered] = kButtonHover;
    s.Colors[ImGuiCol_ScrollbarGrabActive] = kAccent;
    s.Colors[ImGuiCol_CheckMark] = kOk;
}

// Draws one frame and must be called between ImGui's NewFrame and Render. Clicks are dispatched
// while drawing, so the model can change partway, and what is drawn later in the same frame sees
// the new state. texts may be null; otherwise every noted text is appended, and the list is not
// cleared here.
void psx_launcher_draw_pages(LauncherState &st, const LauncherFonts &fonts, std::vector<LauncherDrawnText> *texts) {
    s_texts = texts;
    s_fonts = &fonts;
    const ImVec2 size = ImGui::GetIO().DisplaySize;
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize(size);
    const ImGuiWindowFlags fixed = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus;
    // End is called whatever Begin returns, as ImGui requires for windows.
    ImGui::Begin("##launcher", nullptr, fixed);
    header(st, size.x);

    // The page scrolls between the header and the footer.
    ImGui::SetCursorPos({0, kHeaderH + 1});
    // The outer window has no padding, so the page's is pushed for BeginChild, which reads it, and
    // popped straight after so that nothing inside inherits it. A child without a border ignores
    // padding unless ImGuiWindowFlags_AlwaysUseWindowPadding is given.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {24, 20});
    // Measured once, before the page, because the page's height depends on it. footer gets the
    // same value, so the two stay adjacent even if an event in the page changes the message.
    const float footer_h = footer_height(st, size.x);
    // At 720 high with the usual footer the page gets 720 - 64 - 68 - 1 = 587. The floor of 1
    // matters in a tiny window, because BeginChild reads zero and negative sizes as relative to
    // the space left.
    ImGui::BeginChild("page", {size.x, std::max(1.0f, size.y - kHeaderH - footer_h - 1)}, false,
                      ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    // What remains after the padding and, when there is one, the scrollbar. The floor keeps the
    // subtractions in the panels from starting at almost nothing.
    const float width = std::max(200.0f, ImGui::GetContentRegionAvail().x);
    if (st.model.view == "settings") settings_page(st, width);
    else if (st.model.view == "controls") controls_page(st, width);
    else dashboard(st, width);
    ImGui::Dummy({0, 4});
    // Must be called whatever BeginChild returned, and before footer, which places itself from the
    // outer window's position.
    ImGui::EndChild();

    footer(st, size.x, size.y, footer_h);
    ImGui::End();
    // The list belongs to the caller and may be gone after the return, so the pointer is dropped
    // and note does nothing until the next draw.
    s_texts = nullptr;
}
