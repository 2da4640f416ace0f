/* Watchdog hooks the emulation thread calls: the starvation check and pc
 * sample paced by charged cycles, and the heartbeat stamp. */
#ifndef CORVANE_DIAGNOSTICS_WATCHDOG_H
#define CORVANE_DIAGNOSTICS_WATCHDOG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Every 65536 charged cycles. */
void psx_watchdog_starvation_check(void);
/* Every 1048576 charged cycles. */
void psx_watchdog_pc_sample(void);
/* Stamps the heartbeat with the host's time in microseconds; returns the stamp. */
uint64_t psx_watchdog_heartbeat(void);
/* One serial-port event with the port's full state, for the starvation ring. */
void psx_watchdog_sio_record(uint32_t kind, uint8_t tx, uint8_t rx, uint32_t ctrl, uint32_t stat, uint32_t shift_act,
                             int32_t shift_rem, uint32_t buf, uint32_t ack_pend, int32_t ack_rem, uint32_t owner,
                             uint32_t bbidx, uint32_t dev, uint32_t mc, uint32_t pad, uint32_t slot, uint32_t gact);
/* The fatal path's freeze dump (kind "fatal"), written at most once. The
 * argument is ignored. */
void psx_watchdog_fatal_dump(void *unused);
/* The real-time signal the watchdog samples the main thread's stack with;
 * the crash handlers block it. */
int psx_watchdog_sample_signal(void);

/* Starts the freeze watchdog thread; stand-in, starts nothing. */
void psx_watchdog_start(const char *name);

#ifdef __cplusplus
}
#endif

#endif
