/* Host frame counter, stamped into trace records. */
#ifndef CORVANE_FRONTEND_FRAME_H
#define CORVANE_FRONTEND_FRAME_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_psx_frame_count;

#ifdef __cplusplus
}
#endif

#endif
