// What keeps native overlay code honest: the RAM write hook that kills a
// running candidate when the guest overwrites its own code, the shadow run
// that executes a candidate and the interpreter from one snapshot and
// compares them (the guest always goes on with the interpreter's result),
// and the register fingerprint ring for offline comparison.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/dispatch.h"
#include "core/interp.h"
#include "core/mem.h"
#include "core/mixed.h"
#include "core/sched.h"
#include "overlay/tier.h"

using namespace overlay_tier;

namespace overlay_tier {
uint32_t g_selfmod_pc = 0, g_selfmod_addr = 0, g_selfmod_size = 0, g_blacklisted = 0;
uint32_t g_diff_mode = 0;
// 1 from the start of a shadow run until run_end, through both the interpreted and the native
// half.
uint32_t g_in_shadow = 0;
}  // namespace overlay_tier

namespace {

// The first 512 divergences are kept and later ones are only counted, so g_divergences can exceed
// g_record_count.
constexpr uint32_t kMaxRecords = 512u;
// Must stay a power of two: the slot is the sequence number masked with kFpRing - 1, so sequence
// 65537 lands in slot 1.
constexpr uint32_t kFpRing = 65536u;
// Gate checks the native half may make beyond the instructions its
// interpreted half ran before it is taken for a wait that never ends.
constexpr uint64_t kGateSlack = 4096u;

// RAM at the start of a run and after each half. Being static, they hold one run at a time, so
// shadow runs must not nest. The scratchpad has no native copy because the comparison covers
// registers, HI, LO and RAM.
uint8_t g_ram_before[PSX_RAM_SIZE], g_ram_interp[PSX_RAM_SIZE], g_ram_native[PSX_RAM_SIZE];
uint8_t g_spad_before[PSX_SCRATCHPAD_SIZE], g_spad_interp[PSX_SCRATCHPAD_SIZE];

uint64_t g_shadow_calls = 0, g_divergences = 0, g_skipped_device = 0;
OverlayShadowRecord g_records[kMaxRecords];
uint32_t g_record_count = 0;

// Full register sets of the first compared divergence. Once captured is 1 later ones leave it
// alone, and a run that was cut short does not fill it.
struct Capture {
    uint32_t captured, address;
    uint32_t native[32], interp[32];
    uint32_t native_hi, native_lo, interp_hi, interp_lo;
} g_capture{};

// The run in progress: what its end restores, and the native half's bound.
uint32_t g_saved_suppress = 0, g_saved_native = 0;
// Arms the gate's jump. It may be 1 only while the setjmp frame in psx_overlay_shadow_diff is
// live, as jumping to a frame that has returned is undefined.
uint32_t g_native_half = 0;
uint64_t g_gate_checks = 0, g_gate_limit = 0;
jmp_buf g_native_jmp;

// Fingerprints: registers only; the CRCs are the file's, computed there,
// and the sequence is the slot's place behind the counter.
struct Fingerprint {
    uint64_t cycle;
    uint32_t address;
    int32_t native;
    // Both arrays hold r0 to r31 in 0 to 31, HI in 32 and LO in 33.
    uint32_t in[34];
    uint32_t out[34];
};
Fingerprint g_fp[kFpRing];
uint64_t g_fp_seq = 0;

const char *const kRegNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                   "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                   "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};

// Skips r0, which is constant, and covers r1 to r31, HI and LO: 31 + 2 = 33 words, or 132 bytes.
uint32_t regs_crc(const uint32_t *r34) { return ~psx_crc32_update(0xFFFFFFFFu, r34 + 1, 33 * 4); }

void add_record(const OverlayShadowRecord &r) {
    if (g_record_count < kMaxRecords) g_records[g_record_count++] = r;
}

// Every way out of a shadow run has to come through here, or native execution stays off and the
// interrupt gate stays suppressed. The escape flag and its direct gate bit are cleared together,
// so an escape raised inside the run does not reach the guest code that follows.
void run_end() {
    g_psx_dispatch_escape = 0; psx_direct_gate_set(PSX_DIRECT_GATE_ESCAPE, 0);
    g_in_shadow = 0;
    g_native_half = 0;
    g_psx_overlay_native_exec = g_saved_native;
    g_gate_suppress = g_saved_suppress;
}

}  // namespace

namespace overlay_tier {

// For a run that is left without psx_overlay_shadow_diff returning. It puts back the switches
// only; RAM, scratchpad and registers stay as the abandoned half left them.
void shadow_end_cut_short() { run_end(); }

// Counts gate checks in the native half and leaves it on the first one past the limit. The jump
// runs no destructors, so the frames between here and the setjmp must hold no objects that need
// one.
void shadow_gate_tick() {
    if (!g_native_half) return;
    if (++g_gate_checks > g_gate_limit) longjmp(g_native_jmp, 1);
}

}  // namespace overlay_tier

// Runs the interpreter first and keeps its result, rewinds registers, RAM and scratchpad, runs the
// candidate from the same start, compares, then puts the interpreter's result back. The
// candidate's diff_passes, or its device mark, carries the verdict out.
void psx_overlay_shadow_diff(CpuContext *ctx, OverlayCandidate *cand, uint32_t a) {
    const CpuContext s0 = *ctx;
    g_saved_suppress = g_gate_suppress;
    g_saved_native = g_psx_overlay_native_exec;
    // With native execution off, calls made inside the run stay out of native code, so the
    // candidate is measured against pure interpretation. The suppressed gate keeps an interrupt
    // handler from running in one half and not in the other.
    g_in_shadow = 1;
    g_gate_suppress = 1;
    g_psx_overlay_native_exec = 0;
    std::memcpy(g_ram_before, g_psx_ram, PSX_RAM_SIZE);
    std::memcpy(g_spad_before, g_psx_scratchpad, PSX_SCRATCHPAD_SIZE);

    // Read before either half, because a call inside the run overwrites gpr[31]. The native loop
    // uses it as its stopping address.
    const uint32_t ra = ctx->gpr[31];
    // Raised for the interpreted half so that a device access moves g_psx_io_cycles, which is
    // compared with io0 afterwards.
    g_psx_io_access_cost++;
    const uint64_t io0 = g_psx_io_cycles;
    const uint64_t insns0 = g_psx_dirty_insns;
    psx_interp_run_block(ctx, a, ra);
    g_psx_io_access_cost--;
    g_shadow_calls++;
    // A device access cannot be rewound with RAM, and a second half would repeat its side effects.
    // The run ends here with the interpreter's result already in place, and diff_passes is left as
    // it was.
    if (g_psx_io_cycles != io0) {
        g_skipped_device++;
        cand->device = 1;
        run_end();
        return;
    }
    const CpuContext s1 = *ctx;
    std::memcpy(g_ram_interp, g_psx_ram, PSX_RAM_SIZE);
    std::memcpy(g_spad_interp, g_psx_scratchpad, PSX_SCRATCHPAD_SIZE);
    *ctx = s0;
    std::memcpy(g_psx_ram, g_ram_before, PSX_RAM_SIZE);
    std::memcpy(g_psx_scratchpad, g_spad_before, PSX_SCRATCHPAD_SIZE);

    // The native half. Its interrupt checks are off, so a wait for a word an
    // interrupt handler sets would never end: past its bound the gate jumps
    // back here. Only the candidate's own frames lie between (native
    // execution is off inside the run), and the tier's and dispatcher's
    // stacks are put back as they were.
    const uint32_t depth0 = g_active_depth, in_progress0 = g_in_progress;
    // These locals are set before setjmp and never changed, so they still have their values after
    // the jump back.
    const int32_t dispatch_depth0 = g_psx_dispatch_depth, in_interp0 = g_psx_in_interpreter;
    g_gate_checks = 0;
    // If the interpreted half ran 300 instructions, the limit is 300 + 4096 = 4396 and check 4397
    // jumps.
    g_gate_limit = (g_psx_dirty_insns - insns0) + kGateSlack;
    volatile bool cut = false;
    if (setjmp(g_native_jmp) == 0) {
        g_native_half = 1;
        // Cleared so that an old pc is not taken for a continuation: if the candidate leaves it at
        // 0, the callee has completed and the loop below does not start.
        ctx->pc = 0;
        cand->code(ctx);
        // Follows continuations until the callee completes, an escape is raised, the return
        // address is reached or 8192 dispatches are made. The mask ignores the segment bits:
        // 0x80010000 and 0xA0010000 differ by 0x20000000 and count as equal.
        for (int i = 0; i < 8192 && ctx->pc != 0 && !g_psx_dispatch_escape && ((ctx->pc ^ ra) & 0x1FFFFFFFu) != 0;
             i++) {
            const uint32_t pc = ctx->pc;
            ctx->pc = 0;
            psx_dispatch_call(ctx, pc, ra);
        }
    } else {
        cut = true;
        // The abandoned frames never reached their own exits, so what they had pushed or counted
        // up is undone by hand.
        g_active_depth = depth0;
        g_in_progress = in_progress0;
        psx_dispatch_set_depth(dispatch_depth0);
        g_psx_in_interpreter = in_interp0;
    }
    g_native_half = 0;

    if (cut) {
        g_divergences++;
        cand->diff_passes = 0;
        // A compared divergence always has a register, HI, LO or a RAM offset set. A record with
        // reg and ram_off at -1 and hi and lo at 0 therefore marks a run that was cut short.
        OverlayShadowRecord r{};
        r.seq = g_shadow_calls;
        r.addr = cand->address;
        r.reg = -1;
        r.ram_off = -1;
        add_record(r);
    } else {
        const CpuContext &s2 = *ctx;
        std::memcpy(g_ram_native, g_psx_ram, PSX_RAM_SIZE);
        int32_t reg = -1;
        // Starts at r1 as r0 is constant, and stops at the lowest register that differs.
        for (int r = 1; r < 32 && reg < 0; r++)
            if (s2.gpr[r] != s1.gpr[r]) reg = r;
        const bool hi = s2.hi != s1.hi, lo = s2.lo != s1.lo;
        int64_t off = -1;
        if (std::memcmp(g_ram_native, g_ram_interp, PSX_RAM_SIZE) != 0) {
            for (uint32_t i = 0; i < PSX_RAM_SIZE; i++)
                if (g_ram_native[i] != g_ram_interp[i]) {
                    off = i;
                    break;
                }
        }
        if (reg < 0 && !hi && !lo && off < 0) {
            // Counts passes in a row, up to 32; any divergence sets it back to 0.
            if (cand->diff_passes < 32) cand->diff_passes++;
        } else {
            g_divergences++;
            cand->diff_passes = 0;
            if (!g_capture.captured) {
                g_capture.captured = 1;
                g_capture.address = cand->address;
                std::memcpy(g_capture.native, s2.gpr, sizeof g_capture.native);
                std::memcpy(g_capture.interp, s1.gpr, sizeof g_capture.interp);
                g_capture.native_hi = s2.hi, g_capture.native_lo = s2.lo;
                g_capture.interp_hi = s1.hi, g_capture.interp_lo = s1.lo;
            }
            OverlayShadowRecord r{};
            r.seq = g_shadow_calls;
            r.addr = cand->address;
            r.reg = reg;
            r.reg_native = reg < 0 ? 0 : s2.gpr[reg];
            r.reg_interp = reg < 0 ? 0 : s1.gpr[reg];
            r.hi = hi;
            r.lo = lo;
            r.ram_off = off;
            if (off >= 0) {
                // ram_off stays the exact byte while the two values are the aligned word around
                // it: offset 0x1006 shows the word at 0x1004.
                const uint32_t w = (uint32_t)off & ~3u;
                std::memcpy(&r.ram_native, g_ram_native + w, 4);
                std::memcpy(&r.ram_interp, g_ram_interp + w, 4);
            }
            add_record(r);
        }
    }

    *ctx = s1;
    // Done after a pass, a divergence and a cut alike, so native code that went wrong leaves no
    // trace in guest memory.
    std::memcpy(g_psx_ram, g_ram_interp, PSX_RAM_SIZE);
    std::memcpy(g_psx_scratchpad, g_spad_interp, PSX_SCRATCHPAD_SIZE);
    run_end();
}

int32_t psx_overlay_set_diff_mode(int32_t on) {
    g_diff_mode = on != 0;
    return on != 0;
}
int32_t psx_overlay_get_diff_mode(void) { return (int32_t)g_diff_mode; }
int32_t psx_overlay_in_shadow(void) { return (int32_t)g_in_shadow; }

void psx_overlay_shadow_stats(uint64_t *calls, uint64_t *divergences, uint64_t *skipped, uint32_t *records) {
    if (calls) *calls = g_shadow_calls;
    if (divergences) *divergences = g_divergences;
    if (skipped) *skipped = g_skipped_device;
    if (records) *records = g_record_count;
}
// Records are never overwritten or removed, so the pointer stays valid; an index past the count
// gives null.
const OverlayShadowRecord *psx_overlay_shadow_record(uint32_t i) {
    return i < g_record_count ? &g_records[i] : nullptr;
}

// Lists only the registers that differ. Before any capture both sets are zero, so the list is
// empty. When the buffer fills up the list is cut, and the tail still closes the JSON.
int32_t psx_overlay_shadow_detail_json(char *buf, int32_t size) {
    JsonOut o(buf, size);
    if (!o.add(80, "{\"captured\":%d,\"addr\":\"0x%08X\",\"regs\":[", (int)g_capture.captured, g_capture.address))
        return o.finish("");
    bool first = true;
    for (int r = 0; r < 32; r++) {
        if (g_capture.native[r] == g_capture.interp[r]) continue;
        if (!o.add(110, "%s{\"r\":%d,\"name\":\"%s\",\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", first ? "" : ",",
                   r, kRegNames[r], g_capture.native[r], g_capture.interp[r]))
            break;
        first = false;
    }
    char tail[160];
    std::snprintf(tail, sizeof tail,
                  "],\"hi\":{\"native\":\"0x%08X\",\"interp\":\"0x%08X\"},\"lo\":{\"native\":\"0x%08X\",\"interp\":"
                  "\"0x%08X\"}}",
                  g_capture.native_hi, g_capture.interp_hi, g_capture.native_lo, g_capture.interp_lo);
    return o.finish(tail);
}

int32_t psx_overlay_shadow_dump_json(char *buf, int32_t size) {
    JsonOut o(buf, size);
    if (!o.add(2, "{\"diff_mode\":%d,\"shadow_calls\":%llu,\"divergences\":%llu,\"skipped_device\":%llu,\"records\":[",
               (int)g_diff_mode, (unsigned long long)g_shadow_calls, (unsigned long long)g_divergences,
               (unsigned long long)g_skipped_device))
        return o.finish("");
    // Oldest record first; stops early when little room is left, so the array can be shorter than
    // the divergence count.
    for (uint32_t i = 0; i < g_record_count && o.room() > 200; i++) {
        const OverlayShadowRecord &r = g_records[i];
        if (!o.add(2,
                   "%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"reg\":%d,\"reg_native\":\"0x%08X\",\"reg_interp\":\"0x%08X\","
                   "\"hi\":%d,\"lo\":%d,\"ram_off\":%lld,\"ram_native\":\"0x%08X\",\"ram_interp\":\"0x%08X\"}",
                   i ? "," : "", (unsigned long long)r.seq, r.addr, r.reg, r.reg_native, r.reg_interp, (int)r.hi,
                   (int)r.lo, (long long)r.ram_off, r.ram_native, r.ram_interp))
            break;
    }
    return o.finish("]}");
}

// ---- fingerprints ------------------------------------------------------------------

// Both run on every block runner entry of an address with a candidate:
// their callers always pass a record and the context.
void psx_overlay_fp_snapshot(OverlayFpInput *in, const CpuContext *ctx) {
    // HI sits at word 33 although the registers fill only 32 words, so the context has another
    // word before it and one copy of 34 words would be wrong. The size check lets
    // psx_overlay_fp_record copy the whole input into Fingerprint::in.
    static_assert(sizeof(OverlayFpInput) == 34 * 4 && offsetof(CpuContext, hi) == 33 * 4 &&
                      offsetof(CpuContext, lo) == 34 * 4,
                  "r0-r31, HI, LO");
    std::memcpy(in->gpr, ctx->gpr, sizeof in->gpr);
    in->hi = ctx->hi;
    in->lo = ctx->lo;
}

void psx_overlay_fp_record(uint32_t a, const OverlayFpInput *in, const CpuContext *ctx, int32_t native) {
    // The counter is the sequence number and never wraps to the ring size; entry 65536 replaces
    // entry 0.
    Fingerprint &f = g_fp[g_fp_seq++ & (kFpRing - 1)];
    f.cycle = __atomic_load_n(&g_psx_cycles, __ATOMIC_RELAXED);
    // Drops the segment bits, so 0x80012340 and 0xA0012340 are both stored as 0x00012340.
    f.address = a & 0x1FFFFFFFu;
    f.native = native;
    std::memcpy(f.in, in, sizeof f.in);
    std::memcpy(f.out, ctx->gpr, 32 * 4);
    f.out[32] = ctx->hi;
    f.out[33] = ctx->lo;
}

// Gives the same value as the "in" and "out" fields of the JSON for the same registers, and 0 for
// a null context.
uint32_t psx_overlay_ctx_fingerprint(const CpuContext *ctx) {
    if (!ctx) return 0;
    uint32_t r[34];
    std::memcpy(r, ctx->gpr, 32 * 4);
    r[32] = ctx->hi;
    r[33] = ctx->lo;
    return regs_crc(r);
}

uint64_t psx_overlay_fp_count(void) { return g_fp_seq; }

int32_t psx_overlay_fp_format_json(char **text, size_t *length) {
    if (!text || !length) return -1;
    *text = nullptr;
    *length = 0;
    const uint64_t n = g_fp_seq < kFpRing ? g_fp_seq : kFpRing;
    // A record is at most 24 + 2 * 34 * 13 + 160 bytes.
    const size_t cap = (size_t)n * 1100 + 8;
    char *buf = (char *)std::malloc(cap);
    if (!buf) return -1;
    size_t pos = 0;
    buf[pos++] = '[';
    for (uint64_t i = 0; i < n; i++) {
        // With the counter at 70000, n is 65536 and the first entry is sequence 4464, the oldest
        // still in the ring; the last is 69999, in slot 4463.
        const uint64_t seq = g_fp_seq - n + i;
        const Fingerprint &e = g_fp[seq & (kFpRing - 1)];
        // snprintf returns the length it wanted, not what fitted, so adding it to pos is right
        // only because cap covers the largest record.
        pos += (size_t)std::snprintf(buf + pos, cap - pos,
                                     "%s{\"seq\":%llu,\"cycle\":%llu,\"addr\":\"0x%08X\",\"in\":\"0x%08X\","
                                     "\"out\":\"0x%08X\",\"native\":%d,\"in_regs\":[",
                                     i ? ",\n" : "", (unsigned long long)seq, (unsigned long long)e.cycle, e.address,
                                     regs_crc(e.in), regs_crc(e.out), (int)e.native);
        for (int r = 0; r < 34; r++) pos += (size_t)std::snprintf(buf + pos, cap - pos, "%s\"0x%08X\"", r ? "," : "", e.in[r]);
        pos += (size_t)std::snprintf(buf + pos, cap - pos, "],\"out_regs\":[");
        for (int r = 0; r < 34; r++) pos += (size_t)std::snprintf(buf + pos, cap - pos, "%s\"0x%08X\"", r ? "," : "", e.out[r]);
        pos += (size_t)std::snprintf(buf + pos, cap - pos, "]}");
    }
    // These bytes replace snprintf's terminator, so the text is not null-terminated and *length is
    // its only bound.
    buf[pos++] = ']';
    buf[pos++] = '\n';
    *text = buf;
    *length = pos;
    return (int32_t)n;
}

int32_t psx_overlay_fp_dump_json(const char *path) {
    if (!path) return -1;
    char *text = nullptr;
    size_t length = 0;
    const int32_t n = psx_overlay_fp_format_json(&text, &length);
    if (n < 0) return -1;
    FILE *f = std::fopen(path, "w");
    if (!f) {
        std::free(text);
        return -1;
    }
    const bool ok = std::fwrite(text, 1, length, f) == length;
    std::free(text);
    // Buffered data may reach the disk only at fclose, so its result counts as much as fwrite's.
    // The file is closed even after a short write.
    if (std::fclose(f) != 0 || !ok) return -1;
    return n;
}

void psx_overlay_get_validation_counters(int32_t *valid, uint32_t *blacklisted, uint32_t *candidates,
                                         int32_t *libraries, uint32_t *last_crc, uint32_t *crc_checks,
                                         uint32_t *crc_misses, uint32_t *last_crc_again) {
    if (valid) *valid = g_count.valid;
    if (blacklisted) *blacklisted = g_blacklisted;
    if (candidates) *candidates = g_psx_overlay_candidate_count;
    if (libraries) *libraries = g_library_count;
    if (last_crc) *last_crc = g_count.last_crc;
    if (crc_checks) *crc_checks = g_count.crc_checks;
    if (crc_misses) *crc_misses = g_count.crc_misses;
    if (last_crc_again) *last_crc_again = g_count.last_crc;
}
