/* Parity trace: last writers of the watched guest words. */
#ifndef CORVANE_DIAGNOSTICS_PARITY_H
#define CORVANE_DIAGNOSTICS_PARITY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_parity_watch_write(uint32_t p, uint32_t bytes, uint32_t pc);

#ifdef __cplusplus
}
#endif

#endif
