/* 8-bit RGB PNG writer for the debug port's screenshots. */
#ifndef CORVANE_DIAGNOSTICS_PNG_H
#define CORVANE_DIAGNOSTICS_PNG_H

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Writes height rows of width x 3 bytes (R, G, B; rows top to bottom, packed)
 * as a PNG to f. 1 on success; 0 for an empty image, an image of more than
 * 2^30 bytes (nothing written), a failed encode, or a write, flush or stream
 * error. */
int32_t psx_png_write_rgb(FILE *f, const uint8_t *pixels, uint32_t width, uint32_t height);

#ifdef __cplusplus
}
#endif

#endif
