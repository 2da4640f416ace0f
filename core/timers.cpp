// Root counters.
//
// A counter advances in whole jumps to its next target or overflow, never
// tick by tick, so a long slice costs a few loop turns. No counter runs on its
// own clock: the scheduler ends its slices on the events that
// psx_timer_cycles_to_next_event predicts, so an interrupt is raised at the
// exact cycle of its event whatever the charge sizes.
//
// Value, target, mode and the event counts are read by the watchdog thread
// without a lock; they are stored and loaded with relaxed atomics.
#include "core/timers.h"

#include <cstring>

#include "core/env_switch.h"
#include "core/irq.h"

namespace {

constexpr uint32_t kBase = 0x1F801100;
constexpr uint32_t kEnd = 0x1F80112F;

constexpr uint32_t kResetOnTarget = 1u << 3;
constexpr uint32_t kIrqOnTarget = 1u << 4;
constexpr uint32_t kIrqOnOverflow = 1u << 5;
constexpr uint32_t kRepeat = 1u << 6;
constexpr uint32_t kToggle = 1u << 7;
constexpr uint32_t kClockSource = 1u << 8;   // counters 0 and 1
constexpr uint32_t kDiv8 = 1u << 9;          // counter 2
constexpr uint32_t kNoRequest = 1u << 10;    // 0 = interrupt requested
constexpr uint32_t kReachedTarget = 1u << 11;
constexpr uint32_t kReachedOverflow = 1u << 12;
constexpr uint32_t kModeBits = 0x1FFFu;

constexpr uint32_t kDotClockDiv = 5;
constexpr uint32_t kHblankCycles = 2146;
constexpr uint32_t kLines[PSX_TIMER_COUNT] = {PSX_IRQ_TIMER0, PSX_IRQ_TIMER1, PSX_IRQ_TIMER2};

struct RootCounter {
    uint16_t value;
    uint32_t mode;
    uint16_t target;
    uint32_t irq_state;
};

RootCounter g_counters[PSX_TIMER_COUNT];
uint32_t g_remainders[PSX_TIMER_COUNT];
// One-shot counters that have interrupted: no further interrupt until the
// mode is written again. The mode's enable bits stay as written.
uint8_t g_oneshot_done[PSX_TIMER_COUNT];
uint64_t g_irq_counts[PSX_TIMER_COUNT];


inline void set_mode(RootCounter &c, uint32_t mode) { psx_rstore(c.mode, mode); }
inline void set_value(RootCounter &c, uint32_t v) { psx_rstore(c.value, (uint16_t)v); }

// Cycles of guest time per tick of counter i in its current mode.
inline uint32_t cycles_per_tick(uint32_t i, uint32_t mode) {
    if (i == 0 && (mode & kClockSource)) return kDotClockDiv;
    if (i == 1 && (mode & kClockSource)) return kHblankCycles;
    if (i == 2 && (mode & kDiv8)) return 8;
    return 1;
}

void psx_timer_fire_irq(uint32_t i) {
    RootCounter &c = g_counters[i];
    if (g_oneshot_done[i]) return;
    psx_rstore(g_irq_counts[i], psx_rload(g_irq_counts[i]) + 1);
    uint32_t mode = c.mode;
    if (mode & kToggle) {
        c.irq_state ^= 1u;
        if (c.irq_state == 1) {
            set_mode(c, mode & ~kNoRequest);
            psx_irq_raise(kLines[i], i);
        } else {
            set_mode(c, mode | kNoRequest);
        }
    } else {
        // Pulse: the request line drops for the raise and comes back at once.
        set_mode(c, mode & ~kNoRequest);
        psx_irq_raise(kLines[i], i);
        set_mode(c, c.mode | kNoRequest);
    }
    if (!(c.mode & kRepeat)) g_oneshot_done[i] = 1;
}

void psx_timer_count(uint32_t i, uint64_t ticks) {
    RootCounter &c = g_counters[i];
    while (ticks > 0) {
        const uint32_t v = c.value;
        const uint32_t to_overflow = 0x10000u - v;
        uint32_t to_target = ((uint32_t)c.target - v) & 0xFFFFu;
        // A counter standing on its target reaches it again only after a full turn.
        if (to_target == 0) to_target = 0x10000u;
        uint64_t step = ticks;
        if (step > to_target) step = to_target;
        if (step > to_overflow) step = to_overflow;
        set_value(c, (v + (uint32_t)step) & 0xFFFFu);
        ticks -= step;
        if (step == to_target) {
            set_mode(c, c.mode | kReachedTarget);
            if (c.mode & kIrqOnTarget) psx_timer_fire_irq(i);
            if (c.mode & kResetOnTarget) set_value(c, 0);
        }
        if (v + step == 0x10000u) {
            set_mode(c, c.mode | kReachedOverflow);
            if (c.mode & kIrqOnOverflow) psx_timer_fire_irq(i);
        }
    }
}

// Adds cycles to a prescaler remainder and returns the whole ticks it yields.
inline uint64_t prescale(uint32_t &rem, uint32_t cycles, uint32_t div) {
    uint64_t sum = (uint64_t)rem + cycles;
    rem = (uint32_t)(sum % div);
    return sum / div;
}

inline void put16(uint8_t *p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void put32(uint8_t *p, uint32_t v) {
    for (int k = 0; k < 4; k++) p[k] = (uint8_t)(v >> (8 * k));
}
inline uint16_t get16(const uint8_t *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline uint32_t get32(const uint8_t *p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

}  // namespace

uint32_t psx_timer_read(uint32_t p) {
    if (p < kBase || p > kEnd) return 0;
    RootCounter &c = g_counters[(p - kBase) >> 4];
    switch (p & 0xF) {
    case 0: return c.value;
    case 4: {
        uint32_t mode = c.mode;
        set_mode(c, mode & ~(kReachedTarget | kReachedOverflow));
        return mode;
    }
    case 8: return c.target;
    default: return 0;
    }
}

void psx_timer_write(uint32_t p, uint32_t value) {
    if (p < kBase || p > kEnd) return;
    const uint32_t i = (p - kBase) >> 4;
    RootCounter &c = g_counters[i];
    switch (p & 0xF) {
    case 0: set_value(c, value & 0xFFFFu); break;
    case 4:
        // The reached bits are cleared by reading the mode, not by writing it.
        set_mode(c, (value & 0x3FFu) | kNoRequest | (c.mode & (kReachedTarget | kReachedOverflow)));
        g_oneshot_done[i] = 0;
        set_value(c, 0);
        g_remainders[i] = 0;
        c.irq_state = 0;
        break;
    case 8: psx_rstore(c.target, (uint16_t)value); break;
    default: break;
    }
}

void psx_timer_advance(uint32_t cycles) {
    if (cycles == 0) return;
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        const uint32_t div = cycles_per_tick(i, g_counters[i].mode);
        const uint64_t ticks = div == 1 ? cycles : prescale(g_remainders[i], cycles, div);
        if (ticks) psx_timer_count(i, ticks);
    }
}

uint32_t psx_timer_cycles_to_next_event(uint32_t mask) {
    uint32_t best = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        if (!(mask & (1u << kLines[i]))) continue;
        const RootCounter &c = g_counters[i];
        if (!(c.mode & (kIrqOnTarget | kIrqOnOverflow)) || g_oneshot_done[i]) continue;
        const uint32_t to_overflow = 0x10000u - c.value;
        uint32_t ticks;
        if (c.mode & kIrqOnTarget) {
            ticks = ((uint32_t)c.target - c.value) & 0xFFFFu;
            if (ticks == 0) ticks = 0x10000u;
            if ((c.mode & kIrqOnOverflow) && to_overflow < ticks) ticks = to_overflow;
        } else {
            ticks = to_overflow;
        }
        uint64_t cycles = (uint64_t)ticks * cycles_per_tick(i, c.mode);
        cycles = cycles > g_remainders[i] ? cycles - g_remainders[i] : 0;
        if (cycles < best) best = (uint32_t)cycles;
    }
    return best;
}

void psx_timer_reset(void) {
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        set_value(g_counters[i], 0);
        set_mode(g_counters[i], 0);
        psx_rstore(g_counters[i].target, (uint16_t)0);
        g_counters[i].irq_state = 0;
        g_remainders[i] = 0;
        g_oneshot_done[i] = 0;
    }
}

void psx_timer_save(uint16_t values[3], uint32_t modes[3], uint16_t targets[3],
                    uint32_t irq_states[3], uint32_t remainders[3]) {
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        if (values) values[i] = g_counters[i].value;
        if (modes) modes[i] = g_counters[i].mode;
        if (targets) targets[i] = g_counters[i].target;
        if (irq_states) irq_states[i] = g_counters[i].irq_state;
        if (remainders) remainders[i] = g_remainders[i];
    }
}

void psx_timer_restore(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                       const uint32_t irq_states[3], const uint32_t remainders[3]) {
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        if (values) set_value(g_counters[i], values[i]);
        if (modes) set_mode(g_counters[i], modes[i]);
        if (targets) psx_rstore(g_counters[i].target, targets[i]);
        if (irq_states) g_counters[i].irq_state = irq_states[i];
        if (remainders) g_remainders[i] = remainders[i];
        g_oneshot_done[i] = 0;
    }
}

uint32_t psx_timer_snapshot_size(void) { return PSX_TIMER_SNAPSHOT_SIZE; }

void psx_timer_snapshot_save(uint8_t *out) {
    if (!out) return;
    std::memset(out, 0, PSX_TIMER_SNAPSHOT_SIZE);
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        // Byte 6, after the values: bit i says counter i's one shot is spent.
        out[6] |= (uint8_t)(g_oneshot_done[i] << i);
        put16(out + 0 + 2 * i, g_counters[i].value);
        put32(out + 8 + 4 * i, g_counters[i].mode);
        put16(out + 20 + 2 * i, g_counters[i].target);
        put32(out + 28 + 4 * i, g_counters[i].irq_state);
        put32(out + 40 + 4 * i, g_remainders[i]);
    }
}

int psx_timer_snapshot_restore(const uint8_t *data, uint32_t size) {
    if (!data || size != PSX_TIMER_SNAPSHOT_SIZE) return 0;
    uint16_t values[3], targets[3];
    uint32_t modes[3], states[3], rems[3];
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) {
        values[i] = get16(data + 0 + 2 * i);
        modes[i] = get32(data + 8 + 4 * i);
        targets[i] = get16(data + 20 + 2 * i);
        states[i] = get32(data + 28 + 4 * i);
        rems[i] = get32(data + 40 + 4 * i);
        // State no counter can be in: an interrupt toggle other than 0/1
        // would silence the counter for good, a remainder of a whole tick or
        // more would fire a burst of interrupts, and the mode has 13 bits.
        if (states[i] > 1 || rems[i] >= cycles_per_tick(i, modes[i]) || (modes[i] & ~kModeBits) != 0) return 0;
    }
    psx_timer_restore(values, modes, targets, states, rems);
    for (uint32_t i = 0; i < PSX_TIMER_COUNT; i++) g_oneshot_done[i] = (data[6] >> i) & 1u;
    return 1;
}

void psx_timer_peek(uint32_t i, uint16_t *value, uint16_t *target, uint32_t *mode, uint64_t *irq_count) {
    if (i >= PSX_TIMER_COUNT) return;
    if (value) *value = psx_rload(g_counters[i].value);
    if (target) *target = psx_rload(g_counters[i].target);
    if (mode) *mode = psx_rload(g_counters[i].mode);
    if (irq_count) *irq_count = psx_rload(g_irq_counts[i]);
}
