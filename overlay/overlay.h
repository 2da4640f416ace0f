/* Native overlay tier: what the core calls. */
#ifndef CORVANE_OVERLAY_OVERLAY_H
#define CORVANE_OVERLAY_OVERLAY_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void psx_overlay_note_ram_write(uint32_t p, uint32_t width);

#ifdef __cplusplus
}
#endif

#endif
