// Configuration readers shared by the runtime and the static translator, so
// that both read one and the same "game.toml".
#include "frontend/config.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <toml.hpp>

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following a symlink, so a dangling link counts as present, and
// so does a directory. The error code overload keeps a failed lookup from throwing.
bool entry_exists(const fs::path &p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

// The path as given, made absolute against the current directory (not
// normalised, so messages show what the user typed).
fs::path absolute_of(const fs::path &p) {
    // When absolute() fails, the path is handed back as given instead of raising an error.
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    return ec ? p : abs;
}

// The / operator drops the base when the text is itself absolute: with base /work, "iso/a.bin"
// gives /work/iso/a.bin, while "/data/a.bin" stays as it is.
fs::path resolve(const fs::path &base, const std::string &text) {
    return absolute_of(base / fs::path(text));
}

// Only syntax errors are rewrapped, as a runtime_error naming the absolute path. Those from
// check_toml_shape are included, since it throws the library's own type. A failure to open the
// file passes through with the reader's message.
toml::value parse_document(const fs::path &abs) {
    try {
        return psx_config_parse_toml_file(abs);
    } catch (const toml::syntax_error &e) {
        throw std::runtime_error(fmt::format("TOML syntax error in {}: {}", abs.string(), e.what()));
    }
}

// The value must be a TOML string; a bare integer fails with the library's type error. An absent
// key throws too, so callers test optional keys first. The field argument serves only the error
// message.
uint32_t hex_key(const toml::value &table, const char *key, const std::string &field) {
    return psx_config_parse_hex(toml::find<std::string>(table, key), field);
}

// The stem of the executable text as written: its last component without a
// ".bin" or ".exe" ending; a text ending in a separator gives "".
std::string default_stem(const std::string &exe_text) {
    // "iso/MAIN.EXE" gives "MAIN": the directories go first, then the ending, and the case of the
    // rest is kept.
    return psx_config_strip_bin_suffix(fs::path(exe_text).filename().string());
}

// The whole of a regular file. Opened without blocking, so a FIFO in its place
// is refused instead of waiting for a writer forever.
}  // namespace

std::string psx_config_read_regular_file(const fs::path &p) {
    std::string text, why;
    // Zero means success; any other result becomes an exception carrying the reason left in why.
    if (psx_config_read_regular(p, &text, &why) != 0)
        throw std::runtime_error(fmt::format("cannot open {}: {}", p.string(), why));
    return text;
}

namespace {

// Range checks read the TOML integer as unsigned, so negative values fail;
// messages show the integer as written.
int64_t ranged(const toml::value &t, const char *key, uint64_t lo, uint64_t hi, const char *what) {
    const int64_t v = toml::find<toml::integer>(t, key);
    // Both bounds are inclusive. The check runs on all 64 bits, so callers may narrow the result
    // afterwards: 65536 given as a port is refused instead of wrapping to 0.
    if ((uint64_t)v < lo || (uint64_t)v > hi) throw std::runtime_error(fmt::format("{} out of range ({}..{}): {}", what, lo, hi, v));
    return v;
}

// One accepted spelling and the number stored for it. Several entries may share a number, as the
// vsync words do.
struct Word {
    const char *text;
    int32_t value;
};

// The value of an exactly matching word, or the message with the text as written.
template <size_t N>
int32_t word_of(const toml::value &t, const char *key, const Word (&words)[N], const char *message) {
    // The comparison is case-sensitive, so "OpenGL" is refused where "opengl" passes. The pad mode
    // parser, by contrast, folds case and has a fallback.
    const std::string text = toml::find<std::string>(t, key);
    for (const Word &w : words)
        if (text == w.text) return w.value;
    throw std::runtime_error(fmt::format("{}: {}", message, text));
}

// The set_if overloads leave out untouched when the key is absent, so a default, or a value from
// an earlier table, survives. A key of the wrong type throws.
void set_if(const toml::value &t, const char *key, bool &out) {
    if (t.contains(key)) out = toml::find<bool>(t, key);
}
void set_if(const toml::value &t, const char *key, std::string &out) {
    if (t.contains(key)) out = toml::find<std::string>(t, key);
}
// With the optional, an empty string in the file still counts as given.
void set_if(const toml::value &t, const char *key, std::optional<std::string> &out) {
    if (t.contains(key)) out = toml::find<std::string>(t, key);
}

// Appends in file order, without clearing out or dropping duplicates. One bad entry throws and
// ends the whole load.
void hex_list(const toml::value &t, const char *key, const std::string &field, std::vector<uint32_t> &out) {
    if (!t.contains(key)) return;
    for (const std::string &s : toml::find<std::vector<std::string>>(t, key)) out.push_back(psx_config_parse_hex(s, field));
}

// A table of the document, or null when absent; a name holding a non-table
// fails with the TOML library's type error.
const toml::value *table_of(const toml::value &t, const char *key) {
    if (!t.contains(key)) return nullptr;
    const toml::value &v = toml::find(t, key);
    (void)v.as_table();
    // The pointer leads into the document, so it may be used only while the parsed root is alive.
    return &v;
}

// The runtime sections of a loader, saying which tables go unread because
// the document has no [runtime].
RuntimeConfig runtime_of(const toml::value &root, const fs::path &base_dir, const std::string &where) {
    RuntimeConfig rc = psx_config_load_runtime_sections(root, base_dir);
    // These tables were skipped by the early return in psx_config_load_runtime_sections. A note on
    // stderr, rather than an exception, lets such a document still load.
    if (!root.contains("runtime")) {
        for (const char *name : {"video", "audio", "controller"})
            if (root.contains(name))
                std::fprintf(stderr, "corvane: %s: [%s] is read only with a [runtime] table\n", where.c_str(), name);
    }
    return rc;
}

}  // namespace

// Decodes each character from its lead byte: n is the number of continuation bytes, cp the bits
// gathered so far, and min the smallest code point that needs this length. E2 82 AC starts with n
// = 2 and cp = 2, grows to 130 and then to 0x20AC, which is above 0x800 and accepted. Empty text
// is valid.
bool psx_config_valid_utf8(const std::string &s) {
    const unsigned char *p = (const unsigned char *)s.data(), *end = p + s.size();
    while (p < end) {
        const unsigned c = *p;
        int n;
        uint32_t cp, min;
        if (c < 0x80) {
            p++;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1, cp = c & 0x1F, min = 0x80;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2, cp = c & 0x0F, min = 0x800;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3, cp = c & 0x07, min = 0x10000;
        } else {
            // Bytes 80..BF only continue a character, and F8..FF occur in none.
            return false;
        }
        // The sequence takes n + 1 bytes, so equality already means one is missing. The test has
        // to come before the loop reads p[i].
        if (end - p <= n) return false;
        for (int i = 1; i <= n; i++) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Refuses overlong forms, code points past the Unicode limit and surrogates: C0 80 decodes
        // to 0, below its min of 0x80, and ED A0 80 decodes to 0xD800.
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        p += n + 1;
    }
    return true;
}

namespace {

// The TOML library (3.7) reads out of bounds on a literal string holding bytes
// that are not UTF-8, and recurses once per nesting level and per dotted-key
// component, so a hostile file overflows the stack. A TOML document must be
// UTF-8 and ours nest a few levels: anything else is refused before parsing,
// as a syntax error with its line.
constexpr int kMaxNesting = 64;
// Counts the dots outside strings and comments, those of floating-point numbers included.
constexpr int kMaxDotsPerLine = 256;

// Runs two passes: the first checks UTF-8 line by line, the second walks a small state machine
// that knows just enough TOML to tell brackets and dots in plain text from those in strings and
// comments. It judges nothing else; an unclosed string or a stray bracket is left to the parser.
void check_toml_shape(const std::string &text, const std::string &where) {
    int line = 1;
    auto refuse = [&](const char *what) {
        throw toml::syntax_error(fmt::format("[error] {}: line {}: {}", where, line, what), toml::source_location());
    };
    size_t line_start = 0;
    for (size_t i = 0; i <= text.size(); i++) {
        // The loop runs one past the last byte so that a final line without a newline is checked
        // too. Splitting at newlines cannot cut a valid character, because the bytes of a
        // multi-byte one are all 0x80 or above.
        if (i == text.size() || text[i] == '\n') {
            if (!psx_config_valid_utf8(text.substr(line_start, i - line_start))) refuse("bytes that are not UTF-8");
            line_start = i + 1;
            line++;
        }
    }
    // The first pass left line at the end of the text, so the count starts over.
    line = 1;
    int depth = 0, dots = 0;
    enum { Plain, Comment, Basic, Literal, MlBasic, MlLiteral } state = Plain;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\n') {
            line++;
            // Only the dots start afresh on a new line; depth carries over, since an array may
            // span several lines.
            dots = 0;
            if (state == Comment) state = Plain;
            continue;
        }
        // True when three equal characters start here. Only the quote cases use it, to open or
        // close a multi-line string.
        const bool triple = i + 2 < text.size() && text[i + 1] == c && text[i + 2] == c;
        switch (state) {
        case Comment: break;
        case Basic:
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\') i++;
            else if (c == '"') state = Plain;
            break;
        case Literal:
            // Literal strings have no escapes, so a backslash needs no case here: 'C:\' ends at
            // its second quote.
            if (c == '\'') state = Plain;
            break;
        case MlBasic:
            // A backslash before a newline continues the line. The newline is not skipped but left
            // to the top of the loop, which has to count it.
            if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n') i++;
            else if (c == '"' && triple) state = Plain, i += 2;
            break;
        case MlLiteral:
            // The two extra steps, with the loop's own, pass all three quotes; otherwise the
            // second one would open a new string.
            if (c == '\'' && triple) state = Plain, i += 2;
            break;
        case Plain:
            if (c == '#') state = Comment;
            else if (c == '"') state = triple ? (i += 2, MlBasic) : Basic;
            else if (c == '\'') state = triple ? (i += 2, MlLiteral) : Literal;
            else if (c == '[' || c == '{') {
                // The count goes up before the test, so 64 open brackets pass and the 65th is
                // refused. An [[option]] header reaches 2 and falls back to 0.
                if (++depth > kMaxNesting) refuse("nested deeper than 64 levels");
            } else if (c == ']' || c == '}') {
                // Held at 0 on a surplus closing bracket, so that it cannot offset brackets opened
                // later.
                if (depth > 0) depth--;
            } else if (c == '.' && ++dots > kMaxDotsPerLine) {
                refuse("more than 256 dots on one line");
            }
            break;
        }
    }
}

}  // namespace

toml::value psx_config_parse_toml_file(const fs::path &path) {
    // The file is read once, and the same bytes are checked and then parsed, so a change on disk
    // in between cannot slip past the check.
    const std::string text = psx_config_read_regular_file(path);
    check_toml_shape(text, path.string());
    std::istringstream in(text);
    // The path is passed only as the name to show in parse errors; the data comes from the stream.
    return toml::parse(in, path.string());
}

// Accepts "W:H" with both numbers in 1..99 and a ratio from 4:3 to 32:9, both ends included. width
// and height are written only on success, so a refused text leaves the caller's values alone.
bool psx_config_parse_aspect(const std::string &text, int32_t &width, int32_t &height) {
    // The first colon splits, so "16:9:1" leaves "9:1" as the second half, where strtol stops at
    // the colon and the text is refused.
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) return false;
    long parts[2];
    const std::string halves[2] = {text.substr(0, colon), text.substr(colon + 1)};
    for (int i = 0; i < 2; i++) {
        // strtol reports overflow only through errno, so it is cleared first, and the caller's
        // value is put back before any return.
        const int saved = errno;
        errno = 0;
        char *end = nullptr;
        parts[i] = std::strtol(halves[i].c_str(), &end, 10);
        // An end pointer still at the start means no digits were found; a character left over
        // means trailing text, as in "9x".
        const bool bad = errno != 0 || end == halves[i].c_str() || *end != '\0';
        errno = saved;
        if (bad) return false;
    }
    const long w = parts[0], h = parts[1];
    if (w < 1 || w > 99 || h < 1 || h > 99) return false;
    // Cross-multiplied to stay in integers; the 1..99 check above keeps the products small. 16:9
    // passes with 48 >= 36 and 288 >= 144, 5:4 fails with 15 < 16, and 33:9 fails with 288 < 297.
    if (3 * w < 4 * h || 32 * h < 9 * w) return false;
    width = (int32_t)w;
    height = (int32_t)h;
    return true;
}

// Folds case in a copy, so "Analog" matches. An unknown or empty word gives the fallback without a
// message.
int32_t psx_config_parse_pad_mode(const std::string &text, int32_t fallback) {
    std::string low = text;
    for (char &c : low) c = (char)std::tolower((unsigned char)c);
    if (low == "hybrid") return 0;
    if (low == "analog") return 1;
    if (low == "digital") return 2;
    return fallback;
}

// The inverse of psx_config_parse_pad_mode for 0..2; any other number is named "hybrid" as well.
const char *psx_config_pad_mode_name(int32_t mode) {
    return mode == 1 ? "analog" : mode == 2 ? "digital" : "hybrid";
}

// Fills a RuntimeConfig whose defaults stand wherever a key is absent. [localization] is read
// first and works alone; everything after it needs a [runtime] table. Where two keys set the same
// field the later read wins, so the order of the blocks decides the result.
RuntimeConfig psx_config_load_runtime_sections(const toml::value &root, const fs::path &base_dir) {
    RuntimeConfig rc;
    if (const toml::value *loc = table_of(root, "localization")) {
        set_if(*loc, "language", rc.language);
        // Comes second and so wins: language = "en" with default = "fr" gives "fr", unless
        // [runtime] language replaces it below.
        set_if(*loc, "default", rc.language);
        if (loc->contains("languages")) {
            const toml::value &list = toml::find(*loc, "languages");
            // A languages value that is not an array is passed over, but an entry that is not a
            // table throws.
            if (list.is_array()) {
                for (const toml::value &e : list.as_array()) {
                    (void)e.as_table();
                    // An entry with no code, or an empty one, is dropped rather than refused. A
                    // missing label falls back to the code.
                    if (!e.contains("code")) continue;
                    const std::string code = toml::find<std::string>(e, "code");
                    if (code.empty()) continue;
                    std::string label = code;
                    set_if(e, "label", label);
                    rc.languages.emplace_back(code, label);
                }
            }
        }
    }

    const toml::value *run = table_of(root, "runtime");
    // By now only the language fields have been filled; runtime_of tells the user about other
    // tables that go unread.
    if (!run) return rc;
    const toml::value &r = *run;
    set_if(r, "language", rc.language);
    if (r.contains("debug_port")) rc.debug_port = (uint16_t)ranged(r, "debug_port", 0, 65535, "[runtime] debug_port");
    set_if(r, "window_title", rc.window_title);
    if (r.contains("controller")) {
        // This controller is a string inside [runtime], separate from the [controller] table. It
        // is folded before the check, so only the two lower-case spellings can reach rc.
        std::string c = toml::find<std::string>(r, "controller");
        for (char &ch : c) ch = (char)std::tolower((unsigned char)ch);
        if (c != "digital" && c != "dualshock")
            throw std::runtime_error(fmt::format("[runtime] controller must be 'digital' or 'dualshock', got '{}'", c));
        rc.controller = c;
    }
    // Hangs from the project's base directory, so the cards do not move with the directory the
    // program is started in.
    if (r.contains("memcard_dir")) rc.memcard_dir = resolve(base_dir, toml::find<std::string>(r, "memcard_dir"));
    set_if(r, "disc_speed", rc.disc_speed);
    if (r.contains("instant_max_per_frame"))
        rc.instant_max_per_frame = (uint32_t)ranged(r, "instant_max_per_frame", 1, 4096, "[runtime] instant_max_per_frame");
    set_if(r, "fast_boot", rc.fast_boot);
    set_if(r, "bios_hle", rc.bios_hle);
    set_if(r, "bios_hle_keep_intro", rc.bios_hle_keep_intro);
    set_if(r, "hle_scheduler", rc.hle_scheduler);
    set_if(r, "overlay_cache", rc.overlay_cache);
    set_if(r, "turbo_loads", rc.turbo_loads);
    // The pairs hold pointers into rc, so the loop body writes straight to the matching field.
    for (auto [key, out] : {std::pair{"overlay_autocompile_cmd", &rc.overlay_autocompile_cmd},
                            std::pair{"overlay_autocompile_cmd_tcc", &rc.overlay_autocompile_cmd_tcc}}) {
        if (!r.contains(key)) continue;
        std::string cmd = toml::find<std::string>(r, key);
        // An empty command counts as absent and keeps the default instead of clearing it.
        if (!cmd.empty()) *out = std::move(cmd);
    }
    set_if(r, "overlay_backend", rc.overlay_backend);
    hex_list(r, "overlay_native_block", "runtime.overlay_native_block", rc.overlay_native_block);

    if (const toml::value *video = table_of(root, "video")) {
        const toml::value &v = *video;
        if (v.contains("supersampling")) rc.supersampling = (int32_t)ranged(v, "supersampling", 1, 4, "[video] supersampling");
        set_if(v, "antialiasing", rc.antialiasing);
        if (v.contains("texture_filtering")) {
            static const Word words[] = {{"nearest", 0}, {"bilinear", 1}};
            rc.texture_filtering = word_of(v, "texture_filtering", words, "[video] texture_filtering must be \"nearest\" or \"bilinear\"");
        }
        if (v.contains("renderer")) {
            // The same numbers as CommandLine::renderer uses.
            static const Word words[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
            rc.renderer = word_of(v, "renderer", words, "[video] renderer must be \"software\", \"opengl\" or \"vulkan\"");
        }
        if (v.contains("crt_filter")) {
            static const Word words[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
            rc.crt_filter = word_of(v, "crt_filter", words, "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\"");
        }
        set_if(v, "auto_skip_fmv", rc.auto_skip_fmv);
        for (auto [key, out] : {std::pair{"fmv_skip_total_table", &rc.fmv_skip_total_table},
                                std::pair{"fmv_skip_movie_id", &rc.fmv_skip_movie_id},
                                std::pair{"fmv_skip_end_total", &rc.fmv_skip_end_total}})
            if (v.contains(key)) *out = (uint32_t)toml::find<toml::integer>(v, key);
        set_if(v, "fmv_skip_no_xa", rc.fmv_skip_no_xa);
        set_if(v, "low_latency_input", rc.low_latency_input);
        if (v.contains("vsync")) {
            // Five words share three values: "vsync" means the same as "on", and "immediate" the
            // same as "off".
            static const Word words[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};
            rc.vsync = word_of(v, "vsync", words, "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\"");
        }
        if (v.contains("aspect_ratio")) {
            const std::string text = toml::find<std::string>(v, "aspect_ratio");
            if (!psx_config_parse_aspect(text, rc.aspect_num, rc.aspect_den))
                throw std::runtime_error(fmt::format(
                    "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): {}",
                    text));
        }
    }

    if (const toml::value *audio = table_of(root, "audio")) set_if(*audio, "spu_hq", rc.spu_hq);

    // The defaults first, then each port's analog key, then its mode key: the
    // more specific key wins.
    if (const toml::value *pad = table_of(root, "controller")) {
        const toml::value &c = *pad;
        if (c.contains("default_analog")) {
            // 1 is analog and 2 digital, as in psx_config_parse_pad_mode. With default_mode =
            // "digital", p1_analog = true and p2_mode = "hybrid", both ports start at 2, then port
            // 1 becomes 1 and port 2 becomes 0.
            rc.p1_mode = rc.p2_mode = toml::find<bool>(c, "default_analog") ? 1 : 2;
            // Records that the file chose a mode, which the numbers alone cannot show when the
            // choice equals the default.
            rc.pad_modes_set = true;
        }
        if (c.contains("default_mode")) {
            // An unknown word becomes 0, hybrid, rather than an error, unlike the word lists in
            // [video].
            rc.p1_mode = rc.p2_mode = psx_config_parse_pad_mode(toml::find<std::string>(c, "default_mode"), 0);
            rc.pad_modes_set = true;
        }
        for (auto [key, out] : {std::pair{"p1_analog", &rc.p1_mode}, std::pair{"p2_analog", &rc.p2_mode}}) {
            if (!c.contains(key)) continue;
            *out = toml::find<bool>(c, key) ? 1 : 2;
            rc.pad_modes_set = true;
        }
        for (auto [key, out] : {std::pair{"p1_mode", &rc.p1_mode}, std::pair{"p2_mode", &rc.p2_mode}}) {
            // An absent key has to leave the port alone, as it may already hold a default or the
            // analog key's choice.
            if (!c.contains(key)) continue;
            *out = psx_config_parse_pad_mode(toml::find<std::string>(c, key), 0);
            rc.pad_modes_set = true;
        }
        set_if(c, "allow_hybrid", rc.allow_hybrid);
        set_if(c, "lock_mode", rc.lock_mode);
        if (c.contains("deadzone")) rc.deadzone = (int32_t)ranged(c, "deadzone", 0, 32767, "[controller] deadzone");
        set_if(c, "legacy_pad_config", rc.legacy_pad_config);
    }
    return rc;
}

// The key also names the field in errors: a bad entry in "a1_sites" is reported under
// widescreen.cull.a1_sites.
void psx_config_cull_site_list(const toml::value &cull, const char *key, std::vector<uint32_t> &out) {
    hex_list(cull, key, std::string("widescreen.cull.") + key, out);
}

uint32_t psx_config_bg2d_site(const toml::value &bg2d, const char *key) {
    // 0 stands for no site, so an explicit "0" reads the same as an absent key.
    if (!bg2d.contains(key)) return 0;
    return hex_key(bg2d, key, std::string("widescreen.bg2d.") + key);
}

// An empty path, an absent file or a file without [[option]] gives an empty list, while a
// malformed file throws. It calls the parser directly, not through parse_document, so a syntax
// error arrives as the library's own type.
std::vector<GameOptionDef> psx_config_load_option_defs(const fs::path &path) {
    std::vector<GameOptionDef> defs;
    if (path.empty() || !entry_exists(path)) return defs;
    const toml::value root = psx_config_parse_toml_file(path);
    if (!root.contains("option")) return defs;
    for (const toml::value &o : toml::find<toml::array>(root, "option")) {
        GameOptionDef d;
        // Read first because the later messages quote the name.
        d.name = toml::find<std::string>(o, "name");
        d.addr = hex_key(o, "addr", fmt::format("game_options [[option]] '{}' addr", d.name));
        // Checked in 64 bits: 4294967297 must not pass as 1.
        const int64_t size = toml::find<toml::integer>(o, "size");
        if (size != 1 && size != 2)
            throw std::runtime_error(fmt::format("game_options [[option]] '{}' size must be 1 or 2: {}", d.name, size));
        d.size = (int32_t)size;
        if (o.contains("init_store_pc"))
            d.init_store_pc = hex_key(o, "init_store_pc", fmt::format("game_options '{}' init_store_pc", d.name));
        if (o.contains("max")) {
            // min is looked at only beside max: max = 3 alone gives the range 0..3, and max = -1
            // alone is refused because the implied min of 0 lies above it.
            d.max = toml::find<toml::integer>(o, "max");
            d.min = o.contains("min") ? toml::find<toml::integer>(o, "min") : 0;
            if (d.max < d.min) throw std::runtime_error(fmt::format("game_options '{}' max ({}) < min ({})", d.name, d.max, d.min));
            d.has_range = true;
        }
        defs.push_back(std::move(d));
    }
    return defs;
}

// Removes at most one ending, in upper or lower case: "GAME.BIN" gives "GAME", "a.exe.bin" gives
// "a.exe", and ".bin" gives an empty text.
std::string psx_config_strip_bin_suffix(const std::string &text) {
    if (text.size() < 4) return text;
    std::string tail = text.substr(text.size() - 4);
    for (char &c : tail) c = (char)std::tolower((unsigned char)c);
    if (tail == ".bin" || tail == ".exe") return text.substr(0, text.size() - 4);
    return text;
}

// Reads a number as strtoul does in base 16, but with the limit fixed at 32 bits whatever the
// width of long. Leading space, a sign and "0x" are optional. Reading stops at the first character
// that is no hex digit and the rest is not looked at, so "80010000 text" gives 0x80010000.
uint32_t psx_config_parse_hex(const std::string &text, const std::string &field) {
    auto fail = [&]() -> uint32_t {
        // Always throws; the return type only lets the checks below write "return fail()".
        throw std::runtime_error(fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
    };
    auto hex_digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    size_t i = 0;
    while (i < text.size() && std::isspace((unsigned char)text[i])) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // As strtoul does: "0x" is a prefix only when a hex digit follows it;
    // otherwise the "0" alone is the number.
    if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') && hex_digit(text[i + 2]) >= 0)
        i += 2;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < text.size(); i++) {
        const int d = hex_digit(text[i]);
        if (d < 0) break;
        value = value * 16 + (uint64_t)d;
        // Checked after each digit, so value cannot overflow its 64 bits. Leading zeros cost
        // nothing: "0000000010" is 16, while "100000000" fails at its ninth digit.
        if (value > 0xFFFFFFFFull) return fail();
        digits++;
    }
    // Catches an empty text, a lone sign, and text that does not start with a hex digit.
    if (digits == 0) return fail();
    const uint32_t v = (uint32_t)value;
    // Negation wraps at 32 bits: "-1" gives 0xFFFFFFFF.
    return negative ? 0u - v : v;
}

// Climbs from the config's own directory until one holds a marker, testing at most eight
// directories. Relative paths in the config hang from the result, so adding a marker lower down
// changes where they point.
fs::path psx_config_find_project_root(const fs::path &config_path) {
    const fs::path file_dir = absolute_of(config_path).parent_path();
    // Normalised before climbing, because parent_path works on the text alone: from /a/b/.. it
    // would give /a/b instead of the root.
    fs::path dir = file_dir.lexically_normal();
    if (dir.has_relative_path() && dir.filename().empty()) dir = dir.parent_path();  // drop a trailing separator
    static const char *const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
    for (int level = 0; level < 8; level++) {
        for (const char *m : kMarkers)
            if (entry_exists(dir / m)) return dir;
        const fs::path parent = dir.parent_path();
        // The root is its own parent, which ends the climb early.
        if (parent == dir) break;
        dir = parent;
    }
    // Without a marker the config's own directory serves, in the form the user typed and not the
    // normalised one.
    return file_dir;
}

// Reads the translator's tables and then the runtime ones from one parsed document. A missing
// required key throws, so the caller gets a filled GameConfig or none. base_dir has to be settled
// before the first call to resolve.
GameConfig psx_config_load_game(const fs::path &path) {
    GameConfig cfg;
    const fs::path abs = absolute_of(path);
    const std::string where = abs.string();
    if (!entry_exists(abs)) throw std::runtime_error(fmt::format("game config not found: {}", where));
    cfg.config_path = abs;
    cfg.base_dir = psx_config_find_project_root(abs);

    const toml::value root = parse_document(abs);
    // [game] wins when both tables exist, whereas psx_config_load_program prefers [program]; one
    // document can therefore hold both and serve both loaders.
    const char *table_name = root.contains("game") ? "game" : root.contains("program") ? "program" : nullptr;
    if (!table_name) throw std::runtime_error(fmt::format("{}: missing [game] (or [program]) block", where));
    const toml::value &g = toml::find(root, table_name);

    cfg.name = toml::find<std::string>(g, "name");
    if (g.contains("id")) cfg.id = toml::find<std::string>(g, "id");
    // Kept as written, beside the resolved path, because default_stem derives out_stem from it
    // further down.
    std::string exe_text;
    if (g.contains("exe")) exe_text = toml::find<std::string>(g, "exe");
    else if (g.contains("rom")) exe_text = toml::find<std::string>(g, "rom");
    else throw std::runtime_error(fmt::format("{}: [game] missing 'exe' or 'rom' field", where));
    cfg.exe_path = resolve(cfg.base_dir, exe_text);
    cfg.load_address = hex_key(g, "load_address", "game.load_address");
    // Without entry_pc execution is taken to start at the load address; load_address and text_size
    // have no such fallback and throw when absent.
    cfg.entry_pc = g.contains("entry_pc") ? hex_key(g, "entry_pc", "game.entry_pc") : cfg.load_address;
    cfg.text_size = hex_key(g, "text_size", "game.text_size");
    if (g.contains("stack_base")) cfg.stack_base = hex_key(g, "stack_base", "game.stack_base");
    // discs replaces disc instead of adding to it, so an empty discs array leaves no disc even
    // when disc is set.
    if (g.contains("discs")) {
        for (const std::string &d : toml::find<std::vector<std::string>>(g, "discs"))
            cfg.discs.push_back(resolve(cfg.base_dir, d));
    } else if (g.contains("disc")) {
        cfg.discs.push_back(resolve(cfg.base_dir, toml::find<std::string>(g, "disc")));
    }
    if (g.contains("disc_crc")) cfg.disc_crc = hex_key(g, "disc_crc", "game.disc_crc");
    if (g.contains("disc_sha1")) {
        cfg.disc_sha1 = toml::find<std::string>(g, "disc_sha1");
        // Folded so that equal digests compare equal however they were typed. Neither length nor
        // digits are checked here.
        for (char &c : cfg.disc_sha1) c = (char)std::tolower((unsigned char)c);
    }

    if (!root.contains("recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rc = toml::find(root, "recompiler");
    if (!rc.contains("seeds")) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = resolve(cfg.base_dir, toml::find<std::string>(rc, "seeds"));
    if (rc.contains("bios_thunks")) cfg.bios_thunks = resolve(cfg.base_dir, toml::find<std::string>(rc, "bios_thunks"));
    // The fallback "generated" also lies under the base directory, not the current one.
    cfg.out_dir = resolve(cfg.base_dir, rc.contains("out_dir") ? toml::find<std::string>(rc, "out_dir") : "generated");
    if (rc.contains("strict")) cfg.strict = toml::find<bool>(rc, "strict");
    cfg.out_stem = rc.contains("out_stem") ? toml::find<std::string>(rc, "out_stem") : default_stem(exe_text);

    if (const toml::value *wsp = table_of(root, "widescreen")) {
        const toml::value &ws = *wsp;
        hex_list(ws, "sprite_tag_funcs", "widescreen.sprite_tag_funcs", cfg.sprite_tag_funcs);
        if (ws.contains("sprite_anchor_addr"))
            cfg.sprite_anchor_addr = hex_key(ws, "sprite_anchor_addr", "widescreen.sprite_anchor_addr");
        set_if(ws, "native_wide", cfg.native_wide);
        // 0 doubles as "not given", so an anchor written as "0" fails here too. The check has to
        // follow both reads above.
        if (!cfg.sprite_tag_funcs.empty() && cfg.sprite_anchor_addr == 0)
            throw std::runtime_error(fmt::format("{}: [widescreen] sprite_tag_funcs requires sprite_anchor_addr", where));
        set_if(ws, "hud_sprt_squash", cfg.hud_sprt_squash);
        set_if(ws, "full_2d", cfg.full_2d);
        // cull, bg2d and backdrop are looked up inside ws, so in the document they are written as
        // [widescreen.cull] and so on; at the top level they would go unread.
        if (const toml::value *cull = table_of(ws, "cull")) {
            psx_config_cull_site_list(*cull, "bias_sites", cfg.cull_bias_sites);
            psx_config_cull_site_list(*cull, "range_sites", cfg.cull_range_sites);
            psx_config_cull_site_list(*cull, "a1_sites", cfg.cull_a1_sites);
            set_if(*cull, "auto_screen_x", cfg.auto_screen_x);
            set_if(*cull, "auto_backdrop", cfg.auto_backdrop);
        }
        if (const toml::value *bg = table_of(ws, "bg2d")) {
            cfg.bg2d_count_site = psx_config_bg2d_site(*bg, "count_site");
            cfg.bg2d_startcol_site = psx_config_bg2d_site(*bg, "startcol_site");
            cfg.bg2d_startx_site = psx_config_bg2d_site(*bg, "startx_site");
            cfg.bg2d_stream_left_site = psx_config_bg2d_site(*bg, "stream_left_site");
            cfg.bg2d_stream_right_site = psx_config_bg2d_site(*bg, "stream_right_site");
            cfg.bg2d_bufbase_site = psx_config_bg2d_site(*bg, "bufbase_site");
            cfg.bg2d_cap_site = psx_config_bg2d_site(*bg, "cap_site");
        }
        if (const toml::value *bd = table_of(ws, "backdrop")) {
            hex_list(*bd, "x_sites", "widescreen.backdrop.x_sites", cfg.backdrop_x_sites);
            hex_list(*bd, "unsquash_funcs", "widescreen.backdrop.unsquash_funcs", cfg.backdrop_unsquash_funcs);
        }
    }

    // Given the same base directory, so that memcard_dir hangs from the same place as the paths
    // above.
    cfg.runtime = runtime_of(root, cfg.base_dir, where);
    return cfg;
}

// The counterpart of psx_config_load_game, with the same handling of paths, seeds and output
// names. It prefers [program] and rom, and reads BIOS vectors and aliases where the other reads
// discs and widescreen keys.
ProgramConfig psx_config_load_program(const fs::path &path) {
    ProgramConfig cfg;
    const fs::path abs = absolute_of(path);
    const std::string where = abs.string();
    if (!entry_exists(abs)) throw std::runtime_error(fmt::format("config file not found: {}", where));
    cfg.config_path = abs;
    cfg.base_dir = psx_config_find_project_root(abs);

    const toml::value root = parse_document(abs);
    const char *table_name = root.contains("program") ? "program" : root.contains("game") ? "game" : nullptr;
    if (!table_name) throw std::runtime_error(fmt::format("{}: missing [program] (or [game]) block", where));
    const toml::value &p = toml::find(root, table_name);

    cfg.name = toml::find<std::string>(p, "name");
    if (p.contains("id")) cfg.id = toml::find<std::string>(p, "id");
    std::string rom_text;
    // With both present rom wins here, where the game loader takes exe.
    if (p.contains("rom")) rom_text = toml::find<std::string>(p, "rom");
    else if (p.contains("exe")) rom_text = toml::find<std::string>(p, "exe");
    else throw std::runtime_error(fmt::format("{}: [program] missing 'rom' or 'exe' field", where));
    cfg.rom_path = resolve(cfg.base_dir, rom_text);
    cfg.load_address = hex_key(p, "load_address", "program.load_address");
    cfg.entry_pc = p.contains("entry_pc") ? hex_key(p, "entry_pc", "program.entry_pc") : cfg.load_address;
    cfg.text_size = hex_key(p, "text_size", "program.text_size");

    if (!root.contains("recompiler")) throw std::runtime_error(fmt::format("{}: missing [recompiler] block", where));
    const toml::value &rc = toml::find(root, "recompiler");
    if (!rc.contains("seeds")) throw std::runtime_error(fmt::format("{}: [recompiler] missing 'seeds' field", where));
    cfg.seeds = resolve(cfg.base_dir, toml::find<std::string>(rc, "seeds"));
    cfg.out_dir = resolve(cfg.base_dir, rc.contains("out_dir") ? toml::find<std::string>(rc, "out_dir") : "generated");
    if (rc.contains("strict")) cfg.strict = toml::find<bool>(rc, "strict");
    // Derived from the text in the document, not from rom_path: "bios/main.bin" gives "main".
    cfg.out_stem = rc.contains("out_stem") ? toml::find<std::string>(rc, "out_stem") : default_stem(rom_text);

    // The list is optional, but each entry must carry the four keys read without a test. Its
    // addresses are hex strings, while index_reg and table_count are plain TOML integers.
    if (rc.contains("bios_vectors")) {
        for (const toml::value &v : toml::find<toml::array>(rc, "bios_vectors")) {
            BiosVectorEntry e;
            e.ram_addr = hex_key(v, "ram_addr", "bios_vectors.ram_addr");
            e.index_reg = (uint32_t)toml::find<toml::integer>(v, "index_reg");
            e.table_rom_addr = hex_key(v, "table_rom_addr", "bios_vectors.table_rom_addr");
            e.table_count = (uint32_t)toml::find<toml::integer>(v, "table_count");
            // The one optional key of an entry; when absent, the field keeps the default of
            // BiosVectorEntry.
            if (v.contains("table_ram_addr")) e.table_ram_addr = hex_key(v, "table_ram_addr", "bios_vectors.table_ram_addr");
            cfg.bios_vectors.push_back(e);
        }
    }
    if (rc.contains("bios_aliases")) {
        // Both keys are required in each entry. Entries keep their order in the file, and
        // duplicates are not merged.
        for (const toml::value &v : toml::find<toml::array>(rc, "bios_aliases")) {
            BiosAliasEntry e;
            e.ram_addr = hex_key(v, "ram_addr", "bios_aliases.ram_addr");
            e.target_key = hex_key(v, "target_key", "bios_aliases.target_key");
            cfg.bios_aliases.push_back(e);
        }
    }

    cfg.runtime = runtime_of(root, cfg.base_dir, where);
    return cfg;
}
