/* The GPU: the GP0 command processor, the GP1 control port, GPUSTAT and
 * GPUREAD, the display registers with their read-out, the VBlank hook and the
 * GPU's snapshot section. */
#ifndef CORVANE_GPU_GPU_H
#define CORVANE_GPU_GPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_VRAM_WIDTH 1024
#define PSX_VRAM_HEIGHT 512

/* 1024 x 512 16-bit pixels, row stride 1024. */
extern uint16_t g_psx_vram[PSX_VRAM_WIDTH * PSX_VRAM_HEIGHT];

/* gp0_state values. */
#define PSX_GP0_IDLE 0u
#define PSX_GP0_COLLECTING 1u
#define PSX_GP0_UPLOAD 2u
#define PSX_GP0_POLYLINE_FLAT 3u
#define PSX_GP0_POLYLINE_SHADED 4u

#define PSX_GP0_CMD_WORDS 16

/* The GPU register file. The snapshot section stores these fields in this
 * order (with its own packed layout); backends and the widescreen code read
 * the command being executed and its source address. */
typedef struct GpuState {
    /* Drawing state (GP0 side). */
    uint32_t texpage_x;          /* 0..15, 64-pixel units */
    uint32_t texpage_y;          /* 0..1, 256-line units */
    uint32_t semi_transparency;  /* 0..3 */
    uint32_t texpage_colors;     /* 0..3 */
    uint32_t dither_enabled;
    uint32_t draw_to_display;
    uint32_t texture_disable;
    uint32_t texture_window_value; /* 20 bits */
    uint32_t set_mask_bit;
    uint32_t check_mask_bit;
    uint32_t interlace_field;
    uint32_t reverse_flag;
    uint32_t draw_area_left;
    uint32_t draw_area_top;
    uint32_t draw_area_right;
    uint32_t draw_area_bottom;
    int32_t draw_offset_x; /* signed 11-bit */
    int32_t draw_offset_y;

    /* Display side. */
    uint32_t hres1; /* 0..3 */
    uint32_t hres2;
    uint32_t vres;
    uint32_t video_mode;
    uint32_t display_depth; /* 1 = 24-bit */
    uint32_t vertical_interlace;
    uint32_t display_disabled;
    uint32_t irq1_flag;
    uint32_t dma_direction; /* 0..3 */
    uint32_t lcf;           /* field bit, GPUSTAT bit 31 */
    uint32_t display_area_x; /* 0..1023 */
    uint32_t display_area_y; /* 0..511 */
    uint32_t h_display_x1;   /* 12 bits */
    uint32_t h_display_x2;
    uint32_t v_display_y1;   /* 10 bits */
    uint32_t v_display_y2;
    uint32_t gpuread_latch;

    /* Command collection. */
    uint32_t gp0_state;
    uint32_t gp0_cmd_buf[PSX_GP0_CMD_WORDS]; /* word 0 is the command word */
    uint32_t gp0_words_collected;
    uint32_t gp0_words_needed;
    uint32_t gp0_next_source_addr; /* guest address of the next GP0 word */
    uint32_t gp0_cmd_source_addr;  /* source of the current command's first word */

    /* Polylines. */
    uint32_t polyline_color;  /* 0xBBGGRR colour of the current segment end */
    int32_t polyline_prev_x;  /* offset applied */
    int32_t polyline_prev_y;
    uint32_t polyline_prev_c; /* 0xBBGGRR */
    uint32_t polyline_semi_trans;
    uint32_t polyline_has_prev; /* 0 none, 1 vertex held, 2 colour read (shaded) */

    /* CPU-to-VRAM upload. */
    uint16_t vram_write_x;
    uint16_t vram_write_y;
    uint16_t vram_write_w;
    uint16_t vram_write_h;
    uint16_t vram_write_col;
    uint16_t vram_write_row;
    uint32_t vram_write_remaining; /* data words still expected */

    /* VRAM-to-CPU download. */
    uint32_t vram_read_active;
    uint16_t vram_read_x;
    uint16_t vram_read_y;
    uint16_t vram_read_w;
    uint16_t vram_read_h;
    uint16_t vram_read_col;
    uint16_t vram_read_row;
} GpuState;

extern GpuState g_psx_gpu;

/* GP1(09) bit 0: whether E1 and page attributes may set texture_disable.
 * Cleared by GP1(00); not part of the snapshot (a restore clears it). */
extern uint32_t g_psx_gpu_texture_disable_allowed;

/* GP0(E1) bits 12-13: textured rectangles read their texture mirrored in x
 * (bit 0) and in y (bit 1). Cleared by GP1(00); the snapshot keeps it above
 * the texture disable bit. */
extern uint32_t g_psx_gpu_rect_flip;

/* 0xBBGGRR to a 15-bit VRAM pixel (each channel >> 3), bit 15 clear. */
static inline uint16_t psx_gpu_colour15(uint32_t c) {
    return (uint16_t)(((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10);
}

/* Up to four distinct display-start X values, oldest first (GP1(05)). */
typedef struct GpuDisplayXHistory {
    uint32_t x[4];
    uint32_t count;
} GpuDisplayXHistory;
extern GpuDisplayXHistory g_psx_gpu_display_x_history;

/* The displayed frame. */
typedef struct DisplayInfo {
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    int32_t depth24;
    int32_t disabled;
} DisplayInfo;

typedef void (*PsxFrameCallback)(void);
extern PsxFrameCallback g_psx_gpu_frame_callback;

/* 0 raw, 1 crt, 2 composite, 3 trinitron. */
extern int32_t g_psx_gpu_screen_model;

/* GP0: the deliverer names each word's guest source before the word. */
void psx_gpu_set_source_addr(uint32_t address);
void psx_gpu_gp0_write(uint32_t word);
/* Runs the command in gp0_cmd_buf; only the word intake calls it. */
void psx_gpu_gp0_execute(void);

/* Control, status and display. */
void psx_gpu_reset(void);
void psx_gpu_gp1_write(uint32_t word);
uint32_t psx_gpu_read_status(void);
uint32_t psx_gpu_read_data(void);
void psx_gpu_set_frame_callback(PsxFrameCallback fn);
/* The VBlank hook, called once per emulated frame. */
void psx_gpu_vblank(void);
void psx_gpu_get_display_info(DisplayInfo *info);
/* Pixel (x, y) of the displayed area as 0xFFRRGGBB, and as three bytes. */
uint32_t psx_gpu_display_pixel_argb(const DisplayInfo *info, int32_t x, int32_t y);
void psx_gpu_display_pixel_rgb(const DisplayInfo *info, int32_t x, int32_t y, uint8_t *r, uint8_t *g, uint8_t *b);
/* Pixels 0..w-1 of row y of the displayed area, as psx_gpu_display_pixel_argb
 * gives them, into out. */
void psx_gpu_display_row_argb(const DisplayInfo *info, int32_t y, int32_t w, uint32_t *out);
/* Values 4 and above select 0 (raw). */
void psx_gpu_set_screen_model(int32_t model);

/* Snapshot section: a 276-byte little-endian blob, VRAM not included. */
#define PSX_GPU_SNAPSHOT_BYTES 276u
uint32_t psx_gpu_snapshot_size(void);
void psx_gpu_snapshot_save(uint8_t *dst);
/* 1 when restored; 0 and nothing changed for a wrong size or a blob whose
 * values the processor could never have produced. */
int32_t psx_gpu_snapshot_restore(const uint8_t *src, uint32_t size);

#ifdef __cplusplus
}
#endif

#endif
