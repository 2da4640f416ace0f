// The translation's tables and captures: what the loader builds, the call
// hook looks up and records, and the RAM and VRAM passes patch from. Every
// container is guarded by g_psx_xlate_mutex; the pending counts and the patch
// count are also read without it as a cheap first test.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "xlate/xlate.h"

// Terminator modes of a replacement.
constexpr int32_t XLATE_TERM_NONE = 0;
constexpr int32_t XLATE_TERM_NUL = 1;
constexpr int32_t XLATE_TERM_FFFF = 2;

struct XlateTextEntry {
    std::string text;
    int32_t mode = XLATE_TERM_NUL;
};

struct XlateInplaceMessage {
    uint32_t address = 0;
    std::vector<uint8_t> source;
    std::string text;
    int32_t mode = XLATE_TERM_NUL;
    uint8_t applied = 0;
};

struct XlateGlyphLabel {
    uint32_t address = 0;
    uint32_t width = 0;
    std::vector<uint8_t> source;
    std::string text;
    uint8_t applied = 0;
};

struct XlateVramPatch {
    int32_t x = 0, y = 0, w = 0, h = 0;
    std::vector<uint16_t> expected;
    std::vector<uint16_t> replacement;
    uint64_t applied = 0;
};

struct XlateMsgSep {
    uint32_t address = 0;
    uint8_t applied = 0;
};

constexpr uint32_t XLATE_CAPTURE_BYTES = 96;
constexpr size_t XLATE_CAPTURE_MAX = 60000;

struct XlateCapture {
    uint8_t bytes[XLATE_CAPTURE_BYTES];
    uint8_t captured = 0;
    uint16_t length = 0;
    uint32_t address = 0;
    uint32_t function = 0;
    uint32_t ra = 0;
    uint32_t frame = 0;
    uint64_t count = 0;
    uint32_t term = XLATE_TERM_NUL;
    uint8_t translated = 0;
};

extern std::string g_psx_xlate_language;
extern std::string g_psx_xlate_dir;
extern std::mutex g_psx_xlate_mutex;
extern std::unordered_map<uint64_t, XlateTextEntry> g_psx_xlate_text_map;
extern std::vector<XlateInplaceMessage> g_psx_xlate_inplace;
extern std::vector<XlateGlyphLabel> g_psx_xlate_glyphs;
extern std::vector<XlateVramPatch> g_psx_xlate_vram_patches;
extern std::vector<XlateMsgSep> g_psx_xlate_seps;
extern int32_t g_psx_xlate_glyph_pending;
extern int32_t g_psx_xlate_inplace_pending;
extern int32_t g_psx_xlate_sep_pending;
extern int32_t g_psx_xlate_vram_patch_count;

extern std::unordered_map<uint64_t, XlateCapture> g_psx_xlate_captures;
constexpr uint32_t XLATE_RECENT = 32;
extern uint32_t g_psx_xlate_recent[XLATE_RECENT];
extern uint32_t g_psx_xlate_recent_index;
extern uint64_t g_psx_xlate_hits;

// Sets g_psx_xlate_apply (release) and the live byte with it.
void psx_xlate_store_apply(bool on);
// Sets the capture switch and the live byte with it.
void psx_xlate_store_capture(bool on);

// UTF-8 text to Shift-JIS, lead byte first unless PSX_XLATE_LE is on;
// 0x0A, 0x0C and 0x0D stay single bytes for the caller to rewrite.
void psx_xlate_utf8_to_sjis(const std::string &text, std::vector<uint8_t> &out);
// Decodes one character at text[*i] (advancing *i) and maps it to its
// two-byte code; 0x0A, 0x0C and 0x0D come back as themselves.
uint16_t psx_xlate_next_code(const std::string &text, size_t *i);
// Hexadecimal text to bytes (pairs, high nibble first; any non-digit in a
// pair gives nothing).
std::vector<uint8_t> psx_xlate_parse_hex(const std::string &hex);
// The switches PSX_XLATE_LE and PSX_XLATE_ALLOW_NUL, read once; tests reset
// the cache.
bool psx_xlate_le(void);
bool psx_xlate_allow_nul(void);
void psx_xlate_reset_switches_for_test(void);
