/* Root counters: three 16-bit timers at 0x1F801100-0x1F80112F raising
 * interrupt lines 4, 5 and 6. Stepped only by the cycle scheduler. */
#ifndef CORVANE_CORE_TIMERS_H
#define CORVANE_CORE_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_TIMER_COUNT 3
/* Snapshot section: values, modes, targets, irq states, remainders; byte 6
 * holds the spent one-shot flags (bit i for counter i). */
#define PSX_TIMER_SNAPSHOT_SIZE 52u

uint32_t psx_timer_read(uint32_t p);
void psx_timer_write(uint32_t p, uint32_t value);

/* Device event protocol: tick, and cycles to the next interrupt of the
 * counters selected by mask bits 4-6 (0xFFFFFFFF for none). */
void psx_timer_advance(uint32_t cycles);
uint32_t psx_timer_cycles_to_next_event(uint32_t mask);

void psx_timer_reset(void);

/* Whole-state copies for snapshots and the debug port's dump. Null arrays
 * are skipped. A restore re-arms every one-shot counter. */
void psx_timer_save(uint16_t values[3], uint32_t modes[3], uint16_t targets[3],
                    uint32_t irq_states[3], uint32_t remainders[3]);
void psx_timer_restore(const uint16_t values[3], const uint32_t modes[3], const uint16_t targets[3],
                       const uint32_t irq_states[3], const uint32_t remainders[3]);

/* Snapshot section trio: a restore of any other size returns 0 and changes nothing. */
uint32_t psx_timer_snapshot_size(void);
void psx_timer_snapshot_save(uint8_t *out);
int psx_timer_snapshot_restore(const uint8_t *data, uint32_t size);

/* For the watchdog (any thread): each out-parameter may be null; i outside 0-2 gives nothing. */
void psx_timer_peek(uint32_t i, uint16_t *value, uint16_t *target, uint32_t *mode, uint64_t *irq_count);

#ifdef __cplusplus
}
#endif

#endif
