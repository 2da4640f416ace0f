/* Widescreen adaptation: the queries and hooks other components use. */
#ifndef CORVANE_GPU_WIDESCREEN_H
#define CORVANE_GPU_WIDESCREEN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_WS_MAX_X_SITES 16
#define PSX_WS_BACKDROP_RING 512

typedef struct WsBackdropEntry {
    uint32_t f;
    uint32_t pc;
    int32_t o;
    int32_t fin;
    uint32_t base;
    uint32_t dl;
    int32_t k;
    int32_t wc;
    int32_t ext;
    int32_t cam;
    int32_t cnt;
} WsBackdropEntry;

#define PSX_WS_TAG_SLOTS 4096

typedef struct WsTagEntry {
    uint32_t key; /* RAM address from a0 at the tagged function's entry; 0 empty */
    uint32_t frame;
    int32_t anchor;
} WsTagEntry;

typedef struct WsStatus {
    int32_t configured;
    int32_t active;
    int32_t game_mode;
    int32_t present_native_43;
    int32_t x_margin;
    int32_t squash_den;
    int32_t squash_num;
    int32_t mode;
    int32_t nw_extra;
    uint64_t cur_frame;
    int32_t last_tag_frame;
} WsStatus;

typedef struct CpuContext CpuContext;

extern int32_t g_psx_ws_aspect_w, g_psx_ws_aspect_h;
extern uint32_t g_psx_ws_sprite_anchor_addr;
extern int32_t g_psx_ws_hud_squash;
extern int32_t g_psx_ws_full_2d;
extern int32_t g_psx_ws_margin_override;
extern uint64_t g_psx_ws_last_tag_frame;
extern WsTagEntry g_psx_ws_tags[PSX_WS_TAG_SLOTS];
/* Debug stretch knobs and counters. */
extern int32_t g_psx_ws_dbg_mode;
extern uint32_t g_psx_ws_dbg_lo, g_psx_ws_dbg_hi;
extern uint16_t g_psx_ws_dbg_clut;
extern uint32_t g_psx_ws_dbg_matched, g_psx_ws_dbg_matched_tagged;
extern uint32_t g_psx_ws_src_lo, g_psx_ws_src_hi;

/* 0 off, 1 X-squash, 2 native-wide. */
extern int32_t g_psx_ws_mode;
extern int32_t g_psx_ws_squash_num;
extern int32_t g_psx_ws_squash_den;
/* Below 0: whole row; 0: off; above 0: widen by that many columns. */
extern int32_t g_psx_ws_backdrop_margin;
/* Set by the interpreter before it widens a value itself (it records the event). */
extern int32_t g_psx_ws_hud_from_interp;
extern uint32_t g_psx_ws_bd_lo;
extern uint32_t g_psx_ws_bd_hi;
extern WsBackdropEntry g_psx_ws_backdrop_ring[PSX_WS_BACKDROP_RING];
extern uint32_t g_psx_ws_backdrop_seq;
/* Set by the GP0 executor when a shaded polygon runs; cleared when the frame
 * it belongs to (g_psx_ws_shaded_poly_frame) is no longer the current one. */
extern int32_t g_psx_ws_shaded_poly;
extern uint64_t g_psx_ws_shaded_poly_frame;

/* 1 when the current frame is shown at 4:3 although widescreen is configured. */
int32_t psx_ws_is_suppressed(void);
int32_t psx_ws_native_wide_active(void);
int32_t psx_ws_native_wide_active_for_interp(void);

void psx_ws_set_x_sites(const uint32_t *addresses, int32_t n);
int32_t psx_ws_is_x_site(uint32_t pc);
int16_t psx_ws_squash_x(int16_t x);
int32_t psx_ws_screen_x_test(int32_t x, uint32_t limit);
int32_t psx_ws_scan_screen_bounds(const uint32_t *words, uint32_t n);
int32_t psx_ws_backdrop_widen(int32_t value, int32_t right_edge, int32_t width_cols);
/* Native-wide margin per side in pixels; 0 unless native-wide is active. */
int32_t psx_ws_margin_pixels(void);
/* 1 and *anchor when the current GP0 command comes from a tagged sprite. */
int32_t psx_ws_tag_lookup(int32_t *anchor);
/* Squashes a sprite's X (before the draw offset) and returns the squashed
 * width of `size`; 0 when nothing changes. */
int32_t psx_ws_squash_sprite(int32_t *x, int32_t size);
void psx_ws_configure(int32_t aspect_w, int32_t aspect_h, uint32_t sprite_anchor_addr, int32_t hud_squash,
                      int32_t mode);
void psx_ws_set_full_2d(int32_t flag);
void psx_ws_set_margin_override(int32_t value);
/* The "PSX_WS_FORCE_2D" switch, read once. */
int32_t psx_ws_force_2d(void);
/* S(x, c): x squashed toward c by the ratio. */
int32_t psx_ws_squash_about(int32_t x, int32_t c);
int32_t psx_ws_x_margin(void);
int32_t psx_ws_native_wide_extra(void);
void psx_ws_sprite_tag(CpuContext *ctx);
/* Whether the current GP0 command counts as tagged; words is the command. */
int32_t psx_ws_prim_is_tagged(const uint32_t *words);
int32_t psx_ws_prim_is_tagged_alt(void);
void psx_ws_dbg_frame_counters(void);
void psx_ws_get_status(WsStatus *st);
int32_t psx_ws_backdrop_ring_json(char *buf, int32_t size);
void psx_ws_backdrop_ring_add(uint32_t pc, int32_t kind, int32_t wc, int32_t o, int32_t fin, int32_t ext,
                              int32_t cam, uint32_t cnt, uint32_t base, uint32_t dl);

#ifdef __cplusplus
}
#endif

#endif
