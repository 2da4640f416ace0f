// The runtime sections of a game configuration ([localization], [runtime],
// [video], [audio], [controller]), the aspect and pad-mode parsers, the
// widescreen tables of the game loader and the runtime of both loaders.
#include <gtest/gtest.h>

#include <sstream>
#include <toml.hpp>

#include "frontend/config.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

// Feeds short TOML texts to the configuration loaders and compares the fields that come back, or
// the exact message when a text is refused. The runtime-section tests parse a string in memory
// through doc and hand the result to the section loader by way of sections, so they write no
// files. The loaders that take a path are driven through the GameTables fixture, which writes a
// file into a temporary folder and passes its path on. Most tests are tables of rows, and a
// failing row prints its own input text.
toml::value doc(const std::string &text) {
    std::istringstream in(text);
    return toml::parse(in, "doc.toml");
}

// The folder "/base" is what relative paths are joined to, so memcard_dir = "cards" comes back as
// "/base/cards". Nothing here creates that folder.
RuntimeConfig sections(const std::string &text) { return psx_config_load_runtime_sections(doc(text), "/base"); }

// Both limits are inclusive and are compared by cross-multiplying, which avoids fractions: 21:9
// passes because 3*21 = 63 is at least 4*9 = 36, and 9*21 = 189 is at most 32*9 = 288. The numbers
// come back as written, not reduced: 21:9 stays 21 and 9, not 7 and 3. Space or a plus sign before
// a number is accepted.
TEST(ConfigAspect, AcceptsOnlyRatiosFrom4x3To32x9) {
    struct Row {
        const char *text;
        int32_t w, h;
    } ok[] = {{"4:3", 4, 3}, {"16:9", 16, 9}, {"21:9", 21, 9}, {"32:9", 32, 9}, {" 16:9", 16, 9}, {"16: 9", 16, 9},
              {"+16:9", 16, 9}};
    for (const Row &r : ok) {
        // No accepted ratio contains -7, so a parser that returned true without storing a result
        // would fail the two comparisons below.
        int32_t w = -7, h = -7;
        EXPECT_TRUE(psx_config_parse_aspect(r.text, w, h)) << r.text;
        EXPECT_EQ(w, r.w) << r.text;
        EXPECT_EQ(h, r.h) << r.text;
    }
    // 5:4 narrower than 4:3 (3*5 < 4*4); 33:9 wider than 32:9 (32*9 < 9*33);
    // 100 beyond 99; 0 below 1; 99:99 is 1:1; halves missing or not whole numbers.
    for (const char *bad : {"5:4", "99:99", "33:9", "100:30", "0:1", ":9", "16:", "16:9x", "16 :9", "", "16", "16::9", "a:b",
                            "-16:9", "16:9:1", "99999999999999999999:9"}) {
        int32_t w = -7, h = -7;
        // The last text is larger than a 64-bit integer can hold, so it has to be refused as an
        // overflow and not wrapped into a small number. A space after a number ("16 :9") is
        // refused although one before it is accepted.
        EXPECT_FALSE(psx_config_parse_aspect(bad, w, h)) << bad;
        // A refused text must leave the caller's values alone. "16:" shows why this matters: its
        // first half is good, so storing the width before the second half is checked would leave
        // 16 here instead of -7.
        EXPECT_EQ(w, -7) << bad;
        EXPECT_EQ(h, -7) << bad;
    }
}

// Mode names match in any letter case but are not trimmed, so " analog" with its leading space
// counts as unknown.
TEST(ConfigPadMode, NamesAndModes) {
    struct Row {
        const char *text;
        int32_t mode;
    } rows[] = {{"hybrid", 0}, {"analog", 1}, {"digital", 2}, {"ANALOG", 1}, {"Digital", 2}, {"turbo", 0},
                {"", 0},       {" analog", 0}};
    // With 0 as the fallback, an unknown word looks the same as "hybrid". The check after the loop
    // passes 2 to tell the two apart.
    for (const Row &r : rows) EXPECT_EQ(psx_config_parse_pad_mode(r.text, 0), r.mode) << r.text;
    EXPECT_EQ(psx_config_parse_pad_mode("turbo", 2), 2);  // the caller's default
    struct Name {
        int32_t mode;
        const char *name;
    } names[] = {{0, "hybrid"}, {1, "analog"}, {2, "digital"}, {3, "hybrid"}, {-1, "hybrid"}};
    // Numbers outside 0 to 2 read as "hybrid" on either side, so a bad mode still gives a
    // printable name.
    for (const Name &n : names) EXPECT_STREQ(psx_config_pad_mode_name(n.mode), n.name) << n.mode;
}

TEST(ConfigRuntime, DefaultsWithoutAnyTable) {
    const RuntimeConfig c = sections("");
    // The port and the dead zone are optional because 0 is inside the accepted range of both; an
    // empty value is the only way to say that the key was absent.
    EXPECT_FALSE(c.debug_port.has_value());
    EXPECT_EQ(c.language, "en");
    EXPECT_TRUE(c.languages.empty());
    EXPECT_TRUE(c.bios_hle);
    EXPECT_TRUE(c.hle_scheduler);
    EXPECT_FALSE(c.fast_boot);
    EXPECT_EQ(c.supersampling, 1);
    EXPECT_TRUE(c.antialiasing);
    EXPECT_EQ(c.vsync, 1);
    EXPECT_EQ(c.aspect_num, 4);
    EXPECT_EQ(c.aspect_den, 3);
    EXPECT_TRUE(c.low_latency_input);
    // This flag tells "no mode was configured" apart from a configured mode 0, which the mode
    // numbers alone cannot do.
    EXPECT_FALSE(c.pad_modes_set);
    EXPECT_TRUE(c.allow_hybrid);
    EXPECT_FALSE(c.deadzone.has_value());
}

// The texts mostly pick the opposite of the defaults checked above, so a key the loader forgot to
// read shows up as a failed comparison.
TEST(ConfigRuntime, EveryKeyIsRead) {
    const RuntimeConfig c = sections(R"([runtime]
debug_port = 65535
window_title = "Tolvern"
controller = "DualShock"
memcard_dir = "cards"
disc_speed = "4x"
instant_max_per_frame = 4096
fast_boot = true
bios_hle = false
bios_hle_keep_intro = true
hle_scheduler = false
overlay_cache = true
turbo_loads = true
overlay_autocompile_cmd = ""
overlay_autocompile_cmd_tcc = "tcc -c"
overlay_backend = "tcc"
overlay_native_block = ["0x80020000", "80030000"]

[video]
supersampling = 4
antialiasing = false
texture_filtering = "bilinear"
renderer = "vulkan"
crt_filter = "trinitron"
auto_skip_fmv = true
fmv_skip_total_table = 0x1800A0000
fmv_skip_movie_id = 2148532224
fmv_skip_end_total = 7
fmv_skip_no_xa = true
low_latency_input = false
vsync = "vsync"
aspect_ratio = "16:9"

[audio]
spu_hq = true

[controller]
allow_hybrid = false
lock_mode = true
deadzone = 32767
legacy_pad_config = true
)");
    // The upper limits are inclusive: 65535 here, 4096 for instant_max_per_frame and 4 for
    // supersampling are all accepted, while RangeAndValueMessages refuses 65536, 4097 and 5.
    EXPECT_EQ(c.debug_port, std::optional<uint16_t>(65535));
    EXPECT_EQ(c.window_title, std::optional<std::string>("Tolvern"));
    EXPECT_EQ(c.controller, std::optional<std::string>("dualshock"));  // lower-cased
    EXPECT_EQ(c.memcard_dir, std::optional<fs::path>("/base/cards"));
    EXPECT_EQ(c.disc_speed, std::optional<std::string>("4x"));
    EXPECT_EQ(c.instant_max_per_frame, std::optional<uint32_t>(4096));
    EXPECT_TRUE(c.fast_boot);
    EXPECT_FALSE(c.bios_hle);
    EXPECT_TRUE(c.bios_hle_keep_intro);
    EXPECT_FALSE(c.hle_scheduler);
    EXPECT_TRUE(c.overlay_cache);
    EXPECT_TRUE(c.turbo_loads);
    EXPECT_FALSE(c.overlay_autocompile_cmd.has_value());  // empty: no flag
    EXPECT_EQ(c.overlay_autocompile_cmd_tcc, std::optional<std::string>("tcc -c"));
    EXPECT_EQ(c.overlay_backend, "tcc");
    // The strings are base 16 with or without the 0x prefix. Read as decimal, "80030000" would
    // give a quite different address.
    EXPECT_EQ(c.overlay_native_block, (std::vector<uint32_t>{0x80020000u, 0x80030000u}));
    EXPECT_EQ(c.supersampling, 4);
    EXPECT_FALSE(c.antialiasing);
    EXPECT_EQ(c.texture_filtering, 1);
    EXPECT_EQ(c.renderer, 2);
    EXPECT_EQ(c.crt_filter, 3);
    EXPECT_TRUE(c.auto_skip_fmv);
    EXPECT_EQ(c.fmv_skip_total_table, 0x800A0000u);  // low 32 bits of 0x1800A0000
    // The movie id is written in decimal: 2148532224 = 2147483648 + 1048576 = 0x80100000. It is
    // above the signed 32-bit maximum, so it has to be read through a wider integer and kept
    // unsigned.
    EXPECT_EQ(c.fmv_skip_movie_id, 0x80100000u);
    EXPECT_EQ(c.fmv_skip_end_total, 7u);
    EXPECT_TRUE(c.fmv_skip_no_xa);
    EXPECT_FALSE(c.low_latency_input);
    // The word "vsync" is one more spelling of 1. As 1 is also the default, this line shows that
    // the word is accepted, not that the key had an effect.
    EXPECT_EQ(c.vsync, 1);
    EXPECT_EQ(c.aspect_num, 16);
    EXPECT_EQ(c.aspect_den, 9);
    EXPECT_TRUE(c.spu_hq);
    EXPECT_FALSE(c.allow_hybrid);
    EXPECT_TRUE(c.lock_mode);
    EXPECT_EQ(c.deadzone, std::optional<int32_t>(32767));
    EXPECT_TRUE(c.legacy_pad_config);
    // allow_hybrid and lock_mode do not choose a mode for a port, so they leave this flag down.
    EXPECT_FALSE(c.pad_modes_set);
}

TEST(ConfigRuntime, WordValues) {
    struct Row {
        const char *key, *text;
        // A pointer to member lets one loop check different fields: c.*r.field below reads
        // whichever field the row names.
        int32_t RuntimeConfig::*field;
        int32_t value;
    } rows[] = {
        {"vsync", "on", &RuntimeConfig::vsync, 1},          {"vsync", "off", &RuntimeConfig::vsync, 0},
        {"vsync", "immediate", &RuntimeConfig::vsync, 0},   {"vsync", "adaptive", &RuntimeConfig::vsync, -1},
        {"renderer", "software", &RuntimeConfig::renderer, 0}, {"renderer", "opengl", &RuntimeConfig::renderer, 1},
        {"crt_filter", "raw", &RuntimeConfig::crt_filter, 0}, {"crt_filter", "crt", &RuntimeConfig::crt_filter, 1},
        {"crt_filter", "composite", &RuntimeConfig::crt_filter, 2},
        {"texture_filtering", "nearest", &RuntimeConfig::texture_filtering, 0},
    };
    for (const Row &r : rows) {
        // The empty [runtime] header is needed, because without that table [video] is skipped and
        // the row would see defaults.
        const RuntimeConfig c = sections(std::string("[runtime]\n[video]\n") + r.key + " = \"" + r.text + "\"\n");
        EXPECT_EQ(c.*r.field, r.value) << r.key << " " << r.text;
    }
}

// The message repeats the value as it was checked. controller is lower-cased first, so "Turbo" is
// reported as 'turbo'; renderer, crt_filter, texture_filtering and vsync are case-sensitive and
// report the word as written.
TEST(ConfigRuntime, RangeAndValueMessages) {
    struct Row {
        // Range checks have to run on the full TOML integer, before it is narrowed: in 16 bits,
        // 65536 would become 0 and -1 would become 65535, both valid ports.
        const char *text, *message;
    } rows[] = {
        {"[runtime]\ndebug_port = 65536\n", "[runtime] debug_port out of range (0..65535): 65536"},
        {"[runtime]\ndebug_port = -1\n", "[runtime] debug_port out of range (0..65535): -1"},
        {"[runtime]\ninstant_max_per_frame = 0\n", "[runtime] instant_max_per_frame out of range (1..4096): 0"},
        {"[runtime]\ninstant_max_per_frame = 4097\n", "[runtime] instant_max_per_frame out of range (1..4096): 4097"},
        {"[runtime]\ncontroller = \"Turbo\"\n", "[runtime] controller must be 'digital' or 'dualshock', got 'turbo'"},
        {"[runtime]\n[video]\nsupersampling = 5\n", "[video] supersampling out of range (1..4): 5"},
        {"[runtime]\n[video]\nsupersampling = 0\n", "[video] supersampling out of range (1..4): 0"},
        {"[runtime]\n[video]\nrenderer = \"OpenGL\"\n",
         "[video] renderer must be \"software\", \"opengl\" or \"vulkan\": OpenGL"},
        {"[runtime]\n[video]\ncrt_filter = \"CRT\"\n",
         "[video] crt_filter must be \"raw\"|\"crt\"|\"composite\"|\"trinitron\": CRT"},
        {"[runtime]\n[video]\ntexture_filtering = \"linear\"\n",
         "[video] texture_filtering must be \"nearest\" or \"bilinear\": linear"},
        {"[runtime]\n[video]\nvsync = \"On\"\n", "[video] vsync must be \"on\"|\"off\"|\"immediate\"|\"adaptive\": On"},
        {"[runtime]\n[video]\naspect_ratio = \"5:4\"\n",
         "[video] aspect_ratio must be \"W:H\", no narrower than 4:3 and no wider than 32:9 (e.g. \"4:3\", \"16:9\"): 5:4"},
        {"[runtime]\n[controller]\ndeadzone = 40000\n", "[controller] deadzone out of range (0..32767): 40000"},
        {"[runtime]\n[controller]\ndeadzone = -1\n", "[controller] deadzone out of range (0..32767): -1"},
        {"[runtime]\noverlay_native_block = [\"0x80020000\", \"zz\"]\n",
         "config field 'runtime.overlay_native_block': expected hex string, got 'zz' (stoul)"},
    };
    for (const Row &r : rows) EXPECT_EQ(error_of([&] { sections(r.text); }), r.message) << r.text;
}

// Values are not converted between types: 1 is not accepted as a boolean, nor "80" as a port. Such
// mistakes surface as the parser's own exception and not as one of the worded messages above.
TEST(ConfigRuntime, WrongTypesAreTheLibrarysTypeError) {
    // In "video = 1\n[runtime]\n" the key has to come before the header; after it, the same key
    // would belong to [runtime] and test something else.
    for (const char *text : {"[runtime]\ndebug_port = \"80\"\n", "[runtime]\nfast_boot = 1\n", "runtime = 1\n",
                             "video = 1\n[runtime]\n", "[runtime]\n[video]\nrenderer = 1\n",
                             "[localization]\nlanguages = [1]\n", "[runtime]\noverlay_native_block = \"0x10\"\n",
                             "[runtime]\n[controller]\np1_analog = \"yes\"\n", "localization = \"fr\"\n"})
        EXPECT_THROW(sections(text), toml::type_error) << text;
}

// [runtime] language beats [localization] language, and within [localization] the key default
// beats language. The last two of these lines swap the key order in the file and expect the same
// answer.
TEST(ConfigRuntime, LanguageOrderAndChoices) {
    EXPECT_EQ(sections("[localization]\nlanguage = \"fr\"\n[runtime]\nlanguage = \"de\"\n").language, "de");
    EXPECT_EQ(sections("[localization]\nlanguage = \"fr\"\ndefault = \"it\"\n").language, "it");
    EXPECT_EQ(sections("[localization]\ndefault = \"it\"\nlanguage = \"fr\"\n").language, "it");  // default wins
    const RuntimeConfig c = sections(R"([localization]
languages = [{code = "ja"}, {label = "No code"}, {code = "", label = "Empty"}, {code = "en", label = "English"}]
)");
    // Entries with a missing or empty code are dropped, and a missing label is filled with the
    // code, so four entries shrink to two: {code = "ja"} becomes ja/ja and the English one keeps
    // its label. The file order is kept.
    const std::vector<std::pair<std::string, std::string>> want = {{"ja", "ja"}, {"en", "English"}};
    EXPECT_EQ(c.languages, want);
    EXPECT_TRUE(sections("[localization]\nlanguages = \"ja\"\n").languages.empty());  // not an array: ignored
}

TEST(ConfigRuntime, VideoAudioControllerNeedARuntimeTable) {
    // All three tables hold valid values, so the defaults seen below can only come from the tables
    // being skipped.
    const RuntimeConfig without = sections("[video]\nrenderer = \"opengl\"\n[audio]\nspu_hq = true\n[controller]\ndeadzone = 5\n");
    EXPECT_EQ(without.renderer, 0);
    EXPECT_FALSE(without.spu_hq);
    EXPECT_FALSE(without.deadzone.has_value());
    // Not read means not checked either.
    EXPECT_EQ(sections("[video]\nrenderer = \"OpenGL\"\n").renderer, 0);
    // An empty [runtime] header is enough to have the other tables read; it needs no keys of its
    // own.
    const RuntimeConfig with = sections("[runtime]\n[video]\nrenderer = \"opengl\"\n[audio]\nspu_hq = true\n");
    EXPECT_EQ(with.renderer, 1);
    EXPECT_TRUE(with.spu_hq);
}

// The keys apply from general to specific: default_analog, default_mode, then a port's analog key,
// then its mode key. In the last row both ports start at 1, p2_analog = false moves port 2 to 2,
// and p2_mode = "hybrid" ends it at 0, giving 1 and 0.
TEST(ConfigRuntime, ControllerModeOverrides) {
    struct Row {
        const char *keys;
        int32_t p1, p2;
        bool set;
    } rows[] = {
        {"", 0, 0, false},
        {"allow_hybrid = true\n", 0, 0, false},
        {"default_analog = true\n", 1, 1, true},
        {"default_analog = false\n", 2, 2, true},
        {"default_mode = \"Digital\"\n", 2, 2, true},
        {"default_analog = true\ndefault_mode = \"digital\"\n", 2, 2, true},   // default_mode after default_analog
        {"default_analog = true\np1_analog = false\n", 2, 1, true},            // a port's key wins
        {"p2_analog = true\ndefault_mode = \"digital\"\n", 2, 1, true},        // whatever the file order
        {"p1_analog = true\np1_mode = \"digital\"\n", 2, 0, true},             // the mode key wins
        {"p1_mode = \"turbo\"\np2_mode = \"analog\"\n", 0, 1, true},           // unknown: hybrid
        {"default_mode = \"analog\"\np2_analog = false\np2_mode = \"hybrid\"\n", 1, 0, true},
    };
    for (const Row &r : rows) {
        const RuntimeConfig c = sections(std::string("[runtime]\n[controller]\n") + r.keys);
        EXPECT_EQ(c.p1_mode, r.p1) << r.keys;
        EXPECT_EQ(c.p2_mode, r.p2) << r.keys;
        // One flag covers both ports. With only port 1 configured it is set although port 2 still
        // holds the default 0.
        EXPECT_EQ(c.pad_modes_set, r.set) << r.keys;
    }
}

class GameTables : public TempTree {
protected:
    // The base class set-up comes first, because write puts its file under the temporary root.
    void SetUp() override {
        TempTree::SetUp();
        write(".gitignore", "");
    }
    // The extra text lands behind the [recompiler] keys, so it has to open with a table header or
    // its keys would fall into that table. It must not open [game] or [recompiler] again, since
    // TOML forbids defining a table twice. Repeated calls overwrite the same game.toml, so load
    // one text before asking for the next.
    fs::path game(const std::string &extra) {
        return write("game.toml", std::string("[game]\nname = \"n\"\nid = \"i\"\nexe = \"g.exe\"\nload_address = \"0x80010000\"\n"
                                              "text_size = \"0x100\"\n[recompiler]\nseeds = \"s\"\n") +
                                      extra);
    }
};

TEST_F(GameTables, WidescreenDefaults) {
    GameConfig c = psx_config_load_game(game(""));
    EXPECT_TRUE(c.native_wide);
    EXPECT_FALSE(c.hud_sprt_squash);
    EXPECT_FALSE(c.full_2d);
    // Address fields use 0 for "not set" instead of an optional. That is why WidescreenFailures
    // treats an anchor of "0x0" like a missing one.
    EXPECT_EQ(c.sprite_anchor_addr, 0u);
    EXPECT_TRUE(c.sprite_tag_funcs.empty());
    EXPECT_TRUE(c.cull_bias_sites.empty());
    EXPECT_FALSE(c.auto_screen_x);
    EXPECT_EQ(c.bg2d_cap_site, 0u);
    // An empty [widescreen.cull] table is legal and changes nothing: its lists stay empty and its
    // switches stay off.
    c = psx_config_load_game(game("[widescreen]\nhud_sprt_squash = true\n[widescreen.cull]\n"));
    EXPECT_TRUE(c.native_wide);
    EXPECT_TRUE(c.hud_sprt_squash);
    EXPECT_TRUE(c.cull_range_sites.empty());
    EXPECT_FALSE(c.auto_backdrop);
}

TEST_F(GameTables, WidescreenTablesAreRead) {
    const GameConfig c = psx_config_load_game(game(R"([widescreen]
sprite_tag_funcs = ["0x80011000", "80012000"]
sprite_anchor_addr = "0x800F0000"
native_wide = false
hud_sprt_squash = true
full_2d = true

[widescreen.cull]
bias_sites = ["0x80020000"]
range_sites = ["0x80021000", "0x80021010"]
a1_sites = []
auto_screen_x = true
auto_backdrop = true

[widescreen.bg2d]
count_site = "0x80030000"
startcol_site = "0x80030004"
startx_site = "0x80030008"
stream_left_site = "0x8003000C"
stream_right_site = "0x80030010"
bufbase_site = "0x80030014"

[widescreen.backdrop]
x_sites = ["0x80040000", "0x80040010"]
unsquash_funcs = ["0x80041000"]
)"));
    EXPECT_EQ(c.sprite_tag_funcs, (std::vector<uint32_t>{0x80011000u, 0x80012000u}));
    EXPECT_EQ(c.sprite_anchor_addr, 0x800F0000u);
    EXPECT_FALSE(c.native_wide);
    EXPECT_TRUE(c.hud_sprt_squash);
    EXPECT_TRUE(c.full_2d);
    EXPECT_EQ(c.cull_bias_sites, (std::vector<uint32_t>{0x80020000u}));
    EXPECT_EQ(c.cull_range_sites, (std::vector<uint32_t>{0x80021000u, 0x80021010u}));
    // A list written as [] gives the same result as a list left out.
    EXPECT_TRUE(c.cull_a1_sites.empty());
    EXPECT_TRUE(c.auto_screen_x);
    EXPECT_TRUE(c.auto_backdrop);
    // The neighbouring addresses differ by 4, so a key stored in the wrong field would be noticed.
    EXPECT_EQ(c.bg2d_count_site, 0x80030000u);
    EXPECT_EQ(c.bg2d_startcol_site, 0x80030004u);
    EXPECT_EQ(c.bg2d_startx_site, 0x80030008u);
    EXPECT_EQ(c.bg2d_stream_left_site, 0x8003000Cu);
    EXPECT_EQ(c.bg2d_stream_right_site, 0x80030010u);
    EXPECT_EQ(c.bg2d_bufbase_site, 0x80030014u);
    EXPECT_EQ(c.bg2d_cap_site, 0u);  // absent
    EXPECT_EQ(c.backdrop_x_sites, (std::vector<uint32_t>{0x80040000u, 0x80040010u}));
    EXPECT_EQ(c.backdrop_unsquash_funcs, (std::vector<uint32_t>{0x80041000u}));
}

// Hex fields are held to 32 bits: "0x123456789" needs 33 and is refused, unlike the integer
// fmv_skip_total_table, which keeps its low 32 bits. A bad list element is reported alone, under
// the full dotted name of its key.
TEST_F(GameTables, WidescreenFailures) {
    const std::string abs = (root / "game.toml").string();
    // The anchor message starts with the file's absolute path, while the hex and range messages in
    // the rows carry no path.
    const std::string anchor = abs + ": [widescreen] sprite_tag_funcs requires sprite_anchor_addr";
    struct Row {
        const char *extra;
        std::string message;
    } rows[] = {
        {"[widescreen]\nsprite_tag_funcs = [\"0x80011000\"]\n", anchor},
        {"[widescreen]\nsprite_tag_funcs = [\"0x80011000\"]\nsprite_anchor_addr = \"0x0\"\n", anchor},
        {"[widescreen]\nsprite_tag_funcs = [\"q\"]\n",
         "config field 'widescreen.sprite_tag_funcs': expected hex string, got 'q' (stoul)"},
        {"[widescreen]\nsprite_anchor_addr = \"\"\n",
         "config field 'widescreen.sprite_anchor_addr': expected hex string, got '' (stoul)"},
        {"[widescreen.cull]\nrange_sites = [\"0x10\", \"-\"]\n",
         "config field 'widescreen.cull.range_sites': expected hex string, got '-' (stoul)"},
        {"[widescreen.bg2d]\ncap_site = \"0x123456789\"\n",
         "config field 'widescreen.bg2d.cap_site': expected hex string, got '0x123456789' (stoul)"},
        {"[widescreen.backdrop]\nunsquash_funcs = [\"g\"]\n",
         "config field 'widescreen.backdrop.unsquash_funcs': expected hex string, got 'g' (stoul)"},
        {"[widescreen.backdrop]\nx_sites = [\"h\"]\n",
         "config field 'widescreen.backdrop.x_sites': expected hex string, got 'h' (stoul)"},
        // The runtime sections come after: their message when the rest is good.
        {"[runtime]\ndebug_port = 70000\n", "[runtime] debug_port out of range (0..65535): 70000"},
    };
    // The file is written inside the lambda, so every row loads its own text before the next row
    // replaces it.
    for (const Row &r : rows) EXPECT_EQ(error_of([&] { psx_config_load_game(game(r.extra)); }), r.message) << r.extra;
    // An empty tag list needs no anchor; the library's type errors for lists and tables.
    EXPECT_NO_THROW(psx_config_load_game(game("[widescreen]\nsprite_tag_funcs = []\n")));
    for (const char *bad : {"[widescreen]\ncull = 2\n", "[widescreen.cull]\nbias_sites = [1]\n",
                            "[widescreen]\nnative_wide = \"yes\"\n"})
        EXPECT_THROW(psx_config_load_game(game(bad)), toml::type_error) << bad;
}

// The game and the program loader must treat the runtime tables alike, both in the values they
// fill in and in the errors they raise.
TEST_F(GameTables, BothLoadersFillTheRuntime) {
    const std::string runtime = "[runtime]\nbios_hle = false\nlanguage = \"de\"\n[video]\nrenderer = \"opengl\"\n";
    EXPECT_FALSE(psx_config_load_game(game(runtime)).runtime.bios_hle);
    const ProgramConfig p = psx_config_load_program(
        write("p.toml", "[program]\nname = \"p\"\nrom = \"r.bin\"\nload_address = \"0\"\ntext_size = \"0\"\n"
                        "[recompiler]\nseeds = \"s\"\n[runtime]\nmemcard_dir = \"cards\"\n[video]\nrenderer = \"opengl\"\n"));
    EXPECT_EQ(p.runtime.renderer, 1);
    EXPECT_EQ(p.runtime.memcard_dir, std::optional<fs::path>(root / "cards"));  // against the base directory
    // 32768 is the first dead zone past the accepted 32767. This write replaces the p.toml loaded
    // above, which is fine because its result has already been copied into p.
    EXPECT_EQ(error_of([&] {
                  psx_config_load_program(write("p.toml", "[program]\nname = \"p\"\nrom = \"r\"\nload_address = \"0\"\n"
                                                          "text_size = \"0\"\n[recompiler]\nseeds = \"s\"\n[runtime]\n"
                                                          "[controller]\ndeadzone = 32768\n"));
              }),
              "[controller] deadzone out of range (0..32767): 32768");
}

// Skipping a table is a warning and not an error: the load succeeds, renderer keeps its default 0,
// and one line is printed per skipped table that the file contains. [audio] is absent here, so no
// line mentions it.
TEST_F(GameTables, UnreadTablesAreNamedOnStandardError) {
    testing::internal::CaptureStderr();
    const GameConfig c = psx_config_load_game(game("[video]\nrenderer = \"opengl\"\n[controller]\ndeadzone = 9\n"));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.runtime.renderer, 0);
    const std::string abs = (root / "game.toml").string();
    EXPECT_EQ(err, "corvane: " + abs + ": [video] is read only with a [runtime] table\n"
                   "corvane: " + abs + ": [controller] is read only with a [runtime] table\n");
    // Reading the captured text ended the first capture, so a second one is started to show that
    // the same [video] table under a [runtime] header prints nothing.
    testing::internal::CaptureStderr();
    psx_config_load_game(game("[runtime]\n[video]\nrenderer = \"opengl\"\n"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
