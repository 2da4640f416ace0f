/* The renderer backend table and the thin layer that forwards every GPU
 * drawing, transfer and read-out call to the active backend. */
#ifndef CORVANE_GPU_RENDERER_H
#define CORVANE_GPU_RENDERER_H

#include <stddef.h>
#include <stdint.h>

#include "core/psx_core.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Coordinates and sizes are VRAM pixels with the draw offset already added.
 * A "c" of 16 bits is a VRAM pixel (red 0-4, green 5-9, blue 10-14, mask 15);
 * the colours of draw_tri_shaded, draw_tri_shaded_textured and
 * draw_line_shaded are 24-bit 0xBBGGRR. */
typedef struct RendererOps {
    /* Printed in the log line when a hardware backend is selected, so it must not be null. */
    const char *name;
    /* No size comes with the pointer; the backend has only the fixed 1024 x 512 pixels of PSX VRAM
       to go by, which is 1 MiB at two bytes a pixel. */
    void (*init)(uint16_t *vram);
    void (*set_scale)(int32_t factor);
    int32_t (*get_scale)(void);
    int32_t (*set_filter)(int32_t on);
    /* Has no psx_render_ forwarder; a caller reaches it through g_psx_render_ops. */
    int32_t (*get_filter)(void);
    /* Semi-transparency, mask, texture window and draw area are state, not draw arguments: each
       must be set before the draws it is meant for. */
    void (*set_semi)(int32_t enabled, int32_t mode);
    void (*set_mask)(int32_t set, int32_t check);
    void (*set_texture_window)(uint32_t value);
    void (*set_texture_colour)(int32_t r, int32_t g, int32_t b, int32_t raw);
    /* The colour is a finished VRAM pixel: full red is 0x001F, full green 0x03E0, full blue
       0x7C00, and bit 15 (0x8000) is the mask bit. */
    void (*fill_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
    void (*copy_rect)(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
    void (*draw_tri_flat)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c);
    /* One 24-bit colour for each corner, with red in the low byte: full red is 0x0000FF here,
       against 0x001F in the 16-bit form. The two forms must not be mixed. */
    void (*draw_tri_shaded)(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                            int32_t x2, int32_t y2, uint32_t c2);
    /* Takes no colour and no raw flag; those come from the last set_texture_colour call. Each
       corner has its own u and v, while the CLUT position and texpage hold for the whole triangle. */
    void (*draw_tri_textured)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                              int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                              uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* Unlike draw_tri_textured, this carries the corner colours and the raw flag in its arguments. */
    void (*draw_tri_shaded_textured)(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                     int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                     int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                     uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int32_t raw);
    void (*draw_rect_flat)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
    void (*draw_rect_textured)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                               uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
    /* Takes texture coordinates for two opposite corners, because the size on screen no longer
       gives the texture span. draw_rect_textured has only the starting u and v. */
    void (*draw_rect_textured_scaled)(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                      int32_t u1, int32_t v1, uint16_t clut_x, uint16_t clut_y,
                                      uint16_t texpage);
    void (*draw_line_flat)(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c);
    void (*draw_line_shaded)(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
    /* Like get_filter and get_draw_area, this has no psx_render_ forwarder and is reached through
       the table itself. */
    int32_t (*read_rgba)(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
    int32_t (*read_rgba_scaled)(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
    void (*write_pixel)(int32_t x, int32_t y, uint16_t c);
    uint16_t (*read_pixel)(int32_t x, int32_t y);
    /* Has no stride, unlike the RGBA read-outs, so a caller cannot describe padding between rows.
       The same goes for read_rect. */
    void (*write_rect)(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src);
    void (*read_rect)(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst);
    void (*set_draw_area)(int32_t left, int32_t top, int32_t right, int32_t bottom);
    void (*get_draw_area)(int32_t *left, int32_t *top, int32_t *right, int32_t *bottom);
    void (*set_draw_offset)(int32_t x, int32_t y);
    /* Optional: a table may leave the wide-canvas slots empty. */
    void (*wide_configure)(int32_t width, int32_t margin);
    /* The wide slots come last, so a table initialised by position can stop after set_draw_offset
       and the language sets the rest to null, which the forwarders test for. */
    void (*wide_select)(int32_t display_x);
    void (*wide_deselect)(void);
    void (*wide_fill)(int32_t display_x, int32_t y, int32_t h, uint16_t c);
    int32_t (*wide_read_rgba)(uint8_t *dst, int32_t stride, int32_t display_x, int32_t display_y, int32_t h);
} RendererOps;

/* Callers and other backends rely on the slot order. */
PSX_STATIC_ASSERT(sizeof(RendererOps) == 35 * sizeof(void *), "name plus 34 slots");
/* These checks pin chosen slots, so a slot added or removed before one of them stops the build.
   Two slots swapped between the same pins leave every offset unchanged, so that order must be kept
   by hand. */
PSX_STATIC_ASSERT(offsetof(RendererOps, init) == 1 * sizeof(void *), "slot 1");
/* Counted with name as 0: with 8-byte pointers fill_rect lies at byte 80 and the whole table takes
   280 bytes. */
PSX_STATIC_ASSERT(offsetof(RendererOps, fill_rect) == 10 * sizeof(void *), "slot 10");
PSX_STATIC_ASSERT(offsetof(RendererOps, draw_line_shaded) == 20 * sizeof(void *), "slot 20");
/* The last slot that a table has to fill; the optional wide slots are 30 to 34. */
PSX_STATIC_ASSERT(offsetof(RendererOps, set_draw_offset) == 29 * sizeof(void *), "slot 29");
PSX_STATIC_ASSERT(offsetof(RendererOps, wide_read_rgba) == 34 * sizeof(void *), "slot 34");

/* psx_render_select compares only against the OpenGL and Vulkan values, so 0, 3 and -1 all give
   the software table. */
#define PSX_RENDERER_SOFTWARE 0
#define PSX_RENDERER_OPENGL 1
#define PSX_RENDERER_VULKAN 2

/* The active table; the software table until something else is selected. */
extern const RendererOps *g_psx_render_ops;

/* 1 OpenGL, 2 Vulkan, anything else software; an unavailable backend falls
 * back to software with a log line. */
void psx_render_select(int32_t type);

/* Goes to the table active at the time of the call, so select the backend first. */
void psx_render_init(uint16_t *vram);
void psx_render_set_scale(int32_t factor);
int32_t psx_render_get_scale(void);
/* Returns what the backend answers, which the forwarder does not compare with the requested value. */
int32_t psx_render_set_filter(int32_t on);
void psx_render_set_semi(int32_t enabled, int32_t mode);
void psx_render_set_mask(int32_t set, int32_t check);
void psx_render_set_texture_window(uint32_t value);
void psx_render_set_texture_colour(int32_t r, int32_t g, int32_t b, int32_t raw);
void psx_render_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_render_copy_rect(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h);
void psx_render_draw_tri_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t x2, int32_t y2, uint16_t c);
void psx_render_draw_tri_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1,
                                int32_t x2, int32_t y2, uint32_t c2);
void psx_render_draw_tri_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, int32_t x1, int32_t y1,
                                  int32_t u1, int32_t v1, int32_t x2, int32_t y2, int32_t u2, int32_t v2,
                                  uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void psx_render_draw_tri_shaded_textured(int32_t x0, int32_t y0, int32_t u0, int32_t v0, uint32_t c0,
                                         int32_t x1, int32_t y1, int32_t u1, int32_t v1, uint32_t c1,
                                         int32_t x2, int32_t y2, int32_t u2, int32_t v2, uint32_t c2,
                                         uint16_t clut_x, uint16_t clut_y, uint16_t texpage, int32_t raw);
void psx_render_draw_rect_flat(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t c);
void psx_render_draw_rect_textured(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u, int32_t v,
                                   uint16_t clut_x, uint16_t clut_y, uint16_t texpage);
void psx_render_draw_rect_textured_scaled(int32_t x, int32_t y, int32_t w, int32_t h, int32_t u0, int32_t v0,
                                          int32_t u1, int32_t v1, uint16_t clut_x, uint16_t clut_y,
                                          uint16_t texpage);
void psx_render_draw_line_flat(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint16_t c);
void psx_render_draw_line_shaded(int32_t x0, int32_t y0, uint32_t c0, int32_t x1, int32_t y1, uint32_t c1);
int32_t psx_render_read_rgba_scaled(uint8_t *dst, int32_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
void psx_render_write_pixel(int32_t x, int32_t y, uint16_t c);
uint16_t psx_render_read_pixel(int32_t x, int32_t y);
void psx_render_write_rect(int32_t x, int32_t y, int32_t w, int32_t h, const uint16_t *src);
void psx_render_read_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint16_t *dst);
void psx_render_set_draw_area(int32_t left, int32_t top, int32_t right, int32_t bottom);
void psx_render_set_draw_offset(int32_t x, int32_t y);

/* Wide-canvas slots: nothing happens (and the read-out returns 0) when the
 * active table leaves the slot empty. */
void psx_render_wide_configure(int32_t width, int32_t margin);
/* Passes display_x on unchanged. Callers that need to know whether the canvas can be read back
   should ask psx_render_has_wide_compositor, since this returns nothing. */
void psx_render_wide_select(int32_t display_x);
void psx_render_wide_deselect(void);
void psx_render_wide_fill(int32_t display_x, int32_t y, int32_t h, uint16_t c);
int32_t psx_render_wide_read_rgba(uint8_t *dst, int32_t stride, int32_t display_x, int32_t display_y, int32_t h);

/* 1 when the active table can read out a wide canvas. */
int32_t psx_render_has_wide_compositor(void);

#ifdef __cplusplus
}
#endif

#endif
