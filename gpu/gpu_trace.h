/* GPU trace ring and debug records: every executed GP0 command with its guest
 * origin, per-opcode and per-class counters, the upload and download
 * histories, the shaded-quad capture and the draw census. Written by the
 * command processor, read by the debug port; emulation thread only. */
#ifndef CORVANE_GPU_GPU_TRACE_H
#define CORVANE_GPU_GPU_TRACE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_GP0_RING_CAPACITY 0x100000u
#define PSX_GP0_RING_MAX_WORDS 12u
#define PSX_GP0_RING_CHAIN 6u
#define PSX_GPU_UPLOAD_HISTORY_MAX 128u
#define PSX_GPU_DOWNLOAD_HISTORY_MAX 32u
#define PSX_GPU_QUAD_CAPTURE_MAX 32u
#define PSX_GPU_CENSUS_CAPACITY 0x200000u

typedef struct Gp0TraceEntry {
    uint32_t frame; /* low 32 bits of the host frame count */
    uint32_t seq;   /* ring total before this entry */
    uint32_t src;   /* guest source of the command's first word */
    uint32_t pc;    /* last guest store pc */
    uint32_t func;  /* guest function entered last */
    uint32_t ra;
    uint8_t op;
    uint8_t n; /* word count, 255 for 256 or more */
    uint16_t reserved;
    uint32_t w[PSX_GP0_RING_MAX_WORDS];
    uint32_t chain[PSX_GP0_RING_CHAIN]; /* VRAM copies only: return addresses on the guest stack */
    uint32_t csp;                       /* VRAM copies only: guest sp */
} Gp0TraceEntry;

typedef struct GpuQuad {
    int32_t x0, x1, x2, x3;
    int32_t y0, y1, y2, y3;
    uint32_t colour0, colour1, colour2, colour3; /* 24-bit 0xBBGGRR */
} GpuQuad;

typedef struct DrawArea {
    int32_t left, top, right, bottom;
    int32_t offset_x, offset_y;
} DrawArea;

/* ---- read-outs for the debug port ---- */
uint64_t psx_gpu_gp0_ring_total(void);
uint32_t psx_gpu_gp0_ring_capacity(void);
uint32_t psx_gpu_gp0_ring_max_words(void);
/* Oldest and newest frame held; both 0 when the ring is empty or missing. */
void psx_gpu_gp0_ring_frames(uint32_t *oldest, uint32_t *newest);
/* Copies the entries of one frame, oldest first, at most `capacity`. */
uint32_t psx_gpu_frame_dump(uint32_t frame, Gp0TraceEntry *dst, uint32_t capacity);

uint32_t psx_gpu_opcode_count(uint32_t opcode);
void psx_gpu_gp0_class_counts(uint64_t *nop, uint64_t *fill, uint64_t *draw, uint64_t *env, uint64_t *copy);
uint64_t psx_gpu_gp0_write_count(void);

uint32_t psx_gpu_a0_history_count(void);
int32_t psx_gpu_a0_history_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *w, uint32_t *h, uint32_t *data0,
                               uint32_t *data1, uint32_t *words);
int32_t psx_gpu_a0_history_get_caller(uint32_t i, uint32_t *func, uint32_t *sp, uint32_t *ra, uint32_t *s1,
                                      uint32_t stack[10]);
int32_t psx_gpu_a0_history_get_regs(uint32_t i, uint32_t *s2, uint32_t *a0, uint32_t *a1, uint32_t *frame);

uint32_t psx_gpu_c0_history_count(void);
int32_t psx_gpu_c0_history_get(uint32_t i, uint32_t *x, uint32_t *y, uint32_t *w, uint32_t *h, uint32_t *func,
                               uint32_t *sp, uint32_t *s1, uint32_t results[4], uint32_t *reads);

void psx_gpu_capture_quads_start(void);
/* Ends the capture; *out points at the captured quads. */
uint32_t psx_gpu_get_quads(const GpuQuad **out);

int32_t psx_gpu_ws_census_set(int32_t on);
uint64_t psx_gpu_ws_census_seq(void);
/* Rows written, 0 without a census ring, 0xFFFFFFFF when the file cannot be opened. */
uint32_t psx_gpu_ws_census_dump(uint32_t lo, uint32_t hi, const char *path);
/* The same CSV into an open stream, a bounded chunk at a time (the ring is
 * never copied whole); the header alone without a census ring. Rows written,
 * 0xFFFFFFFF when a write fails. */
struct PlatformFileStream;
uint32_t psx_gpu_ws_census_dump_stream(uint32_t lo, uint32_t hi, struct PlatformFileStream *s);

void psx_gpu_get_draw_area(DrawArea *out);
/* The VRAM pixel through the active renderer; 0 outside 1024 x 512. */
uint16_t psx_gpu_vram_peek(uint32_t x, uint32_t y);
/* A guest byte, halfword or word (bytes 1, 2 or 4, aligned down) read
 * straight from the RAM or scratchpad image, 0 for any other address: never
 * through the bus, so no device register is read or drained. */
uint32_t psx_gpu_guest_peek(uint32_t address, uint32_t bytes);

/* ---- writers, called by the command processor ---- */
void psx_gpu_trace_word(void);
void psx_gpu_trace_opcode(uint32_t opcode);
void psx_gpu_trace_class(uint32_t opcode);
void psx_gpu_trace_record(const uint32_t *words, uint32_t n);
void psx_gpu_trace_census(const uint32_t *words);
void psx_gpu_trace_quad(const int32_t xs[4], const int32_t ys[4], const uint32_t colours[4]);
void psx_gpu_trace_upload_start(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void psx_gpu_trace_upload_word(uint32_t word);
void psx_gpu_trace_upload_end(void);
void psx_gpu_trace_download_start(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
void psx_gpu_trace_download_read(uint32_t word, int32_t finished);

#ifdef __cplusplus
}
#endif

#endif
