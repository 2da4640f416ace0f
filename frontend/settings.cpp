// The user settings file: a lenient reader (a bad key costs that key alone)
// and a selective writer that replaces the file whole through the one writer
// for files users keep.
#include "frontend/settings.h"

#include <fmt/format.h>

#include <cstdio>
#include <sstream>
#include <system_error>
#include <toml.hpp>

#include "frontend/config.h"
#include "platform/file_replace.h"

namespace fs = std::filesystem;
using CorvaneV4::UserSettings;

namespace {

// One spelling of a setting and its stored number. TableReader::word goes from text to number,
// word_for the other way.
struct Word {
    const char *text;
    int32_t value;
};

// settings_text spells the renderer and the filter with its own conditions, so a changed number or
// word here must be changed there too.
constexpr Word kRenderers[] = {{"software", 0}, {"opengl", 1}, {"vulkan", 2}};
constexpr Word kFilters[] = {{"nearest", 0}, {"bilinear", 1}};
// "raw" must stay first and the other three right after it: the writer skips one entry and
// searches three.
constexpr Word kCrt[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
// Two spellings may share a number: "on" and "vsync" both load as 1. The writer uses "on",
// "immediate" and "adaptive", so a saved file may show another word than the one typed.
constexpr Word kVsync[] = {{"on", 1}, {"vsync", 1}, {"off", 0}, {"immediate", 0}, {"adaptive", -1}};

// One table of the file: each reader sets value and flag when the key passes,
// and says why in one line when it is skipped.
class TableReader {
public:
    // The value must already be known to be a table, since find asks for it as one. Name and value
    // are held by reference and must outlive the reader.
    TableReader(const std::string &file, const char *table, const toml::value &t) : file_(file), table_(table), t_(t) {}

    // A missing or wrong key leaves both flag and value as they were, so the caller's defaults
    // stand. The other readers keep the same rule for the flag.
    void boolean(const char *key, bool &flag, bool &value) {
        const toml::value *v = find(key);
        if (!v) return;
        if (!v->is_boolean()) return skip(key, "expected true or false");
        value = v->as_boolean();
        flag = true;
    }

    void integer(const char *key, int64_t lo, int64_t hi, bool &flag, int32_t &value) {
        const toml::value *v = find(key);
        if (!v) return;
        if (!v->is_integer()) return skip(key, "expected an integer");
        // The bounds, both inclusive, are tested on the 64-bit number before it is narrowed. Cast
        // first, 4294967298 would become 2 and pass as a supersampling of 1..4.
        const int64_t n = v->as_integer();
        if (n < lo || n > hi) return skip(key, fmt::format("out of range ({}..{}): {}", lo, hi, n));
        value = (int32_t)n;
        flag = true;
    }

    // The match is exact, case included. The list of choices grows while the search fails, so it
    // is complete just when the message needs it.
    template <size_t N>
    void word(const char *key, const Word (&words)[N], bool &flag, int32_t &value) {
        const std::string *text = string(key);
        if (!text) return;
        std::string choices;
        for (size_t i = 0; i < N; i++) {
            if (*text == words[i].text) {
                value = words[i].value;
                flag = true;
                return;
            }
            // Three words come out as "software", "opengl" or "vulkan": nothing before the first,
            // a comma before the middle one, "or" before the last.
            choices += fmt::format("{}\"{}\"", i == 0 ? "" : i + 1 == N ? " or " : ", ", words[i].text);
        }
        skip(key, fmt::format("must be {}: {}", choices, *text));
    }

    // The flag is set only after the parser accepts the text, so num and den count as chosen only
    // when it is true.
    void aspect(const char *key, bool &flag, int32_t &num, int32_t &den) {
        const std::string *text = string(key);
        if (!text) return;
        if (!psx_config_parse_aspect(*text, num, den))
            return skip(key, fmt::format("must be \"W:H\", no narrower than 4:3 and no wider than 32:9: {}", *text));
        flag = true;
    }

    // Unlike word, this reader accepts whatever string is there and sets the flag; the meaning of
    // the text is left to the parser.
    void pad_mode(const char *key, bool &flag, int32_t &mode) {
        if (const std::string *text = string(key)) {
            mode = psx_config_parse_pad_mode(*text, 0);
            flag = true;
        }
    }

    // An empty text means "not chosen" and is skipped without a word.
    void text(const char *key, bool &flag, std::string &value) {
        const std::string *t = string(key);
        if (!t || t->empty()) return;
        value = *t;
        flag = true;
    }
    // An empty path is skipped like an empty text. Otherwise it is stored as written, without
    // resolving it against the settings file's folder.
    void path(const char *key, bool &flag, fs::path &value) {
        const std::string *t = string(key);
        if (!t || t->empty()) return;
        value = fs::path(*t);
        flag = true;
    }

private:
    // The pointer leads into the parsed document and is good only as long as that lives. Null
    // means the key is absent, which is not reported.
    const toml::value *find(const char *key) const {
        const toml::table &tab = t_.as_table();
        auto it = tab.find(key);
        return it == tab.end() ? nullptr : &it->second;
    }
    // Null covers both an absent key and one of the wrong type. The second has already been
    // reported here, so callers just return.
    const std::string *string(const char *key) {
        const toml::value *v = find(key);
        if (!v) return nullptr;
        if (!v->is_string()) {
            skip(key, "expected a string");
            return nullptr;
        }
        return &v->as_string().str;
    }
    void skip(const char *key, const std::string &why) {
        std::fprintf(stderr, "corvane: %s: [%s] %s ignored: %s\n", file_.c_str(), table_, key, why.c_str());
    }

    const std::string &file_;
    const char *table_;
    const toml::value &t_;
};

// A TOML basic string that reads back as exactly `text`.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (const char ch : text) {
        // Plain char may be signed; bytes from 0x80 up would then be negative, fall below 0x20 and
        // be escaped one by one. As unsigned values they pass through, which keeps UTF-8 letters
        // whole.
        const unsigned char c = (unsigned char)ch;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (c < 0x20 || c == 0x7F) out += fmt::format("\\u{:04X}", c);
            else out += ch;
        }
    }
    return out + "\"";
}

// The first entry with the number wins, so of two spellings the earlier one is given. A number not
// in the first n entries yields the fallback.
const char *word_for(const Word *words, size_t n, int32_t value, const char *otherwise) {
    for (size_t i = 0; i < n; i++)
        if (words[i].value == value) return words[i].text;
    return otherwise;
}

// The text of a file's settings; texts that TOML cannot hold (bytes that are
// not UTF-8, which a Linux path may carry) are left out with their line.
class Writer {
public:
    explicit Writer(const std::string &file) : file_(file) {}
    std::string out;

    // The start holds the key, its padding and the equals sign; the value must already be valid
    // TOML, so texts go through quoted first.
    void line(const char *start, const std::string &value) { out += start + value + "\n"; }
    // A setting that was never chosen gets no line. On the next load its flag stays false, which
    // keeps "not set" distinct from "set to false".
    void flag_line(bool set, const char *start, bool value) {
        if (set) line(start, value ? "true" : "false");
    }
    void int_line(bool set, const char *start, int32_t value) {
        if (set) line(start, std::to_string(value));
    }
    // Table and key serve only the warning; the line itself is built from start and value.
    void text_line(bool set, const char *table, const char *key, const char *start, const std::string &value) {
        if (!set) return;
        if (!psx_config_valid_utf8(value)) {
            std::fprintf(stderr, "corvane: %s: [%s] %s not saved: not valid UTF-8\n", file_.c_str(), table, key);
            return;
        }
        line(start, quoted(value));
    }

private:
    const std::string &file_;
};

// Builds the whole file from the settings alone, so comments and unknown keys in an existing file
// are not carried over. Each heading must come before its lines, because a TOML key belongs to the
// last heading above it.
std::string settings_text(const std::string &file, const UserSettings &s) {
    Writer w(file);
    std::string &o = w.out;
    o += "# corvane user settings - written by the launcher. Safe to hand-edit.\n";
    o += "# Overrides the bundled game.toml; the command line overrides this file.\n\n";
    o += "[video]\n";
    if (s.has_renderer) w.line("renderer          = ", quoted(s.renderer == 2 ? "vulkan" : s.renderer == 1 ? "opengl" : "software"));
    w.int_line(s.has_supersampling, "supersampling     = ", s.supersampling);
    w.int_line(s.has_window_width, "window_width      = ", s.window_width);
    w.flag_line(s.has_antialiasing, "antialiasing      = ", s.antialiasing);
    if (s.has_texture_filtering) w.line("texture_filtering = ", quoted(s.texture_filtering == 0 ? "nearest" : "bilinear"));
    // The search covers "crt", "composite" and "trinitron"; 0 and any unknown number fall back to
    // "raw".
    if (s.has_crt_filter) w.line("crt_filter        = ", quoted(word_for(kCrt + 1, 3, s.crt_filter, "raw")));
    w.flag_line(s.has_auto_skip_fmv, "auto_skip_fmv     = ", s.auto_skip_fmv);
    w.flag_line(s.has_turbo_loads, "turbo_loads       = ", s.turbo_loads);
    w.flag_line(s.has_fast_boot, "fast_boot         = ", s.fast_boot);
    w.flag_line(s.has_bios_hle, "bios_hle          = ", s.bios_hle);
    w.flag_line(s.has_fullscreen, "fullscreen        = ", s.fullscreen);
    w.flag_line(s.has_low_latency_input, "low_latency_input = ", s.low_latency_input);
    // Only the sign counts. The three words load again as 0, 1 and -1, so a stored 2 would come
    // back as 1.
    if (s.has_vsync) w.line("vsync             = ", quoted(s.vsync == 0 ? "immediate" : s.vsync > 0 ? "on" : "adaptive"));
    if (s.has_aspect_ratio) w.line("aspect_ratio      = ", quoted(fmt::format("{}:{}", s.aspect_num, s.aspect_den)));
    o += "\n[audio]\n";
    w.flag_line(s.has_spu_hq, "spu_hq = ", s.spu_hq);
    if (s.has_skip_launcher) o += std::string("\n[launcher]\nskip_launcher = ") + (s.skip_launcher ? "true" : "false") + "\n";
    // The UTF-8 test is made here as well so that a path which cannot be saved leaves no empty
    // heading. The call below still runs in that case, to print the warning.
    if (s.has_bios_path && psx_config_valid_utf8(s.bios_path.generic_string())) o += "\n[bios]\n";
    w.text_line(s.has_bios_path, "bios", "path", "path = ", s.bios_path.generic_string());
    if (s.has_disc_path && psx_config_valid_utf8(s.disc_path.generic_string())) o += "\n[disc]\n";
    w.text_line(s.has_disc_path, "disc", "path", "path = ", s.disc_path.generic_string());
    // One heading serves five optional lines. If the paths are all dropped as invalid, it stays as
    // an empty table, which still parses.
    if (s.has_memcard_dir || s.has_card1 || s.has_card2 || s.has_enable1 || s.has_enable2) {
        o += "\n[memcard]\n";
        w.text_line(s.has_memcard_dir, "memcard", "dir", "dir     = ", s.memcard_dir.generic_string());
        w.text_line(s.has_card1, "memcard", "card1", "card1   = ", s.card1.generic_string());
        w.text_line(s.has_card2, "memcard", "card2", "card2   = ", s.card2.generic_string());
        w.flag_line(s.has_enable1, "enable1 = ", s.enable1);
        w.flag_line(s.has_enable2, "enable2 = ", s.enable2);
    }
    if (s.has_p1_device || s.has_p2_device || s.has_p1_mode || s.has_p2_mode || s.has_deadzone) {
        o += "\n[controller]\n";
        w.text_line(s.has_p1_device, "controller", "p1_device", "p1_device = ", s.p1_device);
        // Only the mode key is written. A choice loaded from p1_analog is therefore saved as
        // p1_mode, and the same goes for the second pad.
        if (s.has_p1_mode) w.line("p1_mode   = ", quoted(psx_config_pad_mode_name(s.p1_mode)));
        w.text_line(s.has_p2_device, "controller", "p2_device", "p2_device = ", s.p2_device);
        if (s.has_p2_mode) w.line("p2_mode   = ", quoted(psx_config_pad_mode_name(s.p2_mode)));
        w.int_line(s.has_deadzone, "deadzone  = ", s.deadzone);
    }
    if (s.has_language && psx_config_valid_utf8(s.language)) o += "\n[localization]\n";
    w.text_line(s.has_language, "localization", "language", "language = ", s.language);
    return o;
}

// A file in the way that does not parse is the player's hand edit: it is kept
// beside as "<name>.bad" before the new text replaces it. False when it could
// not be kept (then nothing is replaced).
bool keep_unparsable(const fs::path &path, std::string &why) {
    std::error_code ec;
    if (!fs::exists(path, ec)) return true;
    std::string bytes;
    try {
        // The bytes are read once and used for both the parse and the copy, so what is kept is
        // exactly what failed. A file that cannot be read stops the save.
        bytes = psx_config_read_regular_file(path);
    } catch (const std::exception &e) {
        why = e.what();
        return false;
    }
    try {
        std::istringstream in(bytes);
        (void)toml::parse(in, path.string());
        // Reached only if the parse did not throw: a file that parses needs no copy. The empty
        // handler below lets the other case go on to the copy.
        return true;
    } catch (const std::exception &) {
    }
    // The suffix goes after the full name, as in "settings.toml.bad". The name is fixed, so there
    // is one such copy for each settings file.
    const std::string bad = path.string() + ".bad";
    char err[256];
    if (platform_file_replace(bad.c_str(), bytes.data(), bytes.size(), err, sizeof err) != 0) {
        why = fmt::format("cannot keep the old file as {}: {}", bad, err);
        return false;
    }
    std::fprintf(stderr, "corvane: %s did not parse; kept as %s\n", path.c_str(), bad.c_str());
    return true;
}

}  // namespace

// Does not fail towards the caller: an absent or unreadable file gives the defaults with the has_
// flags as UserSettings starts them.
UserSettings psx_config_load_user_settings(const fs::path &path) {
    UserSettings s;
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling link goes on to the parser
    // instead of passing silently for an absent file.
    if (path.empty() || !fs::exists(fs::symlink_status(path, ec))) return s;
    const std::string file = path.string();
    toml::value root;
    try {
        root = psx_config_parse_toml_file(path);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "corvane: %s ignored, defaults used: %s\n", file.c_str(), e.what());
        return s;
    }
    // Runs read on the named table if it exists. A missing table is silent, a wrong type is
    // reported, and the other tables are still read. Lookup is by name, so their order in the file
    // does not matter.
    auto table = [&](const char *name, auto &&read) {
        const toml::table &t = root.as_table();
        auto it = t.find(name);
        if (it == t.end()) return;
        if (!it->second.is_table()) {
            std::fprintf(stderr, "corvane: %s: [%s] ignored: not a table\n", file.c_str(), name);
            return;
        }
        TableReader r(file, name, it->second);
        read(r);
    };
    table("video", [&](TableReader &r) {
        r.word("renderer", kRenderers, s.has_renderer, s.renderer);
        r.integer("supersampling", 1, 4, s.has_supersampling, s.supersampling);
        r.integer("window_width", 640, 3840, s.has_window_width, s.window_width);
        r.boolean("antialiasing", s.has_antialiasing, s.antialiasing);
        r.word("texture_filtering", kFilters, s.has_texture_filtering, s.texture_filtering);
        r.word("crt_filter", kCrt, s.has_crt_filter, s.crt_filter);
        r.boolean("auto_skip_fmv", s.has_auto_skip_fmv, s.auto_skip_fmv);
        r.boolean("turbo_loads", s.has_turbo_loads, s.turbo_loads);
        r.boolean("fast_boot", s.has_fast_boot, s.fast_boot);
        r.boolean("bios_hle", s.has_bios_hle, s.bios_hle);
        r.boolean("fullscreen", s.has_fullscreen, s.fullscreen);
        r.boolean("low_latency_input", s.has_low_latency_input, s.low_latency_input);
        r.word("vsync", kVsync, s.has_vsync, s.vsync);
        r.aspect("aspect_ratio", s.has_aspect_ratio, s.aspect_num, s.aspect_den);
    });
    table("audio", [&](TableReader &r) { r.boolean("spu_hq", s.has_spu_hq, s.spu_hq); });
    table("launcher", [&](TableReader &r) { r.boolean("skip_launcher", s.has_skip_launcher, s.skip_launcher); });
    table("bios", [&](TableReader &r) { r.path("path", s.has_bios_path, s.bios_path); });
    table("disc", [&](TableReader &r) { r.path("path", s.has_disc_path, s.disc_path); });
    table("memcard", [&](TableReader &r) {
        r.path("dir", s.has_memcard_dir, s.memcard_dir);
        r.path("card1", s.has_card1, s.card1);
        r.path("card2", s.has_card2, s.card2);
        r.boolean("enable1", s.has_enable1, s.enable1);
        r.boolean("enable2", s.has_enable2, s.enable2);
    });
    table("localization", [&](TableReader &r) { r.text("language", s.has_language, s.language); });
    table("controller", [&](TableReader &r) {
        r.text("p1_device", s.has_p1_device, s.p1_device);
        r.text("p2_device", s.has_p2_device, s.p2_device);
        // Scratch values for the two analog keys, which have no field of their own in the
        // settings.
        bool analog = false;
        bool had = false;
        r.boolean("p1_analog", had, analog);
        // The comma keeps both assignments under the condition. True gives mode 1 and false gives
        // mode 2.
        if (had) s.p1_mode = analog ? 1 : 2, s.has_p1_mode = true;
        // Without this reset, a file with p1_analog but no p2_analog would give the second pad the
        // first one's mode.
        had = false;
        r.boolean("p2_analog", had, analog);
        if (had) s.p2_mode = analog ? 1 : 2, s.has_p2_mode = true;
        // Read after the analog keys on purpose of order: when a file has both, the mode key
        // overwrites the mode set above.
        r.pad_mode("p1_mode", s.has_p1_mode, s.p1_mode);
        r.pad_mode("p2_mode", s.has_p2_mode, s.p2_mode);
        r.integer("deadzone", 0, 32767, s.has_deadzone, s.deadzone);
    });
    return s;
}

// Returns true only once the file has been replaced; each failure prints one line and returns
// false.
bool psx_config_save_user_settings(const fs::path &path, const UserSettings &s) {
    const std::string file = path.string();
    auto failed = [&](const std::string &why) {
        std::fprintf(stderr, "corvane: could not save %s: %s\n", file.c_str(), why.c_str());
        return false;
    };
    if (path.empty()) return failed("no path");
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);  // a failure shows at the write
    const std::string text = settings_text(file, s);
    std::string why;
    // Must come before the replacement, which would otherwise destroy the only copy of a file that
    // does not parse.
    if (!keep_unparsable(path, why)) return failed(why);
    char err[256];
    if (platform_file_replace(file.c_str(), text.data(), text.size(), err, sizeof err) != 0) return failed(err);
    return true;
}
