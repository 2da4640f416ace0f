/* Other-edition backdrop reveal: draws the tile columns just outside the 4:3
 * area into the margins of a native-wide canvas, from the tile maps of that
 * edition's memory layout. Off unless the debug port switches it on. */
#ifndef CORVANE_GPU_REVEAL_H
#define CORVANE_GPU_REVEAL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Switches: each stores !!on and returns it. */
int32_t psx_ws_zeph9_reveal_set_enabled(int32_t on);
/* Stored and reported only. */
int32_t psx_ws_zeph9_reveal_set_reloc(int32_t on);
int32_t psx_ws_zeph9_freshfix_set_enabled(int32_t on);
int32_t psx_ws_zeph9_reveal_enabled(void);
int32_t psx_ws_zeph9_freshfix_enabled(void);

/* 1 when the reveal is on, native-wide runs unsuppressed on a display of
 * 384 pixels or less, and there is a margin. */
int32_t psx_ws_zeph9_reveal_active(void);
/* Valid CLUT cache entries (0 without a cache). */
int32_t psx_ws_zeph9_reveal_clut_cached(void);
/* Tiles drawn by the last pass, and the passes made. */
int64_t psx_ws_zeph9_reveal_last_emit_tiles(void);
int64_t psx_ws_zeph9_reveal_emit_calls(void);
/* Columns refilled by the last refresh (reported only). */
int64_t psx_ws_zeph9_freshfix_last_refill_cols(void);

/* The reveal pass after a fill of a displayed buffer at (x, y). */
void psx_ws_zeph9_reveal_draw(int32_t x, int32_t y);
/* A textured 16x16 sprite (command words 0 and 2) about to be drawn: its
 * CLUT may be remembered for the reveal. */
void psx_ws_zeph9_reveal_note_sprite(uint32_t word0, uint32_t word2);
/* Compares the guest tile maps with their block sources: returns the
 * halfwords compared, the differing ones in *mismatches (when given). */
int32_t psx_ws_zeph9_freshfix_validate(int32_t *mismatches);

#ifdef __cplusplus
}
#endif

#endif
