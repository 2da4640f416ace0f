/* Root counters. */
#ifndef CORVANE_CORE_TIMERS_H
#define CORVANE_CORE_TIMERS_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

uint32_t psx_timer_read(uint32_t p);
void psx_timer_write(uint32_t p, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
