/* Frame timing: per host frame, when input was polled, pacing ended and the
 * present began and ended, in performance-counter ticks. */
#ifndef CORVANE_DIAGNOSTICS_LATENCY_H
#define CORVANE_DIAGNOSTICS_LATENCY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record n at slot n & (PSX_LATENCY_RING - 1). */
#define PSX_LATENCY_RING 4096u

typedef struct FrameTiming {
    uint64_t stamps[4]; /* 0 input, 1 paced, 2 swap_begin, 3 swap_end; 0 = not stamped */
    uint64_t seq;
} FrameTiming;

/* A new frame record, its input stamped now. */
void psx_latency_frame_begin(void);
/* Input stamped again, after a late poll. */
void psx_latency_stamp_input(void);
/* Point 1 paced, 2 present begun, 3 present ended; others are ignored, as is
 * a call before the first frame. */
void psx_latency_stamp(int32_t point);
/* At most 15 characters are kept; null is ignored. */
void psx_latency_set_backend(const char *name);
void psx_latency_set_present_mode(int32_t mode);

/* Frames begun so far, and record n when the ring still holds it (1) or 0. */
uint64_t psx_latency_count(void);
int32_t psx_latency_get(uint64_t n, FrameTiming *out);
/* Ticks per second of the stamps' clock. */
uint64_t psx_latency_frequency(void);

/* Per-stage statistics over the last n frames (n <= 0: 240) and the
 * per-frame timeline of the last n frames (n <= 0: 120), as JSON; return
 * the length, 0 for a null buffer or one too small for the head and tail. */
int32_t psx_latency_json(char *buf, size_t cap, int32_t n);
int32_t psx_latency_frames_json(char *buf, size_t cap, int32_t n);

/* The clock behind the stamps (a test seam): null restores SDL's counter. */
typedef uint64_t (*PsxLatencyClock)(void);
void psx_latency_set_clock(PsxLatencyClock now, uint64_t frequency);
/* Empties the ring and restores the backend name and present mode. */
void psx_latency_reset(void);

#ifdef __cplusplus
}
#endif

#endif
