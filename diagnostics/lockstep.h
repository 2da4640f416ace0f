/* Compiled-versus-interpreted lockstep: memory operations recorded and replayed. */
#ifndef CORVANE_DIAGNOSTICS_LOCKSTEP_H
#define CORVANE_DIAGNOSTICS_LOCKSTEP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

extern int32_t g_psx_lockstep_mode;      /* 0 off, 1 record, 2 replay */
extern int32_t g_psx_hook_bypass_depth;
extern int32_t g_psx_lockstep_replaying;

uint32_t psx_lockstep_load(uint32_t address, uint32_t bytes, uint32_t value);
void psx_lockstep_store(uint32_t address, uint32_t bytes, uint32_t value);

#ifdef __cplusplus
}
#endif

#endif
