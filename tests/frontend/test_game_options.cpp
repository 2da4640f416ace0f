// Game option declarations ("game_options.toml") and their persistence: the
// values file read and written back, the lookup, the init-store substitution
// through the bus accessors, and the JSON status.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <toml.hpp>

#include "core/function_entry.h"
#include "core/mem.h"
#include "devices/dma.h"
#include "frontend/config.h"
#include "frontend/game_options.h"
#include "tests/support/temp_tree.h"

namespace fs = std::filesystem;

namespace {

class OptionDefs : public TempTree {
protected:
    std::vector<GameOptionDef> defs(const std::string &text) { return psx_config_load_option_defs(write("game_options.toml", text)); }
};

TEST_F(OptionDefs, DeclarationsInFileOrder) {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(psx_config_load_option_defs(root / "none.toml").empty());
    EXPECT_TRUE(psx_config_load_option_defs("").empty());
    EXPECT_TRUE(defs("title = \"x\"\n").empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    const std::vector<GameOptionDef> d = defs(R"([[option]]
name = "music"
addr = "0x800A0000"
size = 1
init_store_pc = "0x80012340"
max = 10

[[option]]
name = "music"
addr = "800A0002"
size = 2
min = 5

[[option]]
name = "wide"
addr = "0x800A0004"
size = 2
min = -3
max = 4294967295
)");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "music");
    EXPECT_EQ(d[0].addr, 0x800A0000u);
    EXPECT_EQ(d[0].size, 1);
    EXPECT_EQ(d[0].init_store_pc, 0x80012340u);
    EXPECT_TRUE(d[0].has_range);  // max without min: 0..10
    EXPECT_EQ(d[0].min, 0);
    EXPECT_EQ(d[0].max, 10);
    EXPECT_EQ(d[1].name, "music");  // duplicates kept
    EXPECT_EQ(d[1].addr, 0x800A0002u);
    EXPECT_EQ(d[1].size, 2);
    EXPECT_EQ(d[1].init_store_pc, 0u);
    EXPECT_FALSE(d[1].has_range);  // min without max: no range
    EXPECT_TRUE(d[2].has_range);
    EXPECT_EQ(d[2].min, -3);
    EXPECT_EQ(d[2].max, 4294967295LL);  // kept in 64 bits here
}

TEST_F(OptionDefs, FailuresNameTheOption) {
    const std::string head = "[[option]]\nname = \"music\"\naddr = \"0x800A0000\"\n";
    struct Row {
        std::string text, message;
    } rows[] = {
        {head + "size = 4\n", "game_options [[option]] 'music' size must be 1 or 2: 4"},
        {head + "size = 0\n", "game_options [[option]] 'music' size must be 1 or 2: 0"},
        {head + "size = 4294967297\n", "game_options [[option]] 'music' size must be 1 or 2: 4294967297"},
        {head + "size = 1\nmin = 20\nmax = 10\n", "game_options 'music' max (10) < min (20)"},
        {head + "size = 1\nmax = -1\n", "game_options 'music' max (-1) < min (0)"},
        {head + "size = 1\ninit_store_pc = \"zz\"\n",
         "config field 'game_options 'music' init_store_pc': expected hex string, got 'zz' (stoul)"},
        {"[[option]]\nname = \"music\"\naddr = \"q\"\nsize = 1\n",
         "config field 'game_options [[option]] 'music' addr': expected hex string, got 'q' (stoul)"},
    };
    for (const Row &r : rows) EXPECT_EQ(error_of([&] { defs(r.text); }), r.message) << r.text;
    EXPECT_THROW(defs("[[option]]\naddr = \"0\"\nsize = 1\n"), std::out_of_range);  // no name
    EXPECT_THROW(defs("[[option]]\nname = \"m\"\naddr = \"0\"\n"), std::out_of_range);  // no size
    EXPECT_THROW(defs("option = 3\n"), toml::type_error);
    EXPECT_THROW(defs("[option]\nname = \"m\"\n"), toml::type_error);  // a table, not an array of tables
    EXPECT_THROW(defs("[[option]]\nname = \"m\"\naddr = 16\nsize = 1\n"), toml::type_error);
    EXPECT_THROW(defs("[[option]]\nname = \"m\"\naddr = \"0\"\nsize = 1\nmax = \"9\"\n"), toml::type_error);
    EXPECT_THROW(defs("[[option]\n"), toml::syntax_error);
}

// Two options: "music" (one byte, 0..10) and "speed" (two bytes, full range).
class Options : public TempTree {
protected:
    const uint32_t addrs[2] = {0x800A0000u, 0x800A0002u};
    const uint8_t sizes[2] = {1, 2};
    const char *names[2] = {"music", "speed"};
    const int32_t mins[2] = {0, INT32_MIN};
    const int32_t maxs[2] = {10, INT32_MAX};

    void SetUp() override {
        TempTree::SetUp();
        std::memset(psx_mem_ram(), 0, PSX_RAM_SIZE);
        g_psx_boot_trigger_hit = 1;
    }
    std::string values() const { return (root / "game.options").string(); }
    // Loads the two options over a values file of this text (none: no file);
    // what the load said on standard error.
    std::string load(const char *text) {
        if (text) write("game.options", text);
        testing::internal::CaptureStderr();
        psx_config_options_load(values().c_str(), addrs, sizes, names, mins, maxs, 2);
        return testing::internal::GetCapturedStderr();
    }
    const GameOptionTable::Option &opt(int i) const { return g_psx_game_options.options[i]; }
    static void ram(uint32_t offset, std::initializer_list<uint8_t> bytes) {
        std::memcpy(psx_mem_ram() + offset, bytes.begin(), bytes.size());
    }
};

const char *kComment = "# Persistent game options (issue #5). Written by the runtime on exit.\n";

TEST_F(Options, LoadRows) {
    struct Row {
        const char *text;
        int music_valid, music, speed_valid, speed, matched, rejected, version_rejected;
    } rows[] = {
        {"music=5\n", 1, 5, 0, 0, 1, 0, 0},
        {"music =5\n", 0, 0, 0, 0, 0, 0, 0},  // the name keeps its blank
        {"speed=0x10\n", 0, 0, 1, 16, 1, 0, 0},
        {"speed=010\n", 0, 0, 1, 8, 1, 0, 0},
        {"speed= -7 and more\n", 0, 0, 1, -7, 1, 0, 0},
        {"music=0\nmusic=10\n", 1, 10, 0, 0, 2, 0, 0},  // both bounds accepted; the later line wins
        {"music=11\nmusic=-1\nspeed=99999999999\nspeed=2147483647\n", 0, 0, 1, 2147483647, 1, 3, 0},
        {"speed=-2147483649\n", 0, 0, 0, 0, 0, 1, 0},
        {"# music=3\n\nmusic\nother=4\r\n\r\nspeed=6\r\n", 0, 0, 1, 6, 1, 0, 0},
        {"format_version=1\nmusic=3\n", 1, 3, 0, 0, 1, 0, 0},
        {"format_version=2\nmusic=3\n", 0, 0, 0, 0, 0, 0, 1},
        {"music=3\nformat_version=0x2\nspeed=4\n", 1, 3, 0, 0, 0, 0, 1},  // ends the load at once
    };
    for (const Row &r : rows) {
        load(r.text);
        const GameOptionTable &t = g_psx_game_options;
        EXPECT_EQ(t.count, 2) << r.text;
        EXPECT_EQ(opt(0).valid, r.music_valid) << r.text;
        if (r.music_valid) {
            EXPECT_EQ(opt(0).loaded_value, r.music) << r.text;
        }
        EXPECT_EQ(opt(1).valid, r.speed_valid) << r.text;
        if (r.speed_valid) {
            EXPECT_EQ(opt(1).loaded_value, r.speed) << r.text;
        }
        EXPECT_EQ(t.matched, r.matched) << r.text;
        EXPECT_EQ(t.rejected, r.rejected) << r.text;
        EXPECT_EQ(t.version_rejected, r.version_rejected) << r.text;
        EXPECT_EQ(t.loaded, r.matched > 0) << r.text;
        EXPECT_EQ(t.opened, 1) << r.text;
    }
}

TEST_F(Options, LoadLines) {
    EXPECT_EQ(load("music=11\nspeed=99999999999\n"), "corvane: " + values() + ": 2 option value(s) out of range ignored\n");
    EXPECT_EQ(load("format_version=99999999999\n"),
              "corvane: " + values() + ": format_version 99999999999 is newer than 1; not used, not overwritten\n");
    EXPECT_EQ(load("music=1\n"), "");
    EXPECT_EQ(load(nullptr), "");  // the same file, read again
    fs::remove(values());
    EXPECT_EQ(load(nullptr), "");  // no file: no word
    EXPECT_EQ(g_psx_game_options.opened, 0);
    EXPECT_EQ(g_psx_game_options.count, 2);  // still armed for saving
}

TEST_F(Options, TableShape) {
    psx_config_options_load(nullptr, addrs, sizes, names, mins, maxs, 2);
    EXPECT_EQ(g_psx_game_options.count, 0);
    psx_config_options_load(values().c_str(), addrs, sizes, names, mins, maxs, 0);
    EXPECT_EQ(g_psx_game_options.count, 0);

    uint32_t many_addrs[40];
    uint8_t many_sizes[40];
    for (int i = 0; i < 40; i++) many_addrs[i] = 0x80100000u + 4 * i, many_sizes[i] = (uint8_t)(i % 5);
    const char *long_name[40] = {"a_name_that_is_longer_than_thirty_one_characters"};
    psx_config_options_load(values().c_str(), many_addrs, many_sizes, long_name, nullptr, nullptr, 40);
    EXPECT_EQ(g_psx_game_options.count, 32);
    EXPECT_EQ(opt(31).address, 0x80100000u + 4 * 31);
    EXPECT_STREQ(opt(0).name, "a_name_that_is_longer_than_thir");  // 31 characters
    EXPECT_STREQ(opt(1).name, "f");                                // none given
    EXPECT_EQ(opt(2).size, 2);
    EXPECT_EQ(opt(4).size, 1);  // 4 is not 2
    EXPECT_EQ(opt(3).minimum, INT32_MIN);
    EXPECT_EQ(opt(3).maximum, INT32_MAX);
}

TEST_F(Options, LookupMatchesAnySegment) {
    load("music=5\n");
    EXPECT_EQ(psx_config_options_init_value(0x800A0000u, 9), 5);
    EXPECT_EQ(psx_config_options_init_value(0x000A0000u, 9), 5);
    EXPECT_EQ(psx_config_options_init_value(0xA00A0000u, 9), 5);
    EXPECT_EQ(psx_config_options_init_value(0x800A0001u, 9), 9);
    EXPECT_EQ(psx_config_options_init_value(0x800A0002u, 9), 9);  // speed: nothing loaded
    load("music=50\n");                                           // rejected: nothing loaded at all
    EXPECT_EQ(psx_config_options_init_value(0x800A0000u, 9), 9);
}

TEST_F(Options, SavedFileIsExact) {
    load(nullptr);
    ram(0xA0000, {7, 0, 0x34, 0x12});
    psx_config_options_save();
    EXPECT_EQ(slurp(values()), std::string(kComment) + "format_version=1\nmusic=7\nspeed=4660\n");
    EXPECT_EQ(std::strlen(kComment), 70u);
    EXPECT_EQ(entries(), (std::set<std::string>{"game.options"}));
    // Read back by the next run.
    load(nullptr);
    EXPECT_EQ(psx_config_options_init_value(0x800A0002u, 0), 4660);
}

TEST_F(Options, WhenTheFileIsLeftAlone) {
    struct Row {
        const char *what;
        const char *file;  // null: no file before
        bool trigger;
        std::initializer_list<uint8_t> bytes;  // RAM at 0xA0000
    } rows[] = {
        {"untouched, no file", nullptr, true, {0, 0, 0, 0}},
        {"boot not reached", "music=5\n", false, {3, 0, 1, 0}},
        {"newer format", "format_version=2\nmusic=5\n", true, {3, 0, 1, 0}},
        {"no value counts", "music=5\n", true, {200, 0, 0, 0}},  // speed has no line without a value
    };
    for (const Row &r : rows) {
        fs::remove(values());
        load(r.file);
        const std::string before = r.file ? slurp(values()) : "";
        ram(0xA0000, r.bytes);
        g_psx_boot_trigger_hit = r.trigger;
        // "no value counts": speed is declared with an init store that never ran.
        if (std::strcmp(r.what, "no value counts") == 0) {
            const uint32_t pcs[2] = {0, 0x80012340u};
            psx_config_options_set_init_store_pcs(pcs, 2);
        }
        psx_config_options_save();
        if (r.file) {
            EXPECT_EQ(slurp(values()), before) << r.what;
        } else {
            EXPECT_FALSE(fs::exists(values())) << r.what;
        }
        EXPECT_EQ(entries().size(), r.file ? 1u : 0u) << r.what;
    }
}

TEST_F(Options, CurrentValueCountsOnlyInRangeAndAfterItsInitStore) {
    // music out of range (200 > 10): its loaded value is written; speed counts.
    load("music=5\n");
    ram(0xA0000, {200, 0, 9, 0});
    psx_config_options_save();
    EXPECT_EQ(slurp(values()), std::string(kComment) + "format_version=1\nmusic=5\nspeed=9\n");
    // music's init store did not run this run: its loaded value again; with
    // no loaded value an option has no line.
    load("music=4\n");
    const uint32_t pcs[2] = {0x80012340u, 0};
    psx_config_options_set_init_store_pcs(pcs, 2);
    ram(0xA0000, {7, 0, 1, 0});
    psx_config_options_save();
    EXPECT_EQ(slurp(values()), std::string(kComment) + "format_version=1\nmusic=4\nspeed=1\n");
    fs::remove(values());
    load(nullptr);
    psx_config_options_set_init_store_pcs(pcs, 2);
    ram(0xA0000, {7, 0, 1, 0});
    psx_config_options_save();
    EXPECT_EQ(slurp(values()), std::string(kComment) + "format_version=1\nspeed=1\n");
}

TEST_F(Options, LoadDefsClampsRangesToI32) {
    std::vector<GameOptionDef> d(3);
    d[0].name = "wide", d[0].addr = 0x800A0000u, d[0].size = 1, d[0].has_range = true, d[0].min = 0, d[0].max = 4294967295LL;
    d[1].name = "low", d[1].addr = 0x800A0004u, d[1].size = 2, d[1].has_range = true, d[1].min = -9999999999LL, d[1].max = -5;
    d[2].name = "free", d[2].addr = 0x800A0008u, d[2].size = 2, d[2].init_store_pc = 0x80012340u;
    write("game.options", "wide=5\nlow=-2147483648\nfree=3\n");
    psx_config_options_load_defs(values(), d);
    EXPECT_EQ(opt(0).maximum, INT32_MAX);
    EXPECT_EQ(opt(0).minimum, 0);
    EXPECT_EQ(opt(1).minimum, INT32_MIN);
    EXPECT_EQ(opt(1).maximum, -5);
    EXPECT_EQ(opt(2).minimum, INT32_MIN);
    EXPECT_EQ(opt(2).maximum, INT32_MAX);
    EXPECT_EQ(opt(1).size, 2);
    EXPECT_EQ(opt(2).init_store_pc, 0x80012340u);
    EXPECT_EQ(g_psx_options_armed, 1);
    EXPECT_EQ(g_psx_game_options.matched, 3);  // 5 within 0..4294967295 clamped to 0..2147483647
    EXPECT_EQ(psx_config_options_init_value(0x800A0000u, 0), 5);
}

// The game's own stores through the bus accessors, as both tiers make them:
// the store pc set, then the accessor.
class Substitution : public Options {
protected:
    static constexpr uint32_t kMusicPc = 0x80012340u, kSpeedPc = 0x80012400u;
    void SetUp() override {
        Options::SetUp();
        load("music=5\nspeed=0x1234\n");
        const uint32_t pcs[2] = {kMusicPc, kSpeedPc};
        psx_config_options_set_init_store_pcs(pcs, 2);
        psx_mem_set_sr_ptr(nullptr);
        g_psx_dma_active_depth = 0;
    }
    static void store(uint32_t pc, int bytes, uint32_t address, uint32_t value) {
        g_psx_last_store_pc = pc;
        if (bytes == 4) psx_mem_write32(address, value);
        else if (bytes == 2) psx_mem_write16(address, value);
        else psx_mem_write8(address, value);
    }
    static uint32_t word(uint32_t offset) { return psx_mem_read32_raw(0x80000000u + offset); }
};

TEST_F(Substitution, TheInitStoreTakesTheLoadedValueOnce) {
    ASSERT_EQ(g_psx_options_armed, 1);
    store(kMusicPc + 4, 4, 0x800A0000u, 0x11223344u);  // another pc
    EXPECT_EQ(word(0xA0000), 0x11223344u);
    g_psx_dma_active_depth = 1;  // a transfer in progress
    store(kMusicPc, 4, 0x800A0000u, 0x11223344u);
    EXPECT_EQ(word(0xA0000), 0x11223344u);
    g_psx_dma_active_depth = 0;
    store(kMusicPc, 1, 0x800A0001u, 0x77u);  // does not cover music's address
    EXPECT_EQ(word(0xA0000), 0x11227744u);
    // The word store covers music's byte (lane 0) and speed's two (lanes 2-3),
    // but it is music's init store only: lane 0 takes 5.
    store(kMusicPc, 4, 0xA00A0000u, 0x11223344u);
    EXPECT_EQ(word(0xA0000), 0x11223305u);
    EXPECT_EQ(g_psx_options_armed, 1);  // speed's init store is still to come
    store(kMusicPc, 4, 0x800A0000u, 0x11223344u);  // once per run: the game's reset stays
    EXPECT_EQ(word(0xA0000), 0x11223344u);
    store(kSpeedPc, 2, 0x000A0002u, 0xBEEFu);  // KUSEG form of speed's address
    EXPECT_EQ(word(0xA0000), 0x12343344u);
    EXPECT_EQ(g_psx_options_armed, 0);  // all init stores ran: one flag again
    store(kSpeedPc, 2, 0x800A0002u, 0xBEEFu);
    EXPECT_EQ(word(0xA0000), 0xBEEF3344u);
}

TEST_F(Substitution, WithoutALoadedValueTheStoreStandsAndCounts) {
    load("speed=0x1234\n");  // music has no value
    const uint32_t pcs[2] = {kMusicPc, 0};
    psx_config_options_set_init_store_pcs(pcs, 2);
    store(kMusicPc, 1, 0x800A0000u, 3);
    EXPECT_EQ(word(0xA0000) & 0xFF, 3u);
    EXPECT_EQ(g_psx_options_armed, 0);
    psx_config_options_save();  // music's store ran: its current value counts
    EXPECT_EQ(slurp(values()), std::string(kComment) + "format_version=1\nmusic=3\nspeed=0\n");
}

TEST_F(Substitution, OnlyOptionsInRamArmTheFlag) {
    const uint32_t pcs[2] = {kMusicPc, kSpeedPc};
    const uint32_t elsewhere[2] = {0x1F800010u, 0xBFC00100u};  // scratchpad, BIOS
    psx_config_options_load(values().c_str(), elsewhere, sizes, names, mins, maxs, 2);
    psx_config_options_set_init_store_pcs(pcs, 2);
    EXPECT_EQ(g_psx_options_armed, 0);
    psx_config_options_load(values().c_str(), addrs, sizes, names, mins, maxs, 2);
    EXPECT_EQ(g_psx_options_armed, 0);  // a new load disarms until the pcs come
    psx_config_options_set_init_store_pcs(pcs, 2);
    EXPECT_EQ(g_psx_options_armed, 1);
}

TEST_F(Options, JsonStatus) {
    load("music=5\nspeed=70000\n");
    ram(0xA0000, {9, 0, 2, 1});
    char out[3072];
    const int n = psx_config_options_json(out, sizeof out);
    const std::string want =
        "{\"count\":2,\"have_file\":1,\"fopen\":1,\"matched\":2,\"rejected\":0,\"version_rejected\":0,"
        "\"format_version\":1,\"path\":\"" + values() + "\",\"fields\":["
        "{\"name\":\"music\",\"addr\":\"0x800A0000\",\"size\":1,\"min\":0,\"max\":10,\"loaded\":5,\"valid\":1,\"cur\":9},"
        "{\"name\":\"speed\",\"addr\":\"0x800A0002\",\"size\":2,\"min\":-2147483648,\"max\":2147483647,\"loaded\":70000,"
        "\"valid\":1,\"cur\":258}]}";
    EXPECT_EQ(std::string(out), want);
    EXPECT_EQ(n, (int)want.size());
}

TEST_F(Options, JsonIsEscapedAndCutOnlyBetweenEntries) {
    const char *odd[2] = {"say \"hi\"\\", "tab\there"};
    write("game.options", "say \"hi\"\\=1\n");
    psx_config_options_load(values().c_str(), addrs, sizes, odd, mins, maxs, 2);
    char out[3072];
    const int full = psx_config_options_json(out, sizeof out);
    const nlohmann::json j = nlohmann::json::parse(out);
    EXPECT_EQ(j["fields"][0]["name"], "say \"hi\"\\");
    EXPECT_EQ(j["fields"][1]["name"], "tab\there");
    EXPECT_EQ(j["fields"][0]["loaded"], 1);
    EXPECT_EQ(j["path"], values());
    EXPECT_EQ(full, (int)std::strlen(out));
    // Every capacity gives whole JSON (or nothing when not even the head fits)
    // and the full length back.
    const size_t head = std::string(out).find("{\"name\"");
    const size_t second = std::string(out).find(",{\"name\"");
    for (int cap = 1; cap <= full + 1; cap++) {
        std::vector<char> buf((size_t)cap, 'X');
        EXPECT_EQ(psx_config_options_json(buf.data(), cap), full) << cap;
        const std::string got(buf.data());
        ASSERT_LT(got.size(), (size_t)cap);
        if (got.empty()) {
            EXPECT_LE((size_t)cap, head + 2) << cap;  // "{...[" + "]}" and the terminator did not fit
            continue;
        }
        const nlohmann::json part = nlohmann::json::parse(got);
        const size_t fields = (size_t)cap > (size_t)full ? 2u : (size_t)cap > second + 2 ? 1u : 0u;
        EXPECT_EQ(part["fields"].size(), fields) << cap;
        EXPECT_EQ(part["count"], 2) << cap;
    }
}

}  // namespace
