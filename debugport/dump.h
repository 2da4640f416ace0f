/* What the debug port's dump and arming commands share: the error reply,
 * checked hex and number arguments, a heap-built reply text, and the
 * record loop every ring dump runs inside psx_ring_walk. */
#ifndef CORVANE_DEBUGPORT_DUMP_H
#define CORVANE_DEBUGPORT_DUMP_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "debugport/request.h"
#include "debugport/rings.h"
#include "diagnostics/ring_walk.h"

namespace psx_dump {

inline void fail(int32_t id, const char *msg) {
    psx_debug_reply("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, msg);
}

inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

// An optional hex (or number) argument: false, after the "bad <key>" reply,
// when present but not a number; *v keeps its default when absent.
inline bool opt_arg(int32_t id, const char *line, const char *key, bool hex, uint32_t *v, bool *given = nullptr) {
    uint32_t x = 0;
    const int32_t r = hex ? psx_debug_arg_hex(line, key, &x) : psx_debug_arg_num(line, key, &x);
    if (given) *given = r > 0;
    if (r < 0) {
        char what[48];
        snprintf(what, sizeof what, "bad %s", key);
        fail(id, what);
        return false;
    }
    if (r > 0) *v = x;
    return true;
}

// A required hex argument: false after answering "missing <key>" or
// "bad <key>".
inline bool need_hex(int32_t id, const char *line, const char *key, uint32_t *out) {
    const int32_t r = psx_debug_arg_hex(line, key, out);
    if (r > 0) return true;
    char msg[48];
    snprintf(msg, sizeof msg, "%s %s", r == 0 ? "missing" : "bad", key);
    fail(id, msg);
    return false;
}

// The newest min(count, held) of `total` records, oldest first, on a ring
// whose slot is the seq modulo its capacity.
inline PsxRingWalk newest_walk(uint64_t total, uint64_t capacity, uint64_t count) {
    PsxRingWalk w;
    const uint64_t held = psx_ring_available(total, capacity);
    w.capacity = capacity;
    w.lo = total - (count < held ? count : held);
    w.hi = total;
    return w;
}

inline void reply_ok(int32_t id) { psx_debug_reply("{\"id\":%d,\"ok\":true}", id); }

// A ring's reset: its pages given back (zero), its total and write position
// (when it has one) 0, and "ok".
inline void reset_ring(int32_t id, void *ring, size_t bytes, uint64_t *total, uint32_t *index = nullptr) {
    *total = 0;
    if (index) *index = 0;
    psx_debug_ring_zero(ring, bytes);
    reply_ok(id);
}

// A heap-built reply: the head, records while they fit, the tail.
struct Text {
    char *buf = nullptr;
    size_t cap = 0, pos = 0;
    bool open(size_t bytes) {
        buf = (char *)malloc(bytes);
        cap = bytes;
        pos = 0;
        if (buf) buf[0] = '\0';
        return buf != nullptr;
    }
    void send() {
        psx_debug_reply_line_checked(buf);
        free(buf);
        buf = nullptr;
    }
};

/* The record loop of a dump into a Text: records that `keep(r, seq)` takes
 * are printed by `print(r, seq, sep)` (true when the record went in whole)
 * until the text reaches `limit` or a record does not fit. Returns the
 * number printed. */
template <class R, class Keep, class Print>
int32_t print_walk(const R *ring, const PsxRingWalk &w, const Text &t, size_t limit, Keep &&keep, Print &&print) {
    int32_t emitted = 0;
    psx_ring_walk(ring, w, [&](const R &r, uint64_t seq) {
        if (t.pos >= limit) return -1;
        if (!keep(r, seq)) return 0;
        if (!print(r, seq, emitted > 0)) return -1;
        emitted++;
        return 1;
    });
    return emitted;
}

/* The record loop of a dump sent piece by piece: each record kept is
 * printed by `print(buf, cap, pos, r, sep)` into its own piece; a record
 * that does not fit is passed over. The "," between records goes in the
 * record's piece (sep) or, with comma_apart, in a piece of its own. Returns
 * the number sent. */
template <class R, class Keep, class Print>
int32_t piece_walk(const R *ring, const PsxRingWalk &w, bool comma_apart, Keep &&keep, Print &&print) {
    int32_t emitted = 0;
    psx_ring_walk(ring, w, [&](const R &r, uint64_t seq) {
        if (!keep(r, seq)) return 0;
        char text[1024];
        size_t pos = 0;
        if (!print(text, sizeof text, &pos, r, !comma_apart && emitted > 0)) return 0;
        if (comma_apart && emitted) psx_debug_reply_line_checked(",");
        emitted++;
        psx_debug_reply_line_checked(text);
        return 1;
    });
    return emitted;
}

// A keep() that takes every record.
struct All {
    template <class R>
    bool operator()(const R &, uint64_t) const {
        return true;
    }
};

}  // namespace psx_dump

#endif
