// In-game text translation: the tables. Every "*.toml" file in the
// "translations" folder beside the game holds up to four arrays ("entry",
// "glyph_label", "vram_patch", "msg_sep"); the loader turns them into the
// text map and the patch lists for the current language. Files load in
// byte order of their names, so when two give the same source the later
// name wins on every machine. A file that cannot be read is skipped, a
// record whose keys have the wrong type takes defaults or is dropped.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <toml.hpp>

#include "xlate/xlate_state.h"

// Holds the translation state the hooks share and fills it from the table files. psx_xlate_init
// and psx_xlate_set_language settle the language and call psx_xlate_load_tables with
// g_psx_xlate_mutex held. Each load is a full rebuild: the containers are emptied, every file's
// records pass through the load_ functions, and only then are the counts and the apply flag
// stored. Captures outlive a reload; just their translated mark is worked out again.
uint8_t g_psx_xlate_apply = 0;
uint8_t g_psx_xlate_capture_on = 1;
uint8_t g_psx_xlate_live = 1;

std::string g_psx_xlate_language = "en";
std::string g_psx_xlate_dir;
std::mutex g_psx_xlate_mutex;
std::unordered_map<uint64_t, XlateTextEntry> g_psx_xlate_text_map;
std::vector<XlateInplaceMessage> g_psx_xlate_inplace;
std::vector<XlateGlyphLabel> g_psx_xlate_glyphs;
std::vector<XlateVramPatch> g_psx_xlate_vram_patches;
std::vector<XlateMsgSep> g_psx_xlate_seps;
int32_t g_psx_xlate_glyph_pending = 0;
int32_t g_psx_xlate_inplace_pending = 0;
int32_t g_psx_xlate_sep_pending = 0;
int32_t g_psx_xlate_vram_patch_count = 0;

// The call hook's records (xlate_call.cpp), kept here with the other state so
// that the flags alone never pull the hook in.
std::unordered_map<uint64_t, XlateCapture> g_psx_xlate_captures;
uint32_t g_psx_xlate_recent[XLATE_RECENT];
uint32_t g_psx_xlate_recent_index = 0;
uint64_t g_psx_xlate_calls = 0;
uint64_t g_psx_xlate_hits = 0;

namespace fs = std::filesystem;

namespace {

// Has to run after either flag is stored, since it reads both back. With apply off and capture on
// the result is still 1, so calls keep being examined for recording.
void refresh_live() {
    const uint8_t live = __atomic_load_n(&g_psx_xlate_apply, __ATOMIC_RELAXED) |
                         __atomic_load_n(&g_psx_xlate_capture_on, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_live, live ? 1 : 0, __ATOMIC_RELEASE);
}

// The empty code, "jp" and "off" load only the text entries (so captures can
// still be marked translated) and never apply anything.
bool apply_off_language(const std::string &lang) { return lang.empty() || lang == "jp" || lang == "off"; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

const toml::value *find(const toml::table &t, const std::string &key) {
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

// A missing key and a value of another type both return false and leave *out alone. get_int does
// the same, so callers can preset a default and ignore the result.
bool get_string(const toml::table &t, const std::string &key, std::string *out) {
    const toml::value *v = find(t, key);
    if (!v || !v->is_string()) return false;
    *out = v->as_string().str;
    return true;
}

bool get_int(const toml::table &t, const std::string &key, int64_t *out) {
    const toml::value *v = find(t, key);
    if (!v || !v->is_integer()) return false;
    *out = v->as_integer();
    return true;
}

// The text for the current language, else "en" only when the language's key
// is absent (present but empty does not fall back).
std::string pick_text(const toml::table &t, const std::string &lang, const char *suffix) {
    // With lang "fr" and an empty suffix this tries the key "fr", then "en". A value that is not a
    // string counts as absent.
    std::string s;
    if (get_string(t, lang + suffix, &s)) return s;
    if (get_string(t, std::string("en") + suffix, &s)) return s;
    return std::string();
}

// Succeeds on an empty string too. A present but empty "fr_hex" therefore hides "en_hex", and the
// pixel count test in load_vram_patch then drops the patch.
bool pick_pixels_present(const toml::table &t, const std::string &lang, std::string *hex) {
    if (get_string(t, lang + "_hex", hex)) return true;
    return get_string(t, "en_hex", hex);
}

// Pixels are little-endian byte pairs: "1F7C" gives 0x7C1F. Bad hex or an odd number of bytes
// gives an empty list, which the caller's size test rejects.
std::vector<uint16_t> parse_pixels(const std::string &hex) {
    const std::vector<uint8_t> b = psx_xlate_parse_hex(hex);
    std::vector<uint16_t> px;
    if (b.empty() || (b.size() & 1)) return px;
    px.reserve(b.size() / 2);
    for (size_t i = 0; i < b.size(); i += 2) px.push_back((uint16_t)(b[i] | (b[i + 1] << 8)));
    return px;
}

// A missing or unknown "term" means NUL, so a misspelt value does not drop the record.
int32_t parse_mode(const toml::table &t) {
    std::string s;
    if (!get_string(t, "term", &s)) return XLATE_TERM_NUL;
    if (s == "ffff" || s == "FFFF") return XLATE_TERM_FFFF;
    if (s == "none") return XLATE_TERM_NONE;
    return XLATE_TERM_NUL;
}

// Each array's elements that are tables, skipping everything else.
template <typename F>
void for_each_table(const toml::table &root, const char *name, F f) {
    const toml::value *arr = find(root, name);
    if (!arr || !arr->is_array()) return;
    for (const toml::value &e : arr->as_array())
        if (e.is_table()) f(e.as_table());
}

struct LoadCounts {
    size_t entries = 0, files = 0;
};

// One record can feed two tables: the text map, keyed by the hash of its source bytes, and also
// the in-place list when it names a RAM address. Without a valid source or any text it is dropped
// before either is touched.
void load_entry(const toml::table &t, const std::string &lang, LoadCounts &n) {
    std::string hex;
    if (!get_string(t, "src_hex", &hex)) return;
    std::vector<uint8_t> src = psx_xlate_parse_hex(hex);
    if (src.empty()) return;
    std::string text = pick_text(t, lang, "");
    if (text.empty()) return;
    const int32_t mode = parse_mode(t);
    int64_t ram = 0;
    // This copies src and text, so it must stay ahead of the move into the map below.
    if (get_int(t, "ram_addr", &ram) && (uint32_t)ram != 0)
        g_psx_xlate_inplace.push_back({(uint32_t)ram, src, text, mode, 0});
    // A later record with the same source reuses this slot and overwrites it. The in-place list
    // has no such merging, and n.entries counts both records.
    XlateTextEntry &e = g_psx_xlate_text_map[psx_xlate_source_hash(src.data(), src.size())];
    e.text = std::move(text);
    e.mode = mode;
    n.entries++;
}

void load_glyph(const toml::table &t, const std::string &lang) {
    int64_t addr = 0;
    std::string hex;
    if (!get_int(t, "addr", &addr) || !get_string(t, "src_hex", &hex)) return;
    std::vector<uint8_t> src = psx_xlate_parse_hex(hex);
    std::string text = pick_text(t, lang, "");
    int64_t width = (int64_t)src.size();
    // Without a "width" key the width stays at the source length. A 6-byte source thus gets 6, and
    // an explicit width of 4 is rejected below.
    get_int(t, "width", &width);
    const uint32_t w = (uint32_t)width;
    if (src.empty() || text.empty() || (uint32_t)addr == 0 || w == 0 || w < src.size()) return;
    g_psx_xlate_glyphs.push_back({(uint32_t)addr, w, std::move(src), std::move(text), 0});
}

void load_vram_patch(const toml::table &t, const std::string &lang) {
    // Ranges are tested on the file's 64-bit integers, then narrowed: a
    // value past 32 bits must not wrap into the screen.
    int64_t x = -1, y = -1, w = 0, h = 0;
    get_int(t, "x", &x);
    get_int(t, "y", &y);
    get_int(t, "w", &w);
    get_int(t, "h", &h);
    std::string src_hex, rep_hex;
    if (!get_string(t, "src_hex", &src_hex)) return;
    // The missing-key defaults (-1 and 0) fail here as well. Each value is bounded before the sums
    // are formed, so x + w and y + h cannot overflow. With x = 1000, w = 24 just fits and w = 25
    // is refused.
    if (x < 0 || y < 0 || w < 1 || h < 1 || x > 1024 || y > 512 || w > 1024 || h > 512 || x + w > 1024 ||
        y + h > 512)
        return;
    if (!pick_pixels_present(t, lang, &rep_hex)) return;
    XlateVramPatch p;
    p.x = (int32_t)x;
    p.y = (int32_t)y;
    p.w = (int32_t)w;
    p.h = (int32_t)h;
    p.expected = parse_pixels(src_hex);
    p.replacement = parse_pixels(rep_hex);
    const size_t n = (size_t)(w * h);
    // Both sides must cover the rectangle exactly: a 16 by 8 patch needs 128 pixels, which is 512
    // hex digits in each string.
    if (p.expected.size() != n || p.replacement.size() != n) return;
    g_psx_xlate_vram_patches.push_back(std::move(p));
}

void load_sep(const toml::table &t) {
    int64_t addr = 0;
    if (!get_int(t, "addr", &addr) || (uint32_t)addr == 0) return;
    g_psx_xlate_seps.push_back({(uint32_t)addr, 0});
}

bool is_table_file(const fs::directory_entry &e) {
    std::error_code ec;
    // A status error counts as not regular, so a broken link is skipped without an exception, as
    // is a folder named like a table.
    if (!fs::is_regular_file(fs::status(e.path(), ec))) return false;  // follows links
    return e.path().extension() == ".toml";
}

// Parses one file; false when it cannot be read or is not TOML.
bool parse_file(const fs::path &path, toml::value *out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    try {
        *out = toml::parse(in, path.string());
    } catch (...) {
        // Syntax errors arrive as exceptions; stopping them here lets the loader go on to the next
        // file.
        return false;
    }
    return out->is_table();
}

}  // namespace

void psx_xlate_store_apply(bool on) {
    // The release store makes table writes done before it visible to a thread that reads the flag
    // with acquire.
    __atomic_store_n(&g_psx_xlate_apply, (uint8_t)(on ? 1 : 0), __ATOMIC_RELEASE);
    refresh_live();
}

void psx_xlate_store_capture(bool on) {
    __atomic_store_n(&g_psx_xlate_capture_on, (uint8_t)(on ? 1 : 0), __ATOMIC_RELAXED);
    refresh_live();
}

uint64_t psx_xlate_source_hash(const uint8_t *bytes, size_t len) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < len; i++) {
        h ^= bytes[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// One bad digit voids the whole string, so separators or a 0x prefix give an empty result, which
// the callers treat as no data. Digits are taken in pairs and a last unpaired one is not read:
// "41424" gives 41 42.
std::vector<uint8_t> psx_xlate_parse_hex(const std::string &hex) {
    std::vector<uint8_t> out;
    if (hex.size() < 2) return out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return std::vector<uint8_t>();
        out.push_back((uint8_t)(hi << 4 | lo));
    }
    return out;
}

void psx_xlate_load_tables(void) {
    g_psx_xlate_text_map.clear();
    g_psx_xlate_glyphs.clear();
    g_psx_xlate_vram_patches.clear();
    g_psx_xlate_inplace.clear();
    g_psx_xlate_seps.clear();
    __atomic_store_n(&g_psx_xlate_glyph_pending, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_inplace_pending, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_sep_pending, 0, __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_vram_patch_count, 0, __ATOMIC_RELAXED);
    // Cleared before the early return below, so that no capture stays marked when there are no
    // tables.
    for (auto &kv : g_psx_xlate_captures) kv.second.translated = 0;

    std::error_code ec;
    if (g_psx_xlate_dir.empty() || !fs::exists(fs::path(g_psx_xlate_dir), ec)) {
        psx_xlate_store_apply(false);
        return;
    }
    const std::string lang = g_psx_xlate_language;
    const bool off = apply_off_language(lang);

    std::vector<fs::path> files;
    // An error while listing ends the loop without throwing, and the files found so far are still
    // loaded. Directory order is unspecified, hence the sort.
    for (fs::directory_iterator it(fs::path(g_psx_xlate_dir), ec), end; !ec && it != end; it.increment(ec))
        if (is_table_file(*it)) files.push_back(it->path());
    std::sort(files.begin(), files.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename().string() < b.filename().string(); });

    LoadCounts n;
    for (const fs::path &path : files) {
        toml::value doc;
        if (!parse_file(path, &doc)) continue;
        n.files++;
        const toml::table &root = doc.as_table();
        for_each_table(root, "entry", [&](const toml::table &t) { load_entry(t, lang, n); });
        if (off) continue;
        for_each_table(root, "glyph_label", [&](const toml::table &t) { load_glyph(t, lang); });
        for_each_table(root, "vram_patch", [&](const toml::table &t) { load_vram_patch(t, lang); });
        for_each_table(root, "msg_sep", [&](const toml::table &t) { load_sep(t); });
    }

    __atomic_store_n(&g_psx_xlate_glyph_pending, (int32_t)g_psx_xlate_glyphs.size(), __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_inplace_pending, (int32_t)g_psx_xlate_inplace.size(), __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_sep_pending, (int32_t)g_psx_xlate_seps.size(), __ATOMIC_RELAXED);
    __atomic_store_n(&g_psx_xlate_vram_patch_count, (int32_t)g_psx_xlate_vram_patches.size(), __ATOMIC_RELAXED);
    // The language has to be tested as well as the tables, because text entries are loaded even
    // when nothing may be applied.
    const bool apply = !off && (!g_psx_xlate_text_map.empty() || !g_psx_xlate_glyphs.empty() ||
                                !g_psx_xlate_vram_patches.empty() || !g_psx_xlate_inplace.empty() ||
                                !g_psx_xlate_seps.empty());
    psx_xlate_store_apply(apply);
    // Captures and the text map share the same hash key, so a lookup is enough to tell whether the
    // new language covers a capture.
    for (auto &kv : g_psx_xlate_captures) kv.second.translated = g_psx_xlate_text_map.count(kv.first) ? 1 : 0;

    std::fprintf(stderr,
                 "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
                 "in %s (lang=%s apply=%s)\n",
                 n.entries, g_psx_xlate_glyphs.size(), g_psx_xlate_vram_patches.size(), g_psx_xlate_inplace.size(),
                 n.files, g_psx_xlate_dir.c_str(), lang.c_str(), apply ? "on" : "off");
}

void psx_xlate_init(const char *base_dir, const char *language) {
    const char *env = std::getenv("PSX_LANG");
    // PSX_LANG beats the argument; when both are empty or null the current language stays.
    if (env && env[0]) g_psx_xlate_language = env;
    else if (language && language[0]) g_psx_xlate_language = language;
    // Without a base folder the path is left as it was, and if that is empty the load below just
    // turns apply off.
    if (base_dir && base_dir[0]) g_psx_xlate_dir = (fs::path(base_dir) / "translations").string();  // UTF-8 on this host
    const char *cap = std::getenv("PSX_XLATE_CAPTURE");
    if (cap && cap[0] == '0') psx_xlate_store_capture(false);
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    psx_xlate_load_tables();
}

void psx_xlate_set_language(const char *language) {
    const char *env = std::getenv("PSX_LANG");
    // PSX_LANG is read again, so a language picked later cannot override it. Unlike in
    // psx_xlate_init, a null language becomes the empty code, which turns apply off.
    const std::string code = (env && env[0]) ? env : (language ? language : "");
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    // Setting the same language again does not reread the files.
    if (code == g_psx_xlate_language) return;
    g_psx_xlate_language = code;
    psx_xlate_load_tables();
}
