/* Cycle scheduler. */
#ifndef CORVANE_CORE_SCHED_H
#define CORVANE_CORE_SCHED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_sched_sync(void);

#ifdef __cplusplus
}
#endif

#endif
