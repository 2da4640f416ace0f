// SPU: registers, sound RAM transfers, the CD-audio ring, 24 ADPCM voices
// with their envelopes, the 16-bit mixer and the optional float mix.
//
// Sound is made only when the front end asks for a video frame's worth of
// frames; every register write of the guest takes effect at the next render.
#include "devices/spu.h"

#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/function_entry.h"
#include "platform/memory.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the snapshot copies records as they lie in memory");
static_assert(sizeof(SpuVoice) == 92, "voice record layout");
static_assert(sizeof(SpuEvent) == 32, "the event ring is 32 MB");
static_assert(offsetof(SpuVoice, decoded) == 12 && offsetof(SpuVoice, sample_idx) == 68 &&
                  offsetof(SpuVoice, pitch_counter) == 72 && offsetof(SpuVoice, hist_new) == 76 &&
                  offsetof(SpuVoice, flags) == 80 && offsetof(SpuVoice, adsr_level) == 82 &&
                  offsetof(SpuVoice, adsr_counter) == 84 && offsetof(SpuVoice, adsr_phase) == 88,
              "voice record layout");

namespace {

constexpr uint32_t kBase = 0x1F801C00u, kLast = 0x1F801DFFu;
constexpr uint32_t kRamMask = PSX_SPU_RAM_BYTES - 1;
constexpr int kVoices = PSX_SPU_VOICES;
constexpr uint32_t kVoiceMask = (1u << kVoices) - 1;

// Register indices (address - 0x1F801C00) / 2.
enum : uint32_t {
    kRegMainL = 0xC0,
    kRegMainR = 0xC1,
    kRegKonLo = 0xC4,
    kRegKonHi = 0xC5,
    kRegKoffLo = 0xC6,
    kRegKoffHi = 0xC7,
    kRegPmonLo = 0xC8,
    kRegNonLo = 0xCA,
    kRegEonLo = 0xCC,
    kRegEndxLo = 0xCE,
    kRegEndxHi = 0xCF,
    kRegTransferAddr = 0xD3,
    kRegFifo = 0xD4,
    kRegCtrl = 0xD5,
    kRegStat = 0xD7,
    kRegCdVolL = 0xD8,
    kRegCdVolR = 0xD9,
};
// Voice registers, per voice at index 8 * voice.
enum : uint32_t { kVolL = 0, kVolR = 1, kPitch = 2, kStart = 3, kAdsrLo = 4, kAdsrHi = 5, kLevel = 6, kRepeat = 7 };
constexpr uint32_t kVoiceRegsEnd = 0xC0;  // below 0x1F801D80
constexpr uint16_t kCtrlEnable = 0x8000, kCtrlUnmute = 0x4000, kCtrlCdAudio = 0x0001;
constexpr uint16_t kCtrlModeBits = 0x003F, kCtrlTransferMode = 0x0020;

// The state a snapshot holds (section 9), and sound RAM (section 10).
struct SpuCore {
    uint16_t regs[256];
    SpuVoice voices[kVoices];
    uint32_t transfer_addr;
    uint32_t key_on_count;
    uint32_t endx;
    uint32_t kon_latch, koff_latch;
};
static_assert(sizeof(SpuCore) == PSX_SPU_SNAPSHOT_BYTES, "snapshot blob layout");
static_assert(offsetof(SpuCore, voices) == 512 && offsetof(SpuCore, transfer_addr) == 2720, "snapshot blob layout");

SpuCore g_spu;
alignas(64) uint8_t g_ram[PSX_SPU_RAM_BYTES];

struct Stats {
    uint64_t frames, nonzero;
    int32_t last_peak, peak;
} g_stats;

// CD-audio ring of interleaved stereo frames.
struct CdRing {
    int16_t frames[PSX_SPU_CD_RING_FRAMES * 2];
    uint32_t fill, write, read;
    uint64_t pushed, dropped, underflows;
} g_cd;

// Event ring: 32 MB, mapped at its first record; readers go by the total.
SpuEvent *g_event_ring;
uint64_t g_event_total;

// Float path: the switch, and what a render call captured for it.
int32_t g_hq;
int32_t g_shadow_cached = -1;

struct CapturedVoice {
    int16_t p[4];
    float t;
    uint16_t level;
    int16_t vol_l, vol_r;
    uint8_t active;
};
static_assert(sizeof(CapturedVoice) == 20, "what one voice frame costs the capture");

struct CapturedFrame {
    int16_t main_l, main_r;
    int16_t cd_l, cd_r;
    int16_t cd_vol_l, cd_vol_r;
    uint8_t enabled;
};

struct Capture {
    CapturedVoice voice[kVoices][PSX_SPU_SHADOW_FRAMES];  // voice-major, as the voices run
    CapturedFrame frame[PSX_SPU_SHADOW_FRAMES];
    int32_t frames;
} g_cap;

// The self-check that decides whether the float output may replace the
// canonical one.
constexpr int kWindow = 1024;
constexpr uint32_t kWindowStride = 64;
constexpr double kAvgFactor = 0.0075;

struct ShadowCheck {
    double avg[4];  // |canonical L|, |canonical R|, |float L|, |float R|
    uint64_t frames;
    float window[kWindow][4];
    int32_t window_n;
    double gain;
    bool engaged, calibrated;
    uint32_t good, strikes, threshold, degradations;
    double ratios[3];
    uint32_t recorded;
    bool reason_pending;
    char reason[160];
} g_check;

// ---- helpers ----

inline int32_t clamp16(int64_t v) { return v < -0x8000 ? -0x8000 : v > 0x7FFF ? 0x7FFF : (int32_t)v; }

// A volume register as a level: sweep mode plays its magnitude, bit 14
// alone makes it negative; 0x3FFF is unity.
inline int32_t volume(uint16_t v) {
    if (v & 0x8000) {
        const int32_t m = v & 0x7FFF;
        return m < 0x3FFF ? m : 0x3FFF;
    }
    if (v & 0x4000) return (int32_t)v - 0x8000;
    return v;
}

inline uint16_t vreg(int voice, uint32_t reg) { return g_spu.regs[8 * voice + reg]; }
inline uint32_t adsr_of(int voice) { return (uint32_t)vreg(voice, kAdsrHi) << 16 | vreg(voice, kAdsrLo); }
inline uint32_t pair(uint32_t lo_index) {
    return ((uint32_t)g_spu.regs[lo_index] | (uint32_t)g_spu.regs[lo_index + 1] << 16) & kVoiceMask;
}

uint32_t active_mask() {
    uint32_t m = 0;
    for (int v = 0; v < kVoices; v++)
        if (g_spu.voices[v].active) m |= 1u << v;
    return m;
}

SpuEvent *event_ring() {
    if (!g_event_ring)
        g_event_ring =
            (SpuEvent *)platform_zeroed_region(sizeof(SpuEvent) * (size_t)PSX_SPU_EVENT_RING, "the SPU event ring");
    return g_event_ring;
}

// ---- envelope ----

// What the rate rule gives for one phase: the step and counter increment
// (and their variants above 0x5FFF for an exponential increase). Worked
// out once per render call, since the ADSR registers cannot change while
// the mixer runs.
struct Rate {
    int32_t step, exp_step;
    uint32_t inc, exp_inc;
    bool decreasing, exponential, never;
};

Rate rate_of(uint32_t r, bool decreasing, bool exponential, uint32_t top_rate) {
    Rate o{};
    o.decreasing = decreasing;
    o.exponential = exponential;
    int32_t step = decreasing ? -8 + (int32_t)(r & 3) : 7 - (int32_t)(r & 3);
    uint32_t inc;
    if (r < 44) {
        step <<= 11 - (r >> 2);
        inc = 0x8000;
    } else if (r < 48) {
        inc = 0x8000;
    } else {
        inc = 0x8000u >> ((r >> 2) - 11);
    }
    // Exponential increase above 0x5FFF.
    int32_t exp_step = step;
    uint32_t exp_inc = inc;
    if (r < 40) {
        exp_step >>= 2;
    } else if (r < 44) {
        exp_step >>= 1;
        exp_inc = 0x4000;
    } else if (r < 48) {
        exp_inc = 0x2000;
    } else {
        exp_inc >>= 2;
    }
    // An increment of 0 becomes 1, except at the highest rate, which never steps.
    o.never = inc == 0 && r == top_rate;
    o.step = step;
    o.exp_step = exp_step;
    o.inc = inc ? inc : 1;
    o.exp_inc = exp_inc ? exp_inc : 1;
    return o;
}

// The four phases' rates for ADSR register a.
struct Rates {
    Rate phase[4];
};
Rates rates_of(uint32_t a) {
    return Rates{{rate_of((a >> 8) & 0x7F, false, (a >> 15) & 1, 127),
                  rate_of(((a >> 4) & 0xF) * 4, true, true, 127),
                  rate_of((a >> 22) & 0x7F, (a >> 30) & 1, (a >> 31) & 1, 127),
                  rate_of(((a >> 16) & 0x1F) * 4, true, (a >> 21) & 1, 124)}};
}

// The envelope of one voice while the mixer runs it, in locals.
struct Env {
    int32_t level;
    uint32_t counter;
    uint32_t phase;
    bool active;
};

// One sample at rate r. Returns true when the level moved (the counter
// passed bit 15).
inline bool envelope_tick(Env &e, const Rate &r) {
    if (r.never) return false;
    int32_t step = r.step;
    uint32_t inc = r.inc;
    if (r.exponential) {
        if (r.decreasing) {
            step = (e.level * step) >> 15;
        } else if ((e.level & 0x7FFF) > 0x5FFF) {
            step = r.exp_step;
            inc = r.exp_inc;
        }
    }
    const uint32_t c = e.counter + inc;
    if (!(c & 0x8000)) {
        e.counter = c;
        return false;
    }
    e.counter = 0;
    const int32_t l = e.level + step;
    e.level = l > 0x7FFF ? 0x7FFF : l < 0 ? 0 : l;
    return true;
}

inline void envelope_step(Env &e, const Rates &r, uint32_t sustain_level) {
    switch (e.phase) {
    case 0:
        if (e.level != 0x7FFF) {
            envelope_tick(e, r.phase[0]);
            break;
        }
        e.phase = 1;  // decay runs in this same sample
        [[fallthrough]];
    case 1:
        if (envelope_tick(e, r.phase[1]) && (uint32_t)e.level < sustain_level) e.phase = 2;
        break;
    case 2:
        envelope_tick(e, r.phase[2]);
        break;
    default:
        envelope_tick(e, r.phase[3]);
        if (e.level == 0) e.active = false;
        break;
    }
}

// ---- ADPCM ----

constexpr int32_t kFilter[5][2] = {{0, 0}, {60, 0}, {115, -52}, {98, -55}, {122, -60}};

// Events a render call records, kept in voice order while the voices run
// one after another and recorded afterwards in frame order, as a frame-by-
// frame mix would have recorded them.
struct PendingEvent {
    uint16_t frame;
    uint8_t kind, voice;
    uint32_t addr;
};
constexpr int kChunk = PSX_SPU_SHADOW_FRAMES;
PendingEvent g_pending[kChunk * kVoices];
PendingEvent g_pending_sorted[kChunk * kVoices];
int32_t g_pending_n;

inline void pending_event(int frame, uint8_t kind, int voice, uint32_t addr) {
    g_pending[g_pending_n++] = PendingEvent{(uint16_t)frame, kind, (uint8_t)voice, addr};
}

// Decodes the next block of a voice whose index passed 27, after the end
// flags of the block just played have had their effect.
void fetch_block(SpuVoice &v, int voice, int frame) {
    if (v.flags & 1) {
        // Either way the voice goes on from the repeat register, which the
        // guest may have rewritten since the loop start was played.
        v.repeat_addr = (uint32_t)vreg(voice, kRepeat) * 8;
        if (v.flags & 2) {
            pending_event(frame, PSX_SPU_EV_END_LOOP, voice, v.repeat_addr);
        } else {
            // A one-shot ends at once: release from level 0, so nothing of
            // what follows it in sound RAM is heard.
            pending_event(frame, PSX_SPU_EV_END_STOP, voice, v.cur_addr);
            v.adsr_phase = 3;
            v.adsr_counter = 0;
            v.adsr_level = 0;
        }
        v.cur_addr = v.repeat_addr & kRamMask;
        g_spu.endx |= 1u << voice;
    }
    uint32_t a = v.cur_addr & kRamMask;
    if (a + 16 > PSX_SPU_RAM_BYTES) a = 0;  // a block never runs past the end of sound RAM
    const uint8_t *b = g_ram + a;
    int32_t shift = b[0] & 0xF;
    if (shift > 12) shift = 9;  // the decoder's 13-15 act as 9
    const int filter = b[0] >= 0x50 ? 0 : b[0] >> 4;
    const int32_t f0 = kFilter[filter][0], f1 = kFilter[filter][1];
    const uint8_t flags = b[1];
    int32_t h0 = v.hist_new, h1 = v.hist_old;
    for (int i = 0; i < 28; i++) {
        const uint32_t nib = (b[2 + i / 2] >> ((i & 1) * 4)) & 0xF;
        const int32_t raw = (int32_t)(int16_t)(nib << 12) >> shift;
        // raw + ((h0 f0 + h1 f1 + 32) >> 6), with everything but the newest
        // sample's product summed first: the next sample waits only on a
        // multiply, an add and a shift (raw * 64 is a multiple of 64).
        const int32_t early = h1 * f1 + 32 + raw * 64;
        int32_t s = (h0 * f0 + early) >> 6;
        if (__builtin_expect((uint32_t)(s + 0x8000) > 0xFFFFu, 0)) s = s < 0 ? -0x8000 : 0x7FFF;
        v.decoded[i] = (int16_t)s;
        h1 = h0;
        h0 = s;
    }
    v.hist_new = (int16_t)h0;
    v.hist_old = (int16_t)h1;
    if (flags & 4) {
        v.repeat_addr = a;
        g_spu.regs[8 * voice + kRepeat] = (uint16_t)(a >> 3);
    }
    v.sample_idx = 0;
    v.cur_addr = (a + 16) & kRamMask;
    v.flags = flags;
    if (flags & 1) g_spu.endx |= 1u << voice;
}

// Plays frames [0, n) of one voice into the sums; capture > 0 records the
// first `capture` frames for the float path. The voice's moving state is
// kept in locals and written back at block fetches and at the end.
void run_voice(int voice, int n, int32_t *sum_l, int32_t *sum_r, int capture) {
    SpuVoice &v = g_spu.voices[voice];
    if (!v.active) {
        for (int f = 0; f < capture; f++) g_cap.voice[voice][f].active = 0;
        return;
    }
    const int32_t vol_l = volume(vreg(voice, kVolL)), vol_r = volume(vreg(voice, kVolR));
    const uint32_t pitch_reg = vreg(voice, kPitch);
    const uint32_t pitch = pitch_reg < 0x4000 ? pitch_reg : 0x4000;  // 0 holds the voice where it is
    const uint32_t a = adsr_of(voice);
    const Rates rates = rates_of(a);
    const uint32_t sustain_level = ((a & 0xF) + 1) * 0x800;

    Env e{v.adsr_level, v.adsr_counter, v.adsr_phase, true};
    int32_t idx = v.sample_idx;
    uint32_t counter = v.pitch_counter;
    int f = 0;
    while (f < n) {
        if (idx > 27) {
            v.adsr_phase = (uint8_t)e.phase;
            v.adsr_counter = e.counter;
            v.adsr_level = (uint16_t)e.level;
            fetch_block(v, voice, f);
            e.phase = v.adsr_phase;
            e.counter = v.adsr_counter;
            e.level = v.adsr_level;
            // The position is one counter across blocks: what passed the
            // end of the last block is where this one starts.
            idx = (int32_t)(counter >> 12);
            counter &= 0xFFF;
        }
        const int32_t g = clamp16((v.decoded[idx] * e.level) >> 15);
        if (f < capture) {
            CapturedVoice &c = g_cap.voice[voice][f];
            if (idx >= 1 && idx <= 25) {
                std::memcpy(c.p, &v.decoded[idx - 1], sizeof c.p);
            } else {
                for (int k = 0; k < 4; k++) {
                    int32_t j = idx - 1 + k;
                    j = j < 0 ? 0 : j > 27 ? 27 : j;
                    c.p[k] = v.decoded[j];
                }
            }
            c.t = (float)counter / 4096.0f;
            c.level = (uint16_t)e.level;
            c.vol_l = (int16_t)vol_l;
            c.vol_r = (int16_t)vol_r;
            c.active = 1;
        }
        envelope_step(e, rates, sustain_level);
        // The index stops at 28; what is left stays in the counter.
        counter += pitch;
        idx += (int32_t)(counter >> 12);
        counter &= 0xFFF;
        if (idx > 28) {
            counter += (uint32_t)(idx - 28) << 12;
            idx = 28;
        }
        sum_l[f] += (vol_l * g) >> 14;
        sum_r[f] += (vol_r * g) >> 14;
        f++;
        if (!e.active) break;
    }
    v.sample_idx = idx;
    v.pitch_counter = counter;
    v.adsr_level = (uint16_t)e.level;
    v.adsr_counter = e.counter;
    v.adsr_phase = (uint8_t)e.phase;
    v.active = e.active ? 1 : 0;
    for (; f < capture; f++) g_cap.voice[voice][f].active = 0;
}

void flush_pending_events(int n) {
    if (g_pending_n == 0) return;
    // Counting sort by frame; within a frame the voices stay in order.
    static uint32_t start[kChunk + 1];
    std::memset(start, 0, sizeof(uint32_t) * (size_t)(n + 1));
    for (int k = 0; k < g_pending_n; k++) start[g_pending[k].frame + 1]++;
    for (int f = 0; f < n; f++) start[f + 1] += start[f];
    for (int k = 0; k < g_pending_n; k++) g_pending_sorted[start[g_pending[k].frame]++] = g_pending[k];
    for (int k = 0; k < g_pending_n; k++) {
        const PendingEvent &e = g_pending_sorted[k];
        psx_spu_event_record(e.kind, e.voice, e.addr);
    }
    g_pending_n = 0;
}

// Renders up to kChunk frames.
void render_chunk(int16_t *out, int n, int capture) {
    const uint16_t ctrl = g_spu.regs[kRegCtrl];
    const int32_t main_l = volume(g_spu.regs[kRegMainL]), main_r = volume(g_spu.regs[kRegMainR]);
    const int32_t cd_vol_l = (int16_t)g_spu.regs[kRegCdVolL], cd_vol_r = (int16_t)g_spu.regs[kRegCdVolR];
    const bool enabled = (ctrl & kCtrlEnable) != 0;
    const bool cd_on = (ctrl & kCtrlCdAudio) != 0;

    for (int f = 0; f < capture; f++) {
        CapturedFrame &c = g_cap.frame[f];
        c = CapturedFrame{(int16_t)main_l, (int16_t)main_r, 0, 0, (int16_t)cd_vol_l, (int16_t)cd_vol_r,
                          (uint8_t)(enabled ? 1 : 0)};
    }
    if (!enabled) {
        std::memset(out, 0, sizeof(int16_t) * 2 * (size_t)n);
        for (int f = 0; f < capture; f++)
            for (int v = 0; v < kVoices; v++) g_cap.voice[v][f].active = 0;
        g_stats.frames += (uint64_t)n;
        return;
    }

    static int32_t sum_l[kChunk], sum_r[kChunk];
    std::memset(sum_l, 0, sizeof(int32_t) * (size_t)n);
    std::memset(sum_r, 0, sizeof(int32_t) * (size_t)n);
    for (int v = 0; v < kVoices; v++) run_voice(v, n, sum_l, sum_r, capture);
    flush_pending_events(n);
    if (!(ctrl & kCtrlUnmute)) {
        // Muted: the voices run on unheard; CD audio is still mixed.
        std::memset(sum_l, 0, sizeof(int32_t) * (size_t)n);
        std::memset(sum_r, 0, sizeof(int32_t) * (size_t)n);
        for (int f = 0; f < capture; f++)
            for (int v = 0; v < kVoices; v++) g_cap.voice[v][f].active = 0;
    }

    int32_t peak = g_stats.last_peak;
    for (int f = 0; f < n; f++) {
        int64_t l = sum_l[f], r = sum_r[f];
        if (cd_on) {
            if (g_cd.fill > 0) {
                const int16_t cl = g_cd.frames[2 * g_cd.read], cr = g_cd.frames[2 * g_cd.read + 1];
                g_cd.read = g_cd.read + 1 == PSX_SPU_CD_RING_FRAMES ? 0 : g_cd.read + 1;
                g_cd.fill--;
                l += (cl * cd_vol_l) >> 15;
                r += (cr * cd_vol_r) >> 15;
                if (f < capture) {
                    g_cap.frame[f].cd_l = cl;
                    g_cap.frame[f].cd_r = cr;
                }
            } else if (g_cd.pushed > 0) {
                g_cd.underflows++;
            }
        }
        const int32_t ol = clamp16((l * main_l) >> 14), orr = clamp16((r * main_r) >> 14);
        out[2 * f] = (int16_t)ol;
        out[2 * f + 1] = (int16_t)orr;
        if (ol | orr) g_stats.nonzero++;
        const int32_t m = std::abs(ol) > std::abs(orr) ? std::abs(ol) : std::abs(orr);
        if (m > peak) peak = m;
    }
    g_stats.last_peak = peak;
    if (peak > g_stats.peak) g_stats.peak = peak;
    g_stats.frames += (uint64_t)n;
}

// ---- float path ----

inline float catmull_rom(const int16_t *p, float t) {
    const float p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3];
    return (((p1 * 1.5f - p0 * 0.5f - p2 * 1.5f + p3 * 0.5f) * t + (p0 - p1 * 2.5f + p2 * 2.0f - p3 * 0.5f)) * t +
            (p2 * 0.5f - p0 * 0.5f)) *
               t +
           p1;
}

void check_reset() {
    std::memset(&g_check, 0, sizeof g_check);
    g_check.gain = 1.0;
    g_check.threshold = 1;
}

double mean(int col, int from, int n) {
    double s = 0;
    for (int i = from; i < from + n; i++) s += g_check.window[i][col];
    return s / n;
}

double variance(int col, int from, int n) {
    const double m = mean(col, from, n);
    double s = 0;
    for (int i = from; i < from + n; i++) {
        const double d = g_check.window[i][col] - m;
        s += d * d;
    }
    return s / n;
}

// Best Pearson correlation of the float series against the canonical one,
// the float series delayed by 0 to 56 entries.
double correlation() {
    if (variance(0, 0, kWindow) <= 1e-10 && variance(1, 0, kWindow) <= 1e-10) return 1.0;
    constexpr int kMaxLag = 56, kSpan = kWindow - kMaxLag;
    double best = 0;
    bool any = false;
    for (int lag = kMaxLag; lag >= 0; lag -= 2) {
        double total = 0;
        int sides = 0;
        for (int side = 0; side < 2; side++) {
            const double vc = variance(side, 0, kSpan), vf = variance(side + 2, lag, kSpan);
            if (vc <= 1e-12 || vf <= 1e-12) continue;
            const double mc = mean(side, 0, kSpan), mf = mean(side + 2, lag, kSpan);
            double cov = 0;
            for (int i = 0; i < kSpan; i++)
                cov += (g_check.window[i][side] - mc) * (g_check.window[i + lag][side + 2] - mf);
            total += cov / kSpan / std::sqrt(vc * vf);
            sides++;
        }
        if (sides == 0) continue;
        const double u = total / sides;
        if (!any || u > best) best = u;
        any = true;
    }
    return any ? best : 0.0;
}

void window_good() {
    if (!g_check.engaged) {
        if (++g_check.good >= g_check.threshold) {
            g_check.engaged = true;
            g_check.strikes = 0;
        }
    } else if (g_check.strikes > 0) {
        g_check.strikes--;
    }
}

void window_bad(double u, double h) {
    if (!g_check.engaged) {
        g_check.good = 0;
        return;
    }
    if (++g_check.strikes < 3) return;
    g_check.engaged = false;
    std::snprintf(g_check.reason, sizeof g_check.reason,
                  "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", u, h);
    g_check.reason_pending = true;
    g_check.threshold = g_check.threshold * 2 > 16 ? 16 : g_check.threshold * 2;
    g_check.good = 0;
    g_check.strikes = 0;
    g_check.degradations++;
}

// Records an off-level ratio; three that agree within 10% set the gain.
void record_ratio(double h) {
    g_check.ratios[g_check.recorded % 3] = h;
    g_check.recorded++;
    if (g_check.recorded < 3) return;
    const double m = (g_check.ratios[0] + g_check.ratios[1] + g_check.ratios[2]) / 3;
    for (double r : g_check.ratios)
        if (std::fabs(r - m) > 0.1 * m) return;
    double gain = g_check.gain / m;
    gain = gain < 0.25 ? 0.25 : gain > 4 ? 4 : gain;
    g_check.gain = gain;
    g_check.calibrated = true;
    g_check.strikes = 0;
}

void judge_window() {
    const double c = (mean(0, 0, kWindow) + mean(1, 0, kWindow)) / 2;
    if (c < 0.002) return;  // too quiet to tell
    const double h = (mean(2, 0, kWindow) + mean(3, 0, kWindow)) / 2 / c;
    const double u = correlation();
    if (!g_check.calibrated && u >= 0.7) {
        if (h >= 0.85 && h <= 1.15) return window_good();
        const bool off_level = (h >= 0.2 && h < 0.85) || (h > 1.15 && h <= 5);
        if (g_check.recorded < 6) {
            if (off_level) record_ratio(h);
            else window_bad(u, h);
            return;
        }
        if (h >= 0.55 && h <= 1.6) return window_good();
        return window_bad(u, h);
    }
    if (h < 0.55 || h > 1.6) return window_bad(u, h);
    if (u >= 0.5) return window_good();
    window_bad(u, h);
}

}  // namespace

// ---- registers ----

uint16_t psx_spu_read16(uint32_t address) {
    if (address < kBase || address > kLast) return 0;
    const uint32_t i = (address - kBase) >> 1;
    if (i == kRegStat) {
        // The mode bits apply at once (never busy); bit 7 is the transfer
        // request of SPUCNT bit 5.
        const uint16_t ctrl = g_spu.regs[kRegCtrl];
        return (uint16_t)((ctrl & kCtrlModeBits) | ((ctrl & kCtrlTransferMode) << 2));
    }
    if (i == kRegEndxLo) return (uint16_t)g_spu.endx;
    if (i == kRegEndxHi) return (uint16_t)(g_spu.endx >> 16);
    if (i < kVoiceRegsEnd && (i & 7) == kLevel) return g_spu.voices[i >> 3].adsr_level;
    return g_spu.regs[i];
}

void psx_spu_write16(uint32_t address, uint16_t value) {
    if (address < kBase || address > kLast) return;
    const uint32_t i = (address - kBase) >> 1;
    g_spu.regs[i] = value;
    switch (i) {
    case kRegKonLo:
    case kRegKonHi: {
        const uint32_t bits = i == kRegKonLo ? value : (uint32_t)(value & 0xFF) << 16;
        const uint32_t half = i == kRegKonLo ? 0xFFFFu : 0xFF0000u;
        g_spu.kon_latch = (g_spu.kon_latch & ~half) | bits;
        psx_spu_key_on(bits);
        break;
    }
    case kRegKoffLo:
    case kRegKoffHi: {
        const uint32_t bits = i == kRegKoffLo ? value : (uint32_t)(value & 0xFF) << 16;
        const uint32_t half = i == kRegKoffLo ? 0xFFFFu : 0xFF0000u;
        g_spu.koff_latch = (g_spu.koff_latch & ~half) | bits;
        for (int v = 0; v < kVoices; v++) {
            SpuVoice &s = g_spu.voices[v];
            if (!(bits >> v & 1) || !s.active) continue;
            s.adsr_phase = 3;
            s.adsr_counter = 0;
            psx_spu_event_record(PSX_SPU_EV_KEYOFF, (uint32_t)v, s.cur_addr);
        }
        break;
    }
    case kRegTransferAddr:
        g_spu.transfer_addr = (uint32_t)value * 8;
        break;
    case kRegFifo: {
        // The address runs round sound RAM, byte by byte.
        const uint32_t a = g_spu.transfer_addr;
        g_ram[a & kRamMask] = (uint8_t)value;
        g_ram[(a + 1) & kRamMask] = (uint8_t)(value >> 8);
        g_spu.transfer_addr = (a + 2) & kRamMask;
        break;
    }
    default:
        break;
    }
}

void psx_spu_key_on(uint32_t mask) {
    for (int v = 0; v < kVoices; v++) {
        if (!(mask >> v & 1)) continue;
        SpuVoice &s = g_spu.voices[v];
        std::memset(&s, 0, sizeof s);
        s.active = 1;
        s.sample_idx = 28;
        s.cur_addr = (uint32_t)vreg(v, kStart) * 8;
        s.repeat_addr = (uint32_t)vreg(v, kRepeat) * 8;
        g_spu.endx &= ~(1u << v);
        g_spu.key_on_count++;
        psx_spu_event_record(PSX_SPU_EV_KEYON, (uint32_t)v, s.cur_addr);
    }
}

void psx_spu_dma_write32(uint32_t word) {
    // Two halfwords, each where the address has run to: a word at 0x7FFFE
    // ends at address 0.
    const uint32_t a = g_spu.transfer_addr;
    if (a + 3 <= kRamMask) {
        std::memcpy(g_ram + a, &word, 4);
    } else {
        for (uint32_t i = 0; i < 4; i++) g_ram[(a + i) & kRamMask] = (uint8_t)(word >> (8 * i));
    }
    g_spu.transfer_addr = (a + 4) & kRamMask;
}

// ---- CD-audio ring ----

void psx_spu_cd_audio_push(const int16_t *frames, int32_t count) {
    if (!frames || count <= 0) return;
    uint32_t n = (uint32_t)count;
    if (n > PSX_SPU_CD_RING_FRAMES) {
        const uint32_t skip = n - PSX_SPU_CD_RING_FRAMES;
        frames += 2 * (size_t)skip;
        g_cd.dropped += skip;
        n = PSX_SPU_CD_RING_FRAMES;
    }
    const uint32_t room = PSX_SPU_CD_RING_FRAMES - g_cd.fill;
    if (n > room) {
        const uint32_t drop = n - room;
        g_cd.read = (g_cd.read + drop) % PSX_SPU_CD_RING_FRAMES;
        g_cd.fill -= drop;
        g_cd.dropped += drop;
    }
    const uint32_t first = n < PSX_SPU_CD_RING_FRAMES - g_cd.write ? n : PSX_SPU_CD_RING_FRAMES - g_cd.write;
    std::memcpy(&g_cd.frames[2 * (size_t)g_cd.write], frames, sizeof(int16_t) * 2 * (size_t)first);
    std::memcpy(g_cd.frames, frames + 2 * (size_t)first, sizeof(int16_t) * 2 * (size_t)(n - first));
    g_cd.write = (g_cd.write + n) % PSX_SPU_CD_RING_FRAMES;
    g_cd.fill += n;
    g_cd.pushed += n;
}

void psx_spu_cd_audio_clear(void) { std::memset(&g_cd, 0, sizeof g_cd); }

// ---- reset, render ----

void psx_spu_reset(void) {
    std::memset(g_ram, 0, sizeof g_ram);
    std::memset(&g_spu, 0, sizeof g_spu);
    g_stats = Stats{};
    g_event_total = 0;
    psx_spu_cd_audio_clear();
    g_pending_n = 0;
    check_reset();
}

void psx_spu_render(int16_t *out, int32_t count) {
    if (!out || count <= 0) return;
    const bool shadow = psx_spu_shadow_enabled();
    g_stats.last_peak = 0;
    g_cap.frames = shadow ? (count < PSX_SPU_SHADOW_FRAMES ? count : PSX_SPU_SHADOW_FRAMES) : 0;
    int capture = g_cap.frames;
    for (int32_t done = 0; done < count;) {
        const int n = count - done < kChunk ? count - done : kChunk;
        render_chunk(out + 2 * (size_t)done, n, capture);
        capture = 0;
        done += n;
    }
    if (shadow) psx_spu_shadow_mix(out, count);
}

// ---- float path ----

void psx_spu_set_hq(int32_t on) {
    g_hq = on ? 1 : 0;
    g_shadow_cached = -1;
}

bool psx_spu_shadow_enabled(void) {
    if (g_shadow_cached < 0) {
        const char *e = std::getenv("PSX_AUDIO_SHADOW");
        bool on;
        if (!e) {
            on = g_hq != 0;
        } else {
            switch (e[0]) {
            case '1': case 'T': case 't': case 'Y': case 'y':
                on = true;
                break;
            case 'O': case 'o':
                // "off" starts with O too: only the word "on" means on.
                on = (e[1] == 'N' || e[1] == 'n') && e[2] == '\0';
                break;
            default:
                on = false;
                break;
            }
        }
        g_shadow_cached = on ? 1 : 0;
    }
    return g_shadow_cached == 1;
}

void psx_spu_shadow_mix(int16_t *out, int32_t count) {
    if (!out || count <= 0) return;
    const int n = count < g_cap.frames ? count : g_cap.frames;
    const bool engaged_before = g_check.engaged;
    static float mixed[PSX_SPU_SHADOW_FRAMES][2];
    std::memset(mixed, 0, sizeof(float) * 2 * (size_t)n);
    for (int v = 0; v < kVoices; v++) {
        const CapturedVoice *cv = g_cap.voice[v];
        for (int f = 0; f < n; f++) {
            const CapturedVoice &c = cv[f];
            if (!c.active) continue;
            const float s = catmull_rom(c.p, c.t) * (float)c.level / 32768.0f;
            mixed[f][0] += s * (float)c.vol_l / 16384.0f;
            mixed[f][1] += s * (float)c.vol_r / 16384.0f;
        }
    }
    const float gain = (float)g_check.gain;
    for (int f = 0; f < n; f++) {
        const CapturedFrame &fr = g_cap.frame[f];
        float l = 0, r = 0;
        if (fr.enabled) {
            // CD audio as the canonical mix adds it, so streamed music and
            // speech stay in the float output.
            l = mixed[f][0] + (float)((fr.cd_l * fr.cd_vol_l) >> 15);
            r = mixed[f][1] + (float)((fr.cd_r * fr.cd_vol_r) >> 15);
            l = (float)fr.main_l / 16384.0f * (l / 32768.0f) * gain;
            r = (float)fr.main_r / 16384.0f * (r / 32768.0f) * gain;
        }
        mixed[f][0] = l;
        mixed[f][1] = r;
        psx_spu_shadow_check((float)out[2 * f] / 32768.0f, (float)out[2 * f + 1] / 32768.0f, l, r);
    }
    if (g_check.engaged) {
        for (int f = 0; f < n; f++)
            for (int k = 0; k < 2; k++) {
                const long s = std::lrint(mixed[f][k] * 32768.0f);
                out[2 * f + k] = (int16_t)(s < -32768 ? -32768 : s > 32767 ? 32767 : s);
            }
    } else if (engaged_before && g_check.reason_pending) {
        std::fprintf(stderr, "[spu_shadow] DEGRADED: reverting to canon SPU mix \xE2\x80\x94 %s\n", g_check.reason);
        g_check.reason_pending = false;
    }
}

int32_t psx_spu_shadow_check(float canon_l, float canon_r, float shadow_l, float shadow_r) {
    const float x[4] = {canon_l, canon_r, shadow_l, shadow_r};
    for (int k = 0; k < 4; k++) g_check.avg[k] += (std::fabs((double)x[k]) - g_check.avg[k]) * kAvgFactor;
    g_check.frames++;
    if (g_check.frames % kWindowStride == 0) {
        for (int k = 0; k < 4; k++) g_check.window[g_check.window_n][k] = (float)g_check.avg[k];
        if (++g_check.window_n == kWindow) {
            judge_window();
            g_check.window_n = 0;
        }
    }
    return g_check.engaged ? 1 : 0;
}

void psx_spu_shadow_get_state(SpuShadowState *out) {
    if (!out) return;
    *out = SpuShadowState{g_check.gain,     g_check.engaged,   g_check.calibrated,   g_check.good,
                          g_check.strikes,  g_check.threshold, g_check.degradations, g_check.recorded,
                          g_check.frames};
}

// ---- status ----

void psx_spu_get_status(SpuStatus *out) {
    if (!out) return;
    *out = SpuStatus{};
    out->ctrl = g_spu.regs[kRegCtrl];
    out->active_mask = active_mask();
    out->main_l = (int16_t)g_spu.regs[kRegMainL];
    out->main_r = (int16_t)g_spu.regs[kRegMainR];
    out->cd_l = (int16_t)g_spu.regs[kRegCdVolL];
    out->cd_r = (int16_t)g_spu.regs[kRegCdVolR];
    out->key_on_count = g_spu.key_on_count;
    out->render_frames = g_stats.frames;
    out->nonzero_frames = g_stats.nonzero;
    out->last_peak = g_stats.last_peak;
    out->peak = g_stats.peak;
    out->cd_frames = g_cd.fill;
    out->cd_push_frames = g_cd.pushed;
    out->cd_overflow_frames = g_cd.dropped;
    out->cd_underflow_frames = g_cd.underflows;
}

void psx_spu_get_voice(int32_t voice, SpuVoiceInfo *out) {
    if (!out) return;
    *out = SpuVoiceInfo{};
    if (voice < 0 || voice >= kVoices) return;
    const SpuVoice &s = g_spu.voices[voice];
    out->v = (uint32_t)voice;
    out->active = s.active;
    out->vol_l = vreg(voice, kVolL);
    out->vol_r = vreg(voice, kVolR);
    out->pitch = vreg(voice, kPitch);
    out->start = (uint32_t)vreg(voice, kStart) * 8;
    out->loop = (uint32_t)vreg(voice, kRepeat) * 8;
    out->adsr_lo = vreg(voice, kAdsrLo);
    out->adsr_hi = vreg(voice, kAdsrHi);
    out->cur_addr = s.cur_addr;
    out->repeat_addr = s.repeat_addr;
    out->flags = s.flags;
    out->sample_idx = s.sample_idx;
    out->phase = s.adsr_phase;
}

void psx_spu_get_regs(SpuRegs *out) {
    if (!out) return;
    *out = SpuRegs{};
    out->ctrl = g_spu.regs[kRegCtrl];
    out->main_l = g_spu.regs[kRegMainL];
    out->main_r = g_spu.regs[kRegMainR];
    out->kon = g_spu.kon_latch & kVoiceMask;
    out->koff = g_spu.koff_latch & kVoiceMask;
    out->pmon = pair(kRegPmonLo);
    out->non = pair(kRegNonLo);
    out->eon = pair(kRegEonLo);
    out->endx = g_spu.endx & kVoiceMask;
    out->active_mask = active_mask();
}

// ---- event ring ----

void psx_spu_event_record(uint8_t kind, uint32_t voice, uint32_t addr) {
    SpuEvent *ring = event_ring();
    if (!ring) return;
    SpuEvent &e = ring[g_event_total & (PSX_SPU_EVENT_RING - 1)];
    e = SpuEvent{};
    e.seq = g_event_total;
    e.frame = psx_frame_count32();
    e.kind = kind;
    e.v = (uint8_t)voice;
    e.addr = addr;
    if (voice < (uint32_t)kVoices) {
        e.pitch = vreg((int)voice, kPitch);
        e.adsr_lo = vreg((int)voice, kAdsrLo);
        e.adsr_hi = vreg((int)voice, kAdsrHi);
        e.vol_l = vreg((int)voice, kVolL);
        e.vol_r = vreg((int)voice, kVolR);
    }
    g_event_total++;
}

uint64_t psx_spu_event_count(void) { return g_event_total; }

uint32_t psx_spu_events_copy(SpuEvent *out, uint32_t count) {
    if (!out || count == 0 || !g_event_ring) return 0;
    uint64_t n = count;
    if (n > g_event_total) n = g_event_total;
    if (n > PSX_SPU_EVENT_RING) n = PSX_SPU_EVENT_RING;
    const uint64_t first = g_event_total - n;
    for (uint64_t k = 0; k < n; k++) out[k] = g_event_ring[(first + k) & (PSX_SPU_EVENT_RING - 1)];
    return (uint32_t)n;
}

void psx_spu_events_reset(void) { g_event_total = 0; }

// ---- snapshot ----

uint32_t psx_spu_snapshot_size(void) { return PSX_SPU_SNAPSHOT_BYTES; }

void psx_spu_snapshot_save(uint8_t *dst) {
    if (dst) std::memcpy(dst, &g_spu, sizeof g_spu);
}

int32_t psx_spu_snapshot_restore(const uint8_t *src, uint32_t size) {
    if (!src || size != PSX_SPU_SNAPSHOT_BYTES) return 0;
    // Checked in a copy: a transfer address or a sample index the SPU could
    // not have produced would write or read outside its buffers.
    static SpuCore n;
    std::memcpy(&n, src, sizeof n);
    if (n.transfer_addr > kRamMask) return 0;
    // At index 28 the counter holds up to three samples of the next block
    // (index 27 plus pitch 0x4000); below it, less than one.
    for (const SpuVoice &v : n.voices)
        if (v.sample_idx < 0 || v.sample_idx > 28 || v.adsr_phase > 3 ||
            v.pitch_counter > (v.sample_idx == 28 ? 0x3FFFu : 0xFFFu))
            return 0;
    g_spu = n;
    return 1;
}

uint8_t *psx_spu_ram(void) { return g_ram; }
uint32_t psx_spu_ram_size(void) { return PSX_SPU_RAM_BYTES; }
