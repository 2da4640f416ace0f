// State the tier's files share (dispatch, loader, shadow diff); nothing
// outside overlay/ includes it.
#pragma once

#include <cstdint>

#include "core/crc32.h"
#include "core/mem.h"
#include "overlay/overlay.h"

namespace overlay_tier {

constexpr uint32_t kRamSize = 0x200000u;
constexpr int32_t kStackDepth = 64;

// Counters of dispatch and validation.
struct Counters {
    uint64_t interp_fallbacks, native_dispatches, calls, would_run, block_hits, gen_fastpath, stale_blocked;
    uint32_t crc_checks, last_crc, crc_misses, invalidations, revalidations;
    int32_t valid;
};
extern Counters g_count;

// The active stack: candidates whose native code runs now, innermost last.
extern int32_t g_active_stack[kStackDepth];
extern uint32_t g_active_depth;
extern uint32_t g_in_progress;
extern uint32_t g_active;  // set by psx_overlay_init's last step

// Loader state read by the dispatcher and the counters.
extern int32_t g_library_count;
extern int32_t g_file_found;
extern uint32_t g_unregistered;
extern uint32_t g_checked_pages[64];
extern int32_t g_checked_count;

// Interrupt gate: the words whose being all 0 makes its check the plain
// poll (JIT code tests them inline).
extern uint32_t g_gate_suppress;
extern uint32_t g_gate_budget;
extern int32_t g_gate_cdrom_skip;
extern int32_t g_gate_cdrom_defer;

// Self-modification record and blacklist count.
extern uint32_t g_selfmod_pc, g_selfmod_addr, g_selfmod_size, g_blacklisted;

// Shadow state the dispatcher tests.
extern uint32_t g_diff_mode;
extern uint32_t g_in_shadow;

inline void valid_dec() {
    if (g_count.valid > 0) g_count.valid--;
}

// A range the tier accepts: inside the 2 MiB RAM image, not empty.
inline bool range_ok(uint32_t start, uint32_t len) { return start < kRamSize && len != 0 && len <= kRamSize - start; }

// CRC-32 of a candidate's ranges in RAM, one running value over all.
inline uint32_t ranges_crc(const uint32_t *start, const uint32_t *len, int32_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (int32_t i = 0; i < n; i++) c = psx_crc32_update(c, g_psx_ram + start[i], len[i]);
    return ~c;
}

// Sum of the page write counters over the ranges (all checked at
// registration, so every page index is inside the table).
inline uint32_t ranges_gen(const uint32_t *start, const uint32_t *len, int32_t n) {
    uint32_t sum = 0;
    for (int32_t i = 0; i < n; i++) {
        const uint32_t last = (start[i] + len[i] - 1) >> 12;
        for (uint32_t pg = start[i] >> 12; pg <= last; pg++) sum += g_psx_page_write_counts[pg];
    }
    return sum;
}

// Appends a registered candidate: hash insert (newest wins), chain, the
// CPS page index. Returns its index, -1 when the table is full.
int32_t add_candidate(const OverlayCandidate &c);
// A candidate's CRC and write sum now.
uint32_t candidate_crc(const OverlayCandidate &c);

// Ends a shadow run a long jump cut short: in-shadow off, native execution
// and the gate's suppress flag as the run found them.
void shadow_end_cut_short();
// Every gate check of native code: the shadow run's native half counts them
// and is ended by a long jump when they pass its bound.
void shadow_gate_tick();
// Whether the loader recorded this library path already.
bool overlay_loader_is_loaded(const char *path);

// The "sljit" backend's operation table (the JIT's own file hands it out).
const OverlayBackendOps *sljit_ops();

// A bounded JSON writer: appends whole pieces only, so the text it keeps
// can always be closed; too small a buffer gives length 0.
struct JsonOut {
    char *buf;
    int32_t size;
    int32_t len = 0;
    bool failed = false;
    JsonOut(char *b, int32_t s) : buf(b), size(s > 0 && b ? s : 0) {
        if (size) buf[0] = 0;
    }
    int32_t room() const { return size - len; }
    // Appends when the piece leaves reserve bytes (for the closing text and
    // its terminator); else nothing and false.
    bool add(int32_t reserve, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
    // The closing text, or length 0 when even that did not fit.
    int32_t finish(const char *close);
};

}  // namespace overlay_tier
