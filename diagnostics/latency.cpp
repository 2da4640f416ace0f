// Frame timing. Stamps come from a replaceable clock, SDL's performance
// counter by default; the reports convert ticks to microseconds.
#include "diagnostics/latency.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

#include "diagnostics/json_buf.h"

namespace {

// Each record carries its own index in seq, because a slot is reused every 4096 frames: record
// 4096 overwrites record 0.
FrameTiming g_ring[PSX_LATENCY_RING];
// Also the index of the next record; the newest one is g_count - 1, so zero has to be ruled out
// before subtracting.
uint64_t g_count = 0;
char g_backend[16] = "?";
int32_t g_present_mode = 1;
// Scratch shared by all the statistics: one stage's samples must be written out before the next
// stage's are collected.
double g_samples[PSX_LATENCY_RING];

PsxLatencyClock g_clock = nullptr;
uint64_t g_clock_freq = 0;

uint64_t now() { return g_clock ? g_clock() : SDL_GetPerformanceCounter(); }
uint64_t frequency() { return g_clock ? g_clock_freq : SDL_GetPerformanceFrequency(); }

// A zero frequency counts as one tick per second, which avoids dividing by zero. At 10 MHz a tick
// is 0.1 us.
double us_per_tick() {
    const uint64_t f = frequency();
    return f > 0 ? 1000000.0 / (double)f : 1000000.0;
}

// An overwritten slot fails on seq. The bound on g_count is needed too: after a reset slot 0 holds
// seq 0, which would pass for record 0 before a frame has begun.
bool valid(uint64_t i) { return g_ring[i & (PSX_LATENCY_RING - 1)].seq == i && i < g_count; }
const FrameTiming &at(uint64_t i) { return g_ring[i & (PSX_LATENCY_RING - 1)]; }

// One statistic over g_samples[0..n).
bool write_stat(psx_json::Buf &b, const char *name, int n, bool first) {
    // Sorting in place lets the minimum, maximum and percentiles be read by index; the samples
    // lose their frame order.
    std::sort(g_samples, g_samples + n);
    double sum = 0;
    for (int i = 0; i < n; i++) sum += g_samples[i];
    const double mean = n ? sum / n : 0, lo = n ? g_samples[0] : 0, hi = n ? g_samples[n - 1] : 0;
    // The index is truncated: with n = 10, p50 is element 5 and p95 element 9, the largest.
    const double p50 = n ? g_samples[(int)(0.5 * n)] : 0, p95 = n ? g_samples[(int)(0.95 * n)] : 0;
    return b.add("%s\"%s\":{\"mean_us\":%.1f,\"min_us\":%.1f,\"max_us\":%.1f,\"p50_us\":%.1f,\"p95_us\":%.1f,\"n\":%d}",
                 first ? "" : ",", name, mean, lo, hi, p50, p95, n);
}

// Samples (to - from) of the valid records among indices [first, g_count).
int stage_samples(uint64_t first, int from, int to, double rate) {
    int n = 0;
    for (uint64_t i = first; i < g_count && n < (int)PSX_LATENCY_RING; i++) {
        if (!valid(i)) continue;
        const FrameTiming &r = at(i);
        // A missing stamp is zero, and a reversed pair would wrap to a huge unsigned difference,
        // so both are left out of n.
        if (r.stamps[from] && r.stamps[to] && r.stamps[to] >= r.stamps[from])
            g_samples[n++] = (double)(r.stamps[to] - r.stamps[from]) * rate;
    }
    return n;
}

}  // namespace

void psx_latency_frame_begin(void) {
    FrameTiming &r = g_ring[g_count & (PSX_LATENCY_RING - 1)];
    // Clears the stamps of the frame that held this slot before; a point not reached this time
    // then reads as not stamped.
    r = FrameTiming{};
    r.seq = g_count;
    r.stamps[0] = now();
    g_count++;
}

void psx_latency_stamp_input(void) {
    if (g_count) g_ring[(g_count - 1) & (PSX_LATENCY_RING - 1)].stamps[0] = now();
}

void psx_latency_stamp(int32_t point) {
    // Point 0 is refused here: the input stamp is set only through the two functions above.
    if (point < 1 || point > 3 || !g_count) return;
    g_ring[(g_count - 1) & (PSX_LATENCY_RING - 1)].stamps[point] = now();
}

void psx_latency_set_backend(const char *name) {
    if (!name) return;
    std::strncpy(g_backend, name, sizeof g_backend - 1);
    // strncpy writes no terminator when the name fills the 15 characters.
    g_backend[sizeof g_backend - 1] = '\0';
}

void psx_latency_set_present_mode(int32_t mode) { g_present_mode = mode; }

uint64_t psx_latency_count(void) { return g_count; }

int32_t psx_latency_get(uint64_t n, FrameTiming *out) {
    if (!valid(n)) return 0;
    if (out) *out = at(n);
    return 1;
}

uint64_t psx_latency_frequency(void) { return frequency(); }

// Stamps already in the ring are not converted, yet later reports scale them by the new frequency.
void psx_latency_set_clock(PsxLatencyClock clock, uint64_t freq) {
    g_clock = clock;
    g_clock_freq = freq;
}

// The replaceable clock and its frequency stay as they were set.
void psx_latency_reset(void) {
    std::memset(g_ring, 0, sizeof g_ring);
    g_count = 0;
    std::strcpy(g_backend, "?");
    g_present_mode = 1;
}

int32_t psx_latency_json(char *buf, size_t cap, int32_t n) {
    if (!buf || cap == 0) return 0;
    buf[0] = '\0';
    // The cap keeps the returned length within int32_t.
    psx_json::Buf b{buf, cap > 0x7FFFFFFFu ? 0x7FFFFFFFu : cap, 0};
    const uint64_t want = n <= 0 ? 240u : (uint64_t)n;
    // Asking for more frames than exist starts at record 0 instead of wrapping: 10 frames and want
    // 240 give first = 0.
    const uint64_t first = g_count - std::min(want, g_count);
    const double rate = us_per_tick();
    char name[32];
    size_t k = 0;
    // The backend name is the host's own text; keep it a plain JSON string.
    for (const char *c = g_backend; *c && k < 15; c++)
        if ((unsigned char)*c >= 0x20 && *c != '"' && *c != '\\' && (unsigned char)*c < 0x7F) name[k++] = *c;
    name[k] = '\0';
    bool ok = b.add("{\"backend\":\"%s\",\"present_mode\":%d,\"frames\":%llu,", name, g_present_mode,
                    (unsigned long long)g_count);
    int s = 0;
    for (uint64_t i = first; i < g_count && s < (int)PSX_LATENCY_RING; i++) {
        // A period needs the record before it, which may lie just ahead of the window but must
        // still be in the ring.
        if (i == 0 || !valid(i) || !valid(i - 1)) continue;
        const uint64_t d = at(i - 1).stamps[0], e = at(i).stamps[0];
        if (d != 0 && e >= d) g_samples[s++] = (double)(e - d) * rate;
    }
    ok = ok && write_stat(b, "frame_period", s, true);
    ok = ok && write_stat(b, "input_to_swap", stage_samples(first, 0, 2, rate), false);
    ok = ok && write_stat(b, "swap_block", stage_samples(first, 2, 3, rate), false);
    ok = ok && write_stat(b, "input_to_paced", stage_samples(first, 0, 1, rate), false);
    ok = ok && b.add("}");
    // Statistics are never cut short: if one piece does not fit, the whole text is dropped.
    if (!ok) {
        buf[0] = '\0';
        return 0;
    }
    return (int32_t)b.off;
}

int32_t psx_latency_frames_json(char *buf, size_t cap, int32_t n) {
    if (!buf || cap == 0) return 0;
    buf[0] = '\0';
    psx_json::Buf b{buf, cap > 0x7FFFFFFFu ? 0x7FFFFFFFu : cap, 0};
    const uint64_t want = n <= 0 ? 120u : (uint64_t)n;
    const uint64_t first = g_count - std::min(want, g_count);
    const double rate = us_per_tick();
    if (!b.add("[")) return 0;
    bool wrote = false;
    uint64_t base = 0;
    // A record needs room for itself and the closing bracket after it.
    for (uint64_t i = first; i < g_count && b.room() >= 128 + 2; i++) {
        if (!valid(i)) continue;
        const FrameTiming &r = at(i);
        // Times count from the input stamp of the first record written, which therefore shows
        // input 0.0.
        if (!wrote) base = r.stamps[0];
        // Converting to double before subtracting lets a stamp earlier than base come out negative
        // instead of wrapping. At 10 MHz, base 1000 and t 1500 give 50.0 us; -1.0 marks a missing
        // stamp.
        auto rel = [&](uint64_t t) { return t == 0 ? -1.0 : ((double)t - (double)base) * rate; };
        const double input = wrote ? ((double)r.stamps[0] - (double)base) * rate : 0.0;
        // The flag is set only once a record fits, so the first one in the list has no comma
        // before it.
        if (b.add("%s{\"f\":%llu,\"input\":%.1f,\"paced\":%.1f,\"swap_begin\":%.1f,\"swap_end\":%.1f}", wrote ? "," : "",
                  (unsigned long long)i, input, rel(r.stamps[1]), rel(r.stamps[2]), rel(r.stamps[3])))
            wrote = true;
    }
    // Records go out oldest first, so a short buffer loses the newest and still closes. The
    // smallest that works is 3 bytes, for an empty list and its terminator.
    if (!b.add("]")) {
        buf[0] = '\0';
        return 0;
    }
    return (int32_t)b.off;
}
