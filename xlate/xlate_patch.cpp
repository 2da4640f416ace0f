// Glyph labels, in-place messages, message separators and VRAM patches, and
// the "xlate" debug command. The RAM passes run from the call hook every 512
// calls while anything is pending: a record is written once its source bytes
// are in RAM, as 16-bit Shift-JIS codes stored low byte first (the game's
// own order in these places), and the text-image guard is told of every
// write. VRAM patches are tried after every CPU-to-VRAM upload that wholly
// contains them, and written only where the expected pixels are.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/env_switch.h"
#include "core/mem.h"
#include "gpu/renderer.h"
#include "xlate/xlate_state.h"

namespace {

// Rewrites game text in guest RAM and text images in VRAM, and prints the translation's state as
// JSON. The three RAM passes share one shape: each takes the mutex, walks its list, writes records
// whose expected bytes have appeared, marks them applied, and stores how many are still waiting.
// The call hook reads that count without the lock and skips a pass once it reaches zero. The VRAM
// function takes no lock, so its caller must already hold the mutex, as the upload hook and the
// debug command do.
constexpr uint32_t OUTSIDE_RAM = 0x1F800000u;
constexpr uint32_t RAM_MASK = 0x1FFFFFu;
constexpr uint32_t RAM_SIZE = 0x200000u;

// Accepts 8 MiB of mirrors under whatever top three bits: 0x807FFFFF passes, 0x80800000 and
// 0x1F800000 do not. Callers still mask with RAM_MASK before indexing.
inline bool in_ram(uint32_t a) { return (a & OUTSIDE_RAM) == 0; }

void push_code_low_first(std::vector<uint8_t> &out, uint16_t code) {
    out.push_back((uint8_t)code);
    out.push_back((uint8_t)(code >> 8));
}

// Bytes written at address (each skipped outside RAM), then the guard told
// of them: RAM wraps at 2 MiB, so a run crossing the end is two pieces.
void write_and_guard(uint8_t *ram, uint32_t address, const uint8_t *bytes, uint32_t n, uint32_t guard_len) {
    // Each byte is tested and masked separately, so a run over the 2 MiB end continues at offset
    // 0.
    for (uint32_t i = 0; i < n; i++)
        if (in_ram(address + i)) ram[(address + i) & RAM_MASK] = bytes[i];
    // off indexes the host array while p is the guest address without its top three bits, so only
    // off restarts at the wrap. For address 0x801FFFFE and guard_len 4, the guard gets 2 bytes at
    // 0x1FFFFE, then 2 at 0x200000 read from ram + 0.
    uint32_t off = address & RAM_MASK, p = address & 0x1FFFFFFFu, left = guard_len;
    while (left > 0) {
        const uint32_t piece = left < RAM_SIZE - off ? left : RAM_SIZE - off;
        psx_mem_text_guard_update(p, ram + off, piece);
        left -= piece;
        p += piece;
        off = 0;
    }
}

// Does no range test: callers check the first and last address beforehand. An empty src matches at
// once, so a label without source bytes is written on the first pass that finds RAM and its
// address range valid.
bool ram_matches(const uint8_t *ram, uint32_t address, const std::vector<uint8_t> &src) {
    for (size_t i = 0; i < src.size(); i++)
        if (ram[(address + (uint32_t)i) & RAM_MASK] != src[i]) return false;
    return true;
}

// ---- the debug command's output ----------------------------------------------------

struct Out {
    char *buf;
    int size;
    // Characters written so far, without the nul; stays at or below size - 1.
    int len;
};

// Appends a formatted piece, cut to the room left (the buffer always ends
// with a nul).
__attribute__((format(printf, 2, 3))) void put(Out &o, const char *fmt, ...) {
    if (o.len >= o.size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(o.buf + o.len, (size_t)(o.size - o.len), fmt, ap);
    va_end(ap);
    if (n < 0) return;
    // vsnprintf returns the length it wanted, not what it stored, so len is clamped. With size 16,
    // len 10 and n 20, len becomes 15, the index of the nul.
    o.len = (o.len + n < o.size - 1) ? o.len + n : o.size - 1;
}

// Appends s only when it fits with reserve bytes still free after it.
bool put_whole(Out &o, const std::string &s, int reserve) {
    // reserve keeps space for the closing brackets, so a list that stops early is still valid
    // JSON. With size 100, len 90 and reserve 1, a piece of 8 fits and one of 9 is refused whole.
    if ((long)o.len + (long)s.size() + reserve > (long)o.size - 1) return false;
    put(o, "%s", s.c_str());
    return true;
}

// A JSON string body: quotes, backslashes and control bytes escaped.
std::string json_escape(const std::string &s) {
    std::string r;
    r.reserve(s.size());
    // The unsigned type matters: UTF-8 bytes from 0x80 up would be negative as signed char and
    // fall into the control-byte branch. Here they pass through unchanged.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            r += '\\';
            r += (char)c;
        } else if (c < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            r += esc;
        } else {
            r += (char)c;
        }
    }
    return r;
}

// Declared separately because GCC does not accept an attribute after the parameter list of a
// definition.
std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...) {
    // Results are cut at 511 characters, so text of unknown length is appended to the returned
    // string instead of being formatted here.
    char tmp[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(tmp, sizeof tmp, f, ap);
    va_end(ap);
    return tmp;
}

// Walks the capture map, so the caller must hold the mutex; entries come in no particular order.
void capture_list(Out &o, bool todo_only) {
    put(o, "[");
    bool first = true;
    for (const auto &kv : g_psx_xlate_captures) {
        const XlateCapture &c = kv.second;
        if (todo_only && c.translated) continue;
        // Stops before building an entry that might not fit. With size 512 and only the bracket
        // written, 1 >= 1 ends the loop and the answer is [].
        if (o.len >= o.size - 511) break;
        std::string e = first ? "" : ",";
        e += fmt("{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
                 "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
                 (unsigned long long)kv.first, c.address, c.function, c.ra, (unsigned)c.length,
                 (unsigned long long)c.count, c.term == XLATE_TERM_FFFF ? "ffff" : "nul", c.translated ? "true" : "false");
        // Only the stored prefix is printed, at most 96 bytes, so hex can cover less than the len
        // field reports.
        for (uint32_t i = 0; i < c.captured; i++) e += fmt("%02x", c.bytes[i]);
        e += "\"}";
        if (!put_whole(o, e, 1)) break;
        first = false;
    }
    put(o, "]");
}

}  // namespace

void psx_xlate_glyph_pass(void) {
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    uint8_t *const ram = psx_mem_ram();
    int32_t pending = 0;
    for (XlateGlyphLabel &g : g_psx_xlate_glyphs) {
        // Labels with nothing to write are not counted as pending, otherwise they would keep the
        // pass running for good.
        if (g.applied || g.text.empty() || g.width == 0) continue;
        // The width test also keeps the comparison inside the range whose two ends were just
        // checked.
        if (!ram || !in_ram(g.address) || !in_ram(g.address + g.width - 1) || g.width < g.source.size() ||
            !ram_matches(ram, g.address, g.source)) {
            pending++;
            continue;
        }
        // Codes take two bytes, so an odd width loses its last byte: 9 gives room for 8, or four
        // characters. Longer text is cut there, and shorter text is filled up with full-width
        // spaces to cover the old label.
        const uint32_t room = g.width & ~1u;
        std::vector<uint8_t> out;
        size_t i = 0;
        while (i < g.text.size() && out.size() + 2 <= room) {
            uint16_t code = psx_xlate_next_code(g.text, &i);
            if (code < 0x100) code = 0x8140;  // line controls mean nothing in a label
            push_code_low_first(out, code);
        }
        while (out.size() + 2 <= room) push_code_low_first(out, 0x8140);
        // Only a width of 1 leaves no room for a code; RAM stays untouched.
        if (out.empty()) {
            pending++;
            continue;
        }
        write_and_guard(ram, g.address, out.data(), (uint32_t)out.size(), (uint32_t)out.size());
        // Once overwritten, the source bytes normally no longer match, so without this flag the
        // label would count as pending on every later pass.
        g.applied = 1;
    }
    psx_rstore(g_psx_xlate_glyph_pending, pending);
}

void psx_xlate_inplace_pass(void) {
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    uint8_t *const ram = psx_mem_ram();
    int32_t pending = 0;
    for (XlateInplaceMessage &m : g_psx_xlate_inplace) {
        if (m.applied || m.text.empty() || m.source.empty()) continue;
        const uint32_t n = (uint32_t)m.source.size();
        if (!ram || !in_ram(m.address) || !in_ram(m.address + n - 1) || !ram_matches(ram, m.address, m.source)) {
            pending++;
            continue;
        }
        // The whole text is converted first and then trimmed two bytes at a time to the source
        // length n, which never splits a code because every character, line controls included,
        // adds exactly two bytes.
        std::vector<uint8_t> out;
        size_t i = 0;
        while (i < m.text.size()) {
            const uint16_t code = psx_xlate_next_code(m.text, &i);
            // These give the same bytes in RAM as build_copy does for register strings: FE FF, 30
            // FC and 10 FC. Unlike there, a line feed is written whatever the terminator mode.
            if (code == 0x0A) push_code_low_first(out, 0xFFFE);
            else if (code == 0x0C) push_code_low_first(out, 0xFC30);
            else if (code == 0x0D) push_code_low_first(out, 0xFC10);
            else push_code_low_first(out, code);
        }
        while (out.size() > n) out.resize(out.size() - 2);
        // Happens only when the source is a single byte, too short for any code. Marking it
        // applied takes it off the pending count without a write.
        if (out.empty()) {
            m.applied = 1;
            continue;
        }
        // Spaces cover what remains of the source before the terminator: with n 11 and 6 bytes of
        // text, padding stops at 10. Without a terminator mode nothing is padded, and the guest's
        // bytes after the new text stay.
        if (m.mode != XLATE_TERM_NONE)
            while (out.size() + 2 <= n) push_code_low_first(out, 0x8140);
        const uint32_t size = (uint32_t)out.size();
        if (m.mode == XLATE_TERM_FFFF) {
            // The terminator goes after the padded text, so for an even n it lands just past the
            // source. Testing its second byte means both bytes are written or neither.
            if (in_ram(m.address + size + 1)) {
                out.push_back(0xFF);
                out.push_back(0xFF);
            }
        } else if (m.mode == XLATE_TERM_NUL) {
            out.push_back(0x00);
        }
        // The guard length is always size + 2, enough for the longest terminator, so it can exceed
        // the number of bytes written.
        write_and_guard(ram, m.address, out.data(), (uint32_t)out.size(), size + 2);
        m.applied = 1;
    }
    psx_rstore(g_psx_xlate_inplace_pending, pending);
}

void psx_xlate_sep_pass(void) {
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    uint8_t *const ram = psx_mem_ram();
    int32_t pending = 0;
    static const uint8_t ffff[2] = {0xFF, 0xFF};
    for (XlateMsgSep &s : g_psx_xlate_seps) {
        if (s.applied) continue;
        // 0x40 0x81 is the full-width space 0x8140 stored low byte first. Replacing it with FF FF
        // makes extract stop there, so the text on either side is looked up as separate strings.
        if (!ram || !in_ram(s.address) || !in_ram(s.address + 1) || ram[s.address & RAM_MASK] != 0x40 ||
            ram[(s.address + 1) & RAM_MASK] != 0x81) {
            pending++;
            continue;
        }
        write_and_guard(ram, s.address, ffff, 2, 2);
        s.applied = 1;
    }
    psx_rstore(g_psx_xlate_sep_pending, pending);
}

int32_t psx_xlate_apply_vram_patches(int32_t x, int32_t y, int32_t w, int32_t h, int force) {
    int32_t applied = 0;
    std::vector<uint16_t> now;
    for (XlateVramPatch &p : g_psx_xlate_vram_patches) {
        // Sums are widened to 64 bits so that large coordinates cannot overflow. An upload at x
        // 320 with w 64 ends at 384, so a patch at 370 with w 16, ending at 386, is skipped.
        if (!force && !(p.x >= x && p.y >= y && (int64_t)p.x + p.w <= (int64_t)x + w && (int64_t)p.y + p.h <= (int64_t)y + h))
            continue;
        // One read and one write per patch: nothing reads VRAM in between,
        // and a renderer keeping VRAM elsewhere syncs once.
        now.assign((size_t)p.w * (size_t)p.h, 0);
        psx_render_read_rect(p.x, p.y, p.w, p.h, now.data());
        // The vectors must agree in size too, so expected needs exactly w * h pixels. After a
        // write the area normally differs from expected, and the patch waits until the original
        // pixels are uploaded again.
        if (now != p.expected) continue;
        psx_render_write_rect(p.x, p.y, p.w, p.h, p.replacement.data());
        // A running count here, not a flag as in the RAM records: the same patch can be written
        // many times.
        p.applied++;
        applied++;
    }
    return applied;
}

// Returns the length written without the nul. A null sub means stats, and a name not tested below
// lists the captures.
int psx_xlate_debug_command(const char *sub, char *buf, int size) {
    if (!buf || size <= 0) return 0;
    buf[0] = '\0';
    Out o{buf, size, 0};
    const std::string s = sub ? sub : "stats";
    // Held for the whole command, including the table reload and the VRAM patching. std::mutex is
    // not recursive, so nothing called from here may lock it again.
    std::lock_guard<std::mutex> lock(g_psx_xlate_mutex);
    const bool apply = __atomic_load_n(&g_psx_xlate_apply, __ATOMIC_ACQUIRE) != 0;
    if (s == "reload") {
        psx_xlate_load_tables();
        put(o, "{\"reloaded\":true,\"entries\":%zu}", g_psx_xlate_text_map.size());
    } else if (s == "stats") {
        size_t glyph_patched = 0, msg_patched = 0;
        uint64_t vram_applied = 0;
        // applied is 0 or 1 for labels and messages, so these sums count records; the VRAM sum
        // counts writes.
        for (const auto &g : g_psx_xlate_glyphs) glyph_patched += g.applied;
        for (const auto &m : g_psx_xlate_inplace) msg_patched += m.applied;
        for (const auto &p : g_psx_xlate_vram_patches) vram_applied += p.applied;
        put(o, "{\"lang\":\"%s\",", json_escape(g_psx_xlate_language).c_str());
        put(o,
            "\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,\"hits\":%llu,"
            "\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,\"vram_applied\":%llu,"
            "\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
            apply ? "true" : "false", __atomic_load_n(&g_psx_xlate_capture_on, __ATOMIC_RELAXED) ? "true" : "false",
            g_psx_xlate_text_map.size(), g_psx_xlate_captures.size(),
            (unsigned long long)psx_rload(g_psx_xlate_calls), (unsigned long long)psx_rload(g_psx_xlate_hits),
            g_psx_xlate_glyphs.size(), glyph_patched, psx_rload(g_psx_xlate_glyph_pending),
            g_psx_xlate_vram_patches.size(), (unsigned long long)vram_applied, g_psx_xlate_inplace.size(), msg_patched,
            psx_rload(g_psx_xlate_inplace_pending));
    } else if (s == "vpatch") {
        // Covers the whole 1024 by 512 VRAM with the containment test off, so patches are tried
        // without waiting for an upload; the expected pixels must still match.
        const int applied_now = apply ? psx_xlate_apply_vram_patches(0, 0, 1024, 512, 1) : 0;
        put(o, "{\"applied_now\":%d,\"patches\":[", applied_now);
        bool first = true;
        for (const auto &p : g_psx_xlate_vram_patches) {
            if (o.len >= o.size - 159) break;
            std::string e = first ? "" : ",";
            e += fmt("{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", p.x, p.y, p.w, p.h,
                     (unsigned long long)p.applied);
            // Reserves two characters for the closing bracket and brace.
            if (!put_whole(o, e, 2)) break;
            first = false;
        }
        put(o, "]}");
    } else if (s == "glyph") {
        put(o, "[");
        bool first = true;
        for (const auto &g : g_psx_xlate_glyphs) {
            if (o.len >= o.size - 255) break;
            std::string e = first ? "" : ",";
            e += fmt("{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":\"", g.address, g.width,
                     g.applied ? "true" : "false");
            e += json_escape(g.text);
            e += "\"}";
            // The label text has no fixed length, so this can refuse an entry despite the room
            // test above. The list then ends, even if a later label would be shorter.
            if (!put_whole(o, e, 1)) break;
            first = false;
        }
        put(o, "]");
    } else {
        capture_list(o, s == "todo");
    }
    return o.len;
}
