/* The Vulkan backend placeholder: it never has a table, so selecting it
 * falls back to software, and its presentation calls present nothing. */
#ifndef CORVANE_GPU_VK_RENDERER_H
#define CORVANE_GPU_VK_RENDERER_H

#include <stddef.h>
#include <stdint.h>

#include "gpu/renderer.h"

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;

const RendererOps *psx_vk_get_ops(void);
int32_t psx_vk_init(struct SDL_Window *window);
int32_t psx_vk_present_vram(int32_t x, int32_t y, int32_t width, int32_t height);
int32_t psx_vk_present_wide(int32_t x, int32_t y, int32_t height, int32_t linear);
void psx_vk_present_cpu_frame(const uint32_t *pixels, int32_t width, int32_t height, int32_t linear);
void psx_vk_present_blank(void);
void psx_vk_sync_vram(void);
void psx_vk_set_swap_interval(int32_t interval);
/* Writes "[]" (no frame timings) when there is room for it and its
 * terminator; returns the characters written. */
int32_t psx_vk_perf_json(char *buffer, size_t size);

#ifdef __cplusplus
}
#endif

#endif
