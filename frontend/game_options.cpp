// Persistent game options: the values file read at start-up, the lookup, the
// init-store substitution and the status text. The RAM store path links this
// file, so what the exit handler needs (the boot state, the file writer)
// lives in game_options_save.cpp.
#include "frontend/game_options.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/mem.h"
#include "devices/dma.h"
#include "frontend/config.h"

GameOptionTable g_psx_game_options;
int32_t g_psx_options_armed = 0;

namespace {

GameOptionTable &T = g_psx_game_options;

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kFormatVersion = PSX_GAME_OPTIONS_FORMAT_VERSION;

// Main RAM and its mirrors in KUSEG, KSEG0 and KSEG1.
bool in_ram(uint32_t address) { return (address & 0x1F800000u) == 0 && address < 0xC0000000u; }

// A regular file for reading, or null; never blocks on a FIFO.
FILE *open_regular(const char *path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) close(fd);
    return f;
}

void read_values_file() {
    FILE *f = open_regular(T.path);
    if (!f) return;
    T.opened = 1;
    int matched = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
        if (line[0] == '\n' || line[0] == '\r' || line[0] == '#') continue;
        char *eq = std::strchr(line, '=');
        if (!eq) continue;
        *eq = '\0';
        // 64 bits on every platform: `long` is 32 bits on some.
        const long long value = std::strtoll(eq + 1, nullptr, 0);
        if (std::strcmp(line, "format_version") == 0) {
            if (value > kFormatVersion) {
                T.version_rejected = 1;
                std::fprintf(stderr, "corvane: %s: format_version %lld is newer than %d; not used, not overwritten\n",
                             T.path, value, kFormatVersion);
                std::fclose(f);
                return;
            }
            continue;
        }
        for (int i = 0; i < T.count; i++) {
            GameOptionTable::Option &o = T.options[i];
            if (std::strcmp(o.name, line) != 0) continue;
            if (value < o.minimum || value > o.maximum) {
                T.rejected++;
            } else {
                o.loaded_value = (int32_t)value;
                o.valid = 1;
                matched++;
            }
            break;
        }
    }
    std::fclose(f);
    T.matched = matched;
    T.loaded = matched > 0;
    if (T.rejected > 0)
        std::fprintf(stderr, "corvane: %s: %d option value(s) out of range ignored\n", T.path, (int)T.rejected);
}

// A JSON string body: quote, backslash and control characters escaped; bytes
// that are not UTF-8 (a Linux path may hold them) shown as U+FFFD.
std::string json_text(const char *s) {
    const std::string in(s);
    const bool utf8 = psx_config_valid_utf8(in);
    std::string out;
    for (const char ch : in) {
        const unsigned char c = (unsigned char)ch;
        char esc[8];
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c < 0x20) {
            std::snprintf(esc, sizeof esc, "\\u%04X", c);
            out += esc;
        } else if (c >= 0x80 && !utf8) out += "\\uFFFD";
        else out += ch;
    }
    return out;
}

}  // namespace

uint32_t psx_config_options_current_value(const GameOptionTable::Option &o) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < o.size; i++) v |= (psx_mem_read8(o.address + i) & 0xFFu) << (8 * i);
    return v;
}

void psx_config_options_load(const char *path, const uint32_t *addresses, const uint8_t *sizes,
                             const char *const *names, const int32_t *minimums, const int32_t *maximums,
                             int count) {
    T.count = 0;
    g_psx_options_armed = 0;
    psx_block_limit_drop();
    if (!path || count < 1 || !addresses) return;
    const int n = count < PSX_GAME_OPTIONS_MAX ? count : PSX_GAME_OPTIONS_MAX;
    std::snprintf(T.path, sizeof T.path, "%s", path);
    for (int i = 0; i < n; i++) {
        GameOptionTable::Option &o = T.options[i];
        std::memset(&o, 0, sizeof o);
        const char *name = names && names[i] ? names[i] : "f";
        std::snprintf(o.name, sizeof o.name, "%s", name);
        o.address = addresses[i];
        o.size = sizes && sizes[i] == 2 ? 2 : 1;
        o.minimum = minimums ? minimums[i] : INT32_MIN;
        o.maximum = maximums ? maximums[i] : INT32_MAX;
    }
    T.loaded = T.opened = 0;
    T.matched = T.rejected = 0;
    T.version_rejected = 0;
    T.count = n;
    read_values_file();
}

void psx_config_options_set_init_store_pcs(const uint32_t *pcs, int count) {
    int armed = 0;
    for (int i = 0; i < T.count; i++) {
        GameOptionTable::Option &o = T.options[i];
        o.init_store_pc = pcs && i < count ? pcs[i] : 0;
        o.init_seen = 0;
        armed |= o.init_store_pc != 0 && in_ram(o.address);
    }
    g_psx_options_armed = armed;
    psx_block_limit_drop();
}

void psx_config_options_load_defs(const std::string &values_path, const std::vector<GameOptionDef> &defs) {
    std::vector<uint32_t> addresses, pcs;
    std::vector<uint8_t> sizes;
    std::vector<const char *> names;
    std::vector<int32_t> minimums, maximums;
    // The declarations hold 64-bit bounds; the table holds i32, so a bound
    // beyond it is clamped rather than wrapped (4294967295 must not become -1).
    auto clamp = [](int64_t v) { return (int32_t)(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v); };
    for (const GameOptionDef &d : defs) {
        addresses.push_back(d.addr);
        sizes.push_back((uint8_t)d.size);
        names.push_back(d.name.c_str());
        minimums.push_back(d.has_range ? clamp(d.min) : INT32_MIN);
        maximums.push_back(d.has_range ? clamp(d.max) : INT32_MAX);
        pcs.push_back(d.init_store_pc);
    }
    psx_config_options_load(values_path.c_str(), addresses.data(), sizes.data(), names.data(), minimums.data(),
                            maximums.data(), (int)defs.size());
    psx_config_options_set_init_store_pcs(pcs.data(), (int)pcs.size());
}

int32_t psx_config_options_init_value(uint32_t address, int32_t fallback) {
    if (!T.loaded) return fallback;
    for (int i = 0; i < T.count; i++) {
        const GameOptionTable::Option &o = T.options[i];
        if ((o.address & kPhysMask) != (address & kPhysMask)) continue;
        return o.valid ? o.loaded_value : fallback;
    }
    return fallback;
}

uint32_t psx_config_options_on_store(uint32_t address, uint32_t value, uint32_t bytes) {
    // CPU stores to RAM only; a DMA transfer never initialises an option.
    if (g_psx_dma_active_depth > 0) return value;
    if (!in_ram(address)) return value;
    const uint32_t pc = g_psx_last_store_pc & kPhysMask;
    const uint32_t off = address & (PSX_RAM_SIZE - bytes);
    int pending = 0;
    for (int i = 0; i < T.count; i++) {
        GameOptionTable::Option &o = T.options[i];
        // Only RAM is substituted: an option elsewhere never keeps the flag up.
        if (o.init_store_pc == 0 || o.init_seen || !in_ram(o.address)) continue;
        const uint32_t first = o.address & (PSX_RAM_SIZE - 1);
        const bool hit = (o.init_store_pc & kPhysMask) == pc && first >= off && first < off + bytes;
        if (!hit) {
            pending = 1;
            continue;
        }
        o.init_seen = 1;
        // The option's bytes as the store carries them are the game's default.
        uint32_t stored = 0;
        for (uint32_t b = 0; b < o.size && first + b < off + bytes; b++)
            stored |= ((value >> (8 * (first + b - off))) & 0xFFu) << (8 * b);
        const uint32_t use = (uint32_t)psx_config_options_init_value(o.address, (int32_t)stored);
        for (uint32_t b = 0; b < o.size && first + b < off + bytes; b++) {
            const uint32_t lane = 8 * (first + b - off);
            value = (value & ~(0xFFu << lane)) | (((use >> (8 * b)) & 0xFFu) << lane);
        }
    }
    g_psx_options_armed = pending;
    psx_block_limit_drop();
    return value;
}

int psx_config_options_json(char *out, int capacity) {
    const std::string head =
        "{\"count\":" + std::to_string(T.count) + ",\"have_file\":" + std::to_string(T.loaded) +
        ",\"fopen\":" + std::to_string(T.opened) + ",\"matched\":" + std::to_string(T.matched) +
        ",\"rejected\":" + std::to_string(T.rejected) + ",\"version_rejected\":" + std::to_string(T.version_rejected) +
        ",\"format_version\":" + std::to_string(kFormatVersion) + ",\"path\":\"" + json_text(T.path) + "\",\"fields\":[";
    // Only whole pieces go out, always closed by "]}", so a short buffer gives
    // shorter JSON, never a broken one; the return counts every piece.
    const std::string tail = "]}";
    const int64_t cap = capacity > 0 && out ? capacity : 0;
    int64_t total = (int64_t)head.size() + (int64_t)tail.size();
    std::string text;
    bool fits = (int64_t)(head.size() + tail.size()) < cap;
    if (fits) text = head;
    for (int i = 0; i < T.count; i++) {
        const GameOptionTable::Option &o = T.options[i];
        char addr[16];
        std::snprintf(addr, sizeof addr, "0x%08X", o.address);
        const std::string entry = std::string(i ? "," : "") + "{\"name\":\"" + json_text(o.name) + "\",\"addr\":\"" +
                                  addr + "\",\"size\":" + std::to_string(o.size) +
                                  ",\"min\":" + std::to_string(o.minimum) + ",\"max\":" + std::to_string(o.maximum) +
                                  ",\"loaded\":" + std::to_string((uint32_t)o.loaded_value) +
                                  ",\"valid\":" + std::to_string(o.valid) +
                                  ",\"cur\":" + std::to_string(psx_config_options_current_value(o)) + "}";
        total += (int64_t)entry.size();
        if (fits && (int64_t)(text.size() + entry.size() + tail.size()) < cap) text += entry;
        else fits = false;
    }
    if (!text.empty()) text += tail;
    if (cap > 0) std::memcpy(out, text.c_str(), text.size() + 1);
    return (int)(total > INT_MAX ? INT_MAX : total);
}
