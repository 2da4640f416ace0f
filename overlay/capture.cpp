// Overlay capture and the autocompile trigger. Once the game has booted,
// every block the CD-ROM DMA writes into RAM is kept (first per address);
// "overlay_captures.json" holds the current bytes of each run of
// must-interpret pages with the pcs the interpreter executed and entered
// there, which is what our overlay compiler builds libraries from. Once per
// 600 frames the trigger looks at how many new interpreted block entries
// there were and, when enough, writes the file and starts the backend.
//
// Emulation thread only. The file is replaced whole (temporary file and
// rename), because the compiler may be reading the last one.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/crc32.h"
#include "core/dispatch.h"
#include "core/function_entry.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "devices/cdrom.h"
#include "overlay/overlay.h"
#include "platform/file_replace.h"

namespace {

constexpr uint32_t kMaxEntries = 4096;
constexpr uint32_t kPage = 4096;
constexpr uint32_t kRamSize = 0x200000u;
constexpr uint32_t kLowPages = 16;  // physical 0x0-0xFFFF
constexpr uint64_t kPeriod = 600;
constexpr uint64_t kSpacing = 3600;
constexpr uint64_t kMinPressure = 256;
constexpr uint32_t kMaxTriggers = 16;

struct CaptureEntry {
    uint32_t address;
    uint32_t size;
    uint8_t *copy;  // null when it could not be allocated; never freed
    uint32_t spare;
};

char g_dir[512];
uint32_t g_capture_on = 0;
uint32_t g_armed = 0;
CaptureEntry g_entries[kMaxEntries];
uint32_t g_entry_count = 0;

uint32_t g_trigger_enabled = 0;
uint32_t g_triggers = 0;
uint64_t g_last_pressure = 0;
uint64_t g_last_check_frame = 0;
uint64_t g_last_check_entries = 0;
uint64_t g_last_trigger_frame = 0;

// Does nothing: a place for a later listener of captured blocks.
void capture_notify(uint32_t, uint32_t, const uint8_t *) {}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

void base64(std::string &out, const uint8_t *p, size_t n) {
    size_t i = 0;
    for (; i + 3 <= n; i += 3) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8 | p[i + 2];
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
    }
    if (n - i == 1) {
        const uint32_t v = (uint32_t)p[i] << 16;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += "==";
    } else if (n - i == 2) {
        const uint32_t v = (uint32_t)p[i] << 16 | (uint32_t)p[i + 1] << 8;
        out += kB64[v >> 18];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += '=';
    }
}

void pc_list(std::string &out, const uint32_t *pcs, uint32_t n) {
    char b[16];
    for (uint32_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "\"0x%08X\"", (pcs[i] & 0x1FFFFFu) | 0x80000000u);
        if (i) out += ", ";
        out += b;
    }
}

bool page_marked(uint32_t page) { return (psx_mem_interp_bitmap_word(page >> 5) >> (page & 31)) & 1u; }

// The pcs of the interpreted-pc table and of the entry table inside
// [lo, hi) (physical), in table order.
void collect(uint32_t lo, uint32_t hi, uint32_t *exec, uint32_t *n_exec, uint32_t *entry, uint32_t *n_entry) {
    *n_exec = *n_entry = 0;
    for (uint32_t i = 0; i < PSX_INTERP_PC_HASH_SLOTS; i++) {
        const InterpPcHashEntry &e = g_psx_interp_pc_hash[i];
        const uint32_t p = e.pc & 0x1FFFFFu;
        if (e.pc != 0 && e.count != 0 && p >= lo && p < hi) exec[(*n_exec)++] = e.pc;
    }
    for (uint32_t i = 0; i < PSX_DIRTY_ENTRY_SLOTS; i++) {
        const DirtyEntryStat &e = g_psx_dirty_entry_hash[i];
        const uint32_t p = e.pc & 0x1FFFFFu;
        if (e.pc != 0 && e.hits != 0 && p >= lo && p < hi) entry[(*n_entry)++] = e.pc;
    }
}

// The run objects of pages [first, end).
void write_runs(std::string &out, uint32_t first, uint32_t end, bool *any, uint32_t *exec, uint32_t *entry) {
    const uint8_t *ram = psx_mem_ram();
    uint32_t page = first;
    while (page < end) {
        if (!page_marked(page)) {
            page++;
            continue;
        }
        const uint32_t s = page;
        while (page < end && page_marked(page)) page++;
        const uint32_t lo = s * kPage, hi = page * kPage;
        uint32_t n_exec = 0, n_entry = 0;
        if (exec && entry) collect(lo, hi, exec, &n_exec, entry, &n_entry);
        if (n_exec == 0 && n_entry == 0) continue;
        char head[160];
        std::snprintf(head, sizeof head,
                      "  {\n    \"schema\": \"corvane overlay capture v2\",\n    \"load_addr\": \"0x%08X\",\n"
                      "    \"size\": %u,\n    \"bytes_b64\": \"",
                      lo | 0x80000000u, hi - lo);
        if (*any) out += ",\n";
        *any = true;
        out += head;
        base64(out, ram + lo, hi - lo);
        out += "\",\n    \"executed_pcs\": [";
        pc_list(out, exec, n_exec);
        out += "],\n    \"dispatch_entry_pcs\": [";
        pc_list(out, entry, n_entry);
        out += "],\n    \"function_entry_pcs\": [],\n    \"seeds\": [";
        pc_list(out, entry, n_entry);
        out += "]\n  }";
    }
}

}  // namespace

void psx_overlay_capture_set_dir(const char *directory) {
    std::snprintf(g_dir, sizeof g_dir, "%s", directory ? directory : "");
}

void psx_overlay_capture_enable(int32_t on) { g_capture_on = on != 0; }

void psx_overlay_capture_record(uint32_t address, uint32_t size, const uint8_t *source) {
    if (!g_capture_on || size == 0) return;
    if (!g_armed) {
        if (!psx_boot_trigger_reached()) return;
        g_armed = 1;
    }
    if (g_entry_count >= kMaxEntries) return;
    for (uint32_t i = 0; i < g_entry_count; i++)
        if (g_entries[i].address == address) return;
    uint8_t *copy = source ? (uint8_t *)std::malloc(size) : nullptr;
    if (copy) std::memcpy(copy, source, size);
    g_entries[g_entry_count++] = {address, size, copy, 0};
    capture_notify(address, size, source);
}

uint32_t psx_overlay_capture_count(void) { return g_entry_count; }

uint32_t psx_overlay_capture_crc(uint32_t a, uint32_t size) {
    // Captured blocks lie in the 2 MiB RAM: a larger range is a caller's error.
    if (size == 0 || size > kRamSize) return 0;
    uint8_t *buf = (uint8_t *)std::calloc(size, 1);
    if (!buf) return 0;
    for (uint32_t i = 0; i < g_entry_count; i++) {
        const CaptureEntry &e = g_entries[i];
        if (!e.copy || e.address < a || e.address - a >= size) continue;
        const uint32_t off = e.address - a;
        const uint32_t n = e.size < size - off ? e.size : size - off;
        std::memcpy(buf + off, e.copy, n);
    }
    const uint32_t crc = psx_crc32(buf, size);
    std::free(buf);
    return crc;
}

int32_t psx_overlay_capture_write(void) {
    if (!g_armed) return 0;
    char path[600];
    std::snprintf(path, sizeof path, "%s/overlay_captures.json", g_dir);
    // One slot per table entry: enough for every pc of a run.
    uint32_t *exec = (uint32_t *)std::malloc(PSX_INTERP_PC_HASH_SLOTS * sizeof(uint32_t));
    uint32_t *entry = (uint32_t *)std::malloc(PSX_DIRTY_ENTRY_SLOTS * sizeof(uint32_t));
    psx_interp_pc_counts_sync();
    std::string out = "[\n";
    bool any = false;
    write_runs(out, 0, kLowPages, &any, exec, entry);
    uint32_t first = g_psx_overlay_base >> 12;
    if (first < kLowPages) first = kLowPages;
    write_runs(out, first, 32u * psx_mem_interp_bitmap_words(), &any, exec, entry);
    out += "\n]\n";
    std::free(exec);
    std::free(entry);
    return platform_file_replace(path, out.data(), out.size(), nullptr, 0);
}

void psx_overlay_autocompile_enable(int32_t on) { g_trigger_enabled = on != 0; }

void psx_overlay_autocompile_trigger_state(uint32_t *enabled, uint32_t *triggers, uint64_t *last_pressure) {
    if (enabled) *enabled = g_trigger_enabled;
    if (triggers) *triggers = g_triggers;
    if (last_pressure) *last_pressure = g_last_pressure;
}

void psx_overlay_autocompile_tick(void) {
    if (!g_trigger_enabled || !g_capture_on) return;
    const uint64_t f = psx_frame_count32();
    if (f - g_last_check_frame < kPeriod) return;
    g_last_check_frame = f;
    const uint64_t entries = g_psx_overlay_interp_entries;
    g_last_pressure = entries - g_last_check_entries;
    g_last_check_entries = entries;
    if (g_last_pressure < kMinPressure) return;
    if (psx_cdrom_load_active()) return;
    const OverlayBackendOps *b = psx_overlay_backend_ops();
    if (b && b->running && b->running()) return;
    if (g_triggers >= kMaxTriggers) return;
    if (g_last_trigger_frame != 0 && f - g_last_trigger_frame < kSpacing) return;
    g_triggers++;
    g_last_trigger_frame = f;
    psx_overlay_capture_write();
    if (b && b->kick) b->kick();
}
