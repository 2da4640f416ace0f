/* Timed loads and the load-delay scoreboard. The timed loads and the
 * per-instruction step are entry points of translated code, declared in
 * core/psx_core.h.
 *
 * Switches, each read once:
 *   PSX_LOAD_DELAY  on unless it starts with "0"; off: LW/LH/LB only read.
 *   PSX_MMIO_WAIT   on unless it starts with "0"; off: I/O loads cost as any
 *                   other address.
 *   PSX_POLL_PROOF  extra cycles per RAM load (decimal; 0 or below: none). */
#ifndef CORVANE_CORE_LOAD_DELAY_H
#define CORVANE_CORE_LOAD_DELAY_H

#include "core/psx_core.h"

#endif
