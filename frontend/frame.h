/* Host frame counter, stamped into trace records. */
#ifndef CORVANE_FRONTEND_FRAME_H
#define CORVANE_FRONTEND_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_psx_frame_count;

/* The frame callback's host-stack profile as JSON into buf (size at least
 * 100); returns its length. */
int32_t psx_frontend_stack_profile_json(char *buf, int32_t size);

#ifdef __cplusplus
}
#endif

#endif
