// Event ring. The recorders store nothing by design; the readers print
// whatever the ring holds, so a recorder that fills it needs no new reader.
#include "diagnostics/event_ring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "diagnostics/json_buf.h"

EventRingEntry g_psx_event_ring[PSX_EVENT_RING_SIZE];
uint64_t g_psx_event_ring_total = 0;

void psx_event_ring_record(uint8_t, uint8_t) {}
void psx_event_ring_record_aux(uint8_t, uint8_t, uint32_t) {}

// The table holds 11 names, so kind 10 gives "DEQ" while 11 and above read as "NONE", the same
// text as kind 0.
const char *psx_event_ring_kind_name(uint32_t kind) {
    static const char *const kNames[] = {"NONE",    "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                         "DMA_DONE", "MODE",       "DMA_SCHED", "ENQ",        "DEQ"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "NONE";
}

const char *psx_event_ring_mode_name(uint32_t mode) {
    switch (mode) {
        case 1: return "STATIC";
        case 2: return "NATIVE_OVERLAY";
        case 3: return "INTERP";
        default: return "UNKNOWN";
    }
}

void psx_event_ring_clear(void) {
    std::memset(g_psx_event_ring, 0, sizeof g_psx_event_ring);
    g_psx_event_ring_total = 0;
}

namespace {

// Addresses and register values become quoted strings because JSON has no hexadecimal numbers;
// seq, cycle, detail stay plain decimals.
int entry_text(char *out, size_t cap, const EventRingEntry &e) {
    return std::snprintf(out, cap,
                         "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                         "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         (unsigned long long)e.seq, (unsigned long long)e.cycle, psx_event_ring_kind_name(e.kind),
                         psx_event_ring_mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, (unsigned)e.detail, e.aux);
}

}  // namespace

int64_t psx_event_ring_dump_file(const char *path) {
    FILE *f = std::fopen(path ? path : "event_ring.json", "w");
    if (!f) return -1;
    const uint64_t total = g_psx_event_ring_total;
    const uint64_t n = total < PSX_EVENT_RING_SIZE ? total : PSX_EVENT_RING_SIZE;
    bool ok = std::fputs("[", f) >= 0;
    char text[512];
    // Indices count events since the last clear and are masked to a slot. With a total of 65538
    // the loop runs from 2 to 65537, and the last two entries come from slots 0 and 1.
    for (uint64_t i = total - n; i < total && ok; i++) {
        entry_text(text, sizeof text, g_psx_event_ring[i & (PSX_EVENT_RING_SIZE - 1)]);
        ok = std::fprintf(f, "%s%s", i == total - n ? "" : ",\n", text) >= 0;
    }
    ok = ok && std::fputs("]\n", f) >= 0;
    // The flush stands first so that it runs even after a failed print. Stdio buffers the text, so
    // a full disk may show up only here or in fclose.
    ok = (std::fflush(f) == 0) && ok && !std::ferror(f);
    if (std::fclose(f) != 0) ok = false;
    return ok ? (int64_t)n : -1;
}

// Both outputs are cleared before any work and set again only on success, so a caller may free
// *out after a failure too.
int64_t psx_event_ring_format(char **out, size_t *len) {
    if (!out || !len) return -1;
    *out = nullptr;
    *len = 0;
    const uint64_t total = g_psx_event_ring_total;
    const uint64_t n = total < PSX_EVENT_RING_SIZE ? total : PSX_EVENT_RING_SIZE;
    // Each entry's text fits its 512-byte scratch, plus the separator.
    const size_t cap = (size_t)n * 515u + 8u;
    char *buf = static_cast<char *>(std::malloc(cap));
    if (!buf) return -1;
    size_t pos = 0;
    // The 8 bytes beyond the entries' share hold the brackets, the newline and the NUL. An empty
    // ring therefore still gives valid text of length 3 and returns 0.
    buf[pos++] = '[';
    char text[512];
    for (uint64_t i = total - n; i < total; i++) {
        entry_text(text, sizeof text, g_psx_event_ring[i & (PSX_EVENT_RING_SIZE - 1)]);
        const int w = std::snprintf(buf + pos, cap - pos, "%s%s", i == total - n ? "" : ",\n", text);
        if (w < 0 || (size_t)w >= cap - pos) {
            std::free(buf);
            return -1;
        }
        pos += (size_t)w;
    }
    buf[pos++] = ']';
    buf[pos++] = '\n';
    buf[pos] = '\0';
    *out = buf;
    *len = pos;
    return (int64_t)n;
}

int32_t psx_event_ring_tail_json(char *buf, size_t cap, int32_t n) {
    if (!buf || cap == 0) return 0;
    buf[0] = '\0';
    // The capacity is capped at the largest int32_t because the length is returned as one.
    psx_json::Buf b{buf, cap > 0x7FFFFFFFu ? 0x7FFFFFFFu : cap, 0};
    const uint64_t total = g_psx_event_ring_total;
    uint64_t want = n <= 0 ? 256u : (uint64_t)n;
    const uint64_t have = total < PSX_EVENT_RING_SIZE ? total : PSX_EVENT_RING_SIZE;
    if (want > have) want = have;
    if (!b.add("{\"total\":%llu,\"events\":[", (unsigned long long)total)) return 0;
    char text[512];
    bool first = true;
    // Entries go in from the oldest wanted one, so a buffer that runs short loses the newest. The
    // 600 bytes exceed the 511 characters of one entry plus its comma, which leaves space for the
    // closing brackets.
    for (uint64_t i = total - want; i < total && b.room() > 600; i++) {
        entry_text(text, sizeof text, g_psx_event_ring[i & (PSX_EVENT_RING_SIZE - 1)]);
        // The flag drops only after a successful add, so the first entry that gets in has no comma
        // before it.
        if (b.add("%s%s", first ? "" : ",", text)) first = false;
    }
    if (!b.add("]}")) return 0;
    return (int32_t)b.off;
}
