/* Geometry transformation engine (coprocessor 2). The register moves and the
 * command entry are declared in core/psx_core.h, beside the other entry points
 * of translated code; this header adds the knobs and counters the front end,
 * the widescreen code and the debug port use. */
#ifndef CORVANE_CORE_GTE_H
#define CORVANE_CORE_GTE_H

#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* FLAG bits the commands set. */
#define PSX_GTE_FLAG_MAC1_POS (1u << 30)
#define PSX_GTE_FLAG_MAC2_POS (1u << 29)
#define PSX_GTE_FLAG_MAC3_POS (1u << 28)
#define PSX_GTE_FLAG_MAC1_NEG (1u << 27)
#define PSX_GTE_FLAG_MAC2_NEG (1u << 26)
#define PSX_GTE_FLAG_MAC3_NEG (1u << 25)
#define PSX_GTE_FLAG_IR1 (1u << 24)
#define PSX_GTE_FLAG_IR2 (1u << 23)
#define PSX_GTE_FLAG_IR3 (1u << 22)
#define PSX_GTE_FLAG_COLOR_R (1u << 21)
#define PSX_GTE_FLAG_COLOR_G (1u << 20)
#define PSX_GTE_FLAG_COLOR_B (1u << 19)
#define PSX_GTE_FLAG_SZ3_OTZ (1u << 18)
#define PSX_GTE_FLAG_DIVIDE (1u << 17)
#define PSX_GTE_FLAG_MAC0_POS (1u << 16)
#define PSX_GTE_FLAG_MAC0_NEG (1u << 15)
#define PSX_GTE_FLAG_SX2 (1u << 14)
#define PSX_GTE_FLAG_SY2 (1u << 13)
#define PSX_GTE_FLAG_IR0 (1u << 12)
#define PSX_GTE_FLAG_ERROR (1u << 31)
/* The bits that also set the error summary bit 31. */
#define PSX_GTE_FLAG_ERROR_MASK 0x7F87E000u

/* Commands executed since start-up. */
extern uint64_t g_psx_gte_command_count;
/* Frame of the latest RTPS/RTPT; starts 1000 frames in the past. */
extern uint64_t g_psx_gte_last_rtp_frame;
/* Division seed table, built the first time a division needs it. */
extern uint8_t g_psx_gte_unr_table[257];
/* Widescreen X scale of perspective projection (1/1 = off). */
extern int32_t g_psx_gte_ws_num;
extern int32_t g_psx_gte_ws_den;
/* Far-Z gate: with the gate on, only projections nearer than this are scaled. */
extern int32_t g_psx_gte_far_z;
extern int32_t g_psx_gte_far_gate;

uint64_t psx_gte_command_count(void);
/* Nonzero when a perspective transform ran within the last n frames. */
int32_t psx_gte_recent_frame(uint32_t n);

/* Sets the X scale for a display of width:height; 0 or less in either gives 1/1. */
void psx_gte_set_aspect(int32_t width, int32_t height);
void psx_gte_set_far_threshold(int32_t z);
int32_t psx_gte_far_threshold(void);
/* Reads and resets the gate's statistics (SZ3 range, gated and far counts);
 * any output may be null; the minimum reads 0 when nothing was gated. */
void psx_gte_far_stats(int32_t *min_out, int32_t *max_out, uint64_t *count_out, uint64_t *far_out);
void psx_gte_set_far_gate(int32_t on);

#ifdef __cplusplus
}
#endif

#endif
