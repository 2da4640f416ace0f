/* Input-to-photon latency stamps of the latest frame. */
#ifndef CORVANE_DIAGNOSTICS_LATENCY_H
#define CORVANE_DIAGNOSTICS_LATENCY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Records the performance counter as stamp `point` of the latest frame's
 * record: 1 the paced moment, 2 the start and 3 the end of the swap. */
void psx_latency_stamp(int32_t point);

#ifdef __cplusplus
}
#endif

#endif
