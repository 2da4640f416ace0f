/* Device-event trace: one record per interrupt raise and per VBlank. */
#ifndef CORVANE_DIAGNOSTICS_DEVTRACE_H
#define CORVANE_DIAGNOSTICS_DEVTRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Record n at slot n & (PSX_DEVTRACE_RING - 1). */
#define PSX_DEVTRACE_RING 0x100000u

typedef struct DevTraceEntry {
    uint64_t seq;
    uint64_t cycle;
    uint32_t frame;
    uint32_t irq;    /* interrupt line */
    uint32_t detail; /* the raiser's source value; 0 for VBlank */
} DevTraceEntry;

/* Nonzero while armed with its ring mapped (tested inline by the raisers). */
extern int32_t g_psx_devtrace_on;

void psx_devtrace_record(uint32_t line, uint32_t detail);
/* Maps the ring at the first arming. */
void psx_devtrace_set_armed(int32_t on);
int32_t psx_devtrace_armed(void);
uint64_t psx_devtrace_total(void);
void psx_devtrace_clear(void);
const char *psx_devtrace_kind_name(uint32_t line);
/* The newest min(total, ring, cap) records, oldest first; returns the count. */
uint32_t psx_devtrace_copy(DevTraceEntry *dst, uint32_t cap);

#ifdef __cplusplus
}
#endif

#endif
