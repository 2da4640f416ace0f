/* Device-event trace: one record per interrupt raise and per VBlank. */
#ifndef CORVANE_DIAGNOSTICS_DEVTRACE_H
#define CORVANE_DIAGNOSTICS_DEVTRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_devtrace_record(uint32_t line, uint32_t value);

/* Arms the device-event trace; stand-in. */
void psx_devtrace_set_armed(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
