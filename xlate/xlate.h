/* In-game text translation: the hooks the runtime calls. */
#ifndef CORVANE_XLATE_XLATE_H
#define CORVANE_XLATE_XLATE_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called after every completed CPU-to-VRAM upload with its rectangle
 * (w 1..1024, h 1..512); applies the VRAM patches inside it and returns how
 * many were applied. */
int32_t psx_xlate_on_vram_upload(int32_t x, int32_t y, int32_t w, int32_t h);

/* Called first at every dispatched function entry: may rewrite guest strings
 * that a0..a3 point at before the function sees them. */
void psx_xlate_on_call(CpuContext *ctx, uint32_t address);

/* Text translation set-up; stand-ins until translation lands. */
void psx_xlate_init(const char *base_dir, const char *language);
void psx_xlate_set_language(const char *language);

#ifdef __cplusplus
}
#endif

#endif
