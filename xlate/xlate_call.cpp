// Text replacement at function entry. Most of the game's text reaches the
// screen as a Shift-JIS string pointer in a0..a3: at every entry each such
// pointer is looked up by the hash of its bytes; a translated string is
// encoded back to Shift-JIS into scratch space below the guest's sp and the
// register pointed there, and Japanese-looking strings are recorded as
// captures for the "xlate" debug command. Every 512th call also runs the RAM
// passes (xlate_patch.cpp).
//
// Guest bytes are read and written only at addresses with none of the bits
// 0x1F800000 set (main RAM and its mirrors), as RAM[address & 0x1FFFFF].
#include <cstdlib>
#include <cstring>

#include "core/env_switch.h"
#include "core/function_entry.h"
#include "core/mem.h"
#include "xlate/xlate_state.h"

namespace {

constexpr uint32_t OUTSIDE_RAM = 0x1F800000u;
constexpr uint32_t RAM_MASK = 0x1FFFFFu;
constexpr uint32_t RAM_SIZE = 0x200000u;
constexpr uint32_t EXTRACT_MAX = 511;  // bytes before the terminator
constexpr uint32_t COPY_MAX = 512;
constexpr uint32_t SCRATCH_BELOW_SP = 0x900;
constexpr uint32_t LOWEST_SP = 0x80001000u;
constexpr uint32_t RECENT_SPAN = 516;

int g_le = -1;
int g_allow_nul = -1;

// The lowest and highest buffer the recent ring has ever held: most
// registers fall outside and skip the ring walk.
uint32_t g_recent_lo = 0xFFFFFFFFu;
uint32_t g_recent_hi = 0;

// Punctuation 0x21..0x5F, lead byte first; digits and letters never reach it.
constexpr uint16_t PUNCT[63] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143, 0x817C,
    0x8144, 0x815E,                                                                          // 0x21-0x2F
    0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140,          // 0x30-0x39
    0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,                                  // 0x3A-0x40
    0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140,  // 0x41-0x4B
    0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140, 0x8140,  // 0x4C-0x56
    0x8140, 0x8140, 0x8140, 0x8140,                                                          // 0x57-0x5A
    0x816D, 0x8140, 0x816E, 0x8140, 0x8151,                                                  // 0x5B-0x5F
};

inline bool in_ram(uint32_t a) { return (a & OUTSIDE_RAM) == 0; }

// Byte classes, one table lookup each on the hot path.
constexpr uint8_t C_LEAD = 1;   // 0x81-0x9F, 0xE0-0xFC: first byte of a two-byte character
constexpr uint8_t C_TRAIL = 2;  // 0x40-0x7E, 0x80-0xFC
constexpr uint8_t C_CHAR = 4;   // 0x20-0x7E, 0xA1-0xDF: a one-byte character
constexpr uint8_t C_START = 8;  // can start text
constexpr uint8_t C_FIRST = 16; // may be a string's first byte (0xE0-0xFC too, unlike C_CHAR)

struct ClassTable {
    uint8_t c[256];
    constexpr ClassTable() : c() {
        for (int b = 0; b < 256; b++) {
            uint8_t v = 0;
            if ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) v |= C_LEAD;
            if ((b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC)) v |= C_TRAIL;
            if ((b >= 0x20 && b <= 0x7E) || (b >= 0xA1 && b <= 0xDF)) v |= C_CHAR;
            if ((b >= 0x20 && b <= 0x7E) || (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xFC)) v |= C_START | C_FIRST;
            c[b] = v;
        }
    }
};
constexpr ClassTable CLASS;

inline bool is_lead(uint8_t b) { return CLASS.c[b] & C_LEAD; }
inline bool is_trail(uint8_t b) { return CLASS.c[b] & C_TRAIL; }

uint16_t map_char(uint32_t c) {
    if (c == 0x0A || c == 0x0C || c == 0x0D) return (uint16_t)c;
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c > 0x7E) return 0x8140;
    if (c >= 0x41 && c <= 0x5A) return (uint16_t)(0x8200 | (c + 0x1F));
    if (c >= 0x61 && c <= 0x7A) return (uint16_t)(0x8200 | (c + 0x20));
    if (c >= 0x30 && c <= 0x39) return (uint16_t)(0x8200 | (c + 0x1F));
    if (c >= 0x21 && c <= 0x5F) return PUNCT[c - 0x21];
    return 0x8140;
}

// The string at address (the extraction rules of psx_xlate_extract_guest_string)
// and its key, hashed on the way.
int extract(const uint8_t *ram, uint32_t address, uint8_t *out, uint32_t *len, uint32_t *term, uint64_t *key) {
    if (!in_ram(address) || !(CLASS.c[ram[address & RAM_MASK]] & C_FIRST)) return 0;
    // The walk leaves RAM only past the 8 MiB of mirrors; a run that cannot
    // reach that end needs no test per byte.
    const bool near_end = (address & 0x7FFFFFu) > 0x800000u - (EXTRACT_MAX + 2);
    uint32_t n = 0, pairs = 0, chars = 0, t = XLATE_TERM_NUL;
    uint64_t h = 0xCBF29CE484222325ull;
    constexpr uint64_t P = 0x100000001B3ull;
    for (;;) {
        const uint32_t a = address + n;
        if (near_end && !in_ram(a)) break;
        const uint8_t b = ram[a & RAM_MASK];
        if (b == 0x00) break;
        const bool next_in = !near_end || in_ram(a + 1);
        const uint8_t nb = next_in ? ram[(a + 1) & RAM_MASK] : 0;
        const uint8_t cls = CLASS.c[b];
        if ((cls & C_LEAD) && next_in && (CLASS.c[nb] & C_TRAIL)) {
            if (n + 2 > EXTRACT_MAX) return 0;
            out[n] = b;
            out[n + 1] = nb;
            n += 2;
            h = ((h ^ b) * P ^ nb) * P;
            pairs++;
            chars++;
            continue;
        }
        if (b == 0xFF && next_in && nb == 0xFF) {
            t = XLATE_TERM_FFFF;
            break;
        }
        if (n + 1 > EXTRACT_MAX) return 0;
        out[n++] = b;
        h = (h ^ b) * P;
        chars += (cls & C_CHAR) ? 1 : 0;
    }
    if (pairs < 2 && chars < 3) return 0;
    *len = n;
    *term = t;
    *key = h;
    return 1;
}

// Was the byte before address a terminator (or outside RAM)?
bool starts_after_terminator(const uint8_t *ram, uint32_t v) {
    const uint32_t p = v - 1;
    if (!in_ram(p)) return true;
    const uint8_t b = ram[p & RAM_MASK];
    if (b == 0x00) return true;
    if (b != 0xFF) return false;
    const uint32_t q = v - 2;
    return in_ram(q) && ram[q & RAM_MASK] == 0xFF;
}

bool recently_written(uint32_t v) {
    if (v < g_recent_lo || v >= g_recent_hi) return false;
    for (uint32_t i = 0; i < XLATE_RECENT; i++) {
        const uint32_t r = psx_rload(g_psx_xlate_recent[i]);
        if (r && v - r < RECENT_SPAN) return true;
    }
    return false;
}

void note_recent(uint32_t dest) {
    const uint32_t k = psx_rload(g_psx_xlate_recent_index);
    psx_rstore(g_psx_xlate_recent_index, k + 1);
    psx_rstore(g_psx_xlate_recent[k & (XLATE_RECENT - 1)], dest);
    if (dest < g_recent_lo) g_recent_lo = dest;
    if (dest + RECENT_SPAN > g_recent_hi) g_recent_hi = dest + RECENT_SPAN;
}

// Records a sighting; the caller holds the lock. A new string must look
// Japanese; a known key passed that test when it was first recorded.
// False when a new string still needs that test: the caller runs it and
// asks again with tested set.
bool capture_locked(uint32_t v, const uint8_t *bytes, uint32_t len, uint32_t term, uint64_t key, uint32_t function,
                    uint32_t ra, bool tested) {
    auto it = g_psx_xlate_captures.find(key);
    if (it != g_psx_xlate_captures.end()) {
        it->second.address = v;
        it->second.function = function;
        it->second.ra = ra;
        it->second.count++;
        return true;
    }
    if (g_psx_xlate_captures.size() >= XLATE_CAPTURE_MAX) return true;
    if (!tested) return false;
    XlateCapture c;
    c.captured = (uint8_t)(len < XLATE_CAPTURE_BYTES ? len : XLATE_CAPTURE_BYTES);
    std::memcpy(c.bytes, bytes, c.captured);
    std::memset(c.bytes + c.captured, 0, XLATE_CAPTURE_BYTES - c.captured);
    c.length = (uint16_t)len;
    c.address = v;
    c.function = function;
    c.ra = ra;
    c.frame = psx_frame_count32();
    c.count = 1;
    c.term = term;
    c.translated = g_psx_xlate_text_map.count(key) ? 1 : 0;
    g_psx_xlate_captures.emplace(key, c);
    return true;
}

// A control byte outside a two-byte character (other than 0x0A and 0x10)
// marks data rather than text: such a source is left alone.
bool has_control_byte(const uint8_t *s, uint32_t len) {
    for (uint32_t i = 0; i < len; i++) {
        const uint8_t b = s[i];
        if (is_lead(b)) {
            if (i + 1 >= len) return false;
            if (is_trail(s[i + 1])) i++;
            continue;
        }
        if (b <= 0x1F && b != 0x0A && b != 0x10) return true;
    }
    return false;
}

void write_ram(uint8_t *ram, uint32_t a, uint8_t b) {
    if (in_ram(a)) ram[a & RAM_MASK] = b;
}

// Codes of the characters below 0x80, from the mapping rules.
struct AsciiCodes {
    uint16_t c[128];
    AsciiCodes() {
        for (uint32_t i = 0; i < 128; i++) c[i] = map_char(i);
    }
};
const AsciiCodes &ascii_codes() {
    static const AsciiCodes t;
    return t;
}

// The entry's text as the guest's copy: Shift-JIS codes in the encoder's
// byte order, with the line controls rewritten for the terminator mode.
// Returns the size, or 0 when nothing results or it exceeds the copy's limit.
uint32_t build_copy(const std::string &t, int32_t mode, uint8_t *out) {
    const bool le = psx_xlate_le();
    const uint16_t *ascii = ascii_codes().c;
    uint32_t n = 0;
    size_t i = 0;
    while (i < t.size()) {
        if (n + 2 > COPY_MAX) return 0;
        const uint8_t b = (uint8_t)t[i];
        uint16_t code;
        if (b < 0x80) {
            code = ascii[b];
            i++;
        } else {
            code = psx_xlate_next_code(t, &i);
        }
        if (code >= 0x100) {
            out[n] = le ? (uint8_t)code : (uint8_t)(code >> 8);
            out[n + 1] = le ? (uint8_t)(code >> 8) : (uint8_t)code;
            n += 2;
        } else if (code == 0x0A) {
            if (mode == XLATE_TERM_FFFF) {
                out[n++] = 0xFE;
                out[n++] = 0xFF;
            }
        } else if (code == 0x0C) {
            out[n++] = 0x30;
            out[n++] = 0xFC;
        } else {  // 0x0D
            out[n++] = 0x10;
            out[n++] = 0xFC;
        }
    }
    return n;
}

// Writes the copy and points the register at it; false when it does not
// fit. The first copy of a call starts at (sp - 0x900) & ~7; *prev holds the
// last copy's address so that a further argument of the same call goes below
// it (the callee must be able to read both).
bool place_copy(uint8_t *ram, uint32_t *reg, uint32_t sp, uint32_t *prev, const uint8_t *out, uint32_t n,
                int32_t mode) {
    if (n == 0 || n > COPY_MAX) return false;
    if (sp < LOWEST_SP || !in_ram(sp - SCRATCH_BELOW_SP)) return false;
    if (*prev && *prev < n + 2) return false;
    const uint32_t dest = (*prev ? *prev - (n + 2) : sp - SCRATCH_BELOW_SP) & ~7u;
    if (!in_ram(dest) || !in_ram(dest + n + 2)) return false;
    // Both ends in RAM, a few hundred bytes apart: every byte between is
    // too; only the 2 MiB mirror wrap splits the copy.
    const uint32_t off = dest & RAM_MASK;
    const uint32_t first = n < RAM_SIZE - off ? n : RAM_SIZE - off;
    std::memcpy(ram + off, out, first);
    std::memcpy(ram, out + first, n - first);
    if (mode == XLATE_TERM_FFFF) {
        write_ram(ram, dest + n, 0xFF);
        write_ram(ram, dest + n + 1, 0xFF);
    } else {
        write_ram(ram, dest + n, 0x00);
    }
    note_recent(dest);
    *reg = dest;
    *prev = dest;
    psx_rstore(g_psx_xlate_hits, psx_rload(g_psx_xlate_hits) + 1);
    return true;
}

// The registers that passed the first tests (bit r for a0 + r).
__attribute__((noinline)) void call_slow(CpuContext *ctx, uint32_t address, uint32_t regs) {
    const bool apply = __atomic_load_n(&g_psx_xlate_apply, __ATOMIC_ACQUIRE) != 0;
    const bool capture_on = __atomic_load_n(&g_psx_xlate_capture_on, __ATOMIC_RELAXED) != 0;
    uint8_t *const ram = g_psx_ram;
    const uint32_t sp = ctx->gpr[29];
    uint32_t prev = 0;
    for (int r = 0; r < 4; r++) {
        if (!(regs & (1u << r))) continue;
        uint32_t &reg = ctx->gpr[4 + r];
        const uint32_t v = reg;
        if (recently_written(v)) continue;
        uint8_t buf[COPY_MAX];
        uint32_t len = 0, term = 0;
        uint64_t key = 0;
        if (!extract(ram, v, buf, &len, &term, &key)) continue;
        const bool capture = capture_on && starts_after_terminator(ram, v);
        uint8_t out[COPY_MAX];
        uint32_t n = 0;
        int32_t mode = 0;
        bool found = false, tested = false;
        // One lock for the capture and the lookup; the Japanese-text test
        // runs only for a string not yet recorded.
        for (;;) {
            std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
            if (capture && !capture_locked(v, buf, len, term, key, address, ctx->gpr[31], tested)) {
                tested = true;
                if (!psx_xlate_is_sjis_text(buf, len)) {
                    if (!apply) break;
                    // Not Japanese: nothing recorded; the lookup still runs.
                } else {
                    continue;
                }
            }
            if (!apply) break;
            const auto it = g_psx_xlate_text_map.find(key);
            if (it == g_psx_xlate_text_map.end()) break;
            // "nul" means whatever ended the source.
            mode = it->second.mode == XLATE_TERM_NUL ? (int32_t)term : it->second.mode;
            n = build_copy(it->second.text, mode, out);
            found = true;
            break;
        }
        if (!found) continue;
        if (term == XLATE_TERM_NUL && !psx_xlate_allow_nul() && len != 0 && has_control_byte(buf, len)) continue;
        place_copy(ram, &reg, sp, &prev, out, n, mode);
    }
}

}  // namespace

bool psx_xlate_le(void) {
    if (g_le < 0) {
        const char *v = std::getenv("PSX_XLATE_LE");
        g_le = (v && v[0] == '1') ? 1 : 0;
    }
    return g_le != 0;
}

bool psx_xlate_allow_nul(void) {
    if (g_allow_nul < 0) {
        const char *v = std::getenv("PSX_XLATE_ALLOW_NUL");
        g_allow_nul = (v && v[0] == '1') ? 1 : 0;
    }
    return g_allow_nul != 0;
}

void psx_xlate_reset_switches_for_test(void) {
    g_le = -1;
    g_allow_nul = -1;
}

uint16_t psx_xlate_next_code(const std::string &text, size_t *pi) {
    const size_t i = *pi, n = text.size();
    const uint8_t b = (uint8_t)text[i];
    uint32_t c;
    if (b < 0x80) {
        c = b;
        *pi = i + 1;
    } else if ((b & 0xE0) == 0xC0 && i + 1 < n) {
        c = ((b & 0x1Fu) << 6) | ((uint8_t)text[i + 1] & 0x3Fu);
        *pi = i + 2;
    } else if ((b & 0xF0) == 0xE0 && i + 2 < n) {
        c = ((b & 0x0Fu) << 12) | (((uint8_t)text[i + 1] & 0x3Fu) << 6) | ((uint8_t)text[i + 2] & 0x3Fu);
        *pi = i + 3;
    } else {
        *pi = i + 1;
        return 0x8140;
    }
    return map_char(c);
}

void psx_xlate_utf8_to_sjis(const std::string &text, std::vector<uint8_t> &out) {
    const bool le = psx_xlate_le();
    size_t i = 0;
    while (i < text.size()) {
        const uint16_t code = psx_xlate_next_code(text, &i);
        if (code < 0x100) {
            out.push_back((uint8_t)code);
        } else if (le) {
            out.push_back((uint8_t)code);
            out.push_back((uint8_t)(code >> 8));
        } else {
            out.push_back((uint8_t)(code >> 8));
            out.push_back((uint8_t)code);
        }
    }
}

int psx_xlate_sjis_char_class(uint8_t b) { return (CLASS.c[b] & C_START) != 0; }

int psx_xlate_extract_guest_string(const uint8_t *ram, uint32_t address, uint8_t *out, uint32_t *len, uint32_t *term) {
    uint64_t key;
    return extract(ram, address, out, len, term, &key);
}

int psx_xlate_is_sjis_text(const uint8_t *s, uint32_t len) {
    if (len < 4) return 0;
    uint32_t pairs = 0, common = 0, kana = 0;
    for (uint32_t i = 0; i + 1 < len;) {
        const uint8_t b = s[i], t = s[i + 1];
        if (is_lead(b) && is_trail(t)) {
            pairs++;
            if ((b >= 0x81 && b <= 0x83) || (b >= 0x88 && b <= 0x9F) || (b >= 0xE0 && b <= 0xEA)) common++;
            if (b == 0x83 || (b == 0x82 && t > 0x4E)) kana++;
            i += 2;
        } else {
            i++;
        }
    }
    return kana >= 2 && pairs >= 1 && 5 * common >= 4 * pairs && 4 * common >= len;
}

const uint8_t g_psx_xlate_start[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0,
};

void psx_xlate_call_rest(CpuContext *ctx, uint32_t address, uint64_t n) {
    if ((n & 511) == 0 && __atomic_load_n(&g_psx_xlate_apply, __ATOMIC_ACQUIRE)) {
        if (psx_rload(g_psx_xlate_glyph_pending) > 0) psx_xlate_glyph_pass();
        if (psx_rload(g_psx_xlate_inplace_pending) > 0) psx_xlate_inplace_pass();
        if (psx_rload(g_psx_xlate_sep_pending) > 0) psx_xlate_sep_pass();
    }
    const uint8_t *const ram = g_psx_ram;
    uint32_t regs = 0;
    for (int r = 0; r < 4; r++) {
        const uint32_t v = ctx->gpr[4 + r];
        if (!(v & OUTSIDE_RAM) && (CLASS.c[ram[v & RAM_MASK]] & C_START)) regs |= 1u << r;
    }
    if (regs) call_slow(ctx, address, regs);
}
