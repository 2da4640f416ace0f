/* One walk over a window of a trace ring, for every dump that lists ring
 * records (the debug port's commands and the freeze dump's sections). A ring
 * holds `capacity` slots; record `seq` lies at a slot that follows from the
 * slot of the window's first (or last) record. The walk visits the window
 * oldest first or newest first, optionally skips slots whose stored sequence
 * number is not the one wanted (empty or overwritten), and stops after
 * `count` taken records or when the visitor says stop. No allocation, no
 * stdio: the freeze dump's handlers use it too. */
#ifndef CORVANE_DIAGNOSTICS_RING_WALK_H
#define CORVANE_DIAGNOSTICS_RING_WALK_H

#include <stdint.h>

#ifdef __cplusplus

struct PsxRingWalk {
    uint64_t capacity = 0;         // slots in the ring
    uint64_t lo = 0, hi = 0;       // sequence window [lo, hi)
    bool newest = false;           // hi - 1 down to lo
    uint64_t count = UINT64_MAX;   // records to take at most
    bool check_seq = false;        // a slot counts only when its stored seq is the wanted one
    // Slot of seq lo (oldest-first walks) and of seq hi - 1 (newest-first);
    // -1: seq mod capacity. Rings with a separate write position set them.
    int64_t slot_lo = -1;
    int64_t slot_last = -1;
};

// Oldest sequence number still held: total - capacity, or 0.
inline uint64_t psx_ring_oldest(uint64_t total, uint64_t capacity) {
    return total > capacity ? total - capacity : 0;
}
// min(total, capacity).
inline uint64_t psx_ring_available(uint64_t total, uint64_t capacity) {
    return total < capacity ? total : capacity;
}
// v clamped into [lo, hi].
inline uint64_t psx_ring_clamp(uint64_t v, uint64_t lo, uint64_t hi) {
    return v < lo ? lo : (v > hi ? hi : v);
}

namespace psx_ring_detail {
template <class R>
inline auto stored_seq(const R &r, int) -> decltype((uint64_t)r.seq) {
    return (uint64_t)r.seq;
}
// Records without a sequence number never match a check.
template <class R>
inline uint64_t stored_seq(const R &, long) {
    return UINT64_MAX;
}
}  // namespace psx_ring_detail

/* visit(const R &record, uint64_t seq) answers 1 (taken), 0 (skipped) or -1
 * (stop: the text is full). Returns the number taken. */
template <class R, class Visit>
uint64_t psx_ring_walk(const R *ring, const PsxRingWalk &w, Visit &&visit) {
    if (!ring || !w.capacity || w.lo >= w.hi || !w.count) return 0;
    const uint64_t n = w.hi - w.lo, cap = w.capacity;
    const bool pow2 = (cap & (cap - 1)) == 0;
    auto wrap = [&](uint64_t s) { return pow2 ? (s & (cap - 1)) : (s % cap); };
    // Slots relative to a base, so the modulo never sees a negative value.
    uint64_t base;
    if (w.newest && w.slot_last >= 0)
        base = wrap((uint64_t)w.slot_last + cap - wrap(n - 1));
    else if (w.slot_lo >= 0)
        base = wrap((uint64_t)w.slot_lo);
    else
        base = wrap(w.lo);
    uint64_t taken = 0;
    for (uint64_t i = 0; i < n && taken < w.count; i++) {
        const uint64_t off = w.newest ? n - 1 - i : i;
        const uint64_t seq = w.lo + off;
        const R &r = ring[wrap(base + wrap(off))];
        if (w.check_seq && psx_ring_detail::stored_seq(r, 0) != seq) continue;
        const int v = visit(r, seq);
        if (v < 0) break;
        if (v > 0) taken++;
    }
    return taken;
}

#endif

#endif
