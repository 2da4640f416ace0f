// Text translation: the table loader over fixture folders, the Shift-JIS
// encoder, replacement and capture at function entry on a synthetic context,
// the RAM passes on synthetic RAM, VRAM patches on the software renderer,
// and the debug command's replies. Expected bytes come from the Shift-JIS
// code table (e.g. "H" 0x48 -> 82 67, "!" -> 81 49, "こ" = 82 B1).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/function_entry.h"
#include "core/mem.h"
#include "gpu/renderer.h"
#include "tests/support/temp_tree.h"
#include "xlate/xlate_state.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t *ram() { return psx_mem_ram(); }
// Each address is masked on its own to 2 MiB, so 0x8001xxxx addresses and their mirrors work, and
// a run past the end of RAM wraps to its start.
void put_bytes(uint32_t addr, const Bytes &b) {
    for (size_t i = 0; i < b.size(); i++) ram()[(addr + i) & 0x1FFFFF] = b[i];
}
Bytes get_bytes(uint32_t addr, size_t n) {
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = ram()[(addr + i) & 0x1FFFFF];
    return b;
}
// Table and capture maps are keyed by this hash of the source bytes without their terminator, so a
// key made here finds what the translator stored.
uint64_t key_of(const Bytes &b) { return psx_xlate_source_hash(b.data(), b.size()); }

// The 1 MiB buffer is shared by successive calls, but the reply is copied out at its returned
// length, so an earlier result survives the next command.
std::string command(const char *sub) {
    static std::vector<char> buf(1 << 20);
    const int n = psx_xlate_debug_command(sub, buf.data(), (int)buf.size());
    return std::string(buf.data(), (size_t)n);
}
// The accept check puts the raw text in the failure message. Parsing with exceptions off then
// yields a discarded value instead of throwing on a bad reply.
nlohmann::json reply(const char *sub) {
    const std::string s = command(sub);
    EXPECT_TRUE(nlohmann::json::accept(s)) << s;
    return nlohmann::json::parse(s, nullptr, false);
}

// "こんにちは" and "ありがとう" in Shift-JIS: kana with lead 0x82, so they pass
// the Japanese-text test.
const Bytes KONNICHIWA = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9, 0x82, 0xBF, 0x82, 0xCD};
const Bytes ARIGATOU = {0x82, 0xA0, 0x82, 0xE8, 0x82, 0xAA, 0x82, 0xC6, 0x82, 0xA4};

// Puts an entry straight into the map, without the loader. It sets none of the switches, so a test
// that expects replacement also calls psx_xlate_store_apply(true).
void table(const Bytes &src, const std::string &text, int32_t mode = XLATE_TERM_NUL) {
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    g_psx_xlate_text_map[key_of(src)] = {text, mode};
}

// ---- loader ------------------------------------------------------------------------

class XlateLoader : public TempTree {
protected:
    // Returns what initialisation wrote to stderr, which is how tests see the summary line. An
    // empty string means nothing was logged.
    std::string load(const char *lang) {
        testing::internal::CaptureStderr();
        psx_xlate_init(root.string().c_str(), lang);
        return testing::internal::GetCapturedStderr();
    }
    // Paths are relative to the translations folder under the temporary root, and load() has to
    // come after the files are written.
    void file(const std::string &name, const std::string &text) { write("translations/" + name, text); }
};

// One table mixes good records with broken ones, so the final counts show that a rejected record
// doesn't stop those after it.
TEST_F(XlateLoader, KeysAndRecordRules) {
    file("t.toml", R"(
[[entry]]
src_hex = "82b1 82f1"
en = "blank inside"
[[entry]]
src_hex = "82B"
en = "three digits"
[[entry]]
src_hex = "8141"
en = "fallback"
fr = ""
[[entry]]
src_hex = "8142"
en = "zero ram"
ram_addr = 0
[[entry]]
src_hex = "8143"
en = "in place"
ram_addr = 0x80010000
term = "FFFF"
[[entry]]
src_hex = "8144"
en = "odd"
term = "none"
[[entry]]
src_hex = 1234
en = "wrong type"
[[entry]]
src_hex = "zz"
en = "not hex"
[[glyph_label]]
addr = 0x80020000
src_hex = "824182428243"
en = "abc"
[[glyph_label]]
addr = 0x80020010
src_hex = "8241824282"
en = "narrow"
width = 4
[[vram_patch]]
x = 1023
y = 0
w = 1
h = 1
src_hex = "0100"
en_hex = "0200"
[[vram_patch]]
x = 1000
y = 0
w = 25
h = 1
src_hex = "00"
en_hex = "00"
[[vram_patch]]
x = 4294967296
y = 0
w = 1
h = 1
src_hex = "0100"
en_hex = "0200"
[[vram_patch]]
x = 2147483647
y = 0
w = 1
h = 1
src_hex = "0100"
en_hex = "0200"
[[vram_patch]]
x = 0
y = 0
w = 2
h = 1
src_hex = "0100"
en_hex = "02000300"
[[msg_sep]]
addr = 0x80030000
[[msg_sep]]
addr = 0
)");
    // Most entries have no "fr" text, so loading French also tests the fallback to "en".
    const std::string log = load("fr");
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    // "fr" present but empty: no fallback to "en".
    EXPECT_EQ(g_psx_xlate_text_map.count(key_of({0x81, 0x41})), 0u);
    // The blank inside the hex string rejects the whole entry, so not even its first two bytes
    // become a key.
    EXPECT_EQ(g_psx_xlate_text_map.count(key_of({0x82, 0xB1, 0x82, 0xF1})), 0u);
    // An odd last digit is dropped: "82B" leaves the single byte 0x82.
    ASSERT_EQ(g_psx_xlate_text_map.count(key_of({0x82})), 1u);
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x82})].text, "three digits");
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x81, 0x43})].mode, XLATE_TERM_FFFF);
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x81, 0x44})].mode, XLATE_TERM_NONE);
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x81, 0x42})].mode, XLATE_TERM_NUL);
    // The four survivors are keyed 82, 8142, 8143 and 8144. The blank, the empty "fr", the integer
    // and the non-hex source are gone.
    EXPECT_EQ(g_psx_xlate_text_map.size(), 4u);
    // ram_addr = 0 counts as no address: that entry stays in the text map but isn't queued for
    // in-place patching.
    ASSERT_EQ(g_psx_xlate_inplace.size(), 1u);
    EXPECT_EQ(g_psx_xlate_inplace[0].address, 0x80010000u);
    ASSERT_EQ(g_psx_xlate_glyphs.size(), 1u);  // the narrow one is dropped
    // With no width given, the label takes the length of its source, here 6 bytes. The dropped
    // label asked for 4 bytes with a 5-byte source.
    EXPECT_EQ(g_psx_xlate_glyphs[0].width, 6u);
    // x = 1023 with w = 1 ends exactly at the 1024 edge and is kept. 4294967296 would become 0 if
    // cut to 32 bits, and 2147483647 + 1 overflows a signed int, so both must be caught on the
    // wide value. The last patch has source and replacement of different lengths.
    ASSERT_EQ(g_psx_xlate_vram_patches.size(), 1u);
    EXPECT_EQ(g_psx_xlate_vram_patches[0].x, 1023);
    EXPECT_EQ(g_psx_xlate_seps.size(), 1u);
    // The pending counts start at the number of loaded records and tell the later passes whether
    // there is work left.
    EXPECT_EQ(g_psx_xlate_glyph_pending, 1);
    EXPECT_EQ(g_psx_xlate_vram_patch_count, 1);
    EXPECT_EQ(g_psx_xlate_apply, 1);
    EXPECT_NE(log.find("[xlate] loaded 4 entries + 1 glyph-labels + 1 vram-patches + 1 msg-inplace from 1 file(s) in " +
                       (root / "translations").string() + " (lang=fr apply=on)\n"),
              std::string::npos)
        << log;
}

TEST_F(XlateLoader, LaterFileNameWinsWhateverTheListingOrder) {
    // b.toml is created first so that creation order and name order disagree; the result has to
    // follow the names.
    file("b.toml", "[[entry]]\nsrc_hex = \"8141\"\nen = \"from b\"\n");
    file("a.toml", "[[entry]]\nsrc_hex = \"8141\"\nen = \"from a\"\n");
    const std::string log = load("en");
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x81, 0x41})].text, "from b");
    // The summary counts records read, not keys kept: both entries count although the second
    // replaced the first in the map.
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 2 file(s)"),
              std::string::npos)
        << log;
}

TEST_F(XlateLoader, BadFilesAndElementsAreSkipped) {
    file("bad.toml", "[[entry]\nsrc_hex = ");
    // This is valid TOML with values of the wrong kind: integers where tables belong and a number
    // where a list belongs.
    file("ints.toml", "entry = [1, 2, 3]\nglyph_label = 5\n");
    file("good.toml", "[[entry]]\nsrc_hex = \"8141\"\nen = \"ok\"\n");
    file("notes.txt", "[[entry]]\nsrc_hex = \"8142\"\nen = \"not a table file\"\n");
    // A directory may carry the .toml suffix too, so the name alone can't decide what is opened.
    std::filesystem::create_directories(root / "translations" / "dir.toml");
    ASSERT_EQ(mkfifo((root / "translations" / "fifo.toml").c_str(), 0600), 0);  // opening would block
    std::filesystem::create_symlink(root / "translations" / "good.toml", root / "translations" / "link.toml");
    const std::string log = load("en");
    EXPECT_EQ(g_psx_xlate_text_map.size(), 1u);
    // The symbolic link is followed and repeats good.toml's entry, hence 2 entries but one key.
    // The three files are good.toml, link.toml and ints.toml, which parses but adds nothing.
    EXPECT_NE(log.find("loaded 2 entries + 0 glyph-labels + 0 vram-patches + 0 msg-inplace from 3 file(s)"),
              std::string::npos)
        << log;
}

TEST_F(XlateLoader, ApplyOffLanguageLoadsEntriesOnly) {
    file("t.toml", R"(
[[entry]]
src_hex = "8141"
en = "hello"
ram_addr = 0x80010000
[[glyph_label]]
addr = 0x80020000
src_hex = "8241"
en = "a"
[[msg_sep]]
addr = 0x80030000
)");
    // The environment variable outranks the argument: load("en") below still ends with the
    // language "off".
    setenv("PSX_LANG", "off", 1);
    const std::string log = load("en");
    EXPECT_EQ(g_psx_xlate_language, "off");
    EXPECT_EQ(g_psx_xlate_text_map.size(), 1u);
    // Entries and their in-place records are still read with translation off, while glyph labels
    // and separators are left out.
    EXPECT_EQ(g_psx_xlate_inplace.size(), 1u);
    EXPECT_TRUE(g_psx_xlate_glyphs.empty());
    EXPECT_TRUE(g_psx_xlate_seps.empty());
    EXPECT_EQ(g_psx_xlate_apply, 0);
    EXPECT_EQ(g_psx_xlate_live, 1);  // capture stays on
    EXPECT_NE(log.find("(lang=off apply=off)\n"), std::string::npos) << log;
}

// The language switch reloads only on a change; translation never arms the
// function entry, so direct calls stay on with a table applied.
TEST_F(XlateLoader, SetLanguageAndTheEntryGate) {
    file("t.toml", "[[entry]]\nsrc_hex = \"8141\"\nen = \"hello\"\nde = \"hallo\"\n");
    unsetenv("PSX_LANG");
    // The refresh sets a baseline, so the comparisons below show a change caused by translation
    // and not by earlier state.
    psx_function_entry_refresh();
    const uint32_t armed = g_psx_entry_armed;
    load("jp");
    EXPECT_EQ(g_psx_xlate_apply, 0);
    EXPECT_EQ(g_psx_entry_armed, armed);
    testing::internal::CaptureStderr();
    psx_xlate_set_language("jp");
    // Silence is the evidence here: a reload would have printed the summary line again.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    psx_xlate_set_language("de");
    EXPECT_NE(testing::internal::GetCapturedStderr().find("(lang=de apply=on)"), std::string::npos);
    EXPECT_EQ(g_psx_xlate_apply, 1);
    // Both languages share the source key, so the switch has to replace "hello" and not keep the
    // first text loaded.
    EXPECT_EQ(g_psx_xlate_text_map[key_of({0x81, 0x41})].text, "hallo");
    psx_function_entry_refresh();
    EXPECT_EQ(g_psx_entry_armed, armed);
}

TEST_F(XlateLoader, MissingFolderLeavesEverythingOff) {
    const std::string log = load("en");
    EXPECT_EQ(log, "");
    EXPECT_EQ(g_psx_xlate_apply, 0);
    // With no table applied, capture alone keeps the live flag up, as the "off" test shows.
    // Turning capture off as well brings it down to 0.
    setenv("PSX_XLATE_CAPTURE", "0", 1);
    load("en");
    EXPECT_EQ(g_psx_xlate_capture_on, 0);
    EXPECT_EQ(g_psx_xlate_live, 0);
}

// ---- encoder -----------------------------------------------------------------------

Bytes encode(const std::string &s) {
    Bytes out;
    psx_xlate_utf8_to_sjis(s, out);
    return out;
}

TEST(XlateEncoder, CodesFromTheTable) {
    using testing::ElementsAreArray;
    unsetenv("PSX_XLATE_LE");
    // The switches have to be reset after an environment change, or the encoder could go on using
    // the values it read before.
    psx_xlate_reset_switches_for_test();
    const struct {
        const char *text;
        Bytes bytes;
    } rows[] = {
        {"Hi!", {0x82, 0x67, 0x82, 0x89, 0x81, 0x49}},
        {"z09", {0x82, 0x9A, 0x82, 0x4F, 0x82, 0x58}},
        {"\xEF\xBC\xA1\xEF\xBC\x90\xEF\xBC\x81", {0x82, 0x60, 0x82, 0x4F, 0x81, 0x49}},  // Ａ０！ folded
        {"\xF0\x9F\x98\x80", {0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}},  // each byte a space
        {"\xC3\xA9 ~", {0x81, 0x40, 0x81, 0x40, 0x81, 0x40}},                    // é, space, ~
        {"?[_", {0x81, 0x48, 0x81, 0x6D, 0x81, 0x51}},
        {"a\nb", {0x82, 0x81, 0x0A, 0x82, 0x82}},
        {"\xC3", {0x81, 0x40}},  // cut short
    };
    // Letters and digits map by offset: "A" is 82 60, so "H", seven further on, is 82 67. Lower
    // case starts at 82 81 and digits at 82 4F.
    for (const auto &r : rows) EXPECT_THAT(encode(r.text), ElementsAreArray(r.bytes)) << r.text;
    setenv("PSX_XLATE_LE", "1", 1);
    psx_xlate_reset_switches_for_test();
    // The little-endian switch swaps the bytes within each pair and keeps the order of the
    // characters: 82 67 becomes 67 82.
    EXPECT_THAT(encode("Hi!"), ElementsAreArray(Bytes{0x67, 0x82, 0x89, 0x82, 0x49, 0x81}));
}

// ---- extraction, replacement and capture ---------------------------------------------

TEST(XlateExtract, LimitsAndCounts) {
    uint8_t buf[512];
    uint32_t len = 0, term = 0;
    std::memset(ram(), 0, 0x20000);
    // Two characters are too few and the three below are enough, so these two cases pin the
    // minimum length.
    put_bytes(0x80010000, {'A', 'B', 0});
    EXPECT_FALSE(psx_xlate_extract_guest_string(ram(), 0x80010000, buf, &len, &term));
    put_bytes(0x80010000, {'A', 'B', 'C', 0});
    ASSERT_TRUE(psx_xlate_extract_guest_string(ram(), 0x80010000, buf, &len, &term));
    EXPECT_EQ(len, 3u);
    // term is the number of terminator bytes: 1 for a 0x00 and 2 for the FF FF used further down.
    EXPECT_EQ(term, 1u);
    put_bytes(0x80010100, {0x82, 0xB1, 0x82, 0xF1, 0xFF, 0xFF});
    ASSERT_TRUE(psx_xlate_extract_guest_string(ram(), 0xA0010100, buf, &len, &term));  // a mirror
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(term, 2u);
    // 511 bytes is the longest string accepted, one less than the buffer; the 512-byte run below
    // is refused rather than cut.
    put_bytes(0x80011000, Bytes(511, 'A'));
    EXPECT_TRUE(psx_xlate_extract_guest_string(ram(), 0x80011000, buf, &len, &term));
    EXPECT_EQ(len, 511u);
    put_bytes(0x80012000, Bytes(512, 'A'));
    EXPECT_FALSE(psx_xlate_extract_guest_string(ram(), 0x80012000, buf, &len, &term));
    // The scratchpad lies outside RAM and its mirrors, so it is refused and not masked into a RAM
    // address.
    EXPECT_FALSE(psx_xlate_extract_guest_string(ram(), 0x1F800000, buf, &len, &term));
    // The last mirror's end ends the string as a 0x00 would; a lead byte
    // there has no trail.
    put_bytes(0x801FFFFC, {'A', 'B', 'C', 0x82});
    put_bytes(0x80000000, {'D', 0});
    ASSERT_TRUE(psx_xlate_extract_guest_string(ram(), 0x807FFFFC, buf, &len, &term));
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(term, 1u);
    // Inside the mirrors the walk wraps to RAM's start: 82 'D' is a pair.
    ASSERT_TRUE(psx_xlate_extract_guest_string(ram(), 0x801FFFFC, buf, &len, &term));
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(buf[4], 'D');
}

// Registers outside RAM are never followed, whatever byte their low bits
// select; copies stay inside RAM.
TEST(XlateReplace, AddressesOutsideRamAreLeftAlone) {
    std::memset(ram(), 0, 0x200000);
    // These tests skip the loader, so replacement has to be switched on by hand.
    psx_xlate_store_apply(true);
    // The string starts one byte past an even address so that the zero before it acts as the
    // previous string's terminator; text in the middle of a string isn't picked up.
    put_bytes(0x80010001, {0x82, 0xB1, 0x82, 0xF1, 0x00});
    table({0x82, 0xB1, 0x82, 0xF1}, "Hi");
    const struct {
        uint32_t a0, sp, after;
    } rows[] = {
        {0x1F810001, 0x80100000, 0x1F810001},  // the masked byte is the string's
        {0x00810001, 0x80100000, 0x00810001},  // past the 8 MiB of mirrors
        {0xA0010001, 0x80100000, 0x800FF700},  // uncached mirror: followed
        {0x80010001, 0x80800900, 0x80010001},  // sp - 0x900 past the mirrors
        {0x80010001, 0x80800200, 0x807FF900},  // sp past them, sp - 0x900 inside
        {0x80010001, 0x1F801000, 0x80010001},  // sp in I/O
        {0x80010001, 0x807FFFF0, 0x807FF6F0},  // the last mirror's top
    };
    // A moved a0 is sp - 0x900: 0x80100000 gives 0x800FF700. The other rows must leave the
    // register as it was.
    for (const auto &r : rows) {
        CpuContext ctx{};
        ctx.gpr[4] = r.a0;
        ctx.gpr[29] = r.sp;
        {
            std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
            // Emptying the ring for each row keeps a buffer recorded by one row from influencing
            // the next.
            std::fill(std::begin(g_psx_xlate_recent), std::end(g_psx_xlate_recent), 0u);
        }
        psx_xlate_on_call(&ctx, 0x80040000);
        EXPECT_EQ(ctx.gpr[4], r.after) << std::hex << r.a0 << " " << r.sp;
    }
    // The last row's copy sits near the top of the last mirror and must have landed in RAM at
    // offset 0x1FF6F0.
    EXPECT_EQ(get_bytes(0x807FF6F0, 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
}

// One row of the replacement test. An a0 equal to the source address 0x80010001 means the call
// must leave the register alone, and copy is then empty.
struct Call {
    uint32_t sp;
    Bytes source;       // at 0x80010001, after a 0x00
    std::string text;
    int32_t mode;
    const char *allow_nul;
    uint32_t a0;        // after the call
    Bytes copy;         // at a0 when it moved
};

TEST(XlateReplace, DestinationTerminatorAndGuard) {
    const Bytes SRC = {0x82, 0xB1, 0x82, 0xF1};
    const Bytes FF_SRC = {0x82, 0xB1, 0x82, 0xF1, 0xFF, 0xFF};
    const Bytes CTRL = {0x82, 0xB1, 0x01, 0x82, 0xF1};
    const Bytes LINE = {0x82, 0xB1, 0x0A, 0x82, 0xF1};
    // The copy goes to sp - 0x900 rounded down to 8 bytes: 0x80001237 gives 0x80000937, then
    // 0x80000930. An sp of 0x80001000 is accepted and 0x80000FFF is not. Mode 1 keeps the source's
    // terminator, 0 forces 00 and 2 forces FF FF. A line break is written as FE FF in mode 2 and
    // dropped in the other two.
    const Call rows[] = {
        {0x80001000, SRC, "Hi", 1, "0", 0x80000700, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x80000FFF, SRC, "Hi", 1, "0", 0x80010001, {}},
        {0x80001237, SRC, "Hi", 1, "0", 0x80000930, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x801FFF00, FF_SRC, "Hi", 1, "0", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0xFF, 0xFF}},
        {0x801FFF00, FF_SRC, "Hi", 0, "0", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x801FFF00, SRC, "H\ni", 2, "0", 0x801FF600, {0x82, 0x67, 0xFE, 0xFF, 0x82, 0x89, 0xFF, 0xFF}},
        {0x801FFF00, SRC, "H\ni\f\r", 1, "0", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0x30, 0xFC, 0x10, 0xFC, 0x00}},
        {0x801FFF00, SRC, "H\ni", 0, "0", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x801FFF00, CTRL, "Hi", 1, "0", 0x80010001, {}},
        {0x801FFF00, CTRL, "Hi", 1, "1", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x801FFF00, LINE, "Hi", 1, "0", 0x801FF600, {0x82, 0x67, 0x82, 0x89, 0x00}},
        {0x801FFF00, SRC, "\xC3", 1, "0", 0x801FF600, {0x81, 0x40, 0x00}},
    };
    int i = 0;
    for (const Call &r : rows) {
        SCOPED_TRACE(i++);
        // RAM is filled with 0xEE and not zero, so a terminator the translator failed to write
        // can't be mistaken for one already there.
        std::memset(ram(), 0xEE, 0x200000);
        setenv("PSX_XLATE_ALLOW_NUL", r.allow_nul, 1);
        psx_xlate_reset_switches_for_test();
        {
            std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
            // The rows reuse the same source keys with other texts and modes, so entries from the
            // previous row have to go.
            g_psx_xlate_text_map.clear();
            std::fill(std::begin(g_psx_xlate_recent), std::end(g_psx_xlate_recent), 0u);
        }
        psx_xlate_store_apply(true);
        // With RAM full of 0xEE, the terminator before the string has to be written explicitly, or
        // the string wouldn't count as a start.
        put_bytes(0x80010000, {0x00});
        Bytes src = r.source;
        // A source ending in FF already holds its two-byte terminator; the others get a 0x00
        // added.
        if (src.size() < 6 || src[src.size() - 1] != 0xFF) src.push_back(0x00);
        put_bytes(0x80010001, src);
        Bytes key = r.source;
        // The FF FF is cut from the key because the hash covers the text alone.
        if (key.size() >= 2 && key.back() == 0xFF) key.resize(key.size() - 2);
        table(key, r.text, r.mode);
        CpuContext ctx{};
        ctx.gpr[4] = 0x80010001;
        ctx.gpr[29] = r.sp;
        psx_xlate_on_call(&ctx, 0x80040000);
        EXPECT_EQ(ctx.gpr[4], r.a0);
        if (!r.copy.empty()) {
            EXPECT_EQ(get_bytes(r.a0, r.copy.size()), r.copy);
        }
        // Replacement redirects the register to a copy; the game's bytes must stay as they were,
        // terminator included.
        EXPECT_EQ(get_bytes(0x80010001, src.size()), src) << "the guest's own string is kept";
    }
}

// Two replaced arguments get two buffers, the second below the first; a
// register pointing into a buffer just written is left alone.
TEST(XlateReplace, TwoArgumentsAndTheRecentRing) {
    std::memset(ram(), 0, 0x200000);
    psx_xlate_store_apply(true);
    put_bytes(0x80010001, {0x82, 0xB1, 0x82, 0xF1, 0x00});
    put_bytes(0x80010011, {0x82, 0xA0, 0x82, 0xE8, 0x00});
    table({0x82, 0xB1, 0x82, 0xF1}, "Hi");
    table({0x82, 0xA0, 0x82, 0xE8}, "Yo!");
    // This entry is a trap: if the copy were examined like any guest string, it would match here
    // and be translated a second time.
    table({0x82, 0x67, 0x82, 0x89}, "again");  // the first copy's own bytes
    CpuContext ctx{};
    ctx.gpr[4] = 0x80010001;
    ctx.gpr[5] = 0x80010011;
    ctx.gpr[29] = 0x80001000;
    psx_xlate_on_call(&ctx, 0x80040000);
    EXPECT_EQ(ctx.gpr[4], 0x80000700u);
    EXPECT_EQ(ctx.gpr[5], 0x800006F8u);  // (0x80000700 - 8) & ~7
    EXPECT_EQ(get_bytes(ctx.gpr[4], 5), (Bytes{0x82, 0x67, 0x82, 0x89, 0x00}));
    EXPECT_EQ(get_bytes(ctx.gpr[5], 7), (Bytes{0x82, 0x78, 0x82, 0x8F, 0x81, 0x49, 0x00}));
    EXPECT_EQ(reply("stats")["hits"], 2);
    CpuContext again{};
    again.gpr[4] = 0x80000700;
    // A different sp means a second replacement would move a0 to 0x80001700, so an unchanged
    // register proves the copy was skipped.
    again.gpr[29] = 0x80002000;
    psx_xlate_on_call(&again, 0x80040000);
    EXPECT_EQ(again.gpr[4], 0x80000700u);
    // The hit count still stands at the 2 from the first call.
    EXPECT_EQ(g_psx_xlate_hits, 2u);
}

// Makes one function entry with a single string argument. sp lies inside RAM, and ra and the
// function address are fixed so that capture records can be checked against them.
void call_with(uint32_t a0) {
    CpuContext ctx{};
    ctx.gpr[4] = a0;
    ctx.gpr[29] = 0x801FFF00;
    ctx.gpr[31] = 0x80040010;
    psx_xlate_on_call(&ctx, 0x80040000);
}

TEST(XlateCapture, RecordsJapaneseAfterATerminatorOnly) {
    std::memset(ram(), 0, 0x200000);
    put_bytes(0x80010001, KONNICHIWA);
    put_bytes(0x80010021, {'A', 'B', 'C', 'D', 'E'});  // not Japanese
    put_bytes(0x80010040, {0x41});
    put_bytes(0x80010041, ARIGATOU);  // not after a terminator
    call_with(0x80010001);
    // The repeat must raise the count of the existing record and not add another.
    call_with(0x80010001);
    call_with(0x80010021);
    call_with(0x80010041);
    // Of the three strings tried, only the first qualifies: one has no Japanese text and the other
    // follows 0x41 instead of a terminator.
    ASSERT_EQ(g_psx_xlate_captures.size(), 1u);
    const XlateCapture &c = g_psx_xlate_captures.begin()->second;
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.length, 10u);
    EXPECT_EQ(c.function, 0x80040000u);
    EXPECT_EQ(c.ra, 0x80040010u);
    const nlohmann::json all = reply("all");
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["hex"], "82b182f182c982bf82cd");
    EXPECT_EQ(all[0]["addr"], "80010001");
    EXPECT_EQ(all[0]["xl"], false);
    EXPECT_EQ(all[0]["term"], "nul");
}

TEST(XlateCapture, CapKeepsCountingKnownStrings) {
    std::memset(ram(), 0, 0x200000);
    put_bytes(0x80010001, KONNICHIWA);
    put_bytes(0x80010021, ARIGATOU);
    call_with(0x80010001);
    {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        XlateCapture filler{};
        // Filler keys count up from 1 until the map is full. emplace leaves an existing key alone,
        // so the real capture above is not overwritten.
        for (uint64_t k = 1; g_psx_xlate_captures.size() < XLATE_CAPTURE_MAX; k++) g_psx_xlate_captures.emplace(k, filler);
    }
    // At the limit a new string is dropped, while the known one called next must still be counted.
    call_with(0x80010021);
    call_with(0x80010001);
    EXPECT_EQ(g_psx_xlate_captures.size(), XLATE_CAPTURE_MAX);
    EXPECT_EQ(g_psx_xlate_captures.count(key_of(ARIGATOU)), 0u);
    EXPECT_EQ(g_psx_xlate_captures[key_of(KONNICHIWA)].count, 2u);
}

class XlateReload : public XlateLoader {};

TEST_F(XlateReload, TranslatedFlagsFollowTheTables) {
    std::memset(ram(), 0, 0x200000);
    put_bytes(0x80010001, KONNICHIWA);
    put_bytes(0x80010021, ARIGATOU);
    // No translation folder exists yet, so this load leaves nothing to apply, but capture still
    // records both strings as untranslated.
    load("en");
    call_with(0x80010001);
    call_with(0x80010021);
    EXPECT_EQ(reply("todo").size(), 2u);
    file("t.toml", "[[entry]]\nsrc_hex = \"82b182f182c982bf82cd\"\nen = \"Hello\"\n");
    // The reload prints its summary to stderr; capturing it keeps the test output quiet, and the
    // text itself isn't checked.
    testing::internal::CaptureStderr();
    const nlohmann::json r = reply("reload");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(r["reloaded"], true);
    EXPECT_EQ(r["entries"], 1);
    const nlohmann::json todo = reply("todo");
    // The strings aren't passed through the hook again, so the reload itself must have marked the
    // first capture as translated. Both stay in the full list.
    ASSERT_EQ(todo.size(), 1u);
    EXPECT_EQ(todo[0]["hex"], "82a082e882aa82c682a4");
    EXPECT_EQ(reply("all").size(), 2u);
}

// ---- RAM passes ----------------------------------------------------------------------

class XlatePasses : public ::testing::Test {
protected:
    // The text guard over the test's area: every write must reach it.
    static inline uint8_t image[0x100];
    // The guard covers offsets 0x20000 to 0x200FF, so patched addresses have to lie between
    // 0x80020000 and 0x800200FF. The image is static because the guard keeps using it after this
    // call.
    void SetUp() override {
        std::memset(ram(), 0, 0x200000);
        psx_mem_text_guard_arm(0x20000, image, sizeof image);
    }
    // The guest's own writes, as the guard would have seen them.
    void sync() { std::memcpy(image, ram() + 0x20000, sizeof image); }
    // True when RAM and the guard's image agree. A pass that wrote to RAM directly would leave the
    // image behind, so this fails unless sync() was called since.
    bool guard_in_step() { return std::memcmp(image, ram() + 0x20000, sizeof image) == 0; }
    // Stands in for the file loader: it fills the lists under the lock, then sets each pending
    // count from its list's size. Adding records without this would leave the counts out of step.
    void load(const std::function<void()> &fill) {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        fill();
        g_psx_xlate_glyph_pending = (int32_t)g_psx_xlate_glyphs.size();
        g_psx_xlate_inplace_pending = (int32_t)g_psx_xlate_inplace.size();
        g_psx_xlate_sep_pending = (int32_t)g_psx_xlate_seps.size();
    }
};

TEST_F(XlatePasses, GlyphLabels) {
    const Bytes SRC = {0x82, 0x41};
    load([&] {
        // Six bytes hold three codes, so "ABCD" loses its D. Codes are stored low byte first: A,
        // 82 60, appears as 60 82.
        g_psx_xlate_glyphs.push_back({0x80020000, 6, SRC, "ABCD", 0});
        g_psx_xlate_glyphs.push_back({0x80020010, 6, SRC, "A", 0});
        // One byte can't hold a two-byte code, so this label stays pending although its source
        // matches.
        g_psx_xlate_glyphs.push_back({0x80020020, 1, {0x82}, "A", 0});
        g_psx_xlate_glyphs.push_back({0x80020030, 4, SRC, "A\nB", 0});
        g_psx_xlate_glyphs.push_back({0x80020040, 4, SRC, "late", 0});
    });
    // The fifth label's source is left out on purpose, so that the first pass finds nothing to
    // replace at 0x80020040.
    for (uint32_t a : {0x80020000u, 0x80020010u, 0x80020030u}) put_bytes(a, SRC);
    put_bytes(0x80020020, {0x82});
    sync();
    psx_xlate_glyph_pass();
    EXPECT_EQ(get_bytes(0x80020000, 8), (Bytes{0x60, 0x82, 0x61, 0x82, 0x62, 0x82, 0, 0}));
    // A short text is padded to the label's width with the full-width space 81 40, also stored low
    // byte first.
    EXPECT_EQ(get_bytes(0x80020010, 6), (Bytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81}));
    EXPECT_EQ(get_bytes(0x80020020, 2), (Bytes{0x82, 0}));
    EXPECT_EQ(get_bytes(0x80020030, 4), (Bytes{0x60, 0x82, 0x40, 0x81}));
    EXPECT_EQ(g_psx_xlate_glyph_pending, 2);  // width 1, and the one whose source is not there yet
    EXPECT_TRUE(guard_in_step());
    put_bytes(0x80020040, SRC);
    sync();
    // The second pass patches only the late label; the earlier ones are done and their bytes no
    // longer match the source.
    psx_xlate_glyph_pass();
    EXPECT_EQ(get_bytes(0x80020040, 4), (Bytes{0x8C, 0x82, 0x81, 0x82}));  // l, a
    EXPECT_EQ(g_psx_xlate_glyph_pending, 1);
    EXPECT_TRUE(guard_in_step());
    const nlohmann::json g = reply("glyph");
    ASSERT_EQ(g.size(), 5u);
    EXPECT_EQ(g[0]["addr"], "80020000");
    EXPECT_EQ(g[0]["patched"], true);
    EXPECT_EQ(g[2]["patched"], false);
    EXPECT_EQ(g[3]["en"], "A\nB");
}

TEST_F(XlatePasses, InplaceMessagesAndSeparators) {
    const Bytes SRC4 = {0x82, 0xB1, 0x82, 0xF1};
    const Bytes SRC6 = {0x82, 0xB1, 0x82, 0xF1, 0x82, 0xC9};
    load([&] {
        // The four source bytes have room for A and B only. The 0x00 then goes just after them, at
        // 0x80020004.
        g_psx_xlate_inplace.push_back({0x80020000, SRC4, "ABC", XLATE_TERM_NUL, 0});
        g_psx_xlate_inplace.push_back({0x80020010, SRC4, "A", XLATE_TERM_NONE, 0});
        // With FF FF the text is padded to the source's 6 bytes before the terminator, so the
        // terminator sits at a fixed place, 0x80020026.
        g_psx_xlate_inplace.push_back({0x80020020, SRC6, "A", XLATE_TERM_FFFF, 0});
        g_psx_xlate_inplace.push_back({0x80020030, SRC6, "\n\f\r", XLATE_TERM_NONE, 0});
        // This separator lies inside the third message. Its bytes become 40 81 only when the
        // message is padded, so the in-place pass has to run before the separator pass.
        g_psx_xlate_seps.push_back({0x80020024, 0});
        g_psx_xlate_seps.push_back({0x80020040, 0});
    });
    for (uint32_t a : {0x80020000u, 0x80020010u}) put_bytes(a, SRC4);
    for (uint32_t a : {0x80020020u, 0x80020030u}) put_bytes(a, SRC6);
    // The 0x77 marks just past the two messages without a terminator would reveal a write beyond
    // the source length.
    put_bytes(0x80020014, {0x77, 0x77});
    put_bytes(0x80020036, {0x77, 0x77});
    sync();
    psx_xlate_inplace_pass();
    EXPECT_EQ(get_bytes(0x80020000, 5), (Bytes{0x60, 0x82, 0x61, 0x82, 0x00}));
    EXPECT_EQ(get_bytes(0x80020010, 6), (Bytes{0x60, 0x82, 0x82, 0xF1, 0x77, 0x77}));  // not padded, nothing after
    EXPECT_EQ(get_bytes(0x80020020, 8), (Bytes{0x60, 0x82, 0x40, 0x81, 0x40, 0x81, 0xFF, 0xFF}));
    EXPECT_EQ(get_bytes(0x80020030, 8), (Bytes{0xFE, 0xFF, 0x30, 0xFC, 0x10, 0xFC, 0x77, 0x77}));
    EXPECT_EQ(g_psx_xlate_inplace_pending, 0);
    EXPECT_TRUE(guard_in_step());
    psx_xlate_sep_pass();
    EXPECT_EQ(get_bytes(0x80020024, 2), (Bytes{0xFF, 0xFF}));
    // The second separator is still pending because its address holds zeros, not the 40 81 that
    // the pass replaces.
    EXPECT_EQ(g_psx_xlate_sep_pending, 1);
    put_bytes(0x80020040, {0x40, 0x81});
    sync();
    psx_xlate_sep_pass();
    EXPECT_EQ(get_bytes(0x80020040, 2), (Bytes{0xFF, 0xFF}));
    EXPECT_EQ(g_psx_xlate_sep_pending, 0);
    EXPECT_TRUE(guard_in_step());
    EXPECT_EQ(reply("stats")["msg_inplace_patched"], 4);
}

// The passes run from the call hook on the first call and every 512th.
TEST_F(XlatePasses, RunFromTheCallHookEvery512Calls) {
    load([&] { g_psx_xlate_seps.push_back({0x80020000, 0}); });
    psx_xlate_store_apply(true);
    CpuContext ctx{};
    // This first call runs the passes while the separator's bytes are still zero, so the record
    // stays pending for a later run.
    psx_xlate_on_call(&ctx, 0x80040000);
    put_bytes(0x80020000, {0x40, 0x81});
    // These are calls 2 to 512 and must leave the bytes alone; call 513 is the next one that runs
    // the passes.
    for (int i = 0; i < 511; i++) psx_xlate_on_call(&ctx, 0x80040000);
    EXPECT_EQ(get_bytes(0x80020000, 2), (Bytes{0x40, 0x81}));
    psx_xlate_on_call(&ctx, 0x80040000);
    EXPECT_EQ(get_bytes(0x80020000, 2), (Bytes{0xFF, 0xFF}));
}

// ---- VRAM patches ------------------------------------------------------------------------

uint16_t g_vram[1024 * 512];

TEST(XlateVram, WhollyCoveredPatchesOnly) {
    psx_render_select(PSX_RENDERER_SOFTWARE);
    // The renderer is given g_vram, so pixels written straight into the array are what the patch
    // code compares and replaces.
    psx_render_init(g_vram);
    EXPECT_EQ(psx_xlate_on_vram_upload(0, 0, 1024, 512), 0);  // no patches: nothing locked or read
    {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        g_psx_xlate_vram_patches.push_back({10, 20, 2, 1, {1, 2}, {3, 4}, 0});
        g_psx_xlate_vram_patches.push_back({100, 0, 1, 1, {7}, {8}, 0});
        // The count is kept apart from the vector, so a test that pushes patches itself has to set
        // it as well.
        g_psx_xlate_vram_patch_count = 2;
    }
    psx_xlate_store_apply(true);
    // Pixels are indexed as y * 1024 + x; these two are the patch's source at (10, 20) and (11,
    // 20).
    g_vram[20 * 1024 + 10] = 1;
    g_vram[20 * 1024 + 11] = 2;
    // The upload starts at x = 11 but the patch begins at 10, so it must wait even though its
    // source pixels are already in place.
    EXPECT_EQ(psx_xlate_on_vram_upload(11, 20, 4, 2), 0);  // covers it partly
    EXPECT_EQ(g_vram[20 * 1024 + 10], 1);
    EXPECT_EQ(psx_xlate_on_vram_upload(10, 20, 4, 2), 1);
    EXPECT_EQ(g_vram[20 * 1024 + 10], 3);
    EXPECT_EQ(g_vram[20 * 1024 + 11], 4);
    // VRAM now holds the replacement 3, 4, which no longer matches the source 1, 2, so a repeated
    // upload finds nothing to do.
    EXPECT_EQ(psx_xlate_on_vram_upload(10, 20, 4, 2), 0);  // already replaced
    // Both sources are put back with no upload call, so only the debug command itself can apply
    // them.
    g_vram[100] = 7;
    g_vram[20 * 1024 + 10] = 1;
    g_vram[20 * 1024 + 11] = 2;
    const nlohmann::json v = reply("vpatch");
    EXPECT_EQ(v["applied_now"], 2);
    // The counter adds up over time: once from the upload above and once from this command.
    EXPECT_EQ(v["patches"][0]["applied"], 2);
    EXPECT_EQ(v["patches"][1]["x"], 100);
    EXPECT_EQ(g_vram[100], 8);
    psx_xlate_store_apply(false);
    EXPECT_EQ(psx_xlate_on_vram_upload(0, 0, 1024, 512), 0);
    EXPECT_EQ(reply("vpatch")["applied_now"], 0);
}

// ---- debug replies -------------------------------------------------------------------------

TEST(XlateDebug, RepliesParseWhateverTheText) {
    char small[4] = {'x', 'x', 'x', 'x'};
    // A null buffer or a size of 0 yields 0, and the 'x' check below shows that nothing was
    // written.
    EXPECT_EQ(psx_xlate_debug_command("stats", nullptr, 100), 0);
    EXPECT_EQ(psx_xlate_debug_command("stats", small, 0), 0);
    EXPECT_EQ(small[0], 'x');
    // The size includes the closing zero, so four bytes hold at most three characters of the
    // reply.
    EXPECT_LE(psx_xlate_debug_command("stats", small, 4), 3);
    EXPECT_EQ(small[3], '\0');
    {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        // The quote, backslash, newline and control byte all need escaping in JSON; comparing the
        // parsed values shows they come back unchanged.
        g_psx_xlate_language = "x\"y";
        g_psx_xlate_glyphs.push_back({0x80020000, 4, {0x82}, "a\"b\\c\n\x01", 0});
    }
    EXPECT_EQ(reply(nullptr)["lang"], "x\"y");
    EXPECT_EQ(reply("glyph")[0]["en"], "a\"b\\c\n\x01");
    EXPECT_EQ(reply("vpatch")["patches"].size(), 0u);
    EXPECT_EQ(reply("nonsense").size(), 0u);
    // A long language code still leaves a parsable reply in the port's 1 MiB.
    {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        // Each quote takes at least two characters once escaped, so the 128 KiB code fills 256 KiB
        // or more of the reply.
        g_psx_xlate_language = std::string(128 * 1024, '"');
    }
    EXPECT_EQ(reply("stats")["lang"].get<std::string>().size(), 128u * 1024u);
}

// Lists cut at the room left still close.
TEST(XlateDebug, ListsDropWhatDoesNotFit) {
    {
        std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
        XlateCapture c{};
        c.captured = 96;
        c.length = 300;
        for (uint64_t k = 1; k <= 50; k++) g_psx_xlate_captures.emplace(k, c);
        // Fifty labels of 200 characters make 10000 characters of text alone, more than the
        // largest buffer tried below, so the label list has to be cut at each size.
        for (int i = 0; i < 50; i++) g_psx_xlate_glyphs.push_back({0x80020000, 4, {0x82}, std::string(200, 'q'), 0});
    }
    for (int size : {600, 2000, 5000}) {
        std::vector<char> buf((size_t)size);
        for (const char *sub : {"all", "glyph"}) {
            const int n = psx_xlate_debug_command(sub, buf.data(), size);
            // The length has to stay below the size to leave room for the closing zero. It is
            // asserted because the next line reads n characters from the buffer.
            ASSERT_LT(n, size);
            const std::string s(buf.data(), (size_t)n);
            EXPECT_TRUE(nlohmann::json::accept(s)) << sub << " " << size << ": " << s;
        }
    }
}

}  // namespace
