/* Frame timing: per host frame, when input was polled, pacing ended and the
 * present began and ended. */
#ifndef CORVANE_DIAGNOSTICS_LATENCY_H
#define CORVANE_DIAGNOSTICS_LATENCY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A new frame record, its input stamped now. */
void psx_latency_frame_begin(void);
/* Input stamped again, after a late poll. */
void psx_latency_stamp_input(void);
/* Point 1 paced, 2 present begun, 3 present ended. */
void psx_latency_stamp(int32_t point);
void psx_latency_set_backend(const char *name);
void psx_latency_set_present_mode(int32_t mode);

#ifdef __cplusplus
}
#endif

#endif
