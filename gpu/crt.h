/* CRT colour models: a 32768-entry table mapping every 15-bit console colour
 * to an 8-bit-per-channel host colour as a period television showed it. */
#ifndef CORVANE_GPU_CRT_H
#define CORVANE_GPU_CRT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PSX_CRT_RAW 0
#define PSX_CRT_CRT 1
#define PSX_CRT_COMPOSITE 2
#define PSX_CRT_TRINITRON 3

typedef struct ColourModelParams {
    int32_t model;   /* 1..3; 0 asks for the identity table */
    double strength; /* negative: the model's default */
    int32_t variant; /* 1 Display P3 output primaries, else sRGB */
} ColourModelParams;

/* Entry c (red bits 0-4, green 5-9, blue 10-14) is R, G, B at byte 3c. */
typedef struct ColourModelLut {
    uint8_t rgb[32768 * 3];
    uint8_t identity; /* 1: plain expansion, no model */
} ColourModelLut;

/* 1 and *id for "raw", "crt", "composite" or "trinitron" (exact case); 0 for
 * anything else, *id untouched. */
int32_t psx_crt_parse_model(const char *text, int32_t *id);
/* A new table, or null when it cannot be allocated. Null params: identity. */
ColourModelLut *psx_crt_build_lut(const ColourModelParams *params);
int32_t psx_crt_lut_is_identity(const ColourModelLut *lut);
/* Entry (colour & 0x7FFF); without a table each channel is c5 << 3. */
void psx_crt_lut_lookup(const ColourModelLut *lut, uint32_t colour, uint8_t *r, uint8_t *g, uint8_t *b);
void psx_crt_free_lut(ColourModelLut *lut);
/* RGB-to-XYZ matrix (row-major) from primaries and white: red x, y, green
 * x, y, blue x, y, white x, y. */
void psx_crt_primaries_to_xyz(const double params[8], double out[9]);
/* Inverse by cofactors; 0 and `out` untouched for a singular matrix. */
int32_t psx_crt_invert3(const double m[9], double out[9]);

#ifdef __cplusplus
}
#endif

#endif
