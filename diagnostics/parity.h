/* Parity trace: last writers of the watched guest words. */
#ifndef CORVANE_DIAGNOSTICS_PARITY_H
#define CORVANE_DIAGNOSTICS_PARITY_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

void psx_parity_watch_write(uint32_t p, uint32_t bytes, uint32_t pc);

/* Reads the 32-bit guest word at address for a parity record. */
typedef uint32_t (*ParityReadFn)(CpuContext *ctx, uint32_t address);

/* Nonzero while the parity trace is armed. */
int32_t psx_parity_armed(void);
/* Appends one event; kind 0 is a function entry, 3 a deterministic
 * ChangeThread. */
void psx_parity_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target, ParityReadFn reader,
                       CpuContext *ctx);

/* Parity trace set-up; stand-ins. */
void psx_parity_configure(uint32_t tcb, uint32_t trigger, uint32_t pc_offset, uint32_t status_offset,
                          const uint32_t *watch, int32_t count);
void psx_parity_set_armed(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
