/* Other-edition backdrop reveal: draws the tile columns just outside the 4:3
 * area into the margins of a native-wide canvas. */
#ifndef CORVANE_GPU_REVEAL_H
#define CORVANE_GPU_REVEAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The reveal pass after a fill of a displayed buffer at (x, y). */
void psx_ws_zeph9_reveal_draw(int32_t x, int32_t y);
/* A textured 16x16 sprite (command words 0 and 2) about to be drawn: its
 * CLUT may be remembered for the reveal. */
void psx_ws_zeph9_reveal_note_sprite(uint32_t word0, uint32_t word2);

#ifdef __cplusplus
}
#endif

#endif
