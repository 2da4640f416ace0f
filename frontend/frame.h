/* The per-frame host callback and its pieces: the frame and stack counters,
 * events and hot keys, turbo loads, movie skip, the frame-skip gates, the
 * widescreen switch at game entry and the present. */
#ifndef CORVANE_FRONTEND_FRAME_H
#define CORVANE_FRONTEND_FRAME_H

#include <stdint.h>

#include "gpu/gpu.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint64_t g_psx_frame_count;

/* Read by the freeze watchdog's thread: relaxed atomic stores here. */
extern uint32_t g_psx_present_slow_count;
extern int32_t g_psx_present_vsync_disabled;

typedef struct StackSample {
    uint32_t frame;
    uint32_t kb;
} StackSample;
#define PSX_STACK_RING 512
#define PSX_STACK_STRIDE 128
extern uint32_t g_psx_stack_now_frame, g_psx_stack_now_kb, g_psx_stack_max_kb;
extern StackSample g_psx_stack_ring[PSX_STACK_RING];
extern uint32_t g_psx_stack_ring_count;

extern uint64_t g_psx_turbo_frames;
extern int32_t g_psx_tab_skip_phase, g_psx_turbo_skip_phase, g_psx_fmv_skip_phase;
extern int32_t g_psx_turbo_load_frames;
extern uint32_t g_psx_fmv_last_decode_count;
extern int32_t g_psx_fmv_hold;
extern uint8_t g_psx_blank_presented;

/* The frame period the limiter holds: 1000 / 59.94 ms. */
#define PSX_FRAME_PERIOD_MS 16.683350016683352

/* The frame's host stack use (KiB): current, maximum, and every 128th frame
 * into the ring. Takes the frame number f already counted. */
void psx_frontend_stack_sample(uint64_t f, uint32_t used_kb);
/* The frame callback's host-stack profile as JSON into buf (size at least
 * 100); returns its length. */
int32_t psx_frontend_stack_profile_json(char *buf, int32_t size);

/* One SDL event: quit, controller hot-plug, save-state and fullscreen keys. */
union SDL_Event;
void psx_frontend_handle_event(const union SDL_Event *ev);
/* Every pending SDL event through psx_frontend_handle_event. */
void psx_frontend_pump_events(void);

/* Turbo loads: loading is "game entered and a disc load active"; returns 1
 * from the 20th consecutive loading frame on. */
int32_t psx_frontend_turbo_step(int32_t loading);
/* Movie detection from the MDEC decode count and the XA state; 1 for a
 * movie frame, which stays one for 4 calls after the last new decode. */
int32_t psx_frontend_movie_detect(uint32_t decode_count, int32_t xa_active);
/* A movie frame's actions: end the movie (or press Start) and mute. */
void psx_frontend_movie_skip(void);
/* The three 1-in-30 gates; 1 when this frame goes on to pace and present. */
int32_t psx_frontend_frame_gates(int32_t tab_held, int32_t boot_or_turbo, int32_t movie);

/* The displayed frame into dst (dst_w x dst_h pixels): the wide canvas when
 * wide is set and its frame fits, else the display at its own width, scaled
 * read-out above scale 1. The frame's size goes to out_w and out_h. Returns
 * 1 when the wide frame was composed, 0 for the display at its own width. */
int32_t psx_frontend_compose_frame(const DisplayInfo *info, int32_t wide, int32_t w, uint32_t *dst, int32_t dst_w,
                                int32_t dst_h, int32_t scale, int32_t *out_w, int32_t *out_h);
/* Shows the displayed area (or a blank frame once) on the window. */
void psx_frontend_present(void);

void psx_frontend_get_fmv_skip(int32_t *auto_skip, uint32_t *table, uint32_t *movie_id, const char **config_path);
void psx_frontend_set_native_wide(int32_t on);
int32_t psx_frontend_get_native_wide(void);

/* Every counter, phase and ring of the callback back to its start. */
void psx_frontend_frame_reset(void);

#ifdef __cplusplus
}
#endif

#endif
