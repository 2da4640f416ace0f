// Reads "overlay_captures.json" (see captures.h). Every value is checked
// before it is used: addresses stay inside the 2 MiB RAM, the decoded
// bytes are exactly the stated size, and pcs lie in their own run.
#include "recompiler/captures.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace recomp {

namespace {

using nlohmann::json;

// Physical size, compared after the segment bits are masked off. It bounds both a run's start and
// its end.
constexpr uint32_t kRamSize = 0x200000u;
constexpr uint32_t kPage = 4096u;
constexpr char kSchema[] = "corvane overlay capture v2";

// Returns the 6-bit value of a digit, or -1 for any other character. That includes '=', so the
// decoder has to test for padding before it calls this.
int b64_value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Standard base64 with "=" padding only at the end; false on anything else.
bool base64_decode(const std::string &s, std::vector<uint8_t> *out) {
    out->clear();
    if (s.size() % 4) return false;
    out->reserve(s.size() / 4 * 3);
    for (size_t i = 0; i < s.size(); i += 4) {
        const bool last = i + 4 == s.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; k++) {
            const char c = s[i + k];
            // Padding counts only in the last two places of the final group. Once one '=' is seen,
            // the next branch refuses any other character, so "QQ=A" fails while "QQ==" passes.
            if (c == '=' && last && k >= 2) {
                v[k] = 0;
                pad++;
            } else if (pad || (v[k] = b64_value(c)) < 0) {
                return false;
            }
        }
        // Four 6-bit digits make 24 bits, and each '=' drops one byte from the low end. "QQ=="
        // gives 16, 16, 0, 0, so w is 0x410000 and only the byte 0x41 is stored.
        const uint32_t w = (uint32_t)v[0] << 18 | (uint32_t)v[1] << 12 | (uint32_t)v[2] << 6 | (uint32_t)v[3];
        out->push_back((uint8_t)(w >> 16));
        if (pad < 2) out->push_back((uint8_t)(w >> 8));
        if (pad < 1) out->push_back((uint8_t)w);
    }
    return true;
}

// "0x" and one to eight hexadecimal digits, a RAM address in KUSEG, KSEG0
// or KSEG1 form; its physical address.
bool ram_address(const json &v, uint32_t *phys) {
    if (!v.is_string()) return false;
    const std::string &s = v.get_ref<const std::string &>();
    if (s.size() < 3 || s.size() > 10 || s[0] != '0' || (s[1] != 'x' && s[1] != 'X')) return false;
    uint32_t a = 0;
    for (size_t i = 2; i < s.size(); i++) {
        const char c = s[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
        if (d < 0) return false;
        a = a << 4 | (uint32_t)d;
    }
    // The top three bits select the segment. 0x80010000 and 0xA0010000 both come out as
    // 0x00010000, so later range and overlap checks compare like with like.
    const uint32_t seg = a & 0xE0000000u;
    if (seg != 0 && seg != 0x80000000u && seg != 0xA0000000u) return false;
    // An address past the end is refused, not wrapped: 0x80200000 fails.
    if ((a & 0x1FFFFFFFu) >= kRamSize) return false;
    *phys = a & 0x1FFFFFFFu;
    return true;
}

// A list of pcs, each word-aligned inside [lo, hi).
bool pc_list(const json &obj, const char *key, uint32_t lo, uint32_t hi, std::vector<uint32_t> *out,
             std::string *why) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_array()) {
        *why = std::string("\"") + key + "\" is not a list";
        return false;
    }
    // An empty list is accepted, and order and duplicates are kept as they stand in the file.
    for (const json &v : *it) {
        uint32_t p = 0;
        if (!ram_address(v, &p) || (p & 3) || p < lo || p >= hi) {
            *why = std::string("a pc of \"") + key + "\" is not a word inside the run";
            return false;
        }
        out->push_back(p);
    }
    return true;
}

// Fills the run field by field, so after a failure it may be partly set. The caller must drop it,
// and uses only load_addr, to name the run in its message.
bool read_run(const json &obj, CaptureRun *run, std::string *why) {
    if (!obj.is_object()) return *why = "not an object", false;
    const auto schema = obj.find("schema");
    if (schema == obj.end() || !schema->is_string() || schema->get_ref<const std::string &>() != kSchema)
        return *why = "another schema", false;
    const auto load = obj.find("load_addr");
    if (load == obj.end() || !ram_address(*load, &run->load_addr)) return *why = "load address outside RAM", false;
    if (run->load_addr % kPage) return *why = "load address not page-aligned", false;
    const auto size = obj.find("size");
    // The JSON library stores a non-negative integer as unsigned, so a negative number, a fraction
    // or a string fails here.
    if (size == obj.end() || !size->is_number_unsigned()) return *why = "\"size\" is not a count", false;
    const uint64_t n = size->get<uint64_t>();
    if (n == 0 || n % kPage) return *why = "\"size\" is not a multiple of 4096", false;
    // load_addr is already below kRamSize, so the subtraction cannot wrap. A run at 0x1FF000 may
    // hold one page at most.
    if (n > kRamSize - run->load_addr) return *why = "the run passes the end of RAM", false;
    const auto b64 = obj.find("bytes_b64");
    if (b64 == obj.end() || !b64->is_string() || !base64_decode(b64->get_ref<const std::string &>(), &run->bytes))
        return *why = "bad base64", false;
    if (run->bytes.size() != n) return *why = "\"size\" is not the decoded length", false;
    const uint32_t lo = run->load_addr, hi = run->load_addr + (uint32_t)n;
    return pc_list(obj, "executed_pcs", lo, hi, &run->executed, why) &&
           pc_list(obj, "dispatch_entry_pcs", lo, hi, &run->entries, why) &&
           pc_list(obj, "seeds", lo, hi, &run->seeds, why);
}

}  // namespace

// Returns false only when the document as a whole cannot be used. A bad run adds a line to skipped
// and the rest are still read, so true may come with no runs at all.
bool parse_captures(const char *text, size_t size, CaptureFile *out, std::string *why) {
    out->runs.clear();
    out->skipped.clear();
    if (size > kCapturesMaxBytes) {
        *why = "byte offset " + std::to_string(kCapturesMaxBytes) + ": larger than any captures file (" +
               std::to_string(size) + " bytes)";
        return false;
    }
    json doc;
    try {
        doc = json::parse(text, text + size);
    } catch (const json::parse_error &e) {
        // The parser counts from 1; offsets here count from 0.
        *why = "byte offset " + std::to_string(e.byte ? e.byte - 1 : 0) + ": not JSON";
        return false;
    } catch (const json::exception &) {
        *why = "byte offset 0: not JSON";
        return false;
    }
    if (!doc.is_array()) {
        *why = "byte offset 0: not a list of runs";
        return false;
    }
    for (size_t i = 0; i < doc.size(); i++) {
        CaptureRun run;
        // No RAM address can equal this value, so the message below can tell whether the address
        // was read.
        run.load_addr = UINT32_MAX;  // until read
        std::string bad;
        const bool ok = read_run(doc[i], &run, &bad);
        if (ok) {
            for (const CaptureRun &r : out->runs) {
                // Half-open ranges: a run of 0x1000 bytes at 0x10000 and one at 0x11000 only
                // touch, and both stay. Only accepted runs are compared, so the earlier of two
                // overlapping runs wins.
                if (run.load_addr < r.load_addr + r.bytes.size() && r.load_addr < run.load_addr + run.bytes.size()) {
                    char b[64];
                    std::snprintf(b, sizeof b, "overlaps the run at 0x%08X", r.load_addr | 0x80000000u);
                    bad = b;
                    break;
                }
            }
        }
        if (!ok || !bad.empty()) {
            char head[64];
            if (run.load_addr != UINT32_MAX) std::snprintf(head, sizeof head, "run %zu (0x%08X): ", i, run.load_addr | 0x80000000u);
            else std::snprintf(head, sizeof head, "run %zu: ", i);
            out->skipped.push_back(head + bad + "; skipped");
            continue;
        }
        out->runs.push_back(std::move(run));
    }
    return true;
}

}  // namespace recomp
